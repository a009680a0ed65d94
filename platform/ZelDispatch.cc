// platform/ZelDispatch.cc: the dispatch layer on POSIX threads.
//
// Two thread pools (high and default priority) run every block; serial queues are lists of
// blocks that one pool thread at a time drains; one timer thread keeps the deadlines of all
// timer sources and hands firings to their queues.
#include "platform/ZelDispatch.h"

#include "platform/ZelApp.h"
#include "platform/ZelEventLoopInternal.h"
#include "platform/ZelLog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <queue>
#include <thread>
#include <vector>

struct ZelDispatchObject
{
	enum class Kind { globalQueue, serialQueue, mainQueue, semaphore, group };

	explicit ZelDispatchObject(Kind kind) : kind(kind) {}
	virtual ~ZelDispatchObject() = default;

	const Kind kind;
	// Global and main queues are never freed: their count is not kept.
	std::atomic<long> references{1};
};

namespace {

using zel::Block;
using Clock = std::chrono::steady_clock;

// Pool threads idle this long leave; a burst of work costs thread starts only once a burst.
constexpr auto idleThreadLifetime = std::chrono::seconds(5);
// Well above the runtime's own 60-thread budget plus the blocks that wait on semaphores
// (node claims, groups) while others run; past it, work waits for a free thread.
constexpr size_t poolThreadCap = 512;

// The chain of queues whose blocks this thread is running, innermost first: a sync onto a
// serial queue runs inline, so a thread can be "on" several queues at once.
struct QueueFrame
{
	const ZelDispatchObject *queue;
	const QueueFrame *outer;
};
thread_local const QueueFrame *currentQueues = nullptr;

class QueueFrameScope
{
public:
	explicit QueueFrameScope(const ZelDispatchObject *queue) : frame{queue, currentQueues} { currentQueues = &frame; }
	~QueueFrameScope() { currentQueues = frame.outer; }
	QueueFrameScope(const QueueFrameScope &) = delete;
	QueueFrameScope &operator=(const QueueFrameScope &) = delete;

private:
	QueueFrame frame;
};

bool isOnQueue(const ZelDispatchObject *queue)
{
	for (const QueueFrame *frame = currentQueues; frame; frame = frame->outer)
		if (frame->queue == queue)
			return true;
	return false;
}

class ThreadPool
{
public:
	explicit ThreadPool(const char *threadName) : threadName(threadName) {}

	void submit(Block block)
	{
		std::unique_lock lock(mutex);
		work.push_back(std::move(block));
		bool wakeOne = idle > 0;
		// Every block beyond the idle threads gets a thread of its own, so blocks that wait
		// on each other never starve.
		bool startOne = work.size() > idle && threads < poolThreadCap;
		if (startOne)
			++threads;
		lock.unlock();
		// Woken after the unlock, so the thread woken does not wake only to wait for the lock
		// still held here (the pool is never destroyed, so the condition outlives the call).
		if (wakeOne)
			wake.notify_one();
		if (startOne)
			std::thread(&ThreadPool::serve, this).detach();
	}

private:
	void serve()
	{
		pthread_setname_np(pthread_self(), threadName);
		std::unique_lock lock(mutex);
		for (;;) {
			while (!work.empty()) {
				Block block = std::move(work.front());
				work.pop_front();
				lock.unlock();
				block();
				block = nullptr;  // Let go of what it captured before waiting again.
				lock.lock();
			}
			++idle;
			bool gotWork = wake.wait_for(lock, idleThreadLifetime, [this] { return !work.empty(); });
			--idle;
			if (!gotWork) {
				--threads;
				return;
			}
		}
	}

