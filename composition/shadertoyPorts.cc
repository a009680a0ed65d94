// composition/shadertoyPorts.cc: port values by identifier (set, get, release), the
// published ports the runner reads, sets and fires, and the passing-on of published inputs.
#include "composition/shadertoy.h"

#include "graphics/ZelImage.h"
#include "graphics/ZelImageAlpha.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "values/ZelBoolean.h"
#include "values/ZelInteger.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"
#include "values/ZelTime.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

using namespace shadertoy;

namespace {

// The type functions of one type, on a port's storage.
template <typename T, T (*makeFromString)(const char *), char *(*getString)(T), char *(*getSummary)(T),
	void (*retainValue)(T), void (*releaseValue)(T), char *(*getInterprocessString)(T) = getString>
struct Functions
{
	// Overwrites the storage without releasing what it held, so it also works on a port that has
	// no value yet. A caller replacing a value must save the old one first, as
	// shadertoy__compositionSetPortValue does.
	static void set(void *storage, const char *text)
	{
		T value = makeFromString(text);
		retainValue(value);
		*static_cast<T *>(storage) = value;
	}
	static void retain(void *storage) { retainValue(*static_cast<T *>(storage)); }
	static void release(void *storage) { releaseValue(*static_cast<T *>(storage)); }
	static char *summary(const void *storage) { return getSummary(*static_cast<const T *>(storage)); }
	static char *string(const void *storage) { return getString(*static_cast<const T *>(storage)); }
	// The same as string() for types that name no separate function; in the table below only
	// ZelImage does.
	static char *interprocess(const void *storage) { return getInterprocessString(*static_cast<const T *>(storage)); }
	// The values follow the field order of TypeFunctions. Several of these functions share a
	// signature, so swapping two, such as retain and release, would still compile.
	static constexpr TypeFunctions make(const char *name) { return {name, set, retain, release, summary, string, interprocess}; }
};

// Stands in for retain and release with the types that are plain values and have no reference
// count.
template <typename T>
void nothing(T)
{
}

// Indexed by type index, so the entries keep the order of TypeIndex in shadertoyGraph.cc: ZelImage
// at 0 up to ZelImageAlpha at 9.
const TypeFunctions types[] = {
	Functions<ZelImage, ZelImage_makeFromString, ZelImage_getString, ZelImage_getSummary, ZelImage_retain, ZelImage_release,
		ZelImage_getInterprocessString>::make("ZelImage"),
	Functions<ZelInteger, ZelInteger_makeFromString, ZelInteger_getString, ZelInteger_getSummary, nothing, nothing>::make("ZelInteger"),
	Functions<ZelReal, ZelReal_makeFromString, ZelReal_getString, ZelReal_getSummary, nothing, nothing>::make("ZelReal"),
	Functions<ZelText, ZelText_makeFromString, ZelText_getString, ZelText_getSummary, ZelText_retain, ZelText_release>::make("ZelText"),
	Functions<ZelImageColorDepth, ZelImageColorDepth_makeFromString, ZelImageColorDepth_getString, ZelImageColorDepth_getSummary,
		nothing, nothing>::make("ZelImageColorDepth"),
	Functions<ZelBoolean, ZelBoolean_makeFromString, ZelBoolean_getString, ZelBoolean_getSummary, nothing, nothing>::make("ZelBoolean"),
	Functions<ZelTime, ZelTime_makeFromString, ZelTime_getString, ZelTime_getSummary, nothing, nothing>::make("ZelTime"),
	Functions<ZelImageFilter, ZelImageFilter_makeFromString, ZelImageFilter_getString, ZelImageFilter_getSummary, nothing,
		nothing>::make("ZelImageFilter"),
	Functions<ZelImageWrapMode, ZelImageWrapMode_makeFromString, ZelImageWrapMode_getString, ZelImageWrapMode_getSummary,
		nothing, nothing>::make("ZelImageWrapMode"),
	Functions<ZelImageAlpha, ZelImageAlpha_makeFromString, ZelImageAlpha_getString, ZelImageAlpha_getSummary, nothing,
		nothing>::make("ZelImageAlpha"),
};

// Raises every published input's flag, runs the published-inputs node and copies all its
// outputs into the program node's inputs, without events; the node's lock is held by the
// caller. With telemetry, the program node is claimed under a fresh event and every copy is
// reported.
void passPublishedInputsOn(ZelCompositionState *state, bool withClaimsAndTelemetry)
{
	NodeContext *node = zelGetNodeContext(state, publishedInputsNode);
	// The claim comes before any copying, so that the program node does not run an event while its
	// inputs are half old and half new.
	if (withClaimsAndTelemetry)
		shadertoy__compositionWaitForNode(state, imageWithShadertoyProgram, zelGetNextEventId(state), true);
	// All flags are raised, even if one input was set, because the loop below hands on all of the
	// node's outputs.
	for (unsigned long i = 0; i < publishedInputCount; ++i)
		setPortEvent(node, inputPort(i), true);

	if (withClaimsAndTelemetry)
		zelSendNodeExecutionStarted(state, "PublishedInputs");
	// Must run before the copies, which take this node's outputs rather than its inputs.
	runPublishedInputsNode(node);
	if (withClaimsAndTelemetry)
		zelSendNodeExecutionFinished(state, "PublishedInputs");

	for (unsigned long i = 0; i < publishedInputCount; ++i) {
		if (withClaimsAndTelemetry)
			transmitPublishedInput(state, i, false);
		else
			copyPublishedInput(state, i);
	}

	// Pairs with the claim above under the same condition. A return added between them would leave
	// the program node claimed and later events waiting for it.
	if (withClaimsAndTelemetry)
		releaseNode(state, imageWithShadertoyProgram);
}

ZelDispatchQueue publishedInputsTriggerQueue(ZelCompositionState *state)
{
	return zelGetPortContextTriggerQueue(zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsTrigger), TriggerPort::spunOff));
}

