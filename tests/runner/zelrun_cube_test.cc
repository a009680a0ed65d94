// zelrun end to end against the real composition shadertoy: cube-map pictures, the Cube A
// pass and volumes, from the options, the site's JSON and the folder form.
#include "TestPng.h"
#include "ZelrunTestSupport.h"

#include "runner/ZelRunnerImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zeltest::runZelrun;

// Rows are stored one after another without padding, so in an image 8 wide pixel (7, 0) starts at
// byte 28. The position is not checked, so x and y must lie within the image. The cast makes the
// multiplication happen in size_t.
std::array<int, 4> pixel(const zel::RunnerImage &image, uint32_t x, uint32_t y)
{
	const uint8_t *p = image.rgba.data() + (size_t(y) * image.width + x) * 4;
	return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(std::array<int, 4> got, std::array<int, 4> want, int tolerance)
{
	// The tolerance is inclusive and applies to each of the four channels, alpha too; 0 asks for
	// an exact match. The first channel out of range ends the comparison, and the failure then
	// prints both whole colours.
	for (int i = 0; i < 4; ++i)
		if (std::abs(got[size_t(i)] - want[size_t(i)]) > tolerance)
			return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
												 << "), want (" << want[0] << ", " << want[1] << ", " << want[2] << ", "
												 << want[3] << ") within " << tolerance;
	return ::testing::AssertionSuccess();
}

// The six flat faces' colours, in file order (+X, −X, +Y, −Y, +Z, −Z).
constexpr std::array<std::array<int, 4>, 6> faceColours = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
	{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}}};

// Writes sky.png and sky_1.png … sky_5.png into `folder`, `size`×`size` each (face 5 `last`
// pixels wide and high when given), flat colours.
void writeFaces(const std::string &folder, uint32_t size, uint32_t lastWide = 0, uint32_t lastHigh = 0)
{
	std::filesystem::create_directories(folder);
	for (unsigned i = 0; i < 6; ++i) {
		zel::RunnerImage face;
		// Face 5 alone can differ, and 0 means the common size: (folder, 8, 4, 4) makes it a
		// smaller square, (folder, 8, 8, 4) an oblong.
		face.width = i == 5 && lastWide ? lastWide : size;
		face.height = i == 5 && lastHigh ? lastHigh : size;
		for (uint32_t p = 0; p < face.width * face.height; ++p)
			for (int c : faceColours[i])
				face.rgba.push_back(uint8_t(c));
		// The first file has no number, the others count from 1, so face 3 is sky_3.png.
		zel::writePng(face, folder + "/sky" + (i ? "_" + std::to_string(i) : std::string()) + ".png");
	}
}

