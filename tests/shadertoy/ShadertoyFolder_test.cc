// tests/shadertoy/ShadertoyFolder_test.cc: a program kept as a folder of pass files read into
// pass texts and channel bindings, with the site's defaults for each kind of input.
#include "runner/shadertoy/ZelShadertoyFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel::shadertoy::readShadertoyFolder;

// Each test writes a small program folder to disk, has readShadertoyFolder parse it, and checks
// the result or the error text. The fixture owns a folder that exists only for the length of one
// test, so a test starts with no pass files and adds just those it needs. Writing a name again
// replaces that file, which lets a test change channels.json and read the folder once more. The
// last test touches no files of its own and checks only how compile messages are reworded.
class ShadertoyFolder : public testing::Test
{
protected:
	void SetUp() override
	{
		// The process id keeps test processes running at the same time apart. Tests within one
		// process share this path, so they depend on TearDown emptying it.
		folder = fs::temp_directory_path() / ("shadertoy-folder-" + std::to_string(getpid()));
		fs::create_directories(folder);
	}
	void TearDown() override { fs::remove_all(folder); }
	// The temporary stream closes at the end of the statement, so the text is on disk before the
	// folder is read.
	void write(const std::string &name, const std::string &text) { std::ofstream(folder / name) << text; }

	fs::path folder;
};

TEST_F(ShadertoyFolder, EachKindOfInputHasTheSitesDefaultsUnlessTheChannelSaysOtherwise)
{
	write("Common.glsl", "// common");
	write("Buffer B.glsl", "// B");
	write("Image.glsl", "// image");
	// A channel key may be "iChannel3" or just "3", and a value may be a plain string or an object
	// with its own settings.
	write("channels.json", R"({"Buffer B": {"iChannel3": "keyboard"},
		"Image": {"0": "Buffer B", "1": "pics/./wood.png", "2": {"input": "Buffer B", "filter": "mipmap", "vflip": "false"},
		          "3": {"input": "none"}}})");
	std::string error;
	auto program = readShadertoyFolder(folder, error);
	// Stops the test here on failure, since the lines below dereference program.
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->common, "// common");
	// Buffers A to D sit at indices 0 to 3, so a lone Buffer B fills only index 1.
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
	// The path is normalized as text: "pics/./wood.png" loses its "./" although no such picture
	// exists in the folder.
	EXPECT_EQ(image[1].file, "pics/wood.png");
	EXPECT_EQ(image[1].filter, "mipmap");
	EXPECT_EQ(image[1].wrap, "repeat");
	EXPECT_EQ(image[2].filter, "mipmap");
	// The flag was given as the string "false", not as a JSON boolean.
	EXPECT_FALSE(image[2].vFlip);
	EXPECT_EQ(image[3].source, "none");

	// Without channels.json every channel reads nothing.
	fs::remove(folder / "channels.json");
	program = readShadertoyFolder(folder, error);
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->image.channels[0].source, "none");
}

// A video file in the folder and the webcam, with the site's defaults for a video; a video
// named outside the folder, or by nothing, is refused.
TEST_F(ShadertoyFolder, VideoAndWebcamChannelsReadFilesInTheFolder)
{
	write("Image.glsl", "// image");
	// "clips/../in.mp4" stays inside the folder once collapsed to "in.mp4", so it is accepted even
	// without a clips directory.
	write("channels.json", R"({"Image": {"0": {"video": "clips/../in.mp4", "filter": "nearest"}, "1": "webcam"}})");
	std::string error;
	auto program = readShadertoyFolder(folder, error);
	ASSERT_TRUE(program) << error;
	const auto &image = program->image.channels;
	EXPECT_EQ(image[0].source, "video");
	EXPECT_EQ(image[0].file, "in.mp4");
	EXPECT_EQ(image[0].filter, "nearest");
	EXPECT_EQ(image[0].wrap, "clamp");
	EXPECT_EQ(image[1].source, "webcam");
	EXPECT_EQ(image[1].filter, "linear");

	// Each entry is spliced in as raw JSON: a path that climbs out, an empty string, and a number
	// instead of a string.
	for (const char *video : {R"("../out.mp4")", R"("")", "3"}) {
		write("channels.json", std::string(R"({"Image": {"0": {"video": )") + video + "}}}");
		EXPECT_FALSE(readShadertoyFolder(folder, error)) << video;
		EXPECT_NE(error.find("Image channel 0"), std::string::npos) << error;
	}
}

// A Sound.glsl is left out with a line when asked, as an export's Sound pass is, and refused
// otherwise; a Cube A.glsl is refused either way.
TEST_F(ShadertoyFolder, ASoundPassIsLeftOutWhenAskedAndCubeAIsRead)
{
	write("Image.glsl", "// image");
	write("Sound.glsl", "// sound");
	std::string error;
	std::vector<std::string> leftOut;
	auto program = readShadertoyFolder(folder, error, &leftOut);
	ASSERT_TRUE(program) << error;
	EXPECT_EQ(program->image.code, "// image");
	ASSERT_EQ(leftOut.size(), 1u);
	EXPECT_NE(leftOut[0].find("Sound.glsl) is left out: no sound is rendered"), std::string::npos) << leftOut[0];
	// Without the list to report into, the same folder fails to read.
	EXPECT_FALSE(readShadertoyFolder(folder, error));
	EXPECT_NE(error.find("the Sound pass is not supported."), std::string::npos) << error;

	// Sound.glsl is still in the folder, so the next read has to pass leftOut again.
	write("Cube A.glsl", "// cube");
	// Cube A names itself as its own input, and the six cube faces keep their order, so index 5
	// holds "f".
	write("channels.json", R"({"Cube A": {"0": "Cube A"}, "Image": {"1": {"cube": ["a", "b", "c", "d", "e", "f"],
		"filter": "nearest"}, "2": {"volume": "v.bin"}}})");
	program = readShadertoyFolder(folder, error, &leftOut);
	ASSERT_TRUE(program) << error;
	ASSERT_TRUE(program->cubeA);
	EXPECT_EQ(program->cubeA->code, "// cube");
	EXPECT_EQ(program->cubeA->channels[0].source, "cubeA");
	EXPECT_EQ(program->image.channels[1].source, "cubemap");
	EXPECT_EQ(program->image.channels[1].cubeFaces[5], "f");
	EXPECT_EQ(program->image.channels[2].source + " " + program->image.channels[2].file, "volume v.bin");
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
