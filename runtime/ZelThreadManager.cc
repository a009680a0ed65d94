// runtime/ZelThreadManager.cc
#include "runtime/ZelThreadManager.h"

#include "platform/ZelEventLoop.h"
#include "platform/ZelLog.h"
#include "platform/ZelRuntimeUtilities.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

namespace {

// What a trigger's worker and a chain's have alike; the caller fills in the rest.
zel::Worker makeWorker(ZelDispatchQueue queue, void *context, ZelDispatchFunction function, bool isTrigger,
	int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, const char *compositionIdentifier)
{
	zel::Worker worker;
	worker.queue = zel::DispatchRef::retain(queue);
	worker.context = context;
	worker.function = function;
	worker.isTrigger = isTrigger;
	worker.minThreadsNeeded = minThreadsNeeded;
	worker.maxThreadsNeeded = maxThreadsNeeded;
	worker.eventId = eventId;
	worker.compositionHash = ZelRuntimeUtilities::hash(compositionIdentifier);
	return worker;
}

// Counts a call into the manager from its start to the end of its pass.
class CallInFlight
{
public:
	explicit CallInFlight(std::atomic<int> &count) : count(count) { count.fetch_add(1, std::memory_order_relaxed); }
	~CallInFlight() { count.fetch_sub(1, std::memory_order_release); }
	CallInFlight(const CallInFlight &) = delete;
	CallInFlight &operator=(const CallInFlight &) = delete;

private:
	std::atomic<int> &count;
};

// A chain that ends runs the chain it released on its own thread rather than queueing it for
// another (a thread switch per chain, the larger part of a small event's cost). Nested at most
// this deep, so that a long line of chains cannot exhaust a thread's stack; past it the next
// chain is queued as usual.
constexpr int chainsRunInPlaceDepth = 4;
thread_local int chainsRunInPlace = 0;

void runInPlace(std::optional<zel::Worker> &worker)
{
	if (!worker)
		return;
	++chainsRunInPlace;
	worker->function(worker->context);
	--chainsRunInPlace;
}

const char *couldNotFindToGet = "Couldn't find worker in thread pool to get its claimed threads.";
const char *couldNotFindToReturn = "Couldn't find worker in thread pool to return its threads.";

// Runs `block` synchronously on a lock queue and rethrows its exception afterwards, on the
// calling thread, so that a broken invariant never unwinds through the dispatch layer (which
// would leave the queue marked busy) and still ends the process uncaught.
void syncRethrowing(ZelDispatchQueue queue, const std::function<void()> &block)
{
	std::exception_ptr failure;
	zel::dispatchSync(queue, [&] {
		try {
			block();
		} catch (...) {
			failure = std::current_exception();
		}
	});
	if (failure)
		std::rethrow_exception(failure);
}

}

// WorkerQueue -----------------------------------------------------------------------------

zel::WorkerQueue::~WorkerQueue()
{
	while (oldest)
		dequeue(oldest);
}

void zel::WorkerQueue::enqueue(Worker worker)
{
	Node *node = new Node{std::move(worker), newest, nullptr};
	if (newest)
		newest->newer = node;
	else
		oldest = node;
	newest = node;
	++count;
}

void zel::WorkerQueue::dequeue(Node *node)
{
	if (node->older)
		node->older->newer = node->newer;
	else
		oldest = node->newer;
	if (node->newer)
		node->newer->older = node->older;
	else
		newest = node->older;
	--count;
	free(node->worker.upstreamChainIndices);
	delete node;
}

zel::WorkerQueue::Node *zel::WorkerQueue::getNextOldest(Node *node, Node *newestToVisit)
{
	if (!node || node == newestToVisit)
		return nullptr;
	return node->newer;
}

// ThreadPool ------------------------------------------------------------------------------

bool zel::ThreadPool::tryClaimThreads(int min, int max, uint64_t workerId, int &claimed)
{
	if (threadsAvailable < min) {
		claimed = 0;
		return false;
	}
	// Never a negative claim: it would add threads to the budget.
	claimed = std::max(0, std::min(max, threadsAvailable));
	threadsAvailable -= claimed;
	threadsClaimed[workerId] = claimed;
	return true;
}

int zel::ThreadPool::getThreadsClaimed(uint64_t workerId) const
{
	auto found = threadsClaimed.find(workerId);
	if (found == threadsClaimed.end())
		throw std::logic_error(couldNotFindToGet);
	return found->second;
}

void zel::ThreadPool::returnThreads(uint64_t workerId)
{
	auto found = threadsClaimed.find(workerId);
	if (found == threadsClaimed.end())
		throw std::logic_error(couldNotFindToReturn);
	threadsAvailable += found->second;
	if (totalWorkers > 0)
		completedWorkers.insert(workerId);
	threadsClaimed.erase(found);
}

