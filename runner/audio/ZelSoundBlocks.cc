// runner/audio/ZelSoundBlocks.cc: the block layout and the two-byte encoding.
#include "runner/audio/ZelSoundBlocks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zel {

int64_t soundSampleCount(double seconds, int rate)
{
	if (!(seconds > 0) || rate <= 0)
		return 0;
	// The epsilon keeps a product that should be whole (1/30 s · 44100) from rounding down.
	return int64_t(std::floor(seconds * rate + 1e-9));
}

int64_t soundBlockCount(int64_t samples)
{
	return samples <= 0 ? 0 : (samples + soundBlockSamples - 1) / soundBlockSamples;
}

SoundBlock soundBlock(int64_t block, int rate)
{
	SoundBlock result;
	result.index = block;
	result.sampleOffset = block * soundBlockSamples;
	result.timeOffset = rate > 0 ? double(result.sampleOffset) / rate : 0;
	return result;
}

int64_t soundSampleOfTexel(const SoundBlock &block, int x, int y)
{
	return block.sampleOffset + int64_t(soundBlockSide) * y + x;
}

double soundTimeOfTexel(const SoundBlock &block, int x, int y, int rate)
{
	return block.timeOffset + double(x + int64_t(soundBlockSide) * y) / rate;
}

SoundTexel soundTexelOfSample(int64_t sample)
{
	SoundTexel texel;
	texel.block = sample / soundBlockSamples;
	int64_t within = sample % soundBlockSamples;
	texel.x = int(within % soundBlockSide);
	texel.y = int(within / soundBlockSide);
	return texel;
}

std::pair<uint8_t, uint8_t> encodeSoundValue(double value)
{
	if (std::isnan(value))
		return {0, 0};
	double v = std::floor((0.5 + 0.5 * value) * 65536.0);
	// GLSL's mod is x - 256·floor(x/256): never negative. The clamps are the RGBA8 target's.
	double high = std::floor(v / 256.0);
	double low = v - 256.0 * high;
	return {uint8_t(std::clamp(low, 0.0, 255.0)), uint8_t(std::clamp(high, 0.0, 255.0))};
}

void decodeSoundTexels(const uint8_t *rgba, size_t texels, int16_t *out)
{
	for (size_t i = 0; i < texels; ++i, rgba += 4) {
		out[2 * i] = soundCodeToInt16(soundCode(rgba[0], rgba[1]));
		out[2 * i + 1] = soundCodeToInt16(soundCode(rgba[2], rgba[3]));
	}
}

void decodeSoundTexels(const uint8_t *rgba, size_t texels, float *out)
{
	for (size_t i = 0; i < texels; ++i, rgba += 4) {
		out[2 * i] = soundCodeToFloat(soundCode(rgba[0], rgba[1]));
		out[2 * i + 1] = soundCodeToFloat(soundCode(rgba[2], rgba[3]));
	}
}

namespace {

// A texel as one little-endian word in, its two samples as one word out, without a branch
// (soundCodeToInt16: code − 32767, and 65535 as 32767).
inline uint32_t samplesOfBgraTexel(uint32_t texel)
{
	uint32_t left = ((texel >> 16) & 0xffu) | (texel & 0xff00u);
	uint32_t right = (texel & 0xffu) | ((texel >> 16) & 0xff00u);
	return ((std::min(left, 65534u) - 32767u) & 0xffffu) | ((std::min(right, 65534u) - 32767u) << 16);
}

}  // namespace

void decodeSoundTexelsBgra(const uint8_t *bgra, size_t texels, int16_t *out)
{
	// Sixteen texels at a time, a loop of known length that the compiler makes vector code of:
	// this thread shares the cores with the draw of the next block.
	static_assert(std::endian::native == std::endian::little);
	constexpr size_t run = 16;
	size_t i = 0;
	for (; i + run <= texels; i += run) {
		uint32_t in[run], done[run];
		std::memcpy(in, bgra + 4 * i, sizeof in);
		for (size_t j = 0; j < run; ++j)
			done[j] = samplesOfBgraTexel(in[j]);
		std::memcpy(out + 2 * i, done, sizeof done);
	}
	for (; i < texels; ++i) {
		uint32_t texel;
		std::memcpy(&texel, bgra + 4 * i, 4);
		uint32_t samples = samplesOfBgraTexel(texel);
		std::memcpy(out + 2 * i, &samples, 4);
	}
}

void decodeSoundTexelsBgra(const uint8_t *bgra, size_t texels, float *out)
{
	for (size_t i = 0; i < texels; ++i, bgra += 4) {
		out[2 * i] = soundCodeToFloat(soundCode(bgra[2], bgra[1]));
		out[2 * i + 1] = soundCodeToFloat(soundCode(bgra[0], bgra[3]));
	}
}

}  // namespace zel
