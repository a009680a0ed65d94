// bench/QualityBench.cc: final-quality frames. zelrun sequence --supersample 2 of the
// shadertoy composition's default program at 640x480, raw frames into a pipe drained here,
// per further frame once it runs; against its floor, a bare EGL draw of the same program at
// 1280x960, read back, and box-filtered down to 640x480 by the same sums zelrun uses.
#include "bench/BenchSupport.h"
#include "bench/RawShadertoy.h"
#include "runner/session/ZelFrameQuality.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int width = 640, height = 480;

zel::bench::RawShadertoy &egl()
{
	static zel::bench::RawShadertoy context;
	return context;
}

void RawSupersampleDraw(benchmark::State &state)
{
	const int factor = static_cast<int>(state.range(0));
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::shadertoyDefaultProgram()));
	unsigned texture = egl().makeTexture(width * factor, height * factor, false);
	std::vector<uint8_t> pixels;
	zel::FrameAccumulator sums(width, height, factor);
	float time = 0;
	int frame = 0;
	for (auto _ : state) {
		egl().draw(program, texture, width * factor, height * factor, time += 1.f / 30, ++frame, false);
		egl().readBack(texture, width * factor, height * factor, pixels);
		sums.add(pixels.data(), uint32_t(width * factor * 4));
		benchmark::DoNotOptimize(sums.take());
	}
}
BENCHMARK(RawSupersampleDraw)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the first frame's arrival to the last's, over the frames between: what each further
// frame of a long supersampled sequence costs (the start is a one-off).
void ZelrunSupersampleSequence(benchmark::State &state)
{
	const int frames = 40;
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/default.glsl";
	std::ofstream(path) << zel::bench::shadertoyDefaultProgram();
	std::vector<char> frame(size_t(width) * height * 4);
	for (auto _ : state) {
		std::string command = std::string(ZELRUN) + " sequence --shader " + path + " --width " + std::to_string(width)
			+ " --height " + std::to_string(height) + " --supersample " + std::to_string(state.range(0)) + " --frames "
			+ std::to_string(frames) + " -o - 2>/dev/null";
		FILE *pipe = popen(command.c_str(), "r");
		int got = 0;
		Clock::time_point first, last;
		while (got < frames && std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
			last = Clock::now();
			if (got++ == 0)
				first = last;
		}
		if (pclose(pipe) != 0 || got != frames) {
			state.SkipWithError("zelrun sequence --supersample failed");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(last - first).count() / (frames - 1));
	}
}
BENCHMARK(ZelrunSupersampleSequence)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