void zel::ThreadPool::setTotalThreads(int total)
{
	totalThreads = threadsAvailable = total;
}

// ZelThreadManager ------------------------------------------------------------------------

ZelThreadManager::ZelThreadManager()
	: workersWaitingQueue(zel::DispatchRef::adopt(
		  ZelDispatchQueue_make("org.zel.runtime.workersWaiting", ZelEventLoop_getDispatchInteractiveAttribute())))
	, threadPoolQueue(zel::DispatchRef::adopt(
		  ZelDispatchQueue_make("org.zel.runtime.threadPool", ZelEventLoop_getDispatchInteractiveAttribute())))
	, workerQueueChanged(zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0)))
	, dequeueLoopEnded(zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0)))
{
	completeThreadPool.setTotalThreads(threadBudget);
}

ZelThreadManager::~ZelThreadManager()
{
	// The loop refers to this object: end it before the members go, even with workers waiting.
	if (isDequeueLoopRunning.exchange(false)) {
		signalChange();
		ZelDispatchSemaphore_wait(dequeueLoopEnded.get(), ZelDispatchTime_forever);
	}
	// A worker's last call may still be in its pass after the change that let its owner finish.
	while (callsInFlight.load(std::memory_order_acquire) > 0)
		std::this_thread::yield();
}

std::optional<zel::Worker> ZelThreadManager::signalChange(bool keepOneChain)
{
	// While scheduling is enabled the thread that changed the state runs the pass itself: a
	// wake-up of the release loop would put a thread switch between each chain and the next.
	// Starting and draining stay with the loop, which knows when it may end.
	if (isSchedulingEnabled.load() && isDequeueLoopRunning.load())
		return releaseReadyWorkers(keepOneChain);
	ZelDispatchSemaphore_signal(workerQueueChanged.get());
	return std::nullopt;
}

std::optional<zel::Worker> ZelThreadManager::releaseReadyWorkers(bool keepOneChain)
{
	// Released while the pass lock is held, so that batches reach their queues in the order
	// they were chosen.
	std::lock_guard lock(passMutex);
	if (!isDequeueLoopRunning.load())
		return std::nullopt;
	std::optional<zel::Worker> kept;
	bool mayKeep = keepOneChain && isSchedulingEnabled.load() && chainsRunInPlace < chainsRunInPlaceDepth;
	ZelDispatchQueue shared = mayKeep ? ZelDispatchQueue_getGlobal(ZelDispatchPriority_default) : nullptr;
	for (zel::Worker &worker : dequeuePass()) {
		// Only a chain bound for the shared concurrent queue: it may run on any thread, where
		// one bound for a serial queue must wait its turn there.
		if (mayKeep && !kept && !worker.isTrigger && worker.queue.get() == shared) {
			kept = std::move(worker);
			continue;
		}
		ZelDispatch_async(worker.queue.get(), worker.context, worker.function);
	}
	return kept;
}

void ZelThreadManager::scheduleTriggerWorker(ZelDispatchQueue queue, void *context, ZelDispatchFunction function,
	int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, const char *compositionIdentifier, int chainCount)
{
	CallInFlight inFlight(callsInFlight);
	int totalThreads = 0;
	zel::dispatchSync(threadPoolQueue.get(), [&] { totalThreads = completeThreadPool.totalThreads; });
	if (totalThreads < minThreadsNeeded) {
		ZEL_LOG("Warning: Couldn't allocate as many threads to a trigger worker as it requires.");
		minThreadsNeeded = totalThreads;
	}

	zel::Worker worker = makeWorker(queue, context, function, true, minThreadsNeeded, maxThreadsNeeded, eventId,
		compositionIdentifier);
	worker.chainCount = chainCount;
	worker.chainIndex = UINT64_MAX;
	zel::dispatchSync(workersWaitingQueue.get(),
		[&] { workersWaitingToBeScheduled.enqueue(std::move(worker)); });
	signalChange();
}

void ZelThreadManager::scheduleChainWorker(ZelDispatchQueue queue, void *context, ZelDispatchFunction function,
	int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, const char *compositionIdentifier,
	uint64_t chainIndex, uint64_t *upstreamChainIndices, int upstreamChainIndicesCount)
{
	CallInFlight inFlight(callsInFlight);
	zel::Worker worker = makeWorker(queue, context, function, false, minThreadsNeeded, maxThreadsNeeded, eventId,
		compositionIdentifier);
	worker.chainCount = -1;
	worker.chainIndex = chainIndex;
	worker.upstreamChainIndices = upstreamChainIndices;
	worker.upstreamChainIndicesCount = upstreamChainIndices ? std::max(0, upstreamChainIndicesCount) : 0;
	zel::dispatchSync(workersWaitingQueue.get(),
		[&] { workersWaitingToBeScheduled.enqueue(std::move(worker)); });
	signalChange();
}

