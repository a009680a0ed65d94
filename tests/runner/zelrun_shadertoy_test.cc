// zelrun end to end against the real composition shadertoy: which composition a program
// runs in, the frame inputs, channel pictures, and raw frames on standard output.
#include "TestPng.h"
#include "ZelrunTestSupport.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerImage.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <json-c/json.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using zeltest::runZelrun;

std::string corpus(const std::string &name) { return std::string(ZEL_SHADERTOY_CORPUS) + "/" + name; }

// The pixels are RGBA bytes packed without row padding, the top row first: (3, 3) in a picture 16
// wide starts at byte (3 * 16 + 3) * 4 = 204. Nothing checks the range, so x and y must lie inside
// the picture. The result holds ints so that computed expectations such as 10 * (frame + 1) can be
// written in braces without a narrowing error.
std::array<int, 4> pixel(const zel::RunnerImage &image, uint32_t x, uint32_t y)
{
	const uint8_t *p = image.rgba.data() + (size_t(y) * image.width + x) * 4;
	return {p[0], p[1], p[2], p[3]};
}

// The tolerance is inclusive and holds for each channel by itself, alpha too; 0 asks for an exact
// match.
bool isNear(std::array<int, 4> a, std::array<int, 4> b, int tolerance)
{
	for (int i = 0; i < 4; ++i)
		if (std::abs(a[size_t(i)] - b[size_t(i)]) > tolerance)
			return false;
	return true;
}

// A uniform picture in a baseline JPEG.
void writeJpeg(const std::string &path, int width, int height, std::array<uint8_t, 3> colour)
{
	jpeg_compress_struct info;
	jpeg_error_mgr errors;
	// The error handler has to be in place before jpeg_create_compress, which may already report
	// through it. The standard handler ends the process on a fatal error, so the calls below have
	// no results to check.
	info.err = jpeg_std_error(&errors);
	jpeg_create_compress(&info);
	FILE *file = fopen(path.c_str(), "wb");
	// ASSERT_TRUE returns from the function it stands in, which therefore has to return void.
	ASSERT_TRUE(file);
	jpeg_stdio_dest(&info, file);
	info.image_width = JDIMENSION(width);
	info.image_height = JDIMENSION(height);
	info.input_components = 3;
	info.in_color_space = JCS_RGB;
	// The defaults depend on in_color_space, so that is set first; the quality comes after, or the
	// defaults would overwrite it.
	jpeg_set_defaults(&info);
	jpeg_set_quality(&info, 95, TRUE);
	jpeg_start_compress(&info, TRUE);
	// One row serves for the whole picture because every pixel is the same. jpeg_write_scanlines
	// advances next_scanline itself, which is what ends the loop below.
	std::vector<uint8_t> row;
	for (int x = 0; x < width; ++x)
		row.insert(row.end(), colour.begin(), colour.end());
	while (info.next_scanline < info.image_height) {
		JSAMPROW rowPointer = row.data();
		jpeg_write_scanlines(&info, &rowPointer, 1);
	}
	// Finishing writes out what the compressor still holds, so it must come before the file is
	// closed.
	jpeg_finish_compress(&info);
	jpeg_destroy_compress(&info);
	fclose(file);
}

