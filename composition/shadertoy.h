// composition/shadertoy.h: the compiled composition shadertoy: a fragment program written for
// the Shadertoy site (a Common text, up to four buffer passes and the Image pass, each
// channel bound to a picture, a buffer or the keyboard), with everything the site feeds it
// published as inputs, rendered into the published output image. Its graph (five nodes, one cable for each published input and
// two for the image, two triggers), the entry points the runtime finds by name, the
// functions the node registry reaches through the node metadata, and the event code. Built
// on the same runtime as glimra; everything named here is exported with C linkage.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelExport.h"
#include "runtime/ZelRuntimeContext.h"

#include <stdbool.h>

ZEL_BEGIN_C

ZEL_EXPORT extern const char *zelTopLevelCompositionIdentifier;
ZEL_EXPORT extern const char *const shadertoy__moduleDetails;

// Present because the composition draws: its process loads the GL driver early.
ZEL_EXPORT extern const bool zelCompositionDraws;

// Lifecycle entry points, in the order the runtime calls them.
ZEL_EXPORT void zelSetup(void);
ZEL_EXPORT void zelInstanceInit(void);
ZEL_EXPORT void zelInstanceTriggerStart(void);
ZEL_EXPORT void zelInstanceTriggerStop(void);
ZEL_EXPORT void zelInstanceFini(void);
ZEL_EXPORT void zelCleanup(void);
ZEL_EXPORT void zelSetInputPortValue(const char *portIdentifier, const char *valueAsJson);

// Published ports.
ZEL_EXPORT unsigned int getPublishedInputPortCount(void);
ZEL_EXPORT unsigned int getPublishedOutputPortCount(void);
ZEL_EXPORT const char **getPublishedInputPortNames(void);
ZEL_EXPORT const char **getPublishedOutputPortNames(void);
ZEL_EXPORT const char **getPublishedInputPortTypes(void);
ZEL_EXPORT const char **getPublishedOutputPortTypes(void);
ZEL_EXPORT const char **getPublishedInputPortDetails(void);
ZEL_EXPORT const char **getPublishedOutputPortDetails(void);
// New text (the caller frees it), or null for a name that is no published port.
ZEL_EXPORT char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization);
ZEL_EXPORT char *getPublishedOutputPortValue(const char *portName, int shouldUseInterprocessSerialization);
ZEL_EXPORT void setPublishedInputPortValue(const char *portName, const char *valueAsJson);
ZEL_EXPORT void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount);
// For a runner that reads each image back and asks for the next one with it: the published
// output's value, held as it is (null for a name that is no published output or while it holds
// nothing), and later serialised (which lets go of it) once what it shows is drawn. Between the
// two the runner fires the next event, whose drawing then goes on while this image is read;
// waitForHeldPublishedOutputPortValueDrawn waits for the held image's drawing before that, so
// that the next drawing begins after it (llvmpipe lets go of an image only then). Held or
// pending (below), the value is waited for the same way.
ZEL_EXPORT void *holdPublishedOutputPortValue(const char *portName);
ZEL_EXPORT void waitForHeldPublishedOutputPortValueDrawn(void *held);
ZEL_EXPORT char *serializeHeldPublishedOutputPortValue(void *held, int shouldUseInterprocessSerialization);
// The interprocess form of a held value whose pixels go into its surface afterwards: `mark` is
// the mark the surface will hold once writeHeldPublishedOutputPortValue(`pending`) has written
// them (0, and `pending` null, when the value is complete as it is).
ZEL_EXPORT char *serializeHeldPublishedOutputPortValueWrittenLater(void *held, unsigned int *mark, void **pending);
ZEL_EXPORT void writeHeldPublishedOutputPortValue(void *pending);

// Reached through the node metadata.
ZEL_EXPORT NodeContext *shadertoy__compositionCreateContextForNode(unsigned long nodeIndex);
ZEL_EXPORT void shadertoy__compositionSetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
	const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry,
	bool hasOldValue, bool hasNewValue);
