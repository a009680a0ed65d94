// runtime/ZelRuntimeEntryPoints.h: the plain exported functions through which the compiled
// composition, node code and outside libraries reach the running runtime: registering nodes
// and finding their contexts and ports, scheduling an event's workers, asking about a live
// update, sending telemetry, taking event identifiers, and the run's own controls (stop, fini
// callbacks, termination). They are all defined in ZelRuntimeEntryPoints.cc, and all find
// what they act on the same way (zel::runtimeStateOf below):
//
//   - the runtime state of the ZelCompositionState passed in; with a null state, or one that
//     holds no runtime state, the process's current runtime state (set by zelInitInProcess);
//   - only a runtime state that has its persistent state and, if it is the current one, whose
//     start-up init has gone through (a failed start never made its queues and connection);
//   - the composition named by the state; with a null state or identifier, the top-level one.
//
// With nothing to act on, a function does nothing and answers its neutral value: none, 0,
// false, or what its comment says. Texts passed in stay the caller's.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelExport.h"
#include "runtime/ZelRuntimeContext.h"

#include <stdbool.h>

struct json_object;

ZEL_BEGIN_C

// The current runtime state (a ZelRuntimeState), which the compiled composition reads to
// build its composition states. Set by zelInitInProcess.
ZEL_EXPORT extern void *zelRuntimeState;

// Node registry: metadata while the composition sets itself up, contexts and ports while it runs.
ZEL_EXPORT void zelAddNodeMetadata(ZelCompositionState *compositionState, const char *nodeIdentifier,
	ZelCompositionCreateContextForNode compositionCreateContextForNode, ZelCompositionSetPortValue compositionSetPortValue,
	ZelCompositionGetPortValue compositionGetPortValue,
	ZelCompositionFireTriggerPortEvent compositionFireTriggerPortEvent,
	ZelCompositionReleasePortData compositionReleasePortData);
ZEL_EXPORT void zelAddPortMetadata(ZelCompositionState *compositionState, const char *portIdentifier,
	const char *portName, unsigned long typeIndex, const char *initialValue);
ZEL_EXPORT NodeContext *zelGetNodeContext(ZelCompositionState *compositionState, unsigned long nodeIndex);
ZEL_EXPORT NodeContext *zelGetCompositionContext(ZelCompositionState *compositionState);
ZEL_EXPORT void *zelGetDataForPort(ZelCompositionState *compositionState, const char *portIdentifier);
ZEL_EXPORT ZelDispatchSemaphore zelGetNodeSemaphoreForPort(ZelCompositionState *compositionState,
	const char *portIdentifier);
ZEL_EXPORT unsigned long zelGetNodeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier);
ZEL_EXPORT unsigned long zelGetTypeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier);
ZEL_EXPORT void zelInitContextForTopLevelComposition(ZelCompositionState *compositionState, bool hasInstanceData,
	unsigned long publishedOutputPortCount);
ZEL_EXPORT void zelFiniContextForTopLevelComposition(ZelCompositionState *compositionState);
// Caller frees with free(); null when the port has no data. Input and output ports alike.
ZEL_EXPORT char *zelGetInputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
	bool shouldUseInterprocessSerialization);
ZEL_EXPORT char *zelGetOutputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
	bool shouldUseInterprocessSerialization);

// Thread manager: the workers of an event and the threads they hold.
ZEL_EXPORT void zelScheduleTriggerWorker(ZelCompositionState *compositionState, ZelDispatchQueue queue, void *context,
	ZelDispatchFunction function, int minThreadsNeeded, int maxThreadsNeeded, unsigned long eventId, int chainCount);
ZEL_EXPORT void zelScheduleChainWorker(ZelCompositionState *compositionState, ZelDispatchQueue queue, void *context,
	ZelDispatchFunction function, int minThreadsNeeded, int maxThreadsNeeded, unsigned long eventId,
	unsigned long chainIndex, unsigned long *upstreamChainIndices, int upstreamChainIndicesCount);
