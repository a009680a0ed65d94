// tests/shadertoy/TestSurface.h: an image handed to a composition the way another process
// hands one over: a shared-memory surface made by the runner library, named by interprocess
// JSON.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// A surface holding `bgra` (8-bit BGRA, premultiplied, bottom row first, as the composition
// exports its own), made for this process and removed when the value goes.
class TestSurface
{
public:
	TestSurface(uint32_t width, uint32_t height, const std::vector<uint8_t> &bgra);
	TestSurface(const TestSurface &) = delete;
	TestSurface &operator=(const TestSurface &) = delete;

	// {"ioSurface": id, "pixelsWide": w, "pixelsHigh": h, "scaleFactor": 1.0}
	const std::string &json() const { return surface.json(); }

private:
	zel::RunnerSurface surface;
};

}