// Both forms of program run in shadertoy without naming it; glimra stays the default
// without a program, and its shader path is covered by the glimra tests.
TEST(ZelrunShadertoy, EitherFormOfProgramRendersWithoutNamingTheComposition)
{
	zeltest::Scratch scratch;
	const std::pair<const char *, const char *> programs[] = {
		{"current", "void mainImage(out vec4 c, in vec2 f)\n{\n\tc = vec4(1.0, 0.2, 0.6, 1.0);\n}\n"},
		{"older", "void main()\n{\n\tgl_FragColor = vec4(1.0, 0.2, 0.6, 1.0);\n}\n"},
	};
	for (const auto &[form, source] : programs) {
		SCOPED_TRACE(form);
		std::string shader = scratch.write(std::string(form) + ".glsl", source);
		zeltest::Outcome outcome = runZelrun("render --width 16 --height 8 --shader " + shader + " -o " + scratch.path("out.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zeltest::readPng(scratch.path("out.png"));
		ASSERT_EQ(image.width, 16u);
		EXPECT_TRUE(zeltest::isUniform(image));
		EXPECT_TRUE(isNear(pixel(image, 3, 3), {255, 51, 153, 255}, 1));
	}
	zeltest::Outcome ports = runZelrun("ports --composition " ZEL_SHADERTOY);
	ASSERT_EQ(ports.status, 0) << ports.output;
	for (const char *expected : {"shader", "channel0Filter", "frameRate", "date", "outputImage"})
		EXPECT_NE(ports.output.find(expected), std::string::npos) << ports.output;
}

// Two JSON texts of the same value: numbers as numbers (the composition writes 0 as 0.0).
bool sameJson(const std::string &a, std::string_view b)
{
	char *endA = nullptr, *endB = nullptr;
	std::string textB(b);
	double numberA = std::strtod(a.c_str(), &endA), numberB = std::strtod(textB.c_str(), &endB);
	if (!a.empty() && !textB.empty() && !*endA && !*endB)
		return numberA == numberB || (std::isnan(numberA) && std::isnan(numberB));
	return a == textB;
}

// The inputs the runner sets by name are the ones the built composition publishes, with the
// types and starting values declared for both.
TEST(ZelrunShadertoy, EveryDeclaredInputIsPublishedByTheComposition)
{
	zel::RunnerOptions options;
	options.executable = ZEL_SHADERTOY;
	options.startPaused = true;
	zel::Runner runner(options);
	std::vector<zel::PublishedPort> published = runner.publishedInputs();
	ASSERT_EQ(published.size(), zel::shadertoy::inputs::all.size());
	for (size_t i = 0; i < published.size(); ++i) {
		const zel::shadertoy::inputs::Input &declared = zel::shadertoy::inputs::all[i];
		EXPECT_EQ(published[i].name, declared.name) << i;
		EXPECT_EQ(published[i].type, declared.type) << declared.name;
		if (!declared.initialValue.empty()) {
			EXPECT_TRUE(sameJson(published[i].value.value_or(""), declared.initialValue))
				<< declared.name << ": " << published[i].value.value_or("(none)") << " against " << declared.initialValue;
		}
	}
	runner.stop();
}

// A composition that takes a Shadertoy-form program but lacks an input every frame sets is
// refused, naming the input, before anything is rendered.
TEST(ZelrunShadertoy, ACompositionLackingAFrameInputIsRefusedByName)
{
	zeltest::Scratch scratch;
	zeltest::Outcome outcome = runZelrun("render --composition " ZEL_SHADERTOY_WITHOUT_TIME " --shader "
		+ corpus("uniforms.glsl") + " -o " + scratch.path("out.png"));
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("zelrun: The composition " ZEL_SHADERTOY_WITHOUT_TIME), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("has no published input time"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
}

TEST(ZelrunShadertoy, FrameInputsFollowTheFrameNumberAndTheOptions)
{
	zeltest::Scratch scratch;
	std::string options = " --width 9 --height 1 --shader " + corpus("uniforms.glsl")
		+ " --fps 20 --date 2026-03-15T10:20:30 --mouse 10,20,30,40";
	zeltest::Outcome outcome = runZelrun("sequence" + options + " --frames 2 --start-frame 50 -o " + scratch.path("a%d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// Frame 50 (read while frame 51 is drawn): time 2.5 s, iFrame 50.
	EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("a50.png")), 1, 0), {25, 50, 50, 255}, 1));
	zel::RunnerImage image = zeltest::readPng(scratch.path("a51.png"));
	// Frame 51 at 20 frames a second: time 2.55 s, iFrame 51, iTimeDelta 0.05, iFrameRate 20.
	EXPECT_TRUE(isNear(pixel(image, 1, 0), {26, 50, 51, 255}, 1)) << pixel(image, 1, 0)[0];
	EXPECT_TRUE(isNear(pixel(image, 2, 0), {20, 44, 0, 255}, 0));
	EXPECT_TRUE(isNear(pixel(image, 3, 0), {10, 20, 30, 255}, 0));
	EXPECT_TRUE(isNear(pixel(image, 4, 0), {40, 26, 0, 255}, 1));
	// iDate: the date plus the time, 10:20:32.55, month counted from 0.
	EXPECT_TRUE(isNear(pixel(image, 5, 0), {26, 2, 15, 255}, 0));
	EXPECT_TRUE(isNear(pixel(image, 6, 0), {10, 20, 130, 255}, 1));

	// render --frame N is frame N of a sequence; the same options make the same bytes.
	outcome = runZelrun("render" + options + " --frame 51 -o " + scratch.path("b.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("b.png")), zeltest::fileBytes(scratch.path("a51.png")));
	outcome = runZelrun("render" + options + " --frame 51 -o " + scratch.path("c.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("c.png")), zeltest::fileBytes(scratch.path("b.png")));
}

// A date with its zone is that instant wherever it runs; without one it is local time.
TEST(ZelrunShadertoy, TheDateTakesAZoneOrLocalTime)
{
	zeltest::Scratch scratch;
	for (const char *date : {"2026-03-15T11:20:30+01:00", "2026-03-15T10:20:30Z", "2026-03-15 05:20:30-0500"}) {
		SCOPED_TRACE(date);
		zeltest::Outcome outcome = runZelrun(std::string("render --width 9 --height 1 --shader ") + corpus("uniforms.glsl")
			+ " --date '" + date + "' -o " + scratch.path("date.png"), "TZ=UTC");
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("date.png")), 6, 0), {10, 20, 120, 255}, 0));
	}
}

TEST(ZelrunShadertoy, OptionMistakesAreRefusedBeforeAnythingRuns)
{
	zeltest::Scratch scratch;
	// Some of these are well formed but impossible: 30 February, a zone 25 hours off, and nan,
	// which number parsers commonly accept. --frame and --time each choose the moment to render,
	// so giving both is refused even though either alone is valid.
	const std::pair<std::string, const char *> cases[] = {
		{"--date 2026-02-30", "--date must be"},
		{"--date yesterday", "--date must be"},
		{"--date 2026-03-15T10:20:30+25:00", "--date must be"},
		{"--mouse 1", "--mouse must be"},
		{"--mouse 1,2,3", "--mouse must be"},
		{"--mouse 1,nan", "--mouse must be"},
		{"--alpha half", "--alpha"},
		{"--channel1-filter cubic", "--channel1-filter"},
		{"--frame 2 --time 1", "--frame"},
		{"--frame -1", "--frame must be"},
	};
	for (const auto &[options, message] : cases) {
		SCOPED_TRACE(options);
		zeltest::Outcome outcome = runZelrun("render --shader " + corpus("alpha.glsl") + " " + options + " -o "
			+ scratch.path("out.png"));
		// Status 2 stands for a mistake in the command line itself; a run that fails on what it
		// was given ends with 1, as in the glimra cases below.
		EXPECT_EQ(outcome.status, 2);
		EXPECT_NE(outcome.output.find(message), std::string::npos) << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	}
	// glimra has no alpha or date to set: the options are refused, not ignored.
	for (std::string option : {"alpha keep", "date 2026-01-01"}) {
		zeltest::Outcome outcome = runZelrun("render --composition " ZEL_GLIMRA " --" + option + " -o " + scratch.path("out.png"));
		EXPECT_EQ(outcome.status, 1);
		// The port is the option's first word: "alpha keep" has to be answered with "no published
		// input alpha".
		EXPECT_NE(outcome.output.find("no published input " + option.substr(0, option.find(' '))), std::string::npos)
			<< outcome.output;
	}
}

TEST(ZelrunShadertoy, AlphaIsOpaqueUnlessKeptThenStraight)
{
	zeltest::Scratch scratch;
	for (auto [option, expected] : {std::pair{"", std::array<int, 4>{255, 128, 64, 255}},
			 std::pair{"--alpha keep", std::array<int, 4>{255, 128, 64, 128}}}) {
		SCOPED_TRACE(option);
		zeltest::Outcome outcome = runZelrun(std::string("render --width 4 --height 4 ") + option + " --shader "
			+ corpus("alpha.glsl") + " -o " + scratch.path("alpha.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("alpha.png")), 1, 1), expected, 2));
	}
}

// A program that shows channel 0 as it is: each fragment fetches the texel under it.
constexpr const char *showChannel =
	"void mainImage(out vec4 c, in vec2 f)\n{\n\tc = texelFetch(iChannel0, ivec2(f), 0);\n}\n";

TEST(ZelrunShadertoy, ChannelPicturesFromPngAndJpegFiles)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("show.glsl", showChannel);
	// 2×2, top row red and green, bottom row blue and white.
	zel::RunnerImage png{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
	zel::writePng(png, scratch.path("in.png"));
	for (auto [flip, top] : {std::pair{"true", std::array<int, 4>{255, 0, 0, 255}},
			 std::pair{"false", std::array<int, 4>{0, 0, 255, 255}}}) {
		SCOPED_TRACE(flip);
		zeltest::Outcome outcome = runZelrun(std::string("render --width 2 --height 2 --shader ") + shader + " --channel0 "
			+ scratch.path("in.png") + " --channel0-filter nearest --channel0-vflip " + flip + " -o " + scratch.path("out.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("out.png")), 0, 0), top, 0));
	}
	writeJpeg(scratch.path("in.jpg"), 8, 8, {40, 160, 220});
	zeltest::Outcome outcome = runZelrun("render --width 4 --height 4 --shader " + shader + " --channel0 "
		+ scratch.path("in.jpg") + " -o " + scratch.path("jpeg.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("jpeg.png")), 2, 1), {40, 160, 220, 255}, 3));
}

// A program that shows channel 0 twice, side by side: its colours, then its alpha as grey.
constexpr const char *showChannelAndAlpha = "void mainImage(out vec4 c, in vec2 f)\n{\n"
	"\tvec2 size = iChannelResolution[0].xy;\n"
	"\tvec4 t = texelFetch(iChannel0, ivec2(mod(f.x, size.x), f.y), 0);\n"
	"\tc = f.x < size.x ? vec4(t.rgb, 1.0) : vec4(t.aaa, 1.0);\n}\n";

std::string picture(const std::string &name) { return std::string(ZEL_PICTURE_FIXTURES) + "/" + name; }

// The program samples what the site's page samples (tests/shadertoy/oracle.test.js checks the
// same files against it): the stored values whatever gamma the file names, 16 bits to the
// nearest 8-bit value, straight colours also where alpha is 0, CMYK converted as browsers do.
TEST(ZelrunShadertoy, ChannelPicturesAreSampledAsTheSiteSamplesThem)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("show.glsl", showChannelAndAlpha);
	struct Case {
		const char *file;
		uint32_t width, height;
		std::vector<std::pair<std::array<uint32_t, 2>, std::array<int, 4>>> pixels;  // (x, y) from the top left
		int tolerance;
	};
	const Case cases[] = {
		{"straight-alpha.png", 4, 2,
			{{{0, 0}, {255, 0, 0, 128}}, {{1, 0}, {255, 0, 0, 0}}, {{2, 0}, {0, 255, 0, 255}}, {{3, 0}, {10, 200, 30, 64}},
				{{0, 1}, {0, 0, 255, 1}}, {{1, 1}, {255, 255, 255, 0}}, {{2, 1}, {90, 60, 30, 200}}, {{3, 1}, {0, 0, 0, 0}}},
			0},
		{"deep-16bit.png", 2, 1, {{{0, 0}, {156, 78, 39, 255}}, {{1, 0}, {155, 78, 39, 255}}}, 0},
		{"gamma-1.0.png", 2, 1, {{{0, 0}, {156, 78, 39, 255}}, {{1, 0}, {20, 128, 240, 255}}}, 0},
		{"cmyk-adobe.jpg", 16, 8, {{{3, 4}, {7, 47, 21, 255}}, {{12, 4}, {225, 39, 156, 255}}}, 1},
		{"cmyk-plain.jpg", 16, 8, {{{3, 4}, {7, 47, 21, 255}}, {{12, 4}, {225, 39, 156, 255}}}, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.file);
		zeltest::Outcome outcome = runZelrun("render --width " + std::to_string(2 * c.width) + " --height "
			+ std::to_string(c.height) + " --shader " + shader + " --channel0 " + picture(c.file) + " -o "
			+ scratch.path("out.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zeltest::readPng(scratch.path("out.png"));
		for (const auto &[at, expected] : c.pixels) {
			std::array<int, 4> colour = pixel(image, at[0], at[1]);
			std::array<int, 4> seen = {colour[0], colour[1], colour[2], pixel(image, c.width + at[0], at[1])[0]};
			EXPECT_TRUE(isNear(seen, expected, c.tolerance)) << "at " << at[0] << ", " << at[1] << ": " << seen[0] << " "
				<< seen[1] << " " << seen[2] << " " << seen[3];
		}
	}
}

TEST(ZelrunShadertoy, AChannelFileThatIsNoPictureStopsTheRunBeforeRendering)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("show.glsl", showChannel);
	// This PNG is whole; it is refused for its width, and the message has to give its size.
	zel::writePng(zel::RunnerImage{16385, 1, std::vector<uint8_t>(16385 * 4, 255)}, scratch.path("wide.png"));
	zel::writePng(zel::RunnerImage{64, 64, std::vector<uint8_t>(64 * 64 * 4, 90)}, scratch.path("whole.png"));
	std::string png = zeltest::fileBytes(scratch.path("whole.png"));
	// Half of the file still begins with the PNG signature, so it is recognised as a PNG and fails
	// only while being decoded. That sets it apart from text.png, which is turned away as neither
	// format.
	scratch.write("cut.png", png.substr(0, png.size() / 2));
	// scratch.path("") is the scratch folder itself, which exists and so needs another answer than
	// a missing file. The last case opens like a JPEG and ends right there.
	const std::pair<std::string, const char *> cases[] = {
		{scratch.path("missing.png"), "No such file"},
		{scratch.write("text.png", "just words\n"), "neither a PNG nor a JPEG"},
		{scratch.path(""), "folder"},
		{scratch.path("wide.png"), "16385×1"},
		{scratch.path("cut.png"), "damaged"},
		{scratch.write("cut.jpg", "\xff\xd8\xff\xe0"), "JPEG"},
	};
	for (const auto &[file, reason] : cases) {
		SCOPED_TRACE(file);
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 4 --shader " + shader + " --channel2 " + file
			+ " -o " + scratch.path("out.png"));
		EXPECT_EQ(outcome.status, 1);
		// The message must repeat the option with the file as it was given, so that a user with
		// several channels can tell which one is wrong.
		EXPECT_NE(outcome.output.find("--channel2 " + file), std::string::npos) << outcome.output;
		EXPECT_NE(outcome.output.find(reason), std::string::npos) << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	}
}

std::string repeated(const std::string &part, size_t count)
{
	std::string text;
	for (size_t i = 0; i < count; ++i)
		text += part;
	return text;
}

// Programs that used to crash the composition or take the machine's memory: a layout check
// that recursed per character of a comment, Mesa's preprocessor holding 2^40 tokens, its
// compiler recursing once per term of a sum. Each run is held to 4 GB of address space (the
// composition needs some 2 GB of it for Mesa's threads), so that a regression fails here
// rather than taking the machine; the sanitizers reserve terabytes, so under them only the
// resident size is checked.
TEST(ZelrunShadertoy, ProgramsTheCompilerCouldNotTakeAreRefusedNamingTheLimit)
{
	zeltest::Scratch scratch;
	const std::string image = "void mainImage(out vec4 fragColor, in vec2 fragCoord) { fragColor = vec4(1.0); }\n";
	std::string doubling = "#define A0 fragCoord.x\n";
	for (int i = 1; i <= 40; ++i)
		doubling += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + "\n";
	doubling += "void mainImage(out vec4 fragColor, in vec2 fragCoord) { fragColor = vec4(A40); }\n";
	struct Case
	{
		std::string name;
		std::string program;
		std::vector<std::string> said;  // empty: it renders
	};
	const Case cases[] = {
		{"a 30 KB comment after layout(", "/* layout( " + std::string(30000, 'x') + "\n*/\n" + image, {}},
		{"30 KB of layout( in a line comment", image + "// layout( " + std::string(30000, ' ') + "\n", {}},
		{"forty doubling macros", doubling,
			{"Image: Line 42: error: the program expands too far", "more than 250000 tokens"}},
		{"a sum of a million terms",
			"void mainImage(out vec4 fragColor, in vec2 fragCoord)\n{\n\tfragColor = vec4(" + repeated("fragCoord.x+", 999999)
				+ "1.0);\n}\n",
			{"Image: Line 3: error: the statement is too large for the compiler", "more than 200000 tokens long"}},
		// The older form skips the site's rules: the pool's count refuses it alike.
		{"twenty thousand nested calls in the older form",
			"#define A(x) x\nvoid main()\n{\n\tgl_FragColor = vec4(" + repeated("A(", 20000) + "1.0" + repeated(")", 20000)
				+ ");\n}\n",
			{"Image: Line 4: error: the program nests too deep", "more than 1000 deep"}},
	};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	const std::string bound;
#else
	const std::string bound = "prlimit --as=4000000000";
#endif
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string shader = scratch.write("program.glsl", c.program);
		std::filesystem::remove(scratch.path("out.png"));
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 4 --shader " + shader + " -o " + scratch.path("out.png"), bound);
		EXPECT_EQ(outcome.status, c.said.empty() ? 0 : 1) << outcome.output;
		EXPECT_EQ(outcome.output.find("signal"), std::string::npos) << outcome.output;
		for (const std::string &words : c.said)
			EXPECT_NE(outcome.output.find(words), std::string::npos) << outcome.output;
		EXPECT_EQ(std::filesystem::exists(scratch.path("out.png")), c.said.empty());
	}
	// The largest of the runs (the composition, waited for by zelrun) stayed well under 2 GB.
	rusage usage{};
	getrusage(RUSAGE_CHILDREN, &usage);
	EXPECT_LT(usage.ru_maxrss, 1L << 20) << "kilobytes";
}

TEST(ZelrunShadertoy, RawFramesOnStandardOutputMatchThePngs)
{
	zeltest::Scratch scratch;
	std::string options = " --width 7 --height 5 --fps 10 --date 2026-01-01T00:00:00Z --shader " + corpus("uniforms.glsl");
	// Standard error stays with the test; standard output goes to the file.
	zeltest::Outcome outcome = zeltest::runZelrunToFile("sequence --frames 3" + options + " -o -", scratch.path("raw"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	outcome = runZelrun("sequence --frames 3" + options + " -o " + scratch.path("f%d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string raw = zeltest::fileBytes(scratch.path("raw"));
	ASSERT_EQ(raw.size(), 3u * 7 * 5 * 4);
	for (int frame = 0; frame < 3; ++frame) {
		zel::RunnerImage image = zeltest::readPng(scratch.path("f" + std::to_string(frame) + ".png"));
		EXPECT_EQ(raw.substr(size_t(frame) * 7 * 5 * 4, 7 * 5 * 4), std::string(image.rgba.begin(), image.rgba.end()))
			<< "frame " << frame;
	}
	outcome = zeltest::runZelrunToFile("render --frame 2 --pixel-format rgb24" + options + " -o -", scratch.path("rgb"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string rgb = zeltest::fileBytes(scratch.path("rgb"));
	ASSERT_EQ(rgb.size(), 7u * 5 * 3);
	EXPECT_EQ(rgb.substr(0, 3), raw.substr(2 * 7 * 5 * 4, 3));
}

// zelrun with its standard output into a pipe (or a socket) whose read end is returned, its
// standard error into `log`.
pid_t startIntoPipe(std::vector<std::string> words, const std::string &log, int &readEnd, bool socket = false)
{
	int fds[2];
	// The two ends of a socket pair are equal, so the pipe's roles, fds[0] to read and fds[1] to
	// write, serve for both kinds. On failure readEnd keeps the caller's value.
	if ((socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds)) != 0)
		return -1;
	words.insert(words.begin(), ZELRUN);
	// These pointers reach into `words`, which must not change from here on. The list is made
	// before fork so that the child has nothing left to allocate, and execv needs the null at its
	// end.
	std::vector<char *> argv;
	for (std::string &word : words)
		argv.push_back(word.data());
	argv.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fds[1], 1);
		dup2(output, 2);
		// If the child kept the read end, its own copy would hold the pipe open, and it would
		// never be told that the reader had gone.
		close(fds[0]);
		execv(argv[0], argv.data());
		// Reached only when execv fails. _exit leaves without running the test program's exit
		// handlers or flushing its buffers a second time; 127 is the shell's status for a command
		// that could not be found.
		_exit(127);
	}
	// The parent has to give up its write end, or reading to the end of the stream would never
	// finish. The caller then owns readEnd and the child: it must close the one and wait for the
	// other.
	close(fds[1]);
	readEnd = fds[0];
	return pid;
}

// One read returns only what is there at the moment, often less than asked, so this goes on until
// `size` bytes have come. A smaller result means that the stream ended or failed. The bytes
// themselves are dropped.
size_t readUpTo(int fd, size_t size)
{
	std::vector<char> buffer(size);
	size_t got = 0;
	while (got < size) {
		ssize_t n = read(fd, buffer.data() + got, size - got);
		if (n <= 0)
			break;
		got += size_t(n);
	}
	return got;
}

// Frames larger than a pipe holds, read as they come: through a pipe (written as far as it
// has room each time) and a socket (a page at a time), the same bytes as into a file.
TEST(ZelrunShadertoy, RawFramesComeWholeThroughAPipeAndASocket)
{
	zeltest::Scratch scratch;
	std::string options = "sequence --frames 4 --width 320 --height 240 --fps 10 --date 2026-01-01T00:00:00Z --shader "
		+ corpus("uniforms.glsl");
	zeltest::Outcome outcome = zeltest::runZelrunToFile(options + " -o -", scratch.path("raw"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string expected = zeltest::fileBytes(scratch.path("raw"));
	// A frame is 320 * 240 * 4 = 307200 bytes, well above the 65536 a Linux pipe holds by default,
	// so no frame can be written in one go.
	ASSERT_EQ(expected.size(), 4u * 320 * 240 * 4);
	for (bool socket : {false, true}) {
		SCOPED_TRACE(socket ? "socket" : "pipe");
		// The same arguments as in `options`, as separate words because no shell splits them here.
		// The two have to be kept alike, or the bytes will differ.
		std::vector<std::string> words{"sequence", "--frames", "4", "--width", "320", "--height", "240", "--fps", "10",
			"--date", "2026-01-01T00:00:00Z", "--shader", corpus("uniforms.glsl"), "-o", "-"};
		int readEnd = -1;
		pid_t pid = startIntoPipe(words, scratch.path("log"), readEnd, socket);
		ASSERT_GT(pid, 0);
		std::string got;
		char buffer[65536];
		// The stream is read to its end before waitpid. The other way round both sides would hang:
		// zelrun on a full pipe, the test on zelrun.
		for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;)
			got.append(buffer, size_t(n));
		close(readEnd);
		int status = 0;
		waitpid(pid, &status, 0);
		// A run ended by a signal has no exit status; -1 stands for it, so it cannot pass for a 0.
		EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << zeltest::fileBytes(scratch.path("log"));
		// Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not over a
		// megabyte of pixels.
		EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
	}
}

TEST(ZelrunShadertoy, AReaderThatGoesAwayEndsTheRunWithAMessage)
{
	zeltest::Scratch scratch;
	int readEnd = -1;
	// 100000 frames are far more than the pipe can take in, so the run cannot be over before the
	// reader leaves.
	pid_t pid = startIntoPipe({"sequence", "--width", "64", "--height", "64", "--frames", "100000", "--shader",
		corpus("uniforms.glsl"), "-o", "-"}, scratch.path("log"), readEnd);
	ASSERT_GT(pid, 0);
	EXPECT_EQ(readUpTo(readEnd, 64 * 64 * 4), 64u * 64 * 4);
	// This closes the last read end. A write then raises SIGPIPE, which by default kills the
	// writer without a word; the checks below ask for a normal exit with status 1 and a message.
	close(readEnd);
	int status = 0;
	waitpid(pid, &status, 0);
	std::string log = zeltest::fileBytes(scratch.path("log"));
	ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_NE(log.find("Standard output was closed"), std::string::npos) << log;
}

// A reader that stops reading without going away holds the frames back; Ctrl-C still ends
// the run at once.
TEST(ZelrunShadertoy, CtrlCEndsARunWhoseReaderStalls)
{
	zeltest::Scratch scratch;
	int readEnd = -1;
	pid_t pid = startIntoPipe({"sequence", "--width", "256", "--height", "256", "--frames", "100000", "--shader",
		corpus("uniforms.glsl"), "-o", "-"}, scratch.path("log"), readEnd);
	ASSERT_GT(pid, 0);
	// One frame read, then none: the pipe fills and the writes wait.
	EXPECT_EQ(readUpTo(readEnd, 256 * 256 * 4), 256u * 256 * 4);
	// Two seconds give zelrun the time to fill the pipe and get stuck in a write, so that the
	// signal meets a waiting run and not a busy one.
	std::this_thread::sleep_for(std::chrono::seconds(2));
	kill(pid, SIGINT);
	int status = 0;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	pid_t reaped = 0;
	// waitpid with WNOHANG gives 0 while the run goes on and its pid once it has ended. Asking
	// every 20 ms up to a deadline turns a hang into a failed test, where a plain wait would hang
	// the test too.
	while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	bool ended = reaped == pid;
	// A run that did not end is killed and reaped before the assertion, which would otherwise
	// leave the test with the process still there.
	if (!ended) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	// The read end stays open until the run is over. Closed earlier, it would end the run as a
	// reader that went away, and the signal would not be what is tested.
	close(readEnd);
	ASSERT_TRUE(ended) << "zelrun still waited 5 s after Ctrl-C";
	// 130 is 128 + 2, the shell's way of reporting SIGINT, given here as a normal exit status.
	// Death by the signal itself would show as -1.
	EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << zeltest::fileBytes(scratch.path("log"));
}


// A program as the site exports it: Buffer A adds 10/255 to its red each frame (it reads its
// own last frame), and Image shows that red, whether key 65 is down (green) and a texture's
// blue.
const char *const feedbackExport = R"({"Shader": {"info": {"name": "count"}, "renderpass": [
	{"inputs": [{"id": "b", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}}],
	 "outputs": [{"id": "b", "channel": 0}], "name": "Buffer A", "type": "buffer",
	 "code": "void mainImage(out vec4 c, in vec2 f) {\n vec4 last = iFrame == 0 ? vec4(0.0) : texelFetch(iChannel0, ivec2(f), 0);\n c = last + vec4(10.0 / 255.0, 0.0, 0.0, 0.0);\n}\n"},
	{"inputs": [{"id": "b", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}},
	            {"id": "t", "filepath": "/media/a/TEXTURE", "type": "texture", "channel": 1,
	             "sampler": {"filter": "nearest", "wrap": "repeat", "vflip": "true"}},
	            {"id": "k", "filepath": "/presets/tex00.jpg", "type": "keyboard", "channel": 2,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "false"}}],
	 "outputs": [{"id": "i", "channel": 0}], "name": "Image", "type": "image",
	 "code": "void mainImage(out vec4 c, in vec2 f) {\n c = vec4(texelFetch(iChannel0, ivec2(0), 0).r, texelFetch(iChannel2, ivec2(65, 0), 0).r, texture(iChannel1, vec2(0.5)).b, 1.0);\n}\n"}]}})";

// Puts the texture's file name in place of the only TEXTURE in the export. The search minds case,
// so the "texture" given as a type stays. The file is always count.json, so a second call in the
// same scratch folder overwrites the first program.
std::string feedbackProgram(const zeltest::Scratch &scratch, const std::string &texture)
{
	std::string text = feedbackExport;
	text.replace(text.find("TEXTURE"), 7, texture);
	return scratch.write("count.json", text);
}

TEST(ZelrunShadertoy, AnExportRunsItsPassesAndASplitSequenceMatchesOneRun)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("media"));
	zel::writePng(zel::RunnerImage{1, 1, {0, 0, 200, 255}}, scratch.path("media/blue.png"));
	std::string options = " --width 4 --height 2 --shadertoy " + feedbackProgram(scratch, "blue.png") + " --media "
		+ scratch.path("media") + " --key 65@4";
	zeltest::Outcome whole = runZelrun("sequence --frames 6" + options + " -o " + scratch.path("one%d.png"));
	ASSERT_EQ(whole.status, 0) << whole.output;
	zeltest::Outcome first = runZelrun("sequence --frames 3" + options + " -o " + scratch.path("two%d.png"));
	ASSERT_EQ(first.status, 0) << first.output;
	zeltest::Outcome second = runZelrun("sequence --frames 3 --start-frame 3" + options + " -o " + scratch.path("two%d.png"));
	ASSERT_EQ(second.status, 0) << second.output;
	EXPECT_NE(second.output.find("running 3 frames first"), std::string::npos) << second.output;
	for (int frame = 0; frame < 6; ++frame) {
		SCOPED_TRACE(frame);
		std::string name = std::to_string(frame) + ".png";
		zel::RunnerImage image = zeltest::readPng(scratch.path("one" + name));
		// The buffer's count, the key from frame 4 on, the texture's blue.
		EXPECT_TRUE(isNear(pixel(image, 1, 1), {10 * (frame + 1), frame >= 4 ? 255 : 0, 200, 255}, 2)) << pixel(image, 1, 1)[0];
		EXPECT_EQ(zeltest::fileBytes(scratch.path("one" + name)), zeltest::fileBytes(scratch.path("two" + name)));
	}
	// One frame alone runs those before it; --preroll runs more first.
	zeltest::Outcome single = runZelrun("render --frame 4" + options + " -o " + scratch.path("single.png"));
	ASSERT_EQ(single.status, 0) << single.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("single.png")), zeltest::fileBytes(scratch.path("one4.png")));
	zeltest::Outcome rolled = runZelrun("sequence --frames 1 --preroll 5" + options + " -o " + scratch.path("rolled%d.png"));
	ASSERT_EQ(rolled.status, 0) << rolled.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("rolled0.png")), zeltest::fileBytes(scratch.path("one5.png")));
}