	const char *threadName;
	std::mutex mutex;
	std::condition_variable wake;
	std::deque<Block> work;
	size_t idle = 0;
	size_t threads = 0;
};

// Never destroyed: detached pool threads may still run while static destructors do.
ThreadPool &pool(ZelDispatchPriority priority)
{
	static ThreadPool *high = new ThreadPool("zel-pool-high");
	static ThreadPool *normal = new ThreadPool("zel-pool");
	return priority == ZelDispatchPriority_high ? *high : *normal;
}

struct GlobalQueue : ZelDispatchObject
{
	GlobalQueue(ZelDispatchPriority priority, const char *label)
		: ZelDispatchObject(Kind::globalQueue), priority(priority), label(label) {}
	ZelDispatchPriority priority;
	std::string label;
};

struct SerialQueue : ZelDispatchObject
{
	SerialQueue(const char *label, ZelDispatchQueueAttribute attribute)
		: ZelDispatchObject(Kind::serialQueue), label(label ? label : ""),
		  priority(attribute == ZelDispatchQueueAttribute_userInteractive ? ZelDispatchPriority_high : ZelDispatchPriority_default) {}

	std::string label;
	ZelDispatchPriority priority;
	std::mutex mutex;
	std::deque<Block> blocks;
	// A drain is scheduled or running, or a sync runs inline: nobody else may start a block.
	bool active = false;
};

struct MainQueue : ZelDispatchObject
{
	MainQueue() : ZelDispatchObject(Kind::mainQueue) {}
	std::string label = "org.zel.main-thread";
	std::mutex mutex;
	std::deque<Block> blocks;
};

struct Semaphore : ZelDispatchObject
{
	explicit Semaphore(long value) : ZelDispatchObject(Kind::semaphore), value(value) {}
	std::mutex mutex;
	std::condition_variable available;
	long value;
	long waiters = 0;
};

struct Group : ZelDispatchObject
{
	Group() : ZelDispatchObject(Kind::group) {}
	struct Notification
	{
		zel::DispatchRef queue;
		Block block;
	};
	std::mutex mutex;
	std::condition_variable empty;
	long members = 0;
	std::vector<Notification> notifications;
};

bool isQueue(const ZelDispatchObject *object)
{
	return object && (object->kind == ZelDispatchObject::Kind::globalQueue || object->kind == ZelDispatchObject::Kind::serialQueue
		|| object->kind == ZelDispatchObject::Kind::mainQueue);
}

template <typename T, ZelDispatchObject::Kind kind>
T *as(ZelDispatchObject *object, const char *function)
{
	if (!object || object->kind != kind) {
		ZelLog(__FILE_NAME__, __LINE__, function, "not a dispatch object of the expected kind: %p", (void *)object);
		return nullptr;
	}
	return static_cast<T *>(object);
}

GlobalQueue &globalQueue(ZelDispatchPriority priority)
{
	static GlobalQueue *high = new GlobalQueue(ZelDispatchPriority_high, "org.zel.global.high");
	static GlobalQueue *normal = new GlobalQueue(ZelDispatchPriority_default, "org.zel.global.default");
	return priority == ZelDispatchPriority_high ? *high : *normal;
}

MainQueue &mainQueue()
{
	static MainQueue *queue = new MainQueue;
	return *queue;
}

void drainSerialQueue(SerialQueue *queue);

// Hands the queue's pending blocks to its pool; the drain holds a reference on the queue.
void scheduleDrain(SerialQueue *queue)
{
	ZelDispatch_retain(queue);
	pool(queue->priority).submit([queue] {
		drainSerialQueue(queue);
		ZelDispatch_release(queue);
	});
}

void drainSerialQueue(SerialQueue *queue)
{
	QueueFrameScope frame(queue);
	std::unique_lock lock(queue->mutex);
	while (!queue->blocks.empty()) {
		Block block = std::move(queue->blocks.front());
		queue->blocks.pop_front();
		lock.unlock();
		block();
		block = nullptr;
		lock.lock();
	}
	queue->active = false;
}

// Waits until `done` is set, for a sync onto a busy queue.
struct Completion
{
	std::mutex mutex;
	std::condition_variable finished;
	bool done = false;