// Form 0 summary, 1 JSON text, 2 interprocess JSON text. New text (caller frees) or null.
ZEL_EXPORT char *shadertoy__compositionGetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
	int serializationType, bool isThreadSafe);
ZEL_EXPORT void shadertoy__compositionFireTriggerPortEvent(ZelCompositionState *compositionState, const char *portIdentifier);
ZEL_EXPORT void shadertoy__compositionReleasePortData(void *portData, unsigned long typeIndex);

ZEL_EXPORT void shadertoy__compositionAddNodeMetadata(ZelCompositionState *compositionState);
ZEL_EXPORT void shadertoy__compositionSetPublishedInputPortValue(ZelCompositionState *compositionState,
	const char *portName, const char *valueAsJson, bool isCompositionRunning);
ZEL_EXPORT void shadertoy__compositionPerformDataOnlyTransmissions(ZelCompositionState *compositionState);
ZEL_EXPORT void *shadertoy__nodeInstanceInit(ZelCompositionState *compositionState);
ZEL_EXPORT void shadertoy__nodeInstanceFini(ZelCompositionState *compositionState, void *compositionInstanceData);
ZEL_EXPORT void shadertoy__nodeInstanceTriggerStart(ZelCompositionState *compositionState, void *compositionInstanceData);
ZEL_EXPORT void shadertoy__nodeInstanceTriggerStop(ZelCompositionState *compositionState, void *compositionInstanceData);

// Applies a value to a published input, on the published-inputs trigger queue.
ZEL_EXPORT void zel_in__setWorker(void *context);

// Events.
ZEL_EXPORT bool shadertoy__compositionWaitForNode(ZelCompositionState *compositionState, unsigned long nodeIndex,
	unsigned long eventId, bool shouldBlock);
ZEL_EXPORT void Top__shadertoy__PublishedInputsTrigger__spunOff(void);
ZEL_EXPORT void Top__shadertoy__ManuallyFirableTrigger__spunOff(void);
ZEL_EXPORT void shadertoy__PublishedInputsTrigger__spunOff(void *context);
ZEL_EXPORT void shadertoy__ManuallyFirableTrigger__spunOff(void *context);
ZEL_EXPORT void PublishedInputsTrigger__spunOff__ImageWithShadertoyProgram__worker(void *context);
ZEL_EXPORT void PublishedInputsTrigger__spunOff__PublishedOutputs__worker(void *context);
ZEL_EXPORT bool PublishedInputs__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void PublishedInputs__transmit(ZelCompositionState *compositionState, bool executed);
ZEL_EXPORT bool ImageWithShadertoyProgram__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void ImageWithShadertoyProgram__transmit(ZelCompositionState *compositionState, bool executed);
ZEL_EXPORT bool PublishedOutputs__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void PublishedOutputs__transmit(ZelCompositionState *compositionState, bool executed);

// A chain worker's context: a heap record shared by the event's chain workers.
typedef struct shadertoy_ChainWorkerContext
{
	ZelCompositionState *compositionState;
	unsigned long *eventIdPtr;
} shadertoy_ChainWorkerContext;

// Releases the composition state, then frees the cell and the record.
ZEL_EXPORT void shadertoy__freeChainWorkerContext(void *context);

ZEL_END_C

#ifdef __cplusplus
#include <string>

