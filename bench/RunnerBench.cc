// bench/RunnerBench.cc: the system seen from outside: a control round trip (request 17)
// against a running glimra, zelrun render of one PNG from process start to file (640x480, and
// 64x64 and 1920x1080), the tear-down after that PNG is written, and
// zelrun sequence of 100 frames at 640x480 (reported per frame).
#include "bench/BenchSupport.h"
#include "runner/ZelRunner.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

void ZelrunRenderAt(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/out.png";
	for (auto _ : state)
		if (zel::bench::runProcess({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--width",
				std::to_string(state.range(0)), "--height", std::to_string(state.range(1)), "-o", path}) != 0)
			state.SkipWithError("zelrun render failed");
}
BENCHMARK(ZelrunRenderAt)->Args({64, 64})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);

// zelrun render at 64x64, timed from the PNG appearing under its name (written beside it and
// renamed into place) to zelrun's exit: what stopping the composition and the runner costs.
void ZelrunRenderTearDown(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/out.png";
	int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	if (watch < 0 || inotify_add_watch(watch, folder.path.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
		state.SkipWithError("no inotify");
		return;
	}
	for (auto _ : state) {
		unlink(path.c_str());
		pid_t pid = zel::bench::startProcess({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--width", "64", "--height",
			"64", "-o", path});
		int exited = pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
		if (exited < 0) {
			state.SkipWithError("zelrun could not be started");
			break;
		}
		std::optional<Clock::time_point> written;
		for (;;) {
			pollfd items[2] = {{watch, POLLIN, 0}, {exited, POLLIN, 0}};
			poll(items, 2, -1);
			if (items[0].revents & POLLIN) {
				alignas(inotify_event) char events[4096];
				ssize_t got = read(watch, events, sizeof events);
				for (ssize_t at = 0; at < got;) {
					auto *event = reinterpret_cast<inotify_event *>(events + at);
					if (!written && event->len && std::string(event->name) == "out.png")
						written = Clock::now();
					at += ssize_t(sizeof(inotify_event) + event->len);
				}
			}
			if (items[1].revents & POLLIN)
				break;
		}
		Clock::time_point end = Clock::now();
		close(exited);
		int status = 0;
		waitpid(pid, &status, 0);
		if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
			state.SkipWithError("zelrun render failed");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(end - *written).count());
	}
	close(watch);
}
BENCHMARK(ZelrunRenderTearDown)->UseManualTime()->Unit(benchmark::kMillisecond);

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
