// The music channel's texture over generated tracks: where a tone's peak lands, how a sweep
// moves it, the waveform row, the smoothing across frames and split runs, and the track's end.
#include "runner/audio/ZelAudioAnalyser.h"

#include "tests/audio/AudioTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

using test::AudioFolder;

constexpr int rate = 44100;

int peakBin(const AudioTexture &texture)
{
	return int(std::max_element(texture.begin(), texture.begin() + audioTextureWidth) - texture.begin());
}

DecodedAudio synthetic(double seconds, double (*f)(double))
{
	DecodedAudio audio;
	audio.rate = rate;
	audio.channels = 1;
	audio.samples.resize(size_t(seconds * rate));
	for (size_t i = 0; i < audio.samples.size(); ++i)
		audio.samples[i] = float(f(double(i) / rate));
	return audio;
}

TEST(AudioAnalyser, ATonePeaksInItsBin)
{
	AudioFolder folder;
	for (double frequency : {440.0, 1000.0, 5000.0, 10000.0}) {
		SCOPED_TRACE(frequency);
		// Quiet enough that the peak's neighbours stay below the 255 the loudest bins clip at.
		std::string path = folder.track("tone.wav", "0.01*sin(2*PI*" + std::to_string(frequency) + "*t)", 1.0);
		MusicChannel channel(decodeAudioFile(path, rate, 2), 30);
		const AudioTexture &texture = channel.texture(25);
		EXPECT_NEAR(peakBin(texture), frequency * analyserWindow / rate, 0.51);
		// 0.01 · 0.42 / 2 is -53.6 dB, byte 169 for a tone on a bin's centre, up to 1 dB (four
		// bytes) less between two; far bins fall to 0.
		EXPECT_NEAR(texture[size_t(peakBin(texture))], 166, 4);
		EXPECT_EQ(texture[size_t(frequency < 5000 ? 500 : 10)], 0);
	}
}

TEST(AudioAnalyser, ASweepMovesThePeakUpward)
{
	AudioFolder folder;
	// 200 Hz to 10,000 Hz over 4 s: f(t) = 200 + 2450 t.
	std::string path = folder.track("sweep.mp3", "0.02*sin(2*PI*(200*t+1225*t*t))", 4.0, rate, "-c:a libmp3lame");
	MusicChannel channel(decodeAudioFile(path, rate, 1), 25);
	int previous = -1;
	for (int frame = 5; frame < 100; frame += 5) {
		SCOPED_TRACE(frame);
		// The window's middle is 1024 samples before the frame's time.
		double middle = frame / 25.0 - 1024.0 / rate;
		int expected = int(std::lround((200 + 2450 * middle) * analyserWindow / rate));
		int peak = peakBin(channel.texture(frame));
		EXPECT_NEAR(peak, expected, 2);
		EXPECT_GT(peak, previous);
		previous = peak;
	}
}

TEST(AudioAnalyser, TheWaveformRowIsTheOldestQuarterOfTheWindow)
{
	// A ramp makes each sample's place visible: sample i is i / 2^20 - 0.5.
	DecodedAudio ramp = synthetic(1.0, [](double t) { return std::round(t * rate) / 1048576.0 - 0.5; });
	MusicChannel channel(ramp, 30);
	const AudioTexture &texture = channel.texture(20);
	int64_t end = channel.windowEnd(20);
	EXPECT_EQ(end, 20 * 1470);
	for (int i = 0; i < audioTextureWidth; ++i) {
		double x = double(end - analyserWindow + i) / 1048576.0 - 0.5;
		ASSERT_EQ(texture[size_t(audioTextureWidth + i)], uint8_t(std::floor(128 * (1 + x)))) << i;
	}
	// 1 + x in single precision, as the browser adds: a sample a hair below 1/128 rounds up onto
	// byte 129's edge (in double it would stay at 128).
	DecodedAudio edge = synthetic(0.1, [](double) { return 1.0 / 128 - std::ldexp(1.0, -30); });
	MusicChannel rounding(edge, 30);
	EXPECT_EQ(rounding.texture(2)[audioTextureWidth + 7], 129);
	// Clipped at both ends.
	DecodedAudio loud = synthetic(0.2, [](double t) { return t < 0.1 ? 3.0 : -3.0; });
	MusicChannel clipped(loud, 30);
	EXPECT_EQ(clipped.texture(2)[audioTextureWidth], 255);
	EXPECT_EQ(clipped.texture(5)[audioTextureWidth + 511], 0);
}

TEST(AudioAnalyser, SilenceIsZeroSpectrumAndMidWaveform)
{
	DecodedAudio silence = synthetic(1.0, [](double) { return 0.0; });
	MusicChannel channel(silence, 60);
	const AudioTexture &texture = channel.texture(30);
	for (int i = 0; i < audioTextureWidth; ++i) {
		ASSERT_EQ(texture[size_t(i)], 0);
		ASSERT_EQ(texture[size_t(audioTextureWidth + i)], 128);
	}
	// An empty track is silence too, with its time at 0.
	MusicChannel empty(DecodedAudio{rate, 1, {}}, 60);
	EXPECT_EQ(empty.texture(3)[5], 0);
	EXPECT_EQ(empty.channelTime(3), 0);
}