	void signal()
	{
		std::lock_guard lock(mutex);
		done = true;
		finished.notify_all();
	}
	void wait()
	{
		std::unique_lock lock(mutex);
		finished.wait(lock, [this] { return done; });
	}
};

void syncSerial(SerialQueue *queue, const Block &block)
{
	std::unique_lock lock(queue->mutex);
	if (!queue->active) {
		// Idle: nothing earlier is pending, so run the block here, holding off other blocks.
		queue->active = true;
		lock.unlock();
		{
			QueueFrameScope frame(queue);
			block();
		}
		lock.lock();
		if (queue->blocks.empty())
			queue->active = false;
		else
			scheduleDrain(queue);
		return;
	}
	Completion completion;
	queue->blocks.push_back([&block, &completion] {
		block();
		completion.signal();
	});
	lock.unlock();
	completion.wait();
}

void asyncMain(Block block)
{
	{
		std::lock_guard lock(mainQueue().mutex);
		mainQueue().blocks.push_back(std::move(block));
	}
	zel::eventLoopWake();
}

void syncMain(const Block &block)
{
	if (pthread_equal(pthread_self(), ZelApp_mainThread)) {
		QueueFrameScope frame(&mainQueue());
		block();
		return;
	}
	Completion completion;
	asyncMain([&block, &completion] {
		block();
		completion.signal();
	});
	completion.wait();
}

bool waitUntil(std::condition_variable &condition, std::unique_lock<std::mutex> &lock, ZelDispatchTime timeout,
	const std::function<bool()> &ready)
{
	if (timeout == ZelDispatchTime_forever) {
		condition.wait(lock, ready);
		return true;
	}
	auto deadline = Clock::time_point(std::chrono::nanoseconds(timeout));
	return condition.wait_until(lock, deadline, ready);
}

// Timers ---------------------------------------------------------------------------------

}

struct zel::Timer::State : std::enable_shared_from_this<zel::Timer::State>
{
	std::mutex mutex;
	DispatchRef queue;
	Block handler;
	Block cancelHandler;
	Clock::time_point deadline;
	Nanoseconds interval{0};
	bool armed = false;
	bool resumed = false;
	bool cancelled = false;
	// The handler is submitted or running; firings meanwhile merge into `missed`.
	bool running = false;
	bool missed = false;
	// A repeating timer's tick came while the handler ran: the ticks after it are not kept by
	// the timer thread (a handler that waits for long, as the control loop's poll does, would
	// otherwise wake it every interval for nothing). When the run ends, the ticks that would
	// have come meanwhile are worked out from `deadline`, and the timer is scheduled again.
	bool parked = false;
	bool cancelHandlerSubmitted = false;
	// Bumped by each re-arm and by cancel, so the timer thread drops stale deadlines.
	uint64_t generation = 0;
	std::atomic<uint64_t> firings{0};

	void fire(uint64_t firedGeneration);
	void runHandler();
	// The next tick of a repeating timer after `deadline`.
	void advanceDeadline();
	void submitCancelHandlerLocked();
};

namespace {

class TimerThread
{
public:
	void schedule(Clock::time_point deadline, uint64_t generation, std::weak_ptr<zel::Timer::State> timer)
	{
		std::lock_guard lock(mutex);
		if (!started) {
			started = true;
			std::thread(&TimerThread::run, this).detach();
		}
		deadlines.push(Entry{deadline, generation, std::move(timer)});
		changed.notify_one();
	}

private:
	struct Entry
	{
		Clock::time_point deadline;
		uint64_t generation;
		std::weak_ptr<zel::Timer::State> timer;
		bool operator>(const Entry &other) const { return deadline > other.deadline; }
	};

	void run()
	{
		pthread_setname_np(pthread_self(), "zel-timers");
		std::unique_lock lock(mutex);
		for (;;) {
			if (deadlines.empty()) {
				changed.wait(lock);
				continue;
			}
			Clock::time_point next = deadlines.top().deadline;
			if (Clock::now() < next) {
				changed.wait_until(lock, next);
				continue;
			}
			Entry entry = deadlines.top();
			deadlines.pop();
			lock.unlock();
			if (auto timer = entry.timer.lock())
				timer->fire(entry.generation);
			lock.lock();
		}
	}

	std::mutex mutex;
	std::condition_variable changed;
	std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> deadlines;
	bool started = false;
};

TimerThread &timerThread()
{
	static TimerThread *thread = new TimerThread;
	return *thread;
}

}