// A volume file in the site's format: x·y·z texels, `channels` bytes each from `texel`.
void writeVolume(const std::string &path, uint32_t x, uint32_t y, uint32_t z, uint8_t channels,
	uint8_t (*texel)(uint32_t i, uint32_t j, uint32_t k, unsigned c), uint16_t format = 0, const char *signature = "BIN")
{
	// Header of 20 bytes: signature at 0, the three sizes at 4, 8 and 12, the channel count at 16,
	// the format at 18. Byte 17 stays 0.
	std::vector<uint8_t> bytes(20, 0);
	// Copies four bytes, the literal's terminating zero included, so a signature needs at least
	// three characters.
	std::memcpy(bytes.data(), signature, 4);
	// Least significant byte first, whatever the machine's own order: a size of 300 becomes 44, 1,
	// 0, 0.
	for (int b = 0; b < 4; ++b) {
		bytes[size_t(4 + b)] = uint8_t(x >> (8 * b));
		bytes[size_t(8 + b)] = uint8_t(y >> (8 * b));
		bytes[size_t(12 + b)] = uint8_t(z >> (8 * b));
	}
	bytes[16] = channels;
	bytes[18] = uint8_t(format);
	bytes[19] = uint8_t(format >> 8);
	// x runs fastest, then y, then z. In a 4×4×4 volume of four channels, texel (1, 2, 3) is
	// number (3 * 4 + 2) * 4 + 1 = 57 and starts at byte 20 + 57 * 4 = 248.
	for (uint32_t k = 0; k < z; ++k)
		for (uint32_t j = 0; j < y; ++j)
			for (uint32_t i = 0; i < x; ++i)
				for (unsigned c = 0; c < channels; ++c)
					bytes.push_back(texel(i, j, k, c));
	std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Puts each axis into a channel of its own, so swapped axes show up as swapped colours. Texel (1,
// 2, 3) is (60, 120, 180, 255). Indices up to 4 fit a byte; from 5 on the value would wrap.
uint8_t ramp(uint32_t i, uint32_t j, uint32_t k, unsigned c)
{
	return c == 0 ? uint8_t(i * 60) : c == 1 ? uint8_t(j * 60) : c == 2 ? uint8_t(k * 60) : 255;
}

// Pixel x of a row samples direction x: the six axes, then the edge where +X meets +Y, then
// iChannelResolution.
const char *const cubeSampler =
	"void mainImage(out vec4 c, in vec2 f) {\n"
	"\tvec3 d[7] = vec3[7](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1),\n"
	"\t\tnormalize(vec3(1, 1, 0)));\n"
	"\tint x = int(f.x);\n"
	"\tc = x < 7 ? texture(iChannel0, d[x]) : vec4(iChannelResolution[0], 1.0);\n"
	"}\n";

TEST(ZelrunCube, ACubeMapsFacesAreSampledAlongEachAxisAndBlendAtAnEdge)
{
	zeltest::Scratch scratch;
	writeFaces(scratch.path("faces"), 8);
	std::string shader = scratch.write("sample.glsl", cubeSampler);
	// The colour expected where two faces meet. Flipped, red and yellow give (255, 127, 0); not
	// flipped, red and blue give (127, 0, 127). The division rounds down, which the tolerance of 2
	// at the edge allows for.
	auto mix = [](std::array<int, 4> a, std::array<int, 4> b) {
		return std::array<int, 4>{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2, 255};
	};
	// Flipped (the site's default), files 2 and 3 change places: +Y shows file 3.
	for (bool vflip : {true, false}) {
		SCOPED_TRACE(vflip ? "flipped" : "not flipped");
		// A file for each round, so the second cannot pass on the picture the first one left.
		std::string out = scratch.path(vflip ? "flipped.png" : "unflipped.png");
		zeltest::Outcome outcome = runZelrun("render --width 8 --height 1 --shader " + shader + " --channel0-cube "
			+ scratch.path("faces/sky.png") + " --channel0-filter linear --channel0-vflip " + (vflip ? "true" : "false")
			+ " -o " + out);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zeltest::readPng(out);
		// Which file each axis shows, in the order +X, −X, +Y, −Y, +Z, −Z. The flip touches the
		// two Y faces only.
		const unsigned files[6] = {0, 1, vflip ? 3u : 2u, vflip ? 2u : 3u, 4, 5};
		for (unsigned axis = 0; axis < 6; ++axis)
			EXPECT_TRUE(near(pixel(image, axis, 0), faceColours[files[axis]], 0)) << "axis " << axis;
		// Seamless: the edge texel reads both faces half and half.
		EXPECT_TRUE(near(pixel(image, 6, 0), mix(faceColours[0], faceColours[files[2]]), 2));
		// A cube-map picture's resolution is (0, 0, 0), as the site leaves it.
		EXPECT_TRUE(near(pixel(image, 7, 0), {0, 0, 0, 255}, 0));
	}
}

// Cube A adds 1/255 to every texel each frame, reading its own frame before; Image shows one
// texel of its +Z face and the faces' size.
void writeCountingFolder(const zeltest::Scratch &scratch)
{
	std::filesystem::create_directories(scratch.path("counting"));
	// Sampling along the texel's own direction with the nearest filter reads back that same texel.
	// A filter that mixed neighbours could blur the count.
	scratch.write("counting/Cube A.glsl", "void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d) {\n"
		"\tc = texture(iChannel0, d) + vec4(1.0 / 255.0, 0.0, 0.0, 0.0);\n}\n");
	// Red is the count, green the face size over 1024, blue the resolution's z. With faces of 16,
	// green is 16 / 1024 * 255 = 3.98, stored as 4; with 1024 it is 255. A z of 1 gives blue 1.
	scratch.write("counting/Image.glsl", "void mainImage(out vec4 c, in vec2 f) {\n"
		"\tc = vec4(texture(iChannel0, vec3(0.1, -0.2, 1.0)).r, iChannelResolution[0].x / 1024.0, "
		"iChannelResolution[0].z / 255.0, 1.0);\n}\n");
	scratch.write("counting/channels.json", R"({"Cube A": {"0": {"input": "Cube A", "filter": "nearest"}},
		"Image": {"0": {"input": "Cube A", "filter": "nearest"}}})");
}

TEST(ZelrunCube, CubeACountsFramesExactlyAndASplitSequenceMatchesOneRun)
{
	zeltest::Scratch scratch;
	writeCountingFolder(scratch);
	const std::string options = " --width 2 --height 2 --cube-size 16 --shadertoy " + scratch.path("counting");
	zeltest::Outcome whole = runZelrun("sequence --frames 6" + options + " -o " + scratch.path("one%d.png"));
	ASSERT_EQ(whole.status, 0) << whole.output;
	// Frame 3 depends on what frames 0 to 2 left in Cube A, so these are run first without being
	// written. The files carry the frame's own number, two3.png to two5.png, and can be compared
	// with the first run by name.
	zeltest::Outcome second = runZelrun("sequence --frames 3 --start-frame 3" + options + " -o " + scratch.path("two%d.png"));
	ASSERT_EQ(second.status, 0) << second.output;
	EXPECT_NE(second.output.find("running 3 frames first"), std::string::npos) << second.output;
	for (int frame = 0; frame < 6; ++frame) {
		SCOPED_TRACE(frame);
		std::string name = std::to_string(frame) + ".png";
		// Cube A runs before Image within a frame, so frame 0 already shows 1 and frame 5 shows 6.
		EXPECT_TRUE(near(pixel(zeltest::readPng(scratch.path("one" + name)), 0, 0), {frame + 1, 4, 1, 255}, 0));
		if (frame >= 3) {
			// Compares the files byte for byte, so even a difference that a pixel check at one
			// corner would miss fails the test.
			EXPECT_EQ(zeltest::fileBytes(scratch.path("two" + name)), zeltest::fileBytes(scratch.path("one" + name)));
		}
	}
	// A single late frame needs the five before it as well, and has to match the one from the full
	// sequence.
	zeltest::Outcome single = runZelrun("render --frame 5" + options + " -o " + scratch.path("single.png"));
	ASSERT_EQ(single.status, 0) << single.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("single.png")), zeltest::fileBytes(scratch.path("one5.png")));
	// The site's size without --cube-size.
	zeltest::Outcome sized = runZelrun("render --width 2 --height 2 --shadertoy " + scratch.path("counting") + " -o "
		+ scratch.path("sized.png"));
	ASSERT_EQ(sized.status, 0) << sized.output;
	// Green 255 means faces 1024 wide, and red 1 is the count of the first frame.
	EXPECT_TRUE(near(pixel(zeltest::readPng(scratch.path("sized.png")), 0, 0), {1, 255, 1, 255}, 0));
}

