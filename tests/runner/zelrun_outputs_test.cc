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

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <cstring>

namespace {

using zeltest::runZelrun;

// Each pixel's channels differ, and differ from their neighbours', alpha below 1 (kept).
constexpr const char *gradient =
	"void mainImage(out vec4 c, in vec2 p) { c = vec4(p.x / 8.0, p.y / 4.0, 0.3 + 0.05 * p.x, 0.5 + 0.1 * p.y); }\n";
// The spaces at both ends let the tests append it to a command and append options to it without
// adding their own. With 8 × 4 pixels of four channels, every read-back has 128 samples; 32bpc and
// the kept alpha let values above 1 and the drawn alpha reach the file.
const std::string size = " --width 8 --height 4 --depth 32bpc --alpha keep ";

// What the tests need from a PNG. The samples are filled for 16-bit files only; an 8-bit file
// still reports its depth and its sRGB flag.
struct Png16 {
	int bitDepth = 0;
	bool srgb = false;
	std::vector<uint16_t> samples;
};

// A file that cannot be opened gives the default result, depth 0 and no samples, without a failure
// of its own, so the caller's checks must catch it. A file libpng rejects adds a test failure
// here.
Png16 readPng16(const std::string &path)
{
	Png16 result;
	// Closed however the reading ends, the jump out of libpng included.
	std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
	if (!file)
		return result;
	// With no error handlers passed, libpng uses its default one, which prints the message and
	// jumps to the point set by setjmp below.
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// The first pass returns 0 and goes on; an error in a later libpng call comes back here with
	// another value. The structures are libpng's own and must be freed by hand on this path as
	// well as at the end.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_read_struct(&png, &info, nullptr);
		ADD_FAILURE() << "libpng could not read " << path;
		return {};
	}
	png_init_io(png, file.get());
	png_read_info(png, info);
	result.bitDepth = png_get_bit_depth(png, info);
	int intent = 0;
	// The call returns zero when the file has no sRGB chunk. The rendering intent must be given a
	// place but is not compared.
	result.srgb = png_get_sRGB(png, info, &intent) != 0;
	size_t rowBytes = png_get_rowbytes(png, info);
	std::vector<uint8_t> row(rowBytes);
	for (uint32_t y = 0; y < png_get_image_height(png, info); ++y) {
		png_read_row(png, row.data(), nullptr);
		// PNG stores 16-bit samples high byte first, whatever the machine: bytes 0x12 and 0x34
		// give 0x1234, 4660. At other depths the loop body does not run, though the row is still
		// read.
		for (size_t i = 0; i + 1 < rowBytes && result.bitDepth == 16; i += 2)
			result.samples.push_back(uint16_t(row[i] << 8 | row[i + 1]));
	}
	png_destroy_read_struct(&png, &info, nullptr);
	return result;
}

// RGBA floats, top row first, and the type the file stores them as.
std::vector<float> readExr(const std::string &path, Imf::PixelType &type)
{
	// OpenEXR throws when it cannot open or read the file, which ends the calling test as a
	// failure.
	Imf::InputFile file(path.c_str());
	// Both corners of the data window are inclusive, hence the + 1 below: x from 0 to 7 is a width
	// of 8.
	Imath::Box2i window = file.header().dataWindow();
	int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
	type = file.header().channels().findChannel("R")->type;
	std::vector<float> rgba(size_t(width) * height * 4);
	Imf::FrameBuffer buffer;
	const char *names[] = {"R", "G", "B", "A"};
	// Each channel starts one float after the last, with 16 bytes from pixel to pixel, so the four
	// interleave: blue of the second pixel lands at byte 8 + 16 = 24, rgba[6]. Asking for FLOAT
	// makes OpenEXR widen half data while reading. The pointer stands for pixel (0, 0), so the
	// data window has to start there.
	for (int c = 0; c < 4; ++c)
		buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(rgba.data() + c), 16, 16 * size_t(width)));
	file.setFrameBuffer(buffer);
	file.readPixels(window.min.y, window.max.y);
	return rgba;
}

// Decodes a finite 16-bit half: one sign bit, five of exponent, ten of mantissa. For 0x4100 the
// exponent is 16 and the mantissa 256, so the value is (1024 + 256) × 2^(16 − 25) = 1280 / 512 =
// 2.5.
float fromHalf(uint16_t bits)
{
	int exponent = (bits >> 10) & 31, mantissa = bits & 1023;
	// Exponent 0 marks zero and the subnormals, which count in units of 2^-24 with no hidden bit.
	// Other values get the hidden bit, 1024, and their exponent loses the bias of 15 plus the 10
	// mantissa bits.
	float value = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 1024), exponent - 25);
	return bits & 0x8000 ? -value : value;
}

// Values no 8-bit image holds: red a half step of a byte above a ramp of 1/1024 steps, green
// above 1, blue in 1/4096 steps; alpha below 1 (kept).
constexpr const char *fine = "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.5 / 255.0 + p.x / 1024.0, 2.5, "
	"0.3 + p.y / 4096.0, 0.5 + 0.1 * p.y); }\n";

