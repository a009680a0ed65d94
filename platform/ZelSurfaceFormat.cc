// platform/ZelSurfaceFormat.cc: making, checking and removing shared-memory surfaces.
#include "platform/ZelSurfaceFormat.h"

#include "platform/ZelLog.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the surface layout is little-endian");

namespace zel::surface {

namespace {

constexpr char namePrefix[] = "zel-surface-";
constexpr char shmFolder[] = "/dev/shm";

// The surfaces this process made and has not unlinked, for a process that must end at once.
// A signal handler can neither lock nor allocate, so this is a fixed table of lock-free words,
// each the producer's process id (high half) and the identifier (low half), 0 when free. The
// process id keeps a child forked without exec from removing its parent's surfaces. The pool
// keeps a few dozen surfaces at a time; past this many, a forced quit leaves the extra ones to
// the clean-up of dead producers at the next start.
constexpr size_t liveTableSize = 4096;
std::atomic<uint64_t> liveTable[liveTableSize];
static_assert(std::atomic<uint64_t>::is_always_lock_free);

uint64_t liveEntry(uint32_t identifier)
{
	return static_cast<uint64_t>(static_cast<uint32_t>(getpid())) << 32 | identifier;
}

void noteMade(uint32_t identifier)
{
	uint64_t entry = liveEntry(identifier);
	for (std::atomic<uint64_t> &slot : liveTable) {
		uint64_t expected = 0;
		if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(expected, entry))
			return;
	}
	static std::atomic<bool> warned{false};
	if (!warned.exchange(true))
		ZEL_LOG("Warning: more than %zu surfaces at once; a forced quit would leave the others behind", liveTableSize);
}

void noteUnlinked(uint32_t identifier)
{
	for (std::atomic<uint64_t> &slot : liveTable) {
		uint64_t entry = slot.load(std::memory_order_relaxed);
		if (entry != 0 && static_cast<uint32_t>(entry) == identifier)
			slot.compare_exchange_strong(entry, 0);
	}
}

// objectName without allocating or calling printf, for the signal path.
void writeObjectName(uint32_t identifier, char (&name)[32])
{
	char digits[10];
	size_t count = 0;
	do {
		digits[count++] = static_cast<char>('0' + identifier % 10);
		identifier /= 10;
	} while (identifier != 0);
	size_t length = 0;
	name[length++] = '/';
	for (const char *c = namePrefix; *c; ++c)
		name[length++] = *c;
	while (count > 0)
		name[length++] = digits[--count];
	name[length] = '\0';
}

bool producerIsGone(uint32_t pid)
{
	return pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void forEachSurfaceName(const std::function<void(uint32_t)> &visit)
{
	DIR *folder = opendir(shmFolder);
	if (!folder)
		return;
	while (dirent *entry = readdir(folder)) {
		const char *name = entry->d_name;
		// Another user may plant anything under a surface name; what is plainly no file is
		// not even opened.
		if (strncmp(name, namePrefix, sizeof namePrefix - 1) != 0 || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
			continue;
		char *end = nullptr;
		errno = 0;
		unsigned long identifier = strtoul(name + sizeof namePrefix - 1, &end, 10);
		if (errno != 0 || *end != '\0' || identifier == 0 || identifier > UINT32_MAX)
			continue;
		visit(static_cast<uint32_t>(identifier));
	}
	closedir(folder);
}

// Whether the object holds a header that a producer finished and that is this user's: what
// the scans go by, whatever the shape of the pixels.
bool hasOurHeader(uint32_t identifier, Header &header)
{
	int fd = openObject(identifier, O_RDONLY);
	if (fd < 0)
		return false;
	size_t size = 0;
	Problem problem = inspect(fd, header, size);
	close(fd);
	return problem != Problem::notAFile && problem != Problem::unreadable && problem != Problem::anotherUser
		&& problem != Problem::noMagic;
}

}  // namespace

std::string objectName(uint32_t identifier)
{
	return "/" + std::string(namePrefix) + std::to_string(identifier);
}

uint64_t objectSize(uint32_t width, uint32_t height, uint32_t format)
{
	return headerSize + static_cast<uint64_t>(width) * bytesPerPixel(format) * height;
}

std::optional<Mapped> create(uint32_t width, uint32_t height, std::string &error, uint32_t format)
{
	uint32_t pixelBytes = bytesPerPixel(format);
	if (pixelBytes == 0) {
		error = "a surface can't hold pixels of the format " + std::to_string(format);
		return std::nullopt;
	}
	if (width == 0 || height == 0 || width > UINT32_MAX / pixelBytes) {
		error = "a surface can't be " + std::to_string(width) + "×" + std::to_string(height);
		return std::nullopt;
	}
	uint64_t size = objectSize(width, height, format);

	// Identifiers are random so that they are unique among the live surfaces of the machine
	// without coordination: O_EXCL turns a collision into a retry. They stay below 2^31, so a
	// reader that takes the JSON number as a signed 32-bit integer reads it right too.
	for (int attempt = 0; attempt < 64; ++attempt) {
		uint32_t identifier = arc4random() & 0x7fffffffu;
		if (identifier == 0)
			continue;
		std::string name = objectName(identifier);
		int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd < 0) {
			if (errno == EEXIST)
				continue;
			error = "couldn't create the surface " + name + ": " + strerror(errno);
			return std::nullopt;
		}
		noteMade(identifier);
		auto giveUp = [&](std::string reason) {
			error = std::move(reason);
			unlink(identifier);
			close(fd);
			return std::nullopt;
		};
		// The umask may only take permissions away, but say exactly what is meant.
		if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
			return giveUp("couldn't size the surface " + name + ": " + strerror(errno));
		// tmpfs hands out pages only when they are first touched, and a page it has no room
		// for ends the toucher with SIGBUS; reserving them all now makes that an error here.
		if (int reserved = posix_fallocate(fd, 0, static_cast<off_t>(size)); reserved != 0) {
			if (reserved == ENOSPC)
				return giveUp("not enough space in /dev/shm for a " + std::to_string(width) + "×"
					+ std::to_string(height) + " image (" + std::to_string(size) + " bytes)");
			return giveUp("couldn't reserve the surface " + name + ": " + strerror(reserved));
		}
		std::optional<Mapped> mapped = map(identifier, fd, static_cast<size_t>(size));
		if (!mapped) {
			error = "couldn't map the surface " + name + ": " + strerror(errno);
			unlink(identifier);
			return std::nullopt;
		}
		Header *header = mapped->header();
		header->width = width;
		header->height = height;
		header->bytesPerRow = width * pixelBytes;
		header->pixelFormat = format;
		header->producerPid = static_cast<uint32_t>(getpid());
		header->signalCount = 0;
		memset(header->reserved, 0, sizeof header->reserved);
		// The magic goes last: a reader (or the clean-up of another process) that meets the
		// object before this point sees no surface yet.
		std::atomic_thread_fence(std::memory_order_release);
		memcpy(header->magic, magic, sizeof magic);
		return mapped;
	}
	error = "couldn't find a free surface identifier";
	return std::nullopt;
}

int openObject(uint32_t identifier, int access)
{
	// Without O_NONBLOCK, opening a FIFO waits for a writer that may never come, and with it
	// the composition's start or the runner's clean-up; O_NOFOLLOW makes a link ELOOP.
	return shm_open(objectName(identifier).c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
}

Problem inspect(int fd, Header &header, size_t &size)
{
	struct stat status{};
	if (fstat(fd, &status) != 0)
		return Problem::unreadable;
	if (!S_ISREG(status.st_mode))
		return Problem::notAFile;
	if (status.st_size < static_cast<off_t>(headerSize))
		return Problem::unreadable;
	size = static_cast<size_t>(status.st_size);
	if (status.st_uid != geteuid())
		return Problem::anotherUser;
	if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
		return Problem::unreadable;
	if (memcmp(header.magic, magic, sizeof magic) != 0)
		return Problem::noMagic;
	uint32_t pixelBytes = bytesPerPixel(header.pixelFormat);
	if (pixelBytes == 0)
		return Problem::otherFormat;
	if (header.width == 0 || header.height == 0 || header.bytesPerRow < static_cast<uint64_t>(header.width) * pixelBytes
		|| headerSize + static_cast<uint64_t>(header.bytesPerRow) * header.height > size)
		return Problem::shorterThanHeader;
	return Problem::none;
}

std::optional<Mapped> map(uint32_t identifier, int fd, size_t size)
{
	struct stat status{};
	void *address = MAP_FAILED;
	if (fstat(fd, &status) == 0)
		address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
	if (address == MAP_FAILED) {
		int failure = errno;
		close(fd);
		errno = failure;
		return std::nullopt;
	}
	Mapped mapped;
	mapped.identifier = identifier;
	mapped.fd = fd;
	mapped.address = static_cast<uint8_t *>(address);
	mapped.size = size;
	mapped.device = status.st_dev;
	mapped.inode = status.st_ino;
	return mapped;
}

void unmap(const Mapped &mapped)
{
	if (mapped.address)
		munmap(mapped.address, mapped.size);
	if (mapped.fd >= 0)
		close(mapped.fd);
}

uint32_t signalCount(const Header *header)
{
	return std::atomic_ref<uint32_t>(const_cast<Header *>(header)->signalCount).load(std::memory_order_acquire);
}

void signal(Header *header)
{
	std::atomic_ref<uint32_t>(header->signalCount).fetch_add(1, std::memory_order_acq_rel);
}

namespace {

uint32_t presentMark(const Header *header)
{
	return std::atomic_ref<uint32_t>(const_cast<Header *>(header)->writtenMark).load(std::memory_order_acquire);
}

}

uint32_t nextMark(const Header *header)
{
	uint32_t present = presentMark(header);
	uint32_t next = ((present & ~markFailed) + 1) & ~markFailed;
	return next ? next : 1;
}

void markWritten(Header *header, uint32_t mark, bool failed)
{
	std::atomic_ref<uint32_t>(header->writtenMark).store(failed ? mark | markFailed : mark, std::memory_order_release);
	// Not a private futex: the waiter is another process with the same memory mapped.
	syscall(SYS_futex, &header->writtenMark, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

bool writeFailed(const Header *header, uint32_t mark)
{
	return presentMark(header) == (mark | markFailed);
}

bool waitWritten(const Header *header, uint32_t mark, std::chrono::steady_clock::time_point deadline)
{
	auto *word = &const_cast<Header *>(header)->writtenMark;
	for (;;) {
		uint32_t present = presentMark(header);
		if ((present & ~markFailed) == mark)
			return !(present & markFailed);
		auto left = deadline - std::chrono::steady_clock::now();
		if (left <= std::chrono::steady_clock::duration::zero())
			return false;
		auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
		timespec timeout{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
		// Returns at a wake, at the timeout, at a signal, or at once when the mark moved meanwhile.
		syscall(SYS_futex, word, FUTEX_WAIT, present, &timeout, nullptr, 0);
	}
}

void unlink(uint32_t identifier)
{
	shm_unlink(objectName(identifier).c_str());
	noteUnlinked(identifier);
}

void removeSurfacesMadeHere() noexcept
{
	// getpid, shm_unlink (in this C library a name built on the stack and unlink) and the
	// atomics are all that runs here.
	uint32_t self = static_cast<uint32_t>(getpid());
	for (std::atomic<uint64_t> &slot : liveTable) {
		uint64_t entry = slot.load(std::memory_order_acquire);
		if (entry == 0 || static_cast<uint32_t>(entry >> 32) != self)
			continue;
		char name[32];
		writeObjectName(static_cast<uint32_t>(entry), name);
		shm_unlink(name);
		slot.store(0, std::memory_order_release);
	}
}

void removeSurfacesOfDeadProducers()
{
	forEachSurfaceName([](uint32_t identifier) {
		Header header{};
		if (hasOurHeader(identifier, header) && producerIsGone(header.producerPid))
			shm_unlink(objectName(identifier).c_str());
	});
}

}  // namespace zel::surface

namespace zel {

std::vector<uint32_t> surfacesOfProcess(uint32_t pid)
{
	std::vector<uint32_t> found;
	surface::forEachSurfaceName([&](uint32_t identifier) {
		surface::Header header{};
		if (surface::hasOurHeader(identifier, header) && header.producerPid == pid)
			found.push_back(identifier);
	});
	return found;
}

}  // namespace zel
