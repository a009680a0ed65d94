// composition/glimra.h: the compiled composition glimra: its graph (seven nodes, six cables,
// two triggers), the entry points the runtime finds by name, the functions the node registry
// reaches through the node metadata, and the event code that carries one event through the
// nodes. Everything named here is exported with C linkage; the runtime finds it with dlsym.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelExport.h"
#include "runtime/ZelRuntimeContext.h"

#include <stdbool.h>

ZEL_BEGIN_C

ZEL_EXPORT extern const char *zelTopLevelCompositionIdentifier;
ZEL_EXPORT extern const char *const glimra__moduleDetails;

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

// Reached through the node metadata.
ZEL_EXPORT NodeContext *glimra__compositionCreateContextForNode(unsigned long nodeIndex);
ZEL_EXPORT void glimra__compositionSetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
	const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry,
	bool hasOldValue, bool hasNewValue);
// Form 0 summary, 1 JSON text, 2 interprocess JSON text. New text (caller frees) or null.
ZEL_EXPORT char *glimra__compositionGetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
	int serializationType, bool isThreadSafe);
ZEL_EXPORT void glimra__compositionFireTriggerPortEvent(ZelCompositionState *compositionState, const char *portIdentifier);
ZEL_EXPORT void glimra__compositionReleasePortData(void *portData, unsigned long typeIndex);

ZEL_EXPORT void glimra__compositionAddNodeMetadata(ZelCompositionState *compositionState);
ZEL_EXPORT void glimra__compositionSetPublishedInputPortValue(ZelCompositionState *compositionState,
	const char *portName, const char *valueAsJson, bool isCompositionRunning);
ZEL_EXPORT void glimra__compositionPerformDataOnlyTransmissions(ZelCompositionState *compositionState);
ZEL_EXPORT void *glimra__nodeInstanceInit(ZelCompositionState *compositionState);
ZEL_EXPORT void glimra__nodeInstanceFini(ZelCompositionState *compositionState, void *compositionInstanceData);
ZEL_EXPORT void glimra__nodeInstanceTriggerStart(ZelCompositionState *compositionState, void *compositionInstanceData);
ZEL_EXPORT void glimra__nodeInstanceTriggerStop(ZelCompositionState *compositionState, void *compositionInstanceData);

// Applies a value to a published input, on the published-inputs trigger queue.
ZEL_EXPORT void zel_in__setWorker(void *context);

// Events.
ZEL_EXPORT bool glimra__compositionWaitForNode(ZelCompositionState *compositionState, unsigned long nodeIndex,
	unsigned long eventId, bool shouldBlock);
ZEL_EXPORT void Top__glimra__PublishedInputsTrigger__spunOff(void);
ZEL_EXPORT void Top__glimra__ManuallyFirableTrigger__spunOff(void);
ZEL_EXPORT void glimra__PublishedInputsTrigger__spunOff(void *context);
ZEL_EXPORT void glimra__ManuallyFirableTrigger__spunOff(void *context);
ZEL_EXPORT void PublishedInputsTrigger__spunOff__AllowChanges3__worker(void *context);
ZEL_EXPORT void PublishedInputsTrigger__spunOff__AllowChanges2__worker(void *context);
ZEL_EXPORT void PublishedInputsTrigger__spunOff__ImageWithShadertoy__worker(void *context);
ZEL_EXPORT void PublishedInputsTrigger__spunOff__PublishedOutputs__worker(void *context);
ZEL_EXPORT bool PublishedInputs__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void PublishedInputs__transmit(ZelCompositionState *compositionState, bool executed);
ZEL_EXPORT bool AllowChanges2__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void AllowChanges2__transmit(ZelCompositionState *compositionState, bool executed);
ZEL_EXPORT bool AllowChanges3__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void AllowChanges3__transmit(ZelCompositionState *compositionState, bool executed);
ZEL_EXPORT bool ImageWithShadertoy__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void ImageWithShadertoy__transmit(ZelCompositionState *compositionState, bool executed);
ZEL_EXPORT bool PublishedOutputs__execute(ZelCompositionState *compositionState, unsigned long eventId, unsigned long chainIndex);
ZEL_EXPORT void PublishedOutputs__transmit(ZelCompositionState *compositionState, bool executed);

// A chain worker's context: a heap record shared by the event's chain workers.
typedef struct glimra_ChainWorkerContext
{
	ZelCompositionState *compositionState;
	unsigned long *eventIdPtr;
} glimra_ChainWorkerContext;

// Releases the composition state, then frees the cell and the record.
ZEL_EXPORT void zelFreeChainWorkerContext(void *context);

ZEL_END_C

#ifdef __cplusplus
namespace glimra {

// Node indices: the order in which the composition registers its nodes.
enum NodeIndex : unsigned long {
	publishedInputsTrigger = 0,
	publishedInputs = 1,
	manuallyFirableTrigger = 2,
	allowChanges2 = 3,
	allowChanges3 = 4,
	imageWithShadertoy = 5,
	publishedOutputs = 6,
	nodeCount = 7,
};

// Port indices of each node class, in the order of its ports: the order in which they are
// registered and in which the node's context holds them. Every node's `refresh` comes first.
struct SpinOffPort {
	enum : unsigned long { refresh, fire, spunOff, count };
};
struct PublishedInputsPort {
	enum : unsigned long { refresh, height, time, width, heightOut, timeOut, widthOut, count };
};
struct AllowChangesPort {
	enum : unsigned long { refresh, value, changedValue, count };
};
struct ShadertoyPort {
	enum : unsigned long {
		refresh,
		fragmentShader,
		globalTime,
		channel0,
		channel1,
		channel2,
		channel3,
		width,
		height,
		colorDepth,
		mousePosition,
		mouseIsPressed,
		shaderImage,
		count
	};
};
struct PublishedOutputsPort {
	enum : unsigned long { refresh, outputImage, gather, count };
};

// Type indices of the port data.
enum TypeIndex : unsigned long {
	typeImage = 0,
	typeInteger = 1,
	typeReal = 2,
	typeText = 3,
	typeImageColorDepth = 4,
	typePoint2d = 5,
	typeBoolean = 6,
	typeEventOnly = 7,
};

// The fragment program the composition renders unless the runner sets another.
extern const char *const fragmentShaderSource;

// Makes a composition state for "Top" from the runtime's current state, and frees it when
// it goes out of scope: what every entry point that the runtime calls does first.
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

// Storage and event flags of a port, by node context and port index.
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

// One cable: an output port of one node to an input port of another.
struct Cable
{
	NodeIndex fromNode;
	unsigned long fromPort;
	const char *fromIdentifier;
	NodeIndex toNode;
	unsigned long toPort;
	const char *toIdentifier;
	TypeIndex type;
};

extern const Cable heightCable, timeCable, widthCable, allowChanges3Cable, allowChanges2Cable, imageCable;

// Copies the cable's value into its input port; an image is retained there and the one it
// replaces released.
void copyAlongCable(ZelCompositionState *state, const Cable &cable);
// Sends the value along the cable, with or without an event, and reports it. Summaries are
// made only when the runner wants the data of one of the two ports.
void transmitAlongCable(ZelCompositionState *state, const Cable &cable, bool withEvent);

// The published-inputs node's function on its ports, with the pass-through rule of
// `refresh` applied to the output flags.
void runPublishedInputsNode(ZelCompositionState *state, NodeContext *node);

}
#endif
