// tests/runtime/ZelThreadManager_test.cc
#include "runtime/ZelThreadManager.h"

#include "platform/ZelDispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char *top = "Top";

// A worker that records that it ran, in the order of all recorded workers.
struct Probe
{
	zel::DispatchRef ran = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
	std::atomic<bool> hasRun{false};
	int id = 0;
	std::mutex *orderMutex = nullptr;
	std::vector<int> *order = nullptr;

	static void run(void *context)
	{
		auto *probe = static_cast<Probe *>(context);
		if (probe->order) {
			std::lock_guard lock(*probe->orderMutex);
			probe->order->push_back(probe->id);
		}
		probe->hasRun = true;
		ZelDispatchSemaphore_signal(probe->ran.get());
	}
	void waitUntilRun() { ZelDispatchSemaphore_wait(ran.get(), ZelDispatchTime_forever); }
};

uint64_t *indices(std::initializer_list<uint64_t> values)
{
	auto *array = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * values.size()));
	size_t i = 0;
	for (uint64_t value : values)
		array[i++] = value;
	return array;
}

ZelDispatchQueue globalQueue()
{
	return ZelDispatchQueue_getGlobal(ZelDispatchPriority_default);
}

// Polls a condition the release loop brings about on its own thread.
template <typename Condition>
void waitFor(Condition condition)
{
	while (!condition())
		std::this_thread::sleep_for(1ms);
}

class ThreadManagerTest : public testing::Test
{
protected:
	void SetUp() override { manager.enableSchedulingWorkers(); }
	void TearDown() override { manager.disableSchedulingWorkers(); }

	void scheduleChain(Probe &probe, uint64_t eventId, uint64_t chainIndex, std::initializer_list<uint64_t> upstream)
	{
		manager.scheduleChainWorker(globalQueue(), &probe, Probe::run, 1, 1, eventId, top, chainIndex,
			upstream.size() ? indices(upstream) : nullptr, static_cast<int>(upstream.size()));
	}

	// Takes `threads` of the budget under an event with no chains, so only the rest is free.
	void occupy(uint64_t eventId, int threads)
	{
		Probe hog;
		manager.scheduleTriggerWorker(serial.get(), &hog, Probe::run, threads, threads, eventId, top, 0);
		hog.waitUntilRun();
	}

	zel::ThreadPool eventPool(uint64_t eventId)
	{
		auto pool = manager.getWorkerThreadPool(eventId, top);
		EXPECT_TRUE(pool.has_value());
		return pool.value_or(zel::ThreadPool{});
	}

	ZelThreadManager manager;
	zel::DispatchRef serial = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.test.trigger", ZelDispatchQueueAttribute_serial));
};

// The event of the published-inputs trigger: chains 0-4, chains 1 and 2 after 0, chain 3 after
// 0, 1 and 2, chain 4 after 3; the trigger wants min 1, max 2.
class WorkedExample : public ThreadManagerTest, public testing::WithParamInterface<int> {};

