// runtime/ZelRuntimeEntryPoints.cc: every exported entry point that acts on a running runtime,
// and the one place where they find it.
#include "runtime/ZelRuntimeEntryPoints.h"

#include "runtime/ZelCompositionDiff.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"
#include "runtime/ZelThreadManager.h"

#include "platform/ZelRuntimeUtilities.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

// Resolves each call from outside to a runtime and a composition, then forwards it to the part of
// the runtime that does the work. A call that needs the runtime builds a short-lived Target from
// the composition state it was given; the Target asks zel::runtimeStateOf for the runtime and
// fills in a missing composition identifier. If that fails, the call returns its neutral answer
// without reaching the runtime. The current state and its ready flag are shared by all calls that
// name no runtime, and start-up must make a state current before marking it ready.
void *zelRuntimeState = nullptr;

namespace {

// Atomic, so that a thread making a call can read it while another thread makes a state current or
// forgets it.
std::atomic<ZelRuntimeState *> currentState{nullptr};
// Whether the current state got through init, so that its entry points, queues and
// connection exist for node code to act on.
std::atomic<bool> currentStateIsReady{false};

// What an entry point acts on: a runtime that can take the call, and a composition of it.
class Target
{
public:
	// Finds the runtime first, since the fallback identifier comes from its registry. For example,
	// a state with no runtime but the identifier "A" gives composition "A" of the current runtime,
	// while a null state gives that runtime's top-level composition.
	explicit Target(ZelCompositionState *compositionState) : runtimeState(zel::runtimeStateOf(compositionState))
	{
		// The other members keep their null defaults, and the object tests false.
		if (!runtimeState)
			return;
		persistentState = runtimeState->persistentState;
		state.runtimeState = runtimeState;
		// Only the pointer is kept, so the identifier's text must outlive this object.
		state.compositionIdentifier = compositionState && compositionState->compositionIdentifier
			? compositionState->compositionIdentifier
			: persistentState->nodeRegistry->getTopLevelCompositionIdentifier();
	}

	// Allows the form "if (Target target{...})", in which the target lives until the end of the
	// statement, so a pointer to its state stays valid during the forwarded call.
	explicit operator bool() const { return runtimeState != nullptr; }

	ZelRuntimeState *runtimeState = nullptr;
	ZelRuntimePersistentState *persistentState = nullptr;
	// The composition state passed in, or one for the top-level composition of the runtime
	// found; valid while this object lives.
	ZelCompositionState state{nullptr, nullptr};

	// This and the accessors below follow persistentState without a check, so use them only on a
	// Target that tested true.
	ZelNodeRegistry *registry() const { return persistentState->nodeRegistry; }
	ZelThreadManager *threadManager() const { return persistentState->threadManager; }
	ZelCompositionDiff *diff() const { return persistentState->compositionDiff; }
	ZelTelemetryPublisher &telemetry() const { return persistentState->communicator->getTelemetry(); }
	const char *composition() const { return state.compositionIdentifier; }
};

// Spares the forwarded calls a null text for identifiers, names and messages. Port data summaries
// do not go through it, so a null summary is passed on as null.
const char *orEmpty(const char *text)
{
	return text ? text : "";
}

}

// The current runtime state ------------------------------------------------------------------

ZelRuntimeState *zel::runtimeStateOf(ZelCompositionState *compositionState)
{
	// A runtime named by the caller wins over the current one, so code of one composition keeps
	// acting on its own runtime even after another has become current.
	ZelRuntimeState *state = compositionState && compositionState->runtimeState
		? static_cast<ZelRuntimeState *>(compositionState->runtimeState)
		: currentState.load();
	// Target relies on this check: it reads the node registry through persistentState without
	// testing it again.
	if (!state || !state->persistentState)
		return nullptr;
	// Readiness is tracked for the current state alone, so a state that is not current passes
	// without this test. A current state is refused until it is marked ready, even when the caller
	// names it explicitly.
	if (state == currentState.load() && !currentStateIsReady.load())
		return nullptr;
	return state;
}

void zel::makeRuntimeStateCurrent(ZelRuntimeState *runtimeState)
{
	// The flag must be lowered before the new state is published. In the other order, a call
	// arriving in between would find the new state together with the old state's ready flag, and
	// act on a runtime that has not been through init.
	currentStateIsReady = false;
	currentState = runtimeState;
	zelRuntimeState = runtimeState;
}

void zel::markCurrentRuntimeStateReady()
{
	// Takes no state: the flag applies to whichever state is current, so makeRuntimeStateCurrent,
	// which lowers it, has to come first.
	currentStateIsReady = true;
}

