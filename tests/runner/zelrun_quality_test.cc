// tests/runner/zelrun_quality_test.cc: zelrun render and sequence with supersampling,
// subframes and timelines, against the real shadertoy composition, by their pixels.
#include "TestPng.h"
#include "ZelrunTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using zeltest::runZelrun;

int red(const zel::RunnerImage &image, uint32_t x, uint32_t y) { return image.rgba[(size_t(y) * image.width + x) * 4]; }
int green(const zel::RunnerImage &image, uint32_t x, uint32_t y) { return image.rgba[(size_t(y) * image.width + x) * 4 + 1]; }

int srgbCode(double linear)
{
	double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
	return int(std::lround(v * 255));
}

// Red: a slanted edge; green: whether iResolution is the size drawn at 2×.
TEST(ZelrunQuality, ASupersampledEdgeHasIntermediateValuesAndFlatAreasStayExact)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("edge.glsl", "void mainImage(out vec4 c, in vec2 f) {\n"
		" c = vec4(f.x + 0.37 * f.y > 40.0 ? 1.0 : 0.0, iResolution.xy == vec2(128.0, 64.0) ? 1.0 : 0.0, 0.2, 1.0);\n}\n");
	zeltest::Outcome outcome = runZelrun("render --shader " + shader + " --width 64 --height 32 --supersample 2 -o "
		+ scratch.path("edge.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zeltest::readPng(scratch.path("edge.png"));
	ASSERT_EQ(image.width, 64u);
	ASSERT_EQ(image.height, 32u);
	int between = 0;
	for (uint32_t y = 0; y < 32; ++y)
		for (uint32_t x = 0; x < 64; ++x) {
			int r = red(image, x, y);
			between += r != 0 && r != 255;
			ASSERT_EQ(green(image, x, y), 255) << "iResolution is not the size drawn";
			ASSERT_EQ(image.rgba[(size_t(y) * 64 + x) * 4 + 2], 51);
		}
	// Most rows have a pixel on the edge partly covered, in steps of a quarter of the light.
	EXPECT_GE(between, 16);
	EXPECT_EQ(red(image, 0, 0), 0);
	EXPECT_EQ(red(image, 63, 0), 255);
	for (uint32_t x = 0; x < 64; ++x) {
		int r = red(image, x, 16);
		if (r != 0 && r != 255) {
			EXPECT_TRUE(r == srgbCode(0.25) || r == srgbCode(0.5) || r == srgbCode(0.75)) << r;
		}
	}
}

// A bar one pixel wide that moves one pixel a subframe: four subframes over the whole frame
// light four pixels with a quarter of the light each.
TEST(ZelrunQuality, SubframesOfAMovingBarGiveItsBlur)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("bar.glsl", "void mainImage(out vec4 c, in vec2 f) {\n"
		" float x = floor(iTime * 40.0 + 0.5);\n c = vec4(vec3(floor(f.x) == x ? 1.0 : 0.0), 1.0);\n}\n");
	zeltest::Outcome outcome = runZelrun("sequence --shader " + shader + " --width 16 --height 2 --fps 10 --frames 2 "
		"--subframes 4 --shutter 1 -o " + scratch.path("bar%d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zeltest::readPng(scratch.path("bar1.png"));
	for (uint32_t x = 0; x < 16; ++x)
		EXPECT_EQ(red(image, x, 1), x >= 4 && x <= 7 ? srgbCode(0.25) : 0) << "pixel " << x;
	// Half the shutter, two subframes: the first two positions, half the light each.
	outcome = runZelrun("render --shader " + shader + " --width 16 --height 2 --fps 10 --frame 1 --subframes 2 "
		"--shutter 0.5 -o " + scratch.path("half.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	image = zeltest::readPng(scratch.path("half.png"));
	for (uint32_t x = 0; x < 16; ++x)
		EXPECT_EQ(red(image, x, 1), x == 4 || x == 5 ? srgbCode(0.5) : 0) << "pixel " << x;
}

// A buffer that counts its drawings: stepping at every subframe or once a frame, a run split
// in two gives the very frames of one run.
TEST(ZelrunQuality, SubframeFeedbackIsExactInSplits)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("prog"));
	scratch.write("prog/Buffer A.glsl", "void mainImage(out vec4 c, in vec2 f) {\n vec4 last = iFrame == 0 ? vec4(0.0) : "
		"texelFetch(iChannel0, ivec2(f), 0);\n c = last + vec4(3.0 / 255.0, f.x / 255.0, 0.0, 0.0);\n}\n");
	scratch.write("prog/Image.glsl", "void mainImage(out vec4 c, in vec2 f) {\n c = vec4(texelFetch(iChannel0, ivec2(f), 0).rg, "
		"fract(iTime), 1.0);\n}\n");
	scratch.write("prog/channels.json", R"({"Buffer A": {"0": {"input": "Buffer A", "filter": "nearest"}},
		"Image": {"0": {"input": "Buffer A", "filter": "nearest"}}})");
	const std::string common = "sequence --shadertoy " + scratch.path("prog") + " --width 4 --height 2 --supersample 2 "
		"--subframes 3 --subframe-feedback ";
	zeltest::Outcome whole = runZelrun(common + "--frames 4 -o " + scratch.path("one%d.png"));
	ASSERT_EQ(whole.status, 0) << whole.output;
	zeltest::Outcome part = runZelrun(common + "--start-frame 2 --frames 2 -o " + scratch.path("split%d.png"));
	ASSERT_EQ(part.status, 0) << part.output;
	for (int frame : {2, 3})
		EXPECT_EQ(zeltest::fileBytes(scratch.path("one" + std::to_string(frame) + ".png")),
			zeltest::fileBytes(scratch.path("split" + std::to_string(frame) + ".png"))) << "frame " << frame;
	// Frame 3's subframes show the buffer drawn 10, 11 and 12 times (30, 33, 36), three times
	// a frame, averaged; one drawing a frame would show 12.
	zel::RunnerImage image = zeltest::readPng(scratch.path("one3.png"));
	EXPECT_GT(red(image, 0, 0), 30);
	EXPECT_LT(red(image, 0, 0), 36);

	// Without --subframe-feedback the buffer steps once a frame: frame 3's three subframes all
	// see it drawn 4 times (12), and a split run still gives the frames of one run.
	const std::string once = common.substr(0, common.find("--subframe-feedback"));
	zeltest::Outcome wholeOnce = runZelrun(once + "--frames 4 -o " + scratch.path("once%d.png"));
	ASSERT_EQ(wholeOnce.status, 0) << wholeOnce.output;
	zeltest::Outcome partOnce = runZelrun(once + "--start-frame 3 --frames 1 -o " + scratch.path("onceSplit%d.png"));
	ASSERT_EQ(partOnce.status, 0) << partOnce.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("once3.png")), zeltest::fileBytes(scratch.path("onceSplit3.png")));
	image = zeltest::readPng(scratch.path("once3.png"));
	EXPECT_EQ(red(image, 0, 0), 12);
	EXPECT_EQ(red(zeltest::readPng(scratch.path("once0.png")), 0, 0), 3);
}