TEST_P(WorkedExample, ReleasesChainsAfterTheirUpstreamChainsWithinTheEventShare)
{
	const int threadsFree = GetParam();
	const uint64_t hogEvent = 100, event = 1;
	if (threadsFree < ZelThreadManager::threadBudget)
		occupy(hogEvent, ZelThreadManager::threadBudget - threadsFree);

	// Step 1: the trigger worker takes its share under the event.
	Probe trigger;
	manager.scheduleTriggerWorker(serial.get(), &trigger, Probe::run, 1, 2, event, top, 5);
	trigger.waitUntilRun();
	const int share = std::min(2, threadsFree);
	zel::ThreadPool pool = eventPool(event);
	EXPECT_EQ(pool.totalThreads, share);
	EXPECT_EQ(pool.threadsAvailable, share);
	EXPECT_EQ(pool.totalWorkers, 5);
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, threadsFree - share);

	// Step 2: the trigger worker runs chain 0 itself and schedules chains 1, 2 and 3.
	manager.grantThreadsToChain(1, 1, event, top, 0);
	EXPECT_EQ(eventPool(event).threadsAvailable, share - 1);
	Probe chain1, chain2, chain3, chain4;
	scheduleChain(chain1, event, 1, {0});
	scheduleChain(chain2, event, 2, {0});
	scheduleChain(chain3, event, 3, {0, 1, 2});
	EXPECT_EQ(manager.getWaitingWorkerCount(), 3u);
	manager.returnThreadsForChainWorker(event, top, 0);
	pool = eventPool(event);
	EXPECT_EQ(pool.completedWorkers, (std::set<uint64_t>{0}));

	// Step 3: chains 1 and 2 together, or one after the other with a share of 1.
	if (share == 2) {
		chain1.waitUntilRun();
		chain2.waitUntilRun();
		EXPECT_EQ(eventPool(event).threadsAvailable, 0);
		EXPECT_FALSE(chain3.hasRun);
		manager.returnThreadsForChainWorker(event, top, 2);
		manager.returnThreadsForChainWorker(event, top, 1);
	} else {
		waitFor([&] { return chain1.hasRun || chain2.hasRun; });
		Probe &first = chain1.hasRun ? chain1 : chain2;
		Probe &second = chain1.hasRun ? chain2 : chain1;
		EXPECT_FALSE(second.hasRun);
		EXPECT_EQ(manager.getWaitingWorkerCount(), 2u);
		manager.returnThreadsForChainWorker(event, top, &first == &chain1 ? 1 : 2);
		second.waitUntilRun();
		EXPECT_FALSE(chain3.hasRun);
		manager.returnThreadsForChainWorker(event, top, &second == &chain1 ? 1 : 2);
	}

	// Step 4: chain 3 once 0, 1 and 2 have all returned; it schedules chain 4.
	chain3.waitUntilRun();
	EXPECT_EQ(eventPool(event).completedWorkers, (std::set<uint64_t>{0, 1, 2}));
	scheduleChain(chain4, event, 4, {3});
	EXPECT_EQ(manager.getWaitingWorkerCount(), 1u);
	EXPECT_FALSE(chain4.hasRun);
	manager.returnThreadsForChainWorker(event, top, 3);
	chain4.waitUntilRun();

	// Step 5: the last chain erases the event's pool and gives its share back.
	manager.returnThreadsForChainWorker(event, top, 4);
	EXPECT_FALSE(manager.getWorkerThreadPool(event, top).has_value());
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, threadsFree);
	EXPECT_EQ(manager.getCompleteThreadPool().threadsClaimed.count(event), 0u);
	if (threadsFree < ZelThreadManager::threadBudget)
		manager.returnThreadsForTriggerWorker(hogEvent);
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, ZelThreadManager::threadBudget);
}

INSTANTIATE_TEST_SUITE_P(ThreadsFree, WorkedExample, testing::Values(60, 2, 1));

TEST_F(ThreadManagerTest, BlockedTriggerHoldsBackNewerTriggersButNotChainsOfRunningEvents)
{
	std::mutex orderMutex;
	std::vector<int> order;

	// Event 1 runs with 1 thread; event 2 takes the other 59.
	Probe trigger1;
	manager.scheduleTriggerWorker(serial.get(), &trigger1, Probe::run, 1, 1, 1, top, 2);
	trigger1.waitUntilRun();
	occupy(2, 59);
	manager.grantThreadsToChain(1, 1, 1, top, 0);

	// Events 3 and 4 need a thread each and wait in order; event 5 takes no share.
	Probe trigger3, trigger4, trigger5, chain1;
	trigger3.id = 3, trigger4.id = 4;
	trigger3.order = trigger4.order = &order;
	trigger3.orderMutex = trigger4.orderMutex = &orderMutex;
	manager.scheduleTriggerWorker(serial.get(), &trigger3, Probe::run, 1, 1, 3, top, 0);
	manager.scheduleTriggerWorker(serial.get(), &trigger4, Probe::run, 1, 1, 4, top, 0);
	manager.scheduleTriggerWorker(serial.get(), &trigger5, Probe::run, -1, -1, 5, top, 0);
	trigger5.waitUntilRun();

	// Event 1's next chain goes ahead of the blocked trigger workers.
	scheduleChain(chain1, 1, 1, {0});
	manager.returnThreadsForChainWorker(1, top, 0);
	chain1.waitUntilRun();
	EXPECT_FALSE(trigger3.hasRun);
	EXPECT_FALSE(trigger4.hasRun);
	EXPECT_EQ(manager.getWaitingWorkerCount(), 2u);

	// An event without a share ends without touching the budget.
	manager.returnThreadsForTriggerWorker(5);
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, 0);

	// One thread back: only the older of the two goes.
	manager.returnThreadsForChainWorker(1, top, 1);
	trigger3.waitUntilRun();
	EXPECT_FALSE(trigger4.hasRun);
	manager.returnThreadsForTriggerWorker(3);
	trigger4.waitUntilRun();
	manager.returnThreadsForTriggerWorker(4);
	manager.returnThreadsForTriggerWorker(2);
	EXPECT_EQ(order, (std::vector<int>{3, 4}));
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, ZelThreadManager::threadBudget);
}

