// tests/media/ZelVideoReader_test.cc: videos made by the real ffmpeg whose frames carry their
// number in their pixels, read back frame-exactly: the frame at each output time, in one run
// and split, looping, seeking, and the files that are not videos.
#include "runner/media/ZelVideoReader.h"

#include "runner/ZelRunnerError.h"
#include "tests/media/MediaTestSupport.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <thread>

namespace zel::media {
namespace {

using test::ffmpeg;
using test::TempFolder;

// 64×48, 10 frames a second, 2.5 s (25 frames). The top half of frame N is grey 16 + 8 (N mod
// 26) (in video levels, lossless H.264), the bottom half white: the frame's number and which
// way up.
std::string numberedH264(const TempFolder &folder, const std::string &name = "numbered.mp4", bool audio = false,
	const std::string &rate = "10")
{
	std::string path = folder.path(name);
	std::vector<std::string> arguments = {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=" + rate + ":d=2.5"};
	if (audio)
		arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2.5"});
	arguments.insert(arguments.end(), {"-vf", "geq=lum='if(lt(Y,H/2),16+mod(N,26)*8,235)':cb=128:cr=128", "-c:v",
		"libx264", "-qp", "0", "-g", "12", "-pix_fmt", "yuv420p"});
	if (audio)
		arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});
	arguments.push_back(path);
	ffmpeg(arguments);
	return path;
}

// The frame number a numbered frame carries: full-range grey 8N × 255/219 in its top half.
int numberOf(const RunnerImage &frame)
{
	EXPECT_EQ(frame.width, 64u);
	EXPECT_EQ(frame.height, 48u);
	int red = frame.rgba[(5 * 64 + 5) * 4];
	// The bottom rows are white, the last row comes last: top row first.
	EXPECT_GE(frame.rgba[(47 * 64 + 5) * 4], 250) << "the frame is upside down";
	EXPECT_EQ(frame.rgba[(5 * 64 + 5) * 4 + 3], 255);
	return int(std::lround(red * 219.0 / 255.0 / 8.0));
}

TEST(VideoReader, ReportsSizeRateDurationAndAudio)
{
	TempFolder folder;
	VideoReader silent(numberedH264(folder));
	EXPECT_EQ(silent.info().width, 64u);
	EXPECT_EQ(silent.info().height, 48u);
	EXPECT_EQ(silent.info().frameRateNumerator, 10);
	EXPECT_EQ(silent.info().frameRateDenominator, 1);
	EXPECT_EQ(silent.info().frameCount, 25);
	EXPECT_DOUBLE_EQ(silent.info().duration, 2.5);
	EXPECT_FALSE(silent.info().hasAudio);
	EXPECT_EQ(silent.info().codec, "h264");
	VideoReader loud(numberedH264(folder, "loud.mkv", true));
	EXPECT_TRUE(loud.info().hasAudio);
	EXPECT_EQ(loud.info().frameCount, 25);
}

// Output frame n at 25 a second shows the video's frame floor(n × 10 / 25), over 2.5 s loops
// of 25 frames; a split run from frame 40 gives the very same bytes.
TEST(VideoReader, GivesTheFrameShownAtEachOutputTimeLoopingAndSplit)
{
	TempFolder folder;
	std::string path = numberedH264(folder);
	std::vector<std::vector<uint8_t>> whole;
	{
		VideoReader reader(path);
		for (int64_t n = 0; n < 150; ++n) {
			const RunnerImage &frame = reader.frameAt(MediaTime{n, 25});
			int64_t expected = (n * 10 / 25) % 25;
			ASSERT_EQ(numberOf(frame), expected) << "output frame " << n;
			EXPECT_EQ(reader.frameNumberAt(MediaTime{n, 25}), n * 10 / 25);
			EXPECT_NEAR(reader.channelTimeAt(MediaTime{n, 25}), std::fmod(n / 25.0, 2.5), 1e-9);
			whole.push_back(frame.rgba);
		}
		// Decoding ran ahead in sequence: the loops came without a seek.
		EXPECT_EQ(reader.seeks(), 0u);
	}
	VideoReader split(path);
	for (int64_t n = 40; n < 150; ++n)
		ASSERT_EQ(split.frameAt(n / 25.0).rgba, whole[size_t(n)]) << "output frame " << n;
}

TEST(VideoReader, SeeksBackAndFarAheadAndRunsAheadOnItsOwn)
{
	TempFolder folder;
	VideoReader reader(numberedH264(folder));
	EXPECT_EQ(numberOf(reader.frameAt(MediaTime{0, 1})), 0);
	// Nothing asked: the thread decodes the next frames meanwhile.
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (reader.framesDecoded() < 1 + framesDecodedAhead && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_GE(reader.framesDecoded(), 1 + framesDecodedAhead);
	struct Case {
		MediaTime time;
		int number;
	};
	const Case cases[] = {
		{{23, 10}, 23},       // far ahead, near the end: a seek
		{{7, 10}, 7},         // back
		{{8, 10}, 8},         // on from there
		{{1000 * 10 + 13, 10}, 13},  // a thousand seconds on: loop 400
		{{0, 1}, 0},
		{{-5, 1}, 0},         // before the start: the first frame
		{{249, 100}, 24},     // just before the end: the last frame
		{{250, 100}, 0},      // the end is the next loop's start
	};
	for (const Case &c : cases)
		EXPECT_EQ(numberOf(reader.frameAt(c.time)), c.number) << c.time.numerator << "/" << c.time.denominator;
	EXPECT_GE(reader.seeks(), 3u);
}

// A rate of 30000/1001, whose frame times no decimal fraction of a second holds: frame n is at
// n × 1001/30000 exactly, asked as a fraction or in floating point.
TEST(VideoReader, KeepsTheStreamsOwnTimeBase)
{
	TempFolder folder;
	VideoReader reader(numberedH264(folder, "ntsc.mp4", false, "30000/1001"));
	EXPECT_EQ(reader.info().frameRateNumerator, 30000);
	EXPECT_EQ(reader.info().frameRateDenominator, 1001);
	int64_t count = reader.info().frameCount;
	ASSERT_GE(count, 74);
	for (int64_t n = 0; n < count; ++n) {
		ASSERT_EQ(numberOf(reader.frameAt(MediaTime{n * 1001, 30000})) % 26, n % 26) << n;
		ASSERT_EQ(reader.frameNumberAt(MediaTime{n * 1001, 30000}), n);
		ASSERT_EQ(reader.frameNumberAt(MediaTime{n * 1001 - 1, 30000}), std::max<int64_t>(n - 1, 0));
	}
	VideoReader again(folder.path("ntsc.mp4"));
	for (int64_t n = 0; n < count; n += 7)
		ASSERT_EQ(numberOf(again.frameAt(double(n) * 1001.0 / 30000.0)) % 26, n % 26) << n;
}

// RGBA frames with alpha (PNG in MOV) come through value for value, alpha included.
TEST(VideoReader, KeepsAlphaAndExactValuesOfAnRgbVideo)
{
	TempFolder folder;
	std::string path = folder.path("alpha.mov");
	ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=32x16:r=5:d=2", "-vf",
		"format=rgba,geq=r='N*10':g='255-N*10':b='X*4':a='N*20+5'", "-c:v", "png", path});
	VideoReader reader(path);
	EXPECT_EQ(reader.info().frameCount, 10);
	for (int n : {0, 1, 9, 3}) {
		const RunnerImage &frame = reader.frameAt(MediaTime{n, 5});
		for (uint32_t x : {0u, 7u, 31u}) {
			const uint8_t *pixel = &frame.rgba[(3 * 32 + x) * 4];
			EXPECT_EQ(pixel[0], n * 10);
			EXPECT_EQ(pixel[1], 255 - n * 10);
			EXPECT_EQ(pixel[2], x * 4);
			EXPECT_EQ(pixel[3], n * 20 + 5);
		}
	}
}

