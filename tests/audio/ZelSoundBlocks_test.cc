// The Sound pass's block layout and two-byte encoding, as tables of the site's values.
#include "runner/audio/ZelSoundBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zel {
namespace {

TEST(SoundBlocks, TheSiteLengthIsThirtyOneBlocks)
{
	// 180 s · 44100 is 7938000 samples, or 30.28 blocks of 262144; the count rounds up, so the
	// last block is only partly used.
	EXPECT_EQ(soundSampleCount(soundSiteSeconds, soundSiteRate), 7938000);
	EXPECT_EQ(soundBlockCount(7938000), 31);
	EXPECT_EQ(soundBlockCount(soundBlockSamples), 1);
	EXPECT_EQ(soundBlockCount(soundBlockSamples + 1), 2);
	EXPECT_EQ(soundBlockCount(0), 0);
	// A video's length: 7 frames at 30 fps at 44.1 kHz is exactly 10290 samples.
	EXPECT_EQ(soundSampleCount(7 / 30.0, 44100), 10290);
	EXPECT_EQ(soundSampleCount(-1, 44100), 0);
}

TEST(SoundBlocks, TexelsMapToSamplesAndTimes)
{
	// The sample is block · 262144 + y · 512 + x, so the last row is 7864320 + 50688 + 17 =
	// 7915025.
	struct Case {
		int64_t block;
		int x, y;
		int64_t sample;
		double time;  // at 44.1 kHz
	};
	const Case cases[] = {
		{0, 0, 0, 0, 0.0},
		{0, 1, 0, 1, 1 / 44100.0},
		{0, 511, 0, 511, 511 / 44100.0},
		{0, 0, 1, 512, 512 / 44100.0},
		{0, 511, 511, 262143, 262143 / 44100.0},
		{1, 0, 0, 262144, 262144 / 44100.0},
		{30, 17, 99, 30 * 262144 + 99 * 512 + 17, (30 * 262144 + 99 * 512 + 17) / 44100.0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.sample);
		SoundBlock block = soundBlock(c.block, 44100);
		EXPECT_EQ(block.sampleOffset, c.block * 262144);
		EXPECT_DOUBLE_EQ(block.timeOffset, c.block * 262144 / 44100.0);
		EXPECT_EQ(soundSampleOfTexel(block, c.x, c.y), c.sample);
		// The time may be summed from the block's start and the place within it, so its last bits
		// can differ from a single division. The tolerance is still far below one sample, about
		// 2.3e-5 s.
		EXPECT_NEAR(soundTimeOfTexel(block, c.x, c.y, 44100), c.time, 1e-12);
		EXPECT_EQ(soundTexelOfSample(c.sample), (SoundTexel{c.block, c.x, c.y}));
	}
}

TEST(SoundBlocks, ValuesEncodeAndDecodeAsTheSiteDoes)
{
	// The code is low + 256 · high, from (value + 1) · 32768: 0.5 gives 49152, bytes 0 and 192. It
	// is saved as code - 32767 and played as -1 + 2 · code / 65535. Code 65535 would save as
	// 32768, one too many for 16 bits, so 32767 is expected.
	struct Case {
		double value;
		uint8_t low, high;
		int16_t saved;
		float played;
	};
	const Case cases[] = {
		{0.0, 0, 128, 1, float(-1 + 2 * 32768 / 65535.0)},
		{-1.0, 0, 0, -32767, -1.0f},
		// +1 saturates the high byte: it plays as 0.99222.
		{1.0, 0, 255, 65280 - 32767, float(-1 + 2 * 65280 / 65535.0)},
		{1.0 - std::ldexp(1.0, -15), 255, 255, 32767, 1.0f},
		{0.5, 0, 192, 49152 - 32767, float(-1 + 2 * 49152 / 65535.0)},
		{-0.5, 0, 64, 16384 - 32767, float(-1 + 2 * 16384 / 65535.0)},
		// Beyond the range only the low byte moves (the ripple of a hard clip).
		{1.5, 0, 255, 65280 - 32767, float(-1 + 2 * 65280 / 65535.0)},
		{1.0 + 100.0 / 32768, 100, 255, 65380 - 32767, float(-1 + 2 * 65380 / 65535.0)},
		{-2.0, 0, 0, -32767, -1.0f},
		{-1.0 - 1.0 / 32768, 255, 0, 255 - 32767, float(-1 + 2 * 255 / 65535.0)},
		{NAN, 0, 0, -32767, -1.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		// Past the top the low byte wraps while the high one stays at 255: 1 + 100 / 32768 scales
		// to 65636, which leaves low 100 and code 65380.
		auto [low, high] = encodeSoundValue(c.value);
		EXPECT_EQ(low, c.low);
		EXPECT_EQ(high, c.high);
		EXPECT_EQ(soundCodeToInt16(soundCode(low, high)), c.saved);
		EXPECT_FLOAT_EQ(soundCodeToFloat(soundCode(low, high)), c.played);
	}
}

TEST(SoundBlocks, ReadBackTexelsDecodeToInterleavedStereo)
{
	// Two texels: (left 0.5, right -0.5) and (left -1, right 0).
	const uint8_t rgba[] = {0, 192, 0, 64, 0, 0, 0, 128};
	// Each texel holds left low, left high, right low, right high, so 2 texels (8 bytes) become 4
	// samples. The type of the output pointer picks the format.
	std::vector<int16_t> s16(4);
	decodeSoundTexels(rgba, 2, s16.data());
	// The last value is 1, not 0: a sound value of 0 has code 32768, and 32768 - 32767 = 1.
	EXPECT_EQ(s16, (std::vector<int16_t>{49152 - 32767, 16384 - 32767, -32767, 1}));
	std::vector<float> f32(4);
	decodeSoundTexels(rgba, 2, f32.data());
	EXPECT_FLOAT_EQ(f32[0], float(-1 + 2 * 49152 / 65535.0));
	EXPECT_FLOAT_EQ(f32[1], float(-1 + 2 * 16384 / 65535.0));
	EXPECT_FLOAT_EQ(f32[2], -1.0f);
	EXPECT_FLOAT_EQ(f32[3], float(-1 + 2 * 32768 / 65535.0));
}

}  // namespace
}  // namespace zel