// A line of chains, each after the one before, each returning its threads as it ends: the
// chain released by an end runs on the ending chain's thread, inside its return, but only a
// few deep, and every chain runs once, in order.
thread_local int returnsUnderway = 0;

struct LinkedChain
{
	ZelThreadManager *manager = nullptr;
	uint64_t index = 0;
	std::atomic<int> *nestingSeen = nullptr;
	std::mutex *orderMutex = nullptr;
	std::vector<uint64_t> *order = nullptr;
	zel::DispatchRef *allRan = nullptr;
	uint64_t last = 0;
	zel::DispatchRef *allScheduled = nullptr;

	static void run(void *context)
	{
		auto *chain = static_cast<LinkedChain *>(context);
		// The first waits until every chain is scheduled, so that each later one is released by
		// its predecessor's return, however the threads are scheduled.
		if (chain->index == 0)
			ZelDispatchSemaphore_wait(chain->allScheduled->get(), ZelDispatchTime_forever);
		int nesting = returnsUnderway;
		for (int seen = chain->nestingSeen->load(); nesting > seen && !chain->nestingSeen->compare_exchange_weak(seen, nesting);) {
		}
		{
			std::lock_guard lock(*chain->orderMutex);
			chain->order->push_back(chain->index);
		}
		bool isLast = chain->index == chain->last;
		ZelDispatchSemaphore allRan = chain->allRan->get();
		++returnsUnderway;
		chain->manager->returnThreadsForChainWorker(40, top, chain->index);
		--returnsUnderway;
		if (isLast)
			ZelDispatchSemaphore_signal(allRan);
	}
};

TEST_F(ThreadManagerTest, AChainReleasedByAnEndRunsInPlaceAFewDeep)
{
	constexpr uint64_t count = 12;
	Probe trigger;
	manager.scheduleTriggerWorker(serial.get(), &trigger, Probe::run, 1, 1, 40, top, int(count));
	trigger.waitUntilRun();
	std::atomic<int> nestingSeen{0};
	std::mutex orderMutex;
	std::vector<uint64_t> order;
	zel::DispatchRef allRan = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
	zel::DispatchRef allScheduled = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
	std::vector<LinkedChain> chains(count);
	for (uint64_t i = 0; i < count; ++i)
		chains[i] = {&manager, i, &nestingSeen, &orderMutex, &order, &allRan, count - 1, &allScheduled};
	for (uint64_t i = 0; i < count; ++i)
		manager.scheduleChainWorker(globalQueue(), &chains[i], LinkedChain::run, 1, 1, 40, top, i,
			i ? indices({i - 1}) : nullptr, i ? 1 : 0);
	ZelDispatchSemaphore_signal(allScheduled.get());
	ZelDispatchSemaphore_wait(allRan.get(), ZelDispatchTime_forever);
	// The last chain's return ends the event; any nested returns have unwound by then too.
	waitFor([&] { return manager.getCompleteThreadPool().threadsAvailable == ZelThreadManager::threadBudget; });
	std::vector<uint64_t> expected(count);
	for (uint64_t i = 0; i < count; ++i)
		expected[i] = i;
	EXPECT_EQ(order, expected);
	EXPECT_GE(nestingSeen.load(), 1);
	EXPECT_LE(nestingSeen.load(), 4);
}

