// runner/audio/ZelSoundBlocks.h: the arithmetic of a Sound pass around its draws, as the site
// does it. The pass renders blocks of 512×512 samples into an RGBA8 texture, one draw a block;
// texel (x, y), with y counted from the bottom row (the first in memory and read back first),
// holds sample 512·y + x of the block. Each of the two channels the pass returns is encoded
// into two bytes, low then high: v = floor((0.5 + 0.5·c)·65536), bytes v mod 256 and v / 256,
// each clamped to 0..255 by the target, so a texel is (lowL, highL, lowR, highR). The site
// plays v back as -1 + 2·v/65535 and saves it as the 16-bit value v - 32767.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zel {

constexpr int soundBlockSide = 512;
constexpr int64_t soundBlockSamples = int64_t(soundBlockSide) * soundBlockSide;  // 262144
constexpr int soundSiteRate = 44100;
// The site renders a Sound pass for exactly this long (7,938,000 samples at 44.1 kHz, 31 draws)
// and plays silence after it: a longer request has nothing the site would have made.
constexpr double soundSiteSeconds = 180;

// Samples in `seconds` at `rate`: floor(seconds · rate), so that 180 s at 44.1 kHz is
// 7,938,000 and a video of F frames at R fps gets floor(F / R · rate).
int64_t soundSampleCount(double seconds, int rate);
// Draws needed for `samples` samples (the last block is only partly kept).
int64_t soundBlockCount(int64_t samples);

// The uniforms of block `block`'s draw: iSampleOffset and iTimeOffset (and the older
// iBlockOffset, the same seconds).
struct SoundBlock {
	int64_t index = 0;
	int64_t sampleOffset = 0;  // block · 262144
	double timeOffset = 0;     // sampleOffset / rate
};
SoundBlock soundBlock(int64_t block, int rate);

// The sample and time texel (x, y) of a block holds, x and y from 0 to 511.
int64_t soundSampleOfTexel(const SoundBlock &block, int x, int y);
double soundTimeOfTexel(const SoundBlock &block, int x, int y, int rate);

// Where sample `sample` (from 0) is drawn: its block and texel.
struct SoundTexel {
	int64_t block = 0;
	int x = 0;
	int y = 0;
	bool operator==(const SoundTexel &) const = default;
};
SoundTexel soundTexelOfSample(int64_t sample);

// One channel's value as the site's shader encodes it: (low, high), saturated as the RGBA8
// target saturates. A NaN, which the GL leaves undefined, encodes here as (0, 0).
std::pair<uint8_t, uint8_t> encodeSoundValue(double value);
// The 16-bit code of a channel (low + 256·high).
inline unsigned soundCode(uint8_t low, uint8_t high) { return low + 256u * high; }
// The code as a float sample, as the site plays it: -1 + 2·code/65535.
inline float soundCodeToFloat(unsigned code) { return float(-1.0 + 2.0 * code / 65535.0); }
// The code as a 16-bit sample, as the site saves it (code - 32767). The site's own writer wraps
// code 65535 (outputs of 1 - 2^-15 and above) to -32768; here it clamps to 32767.
inline int16_t soundCodeToInt16(unsigned code) { return int16_t(code >= 65535 ? 32767 : int(code) - 32767); }

// Decodes `texels` read-back texels (4 bytes each, in memory order) into interleaved stereo
// samples: 2·texels values into `out`.
void decodeSoundTexels(const uint8_t *rgba, size_t texels, int16_t *out);
void decodeSoundTexels(const uint8_t *rgba, size_t texels, float *out);
// The same from texels as the surface a composition hands over holds them, BGRA: the
// program's (lowL, highL, lowR, highR) come as (lowR, highL, lowL, highR). One pass over the
// bytes, with no reordered copy first.
void decodeSoundTexelsBgra(const uint8_t *bgra, size_t texels, int16_t *out);
void decodeSoundTexelsBgra(const uint8_t *bgra, size_t texels, float *out);

}  // namespace zel
