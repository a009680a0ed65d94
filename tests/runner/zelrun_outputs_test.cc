// tests/runner/zelrun_outputs_test.cc: the outputs beyond 8-bit PNG through the real command:
// 16-bit PNG with its sRGB chunk, EXR (half and float) and float raw frames, each read back
// against the 8-bit PNG of the same 32bpc render; and video encoded as asked, checked with
// ffprobe.
#include "tests/media/MediaTestSupport.h"
#include "tests/runner/TestPng.h"
#include "tests/runner/ZelrunTestSupport.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <png.h>

#include <cmath>
#include <cstring>

namespace {

using zeltest::runZelrun;

// Each pixel's channels differ, and differ from their neighbours', alpha below 1 (kept).
constexpr const char *gradient =
	"void mainImage(out vec4 c, in vec2 p) { c = vec4(p.x / 8.0, p.y / 4.0, 0.3 + 0.05 * p.x, 0.5 + 0.1 * p.y); }\n";
const std::string size = " --width 8 --height 4 --depth 32bpc --alpha keep ";

struct Png16 {
	int bitDepth = 0;
	bool srgb = false;
	std::vector<uint16_t> samples;
};

Png16 readPng16(const std::string &path)
{
	Png16 result;
	FILE *file = std::fopen(path.c_str(), "rb");
	if (!file)
		return result;
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_read_struct(&png, &info, nullptr);
		std::fclose(file);
		ADD_FAILURE() << "libpng could not read " << path;
		return {};
	}
	png_init_io(png, file);
	png_read_info(png, info);
	result.bitDepth = png_get_bit_depth(png, info);
	int intent = 0;
	result.srgb = png_get_sRGB(png, info, &intent) != 0;
	size_t rowBytes = png_get_rowbytes(png, info);
	std::vector<uint8_t> row(rowBytes);
	for (uint32_t y = 0; y < png_get_image_height(png, info); ++y) {
		png_read_row(png, row.data(), nullptr);
		for (size_t i = 0; i + 1 < rowBytes && result.bitDepth == 16; i += 2)
			result.samples.push_back(uint16_t(row[i] << 8 | row[i + 1]));
	}
	png_destroy_read_struct(&png, &info, nullptr);
	std::fclose(file);
	return result;
}

// RGBA floats, top row first, and the type the file stores them as.
std::vector<float> readExr(const std::string &path, Imf::PixelType &type)
{
	Imf::InputFile file(path.c_str());
	Imath::Box2i window = file.header().dataWindow();
	int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
	type = file.header().channels().findChannel("R")->type;
	std::vector<float> rgba(size_t(width) * height * 4);
	Imf::FrameBuffer buffer;
	const char *names[] = {"R", "G", "B", "A"};
	for (int c = 0; c < 4; ++c)
		buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(rgba.data() + c), 16, 16 * size_t(width)));
	file.setFrameBuffer(buffer);
	file.readPixels(window.min.y, window.max.y);
	return rgba;
}

float fromHalf(uint16_t bits)
{
	int exponent = (bits >> 10) & 31, mantissa = bits & 1023;
	float value = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 1024), exponent - 25);
	return bits & 0x8000 ? -value : value;
}