// Passes reading different textures through one channel number each get their own; one of
// the site's grey textures reads as one channel; an input of no kind reads nothing.
TEST(ZelrunShadertoy, AnExportsPassesReadTheirOwnTexturesAsTheSiteUploadsThem)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("media"));
	zel::writePng(zel::RunnerImage{1, 1, {200, 0, 0, 255}}, scratch.path("media/red.png"));
	zel::writePng(zel::RunnerImage{1, 1, {0, 0, 200, 255}}, scratch.path("media/blue.png"));
	zel::writePng(zel::RunnerImage{1, 1, {100, 100, 100, 255}}, scratch.path("media/grey.png"));
	std::string program = scratch.write("own.json", R"({"renderpass": [
	{"inputs": [{"id": "x", "filepath": "/media/a/red.png", "type": "texture", "channel": 1}],
	 "outputs": [{"id": "4dXGR8", "channel": 0}], "name": "Buffer A", "type": "buffer",
	 "code": "void mainImage(out vec4 c, in vec2 f) { c = texelFetch(iChannel1, ivec2(0), 0); }\n"},
	{"inputs": [{"id": "4dXGR8", "type": "buffer", "channel": 0},
	            {"id": "y", "filepath": "/media/a/blue.png", "type": "texture", "channel": 1},
	            {"id": "4sf3Rn", "filepath": "/media/a/grey.png", "type": "texture", "channel": 2},
	            {"id": "z", "src": "", "ctype": null, "channel": 3}],
	 "outputs": [], "name": "Image", "type": "image",
	 "code": "void mainImage(out vec4 c, in vec2 f) { vec4 g = texelFetch(iChannel2, ivec2(0), 0); c = vec4(texelFetch(iChannel0, ivec2(0), 0).r, g.g + texelFetch(iChannel3, ivec2(0), 0).g, texelFetch(iChannel1, ivec2(0), 0).b, 1.0) + (f.x > 1.0 ? vec4(0.0, g.r, 0.0, 0.0) : vec4(0.0)); }\n"}]})");
	zeltest::Outcome outcome = runZelrun("render --width 2 --height 1 --shadertoy " + program + " --media "
		+ scratch.path("media") + " -o " + scratch.path("out.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zeltest::readPng(scratch.path("out.png"));
	EXPECT_TRUE(isNear(pixel(image, 0, 0), {200, 0, 200, 255}, 1)) << pixel(image, 0, 0)[1];
	EXPECT_TRUE(isNear(pixel(image, 1, 0), {200, 100, 200, 255}, 1)) << pixel(image, 1, 0)[1];
}

TEST(ZelrunShadertoy, AnExportsMissingTextureOrUnsupportedPassStopsTheRun)
{
	zeltest::Scratch scratch;
	std::string program = feedbackProgram(scratch, "gone.png");
	zeltest::Outcome missing = runZelrun("render --width 4 --height 2 --shadertoy " + program + " --media "
		+ scratch.path("") + " -o " + scratch.path("out.png"));
	EXPECT_EQ(missing.status, 1);
	for (const char *part : {"Image channel 1", "gone.png", "--missing-textures black"})
		EXPECT_NE(missing.output.find(part), std::string::npos) << missing.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	// A path with no file name in it is not taken for a missing file.
	zeltest::Outcome unnamed = runZelrun("render --width 4 --height 2 --shadertoy " + feedbackProgram(scratch, "")
		+ " --media " + scratch.path("") + " -o " + scratch.path("out.png"));
	EXPECT_EQ(unnamed.status, 1);
	EXPECT_NE(unnamed.output.find("Image channel 1 names the texture \"/media/a/\", which has no file name"), std::string::npos)
		<< unnamed.output;

	zeltest::Outcome black = runZelrun("render --frame 1 --width 4 --height 2 --shadertoy " + program
		+ " --missing-textures black -o " + scratch.path("out.png"));
	ASSERT_EQ(black.status, 0) << black.output;
	EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("out.png")), 0, 0), {20, 0, 0, 255}, 2));

	std::string sound = scratch.write("sound.json", R"({"renderpass": [
		{"inputs": [], "outputs": [], "code": "", "name": "Sound", "type": "sound"},
		{"inputs": [], "outputs": [], "code": "", "name": "Image", "type": "image"}]})");
	zeltest::Outcome refused = runZelrun("render --strict-inputs --shadertoy " + sound + " -o " + scratch.path("sound.png"));
	EXPECT_EQ(refused.status, 1);
	EXPECT_NE(refused.output.find("Sound"), std::string::npos) << refused.output;
	for (const char *key : {"65", "300@1", "65@x", "@3", "65@-1"}) {
		zeltest::Outcome wrong = runZelrun("render --shadertoy " + program + " --key " + key + " -o " + scratch.path("k.png"));
		EXPECT_EQ(wrong.status, 2) << key << wrong.output;
	}
}

