// runner/ZelRunnerInProcess.h: the crash report of a composition that runs inside the
// runner's own process (RunnerOptions::inProcessLibrary).
#pragma once

#include <string>

namespace zel {

// From now on, a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes a line to
// standard error that names `composition` as having crashed inside this process, and
// removes the shared-memory surfaces this process made, before the signal ends the process
// as it would have. Signals the program handles itself are left to it. The Runner calls it
// as it loads a composition's library; the last name given is the one written.
void reportCrashesOfCompositionInProcess(const std::string &composition);

}  // namespace zel
