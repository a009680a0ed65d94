// runner/ZelRunnerImage.h: images that a composition exports to another process, read
// from POSIX shared memory, and PNG files written from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// 8-bit RGBA pixels with straight (un-premultiplied) alpha, top row first.
struct RunnerImage {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> rgba;
};

// Reads the image that the interprocess JSON form names ({"ioSurface": id, "pixelsWide":
// w, "pixelsHigh": h, ...}), converts it, then signals the surface so that its producer may
// reuse it. Throws RunnerError (image) for a malformed form, a surface that is gone, or a
// surface whose header does not match the form.
RunnerImage readInterprocessImage(const std::string &json);

// Converts pixels in the surface layout (BGRA, premultiplied, bottom row first) to a
// RunnerImage. `bytesPerRow` is at least width × 4.
RunnerImage imageFromSurfacePixels(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow);

// Writes the image as an 8-bit RGBA PNG. Throws RunnerError (file) with the reason when the
// file cannot be written; no partial file is left behind.
void writePng(const RunnerImage &image, const std::string &path);

// Reads an 8-bit RGBA PNG (any colour type is converted to RGBA). For tests and tools.
// Throws RunnerError (file).
RunnerImage readPng(const std::string &path);

}  // namespace zel