// A pass or channel of a kind not built is left out with a line saying what it reads instead,
// where the picture can be drawn without it; --strict-inputs refuses it as before. (Cube maps,
// volumes and Cube A are built: tests/runner/zelrun_cube_test.cc.)
TEST(ZelrunShadertoy, AnExportsUnbuiltKindsAreLeftOutWithALineOrRefused)
{
	zeltest::Scratch scratch;
	// The Image pass adds a colour to what channel 1 reads: an empty channel reads black.
	const std::string image = R"("code": "void mainImage(out vec4 c, in vec2 f) { c = vec4(texture(iChannel1, vec2(0.5)).rgb + vec3(0.2, 0.4, 0.6), 1.0); }", "name": "Image", "type": "image")";
	auto exportWith = [&](const std::string &kind, const std::string &otherPass = "") {
		std::string inputs = kind.empty() ? "" : R"({"id": "x1", "ctype": ")" + kind + R"(", "channel": 1, "src": "/media/a/x.webm", "sampler": {"filter": "linear", "wrap": "clamp", "vflip": "true"}})";
		return R"({"renderpass": [{"inputs": [)" + inputs + R"(], "outputs": [], )" + image + "}" + otherPass + "]}";
	};
	const std::string soundPass = R"(, {"inputs": [], "outputs": [], "code": "vec2 mainSound(int s, float t) { return vec2(0.0); }", "name": "Sound", "type": "sound"})";
	struct Case {
		std::string json;
		const char *leftOut;   // the line on standard error; null: refused even so
		const char *refused;   // what the refusal says (with --strict-inputs, or always)
	} cases[] = {
		{exportWith("webcam"), "Image channel 1 reads a webcam, which is left out: it reads black (--webcam FILE reads a "
			"video file in its place)", "Image channel 1 reads a webcam; give --webcam FILE"},
		{exportWith("", soundPass), "the Sound pass is left out: no sound is rendered", "The Sound pass is not supported."},
	};
	int n = 0;
	for (const Case &c : cases) {
		std::string program = scratch.write("program" + std::to_string(n) + ".json", c.json);
		std::string out = scratch.path("out" + std::to_string(n++) + ".png");
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 2 --shadertoy " + program + " -o " + out);
		if (c.leftOut) {
			ASSERT_EQ(outcome.status, 0) << c.json << "\n" << outcome.output;
			EXPECT_NE(outcome.output.find(std::string("zelrun: ") + c.leftOut + "\n"), std::string::npos) << outcome.output;
			EXPECT_TRUE(isNear(pixel(zeltest::readPng(out), 1, 1), {51, 102, 153, 255}, 1)) << c.json;
			std::filesystem::remove(out);
			outcome = runZelrun("render --width 4 --height 2 --strict-inputs --shadertoy " + program + " -o " + out);
		}
		EXPECT_EQ(outcome.status, 1) << c.json << "\n" << outcome.output;
		EXPECT_NE(outcome.output.find(std::string("zelrun: ") + program + ": " + c.refused), std::string::npos) << outcome.output;
		EXPECT_EQ(outcome.output.find("left out"), std::string::npos) << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(out));
	}
}