void zel::forgetRuntimeState(ZelRuntimeState *runtimeState)
{
	ZelRuntimeState *expected = runtimeState;
	// Clears the pointer only if it still holds this state. If state B became current after A,
	// forgetting A leaves B in place.
	currentState.compare_exchange_strong(expected, nullptr);
	if (zelRuntimeState == runtimeState)
		zelRuntimeState = nullptr;
}

ZelRuntimeState *zel::currentRuntimeState()
{
	// Answers the state even before it is ready, unlike runtimeStateOf, so callers must not assume
	// that its queues and connection exist.
	return currentState.load();
}

bool zel::isCurrentRuntimeStateReady()
{
	return currentStateIsReady.load();
}

// Node registry -------------------------------------------------------------------------------

void zelAddNodeMetadata(ZelCompositionState *compositionState, const char *nodeIdentifier,
	ZelCompositionCreateContextForNode compositionCreateContextForNode, ZelCompositionSetPortValue compositionSetPortValue,
	ZelCompositionGetPortValue compositionGetPortValue, ZelCompositionFireTriggerPortEvent compositionFireTriggerPortEvent,
	ZelCompositionReleasePortData compositionReleasePortData)
{
	// Without a usable runtime the metadata is dropped, and nothing tells the caller.
	if (Target target{compositionState})
		target.registry()->addNodeMetadata(target.composition(), orEmpty(nodeIdentifier), compositionCreateContextForNode,
			compositionSetPortValue, compositionGetPortValue, compositionFireTriggerPortEvent, compositionReleasePortData);
}

void zelAddPortMetadata(ZelCompositionState *compositionState, const char *portIdentifier, const char *portName,
	unsigned long typeIndex, const char *initialValue)
{
	if (Target target{compositionState})
		target.registry()->addPortMetadata(target.composition(), orEmpty(portIdentifier), orEmpty(portName), typeIndex,
			orEmpty(initialValue));
}

NodeContext *zelGetNodeContext(ZelCompositionState *compositionState, unsigned long nodeIndex)
{
	Target target{compositionState};
	if (!target)
		return nullptr;
	// The registry gets both the hash of the composition identifier and the identifier itself; the
	// hash is worked out anew on each call.
	return target.registry()->getNodeContext(ZelRuntimeUtilities::hash(target.composition()), nodeIndex,
		target.composition());
}

NodeContext *zelGetCompositionContext(ZelCompositionState *compositionState)
{
	Target target{compositionState};
	return target ? target.registry()->getCompositionContext(target.composition()) : nullptr;
}

void *zelGetDataForPort(ZelCompositionState *compositionState, const char *portIdentifier)
{
	Target target{compositionState};
	return target ? target.registry()->getDataForPort(target.composition(), orEmpty(portIdentifier)) : nullptr;
}

ZelDispatchSemaphore zelGetNodeSemaphoreForPort(ZelCompositionState *compositionState, const char *portIdentifier)
{
	Target target{compositionState};
	return target ? target.registry()->getNodeSemaphoreForPort(target.composition(), orEmpty(portIdentifier)) : nullptr;
}

unsigned long zelGetNodeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier)
{
	Target target{compositionState};
	// The 0 answered without a runtime looks the same as a node index of 0, so it cannot serve as
	// an error check.
	return target ? target.registry()->getNodeIndexForPort(target.composition(), orEmpty(portIdentifier)) : 0;
}

unsigned long zelGetTypeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier)
{
	Target target{compositionState};
	return target ? target.registry()->getTypeIndexForPort(target.composition(), orEmpty(portIdentifier)) : 0;
}

// Passes the target's own filled-in state rather than the caller's pointer, so the registry gets a
// runtime and an identifier even when the caller passed null.
void zelInitContextForTopLevelComposition(ZelCompositionState *compositionState, bool hasInstanceData,
	unsigned long publishedOutputPortCount)
{
	if (Target target{compositionState})
		target.registry()->initContextForTopLevelComposition(&target.state, hasInstanceData, publishedOutputPortCount);
}

void zelFiniContextForTopLevelComposition(ZelCompositionState *compositionState)
{
	if (Target target{compositionState})
		target.registry()->finiContextForTopLevelComposition(&target.state);
}

char *zelGetInputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
	bool shouldUseInterprocessSerialization)
{
	Target target{compositionState};
	// A null port identifier is answered here with null, instead of being turned into an empty
	// text and looked up.
	if (!target || !portIdentifier)
		return nullptr;
	return target.registry()->getPortValue(&target.state, portIdentifier, shouldUseInterprocessSerialization);
}

