// runner/media/ZelFrameEncoders.h: the deep output formats, as bytes: 16-bit PNG, OpenEXR
// (half or float) and raw float frames. The encoders only make bytes; where they go is the
// caller's (an OutputFile of runner/ZelRunnerFile.h, or standard output), so every output
// keeps the one rule for files. Pure functions, callable from any thread.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <cstdint>
#include <vector>

namespace zel::media {

// Float RGBA pixels, straight alpha, top row first, as a 32bpc render reads back once its
// rows are put top first (rowsTopFirst). Values are linear light as the program wrote them.
struct FloatImage {
	uint32_t width = 0, height = 0;
	std::vector<float> rgba;
};
// The same in half floats, as a 16bpc render reads back: IEEE binary16 bit patterns.
struct HalfImage {
	uint32_t width = 0, height = 0;
	std::vector<uint16_t> rgba;
};

// Turns rows read bottom first (as GL reads them back) top first, in place.
void rowsTopFirst(FloatImage &image);
void rowsTopFirst(HalfImage &image);

// IEEE binary16 from binary32, rounded to nearest, ties to even; overflow gives infinity, NaN
// stays NaN. And back, exactly.
uint16_t halfFromFloat(float value);
float floatFromHalf(uint16_t bits);

// 16-bit RGBA PNG: each channel clamped to [0, 1] and rounded to the nearest of 65536 steps
// (NaN as 0), with an sRGB chunk (rendering intent perceptual) when `srgb`, which says the
// values are sRGB-encoded as the program drew them. Throws RunnerError (image) for an image
// whose pixels do not match its size, empty or larger than 16384 on a side.
std::vector<uint8_t> encodePng16(const FloatImage &image, bool srgb = true, int compressionLevel = 6);
std::vector<uint8_t> encodePng16(const HalfImage &image, bool srgb = true, int compressionLevel = 6);
// 8-bit RGBA PNG through libpng with the same choice of an sRGB chunk (the runner's own
// encoders always write one).
std::vector<uint8_t> encodePng8(const RunnerImage &image, bool srgb = true, int compressionLevel = 6);

// OpenEXR, scan lines, RGBA, ZIP compression (lossless), values written as they are (no clamp,
// no transfer curve: EXR holds linear light). `half`: channels stored as half (rounded as
// halfFromFloat does), else as float. Throws RunnerError (image) as above, or with the
// library's reason.
enum class ExrType { half, floating };
std::vector<uint8_t> encodeExr(const FloatImage &image, ExrType type);
std::vector<uint8_t> encodeExr(const HalfImage &image);

// Raw frames for standard output: the pixels top row first, RGBA, little-endian.
// rgbaf32: 16 bytes a pixel, the floats as they are; rgbaf16: 8 bytes a pixel, rounded as
// halfFromFloat does.
std::vector<uint8_t> rawRgbaF32(const FloatImage &image);
std::vector<uint8_t> rawRgbaF16(const FloatImage &image);
std::vector<uint8_t> rawRgbaF16(const HalfImage &image);

}  // namespace zel::media
