// bench/MediaBench.cc: a frame that reads a 1920×1080 H.264 video channel against a frame that
// reads a static picture of that size. Each frame is a raw 1920×1080 draw (the render, on
// llvmpipe's threads) and then the channel's picture made into a shared-memory surface, as a
// runner hands it to the composition: for the video, the frame at the next output time, which
// the reader's own thread decoded while the draw ran. The ratio is what decoding ahead costs a
// frame when it keeps up.
#include "bench/BenchSupport.h"
#include "bench/RawEgl.h"
#include "runner/ZelRunnerImage.h"
#include "runner/media/ZelVideoReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// A 10 s 1920×1080 video at 30 frames a second, made once per process by the real ffmpeg:
// testsrc2 moves in every frame, so no frame is a copy of the one before.
const std::string &video()
{
	static zel::bench::TempFolder folder;
	static const std::string path = [] {
		std::string file = folder.path + "/channel.mp4";
		int status = zel::bench::runProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
			"testsrc2=size=1920x1080:rate=30:duration=10", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
			"-pix_fmt", "yuv420p", file});
		if (status != 0)
			abort();
		return file;
	}();
	return path;
}

zel::bench::RawEgl &egl()
{
	static zel::bench::RawEgl context(zel::bench::glimraFragmentSource());
	return context;
}

void VideoChannelFrame(benchmark::State &state)
{
	zel::media::VideoReader reader(video());
	int64_t frame = 0;
	for (auto _ : state) {
		egl().draw(1920, 1080, float(frame) / 30);
		const zel::RunnerImage &picture = reader.frameAt(zel::media::MediaTime{frame++, 30});
		zel::RunnerSurface surface = zel::makeInterprocessImage(picture, false);
		benchmark::DoNotOptimize(surface.identifier());
	}
	state.counters["seeks"] = double(reader.seeks());
}
BENCHMARK(VideoChannelFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void StaticPictureFrame(benchmark::State &state)
{
	zel::RunnerImage picture{1920, 1080, std::vector<uint8_t>(size_t(1920) * 1080 * 4, 128)};
	int64_t frame = 0;
	for (auto _ : state) {
		egl().draw(1920, 1080, float(frame++) / 30);
		zel::RunnerSurface surface = zel::makeInterprocessImage(picture, false);
		benchmark::DoNotOptimize(surface.identifier());
	}
}
BENCHMARK(StaticPictureFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// The decoding alone, one frame after another with nothing else to do: how far ahead of the
// render the reader's thread can run.
void VideoDecodeOnly(benchmark::State &state)
{
	zel::media::VideoReader reader(video());
	int64_t frame = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(reader.frameAt(zel::media::MediaTime{frame++, 30}).rgba.data());
}
BENCHMARK(VideoDecodeOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
