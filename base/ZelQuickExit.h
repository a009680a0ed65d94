// base/ZelQuickExit.h: the end of a process whose own work is done.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zel {

// Flushes the standard streams and ends the process with `status` through std::quick_exit: the
// handlers registered with at_quick_exit run (what must happen at the end, such as removing
// shared-memory objects, is registered there as well), but not the atexit handlers and static
// destructors of every library loaded, the GL driver's and its compiler's among them, which
// only free memory the process is about to lose and take milliseconds that whoever waits for
// the exit spends idle. Under the address and thread sanitizers the process exits as usual, so
// that their checks at exit still run.
[[noreturn]] inline void exitWithoutDestructors(int status)
{
	std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	std::exit(status);
#else
	std::quick_exit(status);
#endif
}

}
