// platform/ZelDispatch.h: queues, semaphores, groups and timers for the runtime, the node
// classes and the compiled composition.
//
// - A serial queue runs its blocks one at a time in submission order. It has no thread of its
//   own: it drains on the pool of its global queue. `sync` returns after the block has run,
//   after everything submitted before it, and runs the block on the calling thread when the
//   queue is idle.
// - A global queue (high or default priority) runs blocks concurrently on a pool that starts
//   a thread whenever work waits and every thread is busy or blocked, so a block that waits
//   on a semaphore never keeps later blocks from starting. Idle threads leave after a while.
// - The main queue's blocks run on the main thread inside ZelEventLoop_processEvent.
// - A timer source fires its handler on its queue at an interval; its handler never runs
//   concurrently with itself, and firings that come while it runs merge into one. After
//   cancel, the cancel handler runs once on the queue, when no handler runs any more.
//
// Every object is reference-counted: made with one reference, which the maker owns.
// The C functions below are what compiled compositions call; the runtime uses the C++
// wrappers at the end. All functions may be called from any thread.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>
#include <stdint.h>

ZEL_BEGIN_C

typedef struct ZelDispatchObject *ZelDispatchQueue;
typedef struct ZelDispatchObject *ZelDispatchSemaphore;
typedef struct ZelDispatchObject *ZelDispatchGroup;
typedef struct ZelDispatchObject *ZelDispatchTimer;

typedef void (*ZelDispatchFunction)(void *context);

// A point in time: nanoseconds on the monotonic clock, or one of these.
typedef uint64_t ZelDispatchTime;
#define ZelDispatchTime_now 0ull
#define ZelDispatchTime_forever (~0ull)
// `when` (or now) plus a delta in nanoseconds; forever stays forever.
ZEL_EXPORT ZelDispatchTime ZelDispatchTime_make(ZelDispatchTime when, int64_t deltaNanoseconds);

typedef enum {
	ZelDispatchPriority_default = 0,
	ZelDispatchPriority_high = 2,
} ZelDispatchPriority;

// The quality of service a serial queue asks for (ZelEventLoop_getDispatchInteractiveAttribute
// hands out the interactive one). An interactive queue drains on the high-priority pool.
typedef enum {
	ZelDispatchQueueAttribute_serial = 0,
	ZelDispatchQueueAttribute_userInteractive = 1,
} ZelDispatchQueueAttribute;

ZEL_EXPORT void ZelDispatch_retain(struct ZelDispatchObject *object);
ZEL_EXPORT void ZelDispatch_release(struct ZelDispatchObject *object);

// Queues. The label is copied.
ZEL_EXPORT ZelDispatchQueue ZelDispatchQueue_make(const char *label, ZelDispatchQueueAttribute attribute);
ZEL_EXPORT ZelDispatchQueue ZelDispatchQueue_getGlobal(ZelDispatchPriority priority);
ZEL_EXPORT ZelDispatchQueue ZelDispatchQueue_getMain(void);
ZEL_EXPORT const char *ZelDispatchQueue_getLabel(ZelDispatchQueue queue);
ZEL_EXPORT void ZelDispatch_async(ZelDispatchQueue queue, void *context, ZelDispatchFunction work);
ZEL_EXPORT void ZelDispatch_sync(ZelDispatchQueue queue, void *context, ZelDispatchFunction work);

// Semaphores. wait returns 0 once it took the semaphore, non-zero when the time-out passed.
ZEL_EXPORT ZelDispatchSemaphore ZelDispatchSemaphore_make(long value);
ZEL_EXPORT long ZelDispatchSemaphore_wait(ZelDispatchSemaphore semaphore, ZelDispatchTime timeout);
// Returns non-zero when a waiting thread was woken.
ZEL_EXPORT long ZelDispatchSemaphore_signal(ZelDispatchSemaphore semaphore);

// Groups. wait returns 0 once the group is empty, non-zero when the time-out passed.
ZEL_EXPORT ZelDispatchGroup ZelDispatchGroup_make(void);
ZEL_EXPORT void ZelDispatchGroup_enter(ZelDispatchGroup group);
ZEL_EXPORT void ZelDispatchGroup_leave(ZelDispatchGroup group);
ZEL_EXPORT long ZelDispatchGroup_wait(ZelDispatchGroup group, ZelDispatchTime timeout);
ZEL_EXPORT void ZelDispatchGroup_notify(ZelDispatchGroup group, ZelDispatchQueue queue, void *context, ZelDispatchFunction work);
ZEL_EXPORT void ZelDispatchGroup_async(ZelDispatchGroup group, ZelDispatchQueue queue, void *context, ZelDispatchFunction work);

ZEL_END_C

#ifdef __cplusplus

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zel {

using Block = std::function<void()>;

// An owning handle on a dispatch object: holds one reference.
class DispatchRef
{
public:
	DispatchRef() = default;
	// Takes over the reference the caller holds (as from a _make function).
	static DispatchRef adopt(ZelDispatchObject *object) { return DispatchRef(object); }
	// Takes a reference of its own.
	static DispatchRef retain(ZelDispatchObject *object)
	{
		ZelDispatch_retain(object);
		return DispatchRef(object);
	}
	DispatchRef(const DispatchRef &other) : object(other.object) { ZelDispatch_retain(object); }
	DispatchRef(DispatchRef &&other) noexcept : object(std::exchange(other.object, nullptr)) {}
	DispatchRef &operator=(DispatchRef other) noexcept
	{
		std::swap(object, other.object);
		return *this;
	}
	~DispatchRef() { ZelDispatch_release(object); }
	ZelDispatchObject *get() const { return object; }
	explicit operator bool() const { return object != nullptr; }

private:
	explicit DispatchRef(ZelDispatchObject *object) : object(object) {}
	ZelDispatchObject *object = nullptr;
};

void dispatchAsync(ZelDispatchQueue queue, Block block);
void dispatchSync(ZelDispatchQueue queue, const Block &block);
void groupNotify(ZelDispatchGroup group, ZelDispatchQueue queue, Block block);

// Whether the calling thread is running a block of `queue` now (for checks and logs).
bool isCurrentQueue(ZelDispatchQueue queue);

using Nanoseconds = std::chrono::nanoseconds;

// A repeating timer on a queue. Made suspended: set the handlers and the timer, then resume.
class Timer
{
public:
	explicit Timer(ZelDispatchQueue queue);
	~Timer();
	Timer(const Timer &) = delete;
	Timer &operator=(const Timer &) = delete;

	void setEventHandler(Block handler);
	void setCancelHandler(Block handler);
	// First firing `start` from now, then every `interval` (zero: once). May be called again,
	// also from the handler, to re-arm. The leeway is how late a firing may come; it is a hint.
	void setTimer(Nanoseconds start, Nanoseconds interval, Nanoseconds leeway);
	void resume();
	// No firing starts after this; the cancel handler runs once, after the last handler.
	void cancel();
	bool isCancelled() const;
	// How many times the handler has run.
	uint64_t firingCount() const;

	struct State;

private:
	std::shared_ptr<State> state;
};

}

#endif
