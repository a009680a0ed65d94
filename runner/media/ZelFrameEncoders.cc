// runner/media/ZelFrameEncoders.cc: 16-bit and 8-bit PNG through libpng, OpenEXR through its
// library, raw float frames, each into a buffer.
#include "runner/media/ZelFrameEncoders.h"

#include "runner/ZelRunnerError.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace zel::media {

namespace {

// With both sides at this limit an image holds 16384 × 16384 × 4 = 2^30 values, so sides and row
// counts fit the int the EXR library takes.
constexpr uint32_t largestSide = 16384;

RunnerError imageError(const std::string &message)
{
	return RunnerError(RunnerError::Kind::image, message);
}

// Each encoder calls this before it reads a pixel, because the code after it walks the buffer by
// width and height alone. `values` counts channel values, not pixels or bytes: a 2x3 image must
// bring 24.
void checkSize(uint32_t width, uint32_t height, size_t values)
{
	if (width == 0 || height == 0)
		throw imageError("The image is empty");
	if (width > largestSide || height > largestSide)
		throw imageError("The image is larger than " + std::to_string(largestSide) + " on a side");
	// Widened to size_t before multiplying, so the product is not cut to 32 bits.
	if (values != size_t(width) * height * 4)
		throw imageError("The image's pixels do not match its size");
}

// Swaps the outermost pair of rows and works inwards until the two meet, so the middle row of an
// odd height stays: of 5 rows, 0 and 4 then 1 and 3 change places. A height of 0 must not reach
// `height - 1`, which would wrap to a huge row number. The size is not checked here: `rgba` has to
// hold width × height × 4 values already.
template <typename Image>
void flipRows(Image &image)
{
	size_t row = size_t(image.width) * 4;
	for (uint32_t top = 0, bottom = image.height ? image.height - 1 : 0; top < bottom; ++top, --bottom)
		std::swap_ranges(image.rgba.begin() + top * row, image.rgba.begin() + (top + 1) * row,
			image.rgba.begin() + bottom * row);
}

uint16_t sixteenBit(float value)
{
	if (!(value > 0))  // NaN too
		return 0;
	// Infinity ends here too, so what reaches lround lies strictly between 0 and 1 and its result
	// fits 16 bits. For example 0.5 gives 32767.5, which lround takes away from zero to 32768.
	if (value >= 1)
		return 65535;
	// In double: the float's own value rounded, not a float product's rounding error.
	return uint16_t(std::lround(double(value) * 65535.0));
}

// Handed to libpng both as its error pointer and as its output pointer. It belongs to encodePng,
// outside the frame that longjmp returns to, so its vector is destroyed in the ordinary way after
// a failure. An empty `message` means that no error callback has run.
struct PngOutput {
	std::vector<uint8_t> bytes;
	char message[160] = "";
};

// libpng leaves through longjmp, so between the setjmp and the end of writePngRows no C++
// object with a destructor lives, and a callback that fails says so through png_error.
void pngFailed(png_structp png, png_const_charp message)
{
	auto *output = static_cast<PngOutput *>(png_get_error_ptr(png));
	std::snprintf(output->message, sizeof output->message, "%s", message);
	// libpng does not expect its error callback to return, so control goes back to the setjmp in
	// writePngRows.
	png_longjmp(png, 1);
}
void pngWarned(png_structp, png_const_charp) {}

// Appends each piece libpng hands over. An exception must not travel through libpng's C frames, so
// a failed allocation is caught here and turned into libpng's own kind of error.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
	auto *output = static_cast<PngOutput *>(png_get_io_ptr(png));
	bool failed = false;
	try {
		output->bytes.insert(output->bytes.end(), data, data + length);
	} catch (const std::bad_alloc &) {
		failed = true;
	}
	// Raised only after the catch block has ended: a longjmp out of the handler would skip the end
	// of the exception's handling.
	if (failed)
		png_error(png, "out of memory");
}
// Memory needs no flushing, but a null callback would make libpng use its default, which treats
// the output pointer as a FILE.
void pngFlush(png_structp) {}

