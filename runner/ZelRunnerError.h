// runner/ZelRunnerError.h: the one error type of the runner. Every failure a caller can meet
// (a mistake in what it was asked, an input that cannot be read, a composition that cannot be
// started, does not answer, died, answered nonsense or lacks what the run needs, an image
// that cannot be read or written, an interrupt) is thrown as a RunnerError whose text is
// ready to show to a person; its kind says what the command does about it (CONTRIBUTING.md,
// "Errors in the runner").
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
		image,     // an exported image that cannot be read, or no image where one was due
		file,      // an output file (or standard output) that cannot be written
		interrupted,  // the caller's interrupt descriptor became readable (Ctrl-C, say)
		usage,     // a mistake in what was asked (an option, its value, a pattern)
		input,     // an input file (a program, a picture, the site's JSON) that cannot be used
		missing,   // the composition lacks a published port the run needs
		readerGone,  // standard output's reader went away: nothing more is worth saying
	};

	RunnerError(Kind kind, const std::string &message) : std::runtime_error(message), errorKind(kind) {}
	Kind kind() const { return errorKind; }

private:
	Kind errorKind;
};

// A mistake in what was asked: the commands exit with status 2 for it.
inline RunnerError usageError(const std::string &message) { return RunnerError(RunnerError::Kind::usage, message); }

}  // namespace zel