void ZelThreadManager::grantThreadsToChain(int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
	const char *compositionIdentifier, uint64_t chainIndex)
{
	CallInFlight inFlight(callsInFlight);
	uint64_t compositionHash = ZelRuntimeUtilities::hash(compositionIdentifier);
	syncRethrowing(threadPoolQueue.get(), [&] {
		zel::ThreadPool &pool = workerThreadPools[eventId][compositionHash];
		int claimed = 0;
		if (!pool.tryClaimThreads(minThreadsNeeded, maxThreadsNeeded, chainIndex, claimed))
			throw std::logic_error("Not enough threads available in the thread pool to execute the chain.");
	});
	signalChange();
}

void ZelThreadManager::grantThreadsToSubcomposition(uint64_t eventId, const char *compositionIdentifier,
	uint64_t chainIndex, const char *subcompositionIdentifier)
{
	uint64_t compositionHash = ZelRuntimeUtilities::hash(compositionIdentifier);
	uint64_t subcompositionHash = ZelRuntimeUtilities::hash(subcompositionIdentifier);
	syncRethrowing(threadPoolQueue.get(), [&] {
		int chainThreads = workerThreadPools[eventId][compositionHash].getThreadsClaimed(chainIndex);
		workerThreadPools[eventId][subcompositionHash].setTotalThreads(chainThreads);
	});
}

void ZelThreadManager::returnThreadsForTriggerWorker(uint64_t eventId)
{
	CallInFlight inFlight(callsInFlight);
	syncRethrowing(threadPoolQueue.get(), [&] {
		workerThreadPools.erase(eventId);
		completeThreadPool.returnThreads(eventId);
	});
	signalChange();
}

void ZelThreadManager::returnThreadsForChainWorker(uint64_t eventId, const char *compositionIdentifier,
	uint64_t chainIndex)
{
	// Run once this call is no longer counted: the chain is the caller's work, not the manager's.
	std::optional<zel::Worker> next;
	{
		CallInFlight inFlight(callsInFlight);
		next = returnChainThreads(eventId, compositionIdentifier, chainIndex);
	}
	runInPlace(next);
}

std::optional<zel::Worker> ZelThreadManager::returnChainThreads(uint64_t eventId, const char *compositionIdentifier,
	uint64_t chainIndex)
{
	uint64_t compositionHash = ZelRuntimeUtilities::hash(compositionIdentifier);
	syncRethrowing(threadPoolQueue.get(), [&] {
		auto event = workerThreadPools.find(eventId);
		if (event == workerThreadPools.end())
			throw std::logic_error(couldNotFindToReturn);
		auto composition = event->second.find(compositionHash);
		if (composition == event->second.end())
			throw std::logic_error(couldNotFindToReturn);
		zel::ThreadPool &pool = composition->second;
		pool.returnThreads(chainIndex);
		if (pool.completedWorkers.size() == static_cast<size_t>(std::max(0, pool.totalWorkers))) {
			event->second.erase(composition);
			if (event->second.empty()) {
				workerThreadPools.erase(event);
				completeThreadPool.returnThreads(eventId);
			}
		}
	});
	return signalChange(true);
}

void ZelThreadManager::enableSchedulingWorkers()
{
	bool wasRunning = false;
	zel::dispatchSync(workersWaitingQueue.get(), [&] {
		isSchedulingEnabled = true;
		wasRunning = isDequeueLoopRunning.exchange(true);
	});
	// A second enable while the loop still runs must not start a second loop.
	if (wasRunning)
		return;
	zel::dispatchAsync(ZelDispatchQueue_getGlobal(ZelDispatchPriority_high), [this] { releaseLoop(); });
}

void ZelThreadManager::disableSchedulingWorkers()
{
	bool isRunning = false;
	zel::dispatchSync(workersWaitingQueue.get(), [&] {
		isSchedulingEnabled = false;
		isRunning = isDequeueLoopRunning.load();
	});
	signalChange();
	// Without a loop (never enabled, or already ended) nobody would signal the end.
	if (isRunning)
		ZelDispatchSemaphore_wait(dequeueLoopEnded.get(), ZelDispatchTime_forever);
	zel::dispatchSync(threadPoolQueue.get(), [&] { completeThreadPool.completedWorkers.clear(); });
}

void ZelThreadManager::releaseLoop()
{
	while (isDequeueLoopRunning.load()) {
		ZelDispatchSemaphore_wait(workerQueueChanged.get(), ZelDispatchTime_forever);
		releaseReadyWorkers();
	}
	ZelDispatchSemaphore_signal(dequeueLoopEnded.get());
}

