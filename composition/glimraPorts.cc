// composition/glimraPorts.cc: port values by identifier (set, get, release), the published
// ports the runner reads, sets and fires, and the passing-on of published inputs.
#include "composition/glimra.h"

#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "values/ZelBoolean.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageColorDepth.h"
#include "values/ZelInteger.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"

#include <cstdlib>
#include <cstring>

using namespace glimra;

namespace {

// The type functions one port of each type index needs.
template <typename T>
struct TypeFunctions
{
	T (*makeFromString)(const char *);
	char *(*getString)(T);
	char *(*getSummary)(T);
	void (*retain)(T);
	void (*release)(T);
};

template <typename T>
void retainNothing(T)
{
}

const TypeFunctions<ZelImage> imageFunctions{ZelImage_makeFromString, ZelImage_getString, ZelImage_getSummary, ZelImage_retain, ZelImage_release};
const TypeFunctions<ZelInteger> integerFunctions{ZelInteger_makeFromString, ZelInteger_getString, ZelInteger_getSummary, retainNothing, retainNothing};
const TypeFunctions<ZelReal> realFunctions{ZelReal_makeFromString, ZelReal_getString, ZelReal_getSummary, retainNothing, retainNothing};
const TypeFunctions<ZelText> textFunctions{ZelText_makeFromString, ZelText_getString, ZelText_getSummary, ZelText_retain, ZelText_release};
const TypeFunctions<ZelImageColorDepth> colorDepthFunctions{ZelImageColorDepth_makeFromString, ZelImageColorDepth_getString,
	ZelImageColorDepth_getSummary, retainNothing, retainNothing};
const TypeFunctions<ZelPoint2d> point2dFunctions{ZelPoint2d_makeFromString, ZelPoint2d_getString, ZelPoint2d_getSummary,
	ZelPoint2d_retain, ZelPoint2d_release};
const TypeFunctions<ZelBoolean> booleanFunctions{ZelBoolean_makeFromString, ZelBoolean_getString, ZelBoolean_getSummary,
	retainNothing, retainNothing};

// Releases the stored value (when asked) after storing the new one made from the text (when
// asked), and answers the new value's summary when telemetry wants it.
template <typename T>
char *setValue(void *storage, const TypeFunctions<T> &type, const char *text, bool shouldSummarise, bool hasOldValue, bool hasNewValue)
{
	T &stored = *static_cast<T *>(storage);
	T old = stored;
	char *summary = nullptr;
	if (hasNewValue) {
		stored = type.makeFromString(text);
		type.retain(stored);
		if (shouldSummarise)
			summary = type.getSummary(stored);
	}
	if (hasOldValue)
		type.release(old);
	return summary;
}

template <typename T>
char *getValue(void *storage, const TypeFunctions<T> &type, int serializationType)
{
	T value = *static_cast<T *>(storage);
	return serializationType == 0 ? type.getSummary(value) : type.getString(value);
}

const char *publishedInputPortIdentifier(const char *name)
{
	if (!name)
		return nullptr;
	if (strcmp(name, "height") == 0)
		return "PublishedInputs__height";
	if (strcmp(name, "time") == 0)
		return "PublishedInputs__time";
	if (strcmp(name, "width") == 0)
		return "PublishedInputs__width";
	return nullptr;
}

// Port index on the published-inputs node of each published input; `refresh` for none.
unsigned long publishedInputPortIndex(const char *name)
{
	if (strcmp(name, "height") == 0)
		return PublishedInputsPort::height;
	if (strcmp(name, "time") == 0)
		return PublishedInputsPort::time;
	if (strcmp(name, "width") == 0)
		return PublishedInputsPort::width;
	return PublishedInputsPort::refresh;
}

// Runs the published-inputs node on all three inputs and copies its outputs into the ports
// they are cabled to, without events; the node's lock is held by the caller. With telemetry,
// the downstream nodes are claimed under a fresh event and every copy is reported.
void passPublishedInputsOn(ZelCompositionState *state, bool withClaimsAndTelemetry)
{
	NodeContext *node = zelGetNodeContext(state, publishedInputs);
	const NodeIndex downstream[] = {allowChanges2, allowChanges3, imageWithShadertoy};
	if (withClaimsAndTelemetry) {
		unsigned long eventId = zelGetNextEventId(state);
		for (NodeIndex index : downstream)
			glimra__compositionWaitForNode(state, index, eventId, true);
	}
	for (unsigned long port : {PublishedInputsPort::height, PublishedInputsPort::time, PublishedInputsPort::width})
		setPortEvent(node, port, true);

	if (withClaimsAndTelemetry)
		zelSendNodeExecutionStarted(state, "PublishedInputs");
	runPublishedInputsNode(state, node);
	if (withClaimsAndTelemetry)
		zelSendNodeExecutionFinished(state, "PublishedInputs");

	// Every cable of the node, whatever its output's flag, and without raising input flags.
	for (const Cable *cable : {&heightCable, &timeCable, &widthCable}) {
		if (withClaimsAndTelemetry)
			transmitAlongCable(state, *cable, false);
		else
			copyAlongCable(state, *cable);
	}

	if (withClaimsAndTelemetry)
		for (NodeIndex index : downstream)
			releaseNode(state, index);
}

ZelDispatchQueue publishedInputsTriggerQueue(ZelCompositionState *state)
{
	return zelGetPortContextTriggerQueue(
		zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsTrigger), SpinOffPort::spunOff));
}

