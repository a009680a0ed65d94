// A runner that loads the fixture composition into its own process: start, requests, stop,
// a live update that keeps the persistent state, and a start that fails on its endpoint.
#include "LifecycleHarness.h"

#include "platform/ZelEventLoop.h"
#include "runtime/ZelRuntime.h"
#include "runtime/ZelRuntimeEntryPoints.h"

#include <dlfcn.h>
#include <future>
#include <set>

using namespace zeltest;
using namespace std::chrono_literals;

namespace {

// Runs a composition inside the test program itself, so a crash or a hang there takes the test
// down with it. A test starts the composition, connects the request socket, drives the event loop
// through stop() and collects the runtime state with zelFini(). The library handle is not closed
// in TearDown.
class InProcessRunner : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so the template has to be a writable array
		// and not a pointer to a literal.
		char folderTemplate[] = "/tmp/zel-inprocess-XXXXXX";
		folder = mkdtemp(folderTemplate);
		setenv("ZEL_FIXTURE_LOG", (folder + "/log").c_str(), 1);
		// RTLD_NOW makes an unresolved symbol fail here, where dlerror can name it, instead of in
		// the middle of a run. RTLD_GLOBAL lets libraries loaded later resolve against this one.
		composition = dlopen(ZEL_FIXTURE_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL);
		ASSERT_NE(composition, nullptr) << dlerror();
		context = zmq_ctx_new();
		control = zmq_socket(context, ZMQ_REQ);
		// In milliseconds: a receive gives up after 20 s instead of blocking the test for good.
		int timeout = 20000;
		zmq_setsockopt(control, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	}

	void TearDown() override
	{
		// Without a zero linger, zmq_ctx_term would wait for messages that were queued but never
		// delivered, for example after a test that failed before the composition bound its
		// endpoint.
		int noLinger = 0;
		if (control) {
			zmq_setsockopt(control, ZMQ_LINGER, &noLinger, sizeof noLinger);
			zmq_close(control);
		}
		// Null once a test has given the context away and the composition has terminated it;
		// terminating it a second time here would be an error.
		if (context)
			zmq_ctx_term(context);
		unsetenv("ZEL_FIXTURE_LOG");
		std::filesystem::remove_all(folder);
	}

	// The socket files lie in the test's own folder, so tests can't meet on an endpoint and the
	// files go when the folder is removed.
	std::string endpoint(const char *name) const { return "ipc://" + folder + "/" + name; }

	// Starts the composition on this thread with the runner's own process id (no forced quit).
	void start(void *previousRuntimeState, void *zmqContext, std::string telemetryEndpoint = {})
	{
		if (telemetryEndpoint.empty())
			telemetryEndpoint = endpoint("telemetry");
		// A null previousRuntimeState makes this a first start; the pointer that zelFini()
		// returned continues the earlier run's state.
		zelInitInProcess(zmqContext, endpoint("control").c_str(), telemetryEndpoint.c_str(), false, getpid(), -1, true,
			folder.c_str(), composition, previousRuntimeState, false);
	}

	// A REQ socket must alternate strictly between sending and receiving, so each request waits
	// for its reply before the next can go out.
	std::optional<Message> request(int code, const std::vector<Part> &parts = {})
	{
		// The code is the first frame and each part is a frame after it, all but the last flagged
		// with ZMQ_SNDMORE. Two parts give code (more), part 0 (more), part 1 (end); without parts
		// the code itself ends the message.
		int flags = parts.empty() ? 0 : ZMQ_SNDMORE;
		zmq_send(control, &code, sizeof code, flags);
		for (size_t i = 0; i < parts.size(); ++i)
			zmq_send(control, parts[i].bytes.data(), parts[i].bytes.size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0);
		return receiveMessage(control);
	}

	// Sends the stop request from another thread while this (main) thread runs the event
	// loop, as a runner's main thread does, until the composition reports that it stopped.
	void stop(bool isBeingReplaced, int timeoutInSeconds)
	{
		// A ZeroMQ socket must not be used by two threads at once. This thread leaves the control
		// socket alone until reply.get() has joined the request.
		auto reply = std::async(std::launch::async, [&] {
			return request(ZelControlRequestStopComposition,
				{Part::integer(timeoutInSeconds), Part::boolean(isBeingReplaced), Part::boolean(false)});
		});
		while (!zelIsCurrentCompositionStopped())
			ZelEventLoop_processEvent(0);
		auto message = reply.get();
		ASSERT_TRUE(message);
		EXPECT_EQ(message->code, ZelControlReplyCompositionStopping);
	}

