// A Sound pass's track gathered from blocks encoded as the site's shader encodes them: a tone's
// frequency found again in the WAV, the lengths kept, and the options refused with their names.
#include "runner/audio/ZelSoundTrack.h"

#include "tests/audio/AudioTestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zel {
namespace {

using test::AudioFolder;

// Block `block` as the GPU would leave it for mainSound returning (sin 2π·f·t, -0.5·sin 2π·f·t),
// with t and the layout of the site's draw.
std::vector<uint8_t> toneBlock(int64_t block, int rate, double frequency)
{
	std::vector<uint8_t> rgba(size_t(soundBlockSamples) * 4);
	SoundBlock uniforms = soundBlock(block, rate);
	for (int y = 0; y < soundBlockSide; ++y)
		for (int x = 0; x < soundBlockSide; ++x) {
			double t = soundTimeOfTexel(uniforms, x, y, rate);
			double left = std::sin(2 * M_PI * frequency * t);
			auto [lowL, highL] = encodeSoundValue(left);
			auto [lowR, highR] = encodeSoundValue(-0.5 * left);
			uint8_t *texel = rgba.data() + 4 * (size_t(y) * soundBlockSide + size_t(x));
			texel[0] = lowL, texel[1] = highL, texel[2] = lowR, texel[3] = highR;
		}
	return rgba;
}

double zeroCrossingFrequency(const std::vector<float> &interleaved, int rate)
{
	int64_t first = -1, last = -1, crossings = 0;
	for (size_t i = 2; i < interleaved.size(); i += 2)
		if (interleaved[i - 2] < 0 && interleaved[i] >= 0) {
			if (first < 0)
				first = int64_t(i / 2);
			last = int64_t(i / 2);
			++crossings;
		}
	return double(crossings - 1) * rate / double(last - first);
}

TEST(SoundTrack, AToneDrawnInBlocksIsFoundInTheWav)
{
	AudioFolder folder;
	for (SampleFormat format : {SampleFormat::s16, SampleFormat::f32}) {
		SCOPED_TRACE(format == SampleFormat::s16 ? "s16" : "f32");
		// 8 s, 352800 samples: block 0 and most of block 1, whose end is dropped.
		SoundTrack track(soundSampleCount(8, 44100), 44100, format);
		ASSERT_EQ(track.blockCount(), 2);
		for (int64_t block = 0; block < track.blockCount(); ++block)
			track.addBlock(block, toneBlock(block, 44100, 441).data());
		std::string path = folder / "tone.wav";
		track.writeWav(path);
		DecodedAudio back = decodeAudioFile(path, 44100, 2);
		ASSERT_EQ(back.frames(), 352800);
		EXPECT_NEAR(zeroCrossingFrequency(back.samples, 44100), 441.0, 0.01);
		// The right channel is the left's -0.5, within the encoding's step; across the
		// blocks' seam too.
		for (size_t i : {size_t(1000), size_t(262143), size_t(262144), size_t(352799)})
			EXPECT_NEAR(back.samples[2 * i + 1], -0.5 * back.samples[2 * i], 1e-4) << i;
	}
}

TEST(SoundTrack, PastTheSiteLengthIsSilence)
{
	SoundTrack track(soundSampleCount(181, 44100), 44100, SampleFormat::s16);
	EXPECT_EQ(track.frames(), 181 * 44100);
	EXPECT_EQ(track.blockCount(), 31);
	track.addBlock(30, toneBlock(30, 44100, 1000).data());
	// Sample 7,937,999 is the site's last; after it, zero (not code 32768's 1).
	EXPECT_NE(track.s16()[2 * 7937999], 0);
	EXPECT_EQ(track.s16()[2 * 7938000], 0);
	EXPECT_EQ(track.s16().back(), 0);
	EXPECT_THROW(track.addBlock(31, toneBlock(0, 44100, 1000).data()), std::logic_error);
}

// A block taken straight from a surface (BGRA, rows further apart than 512 texels) gives the
// very samples of its RGBA read-back, in both formats, with the samples past a length that
// ends inside a row dropped as before.
TEST(SoundTrack, ASurfacesBgraRowsDecodeAsTheReadBack)
{
	const size_t bytesPerRow = 4 * size_t(soundBlockSide) + 64;
	for (SampleFormat format : {SampleFormat::s16, SampleFormat::f32}) {
		SCOPED_TRACE(format == SampleFormat::s16 ? "s16" : "f32");
		// Block 1 ends 100 samples into one of its rows.
		const int64_t frames = soundBlockSamples + 512 * 7 + 100;
		SoundTrack fromRgba(frames, 44100, format), fromSurface(frames, 44100, format);
		for (int64_t block = 0; block < 2; ++block) {
			std::vector<uint8_t> rgba = toneBlock(block, 44100, 441 + 100 * double(block));
			// The codes at the ends (65535 saved as 32767, 0 as -32767), in both channels and
			// in one each.
			const uint8_t ends[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
			std::copy(std::begin(ends), std::end(ends), rgba.begin() + 4 * 20);
			std::vector<uint8_t> surface(bytesPerRow * soundBlockSide, 0xAB);
			for (size_t y = 0; y < size_t(soundBlockSide); ++y)
				for (size_t x = 0; x < size_t(soundBlockSide); ++x) {
					const uint8_t *from = rgba.data() + 4 * (y * soundBlockSide + x);
					uint8_t *to = surface.data() + y * bytesPerRow + 4 * x;
					to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
				}
			fromRgba.addBlock(block, rgba.data());
			fromSurface.addBlockBgra(block, surface.data(), bytesPerRow);
		}
		EXPECT_EQ(fromSurface.s16(), fromRgba.s16());
		EXPECT_EQ(fromSurface.f32(), fromRgba.f32());
		EXPECT_THROW(fromSurface.addBlockBgra(2, std::vector<uint8_t>(bytesPerRow * soundBlockSide).data(), bytesPerRow),
			std::logic_error);
	}
}

TEST(SoundTrack, OptionsOutOfRangeAreRefusedByName)
{
	EXPECT_NO_THROW(checkSoundRate(8000, "--sample-rate"));
	EXPECT_NO_THROW(checkSoundRate(192000, "--sample-rate"));
	EXPECT_NO_THROW(checkSoundSeconds(180, "--seconds"));
	struct Case {
		int rate;
		double seconds;
		const char *message;
	};
	for (const Case &c : {Case{7999, 1, "--sample-rate 7999 is outside 8000 to 192000"},
			 Case{192001, 1, "--sample-rate 192001 is outside"}, Case{44100, 180.5, "--seconds 180.5 is beyond the 180"},
			 Case{44100, 0, "--seconds 0 is not a positive"}, Case{44100, -3, "--seconds -3 is not"},
			 Case{44100, NAN, "is not a positive"}}) {
		try {
			checkSoundRate(c.rate, "--sample-rate");
			checkSoundSeconds(c.seconds, "--seconds");
			ADD_FAILURE() << c.message;
		} catch (const AudioError &error) {
			EXPECT_THAT(error.what(), testing::HasSubstr(c.message));
		}
	}
}

}  // namespace
}  // namespace zel
