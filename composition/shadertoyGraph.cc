// composition/shadertoyGraph.cc: the graph of shadertoy (nodes, ports, initial values,
// published ports), its registration with the node registry, the node contexts, and the
// lifecycle of the node instances and triggers.
#include "composition/shadertoy.h"

#include "node/zel.image.make.shadertoy.program.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelCompositionDiff.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntime.h"
#include "runtime/ZelRuntimePersistentState.h"

#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <vector>

const char *zelTopLevelCompositionIdentifier = "Top";
const bool zelCompositionDraws = true;

const char *const shadertoy__moduleDetails =
	"{\"title\":\"Shadertoy\",\"description\":\"Renders a fragment program written for the Shadertoy site, with "
	"everything the site feeds it published as inputs.\",\"dependencies\":[\"ZelBoolean\",\"ZelImage\","
	"\"ZelImageAlpha\",\"ZelImageColorDepth\",\"ZelImageFilter\",\"ZelImageWrapMode\",\"ZelInteger\",\"ZelReal\","
	"\"ZelText\",\"ZelTime\",\"zel.event.spinOffEvent2\",\"zel.image.make.shadertoy.program\"],\"node\":{}}";

using namespace shadertoy;

// A date-time that is NaN stands for "not given": iDate then counts from the node's start.
// A buffer pass's channel: what it reads, its sampler settings, and the picture a "file" reads
// when it is not the one of the channel's number (the site lets passes read different
// textures through the same number; null: the one of the number).
#define BUFFER_CHANNEL(name) \
	{name, typeText, "\"none\""}, {name "Filter", typeImageFilter, "\"linear\""}, \
		{name "Wrap", typeImageWrapMode, "\"clamp\""}, {name "VFlip", typeBoolean, "true"}, {name "Picture", typeImage, "null"}
const PublishedInput shadertoy::publishedInputs[publishedInputCount] = {
	{"width", typeInteger, "640"},
	{"height", typeInteger, "480"},
	{"time", typeReal, "0"},
	{"frame", typeInteger, "0"},
	{"timeDelta", typeReal, "0.016666666666666666"},
	{"frameRate", typeReal, "60"},
	{"mouseX", typeReal, "0"},
	{"mouseY", typeReal, "0"},
	{"mouseClickX", typeReal, "0"},
	{"mouseClickY", typeReal, "0"},
	{"date", typeTime, "NaN"},
	{"colorDepth", typeImageColorDepth, "\"8bpc\""},
	{"alpha", typeImageAlpha, "\"opaque\""},
	{"shader", typeText, nullptr},
	{"channel0", typeImage, "null"},
	{"channel1", typeImage, "null"},
	{"channel2", typeImage, "null"},
	{"channel3", typeImage, "null"},
	{"channel0Filter", typeImageFilter, "\"mipmap\""},
	{"channel1Filter", typeImageFilter, "\"mipmap\""},
	{"channel2Filter", typeImageFilter, "\"mipmap\""},
	{"channel3Filter", typeImageFilter, "\"mipmap\""},
	{"channel0Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel1Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel2Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel3Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel0VFlip", typeBoolean, "true"},
	{"channel1VFlip", typeBoolean, "true"},
	{"channel2VFlip", typeBoolean, "true"},
	{"channel3VFlip", typeBoolean, "true"},
	// The passes: a Common text in front of every program, and Buffer A to D (empty: no
	// such pass).
	{"common", typeText, "\"\""},
	{"bufferA", typeText, "\"\""},
	{"bufferB", typeText, "\"\""},
	{"bufferC", typeText, "\"\""},
	{"bufferD", typeText, "\"\""},
	// What each channel of each pass reads ("none", "file": the composition's channel image
	// of that number, "fileRed": its first channel alone, "bufferA" … "bufferD", "keyboard").
	// The Image pass's channels read the files unless told otherwise and sample them with the
	// settings above; a buffer pass's channel has its own settings, as the site sets a
	// buffer's by default.
	// The key codes held down, for channels that read "keyboard": "65, 87".
	{"pressedKeys", typeText, "\"\""},
	{"imageChannel0", typeText, "\"file\""},
	{"imageChannel1", typeText, "\"file\""},
	{"imageChannel2", typeText, "\"file\""},
	{"imageChannel3", typeText, "\"file\""},
	BUFFER_CHANNEL("bufferAChannel0"),
	BUFFER_CHANNEL("bufferAChannel1"),
	BUFFER_CHANNEL("bufferAChannel2"),
	BUFFER_CHANNEL("bufferAChannel3"),
	BUFFER_CHANNEL("bufferBChannel0"),
	BUFFER_CHANNEL("bufferBChannel1"),
	BUFFER_CHANNEL("bufferBChannel2"),
	BUFFER_CHANNEL("bufferBChannel3"),
	BUFFER_CHANNEL("bufferCChannel0"),
	BUFFER_CHANNEL("bufferCChannel1"),
	BUFFER_CHANNEL("bufferCChannel2"),
	BUFFER_CHANNEL("bufferCChannel3"),
	BUFFER_CHANNEL("bufferDChannel0"),
	BUFFER_CHANNEL("bufferDChannel1"),
	BUFFER_CHANNEL("bufferDChannel2"),
	BUFFER_CHANNEL("bufferDChannel3"),
};
#undef BUFFER_CHANNEL

