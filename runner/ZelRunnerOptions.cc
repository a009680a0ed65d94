// runner/ZelRunnerOptions.cc: where a command finds the composition it runs.
#include "runner/ZelRunner.h"

#include <filesystem>
#include <unistd.h>

namespace zel {

// Fills in the options for running a composition, taking the default one from the folder of the
// running executable. If the /proc link cannot be read, the bare name is left, which access then
// looks up in the current directory.
std::string besideThisProgram(const char *name)
{
	std::error_code error;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	return error ? std::string(name) : (self.parent_path() / name).string();
}

RunnerOptions compositionOptions(const std::string &executable, const char *defaultName, bool paused,
	double timeoutSeconds, int interruptFd)
{
	RunnerOptions options;
	options.executable = executable.empty() ? besideThisProgram(defaultName) : executable;
	// Only the default is checked here; a path the caller names goes through unchecked.
	if (executable.empty() && access(options.executable.c_str(), F_OK) != 0)
		throw RunnerError(RunnerError::Kind::launch, std::string("There is no composition ") + defaultName
			+ " beside zelrun (looked for " + options.executable + "); build it, or name a composition with --composition PATH");
	options.startPaused = paused;
	// Fractions of a millisecond are cut off: 1.5 gives 1500, 0.0004 gives 0.
	options.answerTimeout = std::chrono::milliseconds(long(timeoutSeconds * 1000));
	options.interruptFd = interruptFd;
	return options;
}

}  // namespace zel
