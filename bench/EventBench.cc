// bench/EventBench.cc: glimra loaded into this process (libglimra.so, opened RTLD_GLOBAL and
// started with zelInitInProcess, as an in-process runner does), measured from firing a
// published input to the published output holding the new image; and the rate of such
// events with no telemetry subscribed and with all of it subscribed and drained. The same
// event through shadertoy (libshadertoy.so) given glimra's program; one composition is loaded
// in a process, so that benchmark runs in a process of its own.
#include "base/ZelShadertoyInputs.h"
#include "bench/BenchSupport.h"
#include "runtime/ZelRuntime.h"
#include "platform/ZelEventLoop.h"
#include "platform/ZelHeap.h"
#include "graphics/ZelImage.h"
#include "composition/glimra.h"

#include <GL/gl.h>
#include <json-c/json.h>

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

namespace published = zel::shadertoy::inputs;

using SetPublishedInput = void (*)(const char *, const char *);
using FirePublishedInputs = void (*)(const char *const *, unsigned int);
using GetPublishedOutput = char *(*)(const char *, int);

// Control request codes this program sends.
constexpr int32_t stopComposition = 0, slowHeartbeat = 19, subscribeToAllTelemetry = 26,
				  unsubscribeFromAllTelemetry = 27;
// The telemetry message an event's waiter looks for.
constexpr int32_t publishedOutputPortsUpdated = 5;

class InProcessGlimra
{
public:
	explicit InProcessGlimra(const char *libraryPath = ZEL_GLIMRA_LIBRARY)
	{
		library = dlopen(libraryPath, RTLD_NOW | RTLD_GLOBAL);
		if (!library)
			throw std::runtime_error(dlerror());
		setInput = reinterpret_cast<SetPublishedInput>(dlsym(library, "setPublishedInputPortValue"));
		fire = reinterpret_cast<FirePublishedInputs>(dlsym(library, "firePublishedInputPortEvent"));
		getOutput = reinterpret_cast<GetPublishedOutput>(dlsym(library, "getPublishedOutputPortValue"));
		if (!setInput || !fire || !getOutput)
			throw std::runtime_error(std::string(libraryPath) + " lacks the published-port entry points");
		context = zmq_ctx_new();
		zelInitInProcess(context, endpoint("control").c_str(), endpoint("telemetry").c_str(), false, getpid(), -1, true,
			folder.path.c_str(), library, nullptr, false);
		if (zelIsCurrentCompositionStopped())
			throw std::runtime_error(std::string(libraryPath) + " didn't start in process");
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
			throw std::runtime_error("no telemetry from the in-process glimra");
	}

