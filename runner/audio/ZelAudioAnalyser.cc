// runner/audio/ZelAudioAnalyser.cc: the analyser's arithmetic, step by step as the browser's
// analyser does it, with the transform from the system's FFmpeg: libavutil's real transform in
// double precision, whose code is the same on every x86-64 processor (its hand-written
// variants are single precision), so that two machines of a split render compute the same bits.
#include "runner/audio/ZelAudioAnalyser.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <complex>

namespace zel {

struct SpectrumAnalyser::Transform {
	AVTXContext *context = nullptr;
	av_tx_fn run = nullptr;
	std::vector<double> in;
	std::vector<std::complex<double>> out;
	~Transform() { av_tx_uninit(&context); }
};

SpectrumAnalyser::SpectrumAnalyser(AnalyserSettings settings)
	: settings(settings), transform(std::make_unique<Transform>()), window(analyserWindow),
	  state(analyserWindow / 2, 0.0f)
{
	// Blackman with alpha 0.16: a0 = 0.42, a1 = 0.5, a2 = 0.08, over n / N.
	for (int n = 0; n < analyserWindow; ++n) {
		double x = double(n) / analyserWindow;
		window[n] = 0.42 - 0.5 * std::cos(2 * M_PI * x) + 0.08 * std::cos(4 * M_PI * x);
	}
	double scale = 1.0;
	if (av_tx_init(&transform->context, &transform->run, AV_TX_DOUBLE_RDFT, 0, analyserWindow, &scale, 0) < 0)
		throw std::logic_error("SpectrumAnalyser: the real transform of 2048 points could not be set up");
	transform->in.resize(analyserWindow);
	transform->out.resize(analyserWindow / 2 + 1);
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

void SpectrumAnalyser::reset()
{
	std::fill(state.begin(), state.end(), 0.0f);
}

void SpectrumAnalyser::advance(const float *samples)
{
	for (int n = 0; n < analyserWindow; ++n)
		transform->in[n] = double(samples[n]) * window[n];
	transform->run(transform->context, transform->out.data(), transform->in.data(), sizeof(double));
	const double k = std::clamp(settings.smoothing, 0.0, 1.0);
	for (int i = 0; i < analyserWindow / 2; ++i) {
		// sqrt of the squares, not hypot, which guards against overflow these magnitudes
		// (at most 1024) cannot reach and took 40 % of a frame. The two differ by an ulp of a
		// double at most, far below the single-precision state.
		const std::complex<double> bin = transform->out[i];
		double magnitude = std::sqrt(bin.real() * bin.real() + bin.imag() * bin.imag()) / analyserWindow;
		float smoothed = float(k * state[i] + (1 - k) * magnitude);
		state[i] = std::isfinite(smoothed) ? smoothed : 0.0f;
	}
}

void SpectrumAnalyser::analyse(const float *samples, AudioTexture &texture)
{
	advance(samples);
	const double range = settings.maxDecibels - settings.minDecibels;
	const double scale = range > 0 ? 255.0 / range : 255.0;
	for (int i = 0; i < audioTextureWidth; ++i) {
		// A zero magnitude is minus infinity decibels: byte 0.
		double value = state[i] > 0 ? scale * (20 * std::log10(double(state[i])) - settings.minDecibels) : 0.0;
		texture[i] = uint8_t(std::clamp(value, 0.0, 255.0));
	}
	// The oldest samples of the window: a 512-byte array gets the first of the time-ordered
	// 2048. In single precision, as the browser computes it: 1 + x rounds, and a sample just
	// below a byte's edge lands on it there.
	for (int i = 0; i < audioTextureWidth; ++i) {
		float value = 128.0f * (samples[i] + 1.0f);
		texture[audioTextureWidth + i] = uint8_t(std::clamp(value, 0.0f, 255.0f));
	}
}

MusicChannel::MusicChannel(DecodedAudio track, double framesPerSecond, TrackEnd end, AnalyserSettings settings)
	: rate(track.rate), framesPerSecond(framesPerSecond), end(end), analyser(settings), window(analyserWindow)
{
	if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond))
		throw AudioError("a music channel needs a positive frame rate");
	if (rate <= 0)
		throw AudioError("a music channel's track has no sample rate");
	if (track.channels == 1) {
		mono = std::move(track.samples);
	} else if (track.channels == 2) {
		mono.resize(track.samples.size() / 2);
		for (size_t i = 0; i < mono.size(); ++i)
			mono[i] = 0.5f * (track.samples[2 * i] + track.samples[2 * i + 1]);
	} else if (track.channels != 0) {
		throw AudioError("a music channel's track has " + std::to_string(track.channels) + " channels");
	}
}

int64_t MusicChannel::windowEnd(int64_t frame) const
{
	frame = std::max<int64_t>(frame, 0);
	// A whole-number rate ratio (44100 / 30) must land on its exact sample, not one below it
	// when the division rounds down by an ulp.
	return int64_t(std::floor(double(frame) * rate / framesPerSecond + 1e-9));
}

double MusicChannel::channelTime(int64_t frame) const
{
	int64_t at = windowEnd(frame);
	int64_t length = int64_t(mono.size());
	if (length == 0)
		return 0;
	if (end == TrackEnd::loop)
		return double(at % length) / rate;
	return double(std::min(at, length)) / rate;
}

void MusicChannel::fillWindow(int64_t stop)
{
	// Copied a run at a time (a division per sample cost as much as the transform).
	const int64_t length = int64_t(mono.size());
	int64_t at = stop - analyserWindow;
	int n = 0;
	if (at < 0) {
		n = int(std::min<int64_t>(-at, analyserWindow));
		std::fill(window.begin(), window.begin() + n, 0.0f);
		at = 0;
	}
	while (n < analyserWindow) {
		int64_t from = end == TrackEnd::loop && length > 0 ? at % length : at;
		if (from >= length) {
			std::fill(window.begin() + n, window.end(), 0.0f);
			break;
		}
		int take = int(std::min<int64_t>(analyserWindow - n, length - from));
		std::copy(mono.begin() + from, mono.begin() + from + take, window.begin() + n);
		n += take;
		at += take;
	}
}

const AudioTexture &MusicChannel::texture(int64_t frame)
{
	frame = std::max<int64_t>(frame, 0);
	if (frame == done)
		return current;
	if (frame < done) {
		analyser.reset();
		done = -1;
	}
	for (int64_t skipped = done + 1; skipped < frame; ++skipped) {
		fillWindow(windowEnd(skipped));
		analyser.advance(window.data());
	}
	fillWindow(windowEnd(frame));
	analyser.analyse(window.data(), current);
	done = frame;
	return current;
}

}  // namespace zel