// Forwards to the input version because the registry finds a port by its identifier, whichever
// direction it has.
char *zelGetOutputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
	bool shouldUseInterprocessSerialization)
{
	return zelGetInputPortString(compositionState, portIdentifier, shouldUseInterprocessSerialization);
}

// Thread manager ------------------------------------------------------------------------------

void zelScheduleTriggerWorker(ZelCompositionState *compositionState, ZelDispatchQueue queue, void *context,
	ZelDispatchFunction function, int minThreadsNeeded, int maxThreadsNeeded, unsigned long eventId, int chainCount)
{
	// Without a runtime the function is never scheduled and the context is left untouched, so
	// nothing here releases what the context holds.
	if (Target target{compositionState})
		target.threadManager()->scheduleTriggerWorker(queue, context, function, minThreadsNeeded, maxThreadsNeeded,
			eventId, target.composition(), chainCount);
}

void zelScheduleChainWorker(ZelCompositionState *compositionState, ZelDispatchQueue queue, void *context,
	ZelDispatchFunction function, int minThreadsNeeded, int maxThreadsNeeded, unsigned long eventId,
	unsigned long chainIndex, unsigned long *upstreamChainIndices, int upstreamChainIndicesCount)
{
	// The chain is named by event, composition and chain index together; the upstream indices go
	// on as a pointer with their count.
	if (Target target{compositionState})
		target.threadManager()->scheduleChainWorker(queue, context, function, minThreadsNeeded, maxThreadsNeeded,
			eventId, target.composition(), chainIndex, upstreamChainIndices, upstreamChainIndicesCount);
}

void zelGrantThreadsToChain(ZelCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
	unsigned long eventId, unsigned long chainIndex)
{
	if (Target target{compositionState})
		target.threadManager()->grantThreadsToChain(minThreadsNeeded, maxThreadsNeeded, eventId, target.composition(),
			chainIndex);
}

void zelGrantThreadsToSubcomposition(ZelCompositionState *compositionState, unsigned long eventId,
	unsigned long chainIndex, const char *subcompositionIdentifier)
{
	if (Target target{compositionState})
		target.threadManager()->grantThreadsToSubcomposition(eventId, target.composition(), chainIndex,
			orEmpty(subcompositionIdentifier));
}

// The event identifier alone names the trigger worker's threads; the composition state serves only
// to find the runtime. Chain workers also need the composition and the chain index.
void zelReturnThreadsForTriggerWorker(ZelCompositionState *compositionState, unsigned long eventId)
{
	if (Target target{compositionState})
		target.threadManager()->returnThreadsForTriggerWorker(eventId);
}

void zelReturnThreadsForChainWorker(ZelCompositionState *compositionState, unsigned long eventId,
	unsigned long chainIndex)
{
	if (Target target{compositionState})
		target.threadManager()->returnThreadsForChainWorker(eventId, target.composition(), chainIndex);
}

// Composition diff ----------------------------------------------------------------------------

void zelSetCompositionDiff(ZelCompositionState *compositionState, char *diff)
{
	Target target{compositionState};
	if (!target) {
		// The caller has given up ownership by calling, so the text would leak if it were not
		// freed when no runtime can take it.
		free(diff);
		return;
	}
	target.diff()->setDiff(diff);
}

bool zelIsNodeBeingRemovedOrReplaced(ZelCompositionState *compositionState, const char *nodeIdentifier,
	json_object **replaceObject)
{
	Target target{compositionState};
	// The && skips the lookup when there is no runtime, so replaceObject is then not written; a
	// caller that reads it afterwards must set it beforehand.
	return target
		&& target.diff()->isNodeBeingRemovedOrReplaced(target.composition(), orEmpty(nodeIdentifier), replaceObject);
}

bool zelIsNodeBeingAddedOrReplaced(ZelCompositionState *compositionState, const char *nodeIdentifier,
	json_object **replaceObject)
{
	Target target{compositionState};
	// As in the removal query, replaceObject is left unwritten when there is no runtime.
	return target
		&& target.diff()->isNodeBeingAddedOrReplaced(target.composition(), orEmpty(nodeIdentifier), replaceObject);
}

// Telemetry -----------------------------------------------------------------------------------

void zelSendNodeExecutionStarted(ZelCompositionState *compositionState, const char *nodeIdentifier)
{
	if (Target target{compositionState})
		target.telemetry().sendNodeExecutionStarted(target.composition(), orEmpty(nodeIdentifier));
}

