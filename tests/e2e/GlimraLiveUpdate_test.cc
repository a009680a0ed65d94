// tests/e2e/GlimraLiveUpdate_test.cc: a runner that loads libglimra.so into its own process,
// runs it, and replaces it while it runs: a diff keeps the Allow Changes nodes and replaces
// ImageWithShadertoy, mapping its width and height ports onto the replacing node.
#include "base/ZelTelemetry.h"
#include "node/zel.event.allowChanges2.h"
#include "platform/ZelEventLoop.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntime.h"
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

class GlimraLiveUpdate : public testing::Test
{
protected:
	void SetUp() override
	{
		char folderTemplate[] = "/tmp/glimra-live-XXXXXX";
		folder = mkdtemp(folderTemplate);
		composition = dlopen(ZEL_GLIMRA_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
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

TEST_F(GlimraLiveUpdate, KeptNodesKeepTheirStateAndMappedPortsTheirValues)
{
	long trackedAtStart = trackedHeapValues();
	start(nullptr);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	setInput("width", "40");
	setInput("height", "30");
	fireAndWait({"width", "height", "time"});

	NodeContext *widthGate = node(3);
	void **widthGateCell = zelGetNodeContextInstanceData(widthGate);
	auto *widthGateInstance = static_cast<zel_event_allowChanges2_ZelInteger_Instance *>(*widthGateCell);
	EXPECT_FALSE(widthGateInstance->firstEvent);
	EXPECT_EQ(widthGateInstance->lastValue, 40);
	NodeContext *renderer = node(5);

	// Replace the renderer, carrying its width and height over; the gates are not named.
	ZelCompositionState state{zelRuntimeState, "Top"};
	zelSetCompositionDiff(&state, strdup(R"([{"replace":"Top/ImageWithShadertoy","with":"Top/ImageWithShadertoy",)"
											 R"("ports":[{"map":"width","to":"width"},{"map":"height","to":"height"}]}])"));
	stop(true);
	void *runtimeState = zelFini();
	ASSERT_NE(runtimeState, nullptr);

	start(runtimeState);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	// The gate is the very same context with the same instance data, still holding 40.
	EXPECT_EQ(node(3), widthGate);
	EXPECT_EQ(zelGetNodeContextInstanceData(node(3)), widthGateCell);
	EXPECT_EQ(*zelGetNodeContextInstanceData(node(3)), static_cast<void *>(widthGateInstance));
	EXPECT_EQ(widthGateInstance->lastValue, 40);
	// The renderer is new, and its mapped ports kept their values.
	EXPECT_NE(node(5), renderer);
	EXPECT_EQ(inputPort("ImageWithShadertoy__width"), "40");
	EXPECT_EQ(inputPort("ImageWithShadertoy__height"), "30");

	// Set-up gives the published inputs their values from the empty text again, as at any
	// start, so the runner sets them once more. The unchanged width then still lets nothing
	// through, and the new renderer renders at the width it carried over.
	setInput("width", "40");
	setInput("height", "30");
	std::string image = fireAndWait({"width", "time"});
	long long pointer = 0;
	ASSERT_EQ(sscanf(image.c_str(), "{ \"pointer\": %lld", &pointer), 1) << image;
	EXPECT_EQ(reinterpret_cast<ZelImage>(pointer)->pixelsWide, 40u);
	EXPECT_EQ(widthGateInstance->lastValue, 40);

	stop(false);
	EXPECT_EQ(zelFini(), runtimeState);
	zelFiniRuntimeState(runtimeState);
	EXPECT_EQ(trackedHeapValues(), trackedAtStart) << "values left on the heap after the final stop";
}

}