TEST_F(ThreadManagerTest, EventWithoutShareEndsAfterItsChainsWithoutTouchingTheBudget)
{
	Probe trigger, chain0;
	manager.scheduleTriggerWorker(serial.get(), &trigger, Probe::run, -1, 1, 7, top, 1);
	trigger.waitUntilRun();
	EXPECT_EQ(eventPool(7).totalThreads, 0);
	// Its chains have no threads to share, so only a chain asking for none can run.
	manager.scheduleChainWorker(globalQueue(), &chain0, Probe::run, 0, 0, 7, top, 0, nullptr, 0);
	chain0.waitUntilRun();
	manager.returnThreadsForChainWorker(7, top, 0);
	EXPECT_FALSE(manager.getWorkerThreadPool(7, top).has_value());
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, ZelThreadManager::threadBudget);
	EXPECT_TRUE(manager.getCompleteThreadPool().threadsClaimed.empty());
}

TEST_F(ThreadManagerTest, TriggerAskingForMoreThanTheBudgetIsTreatedAsAskingForAll)
{
	Probe trigger;
	testing::internal::CaptureStderr();
	manager.scheduleTriggerWorker(serial.get(), &trigger, Probe::run, 70, 80, 9, top, 0);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("Warning: Couldn't allocate as many threads to a trigger worker as it requires."),
		std::string::npos);
	trigger.waitUntilRun();
	EXPECT_EQ(eventPool(9).totalThreads, ZelThreadManager::threadBudget);
	manager.returnThreadsForTriggerWorker(9);
	EXPECT_EQ(manager.getCompleteThreadPool().threadsAvailable, ZelThreadManager::threadBudget);
}

TEST(ThreadManager, DisableReturnsOnlyAfterWaitingWorkersWereReleased)
{
	ZelThreadManager manager;
	auto serial = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.test.trigger", ZelDispatchQueueAttribute_serial));
	manager.enableSchedulingWorkers();
	Probe hog, waiting;
	manager.scheduleTriggerWorker(serial.get(), &hog, Probe::run, 60, 60, 1, top, 0);
	hog.waitUntilRun();
	manager.scheduleTriggerWorker(serial.get(), &waiting, Probe::run, 1, 1, 2, top, 0);

	std::atomic<bool> hogReturned{false};
	std::atomic<bool> returnedAfterHog{false};
	std::thread stopper([&] {
		manager.disableSchedulingWorkers();
		returnedAfterHog = hogReturned.load();
	});
	std::this_thread::sleep_for(20ms);
	hogReturned = true;
	manager.returnThreadsForTriggerWorker(1);
	stopper.join();
	EXPECT_TRUE(returnedAfterHog);
	EXPECT_EQ(manager.getWaitingWorkerCount(), 0u);
	waiting.waitUntilRun();
	manager.returnThreadsForTriggerWorker(2);

	// Scheduling can start again after a stop, and a disable without a loop returns at once.
	manager.enableSchedulingWorkers();
	Probe again;
	manager.scheduleTriggerWorker(serial.get(), &again, Probe::run, 1, 1, 3, top, 0);
	again.waitUntilRun();
	manager.returnThreadsForTriggerWorker(3);
	manager.disableSchedulingWorkers();
	manager.disableSchedulingWorkers();
}

TEST(ThreadManager, DestroyingWithWorkersWaitingDropsThemUnrun)
{
	Probe hog, waiting;
	auto serial = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.test.trigger", ZelDispatchQueueAttribute_serial));
	{
		ZelThreadManager manager;
		manager.enableSchedulingWorkers();
		manager.scheduleTriggerWorker(serial.get(), &hog, Probe::run, 60, 60, 1, top, 0);
		hog.waitUntilRun();
		manager.scheduleChainWorker(globalQueue(), &waiting, Probe::run, 1, 1, 1, top, 1, indices({0}), 1);
	}
	EXPECT_FALSE(waiting.hasRun);
}