namespace {

struct Identifiers
{
	std::vector<std::string> published, publishedOut, program;
	Identifiers()
	{
		for (const PublishedInput &input : publishedInputs) {
			published.push_back(std::string("PublishedInputs__") + input.name);
			publishedOut.push_back(std::string("PublishedInputs__") + input.name + "Out");
			program.push_back(std::string("ImageWithShadertoyProgram__") + input.name);
		}
	}
};

const Identifiers &identifiers()
{
	static const Identifiers made;
	return made;
}

// The default program as JSON text, made once: the registry copies what it is given.
const char *defaultProgramJson()
{
	static const char *const json = [] {
		json_object *text = json_object_new_string(defaultProgram);
		char *made = strdup(json_object_to_json_string_ext(text, JSON_C_TO_STRING_PLAIN));
		json_object_put(text);
		return made;
	}();
	return json;
}

const char *initialValueOf(const PublishedInput &input)
{
	return input.initialValue ? input.initialValue : defaultProgramJson();
}

struct PortSpec
{
	std::string identifier;
	std::string name;
	unsigned long typeIndex;
	std::string initialValue;
};

struct NodeSpec
{
	const char *identifier;
	bool hasInstanceData;
	std::vector<PortSpec> ports;
};

std::vector<PortSpec> triggerPorts(const char *node)
{
	std::vector<PortSpec> ports;
	for (const char *name : {"refresh", "fire", "spunOff"})
		ports.push_back({std::string(node) + "__" + name, name, typeEventOnly, ""});
	return ports;
}

const std::vector<NodeSpec> &nodes()
{
	static const std::vector<NodeSpec> made = [] {
		std::vector<NodeSpec> specs(nodeCount);
		specs[publishedInputsTrigger] = {"PublishedInputsTrigger", false, triggerPorts("PublishedInputsTrigger")};
		specs[manuallyFirableTrigger] = {"ManuallyFirableTrigger", false, triggerPorts("ManuallyFirableTrigger")};

		NodeSpec &inputs = specs[publishedInputsNode];
		inputs = {"PublishedInputs", false, {{"PublishedInputs__refresh", "refresh", typeEventOnly, ""}}};
		for (unsigned long i = 0; i < publishedInputCount; ++i)
			inputs.ports.push_back({identifiers().published[i], publishedInputs[i].name, publishedInputs[i].type, ""});
		for (unsigned long i = 0; i < publishedInputCount; ++i)
			inputs.ports.push_back({identifiers().publishedOut[i], std::string(publishedInputs[i].name) + "Out",
				publishedInputs[i].type, ""});

		NodeSpec &program = specs[imageWithShadertoyProgram];
		program = {"ImageWithShadertoyProgram", true, {{"ImageWithShadertoyProgram__refresh", "refresh", typeEventOnly, ""}}};
		for (unsigned long i = 0; i < publishedInputCount; ++i)
			program.ports.push_back({identifiers().program[i], publishedInputs[i].name, publishedInputs[i].type,
				initialValueOf(publishedInputs[i])});
		program.ports.push_back({"ImageWithShadertoyProgram__outputImage", "outputImage", typeImage, ""});

		specs[publishedOutputs] = {"PublishedOutputs", false,
			{{"PublishedOutputs__refresh", "refresh", typeEventOnly, ""},
				{"PublishedOutputs__outputImage", "outputImage", typeImage, ""},
				{"PublishedOutputs__gather", "gather", typeEventOnly, ""}}};
		return specs;
	}();
	return made;
}

const char *triggerQueueName(unsigned long nodeIndex, unsigned long portIndex)
{
	if (portIndex != TriggerPort::spunOff)
		return nullptr;
	if (nodeIndex == publishedInputsTrigger)
		return "org.zel.composition.PublishedInputsTrigger__spunOff";
	if (nodeIndex == manuallyFirableTrigger)
		return "org.zel.composition.ManuallyFirableTrigger__spunOff";
	return nullptr;
}

}

