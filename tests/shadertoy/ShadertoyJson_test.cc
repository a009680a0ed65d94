// tests/shadertoy/ShadertoyJson_test.cc: the site's JSON export read into pass texts and
// channel bindings, in both spellings of its keys, and the programs it refuses.
#include "runner/shadertoy/ZelShadertoyJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zel::shadertoy::parseShadertoyJson;

// A current export: a Common pass, Buffer A reading itself and the keyboard, Image reading
// Buffer A and a picture.
const char *const currentExport = R"({"Shader": {"info": {"name": "test"}, "renderpass": [
	{"inputs": [], "outputs": [], "code": "float f() { return 1.0; }", "name": "Common", "type": "common"},
	{"inputs": [
		{"id": "4dXGR8", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
		 "sampler": {"filter": "nearest", "wrap": "repeat", "vflip": "true"}},
		{"id": "4dXGRr", "filepath": "/presets/tex00.jpg", "type": "keyboard", "channel": 3,
		 "sampler": {"filter": "linear", "wrap": "clamp", "vflip": "false"}}],
	 "outputs": [{"id": "4dXGR8", "channel": 0}], "code": "// A", "name": "Buffer A", "type": "buffer"},
	{"inputs": [
		{"id": "4dXGR8", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 1,
		 "sampler": {"filter": "linear", "wrap": "clamp", "vflip": "true"}},
		{"id": "XsX3Rn", "filepath": "/media/a/noise.png", "type": "texture", "channel": 2,
		 "sampler": {"filter": "mipmap", "wrap": "repeat", "vflip": "false"}}],
	 "outputs": [{"id": "4dfGRr", "channel": 0}], "code": "// Image", "name": "Image", "type": "image"}]}})";

// Two parts of the fixture matter here: Buffer A's input 4dXGR8 is also Buffer A's own output, so
// a pass reading itself must resolve to its own slot, and its two inputs name channels 0 and 3, so
// a binding has to land by its "channel" number and not by its place in the list.
TEST(ShadertoyJson, ReadsPassesAndBindingsOfACurrentExport)
{
	std::string error;
	auto program = parseShadertoyJson(currentExport, error);
	// This has to stop the test, because each later line dereferences the result; the parser's
	// message is printed with the failure.
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->common, "float f() { return 1.0; }");
	ASSERT_TRUE(program->buffers[0]);
	// Slots follow the letters A to D, and a buffer that the export lacks leaves its slot empty.
	EXPECT_FALSE(program->buffers[1] || program->buffers[2] || program->buffers[3]);
	const auto &a = *program->buffers[0];
	EXPECT_EQ(a.code, "// A");
	EXPECT_EQ(a.channels[0].source, "bufferA");
	EXPECT_EQ(a.channels[0].filter, "nearest");
	// No input names channel 1, so it stays at "none"; the keyboard, second in the list, is found
	// at channel 3.
	EXPECT_EQ(a.channels[1].source, "none");
	EXPECT_EQ(a.channels[3].source, "keyboard");
	EXPECT_EQ(a.channels[3].wrap, "clamp");
	// The flip is the string "false" in this export, so it has to be read by its text; the older
	// export below gives a plain JSON true.
	EXPECT_FALSE(a.channels[3].vFlip);
	EXPECT_EQ(program->image.code, "// Image");
	EXPECT_EQ(program->image.channels[1].source, "bufferA");
	// A picture's source is only the word "file"; its path is kept apart, in the binding's file
	// field.
	EXPECT_EQ(program->image.channels[2].source, "file");
	EXPECT_EQ(program->image.channels[2].file, "/media/a/noise.png");
	EXPECT_FALSE(program->image.channels[2].vFlip);
}