// Many events at once through the whole protocol: every chain runs once, and the budget is
// whole again at the end.
class ThreadManagerUnderLoad : public testing::TestWithParam<int> {};

struct LoadEvent
{
	ZelThreadManager *manager;
	uint64_t eventId;
	std::atomic<int> *chainsRun;
	zel::DispatchRef done = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
};

void loadChain(void *context, uint64_t chainIndex)
{
	auto *event = static_cast<LoadEvent *>(context);
	event->chainsRun->fetch_add(1);
	if (chainIndex == 3)
		event->manager->scheduleChainWorker(globalQueue(), event, [](void *c) { loadChain(c, 4); }, 1, 1,
			event->eventId, top, 4, indices({3}), 1);
	event->manager->returnThreadsForChainWorker(event->eventId, top, chainIndex);
	if (chainIndex == 4)
		ZelDispatchSemaphore_signal(event->done.get());
}

void loadTrigger(void *context)
{
	auto *event = static_cast<LoadEvent *>(context);
	ZelThreadManager *manager = event->manager;
	manager->grantThreadsToChain(1, 1, event->eventId, top, 0);
	event->chainsRun->fetch_add(1);
	manager->scheduleChainWorker(globalQueue(), event, [](void *c) { loadChain(c, 1); }, 1, 1, event->eventId, top,
		1, indices({0}), 1);
	manager->scheduleChainWorker(globalQueue(), event, [](void *c) { loadChain(c, 2); }, 1, 1, event->eventId, top,
		2, indices({0}), 1);
	manager->scheduleChainWorker(globalQueue(), event, [](void *c) { loadChain(c, 3); }, 1, 1, event->eventId, top,
		3, indices({0, 1, 2}), 3);
	manager->returnThreadsForChainWorker(event->eventId, top, 0);
}

TEST_P(ThreadManagerUnderLoad, EveryChainRunsOnceAndTheBudgetComesBack)
{
	const int firingThreads = GetParam(), eventsPerThread = 40;
	ZelThreadManager manager;
	manager.enableSchedulingWorkers();
	std::atomic<int> chainsRun{0};
	std::atomic<uint64_t> nextEventId{1};
	std::vector<std::unique_ptr<LoadEvent>> events(static_cast<size_t>(firingThreads * eventsPerThread));
	std::vector<std::thread> threads;
	for (int t = 0; t < firingThreads; ++t)
		threads.emplace_back([&, t] {
			auto queue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.test.trigger", ZelDispatchQueueAttribute_serial));
			for (int i = 0; i < eventsPerThread; ++i) {
				auto &event = events[static_cast<size_t>(t * eventsPerThread + i)];
				event = std::make_unique<LoadEvent>();
				event->manager = &manager;
				event->eventId = nextEventId.fetch_add(1);
				event->chainsRun = &chainsRun;
				// A share of 1 or 2, as with one thread free or more.
				manager.scheduleTriggerWorker(queue.get(), event.get(), loadTrigger, 1, 1 + i % 2, event->eventId, top, 5);
			}
		});
	for (auto &thread : threads)
		thread.join();
	for (auto &event : events)
		ZelDispatchSemaphore_wait(event->done.get(), ZelDispatchTime_forever);
	manager.disableSchedulingWorkers();
	EXPECT_EQ(chainsRun.load(), firingThreads * eventsPerThread * 5);
	zel::ThreadPool complete = manager.getCompleteThreadPool();
	EXPECT_EQ(complete.threadsAvailable, ZelThreadManager::threadBudget);
	EXPECT_TRUE(complete.threadsClaimed.empty());
}

INSTANTIATE_TEST_SUITE_P(FiringThreads, ThreadManagerUnderLoad, testing::Values(1, 2, 8));

