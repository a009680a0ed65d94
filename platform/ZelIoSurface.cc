// platform/ZelIoSurface.cc: surface handles over the shared layout of ZelSurfaceFormat, with
// the mappings that handles on one surface share.
#include "platform/ZelIoSurface.h"

#include "platform/ZelLog.h"
#include "platform/ZelSurfaceFormat.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace surface = zel::surface;

// One mapping of one shared-memory object, shared by every handle of this process on that
// object. Mapping 8 MB anew costs about as much as copying it (a page fault every 4 KB), and
// a consumer looks up the same few recycled surfaces frame after frame, so a mapping outlives
// its last handle for a while: it is reused while its object is still the one named by the
// identifier (same device and inode) and dropped once the object is unlinked.
struct Mapping
{
	surface::Mapped mapped;
	size_t handles = 0;
	uint64_t idleSince = 0;
};

}

struct ZelIoSurfaceData
{
	uint32_t identifier = 0;
	Mapping *shared = nullptr;
	surface::Header *header = nullptr;
};

namespace {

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

void drop(Mapping *mapping)
{
	surface::unmap(mapping->mapped);
	delete mapping;
}

bool isUnlinked(const Mapping *mapping)
{
	struct stat status{};
	return fstat(mapping->mapped.fd, &status) != 0 || status.st_nlink == 0;
}

// With the registry's lock held: drops idle mappings whose object is gone, and the oldest
// idle ones past the bound.
void trimIdle(Registry &registry)
{
	auto &mappings = registry.mappings;
	for (auto it = mappings.begin(); it != mappings.end();) {
		if ((*it)->handles == 0 && isUnlinked(*it)) {
			drop(*it);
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
		drop(*oldest);
		mappings.erase(oldest);
	}
}

ZelIoSurface handleOn(Mapping *mapping)
{
	++mapping->handles;
	auto *handle = new ZelIoSurfaceData;
	handle->identifier = mapping->mapped.identifier;
	handle->shared = mapping;
	handle->header = mapping->mapped.header();
	return handle;
}

ZelIoSurface adopt(const surface::Mapped &mapped)
{
	auto *mapping = new Mapping;
	mapping->mapped = mapped;
	Registry &shared = registry();
	std::lock_guard<std::mutex> guard(shared.lock);
	shared.mappings.push_back(mapping);
	ZelIoSurface handle = handleOn(mapping);
	trimIdle(shared);
	return handle;
}

// "On start": a process that was killed left its surfaces behind, and nothing else would
// ever remove them.
[[maybe_unused]] const bool removedAtLoad = [] {
	surface::removeSurfacesOfDeadProducers();
	return true;
}();

}

ZelIoSurface ZelIoSurface_create(uint16_t pixelsWide, uint16_t pixelsHigh)
{
	return ZelIoSurface_createWithFormat(pixelsWide, pixelsHigh, surface::formatBgra);
}

ZelIoSurface ZelIoSurface_createWithFormat(uint16_t pixelsWide, uint16_t pixelsHigh, uint32_t format)
{
	if (pixelsWide == 0 || pixelsHigh == 0)
		return nullptr;
	std::string error;
	std::optional<surface::Mapped> made = surface::create(pixelsWide, pixelsHigh, error, format);
	if (!made) {
		ZEL_LOG("%s", error.c_str());
		return nullptr;
	}
	return adopt(*made);
}

ZelIoSurface ZelIoSurface_lookup(uint32_t identifier)
{
	if (identifier == 0)
		return nullptr;
	int fd = surface::openObject(identifier, O_RDWR);
	if (fd < 0)
		return nullptr;
	surface::Header header{};
	size_t size = 0;
	struct stat status{};
	if (surface::inspect(fd, header, size) != surface::Problem::none || fstat(fd, &status) != 0) {
		close(fd);
		return nullptr;
	}
	{
		Registry &shared = registry();
		std::lock_guard<std::mutex> guard(shared.lock);
		for (Mapping *mapping : shared.mappings)
			if (mapping->mapped.identifier == identifier && mapping->mapped.device == status.st_dev
				&& mapping->mapped.inode == status.st_ino && mapping->mapped.size == size) {
				close(fd);
				return handleOn(mapping);
			}
	}
	std::optional<surface::Mapped> mapped = surface::map(identifier, fd, size);
	return mapped ? adopt(*mapped) : nullptr;
}

void ZelIoSurface_release(ZelIoSurface handle)
{
	if (!handle)
		return;
	Registry &shared = registry();
	{
		std::lock_guard<std::mutex> guard(shared.lock);
		Mapping *mapping = handle->shared;
		if (--mapping->handles == 0)
			mapping->idleSince = ++shared.clock;
		trimIdle(shared);
	}
	delete handle;
}

void ZelIoSurface_unlink(ZelIoSurface handle)
{
	if (handle)
		surface::unlink(handle->identifier);
}

uint32_t ZelIoSurface_getId(ZelIoSurface handle)
{
	return handle ? handle->identifier : 0;
}

uint32_t ZelIoSurface_getWidth(ZelIoSurface handle)
{
	return handle ? handle->header->width : 0;
}

uint32_t ZelIoSurface_getHeight(ZelIoSurface handle)
{
	return handle ? handle->header->height : 0;
}

uint32_t ZelIoSurface_getBytesPerRow(ZelIoSurface handle)
{
	return handle ? handle->header->bytesPerRow : 0;
}

uint32_t ZelIoSurface_getProducerPid(ZelIoSurface handle)
{
	return handle ? handle->header->producerPid : 0;
}

uint32_t ZelIoSurface_getPixelFormat(ZelIoSurface handle)
{
	return handle ? handle->header->pixelFormat : 0;
}

uint8_t *ZelIoSurface_getPixels(ZelIoSurface handle)
{
	return handle ? handle->shared->mapped.pixels() : nullptr;
}

uint32_t ZelIoSurface_getSignalCount(ZelIoSurface handle)
{
	return handle ? surface::signalCount(handle->header) : 0;
}

void ZelIoSurface_signal(ZelIoSurface handle)
{
	if (handle)
		surface::signal(handle->header);
}

uint32_t ZelIoSurface_nextWrittenMark(ZelIoSurface handle)
{
	return handle ? surface::nextMark(handle->header) : 0;
}

void ZelIoSurface_markWritten(ZelIoSurface handle, uint32_t mark, bool failed)
{
	if (handle)
		surface::markWritten(handle->header, mark, failed);
}

void ZelIoSurface_removeSurfacesOfDeadProducers()
{
	surface::removeSurfacesOfDeadProducers();
}
