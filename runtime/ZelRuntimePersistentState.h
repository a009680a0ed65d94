// runtime/ZelRuntimePersistentState.h: what outlives one run of the composition when an
// in-process runner replaces it by a new version (live update): the working directory, the
// event-identifier counter, the fini callbacks, and the diff, registry, communicator and
// thread manager. Made by the first ZelRuntimeState::init, deleted with that runtime state.
#pragma once

#include "platform/ZelDispatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZelCompositionDiff;
class ZelNodeRegistry;
class ZelRuntimeCommunicator;
class ZelRuntimeState;
class ZelThreadManager;

class ZelRuntimePersistentState
{
public:
	// An empty or null working directory means the process's current directory. Makes the
	// members in the order diff, registry, communicator, thread manager.
	explicit ZelRuntimePersistentState(const char *workingDirectory);
	// Deletes diff, registry, communicator and thread manager in that order.
	~ZelRuntimePersistentState();
	ZelRuntimePersistentState(const ZelRuntimePersistentState &) = delete;
	ZelRuntimePersistentState &operator=(const ZelRuntimePersistentState &) = delete;

	// Caller frees with free().
	char *getWorkingDirectory() const;
	static std::string getCurrentWorkingDirectory();

	// From 1 upward, never reused while this object lives; any thread.
	uint64_t getNextEventId();

	bool isStopRequested() const;
	void setStopRequested(bool stopRequested);

	// Any thread. Callbacks run in the order added, each time callFiniCallbacks runs.
	void addFiniCallback(std::function<void()> callback);
	// With a composition state of `runtimeState` current on the calling thread.
	void callFiniCallbacks();

	// Entered when a trigger worker is scheduled, left when it has run.
	ZelDispatchGroup getTriggerWorkersScheduled() const;

	ZelCompositionDiff *compositionDiff = nullptr;
	ZelNodeRegistry *nodeRegistry = nullptr;
	ZelRuntimeCommunicator *communicator = nullptr;
	ZelThreadManager *threadManager = nullptr;
	// The runtime state that made this object.
	ZelRuntimeState *runtimeState = nullptr;

private:
	std::string workingDirectory;
	std::atomic<uint64_t> lastEventId{0};
	std::atomic<bool> stopRequested{false};
	std::vector<std::function<void()>> finiCallbacks;
	zel::DispatchRef finiCallbackQueue;
	zel::DispatchRef triggerWorkersScheduled;
};