// The mouse pressed at frame 2, at output pixel (10, 5) from the lower left: drawn at 2×, iMouse
// is in the drawing's pixels. A run that starts later sees the same state.
TEST(ZelrunQuality, ATimelineIsReplayedFrameByFrameAndInSplits)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("mouse.glsl", "void mainImage(out vec4 c, in vec2 f) {\n"
		" c = vec4(length(f - iMouse.xy) < 2.0 ? 1.0 : 0.0, iMouse.w > 0.0 ? 1.0 : 0.0, 0.0, 1.0);\n}\n");
	std::string timeline = scratch.write("t.csv", "type,frame,x,y,down\nmouse,2,10.25,5.25,true\nmouse,3,20.25,8.25,true\n");
	const std::string common = "sequence --shader " + shader + " --width 32 --height 16 --supersample 2 --timeline "
		+ timeline + " ";
	zeltest::Outcome whole = runZelrun(common + "--frames 5 -o " + scratch.path("one%d.png"));
	ASSERT_EQ(whole.status, 0) << whole.output;
	std::vector<zel::RunnerImage> frames;
	for (int i = 0; i < 5; ++i)
		frames.push_back(zeltest::readPng(scratch.path("one" + std::to_string(i) + ".png")));
	auto lit = [](const zel::RunnerImage &image, uint32_t x, uint32_t y) { return red(image, x, 15 - y) == 255; };
	EXPECT_FALSE(lit(frames[1], 10, 5));
	EXPECT_TRUE(lit(frames[2], 10, 5));
	EXPECT_EQ(green(frames[2], 0, 0), 255);  // the press's frame
	EXPECT_TRUE(lit(frames[3], 20, 8));
	EXPECT_FALSE(lit(frames[3], 10, 5));
	EXPECT_EQ(green(frames[3], 0, 0), 0);
	zeltest::Outcome part = runZelrun(common + "--start-frame 3 --frames 2 -o " + scratch.path("split%d.png"));
	ASSERT_EQ(part.status, 0) << part.output;
	for (int frame : {3, 4})
		EXPECT_EQ(zeltest::fileBytes(scratch.path("one" + std::to_string(frame) + ".png")),
			zeltest::fileBytes(scratch.path("split" + std::to_string(frame) + ".png"))) << "frame " << frame;
}