TEST(AudioAnalyser, SmoothingFollowsTheRecurrence)
{
	// A constant tone: the magnitude M is the same each frame, so frame n holds M·(1 - 0.8^(n+1)).
	DecodedAudio tone = synthetic(2.0, [](double t) { return 0.5 * std::sin(2 * M_PI * 1000 * t); });
	SpectrumAnalyser analyser;
	std::vector<float> window(tone.samples.begin() + 20000, tone.samples.begin() + 20000 + analyserWindow);
	analyser.advance(window.data());
	const float first = analyser.smoothed()[46];
	ASSERT_GT(first, 0);
	for (int n = 1; n < 10; ++n)
		analyser.advance(window.data());
	EXPECT_NEAR(analyser.smoothed()[46], first / 0.2 * (1 - std::pow(0.8, 10)), 1e-5 * first);
}

TEST(AudioAnalyser, AFrameIsTheSameBytesWhereverARunStarts)
{
	AudioFolder folder;
	std::string path = folder.track("music.ogg",
		"0.4*sin(2*PI*(300+200*sin(3*t))*t)*(0.5+0.5*sin(5*t))+0.1*random(0)", 3.0, rate, "-c:a libvorbis");
	DecodedAudio track = decodeAudioFile(path, rate, 2);
	MusicChannel whole(track, 30);
	std::vector<AudioTexture> frames;
	for (int frame = 0; frame < 80; ++frame)
		frames.push_back(whole.texture(frame));
	for (int start : {1, 37, 79}) {
		SCOPED_TRACE(start);
		MusicChannel shard(track, 30);
		for (int frame = start; frame < 80; ++frame)
			ASSERT_EQ(shard.texture(frame), frames[size_t(frame)]) << frame;
	}
	// Asking again for a frame gives it unchanged; going back replays from the start.
	EXPECT_EQ(whole.texture(79), frames[79]);
	EXPECT_EQ(whole.texture(12), frames[12]);
}

TEST(AudioAnalyser, PreRollOfDocumentedLengthIsWithinOneByte)
{
	// The hardest case for a short pre-roll: full-scale noise, then a faint tone that the
	// noise's smoothed tail would still mask.
	DecodedAudio track = synthetic(6.0, [](double t) {
		static uint32_t state = 1;
		state = state * 1664525u + 1013904223u;
		return t < 2.0 ? (state >> 8) / double(1 << 23) - 1.0 : 0.001 * std::sin(2 * M_PI * 2000 * t);
	});
	MusicChannel whole(track, 60);
	std::vector<float> window(analyserWindow);
	for (int target : {125, 130, 150, 190}) {
		SCOPED_TRACE(target);
		SpectrumAnalyser rolled;
		AudioTexture bytes;
		for (int frame = target - analyserPreRollFrames; frame <= target; ++frame) {
			int64_t end = whole.windowEnd(frame);
			std::copy(track.samples.begin() + (end - analyserWindow), track.samples.begin() + end, window.begin());
			if (frame < target)
				rolled.advance(window.data());
			else
				rolled.analyse(window.data(), bytes);
		}
		const AudioTexture &exact = whole.texture(target);
		for (int i = 0; i < audioTextureWidth; ++i)
			ASSERT_LE(std::abs(int(bytes[size_t(i)]) - int(exact[size_t(i)])), 1) << i;
	}
}

TEST(AudioAnalyser, TheTrackLoopsOrStopsAtItsEnd)
{
	// 0.5 s of a tone: at 0.75 s a looping channel hears it again, a stopped one silence.
	DecodedAudio tone = synthetic(0.5, [](double t) { return 0.01 * std::sin(2 * M_PI * 1000 * t); });
	MusicChannel looping(tone, 20, TrackEnd::loop);
	MusicChannel stopping(tone, 20, TrackEnd::stop);
	EXPECT_DOUBLE_EQ(looping.channelTime(15), 0.25);
	EXPECT_DOUBLE_EQ(stopping.channelTime(15), 0.5);
	EXPECT_DOUBLE_EQ(stopping.channelTime(5), 0.25);
	EXPECT_EQ(peakBin(looping.texture(15)), 46);
	// Its waveform is the track again: stream sample 15 · 2205 - 2048 + 100 is track sample 9077.
	EXPECT_EQ(looping.texture(15)[audioTextureWidth + 100], uint8_t(std::floor(128 * (1 + tone.samples[9077]))));
	const AudioTexture &after = stopping.texture(15);
	for (int i = 0; i < audioTextureWidth; ++i)
		ASSERT_EQ(after[size_t(audioTextureWidth + i)], 128);
	// The smoothing still remembers the tone a little, and forgets it over the next frames.
	EXPECT_GT(after[46], 0);
	EXPECT_EQ(stopping.texture(100)[46], 0);
}

TEST(AudioAnalyser, RefusesABadFrameRate)
{
	for (double fps : {0.0, -30.0, double(NAN), double(INFINITY)})
		EXPECT_THROW(MusicChannel(DecodedAudio{rate, 1, {0.0f}}, fps), AudioError);
}

}  // namespace
}  // namespace zel