// The older export: an array, "ctype" and "src", numeric identifiers, a buffer known only by
// its output's identifier, and sampler settings missing or unknown (the defaults).
TEST(ShadertoyJson, ReadsTheOlderSpellingOfAnExport)
{
	// The first buffer reads 258, the output of a pass that comes later in the list, so the link
	// must also work forwards.
	const char *older = R"([{"renderpass": [
		{"inputs": [{"id": 258, "src": "/media/previz/buffer01.png", "ctype": "buffer", "channel": 0,
		             "sampler": {"filter": "cubic", "vflip": true}}],
		 "outputs": [{"id": 257, "channel": 0}], "code": "// first", "name": "", "type": "buffer"},
		{"inputs": [], "outputs": [{"id": 258, "channel": 0}], "code": "// second", "name": "Buf B", "type": "buffer"},
		{"inputs": [{"id": 17, "src": "/media/a/wood.jpg", "ctype": "texture", "channel": 0}],
		 "outputs": [], "code": "// image", "name": "", "type": "image"}]}])";
	std::string error;
	auto program = parseShadertoyJson(older, error);
	ASSERT_TRUE(program) << error;
	ASSERT_TRUE(program->buffers[0] && program->buffers[1]);
	// This pass has an empty name, so its place as Buffer A comes from output 257.
	EXPECT_EQ(program->buffers[0]->code, "// first");
	EXPECT_EQ(program->buffers[1]->code, "// second");
	EXPECT_EQ(program->buffers[0]->channels[0].source, "bufferB");
	// "cubic" is no known filter and becomes "mipmap"; it does not make the whole program fail.
	EXPECT_EQ(program->buffers[0]->channels[0].filter, "mipmap");
	EXPECT_EQ(program->image.channels[0].file, "/media/a/wood.jpg");
	// The wood picture has no sampler object at all, so both its wrap and its flip are defaults.
	EXPECT_EQ(program->image.channels[0].wrap, "repeat");
	EXPECT_TRUE(program->image.channels[0].vFlip);
}

// Four of the site's grey textures, known by their media identifiers, are read as one channel;
// an input of no kind reads nothing, as on the site.
TEST(ShadertoyJson, GreyTexturesAreOneChannelAndAnInputOfNoKindReadsNothing)
{
	const char *json = R"({"renderpass": [{"inputs": [
		{"id": "4sf3Rn", "filepath": "/media/a/small.png", "type": "texture", "channel": 0},
		{"id": "XsX3Rn", "filepath": "/media/a/colour.png", "type": "texture", "channel": 1},
		{"id": "Xdf3zn", "src": "/media/a/bayer.png", "ctype": "texture", "channel": 2},
		{"id": 12, "src": "", "ctype": null, "channel": 3}],
		"outputs": [], "code": "", "name": "Image", "type": "image"}]})";
	std::string error;
	auto program = parseShadertoyJson(json, error);
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->image.channels[0].source, "fileRed");
	EXPECT_EQ(program->image.channels[0].file, "/media/a/small.png");
	EXPECT_EQ(program->image.channels[1].source, "file");
	EXPECT_EQ(program->image.channels[2].source, "fileRed");
	EXPECT_EQ(program->image.channels[3].source, "none");
}

// A video channel reads its media file, a webcam channel the file the runner names for it;
// the sampler is the export's, and the site's for a video where the export gives none.
TEST(ShadertoyJson, VideoAndWebcamChannelsAreReadFromFiles)
{
	std::string json = R"({"renderpass": [{"type": "image", "inputs": [
		{"ctype": "video", "channel": 0, "src": "/media/a/clip.webm", "sampler": {"filter": "nearest", "vflip": "false"}},
		{"ctype": "webcam", "channel": 2}]}]})";
	for (bool strict : {false, true}) {
		std::string error;
		std::vector<std::string> leftOut;
		std::optional<zel::shadertoy::Program> program = parseShadertoyJson(json, error, strict ? nullptr : &leftOut);
		ASSERT_TRUE(program) << error;
		const zel::shadertoy::ChannelBinding &video = program->image.channels[0], &webcam = program->image.channels[2];
		EXPECT_EQ(video.source, "video");
		EXPECT_EQ(video.file, "/media/a/clip.webm");
		EXPECT_EQ(video.filter, "nearest");
		EXPECT_EQ(video.wrap, "clamp");
		EXPECT_FALSE(video.vFlip);
		EXPECT_EQ(webcam.source, "webcam");
		EXPECT_EQ(webcam.filter, "linear");
		EXPECT_TRUE(leftOut.empty());
	}
}

TEST(ShadertoyJson, RefusesWhatTheCompositionCannotFeedByName)
{
	auto withImageInput = [](const char *kind) {
		return std::string(R"({"renderpass": [{"inputs": [{"id": 1, "type": ")") + kind
			+ R"(", "channel": 1}], "outputs": [], "code": "", "name": "Image", "type": "image"}]})";
	};
	struct Case {
		std::string json;
		const char *message;
	} cases[] = {
		{"{\"renderpass\": [", "The text is not JSON."},
		{"{\"info\": {}}", "no \"renderpass\" list"},
		{R"({"renderpass": []})", "The program has no Image pass."},
		{R"({"renderpass": [{"type": "image"}, {"type": "image"}]})", "more than one Image pass"},
		{R"({"renderpass": [{"type": "image"}, {"type": "sound", "name": "Sound"}]})", "The Sound pass is not supported."},
		{R"({"renderpass": [{"type": "image"}, {"type": "cubemap"}, {"type": "cubemap"}]})", "more than one Cube A pass"},
		{R"({"renderpass": [{"type": "image"}, {"type": "buffer", "name": "Buffer E"}]})", "\"Buffer E\" is not one of"},
		{R"({"renderpass": [{"type": "image", "inputs": [{"id": "4dX3Rr", "type": "cubemap", "channel": 1}]}]})",
			"Image channel 1 reads Cube A, but the program has no Cube A pass."},
		{withImageInput("buffer"), "Image channel 1 reads a buffer that is none of Buffer A to D."},
		{R"({"renderpass": [{"type": "image", "inputs": [{"type": "texture", "channel": 4}]}]})", "no channel 0 to 3"},
	};
	for (const Case &c : cases) {
		std::string error;
		EXPECT_FALSE(parseShadertoyJson(c.json, error)) << c.json;
		EXPECT_NE(error.find(c.message), std::string::npos) << c.json << "\n" << error;
	}
}

