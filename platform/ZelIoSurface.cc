// platform/ZelIoSurface.cc: shared-memory surfaces. The layout is read by other programs
// (the runner among them), so every field is written as the header comment in
// ZelIoSurface.h says, and a surface opened by identifier is checked against its size
// before any pixel is touched: its bytes come from another process.
#include "platform/ZelIoSurface.h"

#include "platform/ZelLog.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One mapping of one shared-memory object, shared by every handle of this process on that
// object. Mapping 8 MB anew costs about as much as copying it (a page fault every 4 KB), and
// a consumer looks up the same few recycled surfaces frame after frame, so a mapping outlives
// its last handle for a while: it is reused while its object is still the one named by the
// identifier (same device and inode) and dropped once the object is unlinked.
struct Mapping
{
	uint32_t identifier = 0;
	int fd = -1;
	dev_t device = 0;
	ino_t inode = 0;
	uint8_t *address = nullptr;
	size_t size = 0;
	size_t handles = 0;
	uint64_t idleSince = 0;
};

}

struct ZelIoSurfaceData
{
	uint32_t identifier = 0;
	Mapping *shared = nullptr;
	uint8_t *mapping = nullptr;
};

namespace {

constexpr char magic[8] = {'Z', 'E', 'L', 'S', 'U', 'R', 'F', '1'};
constexpr size_t headerSize = 64;
constexpr uint32_t formatBgra = 0x80E1;
constexpr char namePrefix[] = "zel-surface-";

struct Header
{
	char magic[8];
	uint32_t width;
	uint32_t height;
	uint32_t bytesPerRow;
	uint32_t pixelFormat;
	uint32_t producerPid;
	uint32_t signalCount;
	uint8_t reserved[32];
};
static_assert(sizeof(Header) == headerSize);
static_assert(std::endian::native == std::endian::little, "the surface layout is little-endian");

std::string objectName(uint32_t identifier)
{
	return "/" + std::string(namePrefix) + std::to_string(identifier);
}

Header *headerOf(ZelIoSurface surface)
{
	return reinterpret_cast<Header *>(surface->mapping);
}

// Mappings without a handle kept for the next lookup; their objects' pages are in memory
// anyway while the producer keeps them.
constexpr size_t keptIdleMappings = 4;

struct Registry
{
	std::mutex lock;
	std::vector<Mapping *> mappings;
	uint64_t clock = 0;
};

Registry &registry()
{
	static auto *instance = new Registry;
	return *instance;
}

void unmap(Mapping *mapping)
{
	munmap(mapping->address, mapping->size);
	close(mapping->fd);
	delete mapping;
}

bool isUnlinked(const Mapping *mapping)
{
	struct stat status{};
	return fstat(mapping->fd, &status) != 0 || status.st_nlink == 0;
}

// With the registry's lock held: drops idle mappings whose object is gone, and the oldest
// idle ones past the bound.
void trimIdle(Registry &registry)
{
	auto &mappings = registry.mappings;
	for (auto it = mappings.begin(); it != mappings.end();) {
		if ((*it)->handles == 0 && isUnlinked(*it)) {
			unmap(*it);
			it = mappings.erase(it);
		} else
			++it;
	}
	for (;;) {
		auto idle = [](const Mapping *m) { return m->handles == 0; };
		if (static_cast<size_t>(std::count_if(mappings.begin(), mappings.end(), idle)) <= keptIdleMappings)
			break;
		auto oldest = std::min_element(mappings.begin(), mappings.end(), [&](const Mapping *a, const Mapping *b) {
			return (idle(a) ? a->idleSince : UINT64_MAX) < (idle(b) ? b->idleSince : UINT64_MAX);
		});
		unmap(*oldest);
		mappings.erase(oldest);
	}
}

ZelIoSurface handleOn(Mapping *mapping)
{
	++mapping->handles;
	auto *surface = new ZelIoSurfaceData;
	surface->identifier = mapping->identifier;
	surface->shared = mapping;
	surface->mapping = mapping->address;
	return surface;
}

// Takes the descriptor: the new mapping keeps it (to see when its object is unlinked), or it
// is closed. The whole object is faulted in at once, which costs far less than a fault for
// each page as it is touched.
ZelIoSurface map(uint32_t identifier, int fd, size_t size, const struct stat &status)
{
	void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
	if (address == MAP_FAILED) {
		int error = errno;
		close(fd);
		errno = error;
		return nullptr;
	}
	auto *mapping = new Mapping;
	mapping->identifier = identifier;
	mapping->fd = fd;
	mapping->device = status.st_dev;
	mapping->inode = status.st_ino;
	mapping->address = static_cast<uint8_t *>(address);
	mapping->size = size;
	Registry &shared = registry();
	std::lock_guard<std::mutex> guard(shared.lock);
	shared.mappings.push_back(mapping);
	ZelIoSurface surface = handleOn(mapping);
	trimIdle(shared);
	return surface;
}

// Reads a header through the file (not a mapping), so a surface that is shorter than it
// claims can't fault the reader. Only our own user's surfaces count: one of another user's
// (which only a privileged process could open at all) is neither read nor removed.
bool readHeader(int fd, Header &header, size_t &fileSize)
{
	struct stat status{};
	if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(headerSize) || status.st_uid != geteuid())
		return false;
	fileSize = static_cast<size_t>(status.st_size);
	return pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)
		&& memcmp(header.magic, magic, sizeof magic) == 0;
}

