// tests/platform/ZelDispatch_test.cc
#include "platform/ZelDispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

zel::DispatchRef makeQueue(const char *label)
{
	return zel::DispatchRef::adopt(ZelDispatchQueue_make(label, ZelDispatchQueueAttribute_serial));
}

class SerialQueueUnderSubmitters : public testing::TestWithParam<int> {};

// Blocks from concurrent submitters run one at a time, and each submitter's blocks in the
// order it submitted them.
TEST_P(SerialQueueUnderSubmitters, RunsOneBlockAtATimeInSubmissionOrder)
{
	auto queue = makeQueue("org.zel.test.serial");
	const int submitters = GetParam(), perSubmitter = 2000;
	std::atomic<int> running{0};
	std::atomic<bool> overlapped{false};
	std::vector<int> lastSeen(submitters, -1);  // Guarded by the queue itself.
	std::atomic<bool> outOfOrder{false};
	std::vector<std::thread> threads;
	for (int s = 0; s < submitters; ++s)
		threads.emplace_back([&, s] {
			for (int i = 0; i < perSubmitter; ++i)
				zel::dispatchAsync(queue.get(), [&, s, i] {
					if (running.fetch_add(1) != 0)
						overlapped = true;
					if (lastSeen[s] != i - 1)
						outOfOrder = true;
					lastSeen[s] = i;
					running.fetch_sub(1);
				});
		});
	for (auto &thread : threads)
		thread.join();
	zel::dispatchSync(queue.get(), [] {});
	EXPECT_FALSE(overlapped);
	EXPECT_FALSE(outOfOrder);
	for (int s = 0; s < submitters; ++s)
		EXPECT_EQ(lastSeen[s], perSubmitter - 1);
}

INSTANTIATE_TEST_SUITE_P(Submitters, SerialQueueUnderSubmitters, testing::Values(1, 2, 8));

TEST(SerialQueue, SyncSeesEveryEarlierAsyncAndRunsInlineWhenIdle)
{
	auto queue = makeQueue("org.zel.test.sync");
	int counter = 0;  // Touched only on the queue.
	for (int i = 0; i < 1000; ++i)
		zel::dispatchAsync(queue.get(), [&] { ++counter; });
	int seen = 0;
	zel::dispatchSync(queue.get(), [&] { seen = counter; });
	EXPECT_EQ(seen, 1000);

	// A queue that has never run anything is idle for sure (the drain above may still be
	// letting go of its queue), so its sync runs right here.
	auto idle = makeQueue("org.zel.test.idle");
	std::thread::id ranOn;
	zel::dispatchSync(idle.get(), [&] {
		ranOn = std::this_thread::get_id();
		EXPECT_TRUE(zel::isCurrentQueue(idle.get()));
	});
	EXPECT_EQ(ranOn, std::this_thread::get_id());
	EXPECT_FALSE(zel::isCurrentQueue(idle.get()));
}

TEST(SerialQueue, SyncOntoItsOwnQueueRunsAtOnceInsteadOfDeadlocking)
{
	auto queue = makeQueue("org.zel.test.reentrant");
	bool inner = false;
	testing::internal::CaptureStderr();
	zel::dispatchSync(queue.get(), [&] { zel::dispatchSync(queue.get(), [&] { inner = true; }); });
	EXPECT_NE(testing::internal::GetCapturedStderr().find("running it at once"), std::string::npos);
	EXPECT_TRUE(inner);
}

TEST(SerialQueue, CFunctionsCarryTheirContextAndLabel)
{
	ZelDispatchQueue queue = ZelDispatchQueue_make("org.zel.composition.PublishedInputs__spunOff",
		ZelDispatchQueueAttribute_userInteractive);
	EXPECT_STREQ(ZelDispatchQueue_getLabel(queue), "org.zel.composition.PublishedInputs__spunOff");
	int value = 0;
	ZelDispatch_async(queue, &value, [](void *context) { *static_cast<int *>(context) += 1; });
	ZelDispatch_sync(queue, &value, [](void *context) { *static_cast<int *>(context) += 10; });
	EXPECT_EQ(value, 11);
	ZelDispatch_release(queue);
}

