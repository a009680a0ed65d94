// tests/media/ZelFrameEncoders_test.cc: 16-bit PNG and OpenEXR read back with libpng and the
// OpenEXR library and compared value for value; half rounding at its edges; raw frames.
#include "runner/media/ZelFrameEncoders.h"

#include "runner/ZelRunnerError.h"

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace zel::media {
namespace {

// A 5×3 image of values a 32bpc render can hold: out of [0, 1], negative, NaN, tiny.
FloatImage sample()
{
	FloatImage image{5, 3, {}};
	// Samples 8, 9 and 11 are checked by position against literals in the PNG test, so these
	// values must keep their order.
	const float special[] = {0.0f, 1.0f, 0.5f, -1.0f, 2.5f, std::numeric_limits<float>::quiet_NaN(), 1e-6f,
		0.999999f, 1.0f / 65535, 0.25f / 65535, 123.456f, 0.75f / 65535};
	for (uint32_t i = 0; i < 5 * 3 * 4; ++i)
		image.rgba.push_back(i < std::size(special) ? special[i] : float(i) / 60.0f);
	return image;
}

// 8-bit samples are put into the 16-bit slots without scaling. A read that fails at once leaves
// the zeros, so a test's check of the size or depth then fails too.
struct ReadPng {
	uint32_t width = 0, height = 0;
	int bitDepth = 0;
	bool srgb = false;
	std::vector<uint16_t> samples;
};

// Reads a PNG from memory with libpng, every sample as it is stored.
ReadPng readPng(const std::vector<uint8_t> &bytes)
{
	ReadPng result;
	png_image image;
	std::memset(&image, 0, sizeof image);
	image.version = PNG_IMAGE_VERSION;
	// The simplified reader for the layout; the chunk and depth through the full one.
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	struct Source {
		const std::vector<uint8_t> *bytes;
		size_t at = 0;
	} source{&bytes};
	// libpng reports an error by jumping back here, where setjmp then returns non-zero and the
	// structs are freed before leaving.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_read_struct(&png, &info, nullptr);
		ADD_FAILURE() << "libpng could not read the PNG";
		return result;
	}
	png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
		auto *from = static_cast<Source *>(png_get_io_ptr(p));
		// libpng expects the full length from this callback. png_error does not return, so the
		// copy below never runs past the end of the bytes.
		if (from->at + length > from->bytes->size())
			png_error(p, "short");
		std::memcpy(data, from->bytes->data() + from->at, length);
		from->at += length;
	});
	png_read_info(png, info);
	result.width = png_get_image_width(png, info);
	result.height = png_get_image_height(png, info);
	result.bitDepth = png_get_bit_depth(png, info);
	int intent = 0;
	result.srgb = png_get_sRGB(png, info, &intent) != 0;
	size_t rowBytes = png_get_rowbytes(png, info);
	std::vector<uint8_t> pixels(rowBytes * result.height);
	for (uint32_t y = 0; y < result.height; ++y)
		png_read_row(png, pixels.data() + y * rowBytes, nullptr);
	png_read_end(png, nullptr);
	png_destroy_read_struct(&png, &info, nullptr);
	// PNG stores 16-bit samples with the high byte first: 0x12, 0x34 becomes 0x1234. The step is
	// two bytes at depth 16 and one at depth 8, the two depths this loop is for.
	for (size_t i = 0; i < pixels.size(); i += result.bitDepth / 8)
		result.samples.push_back(result.bitDepth == 16 ? uint16_t(pixels[i] << 8 | pixels[i + 1]) : pixels[i]);
	return result;
}