// The buffers' memory is reckoned at the size drawn: two buffers at 12000×12000 are more than
// they may take, and the message says that is the supersampled size.
TEST(ZelrunQuality, TheBuffersCapAppliesToTheSupersampledSizeAndSaysSo)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("prog"));
	const char *step = "void mainImage(out vec4 c, in vec2 f) { c = texelFetch(iChannel0, ivec2(f), 0) + 0.1; }\n";
	scratch.write("prog/Buffer A.glsl", step);
	scratch.write("prog/Buffer B.glsl", step);
	scratch.write("prog/Image.glsl", "void mainImage(out vec4 c, in vec2 f) { c = texelFetch(iChannel0, ivec2(f), 0) "
		"+ texelFetch(iChannel1, ivec2(f), 0); }\n");
	scratch.write("prog/channels.json", R"({"Buffer A": {"0": {"input": "Buffer A"}}, "Buffer B": {"0": {"input": "Buffer B"}},
		"Image": {"0": {"input": "Buffer A"}, "1": {"input": "Buffer B"}}})");
	const std::string program = "render --shadertoy " + scratch.path("prog") + " --width 6000 --height 6000 -o "
		+ scratch.path("o.png");
	zeltest::Outcome outcome = runZelrun(program + " --supersample 2");
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("Buffers of 12000×12000 would need 8.6 GiB"), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("(--supersample 2 draws the 6000×6000 image at 12000×12000.)"), std::string::npos)
		<< outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("o.png")));
}