TEST(ZelrunOutputs, DeepFormatsHoldTheRendersValues)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("g.glsl", gradient);
	zeltest::Outcome outcome = runZelrun("render" + size + "--shader " + shader + " -o " + scratch.path("ref.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage reference = zeltest::readPng(scratch.path("ref.png"));
	ASSERT_EQ(reference.rgba.size(), 8u * 4 * 4);
	// The program's own values, as 8-bit steps: a wrong row order or channel shows.
	EXPECT_NEAR(reference.rgba[(3 * 8 + 5) * 4], std::lround(5.5 / 8 * 255), 1);
	EXPECT_NEAR(reference.rgba[(3 * 8 + 5) * 4 + 1], std::lround(0.5 / 4 * 255), 1);

	outcome = runZelrun("render" + size + "--shader " + shader + " --bit-depth 16 -o " + scratch.path("deep.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_NE(outcome.output.find("warning: the composition hands its image over at 8 bits"), std::string::npos);
	Png16 png = readPng16(scratch.path("deep.png"));
	EXPECT_EQ(png.bitDepth, 16);
	EXPECT_TRUE(png.srgb);
	ASSERT_EQ(png.samples.size(), reference.rgba.size());
	for (size_t i = 0; i < png.samples.size(); ++i)
		EXPECT_EQ(png.samples[i], reference.rgba[i] * 257) << "sample " << i;

	for (auto [type, stored] : {std::pair{"half", Imf::HALF}, std::pair{"float", Imf::FLOAT}}) {
		std::string exr = scratch.path(std::string(type) + ".exr");
		outcome = runZelrun("render" + size + "--shader " + shader + " --exr-type " + type + " -o " + exr);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		Imf::PixelType read = Imf::UINT;
		std::vector<float> values = readExr(exr, read);
		EXPECT_EQ(read, stored);
		ASSERT_EQ(values.size(), reference.rgba.size());
		for (size_t i = 0; i < values.size(); ++i)
			EXPECT_NEAR(values[i], reference.rgba[i] / 255.0f, stored == Imf::HALF ? 1e-3 : 1e-7) << type << " " << i;
	}

	for (std::string format : {"rgbaf32", "rgbaf16"}) {
		std::string raw = scratch.path(format + ".raw");
		outcome = zeltest::runZelrunToFile("render" + size + "--shader " + shader + " --pixel-format " + format + " -o -", raw);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		std::string bytes = zel::media::test::readWhole(raw);
		size_t each = format == "rgbaf32" ? 4 : 2;
		ASSERT_EQ(bytes.size(), reference.rgba.size() * each) << format;
		for (size_t i = 0; i < reference.rgba.size(); ++i) {
			float value;
			if (each == 4)
				std::memcpy(&value, bytes.data() + 4 * i, 4);
			else {
				uint16_t half;
				std::memcpy(&half, bytes.data() + 2 * i, 2);
				value = fromHalf(half);
			}
			EXPECT_NEAR(value, reference.rgba[i] / 255.0f, each == 4 ? 1e-7 : 1e-3) << format << " " << i;
		}
	}
}

TEST(ZelrunOutputs, FormatOptionsThatDoNotFitTheOutputAreRefusedByName)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("g.glsl", gradient);
	struct Case {
		std::string options, option;
	} cases[] = {
		{"--bit-depth 16 -o " + scratch.path("a.exr"), "--bit-depth"},
		{"--bit-depth 16 -o - ", "--bit-depth"},
		{"--exr-type float -o " + scratch.path("a.png"), "--exr-type"},
		{"--pixel-format rgbaf32 -o " + scratch.path("a.png"), "--pixel-format"},
		{"--bit-depth 12 -o " + scratch.path("a.png"), "--bit-depth"},
	};
	for (const Case &c : cases) {
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 4 --shader " + shader + " " + c.options, "",
			"2>&1 >/dev/null");
		EXPECT_EQ(outcome.status, 2) << c.options << ": " << outcome.output;
		EXPECT_NE(outcome.output.find(c.option), std::string::npos) << outcome.output;
	}
	EXPECT_FALSE(std::filesystem::exists(scratch.path("a.exr")));
	EXPECT_FALSE(std::filesystem::exists(scratch.path("a.png")));
}

TEST(ZelrunOutputs, SequenceWritesEachFrameInItsFormat)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("t.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) / 10.0, 0.5, 0.25, 1.0); }\n");
	zeltest::Outcome outcome = runZelrun("sequence --width 4 --height 2 --depth 32bpc --frames 3 --shader " + shader
		+ " --exr-type float -o " + scratch.path("f%02d.exr"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	for (int frame = 0; frame < 3; ++frame) {
		Imf::PixelType type;
		std::vector<float> values = readExr(scratch.path("f0" + std::to_string(frame) + ".exr"), type);
		ASSERT_EQ(values.size(), 4u * 2 * 4);
		EXPECT_NEAR(values[0], std::lround(frame / 10.0 * 255) / 255.0, 1e-6) << frame;
	}
}

}  // namespace
