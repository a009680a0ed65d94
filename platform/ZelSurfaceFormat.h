// platform/ZelSurfaceFormat.h: the one definition of an interprocess image surface, shared by
// the composition's surface pool and the runner library: its layout, and the code that makes,
// opens, checks, maps and removes one. No GL here.
//
// A surface is the POSIX shared-memory object /zel-surface-<id> (mode 0600, so only the same
// user can open it), laid out as a 64-byte little-endian header followed by the pixels:
// `height` rows of `bytesPerRow` bytes, premultiplied alpha, the bottom row of the image first
// (OpenGL order). The pixels are 8-bit BGRA (formatBgra), or, for an image rendered deeper than
// 8 bits a channel, RGBA as 32-bit floats (formatRgbaFloat), which keep the values as the GPU
// held them: above 1, below 0 and finer than the 256 steps of a byte.
//
// Every function may be called from any thread. Surface bytes come from another process, so
// an opened surface is checked against the object's real size before a pixel is touched.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::surface {

struct Header
{
	char magic[8];          // "ZELSURF1"; written last, so a half-made surface has none
	uint32_t width;         // in pixels
	uint32_t height;        // in pixels
	uint32_t bytesPerRow;   // at least width × bytesPerPixel(pixelFormat)
	uint32_t pixelFormat;   // formatBgra or formatRgbaFloat
	uint32_t producerPid;   // the process that made it
	uint32_t signalCount;   // incremented atomically by each consumer that is done with it
	uint32_t writtenMark;   // set by the producer once pixels it announced before are in (see
	                        // markWritten); zero until the first such announcement
	uint8_t reserved[28];   // zero
};

constexpr size_t headerSize = 64;
constexpr char magic[8] = {'Z', 'E', 'L', 'S', 'U', 'R', 'F', '1'};
constexpr uint32_t formatBgra = 0x80E1;       // GL_BGRA: 4 bytes a pixel
constexpr uint32_t formatRgbaFloat = 0x8814;  // GL_RGBA32F: 16 bytes a pixel, little-endian floats

// Bytes a pixel of that format; 0 for a format that is none of these.
constexpr uint32_t bytesPerPixel(uint32_t format)
{
	return format == formatBgra ? 4 : format == formatRgbaFloat ? 16 : 0;
}

static_assert(sizeof(Header) == headerSize);
static_assert(offsetof(Header, magic) == 0);
static_assert(offsetof(Header, width) == 8);
static_assert(offsetof(Header, height) == 12);
static_assert(offsetof(Header, bytesPerRow) == 16);
static_assert(offsetof(Header, pixelFormat) == 20);
static_assert(offsetof(Header, producerPid) == 24);
static_assert(offsetof(Header, signalCount) == 28);
static_assert(offsetof(Header, writtenMark) == 32);
static_assert(offsetof(Header, reserved) == 36);

// "/zel-surface-<id>", the name shm_open takes.
std::string objectName(uint32_t identifier);
// Header and pixels of a surface of that size and format with unpadded rows.
uint64_t objectSize(uint32_t width, uint32_t height, uint32_t format = formatBgra);

// A surface mapped into this process. Plain data: its owner calls `unmap`, which also closes.
struct Mapped
{
	uint32_t identifier = 0;
	int fd = -1;
	uint8_t *address = nullptr;
	size_t size = 0;
	dev_t device = 0;
	ino_t inode = 0;

	Header *header() const { return reinterpret_cast<Header *>(address); }
	uint8_t *pixels() const { return address + headerSize; }
};

// Makes a new surface of that size owned by this process: an unused identifier, the object
// created exclusively with mode 0600, its pages reserved (so that a full /dev/shm is an error
// here, not a SIGBUS when the pixels are written), mapped, the header written and the pixels
// zero. Nothing when it could not, with the reason in `error` and no object left behind.
// The surface is noted as this process's, for removeSurfacesMadeHere. `format` is formatBgra
// or formatRgbaFloat; another is an error.
std::optional<Mapped> create(uint32_t width, uint32_t height, std::string &error, uint32_t format = formatBgra);

// Opens the object named for the surface, with `access` (O_RDONLY or O_RDWR). /dev/shm is
// writable by every user, so the name may hold anything: this never follows a symbolic link
// and never blocks (a FIFO or a device opens without waiting, for inspect to refuse). A
// descriptor, or -1 with errno.
int openObject(uint32_t identifier, int access);

// What is wrong with an object that should hold a surface, in the order checked.
enum class Problem {
	none,
	notAFile,          // a FIFO, a folder, a device: not a regular file
	unreadable,        // no header's worth of bytes
	anotherUser,       // not this user's (only a privileged process could open it at all)
	noMagic,           // not a surface, or one whose producer has not finished its header
	otherFormat,       // a pixel format other than formatBgra and formatRgbaFloat
	shorterThanHeader, // a zero side, rows narrower than the width, or pixels missing
};
// Reads the header through the descriptor rather than a mapping, so an object shorter than it
// claims can't fault the reader. `header` and `size` are filled as far as they could be read.
Problem inspect(int fd, Header &header, size_t &size);

// Maps the whole object for reading and writing, faulting every page in at once (far cheaper
// than a fault a page as they are touched). Takes `fd`: on success the result keeps it; on
// failure it is closed, with errno saying why.
std::optional<Mapped> map(uint32_t identifier, int fd, size_t size);
// Unmaps and closes.
void unmap(const Mapped &mapped);

uint32_t signalCount(const Header *header);
// Adds one to the signal count, atomically across processes.
void signal(Header *header);

// A producer may announce a surface before its pixels are in, with the mark it will set once
// they are: the next mark after the surface's present one (never zero), which `nextMark`
// gives. `markWritten` sets it (with the failure bit when the pixels could not be written) and
// wakes whoever waits; `waitWritten` waits, across processes, until the surface holds that
// mark, or until the deadline: true when the pixels are in, false at the deadline and for a
// failed write, which `writeFailed` tells apart.
constexpr uint32_t markFailed = 0x80000000u;
uint32_t nextMark(const Header *header);
void markWritten(Header *header, uint32_t mark, bool failed = false);
bool waitWritten(const Header *header, uint32_t mark, std::chrono::steady_clock::time_point deadline);
bool writeFailed(const Header *header, uint32_t mark);

// Removes the name from the system; those who have it open keep reading it.
void unlink(uint32_t identifier);

// Unlinks every surface this process made and has not unlinked yet. Async-signal-safe: it
// walks a table filled in advance, for a process that ends at once (a second SIGINT).
void removeSurfacesMadeHere() noexcept;

// Unlinks this user's surfaces whose producer process is gone (left behind by a process that
// was killed). A surface whose header is not complete yet is left to its producer.
void removeSurfacesOfDeadProducers();

}  // namespace zel::surface

namespace zel {
// The identifiers of this user's surfaces in the system that `pid` produced.
std::vector<uint32_t> surfacesOfProcess(uint32_t pid);
}
