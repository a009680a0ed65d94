// platform/ZelDescriptorLimit.h: making sure, at start, that a process may open the files it
// needs. A limit met later is met inside ZeroMQ, which can only end the process with an
// assertion ("Too many open files (src/epoll.cpp:65)"), leaving its endpoints behind.
//
// Call from the main thread before anything else opens files or starts threads.
#pragma once

#include <string>
#include <sys/resource.h>

namespace zel {

// The descriptors a composition or the runner is checked for at start. Measured: a render of
// one frame fails below 20 in either process (its ZeroMQ context and sockets, the driver, the
// pipes between the two, the program file); on top of that each shared-memory surface held
// keeps a descriptor, and the composition keeps up to 32 idle ones.
constexpr rlim_t neededOpenFiles = 64;

// Makes sure this process may have `needed` files open at once: when the soft limit is lower,
// it is raised to the hard one (or to `needed`, where the hard one can't be taken whole).
// Empty when it may; otherwise why not, to follow the program's name: "needs at least 64 open
// files, and may open only 12 (ulimit -n), which its hard limit of 12 does not let it raise".
std::string ensureOpenFileLimit(rlim_t needed = neededOpenFiles);

}  // namespace zel