	// The runner's stop request, answered while this (main) thread runs the event loop.
	~InProcessGlimra()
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
				throw std::runtime_error("no reply from the in-process glimra");
			size_t moreSize = sizeof more;
			zmq_getsockopt(control, ZMQ_RCVMORE, &more, &moreSize);
		}
	}

	void subscribeToAll(bool on) { request(on ? subscribeToAllTelemetry : unsubscribeFromAllTelemetry, {std::string(1, '\0')}); }

	std::string output()
	{
		char *text = getOutput("outputImage", 0);
		std::string value = text ? text : "";
		free(text);
		return value;
	}

	// Fires the named inputs and waits until the published output holds a different image:
	// its JSON, or empty when none came.
	//
	// At first it looks at the output, yielding in between, since any wake-up would dwarf a 1x1
	// event. After that it blocks on the telemetry, as a runner does, until the published output
	// is said to be updated: a thread that kept yielding or waking would take a core from the
	// renderer, and on 2 cores that slows the very thing measured.
	std::string fireAndWait(std::vector<const char *> names)
	{
		std::string previous = output();
		fire(names.data(), static_cast<unsigned int>(names.size()));
		auto start = std::chrono::steady_clock::now();
		for (auto now = start; now - start < 300us; now = std::chrono::steady_clock::now()) {
			std::string current = output();
			if (current != previous && current != "null")
				return current;
			std::this_thread::yield();
		}
		// Updates of earlier events may still wait to be read (the quick look above leaves them),
		// so each update is checked against the output.
		for (;;) {
			bool updated = false;
			do {
				int32_t type = -1;
				std::string port;
				if (!receiveTelemetry(0, &type, &port))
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
			++telemetryParts;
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

	// One event: a new time, fired; the output's JSON. (The input names are literals, so each
	// view's data ends in a zero.)
	std::string nextFrame()
	{
		setInput(published::time.data(), std::to_string(time += 0.01).c_str());
		return fireAndWait({published::time.data()});
	}

	std::string resize(int width, int height)
	{
		setInput(published::width.data(), std::to_string(width).c_str());
		setInput(published::height.data(), std::to_string(height).c_str());
		setInput(published::time.data(), std::to_string(time += 0.01).c_str());
		return fireAndWait({published::width.data(), published::height.data(), published::time.data()});
	}

	// Sets and fires the program text (shadertoy's "shader" input).
	std::string setProgram(const char *source)
	{
		json_object *text = json_object_new_string(source);
		setInput(published::shader.data(), json_object_to_json_string_ext(text, JSON_C_TO_STRING_PLAIN));
		json_object_put(text);
		setInput(published::time.data(), std::to_string(time += 0.01).c_str());
		return fireAndWait({published::shader.data(), published::time.data()});
	}

	long telemetryParts = 0;

private:
	std::string endpoint(const char *name) const { return "ipc://" + folder.path + "/" + name; }

	zel::bench::TempFolder folder;
	void *library = nullptr, *context = nullptr, *control = nullptr, *telemetry = nullptr;
	SetPublishedInput setInput = nullptr;
	FirePublishedInputs fire = nullptr;
	GetPublishedOutput getOutput = nullptr;
	double time = 0;
};

std::unique_ptr<InProcessGlimra> loaded;
bool shadertoyLoaded = false;

InProcessGlimra &inProcess()
{
	if (shadertoyLoaded)
		throw std::runtime_error("shadertoy is loaded in this process; run the glimra benchmarks in another");
	if (!loaded)
		loaded = std::make_unique<InProcessGlimra>();
	return *loaded;
}

void Event(benchmark::State &state)
{
	InProcessGlimra &composition = inProcess();
	composition.subscribeToAll(false);
	if (composition.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).empty())
		state.SkipWithError("the output did not change");
	for (auto _ : state)
		if (composition.nextFrame().empty()) {
			state.SkipWithError("the output did not change");
			break;
		}
}
BENCHMARK(Event)->Args({1, 1})->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// The event of Event through shadertoy, drawing glimra's program.
void ShadertoyEvent(benchmark::State &state)
{
	if (loaded && !shadertoyLoaded) {
		state.SkipWithError("glimra is loaded in this process; run ShadertoyEvent alone (--benchmark_filter)");
		return;
	}
	if (!loaded) {
		shadertoyLoaded = true;
		loaded = std::make_unique<InProcessGlimra>(ZEL_SHADERTOY_LIBRARY);
	}
	InProcessGlimra &composition = *loaded;
	composition.subscribeToAll(false);
	if (composition.setProgram(glimra::fragmentShaderSource).empty()
		|| composition.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).empty())
		state.SkipWithError("the output did not change");
	for (auto _ : state)
		if (composition.nextFrame().empty()) {
			state.SkipWithError("the output did not change");
			break;
		}
}
BENCHMARK(ShadertoyEvent)->Args({1, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);

uint64_t widthSeen = 0;

bool nextFrameWithPixels(InProcessGlimra &composition)
{
	std::string output = composition.nextFrame();
	long long pointer = 0;
	if (sscanf(output.c_str(), "{ \"pointer\": %lld", &pointer) != 1 || !pointer)
		return false;
	auto image = reinterpret_cast<ZelImage>(pointer);
	ZelRetain(image);
	widthSeen = image->pixelsWide;
	benchmark::DoNotOptimize(ZelImage_getBuffer(image, GL_BGRA));
	ZelRelease(image);
	return true;
}

// The same, then the output image's pixels read back, which waits until they are drawn: the
// renderer only flushes, and llvmpipe rasterises on its own threads, so the published output
// can change before the picture is finished. Compared with the raw draw plus its read-back.
void EventPixels(benchmark::State &state)
{
	InProcessGlimra &composition = inProcess();
	composition.subscribeToAll(false);
	if (composition.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).empty())
		state.SkipWithError("the output did not change");
	for (auto _ : state)
		if (!nextFrameWithPixels(composition)) {
			state.SkipWithError("the output holds no image");
			break;
		}
	state.counters["width"] = static_cast<double>(widthSeen);
}
BENCHMARK(EventPixels)->Args({1, 1})->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// Events one after another at 640x480, each with its pixels done; the third argument subscribes to all telemetry.
void EventsPerSecond(benchmark::State &state)
{
	InProcessGlimra &composition = inProcess();
	bool telemetry = state.range(2) != 0;
	composition.subscribeToAll(telemetry);
	if (composition.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).empty())
		state.SkipWithError("the output did not change");
	long partsBefore = composition.telemetryParts;
	for (auto _ : state)
		if (!nextFrameWithPixels(composition)) {
			state.SkipWithError("the output holds no image");
			break;
		}
	state.SetItemsProcessed(state.iterations());
	state.counters["telemetryParts"] = static_cast<double>(composition.telemetryParts - partsBefore);
	composition.subscribeToAll(false);
}
BENCHMARK(EventsPerSecond)->Args({640, 480, 0})->Args({640, 480, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);

}

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	loaded.reset();
	benchmark::Shutdown();
	return 0;
}