std::list<zel::Worker> ZelThreadManager::dequeuePass()
{
	workersDequeued.clear();
	nodesToDequeue.clear();
	zel::WorkerQueue::Node *oldest = nullptr;
	zel::WorkerQueue::Node *newest = nullptr;
	zel::dispatchSync(workersWaitingQueue.get(), [&] {
		oldest = workersWaitingToBeScheduled.getOldest();
		newest = workersWaitingToBeScheduled.getNewest();
	});

	// Only a pass removes nodes, passes hold the pass lock, and appends touch only the newest
	// node's link, which the walk never follows: walking outside the waiting queue's lock is
	// safe.
	syncRethrowing(threadPoolQueue.get(), [&] {
		bool blocked = false;
		for (auto *node = oldest; node; node = zel::WorkerQueue::getNextOldest(node, newest))
			choose(node, blocked);
	});

	zel::dispatchSync(workersWaitingQueue.get(), [&] {
		for (zel::WorkerQueue::Node *node : nodesToDequeue) {
			workersDequeued.push_back(std::move(node->worker));
			workersWaitingToBeScheduled.dequeue(node);
		}
		nodesToDequeue.clear();
		if (!isSchedulingEnabled.load() && workersWaitingToBeScheduled.size() == 0)
			isDequeueLoopRunning = false;
	});
	std::list<zel::Worker> batch;
	batch.swap(workersDequeued);
	return batch;
}

void ZelThreadManager::choose(zel::WorkerQueue::Node *node, bool &blocked)
{
	zel::Worker &worker = node->worker;
	if (worker.isTrigger) {
		if (worker.minThreadsNeeded < 0 || worker.maxThreadsNeeded < 0) {
			// No share: the event holds a claim of 0 threads on the process-wide pool, so that
			// the return at its end finds a claim and gives back nothing.
			if (!completeThreadPool.threadsClaimed.count(worker.eventId)) {
				int claimed = 0;
				completeThreadPool.tryClaimThreads(0, 0, worker.eventId, claimed);
			}
			zel::ThreadPool &pool = workerThreadPools[worker.eventId][worker.compositionHash];
			pool.totalWorkers = worker.chainCount;
			nodesToDequeue.push_back(node);
			return;
		}
		if (blocked)
			return;
		int claimed = 0;
		if (!completeThreadPool.tryClaimThreads(worker.minThreadsNeeded, worker.maxThreadsNeeded, worker.eventId,
				claimed)) {
			// Trigger workers start in the order they were scheduled.
			blocked = true;
			return;
		}
		zel::ThreadPool &pool = workerThreadPools[worker.eventId][worker.compositionHash];
		pool.setTotalThreads(claimed);
		pool.totalWorkers = worker.chainCount;
		nodesToDequeue.push_back(node);
		return;
	}

	// Chain workers share their event's budget, not the process's, so a blocked trigger
	// worker never holds back an event already under way.
	zel::ThreadPool &pool = workerThreadPools[worker.eventId][worker.compositionHash];
	for (int i = 0; i < worker.upstreamChainIndicesCount; ++i)
		if (!pool.completedWorkers.count(worker.upstreamChainIndices[i]))
			return;
	int claimed = 0;
	if (!pool.tryClaimThreads(worker.minThreadsNeeded, worker.maxThreadsNeeded, worker.chainIndex, claimed))
		return;
	free(worker.upstreamChainIndices);
	worker.upstreamChainIndices = nullptr;
	worker.upstreamChainIndicesCount = 0;
	nodesToDequeue.push_back(node);
}

zel::ThreadPool ZelThreadManager::getCompleteThreadPool()
{
	zel::ThreadPool copy;
	zel::dispatchSync(threadPoolQueue.get(), [&] { copy = completeThreadPool; });
	return copy;
}

std::optional<zel::ThreadPool> ZelThreadManager::getWorkerThreadPool(uint64_t eventId, const char *compositionIdentifier)
{
	uint64_t compositionHash = ZelRuntimeUtilities::hash(compositionIdentifier);
	std::optional<zel::ThreadPool> copy;
	zel::dispatchSync(threadPoolQueue.get(), [&] {
		auto event = workerThreadPools.find(eventId);
		if (event == workerThreadPools.end())
			return;
		auto composition = event->second.find(compositionHash);
		if (composition != event->second.end())
			copy = composition->second;
	});
	return copy;
}

size_t ZelThreadManager::getWaitingWorkerCount()
{
	size_t count = 0;
	zel::dispatchSync(workersWaitingQueue.get(), [&] { count = workersWaitingToBeScheduled.size(); });
	return count;
}