void zel::Timer::State::fire(uint64_t firedGeneration)
{
	std::lock_guard lock(mutex);
	if (cancelled || !resumed || firedGeneration != generation)
		return;
	if (interval.count() > 0) {
		advanceDeadline();
		if (running) {
			missed = true;
			parked = true;
			return;
		}
		timerThread().schedule(deadline, generation, weak_from_this());
	} else {
		armed = false;
	}
	if (running) {
		missed = true;
		return;
	}
	running = true;
	dispatchAsync(queue.get(), [self = shared_from_this()] { self->runHandler(); });
}

void zel::Timer::State::runHandler()
{
	for (;;) {
		Block current;
		Block onCancel;
		bool cancelTurn = false;
		{
			std::lock_guard lock(mutex);
			if (cancelled) {
				running = false;
				missed = false;
				if (cancelHandlerSubmitted)
					return;
				cancelTurn = true;
				cancelHandlerSubmitted = true;
				onCancel = std::move(cancelHandler);
				handler = nullptr;
			} else {
				current = handler;
			}
		}
		if (cancelTurn) {
			// Already on the timer's queue, and after the last handler: run it here.
			if (onCancel)
				onCancel();
			return;
		}
		if (current)
			current();
		firings.fetch_add(1, std::memory_order_relaxed);
		std::lock_guard lock(mutex);
		if (cancelled || missed) {
			// Cancelled: the next turn runs the cancel handler. Missed: the firings that came
			// while the handler ran merge into this one more run.
			missed = false;
			continue;
		}
		if (parked) {
			// A tick due while this run went on merges into one more run, as a tick that the
			// timer thread had delivered would have.
			if (Clock::now() >= deadline) {
				advanceDeadline();
				continue;
			}
			parked = false;
			timerThread().schedule(deadline, generation, weak_from_this());
		}
		running = false;
		return;
	}
}

void zel::Timer::State::advanceDeadline()
{
	// Keep to the interval's grid, but skip the firings that were missed rather than
	// catching up with a burst.
	auto now = Clock::now();
	deadline += interval;
	if (deadline < now)
		deadline = now + interval;
}

void zel::Timer::State::submitCancelHandlerLocked()
{
	cancelHandlerSubmitted = true;
	Block onCancel = std::move(cancelHandler);
	handler = nullptr;
	if (onCancel)
		dispatchAsync(queue.get(), std::move(onCancel));
}

zel::Timer::Timer(ZelDispatchQueue queue) : state(std::make_shared<State>())
{
	state->queue = DispatchRef::retain(queue);
}

zel::Timer::~Timer()
{
	cancel();
}

void zel::Timer::setEventHandler(Block handler)
{
	std::lock_guard lock(state->mutex);
	state->handler = std::move(handler);
}

void zel::Timer::setCancelHandler(Block handler)
{
	std::lock_guard lock(state->mutex);
	state->cancelHandler = std::move(handler);
}

void zel::Timer::setTimer(Nanoseconds start, Nanoseconds interval, Nanoseconds)
{
	std::lock_guard lock(state->mutex);
	if (state->cancelled)
		return;
	++state->generation;
	state->deadline = Clock::now() + start;
	state->interval = interval;
	state->armed = true;
	// The new deadline is scheduled here (or at resume): a run in progress must not schedule
	// another when it ends.
	state->parked = false;
	if (state->resumed)
		timerThread().schedule(state->deadline, state->generation, state);
}

void zel::Timer::resume()
{
	std::lock_guard lock(state->mutex);
	if (state->resumed || state->cancelled)
		return;
	state->resumed = true;
	if (state->armed)
		timerThread().schedule(state->deadline, state->generation, state);
}

void zel::Timer::cancel()
{
	std::lock_guard lock(state->mutex);
	if (state->cancelled)
		return;
	state->cancelled = true;
	++state->generation;
	// A running handler runs the cancel handler when it returns.
	if (!state->running)
		state->submitCancelHandlerLocked();
}

bool zel::Timer::isCancelled() const
{
	std::lock_guard lock(state->mutex);
	return state->cancelled;
}

uint64_t zel::Timer::firingCount() const
{
	return state->firings.load(std::memory_order_relaxed);
}

// C interface -----------------------------------------------------------------------------

