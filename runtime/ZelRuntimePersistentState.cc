// runtime/ZelRuntimePersistentState.cc
#include "runtime/ZelRuntimePersistentState.h"

#include "runtime/ZelCompositionDiff.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelThreadManager.h"

#include "platform/ZelGlHooks.h"
#include "platform/ZelLog.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Holds what successive runs of a composition share, and builds it in dependency order: the
// registry is given the diff, and the communicator is given this object. ZelRuntimeState::init
// fills in runtimeState only after the constructor returns. The fini callbacks are added and run
// on one serial queue, while the event counter and stop flag are atomics that need no queue.
ZelRuntimePersistentState::ZelRuntimePersistentState(const char *workingDirectory)
{
	this->workingDirectory = workingDirectory && workingDirectory[0] ? std::string(workingDirectory)
		: getCurrentWorkingDirectory();
	finiCallbackQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.finiCallback", ZelDispatchQueueAttribute_serial));
	triggerWorkersScheduled = zel::DispatchRef::adopt(ZelDispatchGroup_make());
	compositionDiff = new ZelCompositionDiff();
	nodeRegistry = new ZelNodeRegistry(compositionDiff);
	// Receives this object while threadManager and runtimeState are still null, so its constructor
	// can't rely on them.
	communicator = new ZelRuntimeCommunicator(this);
	threadManager = new ZelThreadManager();
}

ZelRuntimePersistentState::~ZelRuntimePersistentState()
{
	finiCallbackQueue = {};
	triggerWorkersScheduled = {};
	delete compositionDiff;
	delete nodeRegistry;
	delete communicator;
	delete threadManager;
}

char *ZelRuntimePersistentState::getWorkingDirectory() const
{
	return strdup(workingDirectory.c_str());
}

std::string ZelRuntimePersistentState::getCurrentWorkingDirectory()
{
	char buffer[1025];
	// Fails too when the path exceeds 1024 characters plus the terminator; the result is then an
	// empty string.
	if (!getcwd(buffer, sizeof buffer)) {
		ZEL_LOG("Couldn't get the current working directory: %s", strerror(errno));
		return {};
	}
	return buffer;
}

uint64_t ZelRuntimePersistentState::getNextEventId()
{
	// fetch_add returns the old value, so the first call gives 0 + 1 = 1, and concurrent callers
	// get different numbers.
	return lastEventId.fetch_add(1) + 1;
}

bool ZelRuntimePersistentState::isStopRequested() const
{
	return stopRequested.load();
}

void ZelRuntimePersistentState::setStopRequested(bool stopRequested)
{
	this->stopRequested.store(stopRequested);
}

void ZelRuntimePersistentState::addFiniCallback(std::function<void()> callback)
{
	// Capturing by reference works because dispatchSync returns only once the block has run.
	zel::dispatchSync(finiCallbackQueue.get(), [&] { finiCallbacks.push_back(std::move(callback)); });
}

void ZelRuntimePersistentState::callFiniCallbacks()
{
	// Holding the queue keeps the list unchanged during the loop, so a callback must not call
	// addFiniCallback, which would wait for this same block.
	zel::dispatchSync(finiCallbackQueue.get(), [this] {
		ZelCompositionState compositionState{runtimeState, ""};
		zelAddCompositionStateToThreadLocalStorage(&compositionState);
		for (const auto &callback : finiCallbacks)
			if (callback)
				callback();
		// Then the GL layer's, which it may not add here itself.
		zel::glHooks::runCompositionFini();
		// The state is a local of this block, so its pointer must be gone before the block ends.
		zelRemoveCompositionStateFromThreadLocalStorage();
	});
}

ZelDispatchGroup ZelRuntimePersistentState::getTriggerWorkersScheduled() const
{
	return triggerWorkersScheduled.get();
}
