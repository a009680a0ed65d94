// bench/RunnerBench.cc: the system seen from outside: a control round trip (request 17)
// against a running glimra, zelrun render of one 640x480 PNG from process start to file, and
// zelrun sequence of 100 frames at 640x480 (reported per frame).
#include "bench/BenchSupport.h"
#include "runner/ZelRunner.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace std::chrono_literals;

namespace {

void ControlRoundTrip(benchmark::State &state)
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.answerTimeout = 20s;
	zel::Runner runner(options);
	runner.slowHeartbeat();
	runner.setPublishedInputPortValues({{"width", "640"}});
	std::vector<zel::runner::Part> parts{zel::runner::boolPart(false), zel::runner::textPart("width")};
	for (auto _ : state)
		benchmark::DoNotOptimize(runner.request(zel::runner::Request::getPublishedInputPortValue, parts));
	runner.stop();
}
BENCHMARK(ControlRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void ZelrunRender(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/out.png";
	for (auto _ : state)
		if (zel::bench::runProcess({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--width", "640", "--height", "480",
				"-o", path}) != 0)
			state.SkipWithError("zelrun render failed");
}
BENCHMARK(ZelrunRender)->UseRealTime()->Unit(benchmark::kMillisecond);

// The time of the whole run divided by its frames, so the process start is spread over them.
void ZelrunSequence(benchmark::State &state)
{
	const int frames = 100;
	zel::bench::TempFolder folder;
	std::string pattern = folder.path + "/frame%04d.png";
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		if (zel::bench::runProcess({ZELRUN, "sequence", "--composition", ZEL_GLIMRA, "--width", "640", "--height", "480",
				"--frames", std::to_string(frames), "-o", pattern}) != 0)
			state.SkipWithError("zelrun sequence failed");
		std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
		state.SetIterationTime(elapsed.count() / frames);
	}
}
BENCHMARK(ZelrunSequence)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