// What `fine` draws at column x, row `row` from the top, of an 8×4 image, channel c.
float fineValue(size_t x, size_t row, size_t c)
{
	// The program sees pixel centres with y growing upwards, while files store the top row first:
	// row 0 is y = 3.5 and row 3 is y = 0.5. The row must stay below 4, since the subtraction is
	// unsigned.
	float px = float(x) + 0.5f, py = float(3 - row) + 0.5f;
	// This must stay the same formula as the shader text in `fine`; a change to one alone fails
	// every comparison built on it.
	float values[4] = {0.5f / 255.0f + px / 1024.0f, 2.5f, 0.3f + py / 4096.0f, 0.5f + 0.1f * py};
	return values[c];
}

// One shader is rendered again for each output format and each file is compared with fineValue, so
// a format is judged on its own and not only against another file. The 8-bit reference also
// supplies the sample count the others must have.
TEST(ZelrunOutputs, DeepFormatsHoldTheRendersValues)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("f.glsl", fine);
	// Turns a sample index into column, row and channel. Sample 45 is pixel 11, so column 3 of row
	// 1, and 45 % 4 = 1 is its green.
	auto expected = [](size_t i) { return fineValue(i / 4 % 8, i / 32, i % 4); };
	// The 8-bit PNG of the same render: the values rounded to bytes, a wrong row order or
	// channel showing.
	zeltest::Outcome outcome = runZelrun("render" + size + "--shader " + shader + " -o " + scratch.path("ref.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage reference = zeltest::readPng(scratch.path("ref.png"));
	ASSERT_EQ(reference.rgba.size(), 8u * 4 * 4);
	// An 8-bit file cannot hold values above 1, so the green of 2.5 is expected as 255. One step
	// of tolerance allows for a different rounding in the renderer.
	for (size_t i = 0; i < reference.rgba.size(); ++i)
		EXPECT_NEAR(reference.rgba[i], std::lround(std::min(expected(i), 1.0f) * 255), 1) << "sample " << i;

	// An 8-bit PNG says its colour space too, from either encoder.
	for (std::string level : {"fast", "small"}) {
		std::string png = scratch.path(level + ".png");
		outcome = runZelrun("render" + size + "--shader " + shader + " --png-compression " + level + " -o " + png);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		// readPng16 keeps no samples of an 8-bit file, but its sRGB flag is valid at any depth.
		EXPECT_TRUE(readPng16(png).srgb) << level;
	}

	outcome = runZelrun("render" + size + "--shader " + shader + " --bit-depth 16 -o " + scratch.path("deep.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// A 32bpc render has the precision a 16-bit file asks for, so no warning may appear; the 8bpc
	// test below expects one.
	EXPECT_EQ(outcome.output.find("warning"), std::string::npos) << outcome.output;
	Png16 png = readPng16(scratch.path("deep.png"));
	EXPECT_EQ(png.bitDepth, 16);
	EXPECT_TRUE(png.srgb);
	ASSERT_EQ(png.samples.size(), reference.rgba.size());
	// One step in 65535 is a strict test: a value that had passed through 8 bits would sit on
	// multiples of 257, while the red ramp moves about 64 steps from one column to the next.
	for (size_t i = 0; i < png.samples.size(); ++i)
		EXPECT_NEAR(png.samples[i], std::lround(std::min(expected(i), 1.0f) * 65535), 1) << "sample " << i;

	// EXR and float frames keep the values as drawn, above 1 too; a half holds 11 significant
	// bits.
	auto check = [&](const std::vector<float> &values, bool half, const std::string &what) {
		// An assertion inside a lambda leaves only the lambda. It guards the loop below from a
		// short vector, and the test then goes on to the next format.
		ASSERT_EQ(values.size(), reference.rgba.size()) << what;
		// The tolerance grows with the value. Rounding to a half errs by at most about 0.0005 of
		// the value, inside the 0.001 allowed; for the green of 2.5 that allows 0.0025 as half and
		// 0.0000025 as float.
		for (size_t i = 0; i < values.size(); ++i)
			EXPECT_NEAR(values[i], expected(i), expected(i) * (half ? 1e-3f : 1e-6f)) << what << " " << i;
	};
	for (auto [type, stored] : {std::pair{"half", Imf::HALF}, std::pair{"float", Imf::FLOAT}}) {
		std::string exr = scratch.path(std::string(type) + ".exr");
		outcome = runZelrun("render" + size + "--shader " + shader + " --exr-type " + type + " -o " + exr);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		// Starts as a type that neither case expects, so a match can only come from what readExr
		// found in the file.
		Imf::PixelType read = Imf::UINT;
		std::vector<float> values = readExr(exr, read);
		EXPECT_EQ(read, stored);
		check(values, stored == Imf::HALF, type);
	}

	for (std::string format : {"rgbaf32", "rgbaf16"}) {
		std::string raw = scratch.path(format + ".raw");
		outcome = zeltest::runZelrunToFile("render" + size + "--shader " + shader + " --pixel-format " + format + " -o -", raw);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		std::string bytes = zel::media::test::readWhole(raw);
		// Bytes a sample: the 128 samples make 512 bytes as floats and 256 as halves. Anything
		// else written among the frames would break the size check.
		size_t each = format == "rgbaf32" ? 4 : 2;
		ASSERT_EQ(bytes.size(), reference.rgba.size() * each) << format;
		std::vector<float> values(reference.rgba.size());
		for (size_t i = 0; i < values.size(); ++i) {
			// The samples are copied out rather than read through a cast pointer, which keeps
			// clear of alignment and aliasing rules. Their byte order is taken to be the machine's
			// own.
			if (each == 4)
				std::memcpy(&values[i], bytes.data() + 4 * i, 4);
			else {
				uint16_t half;
				std::memcpy(&half, bytes.data() + 2 * i, 2);
				values[i] = fromHalf(half);
			}
		}
		check(values, each == 2, format);
	}
}

// A float file cannot bring back what an 8bpc render has already rounded away. The run still
// succeeds, but it must warn, and the values must show the byte steps.
TEST(ZelrunOutputs, ADeepOutputOfAn8bpcRenderHoldsItsBytesAndSaysSo)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("f.glsl", fine);
	std::string exr = scratch.path("f.exr");
	zeltest::Outcome outcome = runZelrun("render --width 8 --height 4 --depth 8bpc --alpha keep --shader " + shader
		+ " --exr-type float -o " + exr);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_NE(outcome.output.find("warning: --depth 8bpc renders 8 bits a channel"), std::string::npos) << outcome.output;
	Imf::PixelType read = Imf::UINT;
	std::vector<float> values = readExr(exr, read);
	ASSERT_EQ(values.size(), 8u * 4 * 4);
	// Green is clamped to 1, and every value is a whole number of 1/255 steps.
	EXPECT_EQ(values[1], 1.0f);
	// A stored byte times 255 is whole again: 77 / 255 comes back as 77. An unrounded 0.3003 would
	// give about 76.58 and miss by 0.4, far beyond the tolerance.
	for (size_t i = 0; i < values.size(); ++i)
		EXPECT_NEAR(values[i] * 255, std::round(values[i] * 255), 1e-3) << i;
}

// Four cases pair an option with an output of another kind; the last has the right kind of file
// but a depth that is not accepted. Each must end with status 2 and name the option at fault.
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
		// The order of the redirections matters: stderr first takes the place of the captured
		// stdout, then stdout is dropped. The output therefore holds messages only, even where -o
		// - would send pixels to stdout.
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 4 --shader " + shader + " " + c.options, "",
			"2>&1 >/dev/null");
		EXPECT_EQ(outcome.status, 2) << c.options << ": " << outcome.output;
		EXPECT_NE(outcome.output.find(c.option), std::string::npos) << outcome.output;
	}
	// The cases share these two names, so one look after the loop covers every refusal that names
	// a file.
	EXPECT_FALSE(std::filesystem::exists(scratch.path("a.exr")));
	EXPECT_FALSE(std::filesystem::exists(scratch.path("a.png")));
}