// VP9 keeps its alpha in a stream of its own beside the picture's, which comes back too.
TEST(VideoReader, ReadsTheAlphaOfVp9InWebm)
{
	TempFolder folder;
	std::string path = folder.path("alpha.webm");
	ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:s=64x64:r=5:d=1,format=rgba,geq=r='128':g='128':b='128':a='if(lt(X,32),255,0)'",
		"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-lossless", "1", path});
	VideoReader reader(path);
	const RunnerImage &frame = reader.frameAt(MediaTime{0, 1});
	EXPECT_NEAR(frame.rgba[(20 * 64 + 8) * 4 + 3], 255, 1);
	EXPECT_NEAR(frame.rgba[(20 * 64 + 56) * 4 + 3], 0, 1);
	EXPECT_NEAR(frame.rgba[(20 * 64 + 8) * 4], 128, 2);
}

// The same bytes from the libraries' plain C code as from this processor's vector code: a
// sequence split over machines of different processors gives one video.
TEST(VideoReader, GivesTheSameBytesWithoutTheProcessorsVectorCode)
{
	TempFolder folder;
	std::string path = folder.path("moving.mp4");
	ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=1", "-c:v", "libx264", "-crf", "20",
		"-pix_fmt", "yuv420p", path});
	std::vector<std::vector<uint8_t>> vector;
	{
		VideoReader reader(path);
		for (int n = 0; n < 10; ++n)
			vector.push_back(reader.frameAt(MediaTime{n, 10}).rgba);
	}
	av_force_cpu_flags(0);
	VideoReader plain(path);
	for (int n = 0; n < 10; ++n)
		EXPECT_EQ(plain.frameAt(MediaTime{n, 10}).rgba, vector[size_t(n)]) << "frame " << n;
	av_force_cpu_flags(-1);
}

