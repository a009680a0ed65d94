// runtime/ZelRuntimeState.cc
#include "runtime/ZelRuntimeState.h"

#include "runtime/ZelCompositionDiff.h"
#include "runtime/ZelCompositionSymbols.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelThreadManager.h"

#include "platform/ZelEventLoop.h"
#include "platform/ZelGlHooks.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "platform/ZelSurfaceFormat.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
constexpr auto forceQuitDeliveryTime = 200ms;
// After the runner is gone, a clean stop (nodes finalised, sockets closed) takes a few tens
// of milliseconds when nothing holds it up; this leaves it ample room before the forced quit.
constexpr auto runnerGoneGrace = 2s;
// While node code keeps termination disabled (it is writing a file), the forced quit looks
// again this often.
constexpr auto runnerGoneRecheck = 100ms;

// A forced quit skips the exit handler that takes this process's surfaces out of the system;
// the GL layer, which makes them, takes them out (without it there are none).
void unlinkOwnSurfaces()
{
	zel::glHooks::unlinkSurfacesOfProcess(getpid());
}
}

ZelRuntimeState::ZelRuntimeState() = default;

ZelRuntimeState::~ZelRuntimeState()
{
	// The forced quits must not outlive the state they read.
	forceQuitTimer.reset();
	std::lock_guard lock(runnerGoneMutex);
	runnerGoneTimer.reset();
	delete persistentState;
}

void ZelRuntimeState::init(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
	int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory, void *compositionBinaryHandle)
{
	if (!persistentState) {
		persistentState = new ZelRuntimePersistentState(workingDirectory);
		persistentState->runtimeState = this;
	}

	// A stop asked for in the run that this one replaces was answered by that run's end.
	persistentState->setStopRequested(false);
	paused = isPaused;
	instancesInitialized = false;
	stopped = false;
	stopping = false;
	this->continueIfRunnerDies = continueIfRunnerDies;
	this->runnerPid = runnerPid;
	terminationDisabledCount = 0;

	terminationDisabledQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.terminationDisabled", ZelDispatchQueueAttribute_serial));
	stopQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.stop", ZelDispatchQueueAttribute_serial));
	waitForStopTimer.reset();
	waitForStopCanceled = {};
	zelSetup = zelCleanup = zelInstanceInit = zelInstanceFini = zelInstanceTriggerStart = zelInstanceTriggerStop = nullptr;

	updateCompositionSymbols(compositionBinaryHandle);

	persistentState->communicator->openConnection(zmqContext, controlUrl, telemetryUrl, runnerPipe);
}

void ZelRuntimeState::updateCompositionSymbols(void *handle)
{
	zel::CompositionSymbols symbols = zel::resolveCompositionSymbols(handle);
	zelSetup = symbols.zelSetup;
	zelCleanup = symbols.zelCleanup;
	zelInstanceInit = symbols.zelInstanceInit;
	zelInstanceFini = symbols.zelInstanceFini;
	zelInstanceTriggerStart = symbols.zelInstanceTriggerStart;
	zelInstanceTriggerStop = symbols.zelInstanceTriggerStop;
	persistentState->communicator->setCompositionSymbols(symbols);
	persistentState->nodeRegistry->setTopLevelCompositionIdentifier(*symbols.zelTopLevelCompositionIdentifier);
}

void ZelRuntimeState::startComposition()
{
	starting = true;
	persistentState->threadManager->enableSchedulingWorkers();

	zelSetup();

	if (!paused) {
		instancesInitialized = true;
		// Shared with the block, which may still be about to break the loop when we return.
		auto done = std::make_shared<std::atomic<bool>>(false);
		EntryPoint instanceInit = zelInstanceInit;
		EntryPoint triggerStart = zelInstanceTriggerStart;
		zel::dispatchAsync(ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), [=] {
			instanceInit();
			triggerStart();
			done->store(true);
			ZelEventLoop_break();
		});
		// Node instances may need the main thread (its queue) while they initialise.
		while (!done->load())
			ZelEventLoop_processEvent(0);
	}

	ZelRuntimeCommunicator *communicator = persistentState->communicator;
	communicator->getTelemetry().startSendingHeartbeat();
	communicator->startListeningForControl();
	if (!continueIfRunnerDies)
		communicator->startListeningForRunnerExit();
	starting = false;
}

