// runner/ZelRunnerError.h: the one error type of the runner library. Every failure a
// caller can meet (a composition that cannot be started, does not answer, died, answered
// nonsense, or an image that cannot be read or written) is thrown as a RunnerError whose
// text is ready to show to a person.
#pragma once

#include <stdexcept>
#include <string>

namespace zel {

class RunnerError : public std::runtime_error {
public:
	enum class Kind {
		launch,    // missing, not executable, or could not be started
		timeout,   // did not answer within the time allowed
		died,      // exited or was killed while the runner used it
		protocol,  // answered something the protocol does not allow
		image,     // an exported image that cannot be read
		file,      // an output file that cannot be written
		interrupted,  // the caller's interrupt descriptor became readable (Ctrl-C, say)
	};

	RunnerError(Kind kind, const std::string &message) : std::runtime_error(message), errorKind(kind) {}
	Kind kind() const { return errorKind; }

private:
	Kind errorKind;
};

}  // namespace zel
