// bench/ShadertoyBench.cc: the shadertoy composition loaded into this process
// (libshadertoy.so, started with zelInitInProcess as an in-process runner does), measured
// from firing its published inputs to the published output holding the new image, for the
// default program alone and for a program with four buffer passes; and, in the same
// program, the raw floors: the same fragment stages drawn with bare EGL, and a new program
// compiled and drawn once.
#include "base/ZelShadertoyInputs.h"
#include "bench/BenchSupport.h"
#include "bench/RawShadertoy.h"
#include "platform/ZelEventLoop.h"
#include "runtime/ZelRuntime.h"

#include "graphics/ZelImage.h"
#include "platform/ZelHeap.h"

#include <chrono>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <png.h>
#include <zmq.h>

#include <cstring>
#include <dlfcn.h>
#include <future>
#include <json-c/json.h>
#include <memory>
#include <unistd.h>

namespace {

namespace names = zel::shadertoy::inputs;

using zel::bench::RawShadertoy;

// Processor time in place of wall-clock time, when a benchmark's third argument is 1: the time
// of every thread of this process (llvmpipe's rasterisers, the composition's workers), from
// the end of one frame to the end of the next, so that work a frame leaves running counts in
// the next one. On a loaded machine the scheduler's share skews wall-clock time; this it does not.
class ProcessorClock
{
public:
	explicit ProcessorClock(const benchmark::State &state) : isOn(state.range(2) != 0), last(now()) {}
	void frameDone(benchmark::State &state)
	{
		if (!isOn)
			return;
		double time = now();
		state.SetIterationTime(time - last);
		last = time;
	}

private:
	static double now()
	{
		timespec time;
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
		return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
	}
	bool isOn;
	double last;
};

// Registers the benchmark at 640x480 by wall-clock time, and as NameCpu by processor time.
#define SHADERTOY_BENCHMARK(name) \
	BENCHMARK(name)->Args({640, 480, 0})->UseRealTime()->Unit(benchmark::kMillisecond); \
	BENCHMARK(name)->Name(#name "Cpu")->Args({640, 480, 1})->UseManualTime()->Unit(benchmark::kMillisecond)

// Floors -----------------------------------------------------------------------------------

RawShadertoy &egl()
{
	static RawShadertoy instance;
	return instance;
}

// The default program into an 8-bit texture, as the composition renders it by default.
void RawShadertoyDraw(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::shadertoyDefaultProgram()));
	unsigned texture = egl().makeTexture(width, height, false);
	float time = 0;
	int frame = 0;
	egl().draw(program, texture, width, height, time, frame, false);
	egl().finish();
	ProcessorClock clock(state);
	for (auto _ : state) {
		egl().draw(program, texture, width, height, time += 1.f / 30, ++frame, false);
		egl().finish();
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(RawShadertoyDraw);

void RawShadertoyDrawReadBack(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::shadertoyDefaultProgram()));
	unsigned texture = egl().makeTexture(width, height, false);
	std::vector<uint8_t> pixels;
	float time = 0;
	int frame = 0;
	for (auto _ : state) {
		egl().draw(program, texture, width, height, time += 1.f / 30, ++frame, false);
		egl().readBack(texture, width, height, pixels);
	}
}
BENCHMARK(RawShadertoyDrawReadBack)->Args({640, 480})->UseRealTime()->Unit(benchmark::kMillisecond);

// The heavy ray-marcher at 1920x1080: drawn (range 2 = 0), or drawn and read back (1).
void RawShadertoyHeavy(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	bool readBack = state.range(2) != 0;
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::heavyRayMarcher()));
	unsigned texture = egl().makeTexture(width, height, false);
	std::vector<uint8_t> pixels;
	float time = 0;
	int frame = 0;
	egl().draw(program, texture, width, height, time, frame, false);
	egl().finish();
	for (auto _ : state) {
		egl().draw(program, texture, width, height, time += 1.f / 30, ++frame, false);
		if (readBack)
			egl().readBack(texture, width, height, pixels);
		else
			egl().finish();
	}
}
BENCHMARK(RawShadertoyHeavy)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->UseRealTime()->Unit(benchmark::kMillisecond);

