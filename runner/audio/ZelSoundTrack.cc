// runner/audio/ZelSoundTrack.cc: blocks into samples, and the options' checks.
#include "runner/audio/ZelSoundTrack.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace zel {

// These are the bounds encode applies too, so a rate accepted here is not refused once the track
// is written as WAV.
void checkSoundRate(int rate, const std::string &option)
{
	if (rate < minimumAudioRate || rate > maximumAudioRate)
		throw AudioError(option + " " + std::to_string(rate) + " is outside " + std::to_string(minimumAudioRate) + " to "
			+ std::to_string(maximumAudioRate));
}

void checkSoundSeconds(double seconds, const std::string &option)
{
	std::ostringstream shown;
	shown << seconds;
	// Written as !(seconds > 0) so that NaN fails as well. Infinity is caught here, before the
	// 180-second check.
	if (!(seconds > 0) || !std::isfinite(seconds))
		throw AudioError(option + " " + shown.str() + " is not a positive number of seconds");
	if (seconds > soundSiteSeconds)
		throw AudioError(option + " " + shown.str() + " is beyond the 180 seconds the site renders of a Sound pass");
}

SoundTrack::SoundTrack(int64_t frames, int rate, SampleFormat format)
	: total(std::max<int64_t>(frames, 0)), sampleRate(rate), sampleFormat(format)
{
	// 200 s at 44,100 gives total 8,820,000 and rendered 7,938,000, leaving 882,000 silent frames.
	// blockCount follows `rendered`, so no block is drawn for those.
	rendered = std::min(total, soundSampleCount(soundSiteSeconds, rate));
	// Past the site's length, silence: zero, written now; the rest is each block's to write.
	if (format == SampleFormat::s16) {
		// UnsetSamples makes this resize leave the values unset, so the silent tail has to be
		// filled explicitly.
		shorts.resize(size_t(total) * 2);
		std::fill(shorts.begin() + 2 * rendered, shorts.end(), int16_t(0));
	} else {
		floats.resize(size_t(total) * 2);
		std::fill(floats.begin() + 2 * rendered, floats.end(), 0.0f);
	}
}

void SoundTrack::addBlock(int64_t block, const uint8_t *rgba)
{
	// This check keeps `first` below `rendered`, so the count below is at least 1 and the writes
	// stay inside the vector.
	if (block < 0 || block >= blockCount())
		throw std::logic_error("SoundTrack::addBlock: block " + std::to_string(block) + " of "
			+ std::to_string(blockCount()));
	int64_t first = block * soundBlockSamples;
	// The last block is usually partial: with 7,938,000 frames, block 30 starts at 7,864,320 and
	// keeps 73,680 texels.
	size_t count = size_t(std::min(soundBlockSamples, rendered - first));
	if (sampleFormat == SampleFormat::s16)
		decodeSoundTexels(rgba, count, shorts.data() + 2 * first);
	else
		decodeSoundTexels(rgba, count, floats.data() + 2 * first);
}

void SoundTrack::addBlockBgra(int64_t block, const uint8_t *bgra, size_t bytesPerRow)
{
	if (block < 0 || block >= blockCount())
		throw std::logic_error("SoundTrack::addBlockBgra: block " + std::to_string(block) + " of "
			+ std::to_string(blockCount()));
	int64_t first = block * soundBlockSamples;
	size_t count = size_t(std::min(soundBlockSamples, rendered - first));
	const size_t row = size_t(soundBlockSide);
	// Goes row by row because bytesPerRow may exceed the 2048 bytes of texels. For 73,680 texels
	// it reads 144 rows, the last one giving 464 texels.
	for (size_t done = 0, y = 0; done < count; done += row, ++y) {
		size_t texels = std::min(row, count - done);
		const uint8_t *from = bgra + y * bytesPerRow;
		size_t at = 2 * (size_t(first) + done);
		if (sampleFormat == SampleFormat::s16)
			decodeSoundTexelsBgra(from, texels, shorts.data() + at);
		else
			decodeSoundTexelsBgra(from, texels, floats.data() + at);
	}
}

// Each block must have been added first, as unset samples would be written too. The zel:: below is
// needed because this member hides the free function.
void SoundTrack::writeWav(const std::string &path) const
{
	if (sampleFormat == SampleFormat::s16)
		zel::writeWav(path, sampleRate, 2, shorts.data(), size_t(total));
	else
		zel::writeWav(path, sampleRate, 2, floats.data(), size_t(total));
}

void SoundTrack::writeRaw(int fd) const
{
	// writeRawSamples takes values, so it gets size(), twice the frame count that writeWav is
	// given.
	if (sampleFormat == SampleFormat::s16)
		writeRawSamples(fd, shorts.data(), shorts.size());
	else
		writeRawSamples(fd, floats.data(), floats.size());
}

}  // namespace zel