void ZelRuntimeState::pauseComposition()
{
	paused = true;
	zelInstanceTriggerStop();
}

void ZelRuntimeState::unpauseComposition()
{
	paused = false;
	if (!instancesInitialized) {
		instancesInitialized = true;
		zelInstanceInit();
	}
	zelInstanceTriggerStart();
}

void ZelRuntimeState::stopCompositionAsOrderedByRunner(bool isBeingReplaced, int timeoutInSeconds, bool isLastEverInProcess)
{
	if (!isBeingReplaced)
		persistentState->compositionDiff->setDiff(nullptr);

	stopComposition(isBeingReplaced, timeoutInSeconds);

	if (timeoutInSeconds < 0)
		return;

	zel::dispatchSync(ZelDispatchQueue_getMain(), [] { ZelEventLoop_processEvent(1); });

	ZelCompositionState compositionState{this, ""};
	zelAddCompositionStateToThreadLocalStorage(&compositionState);
	if (isLastEverInProcess) {
		auto imageTextCacheFini = reinterpret_cast<void (*)(void)>(dlsym(RTLD_DEFAULT, "ZelImageTextCache_fini"));
		if (imageTextCacheFini)
			imageTextCacheFini();
	}
	ZelHeap_report();
	zelRemoveCompositionStateFromThreadLocalStorage();
}

void ZelRuntimeState::stopCompositionAsOrderedByComposition()
{
	persistentState->setStopRequested(true);

	// A stop that ran beside the start could finalise the node instances before they are
	// initialised, and then the start would initialise them after the clean-up. The start
	// looks at the request once it is done instead.
	if (starting)
		return;

	ZelRuntimeCommunicator *communicator = persistentState->communicator;
	zel::dispatchAsync(communicator->getControlQueue(), [this, communicator] {
		if (!communicator->hasZmqConnection()) {
			stopComposition(false, 5);
			return;
		}

		communicator->getTelemetry().sendStopRequested();
		// A second request while we already wait for the runner keeps the one deadline.
		if (waitForStopTimer)
			return;
		waitForStopCanceled = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
		waitForStopTimer = std::make_unique<zel::Timer>(communicator->getControlQueue());
		zel::Timer *timer = waitForStopTimer.get();
		ZelDispatchSemaphore canceled = waitForStopCanceled.get();
		ZelDispatch_retain(canceled);
		// The runner has 2 s to send its stop request before we stop ourselves.
		timer->setEventHandler([this, timer] {
			stopComposition(false, 5);
			timer->cancel();
		});
		timer->setCancelHandler([canceled] {
			ZelDispatchSemaphore_signal(canceled);
			ZelDispatch_release(canceled);
		});
		timer->setTimer(2s, 2s, 100ms);
		timer->resume();
	});

	communicator->interruptListeningForControl();
}

void ZelRuntimeState::stopComposition(bool isBeingReplaced, int timeoutInSeconds)
{
	zel::DispatchRef queue = stopQueue;
	zel::dispatchSync(queue.get(), [&] {
		if (stopping)
			return;
		stopping = true;

		killProcessAfterTimeout(timeoutInSeconds);

		zel::dispatchSync(ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), [this] {
			if (instancesInitialized) {
				if (!paused) {
					paused = true;
					zelInstanceTriggerStop();
				}
				zelInstanceFini();
			}
		});

		if (!isBeingReplaced)
			persistentState->callFiniCallbacks();

		zelCleanup();

		persistentState->threadManager->disableSchedulingWorkers();

		// The control loop's end breaks the event loop. Ending it whenever its socket is open
		// (not only while the runner counts as connected) matters after the runner's pipe has
		// closed: that clears the connection, and fini would otherwise wait for the loop forever.
		ZelRuntimeCommunicator *communicator = persistentState->communicator;
		if (communicator->hasControlSocket())
			communicator->stopListeningForControl();
		else
			breakOutOfEventLoop();
	});
}