// A colour comes back as it went in whichever matrix and range the stream says it used.
TEST(VideoReader, ConvertsByTheStreamsOwnMatrixAndRange)
{
	TempFolder folder;
	struct Case {
		const char *name, *matrix, *space, *range;
	};
	const Case cases[] = {
		{"709tv.mp4", "bt709", "bt709", "tv"},
		{"601tv.mp4", "bt601", "smpte170m", "tv"},
		{"709pc.mp4", "bt709", "bt709", "pc"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = folder.path(c.name);
		ffmpeg({"-f", "lavfi", "-i", "color=c=0xE03010:s=64x64:r=5:d=0.4,format=rgb24", "-vf",
			std::string("scale=out_color_matrix=") + c.matrix + ":out_range=" + c.range + ",format=yuv444p", "-c:v",
			"libx264", "-qp", "0", "-colorspace", c.space, "-color_range", c.range, path});
		VideoReader reader(path);
		const uint8_t *pixel = &reader.frameAt(MediaTime{0, 1}).rgba[(32 * 64 + 32) * 4];
		EXPECT_NEAR(pixel[0], 0xE0, 2);
		EXPECT_NEAR(pixel[1], 0x30, 2);
		EXPECT_NEAR(pixel[2], 0x10, 2);
	}
}

TEST(VideoReader, RefusesWhatIsNotAReadableVideo)
{
	TempFolder folder;
	std::string good = numberedH264(folder);
	std::string bytes = test::readWhole(good);
	auto write = [&](const std::string &name, const std::string &content) {
		std::ofstream(folder.path(name), std::ios::binary) << content;
		return folder.path(name);
	};
	ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", folder.path("sound.wav")});
	ffmpeg({"-i", good, "-c", "copy", "-movflags", "+faststart", folder.path("faststart.mp4")});
	std::string faststart = test::readWhole(folder.path("faststart.mp4"));
	mkfifo(folder.path("fifo").c_str(), 0600);
	struct Case {
		std::string path;
		std::string reason;
	};
	const Case cases[] = {
		{folder.path("missing.mp4"), "cannot be read"},
		{folder.path(""), "is not a regular file"},
		{folder.path("fifo"), "is not a regular file"},
		{write("empty.mp4", ""), "is not a video"},
		{write("text.mp4", "just some text, not a video at all\n"), "is not a video"},
		{folder.path("sound.wav"), "has no video stream"},
		// Cut in half: the index at the end is gone.
		{write("cut.mp4", bytes.substr(0, bytes.size() / 2)), "is not a video"},
		// The index first, the frames cut off after it.
		{write("cutframes.mp4", faststart.substr(0, faststart.size() * 2 / 3)), "damaged or truncated"},
	};
	for (const Case &c : cases) {
		try {
			VideoReader reader(c.path);
			// Opened: the damage shows as the frames are decoded, as an error, not a crash.
			for (int n = 0; n < 25; ++n)
				reader.frameAt(MediaTime{n, 10});
			ADD_FAILURE() << c.path << " was read";
		} catch (const RunnerError &error) {
			EXPECT_EQ(error.kind(), RunnerError::Kind::file);
			EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.path << ": " << error.what();
		}
	}
}

}  // namespace
}  // namespace zel::media
