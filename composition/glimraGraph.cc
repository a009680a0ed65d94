// composition/glimraGraph.cc: the graph of glimra (nodes, ports, initial values, published
// ports), its registration with the node registry, the node contexts, and the lifecycle of
// the node instances and triggers.
#include "composition/glimra.h"

#include "node/zel.event.allowChanges2.h"
#include "node/zel.image.make.shadertoy.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "values/ZelText.h"

#include <cstdlib>
#include <cstring>
#include <json-c/json.h>

// Describes the composition as constant tables of nodes and ports, and gives the runtime what it
// needs to build and run it. zelSetup registers the tables, creates the contexts with their port
// storage, loads the published inputs and attaches the trigger functions; the instance functions
// then create and later finalise the data that nodes keep between events. Each lifecycle entry
// point makes a short-lived TopState, while node contexts and port values persist between calls.
// Contexts are found by node and port index, so the order of the table rows is part of the
// contract with the code that runs the nodes.
const char *zelTopLevelCompositionIdentifier = "Top";
const bool zelCompositionDraws = true;

// Adjacent literals join into one JSON text. The zel.in and zel.out dependencies spell out the
// published ports as count, names, then types (3, height time width, ZelInteger ZelReal
// ZelInteger), so they change together with the published port arrays below.
const char *const glimra__moduleDetails =
	"{\"title\":\"Glimra\",\"description\":\"This composition does...\",\"dependencies\":[\"ZelImage\",\"ZelInteger\","
	"\"ZelReal\",\"zel.event.allowChanges2.ZelInteger\",\"zel.event.spinOffEvent2\",\"zel.image.make.shadertoy\","
	"\"zel.in.3.height.time.width.ZelInteger.ZelReal.ZelInteger\",\"zel.out.1.outputImage.ZelImage\"],\"node\":{}}";