// Whether the rows went into `output`.
bool writePngRows(PngOutput &output, uint32_t width, uint32_t height, int bitDepth, bool srgb, int level,
	png_bytep *rows)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, pngFailed, pngWarned);
	if (!png) {
		std::snprintf(output.message, sizeof output.message, "out of memory");
		return false;
	}
	png_infop info = png_create_info_struct(png);
	// setjmp gives 0 at first and the code goes on below; a later error comes back here with 1.
	// `png` and `info` are set before it and not changed until they are destroyed, so both still
	// hold their values after the jump.
	if (!info || setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		if (!output.message[0])
			std::snprintf(output.message, sizeof output.message, "out of memory");
		return false;
	}
	// Has to come before png_write_info, which already sends bytes out.
	png_set_write_fn(png, &output, pngWrite, pngFlush);
	png_set_compression_level(png, level);
	png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	// The sRGB chunk with its gAMA and cHRM fallbacks, for readers that know only those.
	if (srgb)
		png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
	png_write_info(png, info);
	png_write_image(png, rows);
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return true;
}

// One PNG of rows `rowBytes` apart from `pixels` (16-bit samples big-endian, as PNG keeps them).
std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, int bitDepth, bool srgb, int level,
	const uint8_t *pixels, size_t rowBytes)
{
	if (level < 0 || level > 9)
		throw imageError("A PNG's compression level is 0 to 9, not " + std::to_string(level));
	// The row table is built here and passed down as a bare pointer, since a vector inside
	// writePngRows would be skipped by the longjmp. libpng wants non-const rows, though it only
	// reads them when writing.
	std::vector<png_bytep> rows(height);
	for (uint32_t y = 0; y < height; ++y)
		rows[y] = const_cast<png_bytep>(pixels + size_t(y) * rowBytes);
	PngOutput output;
	if (!writePngRows(output, width, height, bitDepth, srgb, level, rows.data()))
		throw imageError(std::string("The PNG cannot be made: ") + output.message);
	// A member is not moved on return by itself: without std::move the whole PNG would be copied.
	return std::move(output.bytes);
}

// `sampleAt(i)` gives the i-th channel value as a float, so float and half images share this loop.
// The high byte goes first: 0.1 becomes 6554, or 0x199A, stored as 0x19, 0x9A.
template <typename SampleAt>
std::vector<uint8_t> png16(uint32_t width, uint32_t height, bool srgb, int level, SampleAt sampleAt)
{
	size_t count = size_t(width) * height * 4;
	std::vector<uint8_t> samples(count * 2);
	for (size_t i = 0; i < count; ++i) {
		uint16_t value = sixteenBit(sampleAt(i));
		samples[i * 2] = uint8_t(value >> 8);
		samples[i * 2 + 1] = uint8_t(value);
	}
	return encodePng(width, height, 16, srgb, level, samples.data(), size_t(width) * 8);
}

// The EXR file kept in memory: the library seeks back to fill in its table of line offsets.
class MemoryStream : public Imf::OStream {
public:
	MemoryStream() : Imf::OStream("memory") {}
	void write(const char c[], int n) override
	{
		if (n < 0)
			return;
		// Grows only when a write passes the end, so one made after a seek back overwrites in
		// place: with 100 bytes held and the position at 20, writing 8 replaces bytes 20 to 27 and
		// the size stays 100.
		if (position + size_t(n) > bytes.size())
			bytes.resize(position + size_t(n));
		std::memcpy(bytes.data() + position, c, size_t(n));
		position += size_t(n);
	}
	uint64_t tellp() override { return position; }
	void seekp(uint64_t at) override { position = size_t(at); }
	std::vector<uint8_t> bytes;

private:
	size_t position = 0;
};

// The buffer is interleaved RGBA, described to the library as four slices that start one sample
// apart. For floats at width 100, G starts at byte 4, its next pixel is 16 bytes on and its next
// row 1600. Both callers pass the same type for file and buffer, as the library does not convert
// on writing.
std::vector<uint8_t> exr(uint32_t width, uint32_t height, Imf::PixelType fileType, Imf::PixelType bufferType,
	const char *pixels, size_t sampleSize)
{
	try {
		Imf::Header header(static_cast<int>(width), static_cast<int>(height));
		header.compression() = Imf::ZIP_COMPRESSION;
		const char *names[4] = {"R", "G", "B", "A"};
		Imf::FrameBuffer frame;
		for (int c = 0; c < 4; ++c) {
			header.channels().insert(names[c], Imf::Channel(fileType));
			frame.insert(names[c], Imf::Slice(bufferType, const_cast<char *>(pixels) + c * sampleSize, sampleSize * 4,
				sampleSize * 4 * width));
		}
		// Declared outside the inner block because the OutputFile's destructor seeks back and
		// writes the line offsets: the bytes are complete only once that block has closed.
		MemoryStream stream;
		{
			// One thread: the frames of a sequence are already written side by side.
			Imf::OutputFile file(stream, header, 0);
			file.setFrameBuffer(frame);
			file.writePixels(int(height));
		}
		return std::move(stream.bytes);
	} catch (const std::bad_alloc &) {
		throw imageError("The EXR cannot be made (out of memory)");
	} catch (const std::exception &error) {
		throw imageError(std::string("The EXR cannot be made: ") + error.what());
	}
}

}  // namespace