void zelSendNodeExecutionFinished(ZelCompositionState *compositionState, const char *nodeIdentifier)
{
	if (Target target{compositionState})
		target.telemetry().sendNodeExecutionFinished(target.composition(), orEmpty(nodeIdentifier));
}

void zelSendInputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
	bool receivedData, const char *portDataSummary)
{
	if (Target target{compositionState})
		target.telemetry().sendInputPortsUpdated(target.composition(), orEmpty(portIdentifier), receivedEvent,
			receivedData, portDataSummary);
}

void zelSendOutputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier, bool sentEvent,
	bool sentData, const char *portDataSummary)
{
	if (Target target{compositionState})
		target.telemetry().sendOutputPortsUpdated(target.composition(), orEmpty(portIdentifier), sentEvent, sentData,
			portDataSummary);
}

void zelSendPublishedOutputPortsUpdated(ZelCompositionState *compositionState, const char *portName, bool sentData,
	const char *portDataSummary)
{
	if (Target target{compositionState}) {
		target.persistentState->communicator->notePublishedOutputUpdated(orEmpty(portName));
		target.telemetry().sendPublishedOutputPortsUpdated(orEmpty(portName), sentData, portDataSummary);
	}
}

void zelSendEventDropped(ZelCompositionState *compositionState, const char *portIdentifier)
{
	if (Target target{compositionState})
		target.telemetry().sendEventDropped(target.composition(), orEmpty(portIdentifier));
}

void zelSendError(ZelCompositionState *compositionState, const char *message)
{
	// The message goes out without the composition it came from.
	if (Target target{compositionState})
		target.telemetry().sendError(orEmpty(message));
}

bool zelShouldSendPortDataTelemetry(ZelCompositionState *compositionState, const char *portIdentifier)
{
	Target target{compositionState};
	// The order matters for cost: with no subscriptions at all, the check for this particular port
	// is skipped.
	return target && target.telemetry().hasSubscriptions()
		&& target.telemetry().shouldSendPortDataTelemetry(target.composition(), orEmpty(portIdentifier));
}

// Event identifiers ---------------------------------------------------------------------------

unsigned long zelGetNextEventId(ZelCompositionState *compositionState)
{
	Target target{compositionState};
	// Identifiers start at 1, so 0 can only mean that there was no runtime to take one from.
	return target ? target.persistentState->getNextEventId() : 0;
}

ZelDispatchGroup zelGetTriggerWorkersScheduled(ZelCompositionState *compositionState)
{
	Target target{compositionState};
	return target ? target.persistentState->getTriggerWorkersScheduled() : nullptr;
}

// The run -------------------------------------------------------------------------------------

bool zelIsPaused(ZelCompositionState *compositionState)
{
	Target target{compositionState};
	// Without a runtime the answer is false, so a caller cannot tell "running" from "no runtime".
	return target && target.runtimeState->isPaused();
}

char *zelGetWorkingDirectory(ZelCompositionState *compositionState)
{
	Target target{compositionState};
	// The directory comes as a temporary string that is gone after this statement, so it is
	// duplicated; the caller can then use free() on the result in both cases.
	if (!target)
		return strdup(ZelRuntimePersistentState::getCurrentWorkingDirectory().c_str());
	return target.persistentState->getWorkingDirectory();
}

int zelGetRunnerPid(ZelCompositionState *compositionState)
{
	Target target{compositionState};
	return target ? target.runtimeState->getRunnerPid() : -1;
}

void zelStopComposition(ZelCompositionState *compositionState)
{
	if (Target target{compositionState})
		target.runtimeState->stopCompositionAsOrderedByComposition();
}

void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void))
{
	Target target{compositionState};
	// A null callback is dropped here, so none is stored to be called at fini.
	if (target && callback)
		target.persistentState->addFiniCallback(callback);
}

void ZelAddCompositionFiniCallback(void (*callback)(void))
{
	// With no composition current on this thread the state is null, and the call falls back to the
	// current runtime.
	zelAddCompositionFiniCallback(zel::currentCompositionState(), callback);
}

void zelDisableTermination(ZelCompositionState *compositionState)
{
	// Acts on the whole runtime, not on the single composition that the state names.
	if (Target target{compositionState})
		target.runtimeState->disableTermination();
}

void zelEnableTermination(ZelCompositionState *compositionState)
{
	if (Target target{compositionState})
		target.runtimeState->enableTermination();
}

void zelMemoryBarrier(void)
{
	// Sequentially consistent, the strongest ordering a fence can have: it orders reads and writes
	// on both sides of the call.
	std::atomic_thread_fence(std::memory_order_seq_cst);
}