namespace {

// One row of a node's port table; its position in the table is the port index used to find the
// port context.
struct PortSpec
{
	// Node identifier, two underscores, then the port name, as in PublishedInputs__height; the set
	// and get functions look ports up by this text.
	const char *identifier;
	const char *name;
	// Decides both how much storage the port gets and which type functions read and write it, so
	// it must match the C++ type that the node code reads from the port.
	unsigned long typeIndex;
	// JSON text for the first value; nullptr marks the shader port, whose text is filled in at
	// registration.
	const char *initialValue;
};

struct NodeSpec
{
	const char *identifier;
	// Must be true for the nodes listed in instanceNodes, because it is passed on when the node
	// context is created and those nodes store instance data there.
	bool hasInstanceData;
	// Points at one of the constant tables below, which live as long as the program; nothing here
	// frees it.
	const PortSpec *ports;
	unsigned long portCount;
};

using namespace glimra;

constexpr PortSpec publishedInputsTriggerPorts[] = {
	{"PublishedInputsTrigger__refresh", "refresh", typeEventOnly, ""},
	{"PublishedInputsTrigger__fire", "fire", typeEventOnly, ""},
	{"PublishedInputsTrigger__spunOff", "spunOff", typeEventOnly, ""},
};
constexpr PortSpec publishedInputsPorts[] = {
	{"PublishedInputs__refresh", "refresh", typeEventOnly, ""},
	{"PublishedInputs__height", "height", typeInteger, ""},
	{"PublishedInputs__time", "time", typeReal, ""},
	{"PublishedInputs__width", "width", typeInteger, ""},
	{"PublishedInputs__heightOut", "heightOut", typeInteger, ""},
	{"PublishedInputs__timeOut", "timeOut", typeReal, ""},
	{"PublishedInputs__widthOut", "widthOut", typeInteger, ""},
};
constexpr PortSpec manuallyFirableTriggerPorts[] = {
	{"ManuallyFirableTrigger__refresh", "refresh", typeEventOnly, ""},
	{"ManuallyFirableTrigger__fire", "fire", typeEventOnly, ""},
	{"ManuallyFirableTrigger__spunOff", "spunOff", typeEventOnly, ""},
};
// Same shape as the AllowChanges3 table, but kept apart because port identifiers carry the node's
// own name.
constexpr PortSpec allowChanges2Ports[] = {
	{"AllowChanges2__refresh", "refresh", typeEventOnly, ""},
	{"AllowChanges2__value", "value", typeInteger, ""},
	{"AllowChanges2__changedValue", "changedValue", typeInteger, ""},
};
constexpr PortSpec allowChanges3Ports[] = {
	{"AllowChanges3__refresh", "refresh", typeEventOnly, ""},
	{"AllowChanges3__value", "value", typeInteger, ""},
	{"AllowChanges3__changedValue", "changedValue", typeInteger, ""},
};
// The shader's initial value is made at registration, from fragmentShaderSource.
constexpr PortSpec imageWithShadertoyPorts[] = {
	{"ImageWithShadertoy__refresh", "refresh", typeEventOnly, ""},
	{"ImageWithShadertoy__fragmentShader", "fragmentShader", typeText, nullptr},
	{"ImageWithShadertoy__GlobalTime", "GlobalTime", typeReal, ""},
	{"ImageWithShadertoy__Channel0", "Channel0", typeImage, ""},
	{"ImageWithShadertoy__Channel1", "Channel1", typeImage, ""},
	{"ImageWithShadertoy__Channel2", "Channel2", typeImage, ""},
	{"ImageWithShadertoy__Channel3", "Channel3", typeImage, ""},
	{"ImageWithShadertoy__width", "width", typeInteger, "640"},
	{"ImageWithShadertoy__height", "height", typeInteger, "480"},
	{"ImageWithShadertoy__colorDepth", "colorDepth", typeImageColorDepth, "\"8bpc\""},
	{"ImageWithShadertoy__mousePosition", "mousePosition", typePoint2d, "{\"x\":0,\"y\":0}"},
	{"ImageWithShadertoy__mouseIsPressed", "mouseIsPressed", typeBoolean, "false"},
	{"ImageWithShadertoy__shaderImage", "shaderImage", typeImage, ""},
};
constexpr PortSpec publishedOutputsPorts[] = {
	{"PublishedOutputs__refresh", "refresh", typeEventOnly, ""},
	{"PublishedOutputs__outputImage", "outputImage", typeImage, ""},
	{"PublishedOutputs__gather", "gather", typeEventOnly, ""},
};

// Recursion-free comparison that can run at compile time, for the static_asserts below.
constexpr bool sameText(const char *a, const char *b)
{
	while (*a && *a == *b)
		++a, ++b;
	// The loop stops at the first difference or at the end of a, so the texts match only if both
	// stand on their terminator: "width" against "widthOut" stops with the terminator facing 'O'
	// and gives false.
	return *a == *b;
}

// Whether the ports are named `names`, in that order: what the port indices of glimra.h
// (SpinOffPort and the others) stand for.
template <size_t count, size_t nameCount>
constexpr bool portsAre(const PortSpec (&ports)[count], const char *const (&names)[nameCount])
{
	// Tables of different length fail here, before the loop could index past the end of the
	// shorter one.
	if (count != nameCount)
		return false;
	for (size_t i = 0; i < count; ++i)
		if (!sameText(ports[i].name, names[i]))
			return false;
	return true;
}

constexpr const char *spinOffPortNames[SpinOffPort::count] = {"refresh", "fire", "spunOff"};
// Reordering or renaming a port in only one place stops the build, instead of letting an index
// reach a port with another type.
static_assert(portsAre(publishedInputsTriggerPorts, spinOffPortNames) && portsAre(manuallyFirableTriggerPorts, spinOffPortNames));
constexpr const char *publishedInputsPortNames[PublishedInputsPort::count] = {
	"refresh", "height", "time", "width", "heightOut", "timeOut", "widthOut"};
static_assert(portsAre(publishedInputsPorts, publishedInputsPortNames));
constexpr const char *allowChangesPortNames[AllowChangesPort::count] = {"refresh", "value", "changedValue"};
static_assert(portsAre(allowChanges2Ports, allowChangesPortNames) && portsAre(allowChanges3Ports, allowChangesPortNames));
constexpr const char *shadertoyPortNames[ShadertoyPort::count] = {"refresh", "fragmentShader", "GlobalTime", "Channel0",
	"Channel1", "Channel2", "Channel3", "width", "height", "colorDepth", "mousePosition", "mouseIsPressed", "shaderImage"};
static_assert(portsAre(imageWithShadertoyPorts, shadertoyPortNames));
constexpr const char *publishedOutputsPortNames[PublishedOutputsPort::count] = {"refresh", "outputImage", "gather"};
static_assert(portsAre(publishedOutputsPorts, publishedOutputsPortNames));

// The port count is deduced from the array, so a node's count cannot drift from its table when a
// port is added.
template <size_t count>
constexpr NodeSpec node(const char *identifier, bool hasInstanceData, const PortSpec (&ports)[count])
{
	return {identifier, hasInstanceData, ports, count};
}

// The position here is the node index: nodes[index] is read with NodeIndex values, so rows must
// keep the order of that enumeration.
const NodeSpec nodes[nodeCount] = {
	node("PublishedInputsTrigger", false, publishedInputsTriggerPorts),
	node("PublishedInputs", false, publishedInputsPorts),
	node("ManuallyFirableTrigger", false, manuallyFirableTriggerPorts),
	node("AllowChanges2", true, allowChanges2Ports),
	node("AllowChanges3", true, allowChanges3Ports),
	node("ImageWithShadertoy", true, imageWithShadertoyPorts),
	node("PublishedOutputs", false, publishedOutputsPorts),
};

// Bytes of storage per type index; 0 for event-only ports.
size_t storageSize(unsigned long typeIndex)
{
	switch (typeIndex) {
	// The colour depth is the one stored type of 4 bytes; the others take 8. A new type that needs
	// more than 8 bytes requires its own case, since setValue writes a whole T into this storage.
	case typeImageColorDepth: return 4;
	case typeEventOnly: return 0;
	default: return 8;
	}
}

// Answers null for a port that is not a trigger, so the caller uses the result both as the trigger
// flag and as the queue name.
const char *triggerQueueName(unsigned long nodeIndex, unsigned long portIndex)
{
	// The index alone is not enough: changedValue on AllowChanges2 is also a third port, and only
	// the node checks below keep it from getting a queue.
	if (portIndex != SpinOffPort::spunOff)
		return nullptr;
	if (nodeIndex == publishedInputsTrigger)
		return "org.zel.composition.PublishedInputsTrigger__spunOff";
	if (nodeIndex == manuallyFirableTrigger)
		return "org.zel.composition.ManuallyFirableTrigger__spunOff";
	return nullptr;
}

// The node classes with instance data, in the order they are initialised and finalised.
const NodeIndex instanceNodes[] = {allowChanges2, allowChanges3, imageWithShadertoy};

// Both AllowChanges nodes share one class and need no input; the shader node builds its instance
// from the text now in its fragmentShader port, so that port must be filled before this runs.
void *initialiseNodeInstance(NodeIndex index, NodeContext *context)
{
	if (index == imageWithShadertoy)
		return zel_image_make_shadertoy__nodeInstanceInit(portValue<ZelText>(context, ShadertoyPort::fragmentShader));
	return zel_event_allowChanges2_ZelInteger__nodeInstanceInit();
}

// Takes the cell rather than the instance, so that a class can put another pointer in it;
// glimra__nodeInstanceFini allows for that.
void finaliseNodeInstance(NodeIndex index, void **cell)
{
	if (index == imageWithShadertoy)
		zel_image_make_shadertoy__nodeInstanceFini(reinterpret_cast<zel_image_make_shadertoy_Instance **>(cell));
	else
		zel_event_allowChanges2_ZelInteger__nodeInstanceFini(reinterpret_cast<zel_event_allowChanges2_ZelInteger_Instance **>(cell));
}

}