TEST(FrameEncoders, Png16HoldsEachValueRoundedToSixteenBitsWithItsColourSpace)
{
	FloatImage image = sample();
	ReadPng read = readPng(encodePng16(image));
	ASSERT_EQ(read.width, 5u);
	ASSERT_EQ(read.height, 3u);
	EXPECT_EQ(read.bitDepth, 16);
	EXPECT_TRUE(read.srgb);
	ASSERT_EQ(read.samples.size(), image.rgba.size());
	for (size_t i = 0; i < image.rgba.size(); ++i) {
		float v = image.rgba[i];
		// NaN is tested first because lround has no defined result for it. Otherwise 2.5 clamps to
		// 1 and gives 65535, -1 gives 0, and 0.5 gives 32767.5, which lround takes away from zero
		// to 32768.
		uint16_t expected = std::isnan(v) ? 0 : uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0));
		EXPECT_EQ(read.samples[i], expected) << "sample " << i << " = " << v;
	}
	// The rounding at the first step: 0.25 of it rounds down, 0.75 up, 1 is 1.
	EXPECT_EQ(read.samples[8], 1);
	EXPECT_EQ(read.samples[9], 0);
	EXPECT_EQ(read.samples[11], 1);

	// From a 16bpc render's halves, the same values where half holds them; no chunk asked.
	HalfImage halves{5, 3, {}};
	for (float v : image.rgba)
		halves.rgba.push_back(halfFromFloat(v));
	ReadPng fromHalves = readPng(encodePng16(halves, false));
	EXPECT_FALSE(fromHalves.srgb);
	for (size_t i = 0; i < image.rgba.size(); ++i) {
		// Expected from the half, not from the original float, since the conversion has already
		// rounded: sample 12 is 0.2, which gives 13107 from a float, but its nearest half is
		// 1638/8192, which gives 13104.
		float v = floatFromHalf(halves.rgba[i]);
		EXPECT_EQ(fromHalves.samples[i], std::isnan(v) ? 0 : uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0)));
	}
}

TEST(FrameEncoders, Png8KeepsTheBytesAndSaysSrgbWhenAsked)
{
	RunnerImage image{3, 2, {}};
	for (int i = 0; i < 24; ++i)
		image.rgba.push_back(uint8_t(i * 11));
	ReadPng withChunk = readPng(encodePng8(image));
	EXPECT_EQ(withChunk.bitDepth, 8);
	EXPECT_TRUE(withChunk.srgb);
	ASSERT_EQ(withChunk.samples.size(), 24u);
	for (int i = 0; i < 24; ++i)
		EXPECT_EQ(withChunk.samples[size_t(i)], i * 11);
	EXPECT_FALSE(readPng(encodePng8(image, false)).srgb);
}

// An EXR file read from memory.
class MemoryIn : public Imf::IStream {
public:
	// Keeps a reference, so the vector must outlive the stream.
	explicit MemoryIn(const std::vector<uint8_t> &bytes) : Imf::IStream("memory"), bytes(bytes) {}
	bool read(char c[], int n) override
	{
		if (at + size_t(n) > bytes.size())
			throw std::runtime_error("read past the end");
		std::memcpy(c, bytes.data() + at, size_t(n));
		at += size_t(n);
		// False once the last byte has been handed out, which is how the stream tells OpenEXR that
		// the end is reached.
		return at < bytes.size();
	}
	uint64_t tellg() override { return at; }
	void seekg(uint64_t to) override { at = size_t(to); }

private:
	const std::vector<uint8_t> &bytes;
	size_t at = 0;
};