	// Reads the file afresh on each call. The lines of all runs within one test add up, since they
	// share the folder.
	std::vector<std::string> log() const
	{
		std::vector<std::string> lines;
		std::istringstream contents(readFile(folder + "/log"));
		for (std::string line; std::getline(contents, line);)
			lines.push_back(line);
		return lines;
	}

	std::string folder;
	void *composition = nullptr;
	// Owned by the test until it is passed to start(); from then on the composition terminates it,
	// and the test resets the pointer after zelFini().
	void *context = nullptr;
	void *control = nullptr;
};

TEST_F(InProcessRunner, RunsStopsAndIsReplacedKeepingItsPersistentState)
{
	EXPECT_EQ(zelGetRunnerPid(nullptr), -1) << "before any start";
	// The caller owns the returned string, hence the free after each comparison.
	char *directory = zelGetWorkingDirectory(nullptr);
	EXPECT_EQ(std::string(directory), std::filesystem::current_path().string());
	free(directory);

	start(nullptr, context);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	zmq_connect(control, endpoint("control").c_str());
	auto names = request(ZelControlRequestGetPublishedInputPortNames);
	ASSERT_TRUE(names);
	EXPECT_EQ(names->texts(), (std::vector<std::string>{"count", "shape"}));
	EXPECT_EQ(zelGetRunnerPid(nullptr), getpid());
	directory = zelGetWorkingDirectory(nullptr);
	EXPECT_EQ(std::string(directory), folder);
	free(directory);
	// Taken before the update, to be compared with an identifier from the second run.
	uint64_t lastEventId = zelGetNextEventId(nullptr);
	EXPECT_EQ(lastEventId, 1u) << "the first event identifier";

	// A live update: the stop skips the fini callbacks, and the next run keeps the state.
	stop(true, 1);
	// The composition terminates the context it was given, which waits for every socket in it.
	zmq_close(control);
	// Reset so that TearDown doesn't close the same socket again.
	control = nullptr;
	// The returned state outlives the composition. It has to be passed to the next start or
	// released with zelFiniRuntimeState.
	void *runtimeState = zelFini();
	context = nullptr;
	ASSERT_NE(runtimeState, nullptr);
	auto firstRun = log();
	EXPECT_TRUE(containsInOrder(firstRun, {"setup", "instanceInit", "triggerStart", "triggerStop", "instanceFini", "cleanup"}))
		<< joined(firstRun);
	EXPECT_FALSE(contains(firstRun, "finiCallback"));

	// The first context is gone, so the second run needs a new one for the control socket.
	context = zmq_ctx_new();
	control = zmq_socket(context, ZMQ_REQ);
	int timeout = 20000;
	zmq_setsockopt(control, ZMQ_RCVTIMEO, &timeout, sizeof timeout);

	// With a null context the composition isn't given the test's one, which therefore stays set
	// for TearDown to terminate.
	start(runtimeState, nullptr);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	EXPECT_EQ(zelRuntimeState, runtimeState);
	// The counter belongs to the carried state: the first run took 1, so a second run starting
	// over would answer 1 again and fail here.
	EXPECT_GT(zelGetNextEventId(nullptr), lastEventId) << "identifiers are never reused across live updates";
	zmq_connect(control, endpoint("control").c_str());
	stop(false, -1);
	EXPECT_EQ(zelFini(), runtimeState);
	// The log had no such line after the first run, so this one comes from the second stop, which
	// is not a replacement.
	EXPECT_TRUE(contains(log(), "finiCallback"));
	zelFiniRuntimeState(runtimeState);
	EXPECT_EQ(zelGetRunnerPid(nullptr), -1) << "no runtime state any more";
	zelFiniRuntimeState(nullptr);
}