// Owns a composition state for one scope; the destructor frees it on each way out of an entry
// point.
glimra::TopState::TopState() : state(zelCreateCompositionState(zelRuntimeState, "Top"))
{
}

glimra::TopState::~TopState()
{
	zelFreeCompositionState(state);
}

// Published ports -------------------------------------------------------------------------

namespace {
// The name, type and detail arrays run in parallel: entry 1 is time, ZelReal and "{}". zelSetup
// also walks the names, and publishedInputPortIdentifier must know each one or its value is
// silently not set.
const char *publishedInputNames[] = {"height", "time", "width"};
const char *publishedInputTypes[] = {"ZelInteger", "ZelReal", "ZelInteger"};
const char *publishedInputDetails[] = {"{}", "{}", "{}"};
const char *publishedOutputNames[] = {"outputImage"};
const char *publishedOutputTypes[] = {"ZelImage"};
const char *publishedOutputDetails[] = {"{}"};
}

// The counts are written out by hand and must be changed along with the arrays above, since
// callers have no other way to learn their length.
unsigned int getPublishedInputPortCount(void) { return 3; }
unsigned int getPublishedOutputPortCount(void) { return 1; }
// Hands out the static array itself, so the caller must not free it.
const char **getPublishedInputPortNames(void) { return publishedInputNames; }
const char **getPublishedOutputPortNames(void) { return publishedOutputNames; }
const char **getPublishedInputPortTypes(void) { return publishedInputTypes; }
const char **getPublishedOutputPortTypes(void) { return publishedOutputTypes; }
const char **getPublishedInputPortDetails(void) { return publishedInputDetails; }
const char **getPublishedOutputPortDetails(void) { return publishedOutputDetails; }