// Prepares and fires a published-inputs event: a new event identifier becomes the one the
// composition executes, nodes 0 and 1 are claimed for it, and the named inputs get events.
void firePublishedInputs(ZelCompositionState *state, const char *const *names, unsigned int count)
{
	// The order counts: the event gets its number, both nodes are claimed under it, the input
	// flags are raised, and only then is the trigger called. The claims are not released here,
	// since the trigger worker does that.
	unsigned long eventId = zelGetNextEventId(state);
	zelSetNodeContextExecutingEventId(zelGetCompositionContext(state), eventId);
	shadertoy__compositionWaitForNode(state, publishedInputsTrigger, eventId, true);
	shadertoy__compositionWaitForNode(state, publishedInputsNode, eventId, true);
	NodeContext *node = zelGetNodeContext(state, publishedInputsNode);
	// A null list, a null entry and an unknown name are passed over, and a repeated name just
	// raises the same flag again. With no usable name the trigger still fires, but no input
	// carries an event.
	for (unsigned int i = 0; i < count; ++i)
		if (names && names[i])
			if (long index = publishedInputIndex(names[i]); index >= 0)
				setPortEvent(node, inputPort(static_cast<unsigned long>(index)), true);
	zelGetPortContextTriggerFunction(zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsTrigger), TriggerPort::spunOff))();
}

}

const TypeFunctions *shadertoy::typeFunctions(unsigned long typeIndex)
{
	// Ten entries give indices 0 to 9; for 10, the event-only type, or anything higher the result
	// is null, which callers have to check.
	return typeIndex < sizeof types / sizeof types[0] ? &types[typeIndex] : nullptr;
}

// Stores, replaces or drops a port's value depending on the flags. hasNewValue alone fills a port
// for the first time, both flags replace its value, and hasOldValue alone releases the value but
// leaves its bytes in the storage, which must then not be read until the port is set again.
void shadertoy__compositionSetPortValue(ZelCompositionState *state, const char *portIdentifier, const char *valueAsJson,
	bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue)
{
	// An unknown identifier ends the call here, before any lock is taken or telemetry sent.
	void *storage = zelGetDataForPort(state, portIdentifier);
	if (!storage)
		return;
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	const TypeFunctions *type = typeFunctions(zelGetTypeIndexForPort(state, portIdentifier));
	unsigned long nodeIndex = zelGetNodeIndexForPort(state, portIdentifier);

	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);

	char *summary = nullptr;
	if (type) {
		// Releases the stored value (when asked) after storing the new one (when asked).
		alignas(8) unsigned char old[8];
		// release() reads its value from this copy, as set() has by then overwritten the storage.
		// A type wider than 8 bytes would need a larger copy.
		memcpy(old, storage, 8);
		if (hasNewValue) {
			type->set(storage, valueAsJson);
			if (shouldSendTelemetry)
				summary = type->getSummary(storage);
		}
		// Done after the new value is stored and retained, so an object shared by both values does
		// not lose its last owner in between.
		if (hasOldValue)
			type->release(old);
	}

	// Only ports of the published-inputs node are passed on to the program node; setting a port of
	// another node changes that port alone. It happens under the lock taken above, as
	// passPublishedInputsOn expects.
	if (shouldUpdateTriggers && nodeIndex == publishedInputsNode)
		passPublishedInputsOn(state, true);

	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);

	// Sent after the lock is given back, so the runner's handling does not hold up the node. The
	// summary was made under the lock and is still null if no new value was stored, which free()
	// accepts.
	if (shouldSendTelemetry) {
		zelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
		free(summary);
	}
}

