// runtime/ZelCompositionSymbols.h: every symbol the runtime finds by name in a composition,
// listed once, with the one resolver that finds them and the one message for a missing one.
// The runtime state resolves them all when the composition's code is loaded and hands each
// part its share (its lifecycle entry points; the communicator its published-port functions;
// the registry the top-level composition identifier). Any thread; no state of its own.
#pragma once

#include "platform/ZelExport.h"

ZEL_BEGIN_C

// What a composition does with a published output that holds an image, for a runner that
// reads each frame back and asks for the next with it (runtime/ZelFramePacer.h uses them):
// the value held as it is (null for a name that is no image output, or while it holds
// nothing), waited for until what it shows is drawn, and serialised later (which lets go of
// it); or its interprocess form now, with a `pending` write of the pixels into its surface,
// which then holds `mark` (0, and `pending` null, when the value is complete as it is).
// composition/common exports them for every composition as zelHeldPublishedOutputs.
typedef struct ZelHeldOutputFunctions
{
	void *(*hold)(const char *portName);
	void (*waitForDrawn)(void *held);
	char *(*serialize)(void *held, int shouldUseInterprocessSerialization);
	char *(*serializeWrittenLater)(void *held, unsigned int *mark, void **pending);
	void (*write)(void *pending);
} ZelHeldOutputFunctions;

ZEL_END_C

namespace zel {

struct CompositionSymbols
{
	using EntryPoint = void (*)(void);
	// The lifecycle, in the order the runtime calls it.
	EntryPoint zelSetup = nullptr;
	EntryPoint zelCleanup = nullptr;
	EntryPoint zelInstanceInit = nullptr;
	EntryPoint zelInstanceFini = nullptr;
	EntryPoint zelInstanceTriggerStart = nullptr;
	EntryPoint zelInstanceTriggerStop = nullptr;
	void (*zelSetInputPortValue)(const char *portIdentifier, const char *valueAsJson) = nullptr;
	// Published ports; the arrays are the composition's and only read.
	unsigned int (*getPublishedInputPortCount)(void) = nullptr;
	unsigned int (*getPublishedOutputPortCount)(void) = nullptr;
	char **(*getPublishedInputPortNames)(void) = nullptr;
	char **(*getPublishedOutputPortNames)(void) = nullptr;
	char **(*getPublishedInputPortTypes)(void) = nullptr;
	char **(*getPublishedOutputPortTypes)(void) = nullptr;
	char **(*getPublishedInputPortDetails)(void) = nullptr;
	char **(*getPublishedOutputPortDetails)(void) = nullptr;
	void (*firePublishedInputPortEvent)(const char *const *names, unsigned int count) = nullptr;
	void (*setPublishedInputPortValue)(const char *portName, const char *valueAsJson) = nullptr;
	// New text (the caller frees it) or null.
	char *(*getPublishedInputPortValue)(const char *portName, int shouldUseInterprocessSerialization) = nullptr;
	char *(*getPublishedOutputPortValue)(const char *portName, int shouldUseInterprocessSerialization) = nullptr;
	// The variable that points to the top-level composition's identifier ("Top").
	const char **zelTopLevelCompositionIdentifier = nullptr;
	// Optional: without it a runner's frames are read and fired one after the other.
	const ZelHeldOutputFunctions *zelHeldPublishedOutputs = nullptr;
	// Optional: present (true) when the composition draws, so its process loads the GL driver
	// early.
	const bool *zelCompositionDraws = nullptr;
};

// Finds every symbol in `handle` (a dlopen handle, or RTLD_DEFAULT), in the order of the
// members above. Throws std::runtime_error for the first required one that is missing:
// "The composition couldn't be started because its NAME() function couldn't be found : "
// (or "its NAME variable") followed by the dynamic loader's reason.
CompositionSymbols resolveCompositionSymbols(void *handle);

// The same for the one symbol `name` of the list (null for an optional one that is missing).
void *resolveCompositionSymbol(void *handle, const char *name);

}  // namespace zel