TEST(ZelrunOutputs, SequenceWritesEachFrameInItsFormat)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("t.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) / 10.0, 0.5, 0.25, 1.0); }\n");
	// 32bpc is needed for the check below: in 8 bits the second frame's 0.1 would become 26 / 255,
	// about 0.102, and miss the tolerance.
	zeltest::Outcome outcome = runZelrun("sequence --width 4 --height 2 --depth 32bpc --frames 3 --shader " + shader
		+ " --exr-type float -o " + scratch.path("f%02d.exr"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	for (int frame = 0; frame < 3; ++frame) {
		Imf::PixelType type;
		std::vector<float> values = readExr(scratch.path("f0" + std::to_string(frame) + ".exr"), type);
		ASSERT_EQ(values.size(), 4u * 2 * 4);
		// The first value is the red of the top left pixel, which carries the frame number: 0.0,
		// 0.1 and 0.2. Frames swapped or repeated would show.
		EXPECT_NEAR(values[0], frame / 10.0, 1e-6) << frame;
	}
}

// The first frame of a video decoded to straight 8-bit RGBA by the real ffmpeg.
std::string firstFrame(const std::string &video)
{
	// Keeping ffmpeg off stdin stops it from waiting for or eating input. Raw rgba output has four
	// bytes a pixel and no row padding, so callers can index it directly; a video without alpha
	// decodes with 255 there.
	zel::media::test::Ran ran = zel::media::test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-frames:v", "1",
		"-f", "rawvideo", "-pix_fmt", "rgba", "-"});
	EXPECT_EQ(ran.status, 0) << ran.err;
	return ran.out;
}

// Flat colours (a chroma-subsampled video keeps them), alpha 0.5 where it is kept.
constexpr const char *flat = "void mainImage(out vec4 c, in vec2 p) { c = p.x < 32.0 ? vec4(0.8, 0.3, 0.1, 0.5) "
	": vec4(0.1, 0.6, 0.9, 0.5); }\n";