// Prepares and fires a published-inputs event: a new event identifier becomes the one the
// composition executes, the trigger and published-inputs nodes are claimed for it, and the
// named inputs get events.
void firePublishedInputs(ZelCompositionState *state, const char *const *names, unsigned int count)
{
	unsigned long eventId = zelGetNextEventId(state);
	zelSetNodeContextExecutingEventId(zelGetCompositionContext(state), eventId);
	glimra__compositionWaitForNode(state, publishedInputsTrigger, eventId, true);
	glimra__compositionWaitForNode(state, publishedInputs, eventId, true);
	NodeContext *node = zelGetNodeContext(state, publishedInputs);
	for (unsigned int i = 0; i < count; ++i)
		if (names && names[i])
			if (unsigned long port = publishedInputPortIndex(names[i]))
				setPortEvent(node, port, true);
	zelGetPortContextTriggerFunction(
		zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsTrigger), SpinOffPort::spunOff))();
}

}

void glimra__compositionSetPortValue(ZelCompositionState *state, const char *portIdentifier, const char *valueAsJson,
	bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue)
{
	void *storage = zelGetDataForPort(state, portIdentifier);
	if (!storage)
		return;
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	unsigned long typeIndex = zelGetTypeIndexForPort(state, portIdentifier);
	unsigned long nodeIndex = zelGetNodeIndexForPort(state, portIdentifier);

	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);

	const bool summarise = shouldSendTelemetry;
	char *summary = nullptr;
	switch (typeIndex) {
	case typeImage: summary = setValue(storage, imageFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	case typeInteger: summary = setValue(storage, integerFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	case typeReal: summary = setValue(storage, realFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	case typeText: summary = setValue(storage, textFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	case typeImageColorDepth: summary = setValue(storage, colorDepthFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	case typePoint2d: summary = setValue(storage, point2dFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	case typeBoolean: summary = setValue(storage, booleanFunctions, valueAsJson, summarise, hasOldValue, hasNewValue); break;
	default: break;
	}

	if (shouldUpdateTriggers && nodeIndex == publishedInputs)
		passPublishedInputsOn(state, true);

	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);

	if (shouldSendTelemetry) {
		zelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
		free(summary);
	}
}

char *glimra__compositionGetPortValue(ZelCompositionState *state, const char *portIdentifier, int serializationType, bool isThreadSafe)
{
	void *storage = zelGetDataForPort(state, portIdentifier);
	if (!storage)
		return nullptr;
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	unsigned long typeIndex = zelGetTypeIndexForPort(state, portIdentifier);
	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);
	char *text = nullptr;
	switch (typeIndex) {
	case typeImage: {
		ZelImage image = *static_cast<ZelImage *>(storage);
		text = serializationType == 0 ? ZelImage_getSummary(image)
			: serializationType == 1  ? ZelImage_getString(image)
									  : ZelImage_getInterprocessString(image);
		break;
	}
	case typeInteger: text = getValue(storage, integerFunctions, serializationType); break;
	case typeReal: text = getValue(storage, realFunctions, serializationType); break;
	case typeText: text = getValue(storage, textFunctions, serializationType); break;
	case typeImageColorDepth: text = getValue(storage, colorDepthFunctions, serializationType); break;
	case typePoint2d: text = getValue(storage, point2dFunctions, serializationType); break;
	case typeBoolean: text = getValue(storage, booleanFunctions, serializationType); break;
	default: break;
	}
	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);
	return text;
}

void glimra__compositionReleasePortData(void *portData, unsigned long typeIndex)
{
	if (!portData)
		return;
	switch (typeIndex) {
	case typeImage: ZelImage_release(*static_cast<ZelImage *>(portData)); break;
	case typeText: ZelText_release(*static_cast<ZelText *>(portData)); break;
	case typePoint2d: ZelPoint2d_release(*static_cast<ZelPoint2d *>(portData)); break;
	default: break;
	}
}

void glimra__compositionFireTriggerPortEvent(ZelCompositionState *state, const char *portIdentifier)
{
	if (!portIdentifier)
		return;
	if (strcmp(portIdentifier, "ManuallyFirableTrigger__spunOff") == 0)
		zelGetPortContextTriggerFunction(
			zelGetNodeContextPortContext(zelGetNodeContext(state, manuallyFirableTrigger), SpinOffPort::spunOff))();
	else if (strcmp(portIdentifier, "PublishedInputsTrigger__spunOff") == 0)
		// Prepared as a published-inputs firing with no names, so the trigger worker releases
		// only claims it holds.
		firePublishedInputs(state, nullptr, 0);
}

void glimra__compositionSetPublishedInputPortValue(ZelCompositionState *state, const char *portName, const char *valueAsJson,
	bool isCompositionRunning)
{
	const char *portIdentifier = publishedInputPortIdentifier(portName);
	if (!portIdentifier)
		return;
	// A fired event holds the published-inputs node until its trigger worker, on the trigger
	// queue, lets go of it. A set that took the idle queue first and then waited for that node
	// would keep the worker out for good; so a set that takes the node's lock first lets every
	// trigger worker scheduled so far start, and queues behind it.
	if (isCompositionRunning)
		ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZelDispatchTime_forever);
	ZelPublishedInputWorkerContext *context = zelCreatePublishedInputWorkerContext(state, portIdentifier, valueAsJson, isCompositionRunning);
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
	glimra__compositionSetPortValue(state, portIdentifier, valueAsJson, flag, flag, flag, true, true);
}

void glimra__compositionPerformDataOnlyTransmissions(ZelCompositionState *state)
{
	passPublishedInputsOn(state, false);
}

char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization)
{
	const char *portIdentifier = publishedInputPortIdentifier(portName);
	if (!portIdentifier)
		return nullptr;
	TopState top;
	return zelGetInputPortString(top.get(), portIdentifier, shouldUseInterprocessSerialization);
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
	TopState top;
	glimra__compositionSetPublishedInputPortValue(top.get(), portName, valueAsJson, true);
}

void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount)
{
	TopState top;
	firePublishedInputs(top.get(), portNames, portNameCount);
}