bool isWellFormed(const Header &header, size_t fileSize)
{
	if (header.width == 0 || header.height == 0 || header.pixelFormat != formatBgra)
		return false;
	if (header.bytesPerRow < static_cast<uint64_t>(header.width) * 4)
		return false;
	return headerSize + static_cast<uint64_t>(header.bytesPerRow) * header.height <= fileSize;
}

bool producerIsGone(uint32_t pid)
{
	return pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

template <typename Visit>
void forEachSurfaceName(Visit visit)
{
	DIR *folder = opendir("/dev/shm");
	if (!folder)
		return;
	while (dirent *entry = readdir(folder)) {
		const char *name = entry->d_name;
		if (strncmp(name, namePrefix, sizeof namePrefix - 1) != 0)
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

// "On start": a process that was killed left its surfaces behind, and nothing else would
// ever remove them.
[[maybe_unused]] const bool removedAtLoad = [] {
	ZelIoSurface_removeSurfacesOfDeadProducers();
	return true;
}();

}

ZelIoSurface ZelIoSurface_create(uint16_t pixelsWide, uint16_t pixelsHigh)
{
	if (pixelsWide == 0 || pixelsHigh == 0)
		return nullptr;
	uint32_t bytesPerRow = static_cast<uint32_t>(pixelsWide) * 4;
	size_t size = headerSize + static_cast<size_t>(bytesPerRow) * pixelsHigh;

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
			ZEL_LOG("Error: couldn't create the surface %s: %s", name.c_str(), strerror(errno));
			return nullptr;
		}
		// The umask may only take permissions away, but say exactly what is meant.
		if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
			ZEL_LOG("Error: couldn't size the surface %s: %s", name.c_str(), strerror(errno));
			shm_unlink(name.c_str());
			close(fd);
			return nullptr;
		}
		struct stat status{};
		fstat(fd, &status);
		ZelIoSurface surface = map(identifier, fd, size, status);
		if (!surface) {
			ZEL_LOG("Error: couldn't map the surface %s: %s", name.c_str(), strerror(errno));
			shm_unlink(name.c_str());
			return nullptr;
		}
		Header *header = headerOf(surface);
		header->width = pixelsWide;
		header->height = pixelsHigh;
		header->bytesPerRow = bytesPerRow;
		header->pixelFormat = formatBgra;
		header->producerPid = static_cast<uint32_t>(getpid());
		header->signalCount = 0;
		memset(header->reserved, 0, sizeof header->reserved);
		// The magic goes last: a reader (or the clean-up of another process) that meets the
		// object before this point sees no surface yet.
		std::atomic_thread_fence(std::memory_order_release);
		memcpy(header->magic, magic, sizeof magic);
		return surface;
	}
	ZEL_LOG("Error: couldn't find a free surface identifier.");
	return nullptr;
}

