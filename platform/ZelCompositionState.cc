// platform/ZelCompositionState.cc
#include "platform/ZelCompositionState.h"

#include "platform/ZelLog.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Creates and frees composition state and worker context records, and keeps a stack per thread
// whose last entry is the current state. The stack borrows its pointers, so a state must outlive
// its stay there, and an add and its remove must run on the same thread.
thread_local std::vector<ZelCompositionState *> currentStates;

template <typename T>
T *allocate()
{
	// Zeroed memory, and an abort on failure, so callers need no null check.
	auto *record = static_cast<T *>(calloc(1, sizeof(T)));
	if (!record)
		abort();
	return record;
}

}

ZelCompositionState *zelCreateCompositionState(void *runtimeState, const char *compositionIdentifier)
{
	const char *identifier = compositionIdentifier ? compositionIdentifier : "";
	size_t length = strlen(identifier);
	// The extra byte is for the terminator: "Top" takes the record's size plus 4.
	auto *record = static_cast<ZelCompositionState *>(malloc(sizeof(ZelCompositionState) + length + 1));
	if (!record)
		abort();
	// `record + 1` is the first byte past the record, where the text begins.
	char *copy = reinterpret_cast<char *>(record + 1);
	memcpy(copy, identifier, length + 1);
	record->runtimeState = runtimeState;
	record->compositionIdentifier = copy;
	return record;
}

void zelFreeCompositionState(ZelCompositionState *compositionState)
{
	free(compositionState);
}

void zelAddCompositionStateToThreadLocalStorage(ZelCompositionState *compositionState)
{
	currentStates.push_back(compositionState);
}

void zelRemoveCompositionStateFromThreadLocalStorage(void)
{
	if (currentStates.empty()) {
		ZEL_LOG("no composition state is current on this thread");
		return;
	}
	currentStates.pop_back();
}

ZelCompositionState *zel::currentCompositionState()
{
	// With nested adds this is the innermost state; a remove brings the outer one back.
	return currentStates.empty() ? nullptr : currentStates.back();
}

ZelTriggerWorkerContext *zelCreateTriggerWorkerContext(ZelCompositionState *compositionState, void *dataCopy,
	unsigned long *eventIdPtr)
{
	auto *context = allocate<ZelTriggerWorkerContext>();
	context->compositionState = compositionState;
	context->dataCopy = dataCopy;
	context->eventIdPtr = eventIdPtr;
	return context;
}

void zelFreeTriggerWorkerContext(ZelTriggerWorkerContext *context)
{
	if (!context)
		return;
	// Both pointers must be null or come from `malloc` or its kin; the composition state is left
	// alone.
	free(context->dataCopy);
	free(context->eventIdPtr);
	free(context);
}

ZelPublishedInputWorkerContext *zelCreatePublishedInputWorkerContext(ZelCompositionState *compositionState,
	const char *inputPortIdentifier, const char *valueAsString, bool isCompositionRunning)
{
	auto *context = allocate<ZelPublishedInputWorkerContext>();
	context->compositionState = compositionState;
	// The texts are not copied, so they must stay valid until the worker has read them.
	context->inputPortIdentifier = inputPortIdentifier;
	context->valueAsString = valueAsString;
	context->isCompositionRunning = isCompositionRunning;
	return context;
}