// Every channel as floats, top row first, and each channel's stored type.
std::vector<float> readExr(const std::vector<uint8_t> &bytes, uint32_t &width, uint32_t &height,
	std::vector<Imf::PixelType> &types)
{
	MemoryIn in(bytes);
	// The file reads through the stream, so it is declared after it and destroyed before it.
	Imf::InputFile file(in);
	Imath::Box2i window = file.header().dataWindow();
	// The data window includes both its corners: columns 0 to 4 are 4 - 0 + 1 = 5 wide.
	width = uint32_t(window.max.x - window.min.x + 1);
	height = uint32_t(window.max.y - window.min.y + 1);
	std::vector<float> pixels(size_t(width) * height * 4);
	Imf::FrameBuffer frame;
	const char *names[] = {"R", "G", "B", "A"};
	for (int c = 0; c < 4; ++c) {
		const Imf::Channel *channel = file.header().channels().findChannel(names[c]);
		// A missing channel is recorded as NUM_PIXELTYPES, which equals neither HALF nor FLOAT, so
		// the type check fails instead of the reader's fill value passing for data.
		types.push_back(channel ? channel->type : Imf::NUM_PIXELTYPES);
		// Each slice starts at its channel in the first pixel and steps 16 bytes a pixel and 16 ×
		// width a row; asking for FLOAT makes OpenEXR convert stored halves. Green at column 2,
		// row 1 of a 5-wide image is at byte 4 + 32 + 80 = 116. The window's corner is taken to be
		// (0, 0).
		frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(pixels.data() + c), 16, 16 * width));
	}
	file.setFrameBuffer(frame);
	file.readPixels(window.min.y, window.max.y);
	return pixels;
}