// An export with one Image pass of `code`, and a Buffer A pass of `bufferCode` when given.
std::string exportOf(const std::string &code, const std::string &bufferCode = "")
{
	auto escaped = [](const std::string &text) {
		json_object *string = json_object_new_string_len(text.data(), int(text.size()));
		std::string json = json_object_to_json_string_ext(string, JSON_C_TO_STRING_PLAIN);
		json_object_put(string);
		return json;
	};
	std::string passes = R"({"inputs": [], "outputs": [], "name": "Image", "type": "image", "code": )" + escaped(code) + "}";
	if (!bufferCode.empty())
		passes += R"(, {"inputs": [], "outputs": [{"id": "b", "channel": 0}], "name": "Buffer A", "type": "buffer", "code": )"
			+ escaped(bufferCode) + "}";
	return R"({"renderpass": [)" + passes + "]}";
}

// The export is read as --shader is, within a bound, and each pass is bounded as --shader
// bounds a program, before the composition is sent anything: the composition would refuse the
// request, and only once the whole --timeout had gone.
TEST(ZelrunShadertoy, AnExportIsBoundedAndSoIsEachPass)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("folder.json"));
	std::filesystem::resize_file(scratch.write("huge.json", "{"), 65u << 20);
	const std::string small = "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }\n";
	const std::string longComment = "// " + std::string(17u << 20, 'x') + "\n";
	// Each control character is one byte of code and six of JSON: within 16 MiB, but more than
	// a request takes once written out.
	const std::string escapedComment = "// " + std::string(10u << 20, '\x01') + "\n";
	const std::pair<std::string, std::string> cases[] = {
		{"/dev/zero", "is a device or socket, not a file"},
		{scratch.path("missing.json"), "No such file"},
		{scratch.path("huge.json"), "larger than 64 MiB"},
		{scratch.write("image.json", exportOf(longComment + small)), "the Image pass's code is larger than 16 MiB"},
		{scratch.write("buffer.json", exportOf(small, longComment + small)), "the Buffer A pass's code is larger than 16 MiB"},
		{scratch.write("escaped.json", exportOf(escapedComment + small)), "more than 60 MiB, more than the composition reads"},
		{scratch.write("zero.json", std::string("{\"renderpass\": []}\0", 19)), "holds a zero byte"},
	};
	for (const auto &[file, reason] : cases) {
		SCOPED_TRACE(file);
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 4 --timeout 60 --shadertoy " + file + " -o "
			+ scratch.path("out.png"));
		EXPECT_EQ(outcome.status, 1);
		EXPECT_NE(outcome.output.find(file), std::string::npos) << outcome.output;
		EXPECT_NE(outcome.output.find(reason), std::string::npos) << outcome.output;
		// Refused by zelrun itself, not after waiting for the composition.
		EXPECT_EQ(outcome.output.find("did not answer"), std::string::npos) << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	}
	// Within the bounds, the same export renders.
	zeltest::Outcome fine = runZelrun("render --width 4 --height 4 --shadertoy " + scratch.write("fine.json", exportOf(small))
		+ " -o " + scratch.path("out.png"));
	ASSERT_EQ(fine.status, 0) << fine.output;
	EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("out.png")), 0, 0), {255, 255, 255, 255}, 0));
}