ZEL_EXPORT void zelGrantThreadsToChain(ZelCompositionState *compositionState, int minThreadsNeeded,
	int maxThreadsNeeded, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void zelGrantThreadsToSubcomposition(ZelCompositionState *compositionState, unsigned long eventId,
	unsigned long chainIndex, const char *subcompositionIdentifier);
ZEL_EXPORT void zelReturnThreadsForTriggerWorker(ZelCompositionState *compositionState, unsigned long eventId);
ZEL_EXPORT void zelReturnThreadsForChainWorker(ZelCompositionState *compositionState, unsigned long eventId,
	unsigned long chainIndex);

// Composition diff of a live update.
// The runtime takes over `diff` (allocated with malloc; null clears the diff). Without a
// runtime to hand it to, it is freed.
ZEL_EXPORT void zelSetCompositionDiff(ZelCompositionState *compositionState, char *diff);
ZEL_EXPORT bool zelIsNodeBeingRemovedOrReplaced(ZelCompositionState *compositionState, const char *nodeIdentifier,
	struct json_object **replaceObject);
ZEL_EXPORT bool zelIsNodeBeingAddedOrReplaced(ZelCompositionState *compositionState, const char *nodeIdentifier,
	struct json_object **replaceObject);

// Telemetry to the runner; each send happens only as far as the runner subscribed to it.
ZEL_EXPORT void zelSendNodeExecutionStarted(ZelCompositionState *compositionState, const char *nodeIdentifier);
ZEL_EXPORT void zelSendNodeExecutionFinished(ZelCompositionState *compositionState, const char *nodeIdentifier);
ZEL_EXPORT void zelSendInputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier,
	bool receivedEvent, bool receivedData, const char *portDataSummary);
ZEL_EXPORT void zelSendOutputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier,
	bool sentEvent, bool sentData, const char *portDataSummary);
ZEL_EXPORT void zelSendPublishedOutputPortsUpdated(ZelCompositionState *compositionState, const char *portName,
	bool sentData, const char *portDataSummary);
ZEL_EXPORT void zelSendEventDropped(ZelCompositionState *compositionState, const char *portIdentifier);
ZEL_EXPORT void zelSendError(ZelCompositionState *compositionState, const char *message);
ZEL_EXPORT bool zelShouldSendPortDataTelemetry(ZelCompositionState *compositionState, const char *portIdentifier);

// Event identifiers (from 1 upward, never reused while the persistent state lives) and the
// group that trigger workers enter while scheduled.
ZEL_EXPORT unsigned long zelGetNextEventId(ZelCompositionState *compositionState);
ZEL_EXPORT ZelDispatchGroup zelGetTriggerWorkersScheduled(ZelCompositionState *compositionState);

// The run.
ZEL_EXPORT bool zelIsPaused(ZelCompositionState *compositionState);
// Caller frees with free(). Without a runtime: the process's current directory.
ZEL_EXPORT char *zelGetWorkingDirectory(ZelCompositionState *compositionState);
// -1 without a runtime.
ZEL_EXPORT int zelGetRunnerPid(ZelCompositionState *compositionState);
ZEL_EXPORT void zelStopComposition(ZelCompositionState *compositionState);
ZEL_EXPORT void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void));
// Adds a fini callback to the composition current on the calling thread (or, with none
// current, to the current runtime state).
ZEL_EXPORT void ZelAddCompositionFiniCallback(void (*callback)(void));
ZEL_EXPORT void zelDisableTermination(ZelCompositionState *compositionState);
ZEL_EXPORT void zelEnableTermination(ZelCompositionState *compositionState);
// A full memory barrier; needs no runtime.
ZEL_EXPORT void zelMemoryBarrier(void);

ZEL_END_C

#ifdef __cplusplus
class ZelRuntimeState;

namespace zel {
// The runtime state an entry point acts on, by the rules at the top of this header; null when
// there is none to act on.
ZelRuntimeState *runtimeStateOf(ZelCompositionState *compositionState);

// The process's current runtime state. zelInitInProcess makes a state current and, once its
// init has gone through, ready; zelFiniRuntimeState forgets the state it deletes.
void makeRuntimeStateCurrent(ZelRuntimeState *runtimeState);
void markCurrentRuntimeStateReady();
void forgetRuntimeState(ZelRuntimeState *runtimeState);
// Whether or not it is ready.
ZelRuntimeState *currentRuntimeState();
bool isCurrentRuntimeStateReady();
}
#endif