ZelIoSurface ZelIoSurface_lookup(uint32_t identifier)
{
	if (identifier == 0)
		return nullptr;
	int fd = shm_open(objectName(identifier).c_str(), O_RDWR | O_CLOEXEC, 0);
	if (fd < 0)
		return nullptr;
	Header header{};
	size_t fileSize = 0;
	struct stat status{};
	if (!readHeader(fd, header, fileSize) || !isWellFormed(header, fileSize) || fstat(fd, &status) != 0) {
		close(fd);
		return nullptr;
	}
	{
		Registry &shared = registry();
		std::lock_guard<std::mutex> guard(shared.lock);
		for (Mapping *mapping : shared.mappings)
			if (mapping->identifier == identifier && mapping->device == status.st_dev
				&& mapping->inode == status.st_ino && mapping->size == fileSize) {
				close(fd);
				return handleOn(mapping);
			}
	}
	return map(identifier, fd, fileSize, status);
}

void ZelIoSurface_release(ZelIoSurface surface)
{
	if (!surface)
		return;
	Registry &shared = registry();
	{
		std::lock_guard<std::mutex> guard(shared.lock);
		Mapping *mapping = surface->shared;
		if (--mapping->handles == 0)
			mapping->idleSince = ++shared.clock;
		trimIdle(shared);
	}
	delete surface;
}

void ZelIoSurface_unlink(ZelIoSurface surface)
{
	if (surface)
		shm_unlink(objectName(surface->identifier).c_str());
}

uint32_t ZelIoSurface_getId(ZelIoSurface surface)
{
	return surface ? surface->identifier : 0;
}

uint32_t ZelIoSurface_getWidth(ZelIoSurface surface)
{
	return surface ? headerOf(surface)->width : 0;
}

uint32_t ZelIoSurface_getHeight(ZelIoSurface surface)
{
	return surface ? headerOf(surface)->height : 0;
}

uint32_t ZelIoSurface_getBytesPerRow(ZelIoSurface surface)
{
	return surface ? headerOf(surface)->bytesPerRow : 0;
}

uint32_t ZelIoSurface_getProducerPid(ZelIoSurface surface)
{
	return surface ? headerOf(surface)->producerPid : 0;
}

uint8_t *ZelIoSurface_getPixels(ZelIoSurface surface)
{
	return surface ? surface->mapping + headerSize : nullptr;
}

uint32_t ZelIoSurface_getSignalCount(ZelIoSurface surface)
{
	if (!surface)
		return 0;
	return std::atomic_ref<uint32_t>(headerOf(surface)->signalCount).load(std::memory_order_acquire);
}

void ZelIoSurface_signal(ZelIoSurface surface)
{
	if (surface)
		std::atomic_ref<uint32_t>(headerOf(surface)->signalCount).fetch_add(1, std::memory_order_acq_rel);
}

void ZelIoSurface_removeSurfacesOfDeadProducers()
{
	forEachSurfaceName([](uint32_t identifier) {
		std::string name = objectName(identifier);
		int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
		if (fd < 0)
			return;
		Header header{};
		size_t fileSize = 0;
		// A surface whose header is not complete yet may be one that its producer is still
		// making: leave it.
		if (readHeader(fd, header, fileSize) && producerIsGone(header.producerPid))
			shm_unlink(name.c_str());
		close(fd);
	});
}

namespace zel {

std::vector<uint32_t> surfacesOfProcess(uint32_t pid)
{
	std::vector<uint32_t> found;
	forEachSurfaceName([&](uint32_t identifier) {
		int fd = shm_open(objectName(identifier).c_str(), O_RDONLY | O_CLOEXEC, 0);
		if (fd < 0)
			return;
		Header header{};
		size_t fileSize = 0;
		if (readHeader(fd, header, fileSize) && header.producerPid == pid)
			found.push_back(identifier);
		close(fd);
	});
	return found;
}

}
