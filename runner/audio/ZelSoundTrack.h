// runner/audio/ZelSoundTrack.h: a Sound pass's samples gathered from its draws' read-backs, and
// the checks of the options that size it. The node draws block 0, 1, ... (runner/audio/
// ZelSoundBlocks.h gives each draw's uniforms) and hands each block's 512×512 RGBA8 pixels,
// read back bottom row first, to addBlock; the track keeps the samples the length asks for
// and writes them as a WAV file or raw samples. One thread at a time.
#pragma once

#include "runner/audio/ZelAudioWrite.h"
#include "runner/audio/ZelSoundBlocks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// Throws AudioError naming `option` (say "--sample-rate") for a rate outside 8,000 to 192,000.
void checkSoundRate(int rate, const std::string &option);
// Throws AudioError naming `option` (say "--seconds") for a length that is not positive or is
// beyond the 180 s the site renders of a Sound pass.
void checkSoundSeconds(double seconds, const std::string &option);

// An allocator whose elements start without a value: a track's samples are each written by
// its blocks' decoding, so its memory is first touched there, while the composition draws the
// next block, instead of all at once before the first draw.
template <typename T>
struct UnsetSamples : std::allocator<T> {
	template <typename U>
	struct rebind {
		using other = UnsetSamples<U>;
	};
	UnsetSamples() = default;
	template <typename U>
	UnsetSamples(const UnsetSamples<U> &) noexcept
	{
	}
	template <typename U>
	void construct(U *at) noexcept
	{
		::new (static_cast<void *>(at)) U;
	}
	template <typename U, typename... Arguments>
	void construct(U *at, Arguments &&...arguments)
	{
		::new (static_cast<void *>(at)) U(std::forward<Arguments>(arguments)...);
	}
};

class SoundTrack {
public:
	// `frames` stereo frames at `rate`, stored as `format`. Frames past the site's 180 s (a
	// video longer than that) are silence, as the site plays them: zero, not the code of 0.
	SoundTrack(int64_t frames, int rate, SampleFormat format);

	// Draws the track needs: the blocks that hold its first min(frames, 180 s) samples.
	int64_t blockCount() const { return soundBlockCount(rendered); }
	// Block `block`'s read-back: 512·512·4 bytes, rows bottom first. Samples of it beyond the
	// length are dropped, as the site drops them. Throws std::logic_error for a block out of range.
	void addBlock(int64_t block, const uint8_t *rgba);
	// The same from a composition's surface as it is handed over: rows bottom first, each
	// `bytesPerRow` apart, texels BGRA (decodeSoundTexelsBgra).
	void addBlockBgra(int64_t block, const uint8_t *bgra, size_t bytesPerRow);

	int64_t frames() const { return total; }
	int rate() const { return sampleRate; }
	SampleFormat format() const { return sampleFormat; }
	// Interleaved stereo, left first; the one of the two that the format fills. The samples of
	// a block not yet added have no value; those past the site's length are zero.
	const std::vector<int16_t, UnsetSamples<int16_t>> &s16() const { return shorts; }
	const std::vector<float, UnsetSamples<float>> &f32() const { return floats; }

	// The WAV file (16-bit PCM or 32-bit float, by the format); see writeWav.
	void writeWav(const std::string &path) const;
	// Raw little-endian interleaved samples to `fd` (`-o -`); see writeRawSamples.
	void writeRaw(int fd) const;

private:
	int64_t total;
	int64_t rendered;  // the part the site renders: min(total, 180 s)
	int sampleRate;
	SampleFormat sampleFormat;
	std::vector<int16_t, UnsetSamples<int16_t>> shorts;
	std::vector<float, UnsetSamples<float>> floats;
};

}  // namespace zel
