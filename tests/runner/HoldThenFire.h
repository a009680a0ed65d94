// tests/runner/HoldThenFire.h: a frame held and the next one started, one request after the
// other: the values set, the published output's surface held, the named inputs fired. When
// the firing fails once the surface is held, the surface is kept and the failure handed back
// in `laterFailure`; other failures are thrown.
#pragma once

#include "runner/ZelRunner.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zeltest {

inline zel::HeldSurface holdPublishedOutputSurfaceThenFire(zel::Runner &runner, const std::string &name,
	const std::vector<std::pair<std::string, std::string>> &namesAndJson, const std::vector<std::string> &names,
	std::exception_ptr &laterFailure)
{
	laterFailure = nullptr;
	runner.setPublishedInputPortValues(namesAndJson);
	zel::HeldSurface held = runner.holdPublishedOutputSurface(name);
	try {
		runner.firePublishedInputPortEvent(names);
	} catch (const zel::RunnerError &) {
		laterFailure = std::current_exception();
	}
	return held;
}

}  // namespace zeltest