char *shadertoy__compositionGetPortValue(ZelCompositionState *state, const char *portIdentifier, int serializationType, bool isThreadSafe)
{
	void *storage = zelGetDataForPort(state, portIdentifier);
	if (!storage)
		return nullptr;
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	const TypeFunctions *type = typeFunctions(zelGetTypeIndexForPort(state, portIdentifier));
	// Ports without data functions leave here before the wait, so no signal is owed.
	if (!type)
		return nullptr;
	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);
	// 0 gives the summary, 1 the string, and any other number the interprocess form. The text is
	// made while the lock is held, because an event could otherwise replace and release the value
	// during reading.
	char *text = serializationType == 0 ? type->getSummary(storage)
		: serializationType == 1        ? type->getString(storage)
										: type->getInterprocessString(storage);
	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);
	return text;
}

void shadertoy__compositionReleasePortData(void *portData, unsigned long typeIndex)
{
	// portData points to the storage that holds the value, not to the value itself. A null pointer
	// or an index without functions does nothing.
	if (const TypeFunctions *type = typeFunctions(typeIndex); portData && type)
		type->release(portData);
}

void shadertoy__compositionFireTriggerPortEvent(ZelCompositionState *state, const char *portIdentifier)
{
	if (!portIdentifier)
		return;
	// This trigger is called directly, with no event number or claims made here, unlike the
	// published-inputs trigger below. An identifier that matches neither does nothing.
	if (strcmp(portIdentifier, "ManuallyFirableTrigger__spunOff") == 0)
		zelGetPortContextTriggerFunction(zelGetNodeContextPortContext(zelGetNodeContext(state, manuallyFirableTrigger), TriggerPort::spunOff))();
	else if (strcmp(portIdentifier, "PublishedInputsTrigger__spunOff") == 0)
		// Prepared as a published-inputs firing with no names, so the trigger worker releases
		// only claims it holds.
		firePublishedInputs(state, nullptr, 0);
}

void shadertoy__compositionSetPublishedInputPortValue(ZelCompositionState *state, const char *portName, const char *valueAsJson,
	bool isCompositionRunning)
{
	long index = publishedInputIndex(portName);
	if (index < 0)
		return;
	// A fired event holds the published-inputs node until its trigger worker, on the trigger
	// queue, lets go of it: a set that took the node's lock first would keep the worker out
	// for good, so a set first lets every trigger worker scheduled so far start.
	if (isCompositionRunning)
		ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZelDispatchTime_forever);
	ZelPublishedInputWorkerContext *context = zelCreatePublishedInputWorkerContext(state,
		publishedInputIdentifier(static_cast<unsigned long>(index)).c_str(), valueAsJson, isCompositionRunning);
	// Runs the set on the trigger's own queue and waits for it, so the value is stored by the time
	// this returns. It must not be called from that queue, which would then wait for itself.
	ZelDispatch_sync(publishedInputsTriggerQueue(state), context, zel_in__setWorker);
}

void zel_in__setWorker(void *workerContext)
{
	auto *context = static_cast<ZelPublishedInputWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	const char *portIdentifier = context->inputPortIdentifier;
	const char *valueAsJson = context->valueAsString;
	bool flag = context->isCompositionRunning;
	free(context);
	// One flag decides three things: in a running composition the set takes the node's lock,
	// passes the inputs on and sends telemetry; in a stopped one it only stores the value, and the
	// data-only transmission hands it on later. The old value is released in both cases.
	shadertoy__compositionSetPortValue(state, portIdentifier, valueAsJson, flag, flag, flag, true, true);
}

void shadertoy__compositionPerformDataOnlyTransmissions(ZelCompositionState *state)
{
	passPublishedInputsOn(state, false);
}

char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization)
{
	long index = publishedInputIndex(portName);
	if (index < 0)
		return nullptr;
	TopState top;
	return zelGetInputPortString(top.get(), publishedInputIdentifier(static_cast<unsigned long>(index)).c_str(),
		shouldUseInterprocessSerialization);
}