TEST(ThreadPool, ClaimsWithinTheBudgetAndRefusesBrokenReturns)
{
	zel::ThreadPool pool;
	pool.setTotalThreads(3);
	int claimed = -1;
	EXPECT_TRUE(pool.tryClaimThreads(1, 2, 10, claimed));
	EXPECT_EQ(claimed, 2);
	EXPECT_FALSE(pool.tryClaimThreads(2, 2, 11, claimed));
	EXPECT_EQ(claimed, 0);
	EXPECT_TRUE(pool.tryClaimThreads(1, 5, 12, claimed));
	EXPECT_EQ(claimed, 1);
	EXPECT_TRUE(pool.tryClaimThreads(0, 5, 13, claimed));  // a min of 0 succeeds with nothing
	EXPECT_EQ(claimed, 0);
	EXPECT_EQ(pool.getThreadsClaimed(10), 2);

	pool.returnThreads(10);
	EXPECT_EQ(pool.threadsAvailable, 2);
	EXPECT_TRUE(pool.completedWorkers.empty());  // not counted while totalWorkers is 0
	pool.totalWorkers = 2;
	pool.returnThreads(12);
	EXPECT_EQ(pool.completedWorkers, (std::set<uint64_t>{12}));

	try {
		pool.getThreadsClaimed(10);
		ADD_FAILURE() << "no logic error";
	} catch (const std::logic_error &error) {
		EXPECT_STREQ(error.what(), "Couldn't find worker in thread pool to get its claimed threads.");
	}
	try {
		pool.returnThreads(10);
		ADD_FAILURE() << "no logic error";
	} catch (const std::logic_error &error) {
		EXPECT_STREQ(error.what(), "Couldn't find worker in thread pool to return its threads.");
	}
}

TEST(WorkerQueue, WalksFromOldestToANotedNewestWhileDequeuingAnyNode)
{
	zel::WorkerQueue queue;
	for (uint64_t id = 1; id <= 4; ++id) {
		zel::Worker worker;
		worker.eventId = id;
		queue.enqueue(std::move(worker));
	}
	zel::WorkerQueue::Node *noted = queue.getNewest()->older;  // event 3
	std::vector<uint64_t> seen;
	for (auto *node = queue.getOldest(); node; node = zel::WorkerQueue::getNextOldest(node, noted))
		seen.push_back(node->worker.eventId);
	EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3}));

	queue.dequeue(queue.getOldest()->newer);  // event 2, from the middle
	queue.dequeue(queue.getNewest());
	EXPECT_EQ(queue.size(), 2u);
	EXPECT_EQ(queue.getOldest()->worker.eventId, 1u);
	EXPECT_EQ(queue.getNewest()->worker.eventId, 3u);
	EXPECT_EQ(queue.getOldest()->newer, queue.getNewest());
	EXPECT_EQ(queue.getNewest()->older, queue.getOldest());
}

// Broken invariants end the process: the logic error escapes the worker that broke the
// protocol, and nothing catches it.
using ThreadManagerDeathTest = ThreadManagerTest;

template <typename Call>
void onWorkerThread(Call call)
{
	std::thread(call).join();
}

TEST_F(ThreadManagerDeathTest, BrokenProtocolEndsTheProcess)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(onWorkerThread([&] { manager.returnThreadsForTriggerWorker(404); }),
		"Couldn't find worker in thread pool to return its threads.");
	EXPECT_DEATH(onWorkerThread([&] { manager.returnThreadsForChainWorker(404, top, 0); }),
		"Couldn't find worker in thread pool to return its threads.");
	EXPECT_DEATH(onWorkerThread([&] { manager.grantThreadsToChain(1, 1, 404, top, 0); }),
		"Not enough threads available in the thread pool to execute the chain.");
	EXPECT_DEATH(onWorkerThread([&] { manager.grantThreadsToSubcomposition(404, top, 0, "Top__Sub"); }),
		"Couldn't find worker in thread pool to get its claimed threads.");
	// What ends it is a std::logic_error thrown on the calling thread.
	EXPECT_THROW(manager.returnThreadsForTriggerWorker(404), std::logic_error);
}

}