ZelDispatchTime ZelDispatchTime_make(ZelDispatchTime when, int64_t deltaNanoseconds)
{
	if (when == ZelDispatchTime_forever)
		return when;
	if (when == ZelDispatchTime_now)
		when = static_cast<ZelDispatchTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
	int64_t result = static_cast<int64_t>(when) + deltaNanoseconds;
	return result <= 0 ? 1 : static_cast<ZelDispatchTime>(result);
}

void ZelDispatch_retain(ZelDispatchObject *object)
{
	if (!object || object->kind == ZelDispatchObject::Kind::globalQueue || object->kind == ZelDispatchObject::Kind::mainQueue)
		return;
	object->references.fetch_add(1, std::memory_order_relaxed);
}

void ZelDispatch_release(ZelDispatchObject *object)
{
	if (!object || object->kind == ZelDispatchObject::Kind::globalQueue || object->kind == ZelDispatchObject::Kind::mainQueue)
		return;
	if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
		delete object;
}

ZelDispatchQueue ZelDispatchQueue_make(const char *label, ZelDispatchQueueAttribute attribute)
{
	return new SerialQueue(label, attribute);
}

ZelDispatchQueue ZelDispatchQueue_getGlobal(ZelDispatchPriority priority)
{
	return &globalQueue(priority);
}

ZelDispatchQueue ZelDispatchQueue_getMain(void)
{
	return &mainQueue();
}

const char *ZelDispatchQueue_getLabel(ZelDispatchQueue queue)
{
	if (!isQueue(queue))
		return "";
	switch (queue->kind) {
	case ZelDispatchObject::Kind::globalQueue: return static_cast<GlobalQueue *>(queue)->label.c_str();
	case ZelDispatchObject::Kind::serialQueue: return static_cast<SerialQueue *>(queue)->label.c_str();
	default: return static_cast<MainQueue *>(queue)->label.c_str();
	}
}

void ZelDispatch_async(ZelDispatchQueue queue, void *context, ZelDispatchFunction work)
{
	zel::dispatchAsync(queue, [context, work] { work(context); });
}

void ZelDispatch_sync(ZelDispatchQueue queue, void *context, ZelDispatchFunction work)
{
	zel::dispatchSync(queue, [context, work] { work(context); });
}

void zel::dispatchAsync(ZelDispatchQueue queue, Block block)
{
	if (!isQueue(queue)) {
		ZEL_LOG("async onto %p, which is not a queue: the block is dropped", (void *)queue);
		return;
	}
	switch (queue->kind) {
	case ZelDispatchObject::Kind::globalQueue: {
		auto *global = static_cast<GlobalQueue *>(queue);
		pool(global->priority).submit([global, block = std::move(block)] {
			QueueFrameScope frame(global);
			block();
		});
		return;
	}
	case ZelDispatchObject::Kind::serialQueue: {
		auto *serial = static_cast<SerialQueue *>(queue);
		std::lock_guard lock(serial->mutex);
		serial->blocks.push_back(std::move(block));
		if (!serial->active) {
			serial->active = true;
			scheduleDrain(serial);
		}
		return;
	}
	default:
		asyncMain(std::move(block));
	}
}

void zel::dispatchSync(ZelDispatchQueue queue, const Block &block)
{
	if (!isQueue(queue)) {
		ZEL_LOG("sync onto %p, which is not a queue: the block is dropped", (void *)queue);
		return;
	}
	if (queue->kind != ZelDispatchObject::Kind::globalQueue && isOnQueue(queue)) {
		// Waiting would deadlock: this thread is the one that would have to run the block.
		ZEL_LOG("sync onto '%s' from a block of that queue: running it at once", ZelDispatchQueue_getLabel(queue));
		block();
		return;
	}
	switch (queue->kind) {
	case ZelDispatchObject::Kind::globalQueue: {
		QueueFrameScope frame(queue);
		block();
		return;
	}
	case ZelDispatchObject::Kind::serialQueue:
		syncSerial(static_cast<SerialQueue *>(queue), block);
		return;
	default:
		syncMain(block);
	}
}

bool zel::isCurrentQueue(ZelDispatchQueue queue)
{
	return isOnQueue(queue);
}

