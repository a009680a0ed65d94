// runtime/ZelThreadManager.h: decides when the work of an event may start. Trigger and chain
// workers wait in one queue in arrival order; a release loop on the high-priority global queue
// hands each one to its dispatch queue once the budget allows: 60 threads for the process, a
// share of them per event (taken by its trigger worker), shared out among the event's chains.
// A chain worker also waits until every chain upstream of it has returned its threads.
// Threads here are counts, not system threads.
//
// All methods may be called from any thread. Broken invariants (returning or querying threads
// that were never claimed, granting a chain more than its event holds) throw std::logic_error,
// which nothing catches: they end the process.
#pragma once

#include "platform/ZelDispatch.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zel {

// One waiting unit of work.
struct Worker
{
	// Held for as long as the worker waits, so a queue freed meanwhile stays valid.
	DispatchRef queue;
	void *context = nullptr;
	ZelDispatchFunction function = nullptr;
	bool isTrigger = false;
	int minThreadsNeeded = 0;
	int maxThreadsNeeded = 0;
	uint64_t eventId = 0;
	uint64_t compositionHash = 0;
	int chainCount = -1;
	uint64_t chainIndex = UINT64_MAX;
	// Owned (malloc'd by the caller); freed with free() when the worker is released.
	uint64_t *upstreamChainIndices = nullptr;
	int upstreamChainIndicesCount = 0;
};

// Doubly linked, in arrival order. Not thread-safe: the thread manager guards it.
class WorkerQueue
{
public:
	struct Node
	{
		Worker worker;
		Node *older = nullptr;
		Node *newer = nullptr;
	};

	WorkerQueue() = default;
	~WorkerQueue();
	WorkerQueue(const WorkerQueue &) = delete;
	WorkerQueue &operator=(const WorkerQueue &) = delete;

	void enqueue(Worker worker);
	// Unlinks the node and deletes it.
	void dequeue(Node *node);
	Node *getOldest() const { return oldest; }
	Node *getNewest() const { return newest; }
	// The next newer node, or null after `newestToVisit`. Does not read past `newestToVisit`,
	// so a walk may run while another thread appends behind it.
	static Node *getNextOldest(Node *node, Node *newestToVisit);
	size_t size() const { return count; }

private:
	Node *newest = nullptr;
	Node *oldest = nullptr;
	size_t count = 0;
};

// A budget of threads. Not thread-safe: the thread manager guards every pool.
struct ThreadPool
{
	int totalThreads = 0;
	int threadsAvailable = 0;
	std::map<uint64_t, int> threadsClaimed;
	int totalWorkers = 0;
	std::set<uint64_t> completedWorkers;

	// False (claimed 0) when fewer than `min` are available; else claims as many as it can up
	// to `max`, recorded under `workerId`.
	bool tryClaimThreads(int min, int max, uint64_t workerId, int &claimed);
	// Throws std::logic_error when the worker has no claim on record.
	int getThreadsClaimed(uint64_t workerId) const;
	// Throws std::logic_error when the worker has no claim on record.
	void returnThreads(uint64_t workerId);
	void setTotalThreads(int total);
};

}

class ZelThreadManager
{
public:
	// The process-wide budget.
	static constexpr int threadBudget = 60;

	ZelThreadManager();
	// Ends the release loop if it still runs; workers still waiting are dropped unrun.
	~ZelThreadManager();
	ZelThreadManager(const ZelThreadManager &) = delete;
	ZelThreadManager &operator=(const ZelThreadManager &) = delete;

	// `function` runs with `context` on `queue` once released. A negative min or max takes no
	// share of the budget.
	void scheduleTriggerWorker(ZelDispatchQueue queue, void *context, ZelDispatchFunction function,
		int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, const char *compositionIdentifier,
		int chainCount);
	// Takes over `upstreamChainIndices` (malloc'd, may be null when the count is 0).
	void scheduleChainWorker(ZelDispatchQueue queue, void *context, ZelDispatchFunction function,
		int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, const char *compositionIdentifier,
		uint64_t chainIndex, uint64_t *upstreamChainIndices, int upstreamChainIndicesCount);
	// For a chain its caller runs at once.
	void grantThreadsToChain(int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
		const char *compositionIdentifier, uint64_t chainIndex);
	void grantThreadsToSubcomposition(uint64_t eventId, const char *compositionIdentifier, uint64_t chainIndex,
		const char *subcompositionIdentifier);
	void returnThreadsForTriggerWorker(uint64_t eventId);
	void returnThreadsForChainWorker(uint64_t eventId, const char *compositionIdentifier, uint64_t chainIndex);

	// Starts the release loop.
	void enableSchedulingWorkers();
	// Returns once every worker already scheduled has been released to its queue (not
	// necessarily run) and the release loop has ended.
	void disableSchedulingWorkers();

	// Snapshots, for diagnostics and tests.
	zel::ThreadPool getCompleteThreadPool();
	std::optional<zel::ThreadPool> getWorkerThreadPool(uint64_t eventId, const char *compositionIdentifier);
	size_t getWaitingWorkerCount();

private:
	void releaseLoop();
	// The work of returnThreadsForChainWorker: the chain it released to run in place, if any.
	std::optional<zel::Worker> returnChainThreads(uint64_t eventId, const char *compositionIdentifier,
		uint64_t chainIndex);
	// One look at every waiting worker, under `passMutex`: those that may start now, taken
	// off the waiting queue in the order they were scheduled.
	std::list<zel::Worker> dequeuePass();
	// A pass, and its workers put on their queues; nothing once the loop has ended. With
	// `keepOneChain`, one chain worker bound for the default global queue is handed back instead,
	// for the caller to run itself.
	std::optional<zel::Worker> releaseReadyWorkers(bool keepOneChain = false);
	void choose(zel::WorkerQueue::Node *node, bool &blocked);
	std::optional<zel::Worker> signalChange(bool keepOneChain = false);

	zel::WorkerQueue workersWaitingToBeScheduled;
	zel::ThreadPool completeThreadPool;
	std::map<uint64_t, std::map<uint64_t, zel::ThreadPool>> workerThreadPools;
	zel::DispatchRef workersWaitingQueue;
	zel::DispatchRef threadPoolQueue;
	zel::DispatchRef workerQueueChanged;
	zel::DispatchRef dequeueLoopEnded;
	std::atomic<bool> isSchedulingEnabled{false};
	// Held by a pass from its look at the waiting queue until its workers are on their queues.
	std::mutex passMutex;
	// Calls still running, which the destructor waits for.
	std::atomic<int> callsInFlight{0};
	// Read by the loop between passes without either lock.
	std::atomic<bool> isDequeueLoopRunning{false};
	std::list<zel::Worker> workersDequeued;
	std::list<zel::WorkerQueue::Node *> nodesToDequeue;
};
