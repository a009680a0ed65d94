// tests/platform/ZelEventLoop_test.cc: the test program's main thread is the main thread.
#include "platform/ZelApp.h"
#include "platform/ZelEventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Runs the platform's event loop by hand on the main thread, as a program's own loop would. Blocks
// that other threads put on the main dispatch queue wait there until ZelEventLoop_processEvent
// runs them. That call waits for something to do when given 0 and returns without waiting when
// given 1, and ZelEventLoop_break or a signal also wakes it. The loop and the termination handler
// belong to the process, so what one test leaves behind can reach the next.
TEST(EventLoop, MainQueueBlocksRunInsideProcessEventOnTheMainThread)
{
	ASSERT_TRUE(pthread_equal(pthread_self(), ZelApp_mainThread));
	std::atomic<bool> ran{false};
	bool onMainThread = false;
	std::thread submitter([&] {
		zel::dispatchAsync(ZelDispatchQueue_getMain(), [&] {
			onMainThread = pthread_equal(pthread_self(), ZelApp_mainThread);
			ran = true;
		});
	});
	// After the join the block is certainly queued, so ran still being false shows that submitting
	// alone does not run it.
	submitter.join();
	EXPECT_FALSE(ran);
	ZelEventLoop_processEvent(0);
	EXPECT_TRUE(ran);
	EXPECT_TRUE(onMainThread);
}

TEST(EventLoop, SyncOntoTheMainQueueFromAnotherThreadWaitsForTheLoop)
{
	std::atomic<bool> done{false};
	std::thread worker([&] {
		int value = 0;
		zel::dispatchSync(ZelDispatchQueue_getMain(), [&] { value = 5; });
		EXPECT_EQ(value, 5);
		done = true;
		// Must follow done = true: the main thread may have run the block, found done still false
		// and gone back to waiting, and this wakes it to look again.
		ZelEventLoop_break();
	});
	while (!done)
		ZelEventLoop_processEvent(0);
	worker.join();
	// From the main thread itself it runs at once.
	int value = 0;
	zel::dispatchSync(ZelDispatchQueue_getMain(), [&] { value = 1; });
	EXPECT_EQ(value, 1);
}

TEST(EventLoop, BreakWakesAWaitingCallAndModeOneNeverWaits)
{
	// Nothing is pending: a call that waited here would never return.
	ZelEventLoop_processEvent(1);
	std::atomic<bool> broken{false};
	std::thread breaker([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		broken = true;
		ZelEventLoop_break();
	});
	ZelEventLoop_processEvent(0);
	EXPECT_TRUE(broken) << "the waiting call returned before anything woke it";
	breaker.join();
	ZelEventLoop_processEvent(1);
}

TEST(EventLoop, FirstSignalCallsTheTerminationHandlerOnTheMainThread)
{
	ZelEventLoop_installSignalHandlers();
	bool handled = false;
	zel::setTerminationHandler([&] { handled = pthread_equal(pthread_self(), ZelApp_mainThread); });
	// raise returns only after the handler has run on this thread, so the signal is already noted
	// when the waiting call below starts.
	raise(SIGTERM);
	ZelEventLoop_processEvent(0);
	EXPECT_TRUE(handled);
	// The handler holds a reference to the local handled, so it must be gone before the test
	// returns.
	zel::setTerminationHandler(nullptr);
}

TEST(EventLoopDeathTest, SecondSignalEndsTheProcessAtOnce)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The second SIGINT must give exit code 128 + 2 = 130; if it did not end the child, the sleep
	// would run out and exit(0) would fail the check.
	EXPECT_EXIT(
		{
			ZelEventLoop_installSignalHandlers();
			zel::setTerminationHandler([] {});
			raise(SIGINT);
			raise(SIGINT);
			std::this_thread::sleep_for(std::chrono::seconds(5));
			exit(0);
		},
		testing::ExitedWithCode(128 + SIGINT), "");
}

// The build puts the licence folder beside the programs, and no runner framework anywhere.
TEST(App, FrameworkFolderIsTheOneBesideTheProgram)
{
	char path[4096];
	// readlink writes no terminating zero, so one byte is held back for it.
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
	ASSERT_GT(length, 0);
	path[length] = 0;
	std::string folder = std::filesystem::path(path).parent_path();
	EXPECT_EQ(std::string(ZelApp_getZelFrameworkPath()), folder);
	EXPECT_TRUE(std::filesystem::is_directory(folder + "/Zel.framework/Versions/1.3.0/Documentation/Licenses"));
	EXPECT_STREQ(ZelApp_getZelRunnerFrameworkPath(), "");
}

}
