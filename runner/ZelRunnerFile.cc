// runner/ZelRunnerFile.cc: output files written through the links the rule allows, under
// temporary names that say who writes them, or in place for pipes, devices and sockets.
#include "runner/ZelRunnerFile.h"

#include "runner/ZelRunnerError.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace zel {

namespace {

// The kernel's own limit on links followed while resolving one name.
constexpr int mostLinks = 40;
// What a temporary name adds to the target's: ".", ".", an 8-digit tag, "-", a process id
// of up to 10 digits, "-", 12 random letters and ".partial".
constexpr size_t addedNameBytes = 1 + 1 + 8 + 1 + 10 + 1 + 12 + 8;
constexpr size_t randomLetters = 12;
// An extension longer than this is no format's: the temporary name does not keep it.
constexpr size_t longestExtension = 32;
// libpng hands over a few bytes at a time (chunk lengths, types and checksums): gather them.
constexpr size_t bufferBytes = 64 * 1024;
// How often a write to a pipe without a reader looks again for one.
constexpr int readerPollMs = 50;

RunnerError fileError(const std::string &path, const std::string &reason)
{
	if (path.empty())
		return RunnerError(RunnerError::Kind::file, "The output name is empty: name the file to write");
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

const char *kindOf(mode_t mode)
{
	return S_ISFIFO(mode) ? "a named pipe" : S_ISCHR(mode) ? "a character device" : S_ISBLK(mode) ? "a block device"
		: S_ISSOCK(mode) ? "a socket" : "not a plain file";
}

// This machine and process namespace, as 8 hexadecimal digits: a process id means something
// only where it was given, so a folder shared between machines or containers holds
// temporaries whose writers this one cannot see. FNV-1a of the host's name and the
// namespace's inode.
const std::string &machineTag()
{
	static const std::string tag = [] {
		char host[256] = "";
		gethostname(host, sizeof host - 1);
		struct stat ns = {};
		stat("/proc/self/ns/pid", &ns);
		std::string identity = std::string(host) + '\0' + std::to_string(ns.st_ino);
		uint32_t hash = 2166136261u;
		for (unsigned char c : identity)
			hash = (hash ^ c) * 16777619u;
		char text[9];
		std::snprintf(text, sizeof text, "%08x", hash);
		return std::string(text);
	}();
	return tag;
}

std::string extensionOf(const std::string &name)
{
	size_t dot = name.rfind('.');
	if (dot == std::string::npos || dot == 0 || name.size() - dot > longestExtension)
		return "";
	return name.substr(dot);
}

// ".<name>.<tag>-<pid>-<12 random letters>.partial" beside the target, with `extension`
// after it. The random part makes the name unguessable; the rest says whose it is.
std::string temporaryNameFor(const std::string &target, const std::string &extension)
{
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	unsigned char random[randomLetters];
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
	std::string folder = folderOf(target), name = nameOf(target);
	long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
	size_t room = size_t(longest > 0 ? longest : NAME_MAX) - addedNameBytes - extension.size();
	return (folder == "/" ? "" : folder) + "/." + name.substr(0, room) + "." + machineTag() + "-"
		+ std::to_string(getpid()) + "-" + suffix + ".partial" + extension;
}

// Each folder is swept once a process: a sequence writes many frames into one.
void sweepOnce(const std::string &folder)
{
	static std::mutex mutex;
	static std::set<std::string> swept;
	{
		std::lock_guard lock(mutex);
		if (!swept.insert(folder).second)
			return;
	}
	sweepAbandonedOutputs(folder);
}

// Creates a new temporary file beside the target, exclusively and never through a link. Its
// mode is what a plain new file would get (0666 less the umask, which open applies). The
// extension kept is that of the name given, which a link's target may not have.
int createTemporary(const std::string &shownPath, const std::string &target, bool keepExtension, std::string &temporary)
{
	sweepOnce(folderOf(target));
	std::string extension = keepExtension ? extensionOf(nameOf(shownPath)) : "";
	for (int attempt = 0; attempt < 100; ++attempt) {
		temporary = temporaryNameFor(target, extension);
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

// As the kernel's fs.protected_symlinks judges a link it is asked to follow: in a sticky
// folder that every user may write, only a link of the follower or of the folder's owner.
void checkLinkMayBeFollowed(const std::string &shownPath, const std::string &link, const struct stat &linkStatus)
{
	std::string folder = folderOf(link);
	struct stat folderStatus;
	if (stat(folder.c_str(), &folderStatus) != 0)
		throw fileError(shownPath, std::strerror(errno));
	constexpr mode_t shared = S_ISVTX | S_IWOTH;
	if ((folderStatus.st_mode & shared) != shared || linkStatus.st_uid == geteuid()
		|| linkStatus.st_uid == folderStatus.st_uid)
		return;
	throw fileError(shownPath, (link == shownPath ? std::string("it") : link) + " is a symbolic link of another user (uid "
		+ std::to_string(linkStatus.st_uid) + ") in " + folder
		+ ", a sticky folder that every user may write, so it is not followed");
}

}  // namespace

OutputTarget resolveOutput(const std::string &path, const OutputRules &rules)
{
	if (path.empty())
		throw fileError(path, "");
	// The name is walked a component at a time, as the kernel walks it, so that every link on
	// the way (a folder's as well as the file's) is judged before it is followed. What is
	// resolved so far is a real folder, so ".." after it is its parent.
	std::vector<std::string> pending;  // the components still to walk, the next one last
	auto push = [&](const std::string &text) {
		std::vector<std::string> parts;
		for (size_t start = 0; start <= text.size();) {
			size_t slash = text.find('/', start);
			if (slash == std::string::npos)
				slash = text.size();
			if (slash > start)
				parts.push_back(text.substr(start, slash - start));
			start = slash + 1;
		}
		pending.insert(pending.end(), parts.rbegin(), parts.rend());
	};
	auto join = [](const std::string &folder, const std::string &name) {
		return folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
	};
	std::string resolved = path.front() == '/' ? "/" : "";
	push(path);
	int links = 0;
	while (!pending.empty()) {
		std::string part = pending.back();
		pending.pop_back();
		if (part == ".")
			continue;
		if (part == "..") {
			size_t slash = resolved.rfind('/');
			if (resolved.empty() || resolved == ".." || (resolved.size() > 2 && resolved.compare(resolved.size() - 3, 3, "/..") == 0))
				resolved = join(resolved, "..");
			else if (resolved != "/")
				resolved = slash == std::string::npos ? "" : slash == 0 ? "/" : resolved.substr(0, slash);
			continue;
		}
		std::string candidate = join(resolved, part);
		struct stat status;
		bool found = lstat(candidate.c_str(), &status) == 0;
		if (!found || !S_ISLNK(status.st_mode)) {
			resolved = candidate;
			// A missing folder, or a file where one belongs: the rest is left as it is, for
			// the write to fail on as it would.
			if (!pending.empty() && (!found || !S_ISDIR(status.st_mode))) {
				while (!pending.empty()) {
					resolved = join(resolved, pending.back());
					pending.pop_back();
				}
			}
			continue;
		}
		if (++links > mostLinks)
			throw fileError(path, std::strerror(ELOOP));
		checkLinkMayBeFollowed(path, candidate, status);
		std::string linked(PATH_MAX, '\0');
		ssize_t length = readlink(candidate.c_str(), linked.data(), linked.size());
		if (length < 0)
			throw fileError(path, std::strerror(errno));
		linked.resize(size_t(length));
		if (linked.empty())
			throw fileError(path, std::strerror(ENOENT));
		if (linked.front() == '/')
			resolved = "/";
		push(linked);
	}
	OutputTarget target;
	target.path = resolved.empty() ? "." : resolved;
	struct stat status;
	if (lstat(target.path.c_str(), &status) != 0) {
		if (errno == ENOENT)
			return target;
		throw fileError(path, std::strerror(errno));
	}
	target.exists = true;
	target.mode = status.st_mode & 07777;
	std::string what = links == 0 ? "it" : "it leads to " + target.path + ", which";
	if (S_ISDIR(status.st_mode))
		throw fileError(path, what + " is a folder, not a file");
	target.inPlace = isInPlace(status.st_mode);
	if (rules.regularOnly && !S_ISREG(status.st_mode))
		throw fileError(path, what + " is " + kindOf(status.st_mode) + "; only a regular file is written here, "
			"so it is left as it is");
	return target;
}

void checkOutputWritable(const std::string &path, const OutputRules &rules)
{
	if (path.empty() || path.back() == '/')
		throw fileError(path, "it names a folder, not a file");
	OutputTarget target = resolveOutput(path, rules);
	checkName(path, target.path);
	if (target.inPlace) {
		// Opening a pipe would be seen by its reader; a permission check says enough.
		if (access(target.path.c_str(), W_OK) != 0)
			throw fileError(path, std::strerror(errno));
		return;
	}
	std::string temporary;
	int fd = createTemporary(path, target.path, rules.keepExtension, temporary);
	close(fd);
	unlink(temporary.c_str());
}

StagedOutput::StagedOutput(const std::string &path, const OutputRules &rules) : shownPath(path), rules(rules)
{
	if (path.empty() || path.back() == '/')
		throw fileError(path, "it names a folder, not a file");
	target = resolveOutput(path, rules);
	if (target.inPlace)
		return;
	checkName(path, target.path);
	fd = createTemporary(path, target.path, rules.keepExtension, temporary);
	// Replacing a file keeps its permissions, as writing into it would have.
	if (target.exists)
		fchmod(fd, target.mode);
}

StagedOutput::~StagedOutput()
{
	if (fd >= 0)
		close(fd);
	if (!committed && !temporary.empty())
		unlink(temporary.c_str());
}

void StagedOutput::commit()
{
	if (temporary.empty()) {
		committed = true;
		return;
	}
	auto failed = [&](const std::string &reason) {
		if (fd >= 0)
			close(fd);
		fd = -1;
		unlink(temporary.c_str());
		temporary.clear();
		throw fileError(shownPath, reason);
	};
	if (rules.durable && fsync(fd) != 0)
		failed(std::strerror(errno));
	int closing = fd;
	fd = -1;
	if (close(closing) != 0)
		failed(std::strerror(errno));
	// What took the target's place meanwhile is judged again: a pipe put there is not replaced.
	struct stat status;
	if (rules.regularOnly && lstat(target.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
		failed(std::string("it became ") + kindOf(status.st_mode) + " while it was written, so it is left as it is");
	if (rename(temporary.c_str(), target.path.c_str()) != 0)
		failed(std::strerror(errno));
	committed = true;
}

OutputFile::OutputFile(const std::string &path, int interruptFd, const OutputRules &rules)
	: staged(path, rules), interruptFd(interruptFd)
{
	const OutputTarget &target = staged.target;
	if (!target.inPlace) {
		fd = staged.fd;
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
	// The staged output closes its own descriptor.
	if (fd >= 0 && fd != staged.fd)
		close(fd);
}

void OutputFile::fail(const std::string &reason)
{
	if (fd >= 0 && fd != staged.fd)
		close(fd);
	fd = -1;
	if (staged.fd >= 0)
		close(staged.fd);
	staged.fd = -1;
	if (!staged.temporary.empty())
		unlink(staged.temporary.c_str());
	staged.temporary.clear();
	throw fileError(staged.shownPath, reason);
}

void OutputFile::writeAll(const char *bytes, size_t size)
{
	if (fd < 0)
		throw fileError(staged.shownPath, "the file was already abandoned");
	while (size) {
		ssize_t written = ::write(fd, bytes, size);
		if (written < 0 && errno == EINTR)
			continue;
		if (written < 0 && errno == EAGAIN) {
			pollfd items[2] = {{fd, POLLOUT, 0}, {interruptFd, POLLIN, 0}};
			if (poll(items, interruptFd >= 0 ? 2 : 1, -1) > 0 && (items[1].revents & POLLIN) && interruptFd >= 0)
				throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while writing " + staged.shownPath);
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

void OutputFile::rewrite(uint64_t offset, const void *bytes, size_t size)
{
	flushBuffer();
	if (fd != staged.fd)
		fail("it is written in place (a pipe or a device), which cannot go back to fill in what comes first");
	const char *from = static_cast<const char *>(bytes);
	while (size) {
		ssize_t written = ::pwrite(fd, from, size, off_t(offset));
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			fail(written < 0 ? std::strerror(errno) : "nothing could be written");
		from += written;
		offset += uint64_t(written);
		size -= size_t(written);
	}
}

void OutputFile::commit()
{
	flushBuffer();
	if (fd != staged.fd) {
		// Written in place.
		int closing = fd;
		fd = -1;
		if (close(closing) != 0)
			fail(std::strerror(errno));
		staged.committed = true;
		return;
	}
	fd = -1;
	staged.commit();
}

std::optional<pid_t> partialWriterOf(const std::string &name)
{
	if (name.size() < 2 || name[0] != '.')
		return std::nullopt;
	auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
	auto isLetter = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
	static const std::string partial = ".partial";
	for (size_t at = name.rfind(partial); at != std::string::npos && at > 0; at = name.rfind(partial, at - 1)) {
		// After ".partial": nothing, or an extension.
		std::string rest = name.substr(at + partial.size());
		if (!rest.empty() && (rest[0] != '.' || rest.size() == 1 || rest.find('.', 1) != std::string::npos))
			continue;
		// Before it: ".<tag>-<pid>-<random>", read from the right.
		size_t end = at;
		if (end < randomLetters + 1)
			continue;
		size_t randomStart = end - randomLetters;
		bool random = true;
		for (size_t i = randomStart; i < end; ++i)
			random = random && isLetter(name[i]);
		if (!random || name[randomStart - 1] != '-')
			continue;
		size_t pidEnd = randomStart - 1, pidStart = pidEnd;
		while (pidStart > 0 && isDigit(name[pidStart - 1]) && pidEnd - pidStart < 10)
			--pidStart;
		if (pidStart == pidEnd || name[pidStart] == '0' || pidStart < 1 || name[pidStart - 1] != '-')
			continue;
		size_t tagEnd = pidStart - 1;
		const std::string &tag = machineTag();
		// At least one byte of the target's name before the tag.
		if (tagEnd < tag.size() + 3 || name.compare(tagEnd - tag.size(), tag.size(), tag) != 0
			|| name[tagEnd - tag.size() - 1] != '.')
			continue;
		unsigned long long pid = std::stoull(name.substr(pidStart, pidEnd - pidStart));
		if (pid == 0 || pid > (unsigned long long)INT_MAX)
			continue;
		return pid_t(pid);
	}
	return std::nullopt;
}

void sweepAbandonedOutputs(const std::string &folder)
{
	int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folderFd < 0)
		return;
	DIR *entries = fdopendir(folderFd);
	if (!entries) {
		close(folderFd);
		return;
	}
	while (dirent *entry = readdir(entries)) {
		std::optional<pid_t> writer = partialWriterOf(entry->d_name);
		if (!writer || *writer == getpid())
			continue;
		// Alive (or there, another user's): its writer may still be at it. A process id
		// used again after its writer died only keeps the file until that process ends.
		if (kill(*writer, 0) == 0 || errno != ESRCH)
			continue;
		struct stat status;
		if (fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
			|| status.st_uid != geteuid() || status.st_nlink != 1)
			continue;
		unlinkat(folderFd, entry->d_name, 0);
	}
	closedir(entries);
}

}  // namespace zel