TEST(ZelrunOutputs, VideoIsEncodedAsAskedAndTaggedBt709)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("flat.glsl", flat);
	struct Case {
		std::string file, options, codec, pixelFormat, range;
		bool alpha;
		// Matches the --frames 4 of the command. The one case that differs passes -frames:v 2
		// through to ffmpeg, which proves that the extra arguments reach it.
		int frames = 4;
	} cases[] = {
		{"h264.mp4", "", "h264", "yuv420p", "tv", false},
		{"h265.mp4", "--codec h265 --crf 30 --preset fast --color-range full", "hevc", "yuvj420p", "pc", false},
		{"h264.mkv", "--bitrate 500k --pix-fmt yuv444p --ffmpeg-arg -frames:v --ffmpeg-arg 2", "h264", "yuv444p", "tv",
			false, 2},
		{"vp9.webm", "--codec vp9 --alpha keep", "vp9", "yuv420p", "tv", true},
		{"prores.mov", "--codec prores --alpha keep", "prores", "yuva444p12le", "tv", true},
		{"ffv1.mkv", "--codec ffv1 --alpha keep", "ffv1", "", "pc", true},
		{"png.mov", "--codec png --alpha keep", "png", "rgba", "pc", true},
	};
	// Each case is checked twice: by the tags ffprobe reports, and by decoding the first frame,
	// since a wrong conversion can carry a right tag. The vp9 case expects yuv420p although alpha
	// is kept, because WebM stores alpha beside the main picture and marks it with alpha_mode.
	for (const Case &c : cases) {
		std::string video = scratch.path(c.file);
		zeltest::Outcome outcome = runZelrun("sequence --width 64 --height 16 --frames 4 --shader " + shader + " "
			+ c.options + " --video " + video);
		ASSERT_EQ(outcome.status, 0) << c.file << ": " << outcome.output;
		std::vector<std::map<std::string, std::string>> streams = zel::media::test::probeStreams(video);
		ASSERT_EQ(streams.size(), 1u) << c.file;
		// Not const, because looking up a tag ffprobe did not report then adds an empty entry, and
		// the comparison fails with the file's name instead of throwing.
		std::map<std::string, std::string> &stream = streams[0];
		EXPECT_EQ(stream["codec_name"], c.codec) << c.file;
		if (!c.pixelFormat.empty()) {
			EXPECT_EQ(stream["pix_fmt"], c.pixelFormat) << c.file;
		}
		EXPECT_EQ(stream["color_range"], c.range) << c.file;
		EXPECT_EQ(stream["color_primaries"], "bt709") << c.file;
		EXPECT_EQ(stream["color_transfer"], "bt709") << c.file;
		// The png video holds RGB, which has no YUV matrix to name.
		if (c.codec != "png" && c.codec != "ffv1") {
			EXPECT_EQ(stream["color_space"], "bt709") << c.file;
		}
		if (c.codec == "vp9") {
			EXPECT_EQ(stream["TAG:alpha_mode"], "1") << c.file;
		}
		if (c.codec == "ffv1") {
			EXPECT_NE(stream["pix_fmt"].find('a'), std::string::npos) << stream["pix_fmt"];
		}
		// Counting makes ffprobe decode the stream, so the number is that of frames that can
		// really be read, not one taken from the container's header. The csv form without its
		// prefix leaves a bare number for stoi.
		zel::media::test::Ran count = zel::media::test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams",
			"v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", video});
		EXPECT_EQ(std::stoi(count.out), c.frames) << c.file;
		// Decoded again, the colours are the program's: the matrix converted by is the one
		// tagged, and the range too. Alpha only where kept (a WebM's is read by libvpx only).
		std::string pixels = firstFrame(video);
		ASSERT_EQ(pixels.size(), 64u * 16 * 4) << c.file;
		// One sample well inside each half, away from the edge at x = 32 where chroma would mix.
		// The numbers are the program's colours in bytes: 0.8 × 255 = 204, 0.3 gives 76.5 and so
		// 77, 0.9 gives 229.5 and so 230.
		for (auto [x, colour] : {std::pair{8, std::array{204, 77, 26}}, std::pair{56, std::array{26, 153, 230}}}) {
			// Row 8 of a picture 64 wide, four bytes a pixel: for x = 8 the offset is (512 + 8) ×
			// 4 = 2080.
			const uint8_t *pixel = reinterpret_cast<const uint8_t *>(pixels.data()) + (8 * 64 + x) * 4;
			// Four steps leave room for lossy coding and the trip through YUV.
			for (int i = 0; i < 3; ++i)
				EXPECT_NEAR(pixel[i], colour[i], 4) << c.file << " x " << x << " channel " << i;
			if (c.codec != "vp9") {
				EXPECT_NEAR(pixel[3], c.alpha ? 128 : 255, 2) << c.file;
			}
		}
	}
}