// Registration and contexts ---------------------------------------------------------------

void glimra__compositionAddNodeMetadata(ZelCompositionState *state)
{
	// The shader text as a JSON string, made once: the registry copies what it is given.
	static const char *const shaderInitialValue = [] {
		json_object *text = json_object_new_string(fragmentShaderSource);
		// The serialised text belongs to the JSON object, so it is duplicated before the object is
		// put. The copy is kept for the life of the program.
		char *json = strdup(json_object_to_json_string_ext(text, JSON_C_TO_STRING_PLAIN));
		json_object_put(text);
		return json;
	}();
	for (const NodeSpec &spec : nodes) {
		zelAddNodeMetadata(state, spec.identifier, glimra__compositionCreateContextForNode, glimra__compositionSetPortValue,
			glimra__compositionGetPortValue, glimra__compositionFireTriggerPortEvent, glimra__compositionReleasePortData);
		for (unsigned long i = 0; i < spec.portCount; ++i) {
			const PortSpec &port = spec.ports[i];
			// An empty string is still a non-null pointer and goes through as it is; only the null
			// of fragmentShader is replaced by the shader text.
			zelAddPortMetadata(state, port.identifier, port.name, port.typeIndex,
				port.initialValue ? port.initialValue : shaderInitialValue);
		}
	}
}

NodeContext *glimra__compositionCreateContextForNode(unsigned long nodeIndex)
{
	// An index past the table yields null rather than a context.
	if (nodeIndex >= nodeCount)
		return nullptr;
	const NodeSpec &spec = nodes[nodeIndex];
	NodeContext *context = zelCreateNodeContext(spec.hasInstanceData, false, 0);
	// The pointer array and the port storage pass to the node context and are not freed here.
	auto **ports = static_cast<PortContext **>(calloc(spec.portCount, sizeof(PortContext *)));
	for (unsigned long i = 0; i < spec.portCount; ++i) {
		size_t size = storageSize(spec.ports[i].typeIndex);
		const char *queueName = triggerQueueName(nodeIndex, i);
		// Event-only ports get null data, and the set and get functions return early on null
		// storage. Other storage starts zeroed because setValue reads the old content even on the
		// first set.
		ports[i] = zelCreatePortContext(size ? calloc(1, size) : nullptr, queueName != nullptr, queueName);
	}
	zelSetNodeContextPortContexts(context, ports, spec.portCount);
	return context;
}

// Lifecycle -------------------------------------------------------------------------------

void zelSetup(void)
{
	TopState top;
	ZelCompositionState *state = top.get();
	glimra__compositionAddNodeMetadata(state);
	zelInitContextForTopLevelComposition(state, true, 1);
	// Needs the contexts made just above. The false flag turns off locking, telemetry and the
	// passing-on after each set, so the three values go downstream together in the single pass
	// that follows.
	for (const char *name : publishedInputNames)
		glimra__compositionSetPublishedInputPortValue(state, name, "", false);
	glimra__compositionPerformDataOnlyTransmissions(state);
	// Firing a trigger calls through this pointer, so no event may be fired before setup has
	// finished.
	zelSetPortContextTriggerFunction(
		zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsTrigger), SpinOffPort::spunOff),
		Top__glimra__PublishedInputsTrigger__spunOff);
	zelSetPortContextTriggerFunction(
		zelGetNodeContextPortContext(zelGetNodeContext(state, manuallyFirableTrigger), SpinOffPort::spunOff),
		Top__glimra__ManuallyFirableTrigger__spunOff);
}

void zelCleanup(void)
{
	TopState top;
	// Counterpart of the context initialisation in zelSetup; zelInstanceFini still looks up node
	// contexts and so must come before it.
	zelFiniContextForTopLevelComposition(top.get());
}

void zelInstanceInit(void)
{
	TopState top;
	glimra__nodeInstanceInit(top.get());
}

void zelInstanceFini(void)
{
	TopState top;
	glimra__nodeInstanceFini(top.get(), nullptr);
}

