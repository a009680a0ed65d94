// tests/shadertoy/ShadertoyInProcess_test.cc: a runner that loads libshadertoy.so into its
// own process, renders with channel images, replaces the program node while it runs, and
// stops: everything the node held (programs, channel images and their sampled copies, the
// buffers' images) goes.
#include "base/ZelTelemetry.h"
#include "platform/ZelEventLoop.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelCompositionDiff.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntime.h"
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelRuntimeContext.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "graphics/ZelImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <zmq.h>
#include <future>
#include <regex>

using namespace std::chrono_literals;

namespace {

using SetPublishedInput = void (*)(const char *, const char *);
using FirePublishedInputs = void (*)(const char *const *, unsigned int);
using GetPublishedOutput = char *(*)(const char *, int);

// Receives every part of one reply; false when none came in time.
bool receiveReply(void *socket)
{
	bool received = false;
	int more = 1;
	while (more) {
		zmq_msg_t part;
		zmq_msg_init(&part);
		if (zmq_msg_recv(&part, socket, 0) < 0) {
			zmq_msg_close(&part);
			return false;
		}
		received = true;
		more = zmq_msg_more(&part);
		zmq_msg_close(&part);
	}
	return received;
}

// The number the heap report gives for the values it still tracks.
long trackedHeapValues()
{
	testing::internal::CaptureStderr();
	ZelHeap_report();
	std::string report = testing::internal::GetCapturedStderr();
	std::smatch match;
	if (!std::regex_search(report, match, std::regex("(\\d+) heap values still tracked")))
		return -1;
	return std::stol(match[1]);
}

class ShadertoyInProcess : public testing::Test
{
protected:
	void SetUp() override
	{
		char folderTemplate[] = "/tmp/shadertoy-live-XXXXXX";
		folder = mkdtemp(folderTemplate);
		composition = dlopen(ZEL_SHADERTOY_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
		ASSERT_NE(composition, nullptr) << dlerror();
		setInput = reinterpret_cast<SetPublishedInput>(dlsym(composition, "setPublishedInputPortValue"));
		fire = reinterpret_cast<FirePublishedInputs>(dlsym(composition, "firePublishedInputPortEvent"));
		getOutput = reinterpret_cast<GetPublishedOutput>(dlsym(composition, "getPublishedOutputPortValue"));
		ASSERT_TRUE(setInput && fire && getOutput);
	}

	void TearDown() override
	{
		closeControl();
		std::filesystem::remove_all(folder);
	}

	std::string endpoint(const char *name) const { return "ipc://" + folder + "/" + name; }

	void start(void *previousRuntimeState)
	{
		context = zmq_ctx_new();
		zelInitInProcess(context, endpoint("control").c_str(), endpoint("telemetry").c_str(), false, getpid(), -1, true,
			folder.c_str(), composition, previousRuntimeState, false);
		control = zmq_socket(context, ZMQ_REQ);
		int timeout = 20000;
		zmq_setsockopt(control, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
		zmq_connect(control, endpoint("control").c_str());
	}

	// The runner's stop request, answered while this (main) thread runs the event loop.
	void stop(bool isBeingReplaced)
	{
		auto reply = std::async(std::launch::async, [&] {
			int code = ZelControlRequestStopComposition;
			int timeoutInSeconds = 5;
			char replaced = isBeingReplaced, last = 0;
			zmq_send(control, &code, sizeof code, ZMQ_SNDMORE);
			zmq_send(control, &timeoutInSeconds, sizeof timeoutInSeconds, ZMQ_SNDMORE);
			zmq_send(control, &replaced, 1, ZMQ_SNDMORE);
			zmq_send(control, &last, 1, 0);
			return receiveReply(control);
		});
		while (!zelIsCurrentCompositionStopped())
			ZelEventLoop_processEvent(0);
		ASSERT_TRUE(reply.get());
		// The composition terminates the context it was given, which waits for its sockets.
		closeControl();
	}

	void closeControl()
	{
		if (control) {
			int noLinger = 0;
			zmq_setsockopt(control, ZMQ_LINGER, &noLinger, sizeof noLinger);
			zmq_close(control);
			control = nullptr;
		}
	}

	// Fires the named inputs and waits until the published output holds a new image.
	std::string fireAndWait(std::vector<const char *> names)
	{
		char *before = getOutput("outputImage", 0);
		std::string previous = before ? before : "";
		free(before);
		fire(names.data(), static_cast<unsigned int>(names.size()));
		auto deadline = std::chrono::steady_clock::now() + 20s;
		while (std::chrono::steady_clock::now() < deadline) {
			char *now = getOutput("outputImage", 0);
			std::string current = now ? now : "";
			free(now);
			if (current != previous && current != "null")
				return current;
			std::this_thread::sleep_for(5ms);
		}
		ADD_FAILURE() << "no new image within 20 s";
		return {};
	}

	NodeContext *node(unsigned long index)
	{
		ZelCompositionState state{zelRuntimeState, "Top"};
		return zelGetNodeContext(&state, index);
	}

	std::string inputPort(const char *portIdentifier)
	{
		ZelCompositionState state{zelRuntimeState, "Top"};
		char *text = zelGetInputPortString(&state, portIdentifier, false);
		std::string value = text ? text : "";
		free(text);
		return value;
	}

	std::string folder;
	void *composition = nullptr;
	void *context = nullptr;
	void *control = nullptr;
	SetPublishedInput setInput = nullptr;
	FirePublishedInputs fire = nullptr;
	GetPublishedOutput getOutput = nullptr;
};

// A channel image in the JSON form that makes a solid colour.
const char *const blueChannel = R"({"color":{"r":0,"g":0,"b":1,"a":1},"pixelsWide":4,"pixelsHigh":4})";
const char *const program = R"("void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel0, f / iResolution.xy) + vec4(iTime, 0.0, 0.0, 0.0); }")";

// The blue of pixel (0, 0) and the red of the image that the in-process JSON form names.
std::pair<int, int> blueAndRed(const std::string &json)
{
	long long pointer = 0;
	if (sscanf(json.c_str(), "{ \"pointer\": %lld", &pointer) != 1)
		return {-1, -1};
	const unsigned char *bgra = ZelImage_getBuffer(reinterpret_cast<ZelImage>(pointer), 0x80E1);
	return bgra ? std::pair<int, int>{bgra[0], bgra[2]} : std::pair<int, int>{-1, -1};
}

TEST_F(ShadertoyInProcess, AReplacedProgramNodeAndAFinalStopLeaveNothingBehind)
{
	long trackedAtStart = trackedHeapValues();
	start(nullptr);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	setInput("width", "8");
	setInput("height", "8");
	setInput("shader", program);
	setInput("channel0", blueChannel);
	setInput("channel1", blueChannel);
	EXPECT_EQ(blueAndRed(fireAndWait({"width", "height", "shader", "channel0", "channel1"})), std::make_pair(255, 0));
	setInput("channel0Filter", R"("nearest")");
	setInput("time", "1");
	EXPECT_EQ(blueAndRed(fireAndWait({"channel0Filter", "time"})), std::make_pair(255, 255));
	// A buffer pass read by the Image pass, then gone again with the program change.
	setInput("bufferA", R"("void mainImage(out vec4 c, in vec2 f) { c = vec4(0.0, 0.0, 0.6, 1.0); }")");
	setInput("imageChannel0", R"("bufferA")");
	EXPECT_EQ(blueAndRed(fireAndWait({"bufferA", "imageChannel0"})), std::make_pair(153, 255));
	setInput("frame", "1");
	EXPECT_EQ(blueAndRed(fireAndWait({"frame"})), std::make_pair(153, 255));
	setInput("bufferA", R"("")");
	setInput("imageChannel0", R"("file")");
	EXPECT_EQ(blueAndRed(fireAndWait({"bufferA", "imageChannel0"})), std::make_pair(255, 255));
	setInput("bufferA", R"("void mainImage(out vec4 c, in vec2 f) { c = vec4(0.0, 0.0, 0.2, 1.0); }")");
	setInput("imageChannel0", R"("bufferA")");
	EXPECT_EQ(blueAndRed(fireAndWait({"bufferA", "imageChannel0"})), std::make_pair(51, 255));

	ZelCompositionState state{zelRuntimeState, "Top"};
	zelSetCompositionDiff(&state, strdup(R"([{"replace":"Top/ImageWithShadertoyProgram","with":"Top/ImageWithShadertoyProgram",)"
											 R"("ports":[{"map":"width","to":"width"}]}])"));
	stop(true);
	void *runtimeState = zelFini();
	ASSERT_NE(runtimeState, nullptr);

	start(runtimeState);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	// The inputs start from their initial values again: the default program, no channels.
	setInput("width", "8");
	setInput("height", "8");
	setInput("shader", program);
	setInput("channel0", blueChannel);
	EXPECT_EQ(blueAndRed(fireAndWait({"width", "height", "shader", "channel0"})), std::make_pair(255, 0));

	stop(false);
	EXPECT_EQ(zelFini(), runtimeState);
	zelFiniRuntimeState(runtimeState);
	EXPECT_EQ(trackedHeapValues(), trackedAtStart) << "values left on the heap after the final stop";
}

}