TEST_F(InProcessRunner, AStopAskedForInOneRunDoesNotCarryIntoTheNext)
{
	start(nullptr, context);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	zmq_connect(control, endpoint("control").c_str());
	// Node code asks to stop, and the runner answers with a stop that replaces the composition.
	ASSERT_TRUE(request(ZelControlRequestFirePublishedInputPortEvent, {Part::integer(1), Part::text("stop")}));
	stop(true, 1);
	zmq_close(control);
	control = nullptr;
	void *runtimeState = zelFini();
	context = nullptr;
	// Proves that the node did ask for the stop; otherwise the quiet second run below would show
	// nothing.
	ASSERT_TRUE(contains(log(), "stopComposition"));

	context = zmq_ctx_new();
	control = zmq_socket(context, ZMQ_REQ);
	int timeout = 20000;
	zmq_setsockopt(control, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	start(runtimeState, nullptr);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	// Had the request carried over, the new run would stop itself 2 s after its start.
	auto until = std::chrono::steady_clock::now() + 3s;
	// The event loop has to keep running, or a stop that was carried over could never take effect.
	// Waiting 3 s leaves a second of margin over the 2 s delay.
	while (std::chrono::steady_clock::now() < until && !zelIsCurrentCompositionStopped()) {
		ZelEventLoop_processEvent(1);
		std::this_thread::sleep_for(10ms);
	}
	EXPECT_FALSE(zelIsCurrentCompositionStopped()) << "nobody asked the second run to stop";
	auto log = this->log();
	// The log spans both runs. The first contributes one cleanup, so a second one would mean that
	// the new run had stopped.
	EXPECT_EQ(std::count(log.begin(), log.end(), "cleanup"), 1) << joined(log);

	if (!zelIsCurrentCompositionStopped()) {
		zmq_connect(control, endpoint("control").c_str());
		stop(false, -1);
	}
	zmq_close(control);
	control = nullptr;
	zelFiniRuntimeState(zelFini());
	context = nullptr;
}

// The parameter is the number of threads that take identifiers at the same time.
class InProcessEventIds : public InProcessRunner, public testing::WithParamInterface<int> {};

TEST_P(InProcessEventIds, AreUniqueAcrossThreads)
{
	start(nullptr, context);
	ASSERT_FALSE(zelIsCurrentCompositionStopped());
	int threadCount = GetParam();
	constexpr int perThread = 2000;
	// Sized before the threads start, so the outer vector never reallocates, and each thread
	// appends to its own inner vector without a lock.
	std::vector<std::vector<uint64_t>> taken(threadCount);
	std::vector<std::thread> threads;
	for (int t = 0; t < threadCount; ++t)
		threads.emplace_back([&, t] {
			for (int i = 0; i < perThread; ++i)
				taken[t].push_back(zelGetNextEventId(nullptr));
		});
	for (auto &thread : threads)
		thread.join();
	std::set<uint64_t> all;
	for (const auto &ids : taken)
		all.insert(ids.begin(), ids.end());
	// A duplicate would shrink the set. With 8 threads there must be 16000 distinct values, and
	// the least being 1 and the greatest 16000 shows that there are no gaps either.
	EXPECT_EQ(all.size(), size_t(threadCount) * perThread);
	EXPECT_EQ(*all.begin(), 1u);
	EXPECT_EQ(*all.rbegin(), uint64_t(threadCount) * perThread);

	zmq_connect(control, endpoint("control").c_str());
	stop(false, -1);
	zmq_close(control);
	control = nullptr;
	zelFiniRuntimeState(zelFini());
	context = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Threads, InProcessEventIds, testing::Values(1, 2, 8));

TEST_F(InProcessRunner, AnUnbindableEndpointClosesEverySocket)
{
	// Taken by the test, so the composition's telemetry bind fails.
	void *squatter = zmq_socket(context, ZMQ_PUB);
	// The wildcard lets the system choose a free port; ZMQ_LAST_ENDPOINT then reads back the
	// actual address for the composition to collide with.
	ASSERT_EQ(zmq_bind(squatter, "tcp://127.0.0.1:*"), 0);
	char taken[256];
	size_t takenSize = sizeof taken;
	zmq_getsockopt(squatter, ZMQ_LAST_ENDPOINT, taken, &takenSize);
	// A separate context, because the composition terminates the one it is given, while the
	// squatter lives in the fixture's.
	void *otherContext = zmq_ctx_new();
	testing::internal::CaptureStderr();
	start(nullptr, otherContext, taken);
	std::string logged = testing::internal::GetCapturedStderr();
	// TearDown terminates the fixture's context, which would block while this socket was open.
	zmq_close(squatter);
	EXPECT_TRUE(zelIsCurrentCompositionStopped()) << "nothing runs that could report a stop";
	EXPECT_NE(logged.find("The composition couldn't start because it couldn't establish communication to be listened "
		"to by the runner : "), std::string::npos) << logged;
	// The log may be missing altogether or hold other lines, but the node's setup must not have
	// run.
	EXPECT_TRUE(log().empty() || !contains(log(), "setup"));

	// Terminating the context would wait forever for a socket left open.
	auto finished = std::async(std::launch::async, [] { zelFiniRuntimeState(zelFini()); });
	EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

}
