// tests/shadertoy/ShadertoyFolder_test.cc: a program kept as a folder of pass files read into
// pass texts and channel bindings, with the site's defaults for each kind of input.
#include "runner/shadertoy/ZelShadertoyFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zel::shadertoy::readShadertoyFolder;

class ShadertoyFolder : public testing::Test
{
protected:
	void SetUp() override
	{
		folder = fs::temp_directory_path() / ("shadertoy-folder-" + std::to_string(getpid()));
		fs::create_directories(folder);
	}
	void TearDown() override { fs::remove_all(folder); }
	void write(const std::string &name, const std::string &text) { std::ofstream(folder / name) << text; }

	fs::path folder;
};

TEST_F(ShadertoyFolder, EachKindOfInputHasTheSitesDefaultsUnlessTheChannelSaysOtherwise)
{
	write("Common.glsl", "// common");
	write("Buffer B.glsl", "// B");
	write("Image.glsl", "// image");
	write("channels.json", R"({"Buffer B": {"iChannel3": "keyboard"},
		"Image": {"0": "Buffer B", "1": "pics/./wood.png", "2": {"input": "Buffer B", "filter": "mipmap", "vflip": "false"},
		          "3": {"input": "none"}}})");
	std::string error;
	auto program = readShadertoyFolder(folder, error);
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->common, "// common");
	EXPECT_FALSE(program->buffers[0] || program->buffers[2] || program->buffers[3]);
	ASSERT_TRUE(program->buffers[1]);
	EXPECT_EQ(program->buffers[1]->code, "// B");
	const auto &keyboard = program->buffers[1]->channels[3];
	EXPECT_EQ(keyboard.source, "keyboard");
	EXPECT_EQ(keyboard.filter, "nearest");
	EXPECT_EQ(keyboard.wrap, "clamp");
	EXPECT_EQ(program->buffers[1]->channels[0].source, "none");

	const auto &image = program->image.channels;
	EXPECT_EQ(program->image.code, "// image");
	EXPECT_EQ(image[0].source, "bufferB");
	EXPECT_EQ(image[0].filter, "linear");
	EXPECT_EQ(image[0].wrap, "clamp");
	EXPECT_TRUE(image[0].vFlip);
	EXPECT_EQ(image[1].source, "file");
	EXPECT_EQ(image[1].file, "pics/wood.png");
	EXPECT_EQ(image[1].filter, "mipmap");
	EXPECT_EQ(image[1].wrap, "repeat");
	EXPECT_EQ(image[2].filter, "mipmap");
	EXPECT_FALSE(image[2].vFlip);
	EXPECT_EQ(image[3].source, "none");

	// Without channels.json every channel reads nothing.
	fs::remove(folder / "channels.json");
	program = readShadertoyFolder(folder, error);
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->image.channels[0].source, "none");
}

TEST_F(ShadertoyFolder, CompileLinesNameThePassFile)
{
	using zel::shadertoy::folderCompileLine;
	const std::pair<const char *, std::string> lines[] = {
		{"Buffer A: Line 7: error: `x' undeclared", (fs::path("p") / "Buffer A.glsl").string() + ":7: error: `x' undeclared"},
		{"Common: Line 12: warning: w", "p/Common.glsl:12: warning: w"},
		{"Image: The program did not link.", "Image: The program did not link."},
		{"Image: Line x: odd", "Image: Line x: odd"},
		{"The program did not compile:", "The program did not compile:"},
	};
	for (const auto &[line, expected] : lines)
		EXPECT_EQ(folderCompileLine(line, "p"), expected);
}

}