TEST(ZelrunCube, AnExportsCubeAPassAndCubeMapPictureAreReadAsTheSiteNamesThem)
{
	zeltest::Scratch scratch;
	writeFaces(scratch.path("media"), 4);
	// Both inputs that name cubemap00.png carry the id of Cube A's output, so they mean that pass
	// and not a picture; no file of that name is written to the media folder. The input with
	// filepath /media/a/sky.png is a real picture, found in the media folder by its file name.
	std::string program = scratch.write("cube.json", R"({"renderpass": [
	{"inputs": [{"id": "4dX3Rr", "filepath": "/media/previz/cubemap00.png", "type": "cubemap", "channel": 1,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}}],
	 "outputs": [{"id": "4dX3Rr", "channel": 0}], "name": "Cube A", "type": "cubemap",
	 "code": "void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d) { c = texture(iChannel1, d) + vec4(0.0, 0.0, 0.25, 0.0); }\n"},
	{"inputs": [{"id": "4dX3Rr", "filepath": "/media/previz/cubemap00.png", "type": "cubemap", "channel": 0,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}},
	            {"id": "abc", "filepath": "/media/a/sky.png", "type": "cubemap", "channel": 2,
	             "sampler": {"filter": "mipmap", "wrap": "repeat", "vflip": "false"}}],
	 "outputs": [], "name": "Image", "type": "image",
	 "code": "void mainImage(out vec4 c, in vec2 f) { c = f.x < 1.0 ? texture(iChannel0, vec3(0.0, 0.0, -1.0)) : texture(iChannel2, vec3(0.0, 1.0, 0.0)); }\n"}]})");
	// Frame 2 is the third frame, and Cube A adds 0.25 of blue in each: 0.75 * 255 = 191.25,
	// expected as 191.
	zeltest::Outcome outcome = runZelrun("render --frame 2 --width 2 --height 1 --cube-size 8 --shadertoy " + program
		+ " --media " + scratch.path("media") + " -o " + scratch.path("out.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zeltest::readPng(scratch.path("out.png"));
	// Three frames of a quarter of blue added, the last clamped by the PNG.
	EXPECT_TRUE(near(pixel(image, 0, 0), {0, 0, 191, 255}, 1));
	// Unflipped, +Y is file 2.
	EXPECT_TRUE(near(pixel(image, 1, 0), faceColours[2], 0));
}

TEST(ZelrunCube, AVolumeIsSampledAtItsTexelsWithNearestAndLinearFilters)
{
	zeltest::Scratch scratch;
	writeVolume(scratch.path("ramp.bin"), 4, 4, 4, 4, ramp);
	// Pixel 0 samples texel (1, 2, 3)'s centre, pixel 1 halfway from (1, 2, 2) to (2, 2, 3),
	// (just past the middle), pixel 2 shows iChannelResolution. The program declares the
	// channel itself, as the site lets it.
	std::string shader = scratch.write("volume.glsl", "uniform sampler3D iChannel0;\nvoid mainImage(out vec4 c, in vec2 f) {\n"
		"\tvec3 at = f.x < 1.0 ? vec3(1.5, 2.5, 3.5) / 4.0 : vec3(2.02, 2.5, 3.02) / 4.0;\n"
		"\tc = f.x < 2.0 ? texture(iChannel0, at) : vec4(iChannelResolution[0] / 255.0, 1.0);\n}\n");
	struct Case { const char *filter; std::array<int, 4> texel, between; };
	// Filtering works from texel centres, so 2.02 lies at 1.52 between texels 1 and 2. Linear
	// gives 1.52 * 60 = 91.2 for x and 2.52 * 60 = 151.2 for z, while y sits on a centre and stays
	// 120. Nearest takes the texel the point falls in, (2, 2, 3), hence (120, 120, 180).
	const Case cases[] = {{"nearest", {60, 120, 180, 255}, {120, 120, 180, 255}}, {"linear", {60, 120, 180, 255}, {91, 120, 151, 255}}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.filter);
		std::string out = scratch.path(std::string(c.filter) + ".png");
		zeltest::Outcome outcome = runZelrun("render --width 3 --height 1 --shader " + shader + " --channel0-volume "
			+ scratch.path("ramp.bin") + " --channel0-filter " + c.filter + " -o " + out);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zeltest::readPng(out);
		EXPECT_TRUE(near(pixel(image, 0, 0), c.texel, 0));
		// The tolerance leaves room for the limited precision of the filter weights. The two other
		// pixels need no blending and must match exactly.
		EXPECT_TRUE(near(pixel(image, 1, 0), c.between, 2));
		EXPECT_TRUE(near(pixel(image, 2, 0), {4, 4, 4, 255}, 0));
	}

	// A raw volume of the folder form, one channel: a lookup reads (v, 0, 0, 1).
	std::filesystem::create_directories(scratch.path("raw"));
	// Bare texels without a header: size and channel count come from channels.json. Texel n holds
	// n * 30, up to 210.
	std::vector<char> texels(2 * 2 * 2);
	for (size_t i = 0; i < texels.size(); ++i)
		texels[i] = char(i * 30);
	std::ofstream(scratch.path("raw/grey.raw"), std::ios::binary).write(texels.data(), std::streamsize(texels.size()));
	scratch.write("raw/Image.glsl", "void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel3, vec3(1.5, 0.5, 1.5) / 2.0); }\n");
	scratch.write("raw/channels.json", R"({"Image": {"3": {"volume": {"file": "grey.raw", "size": [2, 2, 2], "channels": 1},
		"filter": "nearest"}}})");
	zeltest::Outcome raw = runZelrun("render --width 1 --height 1 --shadertoy " + scratch.path("raw") + " -o "
		+ scratch.path("raw.png"));
	ASSERT_EQ(raw.status, 0) << raw.output;
	// The lookup hits texel (1, 0, 1), number (1 * 2 + 0) * 2 + 1 = 5, which holds 150. As this is
	// above 127, it also shows that the bytes are read as unsigned.
	EXPECT_TRUE(near(pixel(zeltest::readPng(scratch.path("raw.png")), 0, 0), {150, 0, 0, 255}, 0));
}