const std::string &shadertoy::publishedInputIdentifier(unsigned long i)
{
	return identifiers().published[i];
}

const std::string &shadertoy::publishedInputOutIdentifier(unsigned long i)
{
	return identifiers().publishedOut[i];
}

const std::string &shadertoy::programInputIdentifier(unsigned long i)
{
	return identifiers().program[i];
}

long shadertoy::publishedInputIndex(const char *name)
{
	if (!name)
		return -1;
	for (unsigned long i = 0; i < publishedInputCount; ++i)
		if (strcmp(name, publishedInputs[i].name) == 0)
			return static_cast<long>(i);
	return -1;
}

shadertoy::TopState::TopState() : state(zelCreateCompositionState(zelRuntimeState, "Top"))
{
}

shadertoy::TopState::~TopState()
{
	zelFreeCompositionState(state);
}

// Published ports -------------------------------------------------------------------------

namespace {

struct PublishedInputTables
{
	const char *names[publishedInputCount];
	const char *types[publishedInputCount];
	const char *details[publishedInputCount];
	PublishedInputTables()
	{
		for (unsigned long i = 0; i < publishedInputCount; ++i) {
			names[i] = publishedInputs[i].name;
			types[i] = typeFunctions(publishedInputs[i].type)->name;
			details[i] = "{}";
		}
	}
};

PublishedInputTables &publishedInputTables()
{
	static PublishedInputTables tables;
	return tables;
}

const char *publishedOutputNames[] = {"outputImage"};
const char *publishedOutputTypes[] = {"ZelImage"};
const char *publishedOutputDetails[] = {"{}"};

}

unsigned int getPublishedInputPortCount(void) { return publishedInputCount; }
unsigned int getPublishedOutputPortCount(void) { return 1; }
const char **getPublishedInputPortNames(void) { return publishedInputTables().names; }
const char **getPublishedOutputPortNames(void) { return publishedOutputNames; }
const char **getPublishedInputPortTypes(void) { return publishedInputTables().types; }
const char **getPublishedOutputPortTypes(void) { return publishedOutputTypes; }
const char **getPublishedInputPortDetails(void) { return publishedInputTables().details; }
const char **getPublishedOutputPortDetails(void) { return publishedOutputDetails; }

// Registration and contexts ---------------------------------------------------------------

void shadertoy__compositionAddNodeMetadata(ZelCompositionState *state)
{
	for (const NodeSpec &spec : nodes()) {
		zelAddNodeMetadata(state, spec.identifier, shadertoy__compositionCreateContextForNode, shadertoy__compositionSetPortValue,
			shadertoy__compositionGetPortValue, shadertoy__compositionFireTriggerPortEvent, shadertoy__compositionReleasePortData);
		for (const PortSpec &port : spec.ports)
			zelAddPortMetadata(state, port.identifier.c_str(), port.name.c_str(), port.typeIndex, port.initialValue.c_str());
	}
}

NodeContext *shadertoy__compositionCreateContextForNode(unsigned long nodeIndex)
{
	if (nodeIndex >= nodeCount)
		return nullptr;
	const NodeSpec &spec = nodes()[nodeIndex];
	NodeContext *context = zelCreateNodeContext(spec.hasInstanceData, false, 0);
	auto **ports = static_cast<PortContext **>(calloc(spec.ports.size(), sizeof(PortContext *)));
	for (unsigned long i = 0; i < spec.ports.size(); ++i) {
		// Every value fits in 8 bytes: counted values are pointers, the rest numbers and enums.
		bool hasData = spec.ports[i].typeIndex != typeEventOnly;
		const char *queueName = triggerQueueName(nodeIndex, i);
		ports[i] = zelCreatePortContext(hasData ? calloc(1, 8) : nullptr, queueName != nullptr, queueName);
	}
	zelSetNodeContextPortContexts(context, ports, spec.ports.size());
	return context;
}

// Lifecycle -------------------------------------------------------------------------------