void ZelRuntimeState::breakOutOfEventLoop()
{
	stopped = true;
	ZelEventLoop_break();
}

void ZelRuntimeState::killProcessAfterTimeout(int timeoutInSeconds)
{
	if (timeoutInSeconds < 0 || runnerPid == getpid())
		return;

	auto timer = std::make_shared<zel::Timer>(ZelDispatchQueue_getGlobal(ZelDispatchPriority_default));
	// One check only (a timer without interval fires once), whether or not the stop has finished.
	timer->setEventHandler([this, timeoutInSeconds] {
		if (!mayBeTerminated() || !ZelEventLoop_mayBeTerminated())
			return;
		persistentState->communicator->sendCompositionStoppingAndCloseControl();
		ZEL_LOG("Warning: Waited %d seconds for the composition to cleanly shut down, but it's still running. Now I'm force-quitting it.",
			timeoutInSeconds);
		// ZeroMQ hands the last reply to its I/O thread, which a kill right away would take
		// down before the runner hears that we are stopping.
		unlinkOwnSurfaces();
		std::this_thread::sleep_for(forceQuitDeliveryTime);
		kill(getpid(), SIGKILL);
	});
	timer->setTimer(std::chrono::seconds(timeoutInSeconds), 0s, 0s);
	timer->resume();
	forceQuitTimer = timer;
}

void ZelRuntimeState::quitByForceSoonAsTheRunnerIsGone()
{
	// An in-process runner shares the process: it is not gone, and ending it is not ours to do.
	if (runnerPid == getpid())
		return;
	auto timer = std::make_shared<zel::Timer>(ZelDispatchQueue_getGlobal(ZelDispatchPriority_default));
	timer->setEventHandler([this] {
		if (!mayBeTerminated() || !ZelEventLoop_mayBeTerminated())
			return;
		ZEL_LOG("Warning: The runner is gone and the composition is still stopping %lld ms later; quitting by force.",
			static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(runnerGoneGrace).count()));
		// From the table of what this process made, which takes no lock that the work in
		// hand may hold. No reply to deliver: no one is listening.
		zel::surface::removeSurfacesMadeHere();
		kill(getpid(), SIGKILL);
	});
	timer->setTimer(runnerGoneGrace, runnerGoneRecheck, 10ms);
	timer->resume();
	std::lock_guard lock(runnerGoneMutex);
	runnerGoneTimer = timer;
}

void ZelRuntimeState::fini()
{
	std::atomic_thread_fence(std::memory_order_seq_cst);

	ZelRuntimeCommunicator *communicator = persistentState->communicator;
	communicator->getTelemetry().stopSendingAndCleanUpHeartbeat();
	communicator->cleanUpControl();

	if (waitForStopTimer) {
		waitForStopTimer->cancel();
		ZelDispatchSemaphore_wait(waitForStopCanceled.get(), ZelDispatchTime_forever);
		waitForStopTimer.reset();
		waitForStopCanceled = {};
	}

	communicator->closeConnection();
	stopQueue = {};
}

bool ZelRuntimeState::mayBeTerminated()
{
	bool mayBe = false;
	zel::dispatchSync(terminationDisabledQueue.get(), [&] { mayBe = terminationDisabledCount == 0; });
	return mayBe;
}

void ZelRuntimeState::disableTermination()
{
	zel::dispatchSync(terminationDisabledQueue.get(), [&] { ++terminationDisabledCount; });
}

void ZelRuntimeState::enableTermination()
{
	zel::dispatchSync(terminationDisabledQueue.get(), [&] {
		terminationDisabledCount = terminationDisabledCount < 1 ? 0 : terminationDisabledCount - 1;
	});
}
