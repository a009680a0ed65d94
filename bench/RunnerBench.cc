// bench/RunnerBench.cc: the system seen from outside: a control round trip (request 17)
// against a running glimra, zelrun render of one PNG from process start to file (640x480, and
// 64x64 and 1920x1080), the tear-down after that PNG is written, and
// zelrun sequence of 100 frames at 640x480 (reported per frame); a render of a program compiled
// by Mesa against the same render reading it from a --shader-cache folder; and zelrun's fast PNG encoder
// on a rendered 1920x1080 frame, beside libdeflate's level 1 on one thread (what it replaced).
#include "bench/BenchSupport.h"
#include "bench/RawEgl.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerPicture.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstring>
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

// The same with the composition we ship loaded into zelrun's own process (no --composition,
// ZELRUN_IN_PROCESS=1): no second process to start and hand-shake with.
void ZelrunRenderInProcessAt(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/out.png";
	setenv("ZELRUN_IN_PROCESS", "1", 1);
	for (auto _ : state)
		if (zel::bench::runProcess({ZELRUN, "render", "--width", std::to_string(state.range(0)), "--height",
				std::to_string(state.range(1)), "-o", path}) != 0)
			state.SkipWithError("zelrun render in one process failed");
	unsetenv("ZELRUN_IN_PROCESS");
}
BENCHMARK(ZelrunRenderInProcessAt)->Args({64, 64})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);

// Two tasks of a farm sharing --shader-cache: zelrun render at 64x64 of a program that takes
// Mesa about a second to compile, into a new empty cache folder each time (the first task,
// /0), and into a folder one such render has just filled, untimed (the second, /1).
std::string slowCompileProgram()
{
	std::string text = "float h(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }\n"
		"void mainImage(out vec4 o, in vec2 f) {\n\tvec2 uv = f / iResolution.xy;\n\tvec3 c = vec3(0.0);\n";
	for (int k = 1; k < 64; ++k) {
		std::string n = std::to_string(k) + ".0";
		text += "\tc += vec3(h(uv * " + n + " + 0.37), h(uv.yx * " + n + " - 0.11), h(uv + " + n + ")) * sin(" + n
			+ " * uv.x + iTime);\n";
	}
	return text + "\to = vec4(c / 64.0, 1.0);\n}\n";
}

void ZelrunShaderCache(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string program = folder.path + "/slow.glsl";
	FILE *file = std::fopen(program.c_str(), "w");
	std::string text = slowCompileProgram();
	if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
		state.SkipWithError("cannot write the program");
		return;
	}
	bool second = state.range(0) == 1;
	int run = 0;
	for (auto _ : state) {
		state.PauseTiming();
		std::string cache = folder.path + "/cache" + std::to_string(run++);
		auto render = [&] {
			return zel::bench::runProcess({ZELRUN, "render", "--shader", program, "--shader-cache", cache, "--width", "64",
				"--height", "64", "-o", folder.path + "/out.png"});
		};
		bool ready = !second || render() == 0;
		state.ResumeTiming();
		if (!ready || render() != 0) {
			state.SkipWithError("zelrun render failed");
			break;
		}
	}
}
BENCHMARK(ZelrunShaderCache)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// glimra's frame at this size, drawn once, as straight RGBA top row first, as zelrun encodes it.
const zel::RunnerImage &renderedFrame(int width, int height)
{
	static std::optional<zel::RunnerImage> frame;
	if (!frame || int(frame->width) != width || int(frame->height) != height) {
		zel::bench::RawEgl egl(zel::bench::glimraFragmentSource());
		std::vector<uint8_t> bgra;
		egl.draw(width, height, 2);
		egl.readBack(width, height, bgra);
		frame.emplace();
		frame->width = uint32_t(width);
		frame->height = uint32_t(height);
		frame->rgba.resize(bgra.size());
		size_t rowBytes = size_t(width) * 4;
		for (int y = 0; y < height; ++y)
			for (size_t x = 0; x < rowBytes; x += 4) {
				const uint8_t *from = &bgra[size_t(height - 1 - y) * rowBytes + x];
				uint8_t *to = &frame->rgba[size_t(y) * rowBytes + x];
				to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
			}
	}
	return *frame;
}

// The whole PNG file of the frame at zelrun's fast level, with the encoder kept from frame to
// frame as zelrun sequence keeps it.
void PngEncodeFast(benchmark::State &state)
{
	const zel::RunnerImage &frame = renderedFrame(int(state.range(0)), int(state.range(1)));
	zel::QuickPngEncoder encoder;
	size_t bytes = 0;
	for (auto _ : state)
		bytes = encoder.encode(frame, zel::pngFastCompression).size;
	state.counters["bytes"] = double(bytes);
}
BENCHMARK(PngEncodeFast)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);

// The same rows filtered the same way and compressed by libdeflate's level 1 on one thread
// (zelrun's fast level before the bands), without the chunks around them.
void PngEncodeLibdeflateOneThread(benchmark::State &state)
{
	const zel::RunnerImage &frame = renderedFrame(int(state.range(0)), int(state.range(1)));
	size_t rowBytes = size_t(frame.width) * 4;
	std::vector<uint8_t> filtered((rowBytes + 1) * frame.height);
	libdeflate_compressor *compressor = libdeflate_alloc_compressor(1);
	std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, filtered.size()));
	size_t bytes = 0;
	for (auto _ : state) {
		for (uint32_t y = 0; y < frame.height; ++y) {
			const uint8_t *row = frame.rgba.data() + y * rowBytes;
			uint8_t *to = filtered.data() + y * (rowBytes + 1);
			*to++ = 1;
			std::memcpy(to, row, 4);
			for (size_t i = 4; i < rowBytes; ++i)
				to[i] = uint8_t(row[i] - row[i - 4]);
		}
		bytes = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data(), out.size());
	}
	libdeflate_free_compressor(compressor);
	state.counters["bytes"] = double(bytes);
}
BENCHMARK(PngEncodeLibdeflateOneThread)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
