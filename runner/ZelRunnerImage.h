// runner/ZelRunnerImage.h: images that cross between a composition and its runner as
// shared-memory surfaces (read from the composition's outputs, or made to hand to its image
// inputs), and PNG files written from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

namespace surface {
struct Header;
struct Mapped;
}
class HeldSurface;

// 8-bit RGBA pixels with straight (un-premultiplied) alpha, top row first.
struct RunnerImage {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> rgba;
	// Empty for a picture. For a cube map or a volume (runner/cube/ZelCubeInputs.h), the JSON
	// form that names it (graphics/ZelImageTexels.h) without its surface: `rgba` then holds its
	// bytes, width × height × 4 of them, which makeInterprocessImage hands over as they are.
	std::string texels{};
};

// An exported image's pixels as its surface holds them: BGRA, premultiplied, bottom row
// first, rows of width × 4 bytes (a surface of floats is rounded to bytes as it is copied).
struct SurfacePixels {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> bgra;
};

// Reads the image that the interprocess JSON form names ({"ioSurface": id, "pixelsWide":
// w, "pixelsHigh": h, ...}), converts it, then signals the surface so that its producer may
// reuse it. Throws RunnerError (image) for a malformed form, a surface that is gone, or a
// surface whose header does not match the form.
// A surface of floats is rounded to bytes (imageFromSurfacePixels).
RunnerImage readInterprocessImage(const std::string &json);
// The same, with the pixels copied as they are and converted later (imageFromSurfacePixels):
// the surface goes back to its producer after a plain copy.
SurfacePixels readInterprocessSurface(const std::string &json);
// The same into `into`, whose buffer is kept when it is already the size: a caller that reads
// frame after frame reuses one buffer instead of a fresh allocation a frame.
void readInterprocessSurface(const std::string &json, SurfacePixels &into);

// The mappings of the last few surfaces read, kept for the next read of the same object (the
// same name and file, checked each time): a composition draws frame after frame into one
// surface, and mapping it afresh costs a fault on the first touch of each of its pages, which
// was most of the time a frame took to read. A kept mapping also keeps the object's memory
// until it is replaced or this goes. Thread-safe.
class SurfaceMappings {
public:
	SurfaceMappings();
	~SurfaceMappings();
	SurfaceMappings(const SurfaceMappings &) = delete;
	SurfaceMappings &operator=(const SurfaceMappings &) = delete;
	// Unmaps them all.
	void clear();

	struct State;

private:
	friend void readInterprocessSurface(const std::string &json, SurfacePixels &into, SurfaceMappings &mappings);
	friend HeldSurface holdInterprocessSurface(const std::string &json, SurfaceMappings &mappings);
	std::unique_ptr<State> state;
};

// The same, through the mappings kept in `mappings`.
void readInterprocessSurface(const std::string &json, SurfacePixels &into, SurfaceMappings &mappings);

// A surface read from a composition and not given back yet: its pixels stay as the
// composition left them for as long as this is held, and the composition draws its next
// frames into other surfaces meanwhile. Released (or gone), it signals the surface, so that
// its producer may reuse it. Reading straight from it saves copying the pixels out. Empty
// when default-made or moved from.
class HeldSurface {
public:
	HeldSurface() = default;
	HeldSurface(HeldSurface &&other) noexcept;
	HeldSurface &operator=(HeldSurface &&other) noexcept;
	~HeldSurface();

	explicit operator bool() const { return mapping != nullptr; }
	// BGRA, premultiplied, bottom row first, rows `bytesPerRow()` apart; for a surface of
	// floats (isFloat), RGBA as 32-bit floats, premultiplied. For a surface whose
	// pixels were still to come when it was announced (see pixelsToCome), waits for them first,
	// and throws RunnerError when they do not come.
	const uint8_t *pixels() const;
	// A surface announced before its pixels are in: they are there once the surface holds
	// `mark`, which `wait` waits for (it throws when they do not come).
	using PixelsWait = std::function<void(const surface::Header *header, uint32_t mark)>;
	void pixelsToCome(uint32_t mark, std::shared_ptr<const PixelsWait> wait);
	uint32_t width() const { return surfaceWidth; }
	uint32_t height() const { return surfaceHeight; }
	uint32_t bytesPerRow() const { return surfaceBytesPerRow; }
	// Whether the surface holds floats (a render deeper than 8 bits a channel).
	bool isFloat() const { return floats; }
	// Gives the surface back now.
	void release();

private:
	friend HeldSurface holdInterprocessSurface(const std::string &json, SurfaceMappings &mappings);
	std::shared_ptr<surface::Mapped> mapping;
	uint32_t surfaceWidth = 0, surfaceHeight = 0, surfaceBytesPerRow = 0;
	bool floats = false;
	mutable uint32_t markToCome = 0;
	std::shared_ptr<const PixelsWait> waitForPixels;
};

