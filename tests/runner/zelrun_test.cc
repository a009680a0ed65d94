// The zelrun command end to end, against the scripted composition: what a user sees for
// each command and for each mistake.
#include "ZelrunTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using zeltest::runZelrun;

const std::string composition = " --composition " ZEL_SCRIPTED_COMPOSITION;

TEST(Zelrun, RenderWritesAPngOfTheRequestedSize)
{
	zeltest::Scratch scratch;
	zeltest::Outcome outcome = runZelrun("render" + composition + " --width 40 --height 30 --time 0.5 -o " + scratch.path("out.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zel::readPng(scratch.path("out.png"));
	EXPECT_EQ(image.width, 40u);
	EXPECT_EQ(image.height, 30u);
	EXPECT_FALSE(zeltest::isUniform(image));
	// The composition paints red rising to the right and green rising downwards: so the
	// top row came first.
	EXPECT_EQ(image.rgba[0], 0);
	EXPECT_EQ(image.rgba[1], 0);
	EXPECT_EQ(image.rgba[(29 * 40) * 4 + 1], 255);
}

TEST(Zelrun, AShaderThatPaintsOneColourGivesExactlyThatColour)
{
	zeltest::Scratch scratch;
	struct Case {
		const char *paint;
		std::array<uint8_t, 4> expected;
	};
	for (const Case &c : {Case{"PAINT 255 51 153 255", {255, 51, 153, 255}}, Case{"PAINT 255 0 0 128", {255, 0, 0, 128}}}) {
		SCOPED_TRACE(c.paint);
		std::string shader = scratch.write("paint.fs", std::string("// ") + c.paint + "\n");
		zeltest::Outcome outcome = runZelrun("render" + composition + " --width 5 --height 3 --shader " + shader + " -o " + scratch.path("paint.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zel::readPng(scratch.path("paint.png"));
		for (size_t i = 0; i < image.rgba.size(); i += 4)
			ASSERT_EQ((std::array<uint8_t, 4>{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]}), c.expected);
	}
}

TEST(Zelrun, SequenceWritesOneDifferentFilePerFrame)
{
	zeltest::Scratch scratch;
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 16 --height 8 --frames 3 --fps 4 --start-frame 2 -o "
		+ scratch.path("frames/frame%04d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string a = zeltest::fileBytes(scratch.path("frames/frame0002.png"));
	std::string b = zeltest::fileBytes(scratch.path("frames/frame0003.png"));
	std::string c = zeltest::fileBytes(scratch.path("frames/frame0004.png"));
	ASSERT_FALSE(a.empty());
	EXPECT_NE(a, b);
	EXPECT_NE(b, c);
	EXPECT_NE(a, c);
	EXPECT_FALSE(std::filesystem::exists(scratch.path("frames/frame0005.png")));
	EXPECT_NE(outcome.output.find("frame 3 of 3"), std::string::npos) << outcome.output;
}

// Frames are compressed on a writer thread while the next ones render: each file must still
// hold its own frame (the composition paints the time into blue), and progress must count
// up in order.
TEST(Zelrun, SequenceFramesKeepTheirOwnTimeAndOrder)
{
	zeltest::Scratch scratch;
	const int frames = 12, first = 3;
	const double fps = 8;
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 8 --height 4 --frames 12 --fps 8 --start-frame 3 -o "
		+ scratch.path("f%d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	size_t previous = 0;
	for (int i = 0; i < frames; ++i) {
		SCOPED_TRACE(i);
		zel::RunnerImage image = zel::readPng(scratch.path("f" + std::to_string(first + i) + ".png"));
		EXPECT_EQ(image.rgba[2], int(std::fmod((first + i) / fps, 1.0) * 255));
		size_t line = outcome.output.find("frame " + std::to_string(i + 1) + " of 12");
		ASSERT_NE(line, std::string::npos) << outcome.output;
		EXPECT_GE(line, previous);
		previous = line;
	}
}

// A frame that cannot be written ends the run with the reason; later frames are not written.
TEST(Zelrun, SequenceStopsAtAFrameThatCannotBeWritten)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("f2.png"));
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 8 --height 4 --frames 6 -o " + scratch.path("f%d.png"));
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("Cannot write " + scratch.path("f2.png")), std::string::npos) << outcome.output;
	EXPECT_TRUE(std::filesystem::exists(scratch.path("f1.png")));
	for (const char *later : {"f3.png", "f4.png", "f5.png"})
		EXPECT_FALSE(std::filesystem::exists(scratch.path(later))) << later;
}

// Every compression level gives the same pixels; level 0 does not compress at all.
TEST(Zelrun, PngCompressionChangesTheFileNotThePixels)
{
	zeltest::Scratch scratch;
	std::vector<zel::RunnerImage> images;
	std::vector<size_t> sizes;
	for (const char *compression : {"0", "fast", "small", "9"}) {
		SCOPED_TRACE(compression);
		std::string path = scratch.path(std::string("out-") + compression + ".png");
		zeltest::Outcome outcome = runZelrun("render" + composition + " --width 40 --height 30 --png-compression "
			+ compression + " -o " + path);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		images.push_back(zel::readPng(path));
		sizes.push_back(zeltest::fileBytes(path).size());
		EXPECT_EQ(images.back().rgba, images.front().rgba);
	}
	EXPECT_GT(sizes[0], 40u * 30 * 4);
	EXPECT_LT(sizes[1], sizes[0]);
	EXPECT_LT(sizes[2], sizes[0]);
}

TEST(Zelrun, ABrokenShaderFailsWithTheCompileLog)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("broken.fs", "BROKEN vec5 x;\n");
	zeltest::Outcome outcome = runZelrun("render" + composition + " --shader " + shader + " -o " + scratch.path("out.png"));
	EXPECT_NE(outcome.status, 0);
	EXPECT_NE(outcome.output.find("did not compile"), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("'vec5' : syntax error"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
}

TEST(Zelrun, MistakesFailWithAClearMessage)
{
	zeltest::Scratch scratch;
	std::string out = " -o " + scratch.path("out.png");
	std::string silent = scratch.write("silent", "#!/bin/sh\nexec sleep 30\n");
	std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
	std::string plain = scratch.write("plain", "#!/bin/sh\n");
	struct Case {
		std::string arguments;
		int status;
		const char *says;
	};
	for (const Case &c : {
			 Case{"render --composition " + scratch.path("missing") + out, 1, "does not exist"},
			 Case{"render --composition " + scratch.path("") + out, 1, "is a folder"},
			 Case{"render --composition " + plain + out, 1, "is not executable"},
			 Case{"render" + composition + " --width 0" + out, 2, "--width must be between 1 and 16384, not 0"},
			 Case{"render" + composition + " --height 16385" + out, 2, "--height must be between 1 and 16384, not 16385"},
			 Case{"render" + composition + " -o /nonexistent-zel-folder/out.png", 1, "Cannot write /nonexistent-zel-folder/out.png"},
			 Case{"render" + composition + " -o " + scratch.path("") + "/", 1, "names a folder"},
			 Case{"render" + composition + " --shader " + scratch.path("missing.fs") + out, 1, "Cannot read the shader"},
			 Case{"render --composition " + silent + " --timeout 0.5" + out, 1, "did not answer within 0.5 s"},
			 Case{"sequence" + composition + " --frames 2 -o " + scratch.path("same.png"), 2, "holds no frame number"},
			 Case{"sequence" + composition + " --frames 2 -o " + scratch.path("f%s.png"), 2, "may hold one frame number"},
			 Case{"sequence" + composition + " --frames 0 -o " + scratch.path("f%d.png"), 2, "--frames must be"},
			 Case{"render" + composition + " --depth 12bpc" + out, 105, "12bpc"},
			 Case{"sequence" + composition + " --frames 2 --png-compression huge -o " + scratch.path("f%d.png"), 2,
				 "--png-compression must be fast, small or a level from 0 to 9, not huge"},
		 }) {
		SCOPED_TRACE(c.arguments);
		zeltest::Outcome outcome = runZelrun(c.arguments);
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
	}
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
}

TEST(Zelrun, VideoSaysSoWhenFfmpegIsMissing)
{
	zeltest::Scratch scratch;
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --frames 2 --video " + scratch.path("out.mp4"), "PATH=/nonexistent");
	EXPECT_EQ(outcome.status, 1);
	EXPECT_NE(outcome.output.find("--video needs ffmpeg, which is not installed"), std::string::npos) << outcome.output;
}

TEST(Zelrun, VideoPipesTheFramesToFfmpegWhenItIsInstalled)
{
	if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	zeltest::Scratch scratch;
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 33 --height 17 --frames 3 --video " + scratch.path("out.mp4"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// An MP4 file opens with its file-type box.
	EXPECT_EQ(zeltest::fileBytes(scratch.path("out.mp4")).substr(4, 4), "ftyp");
}

TEST(Zelrun, InterruptingASequenceEndsItAndSaysSo)
{
	zeltest::Scratch scratch;
	// zelrun in the background, interrupted once its first frame is on disk.
	std::string first = scratch.path("frames/f000000.png");
	std::string command = "sh -c '" ZELRUN " sequence" + composition + " --width 64 --height 64 --frames 1000000 -o "
		+ scratch.path("frames/f%06d.png") + " 2>" + scratch.path("log") + " & pid=$!; while [ ! -e " + first
		+ " ]; do sleep 0.05; done; kill -INT $pid; wait $pid; echo status $?'";
	FILE *pipe = popen(command.c_str(), "r");
	char line[64] = "";
	ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
	pclose(pipe);
	EXPECT_STREQ(line, "status 130\n");
	EXPECT_NE(zeltest::fileBytes(scratch.path("log")).find("zelrun: interrupted"), std::string::npos);
}

TEST(Zelrun, PortsListsNamesTypesAndDetails)
{
	zeltest::Outcome outcome = runZelrun("ports" + composition);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_NE(outcome.output.find("Published inputs:\n  height  ZelInteger  value 480  details {}"), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("Published outputs:\n  outputImage  ZelImage  details {}"), std::string::npos) << outcome.output;
}

TEST(Zelrun, MonitorPrintsTelemetryReadablyOrAsJsonLines)
{
	zeltest::Outcome readable = runZelrun("monitor" + composition + " --seconds 0.7 --heartbeat --fire");
	ASSERT_EQ(readable.status, 0) << readable.output;
	EXPECT_NE(readable.output.find("node started: Top / ImageWithShadertoy"), std::string::npos) << readable.output;
	EXPECT_NE(readable.output.find("published output updated: outputImage (data: an image)"), std::string::npos) << readable.output;
	EXPECT_NE(readable.output.find("heartbeat: user CPU"), std::string::npos) << readable.output;

	zeltest::Outcome json = runZelrun("monitor" + composition + " --seconds 0.7 --json --fire");
	ASSERT_EQ(json.status, 0) << json.output;
	EXPECT_NE(json.output.find("\"type\":\"publishedOutputUpdated\",\"port\":\"outputImage\",\"data\":true"), std::string::npos) << json.output;
	EXPECT_EQ(json.output.find("heartbeat"), std::string::npos) << json.output;
}

}  // namespace