// A named pipe that nobody writes, or whose writer stalls mid-export, is waited for, but
// Ctrl-C ends the wait at once.
TEST(ZelrunShadertoy, CtrlCEndsTheReadOfAStalledExport)
{
	zeltest::Scratch scratch;
	for (bool writerStalls : {false, true}) {
		SCOPED_TRACE(writerStalls ? "a writer that stalls" : "no writer");
		std::string fifo = scratch.path(writerStalls ? "stalls.json" : "unwritten.json");
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		// Read and write, so that this open does not wait for zelrun's.
		int writer = writerStalls ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
		if (writerStalls) {
			ASSERT_EQ(write(writer, "{\"renderpass\": [", 16), 16);
		}
		int readEnd = -1;
		pid_t pid = startIntoPipe({"render", "--shadertoy", fifo, "-o", scratch.path("out.png")}, scratch.path("log"), readEnd);
		ASSERT_GT(pid, 0);
		// Until zelrun has the pipe open and waits on it.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		auto opened = [&] {
			std::error_code ignored;
			for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
				if (std::filesystem::read_symlink(fd.path(), ignored) == fifo)
					return true;
			return false;
		};
		while (!opened() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		kill(pid, SIGINT);
		int status = 0;
		deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		pid_t reaped = 0;
		while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		bool ended = reaped == pid;
		if (!ended) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		close(readEnd);
		if (writer >= 0)
			close(writer);
		ASSERT_TRUE(ended) << "zelrun still waited 3 s after Ctrl-C";
		EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << zeltest::fileBytes(scratch.path("log"));
	}
}

