// runner/audio/ZelAudioAnalyser.h: the 512×2 texture a music, streamed-music or microphone
// channel reads, computed from a track as a browser's default analyser node computes it each
// frame: row 0 the spectrum (bins 0 to 511 of a 2048-point transform, Blackman window, smoothed
// over frames, from -100 to -30 dB onto 0 to 255), row 1 the waveform (the oldest 512 of the
// 2048 newest samples, 128 · (1 + x)). Each row is 512 bytes; the texture is row 0 then row 1.
//
// The smoothing makes a frame depend on every frame before it. MusicChannel::texture(frame)
// follows the recurrence exactly from frame 0 (skipped frames cost one transform each, about
// 10 µs: an hour at 60 frames a second replays in a few seconds), so frame n is the same bytes
// whether a run started at frame 0 or at frame n - 1 or n.
//
// Not thread-safe: one SpectrumAnalyser or MusicChannel per thread; several may run at once.
#pragma once

#include "runner/audio/ZelAudioDecode.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel {

// The analyser's parameters; the defaults are the browser's, which the site never changes.
struct AnalyserSettings {
	double smoothing = 0.8;  // smoothingTimeConstant
	double minDecibels = -100;
	double maxDecibels = -30;
};

constexpr int analyserWindow = 2048;  // fftSize
constexpr int audioTextureWidth = 512;
constexpr int audioTextureBytes = 2 * audioTextureWidth;
using AudioTexture = std::array<uint8_t, audioTextureBytes>;

// Frames of pre-roll after which starting the smoothing from zero instead of from its true
// value changes no byte by more than one, for any input of peak |x| <= 2: the missing term
// decays as 0.8^k from at most 0.42 · 2 (the window's mean times the peak), and a byte is
// 70/255 dB, which an error below 3.1 % of a value of at least -100 dB (1e-5) cannot cross
// twice; 0.84 · 0.8^67 < 3.1e-7. MusicChannel does not need it (it replays from frame 0); a
// caller that cannot replay may start this many frames early.
constexpr int analyserPreRollFrames = 67;

// One analyser: the smoothing state and the transform. analyse() is one frame's
// getByteFrequencyData and getByteTimeDomainData.
class SpectrumAnalyser {
public:
	explicit SpectrumAnalyser(AnalyserSettings settings = {});
	~SpectrumAnalyser();
	SpectrumAnalyser(const SpectrumAnalyser &) = delete;
	SpectrumAnalyser &operator=(const SpectrumAnalyser &) = delete;

	// `window` holds the 2048 newest mono samples, oldest first. Advances the smoothing by one
	// frame and writes both rows into `texture`.
	void analyse(const float *window, AudioTexture &texture);
	// Advances the smoothing by one frame without producing bytes (a replayed frame).
	void advance(const float *window);
	// Back to the state before the first frame (smoothing all zero).
	void reset();

	// The smoothed magnitudes of bins 0..1023 (the state the next frame starts from). Kept in
	// single precision, as the browser keeps them, so that rounding drifts the same way.
	const std::vector<float> &smoothed() const { return state; }

private:
	struct Transform;
	AnalyserSettings settings;
	std::unique_ptr<Transform> transform;
	std::vector<double> window;
	std::vector<float> state;
};

// What a channel's track does past its end: the site's audio element loops; "stop" leaves
// silence (and a time held at the track's length).
enum class TrackEnd { loop, stop };

// A music channel over one decoded track. Frames are numbered from 0 at the start of playback
// and come at `framesPerSecond`; frame n analyses the 2048 samples before sample
// floor(n · rate / framesPerSecond) of the stream (silence before the track starts, the track
// repeated or followed by silence after its end).
class MusicChannel {
public:
	// `track` is downmixed to mono here if it is stereo. Throws AudioError for a frame rate that
	// is not positive and finite.
	MusicChannel(DecodedAudio track, double framesPerSecond, TrackEnd end = TrackEnd::loop,
		AnalyserSettings settings = {});

	// Frame `frame`'s texture. Frames after the last one asked for advance the smoothing through
	// the frames between; an earlier frame replays from frame 0. Negative frames are frame 0.
	const AudioTexture &texture(int64_t frame);
	// iChannelTime at that frame: seconds into the track (wrapping at each loop; held at the
	// track's length once a stopping track has ended).
	double channelTime(int64_t frame) const;
	// The stream's sample index that ends frame `frame`'s window.
	int64_t windowEnd(int64_t frame) const;

	double seconds() const { return double(mono.size()) / rate; }

private:
	void fillWindow(int64_t end);

	std::vector<float> mono;
	int rate;
	double framesPerSecond;
	TrackEnd end;
	SpectrumAnalyser analyser;
	std::vector<float> window;
	int64_t done = -1;  // the last frame the smoothing has taken in
	AudioTexture current{};
};

}  // namespace zel
