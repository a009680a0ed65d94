// runtime/ZelRuntimeState.h: one run of the composition: finds its lifecycle entry points by
// name, starts, pauses, unpauses and stops it, force-quits the process when a stop takes too
// long, and tells the main loop when to end. The persistent state it owns outlives the run
// when an in-process runner hands this object to the next zelInitInProcess.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelDispatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

class ZelRuntimePersistentState;

class ZelRuntimeState
{
public:
	ZelRuntimeState();
	// Deletes the persistent state.
	~ZelRuntimeState();
	ZelRuntimeState(const ZelRuntimeState &) = delete;
	ZelRuntimeState &operator=(const ZelRuntimeState &) = delete;

	// Throws std::runtime_error (with the text to log) when an entry point is missing or the
	// runner connection cannot be opened. `zmqContext` may be null (a new one is made).
	void init(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
		int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
		void *compositionBinaryHandle);
	// Throws std::runtime_error naming the first entry point that `handle` lacks.
	void updateCompositionSymbols(void *handle);

	// Main thread: sets the composition up and, unless paused, initialises its node
	// instances and starts its triggers while pumping the main event loop.
	void startComposition();
	// Control queue.
	void pauseComposition();
	void unpauseComposition();
	// Control queue, on the runner's stop request. A timeout below 0 means no forced quit.
	void stopCompositionAsOrderedByRunner(bool isBeingReplaced, int timeoutInSeconds, bool isLastEverInProcess);
	// Any thread: node code's zelStopComposition, a signal, or the runner's pipe closing.
	void stopCompositionAsOrderedByComposition();
	// Any thread; only the first stop of a run does anything.
	void stopComposition(bool isBeingReplaced, int timeoutInSeconds);
	void killProcessAfterTimeout(int timeoutInSeconds);
	// Any thread, once the runner's pipe has closed: no one will read a frame any more, so
	// the stop must not wait for the work in hand (a draw of minutes holds the control queue,
	// and the stop is queued behind it). Quits by force, without the stop's time-out, when the
	// process still runs a short while later.
	void quitByForceSoonAsTheRunnerIsGone();
	void breakOutOfEventLoop();
	// Main thread, after the main loop.
	void fini();

	bool mayBeTerminated();
	void disableTermination();
	void enableTermination();

	bool isPaused() const { return paused.load(); }
	bool isStopped() const { return stopped.load(); }
	int getRunnerPid() const { return runnerPid; }

	ZelRuntimePersistentState *persistentState = nullptr;

private:
	std::atomic<bool> paused{false};
	std::atomic<bool> instancesInitialized{false};
	std::atomic<bool> stopped{false};
	// While startComposition runs, a stop asked for by node code waits for it to finish.
	std::atomic<bool> starting{false};
	bool stopping = false;  // guarded by stopQueue
	bool continueIfRunnerDies = false;
	int runnerPid = 0;
	int terminationDisabledCount = 0;  // guarded by terminationDisabledQueue
	zel::DispatchRef terminationDisabledQueue;
	zel::DispatchRef stopQueue;
	// Made and cancelled on the control queue; read by fini once the control loop has ended.
	std::unique_ptr<zel::Timer> waitForStopTimer;
	zel::DispatchRef waitForStopCanceled;
	std::shared_ptr<zel::Timer> forceQuitTimer;
	std::mutex runnerGoneMutex;
	std::shared_ptr<zel::Timer> runnerGoneTimer;  // guarded by runnerGoneMutex

	using EntryPoint = void (*)(void);
	EntryPoint zelSetup = nullptr;
	EntryPoint zelCleanup = nullptr;
	EntryPoint zelInstanceInit = nullptr;
	EntryPoint zelInstanceFini = nullptr;
	EntryPoint zelInstanceTriggerStart = nullptr;
	EntryPoint zelInstanceTriggerStop = nullptr;
};