void rowsTopFirst(FloatImage &image)
{
	flipRows(image);
}

void rowsTopFirst(HalfImage &image)
{
	flipRows(image);
}

uint16_t halfFromFloat(float value)
{
	return imath_float_to_half(value);
}

float floatFromHalf(uint16_t bits)
{
	return imath_half_to_float(bits);
}

std::vector<uint8_t> encodePng16(const FloatImage &image, bool srgb, int compressionLevel)
{
	checkSize(image.width, image.height, image.rgba.size());
	const float *values = image.rgba.data();
	return png16(image.width, image.height, srgb, compressionLevel, [values](size_t i) { return values[i]; });
}

std::vector<uint8_t> encodePng16(const HalfImage &image, bool srgb, int compressionLevel)
{
	checkSize(image.width, image.height, image.rgba.size());
	const uint16_t *values = image.rgba.data();
	// Each half is widened to float and then takes the same path: 0x3800 is 0.5 and comes out as
	// 32768.
	return png16(image.width, image.height, srgb, compressionLevel,
		[values](size_t i) { return floatFromHalf(values[i]); });
}

std::vector<uint8_t> encodePng8(const RunnerImage &image, bool srgb, int compressionLevel)
{
	checkSize(image.width, image.height, image.rgba.size());
	return encodePng(image.width, image.height, 8, srgb, compressionLevel, image.rgba.data(), size_t(image.width) * 4);
}

std::vector<uint8_t> encodeExr(const FloatImage &image, ExrType type)
{
	checkSize(image.width, image.height, image.rgba.size());
	if (type == ExrType::half) {
		// The library converts on reading but not on writing: the halves are made here.
		HalfImage halves{image.width, image.height, std::vector<uint16_t>(image.rgba.size())};
		std::transform(image.rgba.begin(), image.rgba.end(), halves.rgba.begin(), halfFromFloat);
		// The halves are already in the file's type, so the other overload writes them without
		// further conversion.
		return encodeExr(halves);
	}
	return exr(image.width, image.height, Imf::FLOAT, Imf::FLOAT, reinterpret_cast<const char *>(image.rgba.data()),
		sizeof(float));
}

std::vector<uint8_t> encodeExr(const HalfImage &image)
{
	checkSize(image.width, image.height, image.rgba.size());
	return exr(image.width, image.height, Imf::HALF, Imf::HALF, reinterpret_cast<const char *>(image.rgba.data()),
		sizeof(uint16_t));
}

// The machine is little-endian (x86-64), as the raw formats are: the values go as they lie.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw frames are written in the machine's byte order");

std::vector<uint8_t> rawRgbaF32(const FloatImage &image)
{
	checkSize(image.width, image.height, image.rgba.size());
	std::vector<uint8_t> out(image.rgba.size() * sizeof(float));
	std::memcpy(out.data(), image.rgba.data(), out.size());
	return out;
}

std::vector<uint8_t> rawRgbaF16(const FloatImage &image)
{
	checkSize(image.width, image.height, image.rgba.size());
	std::vector<uint8_t> out(image.rgba.size() * sizeof(uint16_t));
	for (size_t i = 0; i < image.rgba.size(); ++i) {
		uint16_t bits = halfFromFloat(image.rgba[i]);
		// Copied bytewise into the byte buffer, low byte first: 1.0 is 0x3C00 and lies as 0x00,
		// 0x3C.
		std::memcpy(out.data() + i * 2, &bits, 2);
	}
	return out;
}

std::vector<uint8_t> rawRgbaF16(const HalfImage &image)
{
	checkSize(image.width, image.height, image.rgba.size());
	std::vector<uint8_t> out(image.rgba.size() * sizeof(uint16_t));
	std::memcpy(out.data(), image.rgba.data(), out.size());
	return out;
}

}  // namespace zel::media