char *getPublishedOutputPortValue(const char *portName, int shouldUseInterprocessSerialization)
{
	if (!portName || strcmp(portName, "outputImage") != 0)
		return nullptr;
	TopState top;
	return zelGetOutputPortString(top.get(), "PublishedOutputs__outputImage", shouldUseInterprocessSerialization);
}

void setPublishedInputPortValue(const char *portName, const char *valueAsJson)
{
	// Passes true for a running composition, so this waits for the scheduled trigger workers and
	// takes the full path of the set.
	TopState top;
	shadertoy__compositionSetPublishedInputPortValue(top.get(), portName, valueAsJson, true);
}

void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount)
{
	TopState top;
	firePublishedInputs(top.get(), portNames, portNameCount);
}

namespace {

// An output image held for a runner, with what was drawn up to it: its pixels are read once
// that is done, while what was fired after it goes on drawing.
struct HeldOutput
{
	// A retained reference. The struct has no destructor to release it, so each function that ends
	// a hold has to do so itself.
	ZelImage image;
	ZelImageDrawing drawing;
	// Set only by serializeHeldPublishedOutputPortValueWrittenLater, when the pixels still have to
	// be written after it returns.
	ZelImageSurfaceWrite write = nullptr;
};

}  // namespace

void *holdPublishedOutputPortValue(const char *portName)
{
	if (!portName || strcmp(portName, "outputImage") != 0)
		return nullptr;
	TopState top;
	const char *const identifier = "PublishedOutputs__outputImage";
	auto *stored = static_cast<ZelImage *>(zelGetDataForPort(top.get(), identifier));
	if (!stored)
		return nullptr;
	// Taken under the node's lock, as a get takes it: the next event replaces the stored image.
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(top.get(), identifier);
	// The retain has to happen before the signal: once the lock is free, the next event may
	// release the port's image, and a bare pointer could then refer to freed memory.
	ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);
	ZelImage image = *stored;
	ZelImage_retain(image);
	ZelDispatchSemaphore_signal(semaphore);
	if (!image)
		return nullptr;
	// The caller owns the holder and must pass it to one of the two serialize functions, once;
	// otherwise the holder and its image are never freed.
	return new HeldOutput{image, ZelImage_noteDrawing()};
}

void waitForHeldPublishedOutputPortValueDrawn(void *held)
{
	auto *output = static_cast<HeldOutput *>(held);
	// Empties the field so that a later serialize does not wait on the same drawing again. The
	// holder stays valid and still has to be serialized.
	ZelImage_waitForDrawing(std::exchange(output->drawing, nullptr));
}

char *serializeHeldPublishedOutputPortValue(void *held, int shouldUseInterprocessSerialization)
{
	// Takes over the holder, so held is no longer valid once this returns. The drawing is waited
	// for before the pixels are read, and the image is released only after its text is made.
	std::unique_ptr<HeldOutput> output(static_cast<HeldOutput *>(held));
	ZelImage_waitForDrawing(output->drawing);
	char *text = shouldUseInterprocessSerialization ? ZelImage_getInterprocessString(output->image)
													: ZelImage_getString(output->image);
	ZelImage_release(output->image);
	return text;
}

char *serializeHeldPublishedOutputPortValueWrittenLater(void *held, unsigned int *mark, void **pending)
{
	std::unique_ptr<HeldOutput> output(static_cast<HeldOutput *>(held));
	uint32_t written = 0;
	// Makes the text without waiting for the drawing. If the pixels are to follow later,
	// output->write is set, and it carries what the later step needs, so the image can be released
	// at once.
	char *text = ZelImage_getInterprocessStringWrittenLater(output->image, &written, &output->write);
	ZelImage_release(output->image);
	output->image = nullptr;
	*mark = written;
	*pending = nullptr;
	// With a write outstanding, the holder passes to the caller through *pending and must go to
	// writeHeldPublishedOutputPortValue once. Without one, *pending stays null, the drawing is
	// waited for here, and the holder is freed on return.
	if (output->write)
		*pending = output.release();
	else
		ZelImage_waitForDrawing(output->drawing);
	return text;
}

void writeHeldPublishedOutputPortValue(void *pending)
{
	// pending must not be null, as it is read at once; a caller that got null has nothing left to
	// write. The drawing is waited for first so that the finished pixels are written, and the
	// holder is freed at the end.
	std::unique_ptr<HeldOutput> output(static_cast<HeldOutput *>(pending));
	ZelImage_waitForDrawing(output->drawing);
	ZelImage_writeAnnouncedSurface(output->write);
}