TEST(ZelrunQuality, BadSettingsExitWithTwoAndRenderNothing)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("s.glsl", "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }\n");
	std::string bad = scratch.write("bad.jsonl", "{\"type\": \"key\", \"frame\": 0, \"code\": 65, \"down\": true}\n{\"type\": \"key\"\n");
	std::string unknown = scratch.write("unknown.jsonl", "{\"type\": \"input\", \"frame\": 0, \"name\": \"speed\", \"value\": 1}\n");
	std::string setByFrame = scratch.write("time.jsonl", "{\"type\": \"input\", \"frame\": 0, \"name\": \"time\", \"value\": 1}\n");
	std::string keys = scratch.write("keys.jsonl", "{\"type\": \"key\", \"frame\": 0, \"code\": 65, \"down\": true}\n");
	struct Case {
		std::string arguments, message;
	} cases[] = {
		{"--supersample 9", "--supersample must be between 1 and 8, not 9"},
		{"--supersample 0", "--supersample must be between 1 and 8, not 0"},
		{"--subframes 65", "--subframes must be between 1 and 64, not 65"},
		{"--subframes 2 --shutter 1.5", "--shutter must be between 0 and 1 (of a frame), not 1.5"},
		{"--subframe-feedback", "--subframe-feedback goes with --subframes N"},
		{"--width 5000 --supersample 4", "--supersample 4 draws --width 5000 at 20000 pixels, more than the 16384"},
		{"--timeline " + bad, "--timeline " + bad + ": line 2: not a JSON object"},
		{"--timeline " + scratch.path("none.jsonl"), "Cannot read the timeline " + scratch.path("none.jsonl")},
		{"--timeline " + unknown, "--timeline " + unknown + ": line 1: the composition"},
		{"--timeline " + setByFrame, ": line 1: the input time is set by every frame"},
		{"--timeline " + keys + " --key 65@1", "Give the keys in the timeline or with --key, not both"},
	};
	for (const Case &c : cases) {
		zeltest::Outcome outcome = runZelrun("render --shader " + shader + " " + c.arguments + " -o " + scratch.path("o.png"));
		EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.arguments << "\n" << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("o.png"))) << c.arguments;
		// A timeline that cannot be read is an input that cannot be used (1); the rest are
		// mistakes in what was asked (2).
		EXPECT_EQ(outcome.status, c.arguments.find("none.jsonl") != std::string::npos ? 1 : 2) << c.arguments;
	}
}

}  // namespace

namespace {

// Red and green: the pixel's column in fragCoord (low and high byte), blue: its row, alpha
// varying so that the straight colours are made from premultiplied ones in the tiles too.
const char *const placeProgram = "void mainImage(out vec4 c, in vec2 f) {\n"
	" float a = 0.5 + 0.5 * fract(f.y / 7.0);\n"
	" c = vec4(mod(floor(f.x), 256.0) / 255.0, floor(f.x / 256.0) / 255.0, mod(floor(f.y), 256.0) / 255.0, a);\n}\n";

TEST(ZelrunTiles, ATiledRenderIsTheUntiledOneByteForByte)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("place.glsl", placeProgram);
	const std::string common = "render --shader " + shader + " --alpha keep --width 301 --height 203 --time 1.5 ";
	// Raw frames byte for byte; PNG files (8 and 16 bits) by their pixels, since the tiles'
	// file is compressed row by row and the whole one in bands.
	auto raw = [&](const std::string &tiles) {
		zeltest::Outcome outcome = zeltest::runZelrunToFile(common + tiles + "-o -", scratch.path("frame.raw"));
		EXPECT_EQ(outcome.status, 0) << outcome.output;
		return zeltest::fileBytes(scratch.path("frame.raw"));
	};
	std::string whole = raw("");
	EXPECT_EQ(whole.size(), 301u * 203 * 4);
	EXPECT_EQ(raw("--tile-size 64 "), whole);
	EXPECT_EQ(raw("--tile-size 50 "), whole);
	for (const std::string depth : {"", "--bit-depth 16 "}) {
		auto png = [&](const std::string &name, const std::string &tiles) {
			zeltest::Outcome outcome = runZelrun(common + depth + tiles + "-o " + scratch.path(name));
			EXPECT_EQ(outcome.status, 0) << outcome.output;
			return outcome.output;
		};
		png("whole.png", "");
		EXPECT_NE(png("tiled.png", "--tile-size 64 ").find("in 20 tiles"), std::string::npos);
		EXPECT_EQ(zeltest::readPng(scratch.path("tiled.png")).rgba, zeltest::readPng(scratch.path("whole.png")).rgba) << depth;
		// Read at 8 bits, as the 16-bit file's v × 257 gives back v.
		EXPECT_EQ(zeltest::readPng(scratch.path("tiled.png")).rgba.size(), 301u * 203 * 4);
	}
	// EXR, band by band: the same blocks of rows compressed alike, so the same bytes.
	for (const std::string type : {"half", "float"}) {
		for (const std::string name : {"whole", "tiled"}) {
			zeltest::Outcome outcome = runZelrun(common + "--exr-type " + type + (name == "tiled" ? " --tile-size 50" : "")
				+ " -o " + scratch.path(name + ".exr"));
			EXPECT_EQ(outcome.status, 0) << outcome.output;
		}
		EXPECT_EQ(zeltest::fileBytes(scratch.path("tiled.exr")), zeltest::fileBytes(scratch.path("whole.exr"))) << type;
	}
}