namespace shadertoy {

// Node indices: the order in which the composition registers its nodes.
enum NodeIndex : unsigned long {
	publishedInputsTrigger = 0,
	publishedInputsNode = 1,
	manuallyFirableTrigger = 2,
	imageWithShadertoyProgram = 3,
	publishedOutputs = 4,
	nodeCount = 5,
};

// Type indices of the port data.
enum TypeIndex : unsigned long {
	typeImage = 0,
	typeInteger = 1,
	typeReal = 2,
	typeText = 3,
	typeImageColorDepth = 4,
	typeBoolean = 5,
	typeTime = 6,
	typeImageFilter = 7,
	typeImageWrapMode = 8,
	typeImageAlpha = 9,
	typeEventOnly = 10,
};

// The published inputs, in port order. Each one is cabled from the published-inputs node to
// the input of the same name on the program node. The initial value is JSON text; null
// stands for the default program.
struct PublishedInput
{
	const char *name;
	TypeIndex type;
	const char *initialValue;
};
constexpr unsigned long publishedInputCount = 120;
extern const PublishedInput publishedInputs[publishedInputCount];

// Port indices of each node class, in the order of its ports: the order in which they are
// registered and in which the node's context holds them. Every node's `refresh` comes first.
struct TriggerPort {
	enum : unsigned long { refresh, fire, spunOff, count };
};
struct PublishedOutputsPort {
	enum : unsigned long { refresh, outputImage, gather, count };
};
constexpr unsigned long refreshPort = 0;

// Published input i is port 1 + i of the published-inputs node (its output,
// port 1 + count + i) and of the program node, whose image is port 1 + count.
constexpr unsigned long inputPort(unsigned long i) { return 1 + i; }
constexpr unsigned long publishedOutputPort(unsigned long i) { return 1 + publishedInputCount + i; }
constexpr unsigned long outputImagePort = 1 + publishedInputCount;

// Port identifiers, made once: "PublishedInputs__width", "PublishedInputs__widthOut",
// "ImageWithShadertoyProgram__width".
const std::string &publishedInputIdentifier(unsigned long i);
const std::string &publishedInputOutIdentifier(unsigned long i);
const std::string &programInputIdentifier(unsigned long i);
// The index of the published input of that name, or -1.
long publishedInputIndex(const char *name);

// The program the composition renders unless the runner sets another.
extern const char *const defaultProgram;

// Makes a composition state for "Top" from the runtime's current state, and frees it when
// it goes out of scope.
class TopState
{
public:
	TopState();
	~TopState();
	TopState(const TopState &) = delete;
	TopState &operator=(const TopState &) = delete;
	ZelCompositionState *get() const { return state; }

private:
	ZelCompositionState *state;
};

template <typename T>
T &portValue(NodeContext *node, unsigned long portIndex)
{
	return *static_cast<T *>(zelGetPortContextData(zelGetNodeContextPortContext(node, portIndex)));
}
inline bool portEvent(NodeContext *node, unsigned long portIndex)
{
	return zelGetPortContextEvent(zelGetNodeContextPortContext(node, portIndex));
}
inline void setPortEvent(NodeContext *node, unsigned long portIndex, bool event)
{
	zelSetPortContextEvent(zelGetNodeContextPortContext(node, portIndex), event);
}

// The claim lock: release sets the claiming event to 0, then signals.
void releaseNode(ZelCompositionState *state, unsigned long nodeIndex);
void claimAllNodes(ZelCompositionState *state, unsigned long eventId);
void releaseAllNodes(ZelCompositionState *state);

// The type functions behind a type index, on a port's storage.
struct TypeFunctions
{
	const char *name;
	// Stores the value made from the text (retained where the type counts references).
	void (*set)(void *storage, const char *text);
	void (*retain)(void *storage);
	void (*release)(void *storage);
	char *(*getSummary)(const void *storage);
	char *(*getString)(const void *storage);
	char *(*getInterprocessString)(const void *storage);
};
// Null for the event-only index or an unknown one.
const TypeFunctions *typeFunctions(unsigned long typeIndex);

// Copies published input i from the published-inputs node to the program node; a counted
// value is retained there and the one it replaces released.
void copyPublishedInput(ZelCompositionState *state, unsigned long i);
// Sends published input i along its cable, with or without an event, and reports it.
void transmitPublishedInput(ZelCompositionState *state, unsigned long i, bool withEvent);

// The published-inputs node on its ports: each input with an event goes to its output,
// whose flag is raised; then the pass-through rule of `refresh`.
void runPublishedInputsNode(NodeContext *node);

}
#endif