void zelSetup(void)
{
	TopState top;
	ZelCompositionState *state = top.get();
	shadertoy__compositionAddNodeMetadata(state);
	zelInitContextForTopLevelComposition(state, true, 1);
	// The published inputs start with the program node's own initial values, which the
	// data-only transmission then hands on unchanged.
	for (const PublishedInput &input : publishedInputs)
		shadertoy__compositionSetPublishedInputPortValue(state, input.name, initialValueOf(input), false);
	shadertoy__compositionPerformDataOnlyTransmissions(state);
	zelSetPortContextTriggerFunction(zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsTrigger), TriggerPort::spunOff),
		Top__shadertoy__PublishedInputsTrigger__spunOff);
	zelSetPortContextTriggerFunction(zelGetNodeContextPortContext(zelGetNodeContext(state, manuallyFirableTrigger), TriggerPort::spunOff),
		Top__shadertoy__ManuallyFirableTrigger__spunOff);
}

void zelCleanup(void)
{
	TopState top;
	zelFiniContextForTopLevelComposition(top.get());
}

void zelInstanceInit(void)
{
	TopState top;
	shadertoy__nodeInstanceInit(top.get());
}

void zelInstanceFini(void)
{
	TopState top;
	shadertoy__nodeInstanceFini(top.get(), nullptr);
}

void zelInstanceTriggerStart(void)
{
	TopState top;
	shadertoy__nodeInstanceTriggerStart(top.get(), nullptr);
}

void zelInstanceTriggerStop(void)
{
	TopState top;
	shadertoy__nodeInstanceTriggerStop(top.get(), nullptr);
}

void zelSetInputPortValue(const char *portIdentifier, const char *valueAsJson)
{
	TopState top;
	shadertoy__compositionSetPortValue(top.get(), portIdentifier, valueAsJson, true, true, true, true, true);
}

void *shadertoy__nodeInstanceInit(ZelCompositionState *state)
{
	json_object *diffElement = nullptr;
	// A node that survives a live update keeps its instance data.
	if (zelIsNodeBeingAddedOrReplaced(state, nodes()[imageWithShadertoyProgram].identifier, &diffElement)) {
		NodeContext *context = zelGetNodeContext(state, imageWithShadertoyProgram);
		zelAddCompositionStateToThreadLocalStorage(state);
		void *instance = zel_image_make_shadertoy_program__nodeInstanceInit(
			portValue<ZelText>(context, inputPort(static_cast<unsigned long>(publishedInputIndex("shader")))));
		zelRemoveCompositionStateFromThreadLocalStorage();
		auto **cell = static_cast<void **>(malloc(sizeof(void *)));
		*cell = instance;
		zelSetNodeContextInstanceData(context, cell);
		ZelRetain(instance);
	}
	json_object_put(diffElement);
	return nullptr;
}

void shadertoy__nodeInstanceFini(ZelCompositionState *state, void *)
{
	json_object *diffElement = nullptr;
	if (zelIsNodeBeingRemovedOrReplaced(state, nodes()[imageWithShadertoyProgram].identifier, &diffElement)) {
		void **cell = zelGetNodeContextInstanceData(zelGetNodeContext(state, imageWithShadertoyProgram));
		void *before = *cell;
		zelAddCompositionStateToThreadLocalStorage(state);
		zel_image_make_shadertoy_program__nodeInstanceFini(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell));
		zelRemoveCompositionStateFromThreadLocalStorage();
		// Give up the node's reference: the value goes unless something else holds it.
		ZelRetain(*cell);
		ZelRelease(before);
		ZelRelease(*cell);
	}
	json_object_put(diffElement);
}

void shadertoy::claimAllNodes(ZelCompositionState *state, unsigned long eventId)
{
	for (unsigned long index = 0; index < nodeCount; ++index)
		shadertoy__compositionWaitForNode(state, index, eventId, true);
}

void shadertoy::releaseAllNodes(ZelCompositionState *state)
{
	for (unsigned long index = 0; index < nodeCount; ++index)
		releaseNode(state, index);
}

// No node class here has a trigger-start function: this returns once no event holds a node.
void shadertoy__nodeInstanceTriggerStart(ZelCompositionState *state, void *)
{
	claimAllNodes(state, zelGetNextEventId(state));
	releaseAllNodes(state);
}

void shadertoy__nodeInstanceTriggerStop(ZelCompositionState *state, void *)
{
	claimAllNodes(state, zelGetNextEventId(state));
	releaseAllNodes(state);
	ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZelDispatchTime_forever);
	claimAllNodes(state, zelGetNextEventId(state));
	releaseAllNodes(state);
}
