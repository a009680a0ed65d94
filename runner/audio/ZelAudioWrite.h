// runner/audio/ZelAudioWrite.h: rendered samples out, as a WAV file (through libsndfile) or as
// raw interleaved little-endian samples (for `-o -`). A WAV file is written by the runner's rule
// for outputs (runner/ZelRunnerFile.h): whole or not at all, links and pipes as it says. Any
// thread.
#pragma once

#include "runner/audio/ZelAudioDecode.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

enum class SampleFormat { s16, f32 };

// The bytes of a WAV file of `frames` frames of `channels` interleaved samples at `rate`: 16-bit
// PCM from int16 samples, 32-bit float from float samples. Throws AudioError for a rate outside
// minimumAudioRate..maximumAudioRate or channels outside 1..8.
std::string encodeWav(int rate, int channels, const int16_t *samples, size_t frames);
std::string encodeWav(int rate, int channels, const float *samples, size_t frames);

// encodeWav's bytes written to `path`. Throws AudioError as encodeWav does, and RunnerError
// (file) when the file cannot be written; nothing is left at `path` then.
void writeWav(const std::string &path, int rate, int channels, const int16_t *samples, size_t frames);
void writeWav(const std::string &path, int rate, int channels, const float *samples, size_t frames);

// Writes `count` samples to descriptor `fd` as raw little-endian values, retrying short writes
// and EINTR. Throws AudioError when the descriptor refuses them (a closed pipe, a full disk).
void writeRawSamples(int fd, const int16_t *samples, size_t count);
void writeRawSamples(int fd, const float *samples, size_t count);

}  // namespace zel
