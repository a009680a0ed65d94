// runner/ZelRunnerInput.cc: bounded reads of input files, which give way to an interrupt.
#include "runner/ZelRunnerInput.h"

#include "runner/ZelRunnerError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

// Opens the path, checks the kind and size of what was opened, then alternates poll and read until
// end of file, gathering the bytes in memory. The checks go through fstat on the descriptor, so
// they hold for the very file that is read, even if the path is replaced meanwhile.
// throwIfInterrupted tests the interrupt descriptor without waiting; neither function reads from
// it, so an interrupt stays visible to later checks.
std::string readInputText(const std::string &path, size_t largest, const std::string &what, int interruptFd,
	bool namedPipes)
{
	auto failure = [&](const std::string &reason) {
		return RunnerError(RunnerError::Kind::input, "Cannot read the " + what + " " + path + ": " + reason);
	};
	// Non-blocking: opening a named pipe for reading would otherwise wait for a writer.
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		throw failure(std::strerror(errno));
	std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *open) { close(*open); });
	struct stat status;
	if (fstat(fd, &status) != 0)
		throw failure(std::strerror(errno));
	if (S_ISDIR(status.st_mode))
		throw failure("it is a folder, not a file");
	if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
		throw failure("it is a device or socket, not a file");
	if (S_ISFIFO(status.st_mode) && !namedPipes)
		throw failure("it is a named pipe, not a regular file");
	auto tooLarge = [&] {
		return failure("it is larger than " + std::to_string(largest >> 20) + " MiB, more than a " + what + " may be");
	};
	if (S_ISREG(status.st_mode) && uint64_t(status.st_size) > largest)
		throw tooLarge();
	std::string contents;
	char buffer[65536];
	for (;;) {
		// The wait comes before the read because reading a pipe that no writer has opened yet
		// returns 0, which would pass for end of file.
		pollfd items[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
		if (poll(items, interruptFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
			throw failure(std::strerror(errno));
		// Tested ahead of the data, so a source that always has bytes ready cannot hide an
		// interrupt.
		if (interruptFd >= 0 && (items[1].revents & POLLIN))
			throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while reading " + path);
		// After EINTR the revents are still zero, so the wait starts again. POLLHUP must pass: a
		// drained pipe whose writers have closed may report nothing else, and the read of 0 then
		// ends the loop.
		if (!(items[0].revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got < 0)
			throw failure(std::strerror(errno));
		if (got == 0)
			break;
		// A regular file that grows while it is read is bounded here too.
		if (contents.size() + size_t(got) > largest)
			throw tooLarge();
		contents.append(buffer, size_t(got));
	}
	if (contents.find('\0') != std::string::npos)
		throw failure("it holds a zero byte, so it is not text");
	return contents;
}

void throwIfInterrupted(int interruptFd)
{
	pollfd item = {interruptFd, POLLIN, 0};
	if (interruptFd >= 0 && poll(&item, 1, 0) > 0 && (item.revents & POLLIN))
		throw RunnerError(RunnerError::Kind::interrupted, "Interrupted");
}

}  // namespace zel
