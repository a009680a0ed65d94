// platform/ZelCompositionState.h: the record that names a running composition (its runtime
// state and composition identifier), the per-thread stack that makes one current while node
// code runs, and the records the compiled composition hands to its workers.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>
#include <stdint.h>

ZEL_BEGIN_C

// Two fields in this order. The identifier is "Top" at top level and empty in records the
// runtime builds itself.
typedef struct ZelCompositionState
{
	void *runtimeState;
	const char *compositionIdentifier;
} ZelCompositionState;

// A new record holding a copy of the identifier, in one allocation: free() alone releases it.
ZEL_EXPORT ZelCompositionState *zelCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
ZEL_EXPORT void zelFreeCompositionState(ZelCompositionState *compositionState);

// Makes `compositionState` current on the calling thread until the matching remove. Pairs
// nest; remove frees nothing.
ZEL_EXPORT void zelAddCompositionStateToThreadLocalStorage(ZelCompositionState *compositionState);
ZEL_EXPORT void zelRemoveCompositionStateFromThreadLocalStorage(void);

// A trigger worker's context: the three fields in this order. The worker reads the first
// and the third.
typedef struct ZelTriggerWorkerContext
{
	ZelCompositionState *compositionState;
	void *dataCopy;
	unsigned long *eventIdPtr;
} ZelTriggerWorkerContext;

ZEL_EXPORT ZelTriggerWorkerContext *zelCreateTriggerWorkerContext(ZelCompositionState *compositionState,
	void *dataCopy, unsigned long *eventIdPtr);
// Frees the record with its data copy and its event-identifier cell (free()).
ZEL_EXPORT void zelFreeTriggerWorkerContext(ZelTriggerWorkerContext *context);

// A published-input set handed to its worker: the four fields in this order, the flag as an
// integer. The worker frees the record with free(); the texts stay the caller's.
typedef struct ZelPublishedInputWorkerContext
{
	ZelCompositionState *compositionState;
	const char *inputPortIdentifier;
	const char *valueAsString;
	int isCompositionRunning;
} ZelPublishedInputWorkerContext;

ZEL_EXPORT ZelPublishedInputWorkerContext *zelCreatePublishedInputWorkerContext(ZelCompositionState *compositionState,
	const char *inputPortIdentifier, const char *valueAsString, bool isCompositionRunning);

ZEL_END_C

#ifdef __cplusplus
namespace zel {
// The state the calling thread's latest add made current, or null.
ZelCompositionState *currentCompositionState();
}
#endif
