// tests/platform/ZelEventLoop_test.cc: the test program's main thread is the main thread.
#include "platform/ZelApp.h"
#include "platform/ZelEventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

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
	ZelEventLoop_processEvent(1);
	std::thread breaker([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		ZelEventLoop_break();
	});
	ZelEventLoop_processEvent(0);
	breaker.join();
	ZelEventLoop_processEvent(1);
}

TEST(EventLoop, FirstSignalCallsTheTerminationHandlerOnTheMainThread)
{
	ZelEventLoop_installSignalHandlers();
	bool handled = false;
	zel::setTerminationHandler([&] { handled = pthread_equal(pthread_self(), ZelApp_mainThread); });
	raise(SIGTERM);
	ZelEventLoop_processEvent(0);
	EXPECT_TRUE(handled);
	zel::setTerminationHandler(nullptr);
}

TEST(EventLoopDeathTest, SecondSignalEndsTheProcessAtOnce)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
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

TEST(EventLoop, FrameworkPathsAreNeverNull)
{
	EXPECT_NE(ZelApp_getZelFrameworkPath(), nullptr);
	EXPECT_NE(ZelApp_getZelRunnerFrameworkPath(), nullptr);
	EXPECT_TRUE(ZelEventLoop_mayBeTerminated());
	EXPECT_EQ(ZelEventLoop_getDispatchInteractiveAttribute(), ZelDispatchQueueAttribute_userInteractive);
}

}