// The program of feedbackExport as a folder of pass files: the counter in Buffer A (with its
// step in Common), Image showing it, the key and a picture in a folder of the program's own.
std::string feedbackFolder(const zeltest::Scratch &scratch, const std::string &channels)
{
	// This makes prog as well, which the files below are written into. tex is left empty: a caller
	// that wants the texture found puts blue.png there itself.
	std::filesystem::create_directories(scratch.path("prog/tex"));
	// stepUp is declared only here and used in Buffer A, so the program compiles only when Common
	// is joined to the pass.
	scratch.write("prog/Common.glsl", "const float stepUp = 10.0 / 255.0;\n");
	scratch.write("prog/Buffer A.glsl", "void mainImage(out vec4 c, in vec2 f) {\n vec4 last = iFrame == 0 ? vec4(0.0) : "
		"texelFetch(iChannel0, ivec2(f), 0);\n c = last + vec4(stepUp, 0.0, 0.0, 0.0);\n}\n");
	scratch.write("prog/Image.glsl", "void mainImage(out vec4 c, in vec2 f) {\n c = vec4(texelFetch(iChannel0, ivec2(0), "
		"0).r, texelFetch(iChannel2, ivec2(65, 0), 0).r, texture(iChannel1, vec2(0.5)).b, 1.0);\n}\n");
	scratch.write("prog/channels.json", channels);
	return scratch.path("prog");
}

// A channel can be called "0" or "iChannel0", and its input can be an object with sampler settings
// or just a name. Settings left out here are spelled out in feedbackExport, so the defaults have
// to draw the same picture.
const char *const feedbackChannels = R"({
	"Buffer A": {"0": {"input": "Buffer A", "filter": "nearest"}},
	"Image": {"iChannel0": {"input": "Buffer A", "filter": "nearest", "wrap": "clamp", "vflip": true},
	          "1": {"input": "tex/blue.png", "filter": "nearest"}, "2": "keyboard"}})";