// Opens, checks and maps the surface that the interprocess form names, through the mappings
// kept in `mappings`, and holds it. Throws as readInterprocessImage does.
HeldSurface holdInterprocessSurface(const std::string &json, SurfaceMappings &mappings);

// Converts pixels in the surface layout (BGRA, premultiplied, bottom row first) to a
// RunnerImage. `bytesPerRow` is at least width × 4. A float value goes to the nearest of the
// 256 steps of a byte, clamped to [0, 1], as the GPU rounds when it draws into 8 bits.
RunnerImage imageFromSurfacePixels(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow);
RunnerImage imageFromSurfacePixels(const SurfacePixels &pixels);
// The same into `into`, reusing its buffer.
void imageFromSurfacePixels(const SurfacePixels &pixels, RunnerImage &into);
// From a held surface of either format. With `floats`, also floatsFromSurfacePixels.
void imageFromSurfacePixels(const HeldSurface &surface, RunnerImage &into, std::vector<float> *floats = nullptr);
// For a surface of floats (a render deeper than 8 bits a channel), the image's own values:
// straight RGBA, top row first, 4 floats a pixel, above 1 and below 0 as the program drew
// them; a surface of bytes empties `into`. The buffer is kept when it is already the size.
void floatsFromSurfacePixels(const HeldSurface &surface, std::vector<float> &into);
// One premultiplied float RGBA row (as a surface of floats holds it, at any alignment) as
// premultiplied 8-bit BGRA, rounded as above.
void bytesFromFloatRow(const uint8_t *rgba, uint8_t *bgra, uint32_t width);

// A surface this runner made to hand an image to a composition: set an image input port to
// json(). The composition copies the pixels when it reads the JSON and then signals the
// surface. The surface stays in the system as long as this object lives, so keep it until
// the composition has signalled, or has answered the request that carried the JSON. One left
// by a runner that was killed goes at the next start of a composition; a runner that ends
// from a signal handler can remove its own at once with zel::surface::removeSurfacesMadeHere.
class RunnerSurface {
public:
	RunnerSurface(RunnerSurface &&other) noexcept;
	RunnerSurface &operator=(RunnerSurface &&other) noexcept;
	~RunnerSurface();

	uint32_t identifier() const;
	// The interprocess form: {"ioSurface": id, "pixelsWide": w, "pixelsHigh": h, "scaleFactor": 1.0}.
	const std::string &json() const { return interprocessJson; }
	// How often readers have signalled that they copied the pixels.
	uint32_t signalCount() const;

private:
	struct State;
	explicit RunnerSurface(std::unique_ptr<State> state);
	friend RunnerSurface makeInterprocessImage(const RunnerImage &image, bool premultiply);

	std::unique_ptr<State> state;
	std::string interprocessJson;
};

// Makes a surface holding the image (straight RGBA, top row first; stored premultiplied,
// bottom row first, as every surface is). Throws RunnerError (image) for an image that is
// empty, larger than 16384 on a side, or whose pixels don't match its size, and when no
// surface could be made (for example when /dev/shm has no room for it), with the reason.
// Without `premultiply` the colours are stored straight, as they are: for the inputs that
// take a picture's own values, which a program samples as they are (the shadertoy
// composition's channels, as the site uploads a picture), where premultiplying would lose
// the colour of every transparent pixel. An image with `texels` (a cube map, a volume) is
// handed over byte for byte, and json() is its form with the surface's identifier.
RunnerSurface makeInterprocessImage(const RunnerImage &image, bool premultiply = true);

// How hard a PNG is compressed: a zlib level from 0 (not at all) to 9 (smallest, slowest).
// Up to level 2 every row is filtered by its left neighbour, the fastest filter to apply;
// from level 3 libpng picks a filter for each row, which makes smaller files at several
// times the cost. The fast level writes a 640×480 frame about seven times faster than the
// small one, in files about twice the size.
constexpr int pngFastCompression = 1;
constexpr int pngSmallCompression = 6;

// Writes the image as an 8-bit RGBA PNG, as an OutputFile (runner/ZelRunnerFile.h): through a
// symbolic link to its target, in place to a pipe or device, otherwise under a temporary name
// renamed into place. Throws RunnerError (file) with the reason when the file cannot be
// written, and no partial file is left behind; (interrupted) when `interruptFd` became
// readable while a write waited.
// `encoder`: one kept from frame to frame for the quick levels (1 and 2), or none.
class QuickPngEncoder;
void writePng(const RunnerImage &image, const std::string &path, int compressionLevel = pngFastCompression,
	int interruptFd = -1, QuickPngEncoder *encoder = nullptr);

}  // namespace zel