// The same encoder options through join, which takes finished PNG frames and so must carry their
// alpha from file to video.
TEST(ZelrunOutputs, JoinEncodesAsAsked)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("flat.glsl", flat);
	zeltest::Outcome outcome = runZelrun("sequence --width 64 --height 16 --frames 3 --alpha keep --shader " + shader
		+ " -o " + scratch.path("f%03d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string video = scratch.path("joined.mov");
	// join takes the video as its last argument, without --video. The rate of 24 is checked below,
	// so a fallback to another rate would show.
	outcome = runZelrun("join -i " + scratch.path("f%03d.png") + " --codec prores --alpha keep --fps 24 " + video);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::vector<std::map<std::string, std::string>> streams = zel::media::test::probeStreams(video);
	ASSERT_EQ(streams.size(), 1u);
	EXPECT_EQ(streams[0]["codec_name"], "prores");
	EXPECT_EQ(streams[0]["pix_fmt"], "yuva444p12le");
	EXPECT_EQ(streams[0]["color_primaries"], "bt709");
	EXPECT_EQ(streams[0]["r_frame_rate"], "24/1");
	// The + 3 picks the alpha of the pixel at (8, 8). The cast is needed because char may be
	// signed, and 128 would then read as -128.
	EXPECT_NEAR(uint8_t(firstFrame(video)[(8 * 64 + 8) * 4 + 3]), 128, 2);
}

// A wrong choice of encoder has to cost nothing: each case ends with status 2, begins its output
// with the option at fault, shows no frame progress and leaves no video.
TEST(ZelrunOutputs, EncoderChoicesThatCannotBeMadeAreRefusedBeforeRendering)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("flat.glsl", flat);
	// An ffmpeg built without libx265: the real one, whose list of encoders lacks it.
	std::filesystem::create_directories(scratch.path("bin"));
	// The full path is taken now so that the wrapper below can call the real program; a bare name
	// would find the wrapper again once its folder leads PATH. The command prints a line end,
	// which pop_back removes.
	std::string real = zel::media::test::run({"sh", "-c", "command -v ffmpeg"}).out;
	ASSERT_FALSE(real.empty());
	real.pop_back();
	// Only a call whose last argument is -encoders is altered, by dropping the libx265 lines from
	// the list. Every other call is handed on unchanged, so zelrun must find the lack from the
	// list alone.
	std::string wrapper = scratch.write("bin/ffmpeg", "#!/bin/sh\n"
		"case \"$*\" in *-encoders) " + real + " \"$@\" | grep -v libx265; exit 0;; esac\n"
		"exec " + real + " \"$@\"\n");
	// Without the execute permission the search through PATH would pass over the wrapper and use
	// the real ffmpeg, and the libx265 case would no longer be refused.
	std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
	struct Case {
		std::string options, file, option, says, environment;
	} cases[] = {
		{"--crf 20 --bitrate 2M", "a.mp4", "--crf", "conflicts with --bitrate", ""},
		{"--codec prores", "a.mp4", "--codec", "goes in .mov", ""},
		{"--alpha keep", "a.mp4", "--alpha", "h264 drops alpha", ""},
		{"--codec vp9 --alpha keep", "a.mp4", "--codec", "", ""},
		{"--crf many", "a.mp4", "--crf", "not a whole number", ""},
		{"--pix-fmt yuv420p12le", "a.mov", "--pix-fmt", "", ""},
		{"--codec h265", "a.mp4", "--codec", "needs the encoder libx265, which the installed ffmpeg does not have; it has h264", "PATH=" + scratch.path("bin") + ":$PATH"},
		{"--ffmpeg-arg ''", "a.mp4", "--ffmpeg-arg", "empty", ""},
	};
	for (const Case &c : cases) {
		zeltest::Outcome outcome = runZelrun("sequence --width 8 --height 8 --frames 2 --shader " + shader + " "
			+ c.options + " --video " + scratch.path(c.file), c.environment);
		EXPECT_EQ(outcome.status, 2) << c.options << ": " << outcome.output;
		// Searching backwards from position 0 can match only at the very start, so this means
		// "begins with": nothing may be printed before the refusal.
		EXPECT_EQ(outcome.output.rfind("zelrun: " + c.option, 0), 0u) << c.options << ": " << outcome.output;
		EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
		EXPECT_EQ(outcome.output.find("frame 1"), std::string::npos) << "rendered: " << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path(c.file))) << c.options;
	}
	// No frames were ever written under this pattern, so an answer about the codec also shows that
	// options are judged before the input files are looked for.
	zeltest::Outcome outcome = runZelrun("join -i " + scratch.path("f%03d.png") + " --codec ffv1 " + scratch.path("a.mp4"));
	EXPECT_EQ(outcome.status, 2) << outcome.output;
	EXPECT_NE(outcome.output.find("--codec: ffv1 goes in .mkv"), std::string::npos) << outcome.output;
}

