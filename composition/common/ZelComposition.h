// composition/common/ZelComposition.h: what every compiled composition is made of, written
// once. A composition describes itself (its type indices, its nodes with their ports and
// initial values, its cables, its published inputs and outputs, the order of its chains) in a
// zel::composition::Description, and defines description() to answer it; this module turns
// that into everything the runtime finds by name (the lifecycle entry points, the published
// ports, the held outputs a runner reads while the next frame draws), the functions the node
// registry reaches through the node metadata, and the event code that carries one event
// through the nodes: triggers, chain workers, claims, transmission, telemetry.
//
// The graph always has this frame, which the description does not repeat:
//   node 0  PublishedInputsTrigger   (spin-off trigger: refresh, fire, spunOff)
//   node 1  PublishedInputs          (refresh, each published input, each one's "…Out")
//   node 2  ManuallyFirableTrigger   (spin-off trigger)
//   node 3… the composition's own nodes, in the order given
//   last    PublishedOutputs         (refresh, each published output, gather)
// Published input `name` is the port PublishedInputs__name; it leaves through
// PublishedInputs__nameOut along the cables the description gives. Published output `name`
// is the port PublishedOutputs__name.
//
// Chains: the published-inputs trigger's event runs one chain per node named in `chains`, the
// first being PublishedInputs (inline in the trigger worker). A chain's upstream chains are
// those whose nodes are cabled into its node; it is scheduled by the first of them, after
// that one has transmitted. Every step claims the nodes its cables feed (in index order)
// before it releases its own, so events pass through each node one at a time and never
// overtake each other.
//
// Threads: as the runtime calls the entry points (see runtime/ZelRuntimeEntryPoints.h).
// Ownership: the description is the composition's, built once and never freed.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelExport.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntimeContext.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zel::composition {

// The type functions behind a type index, on a port's storage (8 bytes: counted values are
// pointers, the rest numbers and enumerations).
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

// The types compositions carry on their ports; a description lists those it uses, in the
// order of its type indices.
extern const TypeFunctions imageType, integerType, realType, textType, imageColorDepthType, point2dType, booleanType,
	timeType, imageFilterType, imageWrapModeType, imageAlphaType;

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
bool anyEvent(NodeContext *node, unsigned long first, unsigned long last);

// Runs a node class's instance function (with the state on the thread) and moves the
// reference of the instance-data cell from what it held to what it holds now.
template <typename Call>
void runWithInstance(ZelCompositionState *state, NodeContext *node, Call call)
{
	void **cell = zelGetNodeContextInstanceData(node);
	void *before = *cell;
	zelAddCompositionStateToThreadLocalStorage(state);
	call(cell);
	zelRemoveCompositionStateFromThreadLocalStorage();
	ZelRetain(*cell);
	ZelRelease(before);
}

struct Port
{
	std::string name;
	unsigned long type;
	// JSON text; empty for none.
	std::string initialValue;
};

struct Node
{
	std::string identifier;
	// Its ports after `refresh`, which the frame puts first: the first one given is port 1.
	std::vector<Port> ports;
	// Ports 0 (`refresh`) to lastInput are inputs; an event at any of them runs the node.
	unsigned long lastInput;
	// The node class's function on the node's ports: reads the inputs, writes the outputs and
	// sets their event flags. Telemetry of the execution is sent around it.
	void (*execute)(ZelCompositionState *state, NodeContext *node) = nullptr;
	// After execute: an event at `refresh`, or none at any other input, sets every output's
	// flag to the refresh flag.
	bool refreshReachesOutputs = false;
	// Node classes with instance data: made at instance initialisation from the node's ports,
	// given up at finalisation (the cell holds the instance data).
	void *(*initInstance)(NodeContext *node) = nullptr;
	void (*finiInstance)(void **cell) = nullptr;
};

// An output port of one node to an input port of another, by node identifier and port name.
struct Cable
{
	std::string fromNode, fromPort, toNode, toPort;
};

struct PublishedPort
{
	std::string name;
	unsigned long type;
	// Published inputs: the text each is set from at set-up.
	std::string setupValue;
};

struct Description
{
	// Type index → type functions; an index past the end (or a null entry) is an event-only port.
	std::vector<const TypeFunctions *> types;
	unsigned long eventOnlyType;
	std::vector<PublishedPort> publishedInputs, publishedOutputs;
	// The composition's own nodes (node 3 onward).
	std::vector<Node> nodes;
	std::vector<Cable> cables;
	// The nodes of the published-inputs trigger's chains, PublishedInputs first.
	std::vector<std::string> chains;
	// How many chains of one event may run at once.
	int maxThreads = 1;
	// Optional: the published-inputs node as a node class runs it (else each input with an
	// event goes to its output, whose flag is raised).
	void (*executePublishedInputs)(ZelCompositionState *state, NodeContext *node) = nullptr;
};

// Defined by each composition.
const Description &description();

// The port identifier of a published output ("PublishedOutputs__name"), or null for a name
// that is none; whether it carries an image.
const char *publishedOutputIdentifier(const char *name);
bool publishedOutputIsImage(const char *name);

// The node index of a node identifier of the description (its frame included); fatal when
// there is none, as a broken description is.
unsigned long nodeIndex(const std::string &identifier);
// The port index of `name` on that node's ports.
unsigned long portIndex(const std::string &node, const std::string &name);

}