// Beyond one draw's size the tiles come by themselves: every column in its place.
TEST(ZelrunTiles, AnImageWiderThanOneDrawHasEveryPixelInItsPlace)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("place.glsl", placeProgram);
	zeltest::Outcome outcome = zeltest::runZelrunToFile("render --shader " + shader + " --width 20000 --height 3 -o -",
		scratch.path("wide.raw"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_NE(outcome.output.find("(20000×3, in 2 tiles)"), std::string::npos) << outcome.output;
	std::string bytes = zeltest::fileBytes(scratch.path("wide.raw"));
	ASSERT_EQ(bytes.size(), 20000u * 3 * 4);
	for (uint32_t x : {0u, 255u, 256u, 16383u, 16384u, 19999u}) {
		const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + size_t(x) * 4;  // the top row: y = 2
		EXPECT_EQ(p[0], x % 256) << x;
		EXPECT_EQ(p[1], x / 256) << x;
		EXPECT_EQ(p[2], 2) << x;
	}
}

TEST(ZelrunTiles, WhatCannotBeTiledIsRefusedWithTheReason)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("place.glsl", placeProgram);
	std::string itself = scratch.write("itself.glsl", "void mainImage(out vec4 c, in vec2 f) { c = vec4(gl_FragCoord.x / 9.0); }\n");
	std::filesystem::create_directories(scratch.path("prog"));
	scratch.write("prog/Buffer A.glsl", "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }\n");
	scratch.write("prog/Image.glsl", "void mainImage(out vec4 c, in vec2 f) { c = texelFetch(iChannel0, ivec2(f), 0); }\n");
	scratch.write("prog/channels.json", R"({"Image": {"0": {"input": "Buffer A"}}})");
	struct Case {
		std::string arguments, message;
	} cases[] = {
		{"--shadertoy " + scratch.path("prog") + " --width 20000", "The program has buffer or Cube A passes, which are drawn whole"},
		{"--shader " + itself + " --width 20000", "The program reads gl_FragCoord itself"},
		{"--shader " + shader + " --width 2000000", "--width must be between 1 and 1048576 (beyond 16384, drawn in tiles)"},
		{"--shader " + shader + " --tile-size 20000", "--tile-size must be between 1 and 16384, not 20000"},
		{"--shader " + shader + " --width 20000 --supersample 2", "takes no --supersample, --subframes or --timeline"},
		{"--composition " ZEL_GLIMRA " --shader " + shader + " --width 20000", "cannot draw in tiles (it has no published input tileX)"},
		// Without a Shadertoy-form program there is nothing to draw in tiles.
		{"--composition " ZEL_GLIMRA " --width 20000", "--width must be between 1 and 16384, not 20000"},
	};
	for (const Case &c : cases) {
		zeltest::Outcome outcome = runZelrun("render " + c.arguments + " -o " + scratch.path("o.png"));
		EXPECT_EQ(outcome.status, 2) << c.arguments << "\n" << outcome.output;
		EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.arguments << "\n" << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("o.png")));
	}
}

}  // namespace
