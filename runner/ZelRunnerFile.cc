// runner/ZelRunnerFile.cc: output files written through links, under unpredictable temporary
// names, or in place for pipes, devices and sockets.
#include "runner/ZelRunnerFile.h"

#include "runner/ZelRunnerError.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel {

namespace {

// The kernel's own limit on links followed while resolving one name.
constexpr int mostLinks = 40;
// The temporary name keeps at most this much of the output's name, so that with its prefix
// and suffix it stays within the 255 bytes a file name may have.
constexpr size_t keptNameBytes = 200;
// libpng hands over a few bytes at a time (chunk lengths, types and checksums): gather them.
constexpr size_t bufferBytes = 64 * 1024;
// How often a write to a pipe without a reader looks again for one.
constexpr int readerPollMs = 50;

RunnerError fileError(const std::string &path, const std::string &reason)
{
	return RunnerError(RunnerError::Kind::file, "Cannot write " + path + ": " + reason);
}

std::string folderOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isInPlace(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

// A name nobody can guess, made beside the target: ".<name>.<12 random letters>.partial".
std::string temporaryNameFor(const std::string &target)
{
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	unsigned char random[12];
	size_t got = 0;
	while (got < sizeof random) {
		ssize_t n = getrandom(random + got, sizeof random - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			throw fileError(target, std::string("no random numbers for a temporary name: ") + std::strerror(errno));
		got += size_t(n);
	}
	std::string suffix;
	for (unsigned char byte : random)
		suffix += letters[byte % (sizeof letters - 1)];
	std::string folder = folderOf(target);
	return (folder == "/" ? "" : folder) + "/." + nameOf(target).substr(0, keptNameBytes) + "." + suffix + ".partial";
}

// Creates a new temporary file beside the target, exclusively and never through a link. Its
// mode is what a plain new file would get (0666 less the umask, which open applies).
int createTemporary(const std::string &shownPath, const std::string &target, std::string &temporary)
{
	for (int attempt = 0; attempt < 100; ++attempt) {
		temporary = temporaryNameFor(target);
		int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd >= 0)
			return fd;
		if (errno != EEXIST)
			throw fileError(shownPath, std::strerror(errno));
	}
	throw fileError(shownPath, "no free temporary name in " + folderOf(target));
}

void checkName(const std::string &shownPath, const std::string &target)
{
	if (target.empty() || target.back() == '/')
		throw fileError(shownPath, "it names a folder, not a file");
	long longest = pathconf(folderOf(target).c_str(), _PC_NAME_MAX);
	if (nameOf(target).size() > size_t(longest > 0 ? longest : NAME_MAX))
		throw fileError(shownPath, std::strerror(ENAMETOOLONG));
}

}  // namespace

OutputTarget resolveOutput(const std::string &path)
{
	OutputTarget target;
	target.path = path;
	for (int links = 0;; ++links) {
		struct stat status;
		if (lstat(target.path.c_str(), &status) != 0) {
			if (errno == ENOENT)
				return target;
			throw fileError(path, std::strerror(errno));
		}
		if (!S_ISLNK(status.st_mode)) {
			target.exists = true;
			if (S_ISDIR(status.st_mode))
				throw fileError(path, "it is a folder, not a file");
			target.inPlace = isInPlace(status.st_mode);
			return target;
		}
		if (links == mostLinks)
			throw fileError(path, std::strerror(ELOOP));
		std::string linked(PATH_MAX, '\0');
		ssize_t length = readlink(target.path.c_str(), linked.data(), linked.size());
		if (length < 0)
			throw fileError(path, std::strerror(errno));
		linked.resize(size_t(length));
		target.path = linked.front() == '/' ? linked : folderOf(target.path) + "/" + linked;
	}
}

void checkOutputWritable(const std::string &path)
{
	if (path.empty() || path.back() == '/')
		throw fileError(path, "it names a folder, not a file");
	OutputTarget target = resolveOutput(path);
	checkName(path, target.path);
	if (target.inPlace) {
		// Opening a pipe would be seen by its reader; a permission check says enough.
		if (access(target.path.c_str(), W_OK) != 0)
			throw fileError(path, std::strerror(errno));
		return;
	}
	std::string temporary;
	int fd = createTemporary(path, target.path, temporary);
	close(fd);
	unlink(temporary.c_str());
}

OutputFile::OutputFile(const std::string &path, int interruptFd) : shownPath(path), interruptFd(interruptFd)
{
	if (path.empty() || path.back() == '/')
		throw fileError(path, "it names a folder, not a file");
	target = resolveOutput(path);
	if (!target.inPlace) {
		checkName(path, target.path);
		fd = createTemporary(path, target.path, temporary);
		// Replacing a file keeps its permissions, as writing into it would have.
		struct stat status;
		if (target.exists && stat(target.path.c_str(), &status) == 0)
			fchmod(fd, status.st_mode & 07777);
		return;
	}
	struct stat status;
	if (stat(target.path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		if (target.path.size() >= sizeof address.sun_path)
			throw fileError(path, std::strerror(ENAMETOOLONG));
		std::memcpy(address.sun_path, target.path.c_str(), target.path.size() + 1);
		fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
			int error = errno;
			if (fd >= 0)
				close(fd);
			fd = -1;
			throw fileError(path, std::strerror(error));
		}
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
		return;
	}
	// Non-blocking, so that a pipe without a reader or with a stalled one never holds the
	// write beyond an interrupt.
	for (;;) {
		fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
		if (fd >= 0)
			break;
		if (errno != ENXIO || !S_ISFIFO(status.st_mode))
			throw fileError(path, std::strerror(errno));
		// A named pipe with no reader yet: wait for one, as a shell's redirection would.
		pollfd item = {interruptFd, POLLIN, 0};
		if (poll(&item, interruptFd >= 0 ? 1 : 0, readerPollMs) > 0)
			throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while waiting for a reader of " + path);
	}
}

OutputFile::~OutputFile()
{
	if (fd >= 0)
		close(fd);
	if (!committed && !temporary.empty())
		unlink(temporary.c_str());
}

void OutputFile::fail(const std::string &reason)
{
	if (fd >= 0)
		close(fd);
	fd = -1;
	if (!temporary.empty())
		unlink(temporary.c_str());
	temporary.clear();
	throw fileError(shownPath, reason);
}

void OutputFile::writeAll(const char *bytes, size_t size)
{
	if (fd < 0)
		throw fileError(shownPath, "the file was already abandoned");
	while (size) {
		ssize_t written = ::write(fd, bytes, size);
		if (written < 0 && errno == EINTR)
			continue;
		if (written < 0 && errno == EAGAIN) {
			pollfd items[2] = {{fd, POLLOUT, 0}, {interruptFd, POLLIN, 0}};
			if (poll(items, interruptFd >= 0 ? 2 : 1, -1) > 0 && (items[1].revents & POLLIN) && interruptFd >= 0)
				throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while writing " + shownPath);
			continue;
		}
		if (written < 0)
			fail(std::strerror(errno));
		if (written == 0)
			fail("nothing could be written");
		bytes += written;
		size -= size_t(written);
	}
}

void OutputFile::flushBuffer()
{
	std::string pending;
	pending.swap(buffer);
	writeAll(pending.data(), pending.size());
}

void OutputFile::write(const void *bytes, size_t size)
{
	buffer.append(static_cast<const char *>(bytes), size);
	if (buffer.size() >= bufferBytes)
		flushBuffer();
}

void OutputFile::commit()
{
	flushBuffer();
	int closing = fd;
	fd = -1;
	if (close(closing) != 0)
		fail(std::strerror(errno));
	if (!temporary.empty() && rename(temporary.c_str(), target.path.c_str()) != 0)
		fail(std::strerror(errno));
	committed = true;
}

}  // namespace zel
