// runner/audio/ZelAudioDecode.h: a local audio file (MP3, OGG, WAV, FLAC and whatever else the
// system's decoders read) decoded to interleaved float samples at a chosen rate and channel
// count. The file is read through its own descriptor only: no protocol, network address or
// second file is ever opened on the file's behalf (a playlist format that names others fails).
// Pure functions of their arguments; any thread may call them, at the same time too.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel {

// A file that cannot be read or decoded, or a request out of range; the message names the file
// and is fit to show.
struct AudioError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Decoded samples, interleaved (left, right, left, ... for two channels). The caller owns them.
struct DecodedAudio {
	int rate = 0;
	int channels = 0;
	std::vector<float> samples;

	int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
	double seconds() const { return rate ? double(frames()) / rate : 0; }
};

// The rates the decoder and the writers accept.
constexpr int minimumAudioRate = 8000;
constexpr int maximumAudioRate = 192000;

// The longest track decoded by default: 20 minutes of stereo at 44.1 kHz is about 420 MB of
// floats, the most a channel should hold in memory.
constexpr double defaultMaximumAudioSeconds = 1200;

// Decodes the first audio stream of the file at `path`, resampled to `rate` and mixed to
// `channels` (1 or 2). A mono file asked for in stereo gets both channels equal; stereo to mono
// is (left + right) / 2, as a WebAudio graph mixes it; more channels than two are first mixed to
// stereo by the resampler's standard matrix. Throws AudioError for a file that is missing, not
// a regular file, has no audio stream, cannot be decoded at all, or decodes to more than
// `maximumSeconds`, and for a rate outside minimumAudioRate..maximumAudioRate or a channel count
// other than 1 or 2. Single damaged packets inside an otherwise good stream are skipped, as
// players do.
DecodedAudio decodeAudioFile(const std::string &path, int rate, int channels,
	double maximumSeconds = defaultMaximumAudioSeconds);

}  // namespace zel
