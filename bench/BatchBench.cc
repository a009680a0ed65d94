// bench/BatchBench.cc: many programs rendered once each. zelrun batch (one warm composition,
// each program swapped in) against one zelrun render process a program, and against the raw
// compile and first draw of the same programs in one warm process; and the Python package's
// Session.frames, per frame, for its row against zelrun sequence -o -.
#include "bench/BenchSupport.h"
#include "bench/RawShadertoy.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Small programs as a gallery's thumbnails are: each new to every cache, rendered at a small size.
constexpr int side = 128;

std::vector<std::string> writePrograms(const std::string &folder, int count)
{
	std::vector<std::string> paths;
	for (int i = 0; i < count; ++i) {
		char name[32];
		std::snprintf(name, sizeof name, "/p%03d.glsl", i);
		paths.push_back(folder + name);
		std::ofstream(paths.back()) << zel::bench::neverSeenProgram();
	}
	return paths;
}

// zelrun batch over the programs with one job, per program: the whole command, its one
// composition's start included.
void ZelrunBatch(benchmark::State &state)
{
	const int count = static_cast<int>(state.range(0));
	for (auto _ : state) {
		state.PauseTiming();
		zel::bench::TempFolder folder;
		std::string in = folder.path + "/in";
		std::filesystem::create_directories(in);
		writePrograms(in, count);
		state.ResumeTiming();
		auto start = Clock::now();
		int status = zel::bench::runProcess({ZELRUN, "batch", in, "-o", folder.path + "/out", "--jobs", "1", "--width",
			std::to_string(side), "--height", std::to_string(side)});
		std::chrono::duration<double> elapsed = Clock::now() - start;
		if (status != 0) {
			state.SkipWithError("zelrun batch failed");
			break;
		}
		state.SetIterationTime(elapsed.count() / count);
	}
}
BENCHMARK(ZelrunBatch)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same programs, one zelrun render process each, one after another, per program.
void ZelrunRenderEach(benchmark::State &state)
{
	const int count = static_cast<int>(state.range(0));
	for (auto _ : state) {
		state.PauseTiming();
		zel::bench::TempFolder folder;
		std::vector<std::string> programs = writePrograms(folder.path, count);
		state.ResumeTiming();
		auto start = Clock::now();
		for (int i = 0; i < count; ++i)
			if (zel::bench::runProcess({ZELRUN, "render", "--shader", programs[size_t(i)], "--width", std::to_string(side),
					"--height", std::to_string(side), "-o", programs[size_t(i)] + ".png"}) != 0) {
				state.SkipWithError("zelrun render failed");
				return;
			}
		std::chrono::duration<double> elapsed = Clock::now() - start;
		state.SetIterationTime(elapsed.count() / count);
	}
}
BENCHMARK(ZelrunRenderEach)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: each program compiled, linked and drawn once to its last pixel in one process
// whose context is already up, per program.
void RawBatchCompileDraw(benchmark::State &state)
{
	const int count = static_cast<int>(state.range(0));
	zel::bench::RawShadertoy egl;
	unsigned texture = egl.makeTexture(side, side, false);
	for (auto _ : state) {
		state.PauseTiming();
		std::vector<std::string> sources;
		for (int i = 0; i < count; ++i)
			sources.push_back(zel::bench::shadertoyFragmentSource(zel::bench::neverSeenProgram()));
		state.ResumeTiming();
		auto start = Clock::now();
		for (const std::string &source : sources) {
			unsigned compiled = egl.compile(source);
			egl.draw(compiled, texture, side, side, 1, 30, false);
			egl.finish();
			egl.deleteProgram(compiled);
		}
		std::chrono::duration<double> elapsed = Clock::now() - start;
		state.SetIterationTime(elapsed.count() / count);
	}
}
BENCHMARK(RawBatchCompileDraw)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Session.frames of the composition's default program at 640x480, as ZelrunShadertoySequence
// renders it: the time from the first frame's arrival to the last's, over the frames between.
void PythonSessionFrames(benchmark::State &state)
{
	const int frames = static_cast<int>(state.range(0));
	zel::bench::TempFolder folder;
	std::string program = folder.path + "/program.glsl", result = folder.path + "/seconds";
	std::ofstream(program) << zel::bench::shadertoyDefaultProgram();
	const char *script = R"(
import sys, time, zelrun
program, frames, result = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with zelrun.Session(program, width=640, height=480) as session:
    first = last = None
    for n, frame in enumerate(session.frames(0, frames)):
        last = time.perf_counter()
        if first is None:
            first = last
open(result, "w").write(repr((last - first) / max(frames - 1, 1)))
)";
	for (auto _ : state) {
		int status = zel::bench::runProcess({"/usr/bin/env", "PYTHONPATH=" ZELRUN_PYTHON_PATH, ZELRUN_PYTHON, "-c", script,
			program, std::to_string(frames), result});
		double seconds = 0;
		std::ifstream(result) >> seconds;
		if (status != 0 || !(seconds > 0)) {
			state.SkipWithError("the Python package's frames failed (is it built? python3-pybind11)");
			break;
		}
		state.SetIterationTime(seconds);
	}
}
BENCHMARK(PythonSessionFrames)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