// A video whose frame n carries 10 n in its red channel, losslessly, and a filter that shows
// its channel as it is.
TEST(ZelrunVideoChannels, EachFrameShowsTheVideosFrameAtItsTimeInOneRunOrSplit)
{
	zeltest::Scratch scratch;
	// Dividing by 255 makes the stored byte exactly ten times the frame number: frame 7 is 70 /
	// 255, byte 70. Ten frames give 0 to 90, far enough apart to tell any two frames from each
	// other.
	std::string numbered = scratch.write("n.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) * 10.0 / 255.0, 0.5, 0.25, 1.0); }\n");
	std::string filter = scratch.write("f.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p / iResolution.xy); }\n");
	std::string video = scratch.path("in.mov");
	// The PNG codec is lossless, which the exact comparisons below depend on. With no --fps the
	// video gets the default rate, which the later runs without --fps share.
	zeltest::Outcome outcome = runZelrun("sequence --width 8 --height 8 --frames 10 --codec png --shader " + numbered
		+ " --video " + video);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// The red byte of the pixel at (4, 4) in a picture 8 wide: (4 × 8 + 4) × 4 = 144.
	auto red = [&](const std::string &file) { return int(zeltest::readPng(file).rgba[(4 * 8 + 4) * 4]); };
	std::string common = " --width 8 --height 8 --shader " + filter + " --channel0-video " + video + " --channel0-filter nearest ";

	// At the video's own rate frame n is the video's frame n, looping after its 10 frames;
	// a run split in shards gives the same frames.
	outcome = runZelrun("sequence" + common + "--frames 14 -o " + scratch.path("one/%02d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// Both shards write into one folder. The check below needs all 14 files there, so a frame that
	// neither shard took would show as missing.
	for (const char *shard : {"0/2", "1/2"}) {
		outcome = runZelrun("sequence" + common + "--frames 14 --shard " + shard + " -o " + scratch.path("split/%02d.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
	}
	for (int n = 0; n < 14; ++n) {
		char name[16];
		std::snprintf(name, sizeof name, "%02d.png", n);
		// Past the tenth frame the video starts again: frame 12 shows the video's frame 2, red 20.
		EXPECT_EQ(red(scratch.path(std::string("one/") + name)), 10 * (n % 10)) << n;
		EXPECT_EQ(red(scratch.path(std::string("split/") + name)), 10 * (n % 10)) << n;
	}
	// At half its rate every other frame; one frame alone with --frame.
	outcome = runZelrun("sequence" + common + "--frames 6 --fps 15 -o " + scratch.path("half/%d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// Output frame n lies at n / 15 s, which in a 30-a-second video is frame 2n. Frame 4 shows
	// frame 8, red 80, and frame 5 reaches 10, which loops to 0.
	for (int n = 0; n < 6; ++n)
		EXPECT_EQ(red(scratch.path("half/" + std::to_string(n) + ".png")), 10 * (2 * n % 10)) << n;
	outcome = runZelrun("render" + common + "--frame 7 -o " + scratch.path("seven.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_EQ(red(scratch.path("seven.png")), 70);

	// iChannelTime is the video's own time at the frame, starting again as the video loops.
	std::string clock = scratch.write("t.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = vec4(iChannelTime[0] * 300.0 / 255.0, 0.0, 0.0, 1.0); }\n");
	outcome = runZelrun("sequence --width 8 --height 8 --shader " + clock + " --channel0-video " + video + " --frames 13 -o "
		+ scratch.path("time/%02d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	for (int n = 0; n < 13; ++n) {
		char name[24];
		std::snprintf(name, sizeof name, "time/%02d.png", n);
		// Unlike the frame numbers, this value comes from a time in floating point, so one step of
		// rounding is allowed.
		EXPECT_NEAR(red(scratch.path(name)), 10 * (n % 10), 1) << n;
	}
}

// The shader's own source serves as the file that is no video. The exit statuses differ: 1 for a
// file that cannot be read, 2 for options that contradict each other.
TEST(ZelrunVideoChannels, AFileThatIsNoVideoOrAClashIsRefusedBeforeRendering)
{
	zeltest::Scratch scratch;
	std::string filter = scratch.write("f.glsl", "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p); }\n");
	zeltest::Outcome outcome = runZelrun("render --shader " + filter + " --channel0-video " + filter + " -o "
		+ scratch.path("a.png"));
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("--channel0-video " + filter + ": cannot read it as a video"), std::string::npos)
		<< outcome.output;
	// Neither use of the file could be read, yet the clash is what must be reported, so the
	// options are compared before any file is opened.
	outcome = runZelrun("render --shader " + filter + " --channel1-video " + filter + " --channel1 " + filter + " -o "
		+ scratch.path("a.png"));
	EXPECT_EQ(outcome.status, 2) << outcome.output;
	EXPECT_NE(outcome.output.find("--channel1-video and --channel1 both set"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("a.png")));
}

// A --shadertoy program's video and webcam channels, from the site's JSON (the video by its
// media file name in --media) and from a folder of passes, read frame-exactly as
// --channelN-video is; a buffer pass's video too, in one run and split.
TEST(ZelrunVideoChannels, AProgramsVideoAndWebcamChannelsReadTheirFiles)
{
	zeltest::Scratch scratch;
	std::string numbered = scratch.write("n.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) * 10.0 / 255.0, 0.5, 0.25, 1.0); }\n");
	// The programs below name the source /media/a/clip.mov; only its last part matches this file,
	// which is how --media has to find it.
	std::string video = scratch.path("media/clip.mov");
	std::filesystem::create_directories(scratch.path("media"));
	zeltest::Outcome outcome = runZelrun("sequence --width 8 --height 8 --frames 10 --codec png --shader " + numbered
		+ " --video " + video);
	ASSERT_EQ(outcome.status, 0) << outcome.output;

	// Kept on one line and free of double quotes, because pass() puts the code into a JSON string
	// without escaping it.
	auto reads = [](int channel) {
		return "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel" + std::to_string(channel)
			+ ", p / iResolution.xy); }";
	};
	auto input = [](int channel, const std::string &kind) {
		return R"({"channel": )" + std::to_string(channel) + R"(, "ctype": ")" + kind + R"(", "src": "/media/a/clip.mov", )"
			R"("sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}})";
	};
	// Builds one render pass. The inputs and outputs are ready-made JSON, so a pass without
	// outputs gets an empty array.
	auto pass = [](const std::string &type, const std::string &name, const std::string &code, const std::string &inputs,
		const std::string &outputs = "") {
		return R"({"type": ")" + type + R"(", "name": ")" + name + R"(", "code": ")" + code + R"(", "inputs": [)" + inputs
			+ R"(], "outputs": [)" + outputs + "]}";
	};
	// This program sits inside a "Shader" object and the next one has its passes at the top level;
	// both forms must load.
	std::string image = scratch.write("image.json", R"({"Shader": {"renderpass": [)"
		+ pass("image", "Image", reads(0), input(0, "video")) + "]}}");
	std::string webcam = scratch.write("webcam.json", R"({"renderpass": [)"
		+ pass("image", "Image", reads(1), input(1, "webcam")) + "]}");
	// The shared id ties the output of Buffer A to the image's channel 3. The buffer reads its
	// video on channel 2, so mixing up the two passes' channels would not give the right picture.
	std::string buffer = scratch.write("buffer.json", R"({"renderpass": [)"
		+ pass("buffer", "Buffer A", reads(2), input(2, "video"), R"({"id": "4dXGR8", "channel": 0})") + ", "
		+ pass("image", "Image", reads(3), R"({"channel": 3, "ctype": "buffer", "id": "4dXGR8", "sampler": {"filter": "nearest"}})")
		+ "]}");
	std::filesystem::create_directories(scratch.path("prog"));
	// channels.json names the video without a folder, so it has to lie beside the passes.
	std::filesystem::copy_file(video, scratch.path("prog/in.mov"));
	scratch.write("prog/Image.glsl", reads(0) + "\n");
	scratch.write("prog/channels.json", R"({"Image": {"0": {"video": "in.mov", "filter": "nearest"}}})");
	std::filesystem::create_directories(scratch.path("cam"));
	scratch.write("cam/Image.glsl", reads(2) + "\n");
	scratch.write("cam/channels.json", R"({"Image": {"2": {"input": "webcam", "filter": "nearest"}}})");

	struct Case {
		std::string what, options;
	} cases[] = {
		{"the site's video", "--shadertoy " + image + " --media " + scratch.path("media")},
		{"the site's webcam", "--shadertoy " + webcam + " --webcam " + video},
		{"a buffer's video", "--shadertoy " + buffer + " --media " + scratch.path("media")},
		{"a folder's video", "--shadertoy " + scratch.path("prog")},
		{"a folder's webcam", "--shadertoy " + scratch.path("cam") + " --webcam " + video},
	};
	auto red = [&](const std::string &file) { return int(zeltest::readPng(file).rgba[(4 * 8 + 4) * 4]); };
	int n = 0;
	for (const Case &c : cases) {
		std::string one = scratch.path("one" + std::to_string(n) + "/%02d.png");
		// The increment comes with the second name, so both folders of a case carry the same
		// number and no case can read frames left by another.
		std::string split = scratch.path("split" + std::to_string(n++) + "/%02d.png");
		std::string common = "sequence --width 8 --height 8 --frames 12 " + c.options;
		outcome = runZelrun(common + " -o " + one);
		ASSERT_EQ(outcome.status, 0) << c.what << ": " << outcome.output;
		for (const char *shard : {"0/2", "1/2"}) {
			outcome = runZelrun(common + " --shard " + shard + " -o " + split);
			ASSERT_EQ(outcome.status, 0) << c.what << ": " << outcome.output;
		}
		for (int frame = 0; frame < 12; ++frame) {
			char name[8];
			std::snprintf(name, sizeof name, "%02d", frame);
			// The pattern ends in the eight characters %02d.png. They are cut off and the real
			// number put in: one0/%02d.png becomes one0/03.png for frame 3.
			auto at = [&](const std::string &pattern) { return pattern.substr(0, pattern.size() - 8) + name + ".png"; };
			// Twelve frames go two past the video's end, so frames 10 and 11 must show 0 and 10
			// again.
			EXPECT_EQ(red(at(one)), 10 * (frame % 10)) << c.what << " frame " << frame;
			EXPECT_EQ(red(at(split)), 10 * (frame % 10)) << c.what << " frame " << frame;
		}
	}

	// What cannot be read stops the run before anything renders, naming the channel or the
	// option; a webcam with no --webcam is left out with a line, or refused when strict.
	struct Refusal {
		std::string options, says;
		int status;
	} refusals[] = {
		{"--shadertoy " + image, "Image channel 0 reads the video \"/media/a/clip.mov\", which is not in", 1},
		{"--shadertoy " + image + " --media " + scratch.path("prog"), "put it there, name its folder with --media", 1},
		{"--shadertoy " + webcam + " --webcam " + numbered, "Image channel 1's webcam, --webcam " + numbered
			+ ": cannot read it as a video", 1},
		{"--shadertoy " + webcam + " --strict-inputs", "Image channel 1 reads a webcam; give --webcam FILE", 1},
		{"--shader " + numbered + " --webcam " + video, "--webcam is for the webcam channels of a --shadertoy program", 2},
	};
	// All cases aim at one file that must never appear. Status 1 stands for an input that cannot
	// be had, 2 for an option that does not belong with the others.
	for (const Refusal &r : refusals) {
		outcome = runZelrun("render --width 8 --height 8 " + r.options + " -o " + scratch.path("no.png"));
		EXPECT_EQ(outcome.status, r.status) << r.options << ": " << outcome.output;
		EXPECT_NE(outcome.output.find(r.says), std::string::npos) << r.options << ": " << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("no.png"))) << r.options;
	}
	// The same program as in the strict case above, now without --strict-inputs: it renders, and
	// the line in the output is what tells the user why the picture is black.
	outcome = runZelrun("render --width 8 --height 8 --shadertoy " + webcam + " -o " + scratch.path("black.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_NE(outcome.output.find("Image channel 1 reads a webcam, which is left out: it reads black"), std::string::npos)
		<< outcome.output;
	EXPECT_EQ(red(scratch.path("black.png")), 0);
}

// A shader as a video filter in one command: as many frames as the video has, at its rate,
// its audio kept.
TEST(ZelrunVideoChannels, FramesFromTheChannelTakeItsLengthRateAndAudio)
{
	zeltest::Scratch scratch;
	std::string numbered = scratch.write("n.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) * 10.0 / 255.0, 0.5, 0.25, 1.0); }\n");
	std::string filter = scratch.write("f.glsl",
		"void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p / iResolution.xy); }\n");
	// 25 frames a second and 12 frames both differ from what the runs above use, so the result can
	// match only if rate and length were taken from the video.
	zeltest::Outcome outcome = runZelrun("sequence --width 8 --height 8 --frames 12 --fps 25 --codec png --shader "
		+ numbered + " --video " + scratch.path("silent.mov"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string video = scratch.path("in.mov");
	// The picture is copied, not encoded again, so its exact values survive. The tone lasts 2 s
	// against 12 / 25 = 0.48 s of picture, and -shortest cuts it to about that length.
	zel::media::test::ffmpeg({"-i", scratch.path("silent.mov"), "-f", "lavfi", "-i", "sine=d=2", "-c:v", "copy", "-c:a",
		"aac", "-shortest", video});
	std::string out = scratch.path("out.mp4");
	// No --frames and no --fps: both must come from channel 0. The run writes the video and the
	// separate PNG frames together.
	outcome = runZelrun("sequence --width 8 --height 8 --shader " + filter + " --channel0-video " + video
		+ " --channel0-filter nearest --frames-from-channel 0 --video " + out + " -o " + scratch.path("f/%02d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::vector<std::map<std::string, std::string>> streams = zel::media::test::probeStreams(out);
	ASSERT_EQ(streams.size(), 2u);
	EXPECT_EQ(streams[0]["codec_type"], "video");
	EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
	EXPECT_EQ(streams[0]["nb_frames"], "12");
	EXPECT_EQ(streams[1]["codec_type"], "audio");
	// Numbering starts at 0, so this would be a thirteenth frame.
	EXPECT_FALSE(std::filesystem::exists(scratch.path("f/12.png")));
	for (int n = 0; n < 12; ++n) {
		char name[16];
		std::snprintf(name, sizeof name, "f/%02d.png", n);
		// Read from the PNG files because the mp4 is lossy. All pixels of a frame are alike, so
		// the first will do: frame 11 gives 110.
		EXPECT_EQ(int(zeltest::readPng(scratch.path(name)).rgba[0]), 10 * n) << n;
	}
	// Channel 1 has no video to take a length from, which must be reported as a wrong use of the
	// options.
	outcome = runZelrun("sequence --shader " + filter + " --frames-from-channel 1 --video " + out);
	EXPECT_EQ(outcome.status, 2) << outcome.output;
	EXPECT_NE(outcome.output.find("--frames-from-channel 1 needs --channel1-video"), std::string::npos) << outcome.output;
}

}  // namespace