void zelInstanceTriggerStart(void)
{
	TopState top;
	glimra__nodeInstanceTriggerStart(top.get(), nullptr);
}

void zelInstanceTriggerStop(void)
{
	TopState top;
	glimra__nodeInstanceTriggerStop(top.get(), nullptr);
}

void zelSetInputPortValue(const char *portIdentifier, const char *valueAsJson)
{
	TopState top;
	// The flags ask for the node's lock, passing-on, telemetry, release of the old value and
	// storing of the new. It runs on the calling thread, not on the trigger queue that
	// published-input sets use.
	glimra__compositionSetPortValue(top.get(), portIdentifier, valueAsJson, true, true, true, true, true);
}

void *glimra__nodeInstanceInit(ZelCompositionState *state)
{
	for (NodeIndex index : instanceNodes) {
		// Starts null because it is put below whether or not the node is being added; json-c
		// accepts null there.
		json_object *diffElement = nullptr;
		// A node that survives a live update keeps its instance data.
		if (zelIsNodeBeingAddedOrReplaced(state, nodes[index].identifier, &diffElement)) {
			NodeContext *context = zelGetNodeContext(state, index);
			// The class's initialiser takes no composition state as an argument, so the state is
			// made available through the thread for the length of that call and withdrawn straight
			// after.
			zelAddCompositionStateToThreadLocalStorage(state);
			void *instance = initialiseNodeInstance(index, context);
			zelRemoveCompositionStateFromThreadLocalStorage();
			// The instance sits behind a heap cell, giving the finaliser a stable address through
			// which to read or replace the pointer.
			auto **cell = static_cast<void **>(malloc(sizeof(void *)));
			*cell = instance;
			zelSetNodeContextInstanceData(context, cell);
			// This is the node's own reference, balanced by the releases in
			// glimra__nodeInstanceFini.
			ZelRetain(instance);
		}
		json_object_put(diffElement);
	}
	return nullptr;
}

void glimra__nodeInstanceFini(ZelCompositionState *state, void *)
{
	for (NodeIndex index : instanceNodes) {
		json_object *diffElement = nullptr;
		if (zelIsNodeBeingRemovedOrReplaced(state, nodes[index].identifier, &diffElement)) {
			void **cell = zelGetNodeContextInstanceData(zelGetNodeContext(state, index));
			// Remembered because the finaliser may change the cell, and the reference taken at
			// initialisation belongs to this earlier instance.
			void *before = *cell;
			zelAddCompositionStateToThreadLocalStorage(state);
			finaliseNodeInstance(index, cell);
			zelRemoveCompositionStateFromThreadLocalStorage();
			// Give up the node's reference: the value goes unless something else holds it.
			ZelRetain(*cell);
			// With an unchanged pointer and a count of 1, the three calls go 2, 1, 0. With a
			// replaced one, the old instance loses the node's reference and the new one is
			// retained and released once.
			ZelRelease(before);
			ZelRelease(*cell);
		}
		json_object_put(diffElement);
	}
}

void glimra::claimAllNodes(ZelCompositionState *state, unsigned long eventId)
{
	// Claims go in ascending index order, so two callers of this function both start at node 0 and
	// cannot each hold a node the other waits for. firePublishedInputs also claims the trigger
	// before the inputs node.
	for (unsigned long index = 0; index < nodeCount; ++index)
		glimra__compositionWaitForNode(state, index, eventId, true);
}

void glimra::releaseAllNodes(ZelCompositionState *state)
{
	for (unsigned long index = 0; index < nodeCount; ++index)
		releaseNode(state, index);
}

// No node class here has a trigger-start function: this returns once no event holds a node.
void glimra__nodeInstanceTriggerStart(ZelCompositionState *state, void *)
{
	claimAllNodes(state, zelGetNextEventId(state));
	releaseAllNodes(state);
}

void glimra__nodeInstanceTriggerStop(ZelCompositionState *state, void *)
{
	// First lets the events now holding nodes finish.
	claimAllNodes(state, zelGetNextEventId(state));
	releaseAllNodes(state);
	// Must follow the release: a scheduled worker may need a node, and waiting for it with the
	// nodes still claimed could block for good.
	ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZelDispatchTime_forever);
	// Workers that the wait let through may have started events that still hold nodes, so a second
	// round under a new event identifier waits those out as well.
	claimAllNodes(state, zelGetNextEventId(state));
	releaseAllNodes(state);
}