// Every block waits until all have started: only a pool that grows past blocked threads
// finishes this.
TEST(GlobalQueue, BlocksThatWaitOnEachOtherAllComplete)
{
	for (ZelDispatchPriority priority : {ZelDispatchPriority_default, ZelDispatchPriority_high}) {
		constexpr int count = 100;
		std::mutex mutex;
		std::condition_variable allStarted;
		int started = 0;
		auto group = zel::DispatchRef::adopt(ZelDispatchGroup_make());
		for (int i = 0; i < count; ++i) {
			ZelDispatchGroup_enter(group.get());
			zel::dispatchAsync(ZelDispatchQueue_getGlobal(priority), [&, group] {
				std::unique_lock lock(mutex);
				if (++started == count)
					allStarted.notify_all();
				allStarted.wait(lock, [&] { return started == count; });
				lock.unlock();
				ZelDispatchGroup_leave(group.get());
			});
		}
		EXPECT_EQ(ZelDispatchGroup_wait(group.get(), ZelDispatchTime_make(ZelDispatchTime_now, 30'000'000'000)), 0);
	}
}

TEST(Group, WaitTimesOutWhileMembersRemainAndNotifyRunsWhenEmpty)
{
	auto group = zel::DispatchRef::adopt(ZelDispatchGroup_make());
	EXPECT_EQ(ZelDispatchGroup_wait(group.get(), ZelDispatchTime_now), 0);
	ZelDispatchGroup_enter(group.get());
	ZelDispatchGroup_enter(group.get());
	EXPECT_NE(ZelDispatchGroup_wait(group.get(), ZelDispatchTime_make(ZelDispatchTime_now, 10'000'000)), 0);

	auto notified = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
	std::atomic<int> notifications{0};
	zel::groupNotify(group.get(), ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), [&] {
		notifications++;
		ZelDispatchSemaphore_signal(notified.get());
	});
	ZelDispatchGroup_leave(group.get());
	EXPECT_EQ(notifications, 0);
	ZelDispatchGroup_leave(group.get());
	EXPECT_EQ(ZelDispatchSemaphore_wait(notified.get(), ZelDispatchTime_make(ZelDispatchTime_now, 10'000'000'000)), 0);
	EXPECT_EQ(notifications, 1);
	EXPECT_EQ(ZelDispatchGroup_wait(group.get(), ZelDispatchTime_forever), 0);

	testing::internal::CaptureStderr();
	ZelDispatchGroup_leave(group.get());  // Unbalanced: logged, and the group stays usable.
	EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
	EXPECT_EQ(ZelDispatchGroup_wait(group.get(), ZelDispatchTime_now), 0);
}

TEST(Semaphore, CountsAndTimesOut)
{
	auto semaphore = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(1));
	EXPECT_EQ(ZelDispatchSemaphore_wait(semaphore.get(), ZelDispatchTime_now), 0);
	EXPECT_NE(ZelDispatchSemaphore_wait(semaphore.get(), ZelDispatchTime_now), 0);
	EXPECT_NE(ZelDispatchSemaphore_wait(semaphore.get(), ZelDispatchTime_make(ZelDispatchTime_now, 20'000'000)), 0);
	std::thread signaller([&] {
		std::this_thread::sleep_for(10ms);
		ZelDispatchSemaphore_signal(semaphore.get());
	});
	EXPECT_EQ(ZelDispatchSemaphore_wait(semaphore.get(), ZelDispatchTime_forever), 0);
	signaller.join();
	EXPECT_EQ(ZelDispatchSemaphore_make(-1), nullptr);
}

// Waits, without a fixed sleep, until `done` holds or 10 s pass.
template <typename Predicate>
bool eventually(Predicate done)
{
	auto deadline = std::chrono::steady_clock::now() + 10s;
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(1ms);
	}
	return true;
}

TEST(Timer, FiresRepeatedlyAndNeverConcurrentlyWithItself)
{
	zel::Timer timer(ZelDispatchQueue_getGlobal(ZelDispatchPriority_high));
	std::atomic<int> running{0};
	std::atomic<bool> overlapped{false};
	timer.setEventHandler([&] {
		if (running.fetch_add(1) != 0)
			overlapped = true;
		std::this_thread::sleep_for(2ms);  // Longer than the interval: firings must merge.
		running.fetch_sub(1);
	});
	std::atomic<bool> cancelled{false};
	timer.setCancelHandler([&] { cancelled = true; });
	timer.setTimer(0ms, 1ms, 1ms);
	timer.resume();
	EXPECT_TRUE(eventually([&] { return timer.firingCount() >= 10; }));
	timer.cancel();
	// A handler may still be running: the cancel handler says when it is done.
	EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
	EXPECT_FALSE(overlapped);
}

TEST(Timer, ReArmsFromOneMillisecondToHalfASecond)
{
	zel::Timer timer(ZelDispatchQueue_getGlobal(ZelDispatchPriority_high));
	timer.setEventHandler([] {});
	timer.setTimer(0ms, 1ms, 1ms);
	timer.resume();
	ASSERT_TRUE(eventually([&] { return timer.firingCount() >= 5; }));
	timer.setTimer(500ms, 500ms, 10ms);
	std::this_thread::sleep_for(20ms);  // Let a firing that was already handed out finish.
	uint64_t afterReArm = timer.firingCount();
	std::this_thread::sleep_for(200ms);
	EXPECT_EQ(timer.firingCount(), afterReArm);
	EXPECT_TRUE(eventually([&] { return timer.firingCount() > afterReArm; }));
	timer.cancel();
}

TEST(Timer, CancelHandlerRunsOnceAfterTheLastFiring)
{
	auto queue = makeQueue("org.zel.test.timer");
	zel::Timer timer(queue.get());
	std::atomic<int> cancels{0};
	std::atomic<bool> firedAfterCancel{false};
	timer.setEventHandler([&] {
		if (cancels > 0)
			firedAfterCancel = true;
	});
	timer.setCancelHandler([&] {
		EXPECT_TRUE(zel::isCurrentQueue(queue.get()));
		cancels++;
	});
	timer.setTimer(0ms, 1ms, 1ms);
	timer.resume();
	ASSERT_TRUE(eventually([&] { return timer.firingCount() >= 3; }));
	timer.cancel();
	timer.cancel();
	EXPECT_TRUE(eventually([&] { return cancels > 0; }));
	uint64_t firings = timer.firingCount();
	std::this_thread::sleep_for(20ms);
	EXPECT_EQ(cancels, 1);
	EXPECT_EQ(timer.firingCount(), firings);
	EXPECT_FALSE(firedAfterCancel);
	EXPECT_TRUE(timer.isCancelled());
}

// The voluntary context switches of this process's thread named `name` so far, or -1.
long contextSwitchesOf(const std::string &name)
{
	for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
		std::ifstream comm(task.path() / "comm");
		std::string threadName;
		if (!std::getline(comm, threadName) || threadName != name)
			continue;
		std::ifstream status(task.path() / "status");
		for (std::string line; std::getline(status, line);)
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				return std::stol(line.substr(line.find(':') + 1));
	}
	return -1;
}

// A repeating timer whose handler waits for long (as the control loop waits in its poll)
// leaves the timer thread asleep meanwhile, instead of waking it every interval only to note
// a firing for later; the ticks due during the wait still merge into one more run, and the
// timer goes on firing after it.
TEST(Timer, AHandlerThatWaitsLeavesTheTimerThreadAsleepAndItsTicksMergeIntoOneMoreRun)
{
	zel::Timer timer(ZelDispatchQueue_getGlobal(ZelDispatchPriority_high));
	std::atomic<int> runs{0};
	std::atomic<bool> waiting{false}, release{false};
	timer.setEventHandler([&] {
		if (runs.fetch_add(1) != 0)
			return;
		waiting = true;
		while (!release)
			std::this_thread::sleep_for(1ms);
	});
	timer.setTimer(0ms, 1ms, 1ms);
	timer.resume();
	ASSERT_TRUE(eventually([&] { return waiting.load(); }));
	std::this_thread::sleep_for(20ms);
	long before = contextSwitchesOf("zel-timers");
	ASSERT_GE(before, 0);
	std::this_thread::sleep_for(200ms);
	long during = contextSwitchesOf("zel-timers") - before;
	release = true;
	// 200 ticks went by: before the timer thread kept them, it woke about 200 times.
	EXPECT_LT(during, 20);
	EXPECT_TRUE(eventually([&] { return runs >= 2; }));
	EXPECT_TRUE(eventually([&] { return runs >= 10; }));
	timer.cancel();
}

TEST(Timer, CanBeCancelledFromItsOwnHandler)
{
	auto queue = makeQueue("org.zel.test.selfcancel");
	auto timer = std::make_unique<zel::Timer>(queue.get());
	std::atomic<int> cancels{0};
	timer->setEventHandler([&] { timer->cancel(); });
	timer->setCancelHandler([&] { cancels++; });
	timer->setTimer(0ms, 1ms, 0ms);
	timer->resume();
	EXPECT_TRUE(eventually([&] { return cancels == 1; }));
	EXPECT_EQ(timer->firingCount(), 1u);
}

}
