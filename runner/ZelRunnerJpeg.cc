// runner/ZelRunnerJpeg.cc: JPEG through libjpeg-turbo's compressor into memory, a row at a
// time straight from the caller's pixels.
#include "runner/ZelRunnerJpeg.h"
#include "runner/ZelJpegErrors.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zel {

namespace {

// The largest side a JPEG may have.
constexpr uint32_t largestSide = 65500;

void checkSize(uint32_t width, uint32_t height, size_t bytes)
{
	if (width == 0 || height == 0)
		throw std::runtime_error("Cannot encode an empty image as JPEG");
	if (width > largestSide || height > largestSide)
		throw std::runtime_error("Cannot encode an image as JPEG: it is larger than 65500 pixels on a side");
	if (bytes != size_t(width) * height * 4)
		throw std::runtime_error("Cannot encode an image as JPEG: its pixels don't match its size");
}

// Encodes `height` rows of 4-byte pixels in `space` (whose fourth byte libjpeg skips);
// `rowAt(y)` gives row y of the picture, top first. Nothing with a destructor is made
// between the setjmp and the jumps back to it.
template <typename RowAt>
std::string encode(uint32_t width, uint32_t height, J_COLOR_SPACE space, int quality, JpegSampling sampling, RowAt rowAt)
{
	jpeg_compress_struct info;
	JpegErrors errors;
	info.err = jpeg_std_error(&errors.manager);
	errors.manager.error_exit = onJpegError;
	unsigned char *buffer = nullptr;
	unsigned long size = 0;
	if (setjmp(errors.back)) {
		jpeg_destroy_compress(&info);
		std::free(buffer);
		throw std::runtime_error(std::string("Cannot encode an image as JPEG: ") + errors.message);
	}
	jpeg_create_compress(&info);
	jpeg_mem_dest(&info, &buffer, &size);
	info.image_width = width;
	info.image_height = height;
	info.input_components = 4;
	info.in_color_space = space;
	jpeg_set_defaults(&info);
	jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
	int factor = sampling == JpegSampling::half ? 2 : 1;
	info.comp_info[0].h_samp_factor = factor;
	info.comp_info[0].v_samp_factor = factor;
	for (int component = 1; component < 3; ++component) {
		info.comp_info[component].h_samp_factor = 1;
		info.comp_info[component].v_samp_factor = 1;
	}
	jpeg_start_compress(&info, TRUE);
	while (info.next_scanline < info.image_height) {
		JSAMPROW row = const_cast<JSAMPROW>(rowAt(info.next_scanline));
		jpeg_write_scanlines(&info, &row, 1);
	}
	jpeg_finish_compress(&info);
	jpeg_destroy_compress(&info);
	std::string bytes(reinterpret_cast<const char *>(buffer), size);
	std::free(buffer);
	return bytes;
}

}  // namespace

std::string encodeJpeg(const RunnerImage &image, int quality, JpegSampling sampling)
{
	checkSize(image.width, image.height, image.rgba.size());
	// Straight alpha: each row is composited over black into a row of its own first.
	std::vector<uint8_t> row(size_t(image.width) * 4);
	return encode(image.width, image.height, JCS_EXT_RGBX, quality, sampling, [&](uint32_t y) {
		const uint8_t *from = &image.rgba[size_t(y) * image.width * 4];
		for (size_t i = 0; i < row.size(); i += 4) {
			unsigned alpha = from[i + 3];
			for (size_t c = 0; c < 3; ++c)
				row[i + c] = uint8_t((from[i + c] * alpha + 127) / 255);
		}
		return row.data();
	});
}

std::string encodeJpeg(const SurfacePixels &pixels, int quality, JpegSampling sampling)
{
	checkSize(pixels.width, pixels.height, pixels.bgra.size());
	return encode(pixels.width, pixels.height, JCS_EXT_BGRX, quality, sampling, [&](uint32_t y) {
		return &pixels.bgra[size_t(pixels.height - 1 - y) * pixels.width * 4];
	});
}

std::string encodeJpeg(const HeldSurface &surface, int quality, JpegSampling sampling)
{
	uint32_t width = surface.width(), height = surface.height();
	checkSize(width, height, size_t(width) * height * 4);
	// A surface of floats is rounded to bytes a row at a time.
	std::vector<uint8_t> rounded(surface.isFloat() ? size_t(width) * 4 : 0);
	return encode(width, height, JCS_EXT_BGRX, quality, sampling, [&](uint32_t y) {
		const uint8_t *row = surface.pixels() + size_t(height - 1 - y) * surface.bytesPerRow();
		if (!surface.isFloat())
			return row;
		bytesFromFloatRow(row, rounded.data(), width);
		return static_cast<const uint8_t *>(rounded.data());
	});
}

}  // namespace zel