bool sameFloat(float a, float b)
{
	return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(FrameEncoders, ExrKeepsLinearValuesUntouchedAsFloatOrHalf)
{
	FloatImage image = sample();
	for (ExrType type : {ExrType::floating, ExrType::half}) {
		SCOPED_TRACE(type == ExrType::half ? "half" : "float");
		uint32_t width = 0, height = 0;
		std::vector<Imf::PixelType> types;
		std::vector<float> read = readExr(encodeExr(image, type), width, height, types);
		EXPECT_EQ(width, 5u);
		EXPECT_EQ(height, 3u);
		for (Imf::PixelType stored : types)
			EXPECT_EQ(stored, type == ExrType::half ? Imf::HALF : Imf::FLOAT);
		ASSERT_EQ(read.size(), image.rgba.size());
		for (size_t i = 0; i < read.size(); ++i) {
			// Half output is compared through the conversion functions, whose rounding has its own
			// test below. Float output must be exact, 2.5 and -1 included, with no clamping as in
			// PNG.
			float expected = type == ExrType::half ? floatFromHalf(halfFromFloat(image.rgba[i])) : image.rgba[i];
			EXPECT_TRUE(sameFloat(read[i], expected)) << "sample " << i << ": " << read[i] << " for " << expected;
		}
	}
	HalfImage halves{5, 3, {}};
	for (float v : image.rgba)
		halves.rgba.push_back(halfFromFloat(v));
	uint32_t width = 0, height = 0;
	std::vector<Imf::PixelType> types;
	std::vector<float> read = readExr(encodeExr(halves), width, height, types);
	for (size_t i = 0; i < read.size(); ++i)
		EXPECT_TRUE(sameFloat(read[i], floatFromHalf(halves.rgba[i]))) << i;
}

uint32_t bitsOf(float value)
{
	uint32_t bits;
	// Copying the bytes is the defined way to see a float's bits, and it keeps apart what == does
	// not, such as 0 and -0.
	std::memcpy(&bits, &value, 4);
	return bits;
}

float fromBits(uint32_t bits)
{
	float value;
	std::memcpy(&value, &bits, 4);
	return value;
}

TEST(FrameEncoders, HalfRoundsToNearestTiesToEven)
{
	struct Case {
		float value;
		uint16_t half;
	};
	// From 1 to 2 halves lie 1/1024 apart, so 1/2048 is midway. At the top the step is 32, which
	// puts the midpoint after 65504 at 65520. Below 2^-14 the step stays 2^-24.
	const Case cases[] = {
		{0.0f, 0x0000},
		{-0.0f, 0x8000},
		{1.0f, 0x3c00},
		{1.0f + 1.0f / 2048, 0x3c00},       // a tie: to the even 1
		{1.0f + 3.0f / 2048, 0x3c02},       // a tie: to the even 1 + 2/1024
		{fromBits(bitsOf(1.0f + 1.0f / 2048) + 1), 0x3c01},  // just over the tie: up
		{65504.0f, 0x7bff},                 // the largest half
		{65519.0f, 0x7bff},                 // below the midpoint to infinity
		{65520.0f, 0x7c00},                 // the midpoint: infinity
		{-1e9f, 0xfc00},
		{std::ldexp(1.0f, -24), 0x0001},    // the smallest subnormal
		{std::ldexp(1.0f, -25), 0x0000},    // a tie with zero: to the even 0
		{std::ldexp(3.0f, -25), 0x0002},    // a tie: to the even 2 × 2^-24
		{std::ldexp(1.0f, -14), 0x0400},    // the smallest normal
		{std::numeric_limits<float>::infinity(), 0x7c00},
	};
	for (const Case &c : cases)
		EXPECT_EQ(halfFromFloat(c.value), c.half) << c.value;
	EXPECT_TRUE(std::isnan(floatFromHalf(halfFromFloat(std::numeric_limits<float>::quiet_NaN()))));
	// 0x7c00 is infinity, so this walks the finite halves from zero up; a step of 37 tries 858 of
	// them, subnormal and normal. Each is exact as a float and must return unchanged.
	for (uint32_t bits = 0; bits < 0x7c00; bits += 37)
		EXPECT_EQ(halfFromFloat(floatFromHalf(uint16_t(bits))), bits);
}

TEST(FrameEncoders, RawFloatFramesAreThePixelsLittleEndian)
{
	FloatImage image = sample();
	std::vector<uint8_t> f32 = rawRgbaF32(image);
	ASSERT_EQ(f32.size(), 5u * 3 * 16);
	for (size_t i = 0; i < image.rgba.size(); ++i) {
		uint32_t bits = uint32_t(f32[i * 4]) | uint32_t(f32[i * 4 + 1]) << 8 | uint32_t(f32[i * 4 + 2]) << 16
			| uint32_t(f32[i * 4 + 3]) << 24;
		EXPECT_EQ(bits, bitsOf(image.rgba[i]));
	}
	std::vector<uint8_t> f16 = rawRgbaF16(image);
	ASSERT_EQ(f16.size(), 5u * 3 * 8);
	for (size_t i = 0; i < image.rgba.size(); ++i)
		EXPECT_EQ(uint16_t(f16[i * 2] | f16[i * 2 + 1] << 8), halfFromFloat(image.rgba[i]));
}

TEST(FrameEncoders, FlipsRowsReadBottomFirst)
{
	// One pixel wide with an odd number of rows: the outer rows swap and the middle one stays.
	FloatImage image{1, 3, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}};
	rowsTopFirst(image);
	EXPECT_EQ(image.rgba, (std::vector<float>{2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(FrameEncoders, RefusesPixelsThatDoNotMatchTheSize)
{
	// Three separate reasons to refuse: 15 pixels for a 4 × 4 image, no width although the empty
	// pixels match it, and a row of 16385 whose pixel count is right but whose width is not
	// accepted.
	FloatImage wrong{4, 4, std::vector<float>(15 * 4)};
	FloatImage empty{0, 4, {}};
	FloatImage huge{16385, 1, std::vector<float>(16385 * 4)};
	for (const FloatImage *image : {&wrong, &empty, &huge}) {
		EXPECT_THROW(encodePng16(*image), RunnerError);
		EXPECT_THROW(encodeExr(*image, ExrType::floating), RunnerError);
		EXPECT_THROW(rawRgbaF32(*image), RunnerError);
		EXPECT_THROW(rawRgbaF16(*image), RunnerError);
	}
	EXPECT_THROW(encodePng8(RunnerImage{2, 2, std::vector<uint8_t>(15)}), RunnerError);
	// The same image encodes in the first test, so the refusal comes from the third argument.
	EXPECT_THROW(encodePng16(sample(), true, 10), RunnerError);
}

}  // namespace
}  // namespace zel::media