// Asked to leave out what is not built, the reader leaves out the Sound pass (keeping its code
// for the commands that render sound) and says so; video is the runner's to read; music,
// streamed music and the microphone are channels of a track, sampled as the site samples them
// whatever their sampler says; cube maps, volumes and Cube A it reads as the site names them.
TEST(ShadertoyJson, ReadsEveryKindAndLeavesOutTheSoundPassWhenAsked)
{
	std::string json = R"({"renderpass": [
		{"type": "sound", "name": "Sound", "code": "x"},
		{"type": "buffer", "name": "Buffer A", "outputs": [{"id": "4dXGR8"}],
			"inputs": [{"ctype": "video", "channel": 0}, {"ctype": "keyboard", "channel": 2}]},
		{"type": "image", "inputs": [{"ctype": "musicstream", "channel": 3, "src": "https://example.invalid/a.mp3",
			"sampler": {"filter": "mipmap", "wrap": "repeat", "vflip": "true"}}, {"type": "mic", "channel": 1},
			{"ctype": "music", "channel": 0, "src": "/media/a/track.mp3"}]}]})";
	std::string error;
	std::vector<std::string> leftOut;
	std::optional<zel::shadertoy::Program> program = parseShadertoyJson(json, error, &leftOut);
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->buffers[0]->channels[0].source, "video");
	EXPECT_EQ(program->buffers[0]->channels[2].source, "keyboard");
	EXPECT_EQ(program->sound, "x");
	struct Track {
		size_t channel;
		const char *kind, *file;
	} tracks[] = {{3, "musicstream", "https://example.invalid/a.mp3"}, {1, "mic", ""}, {0, "music", "/media/a/track.mp3"}};
	for (const Track &track : tracks) {
		const zel::shadertoy::ChannelBinding &binding = program->image.channels[track.channel];
		EXPECT_EQ(binding.source, "music") << track.kind;
		EXPECT_EQ(binding.audioKind, track.kind);
		EXPECT_EQ(binding.file, track.file);
		EXPECT_EQ(binding.filter + " " + binding.wrap + " " + (binding.vFlip ? "flipped" : "unflipped"),
			"linear clamp unflipped") << track.kind;
	}
	EXPECT_EQ(leftOut, (std::vector<std::string>{"the Sound pass is left out: no sound is rendered"}));

	std::string cubes = R"({"renderpass": [
		{"type": "cubemap", "name": "Cube A", "outputs": [{"id": "4dX3Rr"}], "code": "c",
			"inputs": [{"ctype": "cubemap", "id": "4dX3Rr", "channel": 0}]},
		{"type": "image", "inputs": [{"ctype": "cubemap", "id": "x", "src": "/media/a/sky.jpg", "channel": 1,
			"sampler": {"filter": "nearest", "vflip": "false"}}, {"ctype": "volume", "src": "/media/a/grey.bin", "channel": 2},
			{"ctype": "cubemap", "id": "4dX3Rr", "channel": 3}]}]})";
	program = parseShadertoyJson(cubes, error, &leftOut);
	ASSERT_TRUE(program) << error;
	ASSERT_TRUE(program->cubeA);
	EXPECT_EQ(program->cubeA->code, "c");
	EXPECT_EQ(program->cubeA->channels[0].source, "cubeA");
	const auto &image = program->image.channels;
	EXPECT_EQ(image[1].source + " " + image[1].file + " " + image[1].filter, "cubemap /media/a/sky.jpg nearest");
	EXPECT_FALSE(image[1].vFlip);
	EXPECT_EQ(image[2].source + " " + image[2].file, "volume /media/a/grey.bin");
	EXPECT_EQ(image[3].source, "cubeA");
}

}  // namespace
