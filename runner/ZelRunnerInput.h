// runner/ZelRunnerInput.h: input files read the careful way (a program, the site's JSON): a
// regular file or a named pipe, never a folder or a device, and never more than a bound, so
// that an endless source (/dev/zero, a pipe that never ends) cannot fill the memory. A named
// pipe is opened without waiting for a writer and read as it comes; every wait also watches
// an interrupt descriptor, so that a pipe nobody writes never holds off Ctrl-C. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace zel {

// The whole of `path`, at most `largest` bytes. `what` names the input in messages ("shader",
// "program"): "Cannot read the shader PATH: it is a folder, not a file". Throws RunnerError
// (input) for a file that cannot be opened or read, a folder, a device or socket, a file
// larger than `largest` (named in MiB) or one holding a zero byte (not text); (interrupted)
// once `interruptFd` (when not -1) is readable.
// With `namedPipes` false, a named pipe is refused like a device: for a file read again and
// again as it changes (the preview's program), which must never wait for a writer.
std::string readInputText(const std::string &path, size_t largest, const std::string &what, int interruptFd,
	bool namedPipes = true);

// Throws RunnerError (interrupted) when `interruptFd` (when not -1) is readable: between the
// steps of a long preparation, which has no wait of its own to watch it in.
void throwIfInterrupted(int interruptFd);

}  // namespace zel
