// runtime/ZelRuntimeContext.h: the run-time records of a node (NodeContext) and of a port
// (PortContext), which carry event flags, value storage, the node's claim lock and instance
// data, and a trigger port's queue, semaphore and function. The compiled composition makes
// them, the node registry files them, and the event code reads and writes them. Also the types
// of the composition's own functions that the registry calls.
//
// Ownership: a NodeContext owns its port contexts, their array, its instance-data cell and its
// output-event flags; a PortContext owns its value storage (unless marked retained), its
// trigger queue and its trigger semaphore. Storage, cells and arrays handed in are taken over
// and freed with free().
//
// The functions take no locks. Event flags and values are written only by the event that
// holds the node's claim lock (or on a trigger's queue); the event identifiers are read and
// written atomically, because claiming reads them without holding the lock.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelExport.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

ZEL_BEGIN_C

// A trigger port's function: fires the trigger; it makes its own composition state.
typedef void (*ZelTriggerFunction)(void);

typedef struct PortContext
{
	bool event;
	void *data;
	bool dataRetained;
	ZelDispatchQueue triggerQueue;
	ZelDispatchSemaphore triggerSemaphore;
	ZelTriggerFunction triggerFunction;
} PortContext;

typedef struct NodeContext
{
	PortContext **portContexts;
	size_t portContextCount;
	void **instanceData;
	ZelDispatchSemaphore semaphore;
	uint64_t claimingEventId;
	ZelDispatchGroup executingGroup;
	uint64_t executingEventId;
	bool *outputEvents;
	// Length of outputEvents, so that a bad index is refused rather than read past the end.
	size_t outputEventCount;
} NodeContext;

// `data` (or null for an event-only port) is taken over. A trigger port gets a serial queue
// labelled `triggerQueueName` and a semaphore with count 1.
ZEL_EXPORT PortContext *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
// Frees the storage unless it was marked retained; null is ignored.
ZEL_EXPORT void zelFreePortContext(PortContext *portContext);
ZEL_EXPORT void zelSetPortContextEvent(PortContext *portContext, bool event);
ZEL_EXPORT bool zelGetPortContextEvent(PortContext *portContext);
// Does not free the storage held so far.
ZEL_EXPORT void zelSetPortContextData(PortContext *portContext, void *data);
ZEL_EXPORT void *zelGetPortContextData(PortContext *portContext);
ZEL_EXPORT void zelSetPortContextTriggerFunction(PortContext *portContext, ZelTriggerFunction triggerFunction);
ZEL_EXPORT ZelTriggerFunction zelGetPortContextTriggerFunction(PortContext *portContext);
ZEL_EXPORT ZelDispatchQueue zelGetPortContextTriggerQueue(PortContext *portContext);
ZEL_EXPORT ZelDispatchSemaphore zelGetPortContextTriggerSemaphore(PortContext *portContext);
// The storage has been handed on (to a replacing composition): freeing the context leaves it.
ZEL_EXPORT void zelRetainPortContextData(PortContext *portContext);

ZEL_EXPORT NodeContext *zelCreateNodeContext(bool hasInstanceData, bool isComposition, unsigned long outputEventCount);
// Frees the port contexts in index order, the array, the cell and the flags; null is ignored.
ZEL_EXPORT void zelFreeNodeContext(NodeContext *nodeContext);
// Takes over `portContexts` (allocated with malloc). The array held so far is freed, with
// those of its port contexts that the new array does not hold; so a caller that grows the
// array passes a new one (not one made with realloc from the old) holding the old contexts.
ZEL_EXPORT void zelSetNodeContextPortContexts(NodeContext *nodeContext, PortContext **portContexts, unsigned long count);
// Null (after a message) when the index is not below the count.
ZEL_EXPORT PortContext *zelGetNodeContextPortContext(NodeContext *nodeContext, unsigned long index);
// Frees the cell held so far and takes over `instanceData`.
ZEL_EXPORT void zelSetNodeContextInstanceData(NodeContext *nodeContext, void **instanceData);
ZEL_EXPORT void **zelGetNodeContextInstanceData(NodeContext *nodeContext);
ZEL_EXPORT ZelDispatchSemaphore zelGetNodeContextSemaphore(NodeContext *nodeContext);
ZEL_EXPORT void zelSetNodeContextClaimingEventId(NodeContext *nodeContext, unsigned long claimingEventId);
ZEL_EXPORT unsigned long zelGetNodeContextClaimingEventId(NodeContext *nodeContext);
ZEL_EXPORT ZelDispatchGroup zelGetNodeContextExecutingGroup(NodeContext *nodeContext);
ZEL_EXPORT void zelSetNodeContextExecutingEventId(NodeContext *nodeContext, unsigned long executingEventId);
ZEL_EXPORT unsigned long zelGetNodeContextExecutingEventId(NodeContext *nodeContext);
// An index at or beyond the output-event count is logged and ignored (reads answer false).
ZEL_EXPORT void zelSetNodeContextOutputEvent(NodeContext *nodeContext, unsigned long index, bool event);
ZEL_EXPORT bool zelGetNodeContextOutputEvent(NodeContext *nodeContext, unsigned long index);
// Lowers the event flag of every port of the node.
ZEL_EXPORT void zelResetNodeContextEvents(NodeContext *nodeContext);

// The composition's own functions, which the registry calls to make a node's context and to
// reach its port values.
//
// Creates the context of node `nodeIndex` with its port contexts; null for an unknown index.
typedef NodeContext *(*ZelCompositionCreateContextForNode)(unsigned long nodeIndex);
// Sets a port from JSON text. Flags: hold the node's lock, pass on downstream, send telemetry,
// release the old value, set the new value.
typedef void (*ZelCompositionSetPortValue)(ZelCompositionState *compositionState, const char *portIdentifier,
	const char *valueAsString, bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry,
	bool hasOldValue, bool hasNewValue);
// Form 0 summary, 1 JSON, 2 interprocess JSON; with the wait flag it holds the node's lock while
// reading. The text is the caller's (free()), null without data.
typedef char *(*ZelCompositionGetPortValue)(ZelCompositionState *compositionState, const char *portIdentifier,
	int serializationType, bool isThreadSafe);
typedef void (*ZelCompositionFireTriggerPortEvent)(ZelCompositionState *compositionState, const char *portIdentifier);
// Releases the value held in a port's storage.
typedef void (*ZelCompositionReleasePortData)(void *portData, unsigned long typeIndex);

ZEL_END_C