// The five programs of one frame: Buffers A to D into their 32-bit float textures (two each,
// drawn into in turn), each reading the one before and itself, then the Image pass into an
// 8-bit texture as the composition's output is by default. The Common text is in front of
// each, as the node puts it.
void RawShadertoyPasses(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	const zel::bench::FivePassProgram &passes = zel::bench::fivePassProgram();
	std::array<unsigned, 4> buffers;
	std::array<std::array<unsigned, 2>, 4> images;
	std::array<int, 4> current = {};
	for (int b = 0; b < 4; ++b) {
		buffers[b] = egl().compile(zel::bench::shadertoyFragmentSource(passes.buffers[b], passes.common));
		images[b] = {egl().makeTexture(width, height, true), egl().makeTexture(width, height, true)};
	}
	unsigned image = egl().compile(zel::bench::shadertoyFragmentSource(passes.image, passes.common));
	unsigned output = egl().makeTexture(width, height, false);
	float time = 0;
	int frame = 0;
	auto drawFrame = [&] {
		time += 1.f / 30;
		++frame;
		for (int b = 0; b < 4; ++b) {
			int before = (b + 3) % 4;
			int next = 1 - current[b];
			egl().draw(buffers[b], images[b][next], width, height, time, frame, true,
				{images[before][current[before]], images[b][current[b]], 0, 0});
			current[b] = next;
		}
		egl().draw(image, output, width, height, time, frame, false, {images[3][current[3]], 0, 0, 0});
		egl().finish();
	};
	drawFrame();
	ProcessorClock clock(state);
	for (auto _ : state) {
		drawFrame();
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(RawShadertoyPasses);

// A frame of cubeProgram(): the Cube A pass into the six faces of a 16-bit float cube map of
// the site's size (two, drawn into in turn), then the Image pass reading it.
constexpr int cubeFaceSize = 1024;
void RawShadertoyCubeA(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	const zel::bench::CubeProgram &program = zel::bench::cubeProgram();
	unsigned cubePass = egl().compile(program.cubeFragment), image = egl().compile(program.imageFragment);
	unsigned cubes[2] = {egl().makeCubeTexture(cubeFaceSize), egl().makeCubeTexture(cubeFaceSize)};
	unsigned output = egl().makeTexture(width, height, false);
	float time = 0;
	int frame = 0, current = 0;
	auto drawFrame = [&] {
		time += 1.f / 30;
		++frame;
		current = 1 - current;
		for (unsigned face = 0; face < 6; ++face)
			egl().drawCubeFace(cubePass, cubes[current], face, cubeFaceSize, time, frame);
		egl().drawReadingCube(image, output, width, height, time, frame, cubes[current]);
		egl().finish();
	};
	drawFrame();
	ProcessorClock clock(state);
	for (auto _ : state) {
		drawFrame();
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(RawShadertoyCubeA);

// The same frames, each buffer a pass reads first copied into a new texture, as the Shadertoy
// program node does (its sampled copy of a channel): not a floor, but what the node's way of
// reading buffers costs with nothing else of the system around it.
void RawShadertoyPassesCopying(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	const zel::bench::FivePassProgram &passes = zel::bench::fivePassProgram();
	std::array<unsigned, 4> buffers;
	std::array<std::array<unsigned, 2>, 4> images;
	std::array<int, 4> current = {};
	for (int b = 0; b < 4; ++b) {
		buffers[b] = egl().compile(zel::bench::shadertoyFragmentSource(passes.buffers[b], passes.common));
		images[b] = {egl().makeTexture(width, height, true), egl().makeTexture(width, height, true)};
	}
	unsigned image = egl().compile(zel::bench::shadertoyFragmentSource(passes.image, passes.common));
	unsigned output = egl().makeTexture(width, height, false);
	float time = 0;
	int frame = 0;
	auto drawFrame = [&] {
		time += 1.f / 30;
		++frame;
		std::vector<unsigned> copies;
		auto copy = [&](unsigned texture) { return copies.emplace_back(egl().freshCopy(texture, width, height)); };
		for (int b = 0; b < 4; ++b) {
			int before = (b + 3) % 4;
			int next = 1 - current[b];
			std::array<unsigned, 4> channels = {copy(images[before][current[before]]), copy(images[b][current[b]]), 0, 0};
			egl().draw(buffers[b], images[b][next], width, height, time, frame, true, channels);
			current[b] = next;
		}
		egl().draw(image, output, width, height, time, frame, false, {copy(images[3][current[3]]), 0, 0, 0});
		egl().finish();
		for (unsigned texture : copies)
			egl().deleteTexture(texture);
	};
	drawFrame();
	ProcessorClock clock(state);
	for (auto _ : state) {
		drawFrame();
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(RawShadertoyPassesCopying);

// The preview's PNG of a frame of the default program: zlib level 1 with the Sub filter, into
// memory, as zelrun preview encodes each frame it streams.
void RawShadertoyPngFast(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::shadertoyDefaultProgram()));
	unsigned texture = egl().makeTexture(width, height, false);
	std::vector<uint8_t> pixels;
	egl().draw(program, texture, width, height, 1, 30, false);
	egl().readBack(texture, width, height, pixels);
	std::string bytes;
	for (auto _ : state) {
		bytes.clear();
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		png_set_write_fn(png, &bytes,
			[](png_structp p, png_bytep data, png_size_t length) {
				static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), length);
			},
			nullptr);
		png_set_compression_level(png, 1);
		png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
		png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		png_set_bgr(png);
		for (int y = height - 1; y >= 0; --y)
			png_write_row(png, pixels.data() + static_cast<size_t>(y) * width * 4);
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
	}
	state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(RawShadertoyPngFast)->Args({640, 480})->UseRealTime()->Unit(benchmark::kMillisecond);

// A program never seen before (a compiler's cache would otherwise answer), compiled, linked
// and drawn once, to its last pixel: what a new program costs at the least.
void RawShadertoyCompileDraw(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	unsigned texture = egl().makeTexture(width, height, false);
	for (auto _ : state) {
		state.PauseTiming();
		std::string text = zel::bench::neverSeenProgram();
		state.ResumeTiming();
		unsigned compiled = egl().compile(zel::bench::shadertoyFragmentSource(text));
		egl().draw(compiled, texture, width, height, 1, 30, false);
		egl().finish();
		state.PauseTiming();
		egl().deleteProgram(compiled);
		state.ResumeTiming();
	}
}
BENCHMARK(RawShadertoyCompileDraw)->Args({640, 480})->UseRealTime()->Unit(benchmark::kMillisecond);

// Through the composition ------------------------------------------------------------------

using SetPublishedInput = void (*)(const char *, const char *);
using FirePublishedInputs = void (*)(const char *const *, unsigned int);
using GetPublishedOutput = char *(*)(const char *, int);

// Control request codes this program sends.
constexpr int32_t stopComposition = 0, slowHeartbeat = 19;
// The telemetry message an event's waiter looks for.
constexpr int32_t publishedOutputPortsUpdated = 5;

std::string jsonText(const std::string &text)
{
	json_object *string = json_object_new_string(text.c_str());
	std::string json = json_object_to_json_string_ext(string, JSON_C_TO_STRING_PLAIN);
	json_object_put(string);
	return json;
}

class InProcessShadertoy
{
public:
	InProcessShadertoy()
	{
		library = dlopen(ZEL_SHADERTOY_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
		if (!library)
			throw std::runtime_error(dlerror());
		setInput = reinterpret_cast<SetPublishedInput>(dlsym(library, "setPublishedInputPortValue"));
		fire = reinterpret_cast<FirePublishedInputs>(dlsym(library, "firePublishedInputPortEvent"));
		getOutput = reinterpret_cast<GetPublishedOutput>(dlsym(library, "getPublishedOutputPortValue"));
		if (!setInput || !fire || !getOutput)
			throw std::runtime_error("libshadertoy.so lacks the published-port entry points");
		context = zmq_ctx_new();
		zelInitInProcess(context, endpoint("control").c_str(), endpoint("telemetry").c_str(), false, getpid(), -1, true,
			folder.path.c_str(), library, nullptr, false);
		if (zelIsCurrentCompositionStopped())
			throw std::runtime_error("shadertoy didn't start in process");
		control = zmq_socket(context, ZMQ_REQ);
		int timeout = 20000;
		zmq_setsockopt(control, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
		zmq_connect(control, endpoint("control").c_str());
		request(slowHeartbeat, {});

		// A subscriber that takes every message, as a runner does, so publishing is not cut short.
		telemetry = zmq_socket(context, ZMQ_SUB);
		zmq_setsockopt(telemetry, ZMQ_SUBSCRIBE, "", 0);
		zmq_setsockopt(telemetry, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
		zmq_connect(telemetry, endpoint("telemetry").c_str());
		// A subscription takes effect some time after the connect: the first heartbeat says it has.
		if (!receiveTelemetry(0))
			throw std::runtime_error("no telemetry from the in-process shadertoy");
	}

	// The runner's stop request, answered while this (main) thread runs the event loop.
	~InProcessShadertoy()
	{
		int noLinger = 0;
		zmq_setsockopt(telemetry, ZMQ_LINGER, &noLinger, sizeof noLinger);
		zmq_close(telemetry);
		auto reply = std::async(std::launch::async, [this] {
			char replaced = 0, last = 0;
			request(stopComposition, {std::string("\x05\0\0\0", 4), std::string(&replaced, 1), std::string(&last, 1)});
		});
		while (!zelIsCurrentCompositionStopped())
			ZelEventLoop_processEvent(0);
		reply.get();
		zmq_setsockopt(control, ZMQ_LINGER, &noLinger, sizeof noLinger);
		zmq_close(control);
		zelFiniRuntimeState(zelFini());
	}

	void set(const char *name, const std::string &json) { setInput(name, json.c_str()); }

	// Sends a request and waits for every part of its reply.
	void request(int32_t code, const std::vector<std::string> &parts)
	{
		zmq_send(control, &code, sizeof code, parts.empty() ? 0 : ZMQ_SNDMORE);
		for (size_t i = 0; i < parts.size(); ++i)
			zmq_send(control, parts[i].data(), parts[i].size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0);
		char buffer[4096];
		int more = 1;
		while (more) {
			if (zmq_recv(control, buffer, sizeof buffer, 0) < 0)
				throw std::runtime_error("no reply from the in-process shadertoy");
			size_t moreSize = sizeof more;
			zmq_getsockopt(control, ZMQ_RCVMORE, &more, &moreSize);
		}
	}

	std::string output()
	{
		char *text = getOutput("outputImage", 0);
		std::string value = text ? text : "";
		free(text);
		return value;
	}

	// Fires the named inputs and waits until the published output holds a different image:
	// its JSON, or empty when none came. It blocks on the telemetry, as a runner does. It
	// used to look at the output for the first 300 µs first, which at 640x480 only took one of
	// the processors llvmpipe rasterises on: 551 -> 536 µs a frame without it, and no gain for
	// the frames read back or the five passes.
	std::string fireAndWait(std::vector<const char *> names)
	{
		std::string previous = output();
		fire(names.data(), static_cast<unsigned int>(names.size()));
		// Heartbeats keep coming while a program that does not compile draws nothing: give up
		// after as long as a reply may take, so that the benchmark fails rather than waits.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		for (;;) {
			bool updated = false;
			do {
				int32_t type = -1;
				std::string port;
				if (std::chrono::steady_clock::now() > deadline || !receiveTelemetry(0, &type, &port))
					return {};
				updated = type == publishedOutputPortsUpdated && port == "outputImage";
			} while (!updated);
			std::string current = output();
			if (current != previous && current != "null")
				return current;
		}
	}

	// One telemetry message, its type and first text; false when none came (in time).
	bool receiveTelemetry(int flags, int32_t *type = nullptr, std::string *first = nullptr)
	{
		int more = 1;
		for (int index = 0; more; ++index) {
			zmq_msg_t part;
			zmq_msg_init(&part);
			if (zmq_msg_recv(&part, telemetry, index == 0 ? flags : 0) < 0) {
				zmq_msg_close(&part);
				return false;
			}
			if (index == 0 && type && zmq_msg_size(&part) == sizeof *type)
				memcpy(type, zmq_msg_data(&part), sizeof *type);
			if (index == 1 && first)
				first->assign(static_cast<const char *>(zmq_msg_data(&part)),
					strnlen(static_cast<const char *>(zmq_msg_data(&part)), zmq_msg_size(&part)));
			more = zmq_msg_more(&part);
			zmq_msg_close(&part);
		}
		return true;
	}

	// One frame of a playing program: the next time and frame number, fired together. (The
	// input names are literals, so each view's data ends in a zero.)
	std::string nextFrame()
	{
		++frame;
		set(names::time.data(), std::to_string(frame / 30.0));
		set(names::frame.data(), std::to_string(frame));
		return fireAndWait({names::time.data(), names::frame.data()});
	}

	// The size and the program of cubeProgram() (Image reading Cube A linearly), applied with one event.
	std::string beginCube(int width, int height)
	{
		const zel::bench::CubeProgram &program = zel::bench::cubeProgram();
		set(names::width.data(), std::to_string(width));
		set(names::height.data(), std::to_string(height));
		set(names::cubeA.data(), jsonText(program.cube));
		set(names::cubeSize.data(), std::to_string(1024));
		set(names::shader.data(), jsonText(program.image));
		const names::Channel &channel = names::imageChannel[0];
		set(channel.source.data(), jsonText("cubeA"));
		set(channel.filter.data(), jsonText("linear"));
		++frame;
		set(names::time.data(), std::to_string(frame / 30.0));
		set(names::frame.data(), std::to_string(frame));
		return fireAndWait({names::width.data(), names::height.data(), names::cubeA.data(), names::cubeSize.data(),
			names::shader.data(), channel.source.data(), channel.filter.data(), names::time.data(), names::frame.data()});
	}

	// The size and, when given, the program with its passes: applied with one event.
	std::string begin(int width, int height, const zel::bench::FivePassProgram *passes)
	{
		std::vector<const char *> fired = {names::width.data(), names::height.data(), names::time.data(), names::frame.data()};
		set(names::width.data(), std::to_string(width));
		set(names::height.data(), std::to_string(height));
		if (passes) {
			set(names::common.data(), jsonText(passes->common));
			fired.push_back(names::common.data());
			for (int b = 0; b < 4; ++b) {
				set(names::bufferPass[b].data(), jsonText(passes->buffers[b]));
				set(names::bufferChannel[b][0].source.data(), jsonText(names::bufferPass[(b + 3) % 4].data()));
				set(names::bufferChannel[b][1].source.data(), jsonText(names::bufferPass[b].data()));
				fired.push_back(names::bufferPass[b].data());
			}
			set(names::shader.data(), jsonText(passes->image));
			// Buffer D, sampled linearly and clamped as the floor samples it (and as the site
			// samples a buffer by default).
			const names::Channel &channel = names::imageChannel[0];
			set(channel.source.data(), jsonText(names::bufferPass[3].data()));
			set(channel.filter.data(), jsonText("linear"));
			set(channel.wrap.data(), jsonText("clamp"));
			for (std::string_view name : {names::shader, channel.source, channel.filter, channel.wrap})
				fired.push_back(name.data());
		}
		++frame;
		set(names::time.data(), std::to_string(frame / 30.0));
		set(names::frame.data(), std::to_string(frame));
		return fireAndWait(fired);
	}

private:
	std::string endpoint(const char *name) const { return "ipc://" + folder.path + "/" + name; }

	zel::bench::TempFolder folder;
	void *library = nullptr, *context = nullptr, *control = nullptr, *telemetry = nullptr;
	SetPublishedInput setInput = nullptr;
	FirePublishedInputs fire = nullptr;
	GetPublishedOutput getOutput = nullptr;
	long frame = 0;
};

std::unique_ptr<InProcessShadertoy> shadertoy;

InProcessShadertoy &inProcess()
{
	if (!shadertoy)
		shadertoy = std::make_unique<InProcessShadertoy>();
	return *shadertoy;
}

// One frame of the default program: the new time and frame number fired, to the published
// output holding the new image.
void ShadertoyFrame(benchmark::State &state)
{
	InProcessShadertoy &composition = inProcess();
	if (composition.begin(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), nullptr).empty())
		state.SkipWithError("the output did not change");
	ProcessorClock clock(state);
	for (auto _ : state) {
		if (composition.nextFrame().empty()) {
			state.SkipWithError("the output did not change");
			break;
		}
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(ShadertoyFrame);

// The same, then the output image's pixels read back, which waits until they are drawn: the
// renderer only flushes, and llvmpipe rasterises on its own threads, so the published output
// can change well before the picture is finished, and events fired one after another can run
// ahead of the rasteriser. Compared with the raw draw plus its read-back.
void ShadertoyFramePixels(benchmark::State &state)
{
	InProcessShadertoy &composition = inProcess();
	if (composition.begin(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), nullptr).empty())
		state.SkipWithError("the output did not change");
	for (auto _ : state) {
		std::string output = composition.nextFrame();
		long long pointer = 0;
		if (sscanf(output.c_str(), "{ \"pointer\": %lld", &pointer) != 1 || !pointer) {
			state.SkipWithError("the output holds no image");
			break;
		}
		auto image = reinterpret_cast<ZelImage>(pointer);
		ZelRetain(image);
		state.counters["width"] = image->pixelsWide;
		benchmark::DoNotOptimize(ZelImage_getBuffer(image, GL_BGRA));
		ZelRelease(image);
	}
}
BENCHMARK(ShadertoyFramePixels)->Args({640, 480})->UseRealTime()->Unit(benchmark::kMillisecond);

// The same with Common, Buffers A to D and the Image pass of fivePassProgram(). Each frame's
// buffers read the frame before's, so one event cannot end much before the last one's pixels
// are done.
void ShadertoyPassesFrame(benchmark::State &state)
{
	InProcessShadertoy &composition = inProcess();
	if (composition.begin(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
			&zel::bench::fivePassProgram()).empty())
		state.SkipWithError("the output did not change");
	ProcessorClock clock(state);
	for (auto _ : state) {
		if (composition.nextFrame().empty()) {
			state.SkipWithError("the output did not change");
			break;
		}
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(ShadertoyPassesFrame);

// A frame of cubeProgram() through the composition: Cube A's six faces, then Image reading them.
// Last of the benchmarks that share the in-process composition: it leaves the program set.
void ShadertoyCubeFrame(benchmark::State &state)
{
	InProcessShadertoy &composition = inProcess();
	if (composition.beginCube(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).empty())
		state.SkipWithError("the output did not change");
	ProcessorClock clock(state);
	for (auto _ : state) {
		if (composition.nextFrame().empty()) {
			state.SkipWithError("the output did not change");
			break;
		}
		clock.frameDone(state);
	}
}
SHADERTOY_BENCHMARK(ShadertoyCubeFrame);

}

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	shadertoy.reset();
	benchmark::Shutdown();
	return 0;
}