// The same program as a folder and as an export draws the same bytes, frame by frame, and a
// split sequence of the folder matches one run.
TEST(ZelrunShadertoy, AFolderOfPassFilesRunsAsItsExportDoes)
{
	zeltest::Scratch scratch;
	std::string folder = feedbackFolder(scratch, feedbackChannels);
	zel::writePng(zel::RunnerImage{1, 1, {0, 0, 200, 255}}, scratch.path("prog/tex/blue.png"));
	std::filesystem::create_directories(scratch.path("media"));
	zel::writePng(zel::RunnerImage{1, 1, {0, 0, 200, 255}}, scratch.path("media/blue.png"));
	const std::string sizes = " --width 4 --height 2 --key 65@3";
	zeltest::Outcome fromFolder = runZelrun("sequence --frames 5" + sizes + " --shadertoy " + folder + " -o "
		+ scratch.path("folder%d.png"));
	ASSERT_EQ(fromFolder.status, 0) << fromFolder.output;
	zeltest::Outcome fromExport = runZelrun("sequence --frames 5" + sizes + " --shadertoy "
		+ feedbackProgram(scratch, "blue.png") + " --media " + scratch.path("media") + " -o " + scratch.path("export%d.png"));
	ASSERT_EQ(fromExport.status, 0) << fromExport.output;
	zeltest::Outcome split = runZelrun("sequence --frames 2 --start-frame 3" + sizes + " --shadertoy " + folder + " -o "
		+ scratch.path("split%d.png"));
	ASSERT_EQ(split.status, 0) << split.output;
	for (int frame = 0; frame < 5; ++frame) {
		SCOPED_TRACE(frame);
		std::string name = std::to_string(frame) + ".png";
		EXPECT_TRUE(isNear(pixel(zeltest::readPng(scratch.path("folder" + name)), 1, 1),
			{10 * (frame + 1), frame >= 3 ? 255 : 0, 200, 255}, 2));
		EXPECT_EQ(zeltest::fileBytes(scratch.path("folder" + name)), zeltest::fileBytes(scratch.path("export" + name)));
		if (frame >= 3) {
			EXPECT_EQ(zeltest::fileBytes(scratch.path("split" + name)), zeltest::fileBytes(scratch.path("folder" + name)));
		}
	}
}

TEST(ZelrunShadertoy, AFolderProgramsMistakesNameTheFileThePassAndTheChannel)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("elsewhere"));
	zel::writePng(zel::RunnerImage{1, 1, {0, 0, 200, 255}}, scratch.path("elsewhere/out.png"));
	struct Case {
		const char *name;
		std::string channels;
		std::function<void()> change;
		std::vector<std::string> said;
	};
	const std::string prog = scratch.path("prog");
	const Case cases[] = {
		{"missing texture", feedbackChannels, [] {}, {"Image channel 1", "tex/blue.png", prog + "/tex/blue.png",
			"--missing-textures black"}},
		{"no Image pass", "{}", [&] { std::filesystem::remove(prog + "/Image.glsl"); }, {"has no Image.glsl"}},
		{"a path out of the folder", R"({"Image": {"1": "../elsewhere/out.png"}})", [] {},
			{"Image channel 1", "../elsewhere/out.png", "outside the folder"}},
		{"a link out of the folder", R"({"Image": {"1": "tex/link.png"}})",
			[&] { std::filesystem::create_symlink(scratch.path("elsewhere/out.png"), prog + "/tex/link.png"); },
			{"Image channel 1", "tex/link.png", "outside the folder"}},
		{"an absolute path", R"({"Image": {"1": ")" + scratch.path("elsewhere/out.png") + R"("}})", [] {},
			{"Image channel 1", "outside the folder"}},
		{"a buffer with no file", R"({"Image": {"0": "Buffer C"}})", [] {}, {"Image channel 0", "no \"Buffer C.glsl\""}},
		// What a texture that is no picture file is, rather than that it is missing or outside.
		{"an empty name", R"({"Image": {"1": ""}})", [] {}, {"Image channel 1 is empty", "a picture file"}},
		{"a named pipe", R"({"Image": {"1": "tex/pipe"}})", [&] { ASSERT_EQ(mkfifo((prog + "/tex/pipe").c_str(), 0600), 0); },
			{"Image channel 1", "tex/pipe, which is a named pipe"}},
		{"a device", R"({"Image": {"1": "tex/null"}})",
			[&] { ASSERT_EQ(mknod((prog + "/tex/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "needs root"; },
			{"Image channel 1", "tex/null, which is a device"}},
		{"a folder", R"({"Image": {"1": "tex"}})", [] {}, {"Image channel 1", "tex, which is a folder"}},
		{"a sampler setting", R"({"Buffer A": {"3": {"input": "none", "filter": "cubic"}}})", [] {},
			{"Buffer A channel 3", "\"filter\" must be"}},
		{"a pass that is none", R"({"Sound": {}})", [] {}, {"channels.json", "\"Sound\" is none of the passes"}},
		{"channels that are no JSON", "{\"Image\": ", [] {}, {"channels.json", "not a JSON object"}},
		{"a pass file named nearly right", "{}", [&] { std::filesystem::rename(prog + "/Buffer A.glsl", prog + "/BufferA.glsl"); },
			{"BufferA.glsl", "named exactly \"Buffer A.glsl\""}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove_all(prog);
		std::string folder = feedbackFolder(scratch, c.channels);
		c.change();
		zeltest::Outcome outcome = runZelrun("render --width 4 --height 2 --shadertoy " + folder + " -o " + scratch.path("out.png"));
		EXPECT_EQ(outcome.status, 1) << outcome.output;
		for (const std::string &part : c.said)
			EXPECT_NE(outcome.output.find(part), std::string::npos) << part << "\n" << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	}

	// What does not compile is told by file and line, Common's too: the first mistake of each
	// pass, as the site's compiler stops there.
	std::filesystem::remove_all(prog);
	std::string folder = feedbackFolder(scratch, "{}");
	scratch.write("prog/Buffer A.glsl", "void mainImage(out vec4 c, in vec2 f)\n{\n\tc = vec4(undeclared);\n}\n");
	scratch.write("prog/Common.glsl", "// the step\nconst float stepUp = missing;\n");
	zeltest::Outcome outcome = runZelrun("render --width 4 --height 2 --shadertoy " + folder + " -o " + scratch.path("out.png"));
	EXPECT_EQ(outcome.status, 1);
	for (const std::string &part : {"The program in " + folder + " did not compile", folder + "/Common.glsl:2: error"})
		EXPECT_NE(outcome.output.find(part), std::string::npos) << part << "\n" << outcome.output;
	scratch.write("prog/Common.glsl", "// the step\nconst float stepUp = 1.0;\n");
	outcome = runZelrun("render --width 4 --height 2 --shadertoy " + folder + " -o " + scratch.path("out.png"));
	EXPECT_NE(outcome.output.find(folder + "/Buffer A.glsl:3: error"), std::string::npos) << outcome.output;
	// The frames run first, whose images are not read, tell it the same way.
	outcome = runZelrun("render --frame 3 --width 4 --height 2 --shadertoy " + folder + " -o " + scratch.path("out.png"));
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find(folder + "/Buffer A.glsl:3: error"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
}

}  // namespace