ZelDispatchSemaphore ZelDispatchSemaphore_make(long value)
{
	if (value < 0) {
		ZEL_LOG("a semaphore cannot start below 0 (%ld)", value);
		return nullptr;
	}
	return new Semaphore(value);
}

long ZelDispatchSemaphore_wait(ZelDispatchSemaphore object, ZelDispatchTime timeout)
{
	auto *semaphore = as<Semaphore, ZelDispatchObject::Kind::semaphore>(object, __func__);
	if (!semaphore)
		return -1;
	std::unique_lock lock(semaphore->mutex);
	++semaphore->waiters;
	bool taken = waitUntil(semaphore->available, lock, timeout, [semaphore] { return semaphore->value > 0; });
	--semaphore->waiters;
	if (!taken)
		return 1;
	--semaphore->value;
	return 0;
}

long ZelDispatchSemaphore_signal(ZelDispatchSemaphore object)
{
	auto *semaphore = as<Semaphore, ZelDispatchObject::Kind::semaphore>(object, __func__);
	if (!semaphore)
		return 0;
	std::lock_guard lock(semaphore->mutex);
	++semaphore->value;
	if (semaphore->waiters == 0)
		return 0;
	semaphore->available.notify_one();
	return 1;
}

ZelDispatchGroup ZelDispatchGroup_make(void)
{
	return new Group;
}

void ZelDispatchGroup_enter(ZelDispatchGroup object)
{
	auto *group = as<Group, ZelDispatchObject::Kind::group>(object, __func__);
	if (!group)
		return;
	std::lock_guard lock(group->mutex);
	++group->members;
}

void ZelDispatchGroup_leave(ZelDispatchGroup object)
{
	auto *group = as<Group, ZelDispatchObject::Kind::group>(object, __func__);
	if (!group)
		return;
	std::vector<Group::Notification> due;
	{
		std::lock_guard lock(group->mutex);
		if (group->members == 0) {
			ZEL_LOG("leave of a group that nothing entered");
			return;
		}
		if (--group->members > 0)
			return;
		due.swap(group->notifications);
		group->empty.notify_all();
	}
	for (auto &notification : due)
		zel::dispatchAsync(notification.queue.get(), std::move(notification.block));
}

long ZelDispatchGroup_wait(ZelDispatchGroup object, ZelDispatchTime timeout)
{
	auto *group = as<Group, ZelDispatchObject::Kind::group>(object, __func__);
	if (!group)
		return -1;
	std::unique_lock lock(group->mutex);
	return waitUntil(group->empty, lock, timeout, [group] { return group->members == 0; }) ? 0 : 1;
}

void zel::groupNotify(ZelDispatchGroup object, ZelDispatchQueue queue, Block block)
{
	auto *group = as<Group, ZelDispatchObject::Kind::group>(object, __func__);
	if (!group)
		return;
	{
		std::lock_guard lock(group->mutex);
		if (group->members > 0) {
			group->notifications.push_back({DispatchRef::retain(queue), std::move(block)});
			return;
		}
	}
	dispatchAsync(queue, std::move(block));
}

void ZelDispatchGroup_notify(ZelDispatchGroup group, ZelDispatchQueue queue, void *context, ZelDispatchFunction work)
{
	zel::groupNotify(group, queue, [context, work] { work(context); });
}

void ZelDispatchGroup_async(ZelDispatchGroup group, ZelDispatchQueue queue, void *context, ZelDispatchFunction work)
{
	ZelDispatchGroup_enter(group);
	ZelDispatch_retain(group);
	zel::dispatchAsync(queue, [group, context, work] {
		work(context);
		ZelDispatchGroup_leave(group);
		ZelDispatch_release(group);
	});
}

void zel::drainMainQueue()
{
	MainQueue &queue = mainQueue();
	QueueFrameScope frame(&queue);
	// Only what is pending now: a block that submits another leaves it for the next turn.
	std::deque<Block> pending;
	{
		std::lock_guard lock(queue.mutex);
		pending.swap(queue.blocks);
	}
	for (auto &block : pending)
		block();
}

bool zel::mainQueueHasWork()
{
	std::lock_guard lock(mainQueue().mutex);
	return !mainQueue().blocks.empty();
}
