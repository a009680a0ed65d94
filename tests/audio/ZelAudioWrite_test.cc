// WAV files written and read back (by libsndfile and by the decoder), raw samples through a
// pipe, and the writes that must fail without leaving a file.
#include "runner/audio/ZelAudioWrite.h"

#include "runner/ZelRunnerError.h"
#include "tests/audio/AudioTestFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace zel {
namespace {

using test::AudioFolder;

// Gives an empty vector when the file cannot be opened, which then differs from the samples
// expected. `info` is filled by the open, so callers can check it only afterwards.
std::vector<int16_t> readShorts(const std::string &path, SF_INFO &info)
{
	SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
	if (!file)
		return {};
	std::vector<int16_t> samples(size_t(info.frames * info.channels));
	sf_readf_short(file, samples.data(), info.frames);
	sf_close(file);
	return samples;
}

TEST(AudioWrite, SixteenBitWavReadsBackEqual)
{
	AudioFolder folder;
	std::vector<int16_t> samples;
	// The left ramp climbs from -32768 to 11331 and never reaches the top of the range, so the
	// first frame is overwritten below with both extremes.
	for (int i = 0; i < 44100; ++i) {
		samples.push_back(int16_t(i % 65536 - 32768));
		samples.push_back(int16_t(std::lround(20000 * std::sin(i * 0.01))));
	}
	samples[0] = 32767;
	samples[1] = -32768;
	std::string path = folder / "out.wav";
	writeWav(path, 44100, 2, samples.data(), samples.size() / 2);
	// libsndfile wants the format field zero before it opens a file for reading.
	SF_INFO info{};
	EXPECT_EQ(readShorts(path, info), samples);
	EXPECT_EQ(info.samplerate, 44100);
	EXPECT_EQ(info.channels, 2);
	EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
	// 44 bytes of header and the samples.
	EXPECT_EQ(std::filesystem::file_size(path), 44 + samples.size() * 2);
}

TEST(AudioWrite, FloatWavReadsBackEqualThroughTheDecoder)
{
	AudioFolder folder;
	std::vector<float> samples;
	for (int i = 0; i < 9600; ++i) {
		samples.push_back(float(std::sin(i * 0.05)));
		samples.push_back(float(-1 + 2 * (i % 65536) / 65535.0));
	}
	std::string path = folder / "out.wav";
	writeWav(path, 48000, 2, samples.data(), samples.size() / 2);
	// Same rate and channel count as written, so nothing is resampled or mixed and the floats can
	// be compared for equality.
	DecodedAudio back = decodeAudioFile(path, 48000, 2);
	EXPECT_EQ(back.samples, samples);
}

TEST(AudioWrite, RawSamplesArriveAsLittleEndianBytes)
{
	int pipe[2];
	ASSERT_EQ(::pipe(pipe), 0);
	const int16_t shorts[] = {1, -2, 0x1234};
	const float floats[] = {0.5f, -1.0f};
	// The two writes make 3 · 2 + 2 · 4 = 14 bytes, which fit in the pipe's buffer, so one thread
	// can write first and read later without blocking.
	writeRawSamples(pipe[1], shorts, 3);
	writeRawSamples(pipe[1], floats, 2);
	close(pipe[1]);
	std::vector<uint8_t> bytes(64);
	ssize_t got = read(pipe[0], bytes.data(), bytes.size());
	close(pipe[0]);
	// A failed read returns -1; taking it as 0 leaves an empty vector that fails the comparison,
	// not a huge resize.
	bytes.resize(size_t(std::max<ssize_t>(got, 0)));
	EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x00, 0xfe, 0xff, 0x34, 0x12, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80,
						 0xbf}));
	// A pipe nobody reads any more refuses them with a message, not a signal.
	ASSERT_EQ(::pipe(pipe), 0);
	close(pipe[0]);
	// By default a write to a pipe without a reader kills the process. Ignored, the signal gives
	// way to a failed write, which can be reported. The setting outlasts this test.
	signal(SIGPIPE, SIG_IGN);
	EXPECT_THROW(writeRawSamples(pipe[1], shorts, 3), AudioError);
	close(pipe[1]);
}

TEST(AudioWrite, AFailedWriteLeavesNothing)
{
	AudioFolder folder;
	const int16_t samples[] = {0, 0};
	EXPECT_THROW(writeWav(folder / "rate.wav", 1000, 2, samples, 1), AudioError);
	EXPECT_THROW(writeWav(folder / "channels.wav", 44100, 0, samples, 1), AudioError);
	EXPECT_THROW(writeWav(folder / "no-such-folder/out.wav", 44100, 2, samples, 1), RunnerError);
	EXPECT_THROW(writeWav(folder.path.string(), 44100, 2, samples, 1), RunnerError);
	// Covers leftovers under any name, not just the paths asked for.
	EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

}  // namespace
}  // namespace zel
