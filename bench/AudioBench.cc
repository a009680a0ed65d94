// bench/AudioBench.cc: the music channel's analyser. The system side is one frame's texture
// as a sequence computes it (the window gathered from the track, the transform, smoothing,
// decibels and both rows); the floor is the bare 2048-point transform and its magnitudes,
// straight from libavutil. AudioAnalyserReplay is what a shard that starts a minute into a
// 60 fps sequence pays once for the smoothing to be exact.
//
// AudioMusicChannelFrame is a whole frame that reads a music channel as zelrun renders one: a
// raw 640x480 draw (the render, on llvmpipe's threads) while the worker computes the channel's
// texture, then the 512x2 picture made into a shared-memory surface, as a runner hands it to
// the composition; AudioStaticPictureFrame is the same frame reading a still 512x2 picture.
#include "bench/BenchSupport.h"
#include "bench/RawEgl.h"
#include "runner/ZelRunnerImage.h"
#include "runner/audio/ZelAudioAnalyser.h"
#include "runner/audio/ZelAudioWrite.h"
#include "runner/zelrun/ZelRunMusicChannels.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/tx.h>
}

#include <cmath>
#include <complex>
#include <vector>

namespace {

zel::DecodedAudio testTrack()
{
	zel::DecodedAudio track;
	track.rate = 44100;
	track.channels = 2;
	track.samples.resize(size_t(2 * 44100 * 20));
	for (size_t i = 0; i < track.samples.size() / 2; ++i) {
		double t = double(i) / 44100;
		track.samples[2 * i] = float(0.5 * std::sin(2 * M_PI * (200 + 50 * t) * t));
		track.samples[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 3000 * t));
	}
	return track;
}

void AudioAnalyserFrame(benchmark::State &state)
{
	zel::MusicChannel channel(testTrack(), 60);
	int64_t frame = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(channel.texture(frame).data());
		++frame;  // on into the track's loops: an earlier frame would replay from frame 0
	}
}
BENCHMARK(AudioAnalyserFrame);

void AudioRawTransform(benchmark::State &state)
{
	AVTXContext *context = nullptr;
	av_tx_fn run = nullptr;
	double scale = 1;
	av_tx_init(&context, &run, AV_TX_DOUBLE_RDFT, 0, zel::analyserWindow, &scale, 0);
	std::vector<double> in(zel::analyserWindow);
	std::vector<std::complex<double>> out(zel::analyserWindow / 2 + 1);
	std::vector<double> magnitude(zel::analyserWindow / 2);
	for (int n = 0; n < zel::analyserWindow; ++n)
		in[size_t(n)] = std::sin(n * 0.1);
	for (auto _ : state) {
		run(context, out.data(), in.data(), sizeof(double));
		for (size_t k = 0; k < magnitude.size(); ++k)
			magnitude[k] = std::sqrt(out[k].real() * out[k].real() + out[k].imag() * out[k].imag());
		benchmark::DoNotOptimize(magnitude.data());
	}
	av_tx_uninit(&context);
}
BENCHMARK(AudioRawTransform);

void AudioAnalyserReplay(benchmark::State &state)
{
	zel::DecodedAudio track = testTrack();
	for (auto _ : state) {
		zel::MusicChannel channel(track, 60);
		benchmark::DoNotOptimize(channel.texture(state.range(0)).data());
	}
}
BENCHMARK(AudioAnalyserReplay)->Arg(3600)->Unit(benchmark::kMillisecond);

zel::bench::RawEgl &egl()
{
	static zel::bench::RawEgl context(zel::bench::glimraFragmentSource());
	return context;
}

void AudioMusicChannelFrame(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	zel::DecodedAudio track = testTrack();
	std::string file = folder.path + "/track.wav";
	zel::writeWav(file, track.rate, track.channels, track.samples.data(), size_t(track.frames()));
	zel::shadertoy::ProgramInputs program;
	program.audioChannels.push_back({"channel0", 0, file, true, true, false, "channel 0"});
	zel::run::MusicChannels music(program, zel::run::ChannelVideoFiles{}, 60);
	long frame = 0;
	for (auto _ : state) {
		zel::FrameInputs inputs;
		music.at(frame, inputs);
		egl().draw(640, 480, float(frame++) / 60);
		for (const auto &[name, picture] : inputs.pictures) {
			zel::RunnerSurface surface = zel::makeInterprocessImage(*picture, false);
			benchmark::DoNotOptimize(surface.identifier());
		}
	}
}
BENCHMARK(AudioMusicChannelFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void AudioStaticPictureFrame(benchmark::State &state)
{
	zel::RunnerImage picture{512, 2, std::vector<uint8_t>(size_t(512) * 2 * 4, 128)};
	long frame = 0;
	for (auto _ : state) {
		egl().draw(640, 480, float(frame++) / 60);
		zel::RunnerSurface surface = zel::makeInterprocessImage(picture, false);
		benchmark::DoNotOptimize(surface.identifier());
	}
}
BENCHMARK(AudioStaticPictureFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