TEST(ZelrunCube, BadCubeMapsVolumesAndSizesAreRefusedNamingWhereAndTheFile)
{
	zeltest::Scratch scratch;
	// Each set breaks one rule: here the last face is square but smaller, in the next it is as
	// wide as the others but not square, and in the third one file is missing.
	writeFaces(scratch.path("uneven"), 8, 4, 4);
	writeFaces(scratch.path("oblong"), 8, 8, 4);
	writeFaces(scratch.path("gone"), 8);
	std::filesystem::remove(scratch.path("gone/sky_3.png"));
	// Each of these volumes differs from a good one in a single header field, so the message can
	// be tied to that field.
	writeVolume(scratch.path("header.bin"), 2, 2, 2, 1, ramp, 0, "VOL");
	writeVolume(scratch.path("format.bin"), 2, 2, 2, 1, ramp, 7);
	writeVolume(scratch.path("channels.bin"), 2, 2, 2, 2, ramp);
	std::string shader = scratch.write("sample.glsl", cubeSampler);
	const std::string render = "render --width 2 --height 1 --shader " + shader;
	struct Case {
		std::string arguments;
		int status;
		std::vector<std::string> said;
	};
	// Status 1 stands for input files that cannot be used, status 2 for options that contradict
	// each other or are out of range.
	const Case cases[] = {
		{" --channel0-cube " + scratch.path("uneven/sky.png"), 1,
			{"--channel0-cube", "sky_5.png is 4×4 pixels but", "same size"}},
		{" --channel0-cube " + scratch.path("oblong/sky.png"), 1, {"--channel0-cube", "sky_5.png is 8×4", "square"}},
		{" --channel0-cube " + scratch.path("gone/sky.png"), 1, {"--channel0-cube", "face 3", "sky_3.png", "missing"}},
		{" --channel0-volume " + scratch.path("header.bin"), 1, {"--channel0-volume", "header.bin", "signature"}},
		{" --channel0-volume " + scratch.path("format.bin"), 1, {"format.bin", "format is 7"}},
		{" --channel0-volume " + scratch.path("channels.bin"), 1, {"channels.bin", "2 channels of 8 bits"}},
		{" --channel0-volume " + scratch.path("none.bin"), 1, {"--channel0-volume", "none.bin"}},
		{" --channel0-cube " + scratch.path("gone/sky.png") + " --channel0 " + scratch.path("gone/sky.png"), 2,
			{"--channel0, --channel0-cube and --channel0-volume each set iChannel0"}},
		{" --cube-size 0", 2, {"--cube-size must be between 1 and 8192"}},
		{" --cube-size 9000", 2, {"--cube-size must be between 1 and 8192"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.arguments);
		zeltest::Outcome outcome = runZelrun(render + c.arguments + " -o " + scratch.path("out.png"));
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		for (const std::string &part : c.said)
			EXPECT_NE(outcome.output.find(part), std::string::npos) << part << "\n" << outcome.output;
		// All cases share this output path, so a picture written by a refused run would fail this
		// case and those after it.
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	}

	// In a program's own files: the pass, the channel and the file.
	std::filesystem::create_directories(scratch.path("prog"));
	scratch.write("prog/Image.glsl", cubeSampler);
	struct FolderCase { std::string channels; std::vector<std::string> said; };
	// The first case names a file that does exist, since only sky_3.png was removed there, so it
	// must be refused for leaving the folder and not for being missing.
	const FolderCase folderCases[] = {
		{R"({"Image": {"0": {"cube": "../gone/sky.png"}}})", {"Image channel 0", "outside the folder"}},
		{R"({"Image": {"0": {"cube": ["a.png", "b.png"]}}})", {"Image channel 0", "names 2 files"}},
		{R"({"Image": {"0": {"cube": "sky.png"}}})", {"Image channel 0", "sky.png", "--missing-textures black"}},
		{R"({"Image": {"0": {"volume": {"file": "v.raw", "size": [2, 2], "channels": 1}}}})", {"Image channel 0", "[x, y, z]"}},
		{R"({"Image": {"0": {"input": "Cube A"}}})", {"Image channel 0", "no \"Cube A.glsl\""}},
		{R"({"Image": {"0": {"input": "none", "cube": "sky.png"}}})", {"more than one of"}},
	};
	for (const FolderCase &c : folderCases) {
		SCOPED_TRACE(c.channels);
		// Replaces the file of the case before; Image.glsl stays the same throughout.
		scratch.write("prog/channels.json", c.channels);
		zeltest::Outcome outcome = runZelrun("render --width 2 --height 1 --shadertoy " + scratch.path("prog") + " -o "
			+ scratch.path("out.png"));
		EXPECT_EQ(outcome.status, 1) << outcome.output;
		for (const std::string &part : c.said)
			EXPECT_NE(outcome.output.find(part), std::string::npos) << part << "\n" << outcome.output;
	}
	// Faces left black on request keep the channel a samplerCube: the program still compiles.
	scratch.write("prog/channels.json", R"({"Image": {"0": {"cube": "sky.png"}}})");
	// The shader looks iChannel0 up with a vec3, which a sampler2D would not compile with, so
	// status 0 shows that the channel kept its type.
	zeltest::Outcome black = runZelrun("render --width 8 --height 1 --missing-textures black --shadertoy "
		+ scratch.path("prog") + " -o " + scratch.path("black.png"));
	ASSERT_EQ(black.status, 0) << black.output;
	// Pixel 0 looks along +X and gets opaque black, with alpha 255 and not 0.
	EXPECT_TRUE(near(pixel(zeltest::readPng(scratch.path("black.png")), 0, 0), {0, 0, 0, 255}, 0));
}

}  // namespace
