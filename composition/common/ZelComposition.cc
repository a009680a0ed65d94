// composition/common/ZelComposition.cc: the graph built from a composition's description,
// its registration and contexts, port values, published ports, the node-instance lifecycle,
// and the event code (triggers, chains, claims, transmission).
#include "composition/common/ZelComposition.h"

#include "composition/common/ZelCompositionEntryPoints.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntimeEntryPoints.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

// Turns a composition's description into one graph of indexed nodes, ports, cables and chains, and
// moves values and events over it. zelSetup registers the nodes, stores the setup values, then
// attaches the trigger functions. A published-inputs firing claims its nodes, schedules a trigger
// worker, and that worker runs chain 0; each chain executes its node, claims what it feeds,
// transmits, releases, then schedules its followers. Setting a value takes the node's semaphore
// and copies along cables without events. Both paths share the node contexts held by the runtime,
// and the claims on them, which belong to an event and not to a thread.
const char *zelTopLevelCompositionIdentifier = "Top";

using namespace zel::composition;

namespace {

// Positions in Graph::nodes, used directly as runtime node indices. They hold because the Graph
// constructor pushes these three nodes in this order before the description's own; reordering
// those pushes without changing the numbers would make claims and firings land on the wrong nodes.
constexpr unsigned long publishedInputsTrigger = 0;
constexpr unsigned long publishedInputsNode = 1;
constexpr unsigned long manuallyFirableTrigger = 2;
constexpr unsigned long firstOwnNode = 3;
constexpr unsigned long refreshPort = 0;
// Port of a spin-off trigger's trigger: refresh, fire, spunOff.
constexpr unsigned long spunOffPort = 2;
// The chain workers are made at compile time, one for each index up to this.
constexpr unsigned long maxChains = 32;

// A cable with its names resolved to indices and its two "node__port" identifiers kept for
// telemetry. The type is that of the source port, and is null when that port's type index lies
// outside the description's types, as for an event-only port.
struct BuiltCable
{
	unsigned long fromNode, fromPort, toNode, toPort;
	std::string fromIdentifier, toIdentifier;
	const TypeFunctions *type;
};

// Ports 0 to lastInput are inputs, with refresh at 0, and the rest are outputs. With two published
// inputs, PublishedInputs has refresh at 0, inputs at 1 and 2, outputs at 3 and 4, and lastInput
// 2. The spec is null for the nodes added here; otherwise it points into the description.
struct BuiltNode
{
	std::string identifier;
	std::vector<Port> ports;
	std::vector<std::string> portIdentifiers;
	unsigned long lastInput = 0;
	const Node *spec = nullptr;
	bool isTrigger = false;
	std::string triggerQueueName;
	// The cables leaving the node in the description's order, and the nodes they feed in
	// index order: those the node's step claims before it releases itself.
	std::vector<size_t> cablesOut;
	std::vector<unsigned long> feeds;
};

// The upstream and followers lists hold positions in Graph::chains, while node is a position in
// Graph::nodes. Upstream lists each chain whose node feeds this one; followers lists just the
// chains that this one has to schedule.
struct BuiltChain
{
	unsigned long node;
	std::vector<unsigned long> upstream;
	std::vector<unsigned long> followers;
};

// Holds references, name pointers and string views into the description, so the description must
// outlive the graph and its vectors must not change once the graph is built.
struct Graph
{
	const Description &spec;
	std::vector<BuiltNode> nodes;
	std::vector<BuiltCable> cables;
	std::vector<BuiltChain> chains;
	unsigned long publishedOutputsNode = 0;
	std::unordered_map<std::string_view, unsigned long> inputByName, outputByName;
	std::vector<const char *> inputNames, inputTypes, inputDetails, outputNames, outputTypes, outputDetails;
	std::vector<unsigned long> instanceNodes;

	explicit Graph(const Description &description);
	const TypeFunctions *type(unsigned long index) const
	{
		return index < spec.types.size() ? spec.types[index] : nullptr;
	}
	// A linear search used while building and by the index lookups. A name that is not found
	// throws, so a misspelt cable or chain stops the build instead of yielding a wrong index.
	unsigned long find(const std::string &identifier) const
	{
		for (unsigned long i = 0; i < nodes.size(); ++i)
			if (nodes[i].identifier == identifier)
				return i;
		throw std::logic_error("The composition's description names no node " + identifier);
	}
	unsigned long port(unsigned long node, const std::string &name) const
	{
		const std::vector<Port> &ports = nodes[node].ports;
		for (unsigned long i = 0; i < ports.size(); ++i)
			if (ports[i].name == name)
				return i;
		throw std::logic_error("The composition's description names no port " + nodes[node].identifier + "__" + name);
	}
};

// With lastInput at 1, refresh and fire are the inputs and spunOff, port 2, is the sole output.
// The queue name comes from the node identifier, which gives the two triggers separate names.
BuiltNode trigger(const char *identifier, unsigned long eventOnly)
{
	BuiltNode node;
	node.identifier = identifier;
	node.ports = {{"refresh", eventOnly, ""}, {"fire", eventOnly, ""}, {"spunOff", eventOnly, ""}};
	node.lastInput = 1;
	node.isTrigger = true;
	node.triggerQueueName = std::string("org.zel.composition.") + identifier + "__spunOff";
	return node;
}

Graph::Graph(const Description &description) : spec(description)
{
	const unsigned long eventOnly = description.eventOnlyType;
	nodes.push_back(trigger("PublishedInputsTrigger", eventOnly));

	BuiltNode inputs;
	inputs.identifier = "PublishedInputs";
	inputs.ports.push_back({"refresh", eventOnly, ""});
	// All inputs go in before all outputs, so the output of input i is port count + i. The default
	// copy in runPublishedInputsNode depends on this layout.
	for (const PublishedPort &input : description.publishedInputs)
		inputs.ports.push_back({input.name, input.type, ""});
	for (const PublishedPort &input : description.publishedInputs)
		inputs.ports.push_back({input.name + "Out", input.type, ""});
	inputs.lastInput = description.publishedInputs.size();
	nodes.push_back(std::move(inputs));

	nodes.push_back(trigger("ManuallyFirableTrigger", eventOnly));

	for (const Node &own : description.nodes) {
		BuiltNode node;
		node.identifier = own.identifier;
		node.ports.push_back({"refresh", eventOnly, ""});
		node.ports.insert(node.ports.end(), own.ports.begin(), own.ports.end());
		node.lastInput = own.lastInput;
		node.spec = &own;
		nodes.push_back(std::move(node));
	}

	BuiltNode outputs;
	outputs.identifier = "PublishedOutputs";
	outputs.ports.push_back({"refresh", eventOnly, ""});
	for (const PublishedPort &output : description.publishedOutputs)
		outputs.ports.push_back({output.name, output.type, ""});
	// The gather port comes last so that published output i stays at port 1 + i. Since lastInput
	// is then the last port, the node has inputs only and any flagged port makes execute return
	// true.
	outputs.ports.push_back({"gather", eventOnly, ""});
	outputs.lastInput = outputs.ports.size() - 1;
	publishedOutputsNode = nodes.size();
	nodes.push_back(std::move(outputs));

	for (BuiltNode &node : nodes)
		for (const Port &port : node.ports)
			node.portIdentifiers.push_back(node.identifier + "__" + port.name);
	for (unsigned long i = 0; i < nodes.size(); ++i)
		if (nodes[i].spec && nodes[i].spec->initInstance)
			instanceNodes.push_back(i);

	// Cables are resolved once all nodes and port identifiers exist, because a cable may name a
	// node that comes later in the description, or PublishedOutputs.
	for (const Cable &cable : description.cables) {
		unsigned long from = find(cable.fromNode), to = find(cable.toNode);
		unsigned long fromPort = port(from, cable.fromPort), toPort = port(to, cable.toPort);
		nodes[from].cablesOut.push_back(cables.size());
		// Two cables to the same node give one entry, and upper_bound keeps the list ascending:
		// {3, 5} with a cable to 4 becomes {3, 4, 5}. Claims walk this list, so two events
		// claiming overlapping lists meet first at their lowest common node.
		std::vector<unsigned long> &feeds = nodes[from].feeds;
		if (std::find(feeds.begin(), feeds.end(), to) == feeds.end())
			feeds.insert(std::upper_bound(feeds.begin(), feeds.end(), to), to);
		cables.push_back({from, fromPort, to, toPort, nodes[from].portIdentifiers[fromPort], nodes[to].portIdentifiers[toPort],
			type(nodes[from].ports[fromPort].type)});
	}

	// Chains are all entered before any are linked, since the linking compares each chain with
	// every other one, earlier or later.
	for (const std::string &identifier : description.chains)
		chains.push_back({find(identifier), {}, {}});
	for (unsigned long c = 0; c < chains.size(); ++c) {
		for (unsigned long u = 0; u < chains.size(); ++u) {
			const std::vector<unsigned long> &feeds = nodes[chains[u].node].feeds;
			if (u != c && std::find(feeds.begin(), feeds.end(), chains[c].node) != feeds.end())
				chains[c].upstream.push_back(u);
		}
		if (c > 0) {
			if (chains[c].upstream.empty())
				throw std::logic_error("The composition's chain " + description.chains[c] + " has no upstream chain");
			// A chain with several upstream chains is given to the first of them alone, so it is
			// scheduled once per event. If chain 3 is fed by chains 1 and 2, chain 1 schedules it
			// and passes on the upstream list {1, 2}.
			chains[chains[c].upstream.front()].followers.push_back(c);
		}
	}
	// Emptiness is tested first so that front() is valid. Chain 0 must be PublishedInputs because
	// the trigger worker runs chain 0 on the claim taken for that node, and more than maxChains
	// chains would index past the end of chainWorkers.
	if (chains.empty() || chains.front().node != publishedInputsNode || chains.size() > maxChains)
		throw std::logic_error("The composition's chains must begin with PublishedInputs and number at most 32");

	// One position serves the name map, the three arrays and, with 1 added for refresh, the port
	// index: the third input has position 2 and port 3. The type is dereferenced without a test,
	// so a published port needs a type index inside the description's types.
	for (unsigned long i = 0; i < description.publishedInputs.size(); ++i) {
		const PublishedPort &input = description.publishedInputs[i];
		inputByName.emplace(input.name, i);
		inputNames.push_back(input.name.c_str());
		inputTypes.push_back(type(input.type)->name);
		inputDetails.push_back("{}");
	}
	for (unsigned long i = 0; i < description.publishedOutputs.size(); ++i) {
		const PublishedPort &output = description.publishedOutputs[i];
		outputByName.emplace(output.name, i);
		outputNames.push_back(output.name.c_str());
		outputTypes.push_back(type(output.type)->name);
		outputDetails.push_back("{}");
	}
}

const Graph &graph()
{
	// Built on the first call and shared from then on; the language makes that first
	// initialization thread-safe. If the constructor throws, the exception reaches the caller and
	// the next call builds again.
	static const Graph built(description());
	return built;
}

// Makes a composition state for "Top" from the runtime's current state, and frees it when it
// goes out of scope: what every entry point that the runtime calls does first.
class TopState
{
public:
	TopState() : state(zelCreateCompositionState(zelRuntimeState, "Top")) {}
	~TopState() { zelFreeCompositionState(state); }
	// A copy would free the same state twice. The state also ends with the scope, which is why
	// work that outlives an entry point makes a state of its own in scheduleTrigger.
	TopState(const TopState &) = delete;
	TopState &operator=(const TopState &) = delete;
	ZelCompositionState *get() const { return state; }

private:
	ZelCompositionState *state;
};

// Claims -------------------------------------------------------------------------------------

bool waitForNode(ZelCompositionState *state, unsigned long nodeIndex, unsigned long eventId, bool shouldBlock)
{
	// Claims the node for the event and returns true once the event holds it; a node without a
	// context returns false. A node already claimed by this event is granted without touching the
	// semaphore, so several chains of one event can share a claim that is released once. The value
	// 0 marks a free node, so eventId must not be 0.
	NodeContext *context = zelGetNodeContext(state, nodeIndex);
	if (!context)
		return false;
	// A blocking claim waits 1,000,000 ns, or 1 ms, at a time and then looks at the claiming event
	// again. One endless wait would miss a claim made meanwhile by another chain of the same
	// event. A non-blocking call tries once, looks one last time and gives up.
	const int64_t waitNanoseconds = shouldBlock ? 1'000'000 : 0;
	bool keepTrying = true;
	for (;;) {
		if (zelGetNodeContextClaimingEventId(context) == eventId)
			return true;
		if (!keepTrying)
			return false;
		if (ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(context), ZelDispatchTime_make(ZelDispatchTime_now, waitNanoseconds)) == 0)
			zelSetNodeContextClaimingEventId(context, eventId);
		else if (!shouldBlock)
			keepTrying = false;
	}
}

// The claim lock: release sets the claiming event to 0, then signals.
void releaseNode(ZelCompositionState *state, unsigned long nodeIndex)
{
	NodeContext *context = zelGetNodeContext(state, nodeIndex);
	if (!context)
		return;
	// The order matters: signalling first would let a waiting event take the node and record its
	// identifier, which the 0 would then wipe out. Nothing here checks who holds the node, so the
	// caller's event must hold it; an extra signal would let two events in at once.
	zelSetNodeContextClaimingEventId(context, 0);
	ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(context));
}

void claim(ZelCompositionState *state, const std::vector<unsigned long> &nodes, unsigned long eventId)
{
	for (unsigned long node : nodes)
		waitForNode(state, node, eventId, true);
}

void release(ZelCompositionState *state, const std::vector<unsigned long> &nodes)
{
	for (unsigned long node : nodes)
		releaseNode(state, node);
}

void claimAndReleaseAllNodes(ZelCompositionState *state)
{
	// Uses a fresh event and holds all nodes together before letting any go, so on return there
	// has been a moment when no other event held a node. Releasing each one inside the first loop
	// would lose that, as an event could move on to nodes already passed.
	unsigned long eventId = zelGetNextEventId(state);
	unsigned long count = graph().nodes.size();
	for (unsigned long index = 0; index < count; ++index)
		waitForNode(state, index, eventId, true);
	for (unsigned long index = 0; index < count; ++index)
		releaseNode(state, index);
}

// Values along cables ------------------------------------------------------------------------

void *storageOf(ZelCompositionState *state, unsigned long node, unsigned long port)
{
	return zelGetPortContextData(zelGetNodeContextPortContext(zelGetNodeContext(state, node), port));
}

// Copies the cable's value into its input port; a counted value is retained there and the one
// it replaces released.
void copyAlongCable(ZelCompositionState *state, const BuiltCable &cable)
{
	// A port without a data type has null storage, and the return on null also keeps the null type
	// of such a cable from being used. The new value is retained before the old one is released,
	// so that when both ports hold the same object its count cannot reach zero in between.
	void *from = storageOf(state, cable.fromNode, cable.fromPort);
	void *to = storageOf(state, cable.toNode, cable.toPort);
	if (!from || !to)
		return;
	cable.type->retain(from);
	cable.type->release(to);
	memcpy(to, from, 8);
}

// Sends the value along the cable, with or without an event, and reports it. Summaries are
// made only when the runner wants the data of one of the two ports.
void transmitAlongCable(ZelCompositionState *state, const BuiltCable &cable, bool withEvent)
{
	// One summary, made before the copy, serves both reports. If the runner watches just the input
	// port, the output report carries the data too; if it watches just the output port, the input
	// report goes out with null. The target node must be claimed by now, since its value and its
	// event flag are written here.
	bool inputWanted = zelShouldSendPortDataTelemetry(state, cable.toIdentifier.c_str());
	bool dataWanted = inputWanted || zelShouldSendPortDataTelemetry(state, cable.fromIdentifier.c_str());
	char *summary = dataWanted ? cable.type->getSummary(storageOf(state, cable.fromNode, cable.fromPort)) : nullptr;
	zelSendOutputPortsUpdated(state, cable.fromIdentifier.c_str(), withEvent, dataWanted, summary);
	copyAlongCable(state, cable);
	if (withEvent)
		setPortEvent(zelGetNodeContext(state, cable.toNode), cable.toPort, true);
	zelSendInputPortsUpdated(state, cable.toIdentifier.c_str(), withEvent, inputWanted, inputWanted ? summary : nullptr);
	free(summary);
}

// Execute and transmit steps -------------------------------------------------------------------

void applyRefreshRule(NodeContext *context, const BuiltNode &node)
{
	// An event on refresh raises all output flags. Without one, and with no event on ports 1 to
	// lastInput, the output flags go down. In the remaining case the flags stay as the node's own
	// function set them. With lastInput 0 the range is empty, so the outputs follow refresh alone.
	bool refresh = portEvent(context, refreshPort);
	if (refresh || !anyEvent(context, refreshPort + 1, node.lastInput))
		for (unsigned long port = node.lastInput + 1; port < node.ports.size(); ++port)
			setPortEvent(context, port, refresh);
}

// The published-inputs node on its ports, with the pass-through rule of `refresh`.
void runPublishedInputsNode(ZelCompositionState *state, NodeContext *context)
{
	const Graph &g = graph();
	const BuiltNode &node = g.nodes[publishedInputsNode];
	// The description may supply its own function for this node. Otherwise each input with an
	// event is copied to its output and flags it: with three inputs, an event on port 2 puts the
	// value into port 5. Retaining before releasing covers an unchanged value, as in
	// copyAlongCable.
	if (g.spec.executePublishedInputs)
		g.spec.executePublishedInputs(state, context);
	else {
		unsigned long count = g.spec.publishedInputs.size();
		for (unsigned long i = 1; i <= count; ++i) {
			if (!portEvent(context, i))
				continue;
			void *from = zelGetPortContextData(zelGetNodeContextPortContext(context, i));
			void *to = zelGetPortContextData(zelGetNodeContextPortContext(context, count + i));
			const TypeFunctions *type = g.type(node.ports[i].type);
			type->retain(from);
			type->release(to);
			memcpy(to, from, 8);
			setPortEvent(context, count + i, true);
		}
	}
	applyRefreshRule(context, node);
}

// Whether the node ran: it runs when any input has an event.
bool execute(ZelCompositionState *state, unsigned long index)
{
	const Graph &g = graph();
	const BuiltNode &node = g.nodes[index];
	NodeContext *context = zelGetNodeContext(state, index);
	// Without an event on an input the node is skipped, and the false result makes transmit do
	// nothing. Callers still claim and release as usual, because the event holds the node whether
	// it ran or not.
	if (!anyEvent(context, refreshPort, node.lastInput))
		return false;
	// The published outputs run no node function and report nothing here.
	if (index == g.publishedOutputsNode)
		return true;
	const char *identifier = node.identifier.c_str();
	zelSendNodeExecutionStarted(state, identifier);
	if (index == publishedInputsNode)
		runPublishedInputsNode(state, context);
	else if (node.spec) {
		if (node.spec->execute)
			node.spec->execute(state, context);
		if (node.spec->refreshReachesOutputs)
			applyRefreshRule(context, node);
	}
	zelSendNodeExecutionFinished(state, identifier);
	return true;
}

// Every output with an event goes along its cables, then all the node's event flags go down;
// the published outputs are reported to the runner instead.
void transmit(ZelCompositionState *state, unsigned long index, bool executed)
{
	// A skipped node sends nothing on. Otherwise the node's flags are the list of what to send, so
	// they must stay up until the sending is done.
	if (!executed)
		return;
	const Graph &g = graph();
	const BuiltNode &node = g.nodes[index];
	NodeContext *context = zelGetNodeContext(state, index);
	if (index == g.publishedOutputsNode) {
		for (unsigned long port = 0; port < node.ports.size(); ++port) {
			if (!portEvent(context, port))
				continue;
			const TypeFunctions *type = g.type(node.ports[port].type);
			// Refresh and gather have no data type, so they are reported by name with a null
			// summary.
			char *summary = type ? type->getSummary(zelGetPortContextData(zelGetNodeContextPortContext(context, port))) : nullptr;
			zelSendPublishedOutputPortsUpdated(state, node.ports[port].name.c_str(), type != nullptr, summary);
			free(summary);
		}
	} else
		for (size_t cable : node.cablesOut)
			if (portEvent(context, g.cables[cable].fromPort))
				transmitAlongCable(state, g.cables[cable], true);
	// Lowers this node's flags alone; those just raised on the nodes it feeds are in their own
	// contexts and stay up. A flag left standing would make the node run again on the next event.
	zelResetNodeContextEvents(context);
}

// Passing published inputs on -----------------------------------------------------------------

// Runs the published-inputs node on all its inputs and copies its outputs into the ports they
// are cabled to, without events; the node's lock is held by the caller. With telemetry, the
// nodes it feeds are claimed under a fresh event and every copy is reported.
void passPublishedInputsOn(ZelCompositionState *state, bool withClaimsAndTelemetry)
{
	const Graph &g = graph();
	const BuiltNode &node = g.nodes[publishedInputsNode];
	NodeContext *context = zelGetNodeContext(state, publishedInputsNode);
	// The fresh event waits for running events to let go of the fed nodes before their input ports
	// are overwritten. PublishedInputs itself is not claimed here: setPortValue may already hold
	// its semaphore without recording an event, and a claim would then wait for good.
	if (withClaimsAndTelemetry)
		claim(state, node.feeds, zelGetNextEventId(state));
	// Flagging all inputs makes the default run copy each one, so the outputs agree with the
	// inputs whichever value was changed.
	for (unsigned long port = 1; port <= node.lastInput; ++port)
		setPortEvent(context, port, true);

	if (withClaimsAndTelemetry)
		zelSendNodeExecutionStarted(state, "PublishedInputs");
	runPublishedInputsNode(state, context);
	if (withClaimsAndTelemetry)
		zelSendNodeExecutionFinished(state, "PublishedInputs");

	// Every cable of the node, whatever its output's flag, and without raising input flags.
	for (size_t cable : node.cablesOut) {
		if (withClaimsAndTelemetry)
			transmitAlongCable(state, g.cables[cable], false);
		else
			copyAlongCable(state, g.cables[cable]);
	}

	if (withClaimsAndTelemetry)
		release(state, node.feeds);
}

// Workers --------------------------------------------------------------------------------------

// A chain worker's context: a heap record shared by the event's chain workers.
struct ChainWorkerContext
{
	ZelCompositionState *compositionState;
	unsigned long *eventIdPtr;
};

ChainWorkerContext *makeChainWorkerContext(ZelCompositionState *state, unsigned long eventId)
{
	auto *context = static_cast<ChainWorkerContext *>(malloc(sizeof(ChainWorkerContext)));
	context->compositionState = state;
	context->eventIdPtr = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*context->eventIdPtr = eventId;
	// Registered with its own free function, so the record goes when the last chain releases it.
	// Each runChain gives up one reference, so whoever starts a chain must retain the record
	// first.
	ZelRegisterF(context, zelFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
	return context;
}

void scheduleFollowers(ZelCompositionState *state, ChainWorkerContext *chain, unsigned long eventId, unsigned long chainIndex);

// Runs one chain of the published-inputs event: its node, the claims of what it feeds, its
// transmission, then the chains it starts. The trigger worker runs chain 0 itself.
void runChain(ZelCompositionState *state, ChainWorkerContext *chain, unsigned long eventId, unsigned long chainIndex)
{
	// On entry the event must already hold the chain's node: for chain 0 the claim comes from
	// firePublishedInputs, for a follower from the upstream chain that feeds it.
	const Graph &g = graph();
	unsigned long node = g.chains[chainIndex].node;
	bool executed = execute(state, node);
	// The fed nodes are claimed even when the node did not run, since the followers are scheduled
	// anyway and each releases its node at the end. Claiming them before this node is released
	// keeps another event from overtaking this one between the two.
	claim(state, g.nodes[node].feeds, eventId);
	transmit(state, node, executed);
	releaseNode(state, node);
	// Followers take their own references to the record before this chain gives up its own below;
	// the other order could free the record while it is still needed.
	scheduleFollowers(state, chain, eventId, chainIndex);
	zelReturnThreadsForChainWorker(state, eventId, chainIndex);
	ZelRelease(chain);
}

// A dispatch function receives a single pointer, so the chain's index is compiled into the
// function. chainWorkers[5] is chainWorker<5>, which runs chain 5 with the shared record.
template <unsigned long chainIndex>
void chainWorker(void *workerContext)
{
	auto *chain = static_cast<ChainWorkerContext *>(workerContext);
	runChain(chain->compositionState, chain, *chain->eventIdPtr, chainIndex);
}

template <unsigned long... indices>
constexpr std::array<ZelDispatchFunction, sizeof...(indices)> makeChainWorkers(std::integer_sequence<unsigned long, indices...>)
{
	return {chainWorker<indices>...};
}
constexpr auto chainWorkers = makeChainWorkers(std::make_integer_sequence<unsigned long, maxChains>());

// The thread manager takes over the upstream array and frees it.
void scheduleFollowers(ZelCompositionState *state, ChainWorkerContext *chain, unsigned long eventId, unsigned long chainIndex)
{
	const Graph &g = graph();
	for (unsigned long follower : g.chains[chainIndex].followers) {
		const std::vector<unsigned long> &upstream = g.chains[follower].upstream;
		// A fresh copy for each scheduling, because the array is given away while the graph's list
		// must last for later events.
		auto *upstreamChains = static_cast<unsigned long *>(malloc(upstream.size() * sizeof(unsigned long)));
		std::copy(upstream.begin(), upstream.end(), upstreamChains);
		// Retained before scheduling, as the worker may run and release the record before the call
		// returns.
		ZelRetain(chain);
		zelScheduleChainWorker(state, ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), chain, chainWorkers[follower], 1,
			1, eventId, follower, upstreamChains, static_cast<int>(upstream.size()));
	}
}

void publishedInputsTriggerWorker(void *workerContext)
{
	auto *context = static_cast<ZelTriggerWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	unsigned long eventId = *context->eventIdPtr;
	ZelDispatchGroup group = zelGetTriggerWorkersScheduled(state);

	// A paused composition runs no chain, so the worker itself gives back both claims and the
	// threads granted to the event. The released nodes are what a later firing waits for.
	if (zelIsPaused(state)) {
		// Dropped without telemetry; the nodes the firing claimed are free again.
		releaseNode(state, publishedInputsNode);
		releaseNode(state, publishedInputsTrigger);
		ZelDispatchGroup_leave(group);
		zelReturnThreadsForTriggerWorker(state, eventId);
	} else {
		// The trigger node and the group are let go as soon as the worker has started, not when
		// the event ends. A set waiting on the group can then enter the trigger queue, and
		// afterwards waits on the PublishedInputs semaphore.
		releaseNode(state, publishedInputsTrigger);
		ZelDispatchGroup_leave(group);

		ChainWorkerContext *chain = makeChainWorkerContext(state, eventId);
		// This reference belongs to the chain record and is released by zelFreeChainWorkerContext.
		// The worker's own, taken in scheduleTrigger, is released at the end, so the state lasts
		// as long as the slower of the two.
		ZelRetain(state);
		ZelRetain(chain);
		// Chain 0 is run directly and not through zelScheduleChainWorker, so its thread is granted
		// here; runChain returns it under the same event and chain index.
		zelGrantThreadsToChain(state, 1, 1, eventId, 0);
		runChain(state, chain, eventId, 0);
	}
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

void manuallyFirableTriggerWorker(void *workerContext)
{
	auto *context = static_cast<ZelTriggerWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	unsigned long eventId = *context->eventIdPtr;
	if (!zelIsPaused(state)) {
		// This trigger starts no chain: while not paused the worker claims the node, reports the
		// event and releases it. The claim is made here because, unlike firePublishedInputs, the
		// firing claims nothing beforehand.
		waitForNode(state, manuallyFirableTrigger, eventId, true);
		zelSendOutputPortsUpdated(state, "ManuallyFirableTrigger__spunOff", true, false, nullptr);
		releaseNode(state, manuallyFirableTrigger);
	}
	ZelDispatchGroup_leave(zelGetTriggerWorkersScheduled(state));
	zelReturnThreadsForTriggerWorker(state, eventId);
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

// Both trigger functions: a retained state of the event's own, the group the trigger stop
// waits on, and the worker handed to the thread manager.
void scheduleTrigger(unsigned long node, ZelDispatchFunction worker, int maxThreads, int chainCount, bool newEventId)
{
	// The worker can run after the firing entry point has freed its own state, so the event gets a
	// separate one. It is counted and freed with plain free on the last release, which may be that
	// of a chain.
	ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
	ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
	ZelRetain(state);
	// Entered before scheduling, so that a thread waiting on the group cannot slip past a worker
	// that is about to be queued. Each trigger worker leaves it exactly once.
	ZelDispatchGroup_enter(zelGetTriggerWorkersScheduled(state));
	// A trigger function takes no arguments, so a published-inputs event finds its identifier in
	// the composition's context, where firePublishedInputs put it. It must be that one, as the
	// claims are held under it. A manual firing holds no claims and takes a new identifier.
	unsigned long eventId = newEventId ? zelGetNextEventId(state) : zelGetNodeContextExecutingEventId(zelGetCompositionContext(state));
	auto *eventIdCell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*eventIdCell = eventId;
	ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state, nullptr, eventIdCell);
	PortContext *trigger = zelGetNodeContextPortContext(zelGetNodeContext(state, node), spunOffPort);
	zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(trigger), context, worker, 1, maxThreads, eventId, chainCount);
}

void firePublishedInputsTrigger(void)
{
	const Graph &g = graph();
	scheduleTrigger(publishedInputsTrigger, publishedInputsTriggerWorker, g.spec.maxThreads, static_cast<int>(g.chains.size()), false);
}

void fireManuallyFirableTrigger(void)
{
	scheduleTrigger(manuallyFirableTrigger, manuallyFirableTriggerWorker, 1, 0, true);
}

PortContext *spunOff(ZelCompositionState *state, unsigned long trigger)
{
	return zelGetNodeContextPortContext(zelGetNodeContext(state, trigger), spunOffPort);
}

// Prepares and fires a published-inputs event: a new event identifier becomes the one the
// composition executes, the trigger and published-inputs nodes are claimed for it, and the
// named inputs get events.
void firePublishedInputs(ZelCompositionState *state, const char *const *names, unsigned int count)
{
	const Graph &g = graph();
	unsigned long eventId = zelGetNextEventId(state);
	// Stored before the trigger function is called, since scheduleTrigger reads it from there.
	zelSetNodeContextExecutingEventId(zelGetCompositionContext(state), eventId);
	waitForNode(state, publishedInputsTrigger, eventId, true);
	waitForNode(state, publishedInputsNode, eventId, true);
	NodeContext *node = zelGetNodeContext(state, publishedInputsNode);
	// Null and unknown names are passed over, and position i raises port 1 + i. Even with no name
	// matched the trigger fires: a node without flags is skipped, but the chains still run through
	// and release the claims made above.
	for (unsigned int i = 0; i < count; ++i)
		if (names && names[i])
			if (auto found = g.inputByName.find(names[i]); found != g.inputByName.end())
				setPortEvent(node, 1 + found->second, true);
	zelGetPortContextTriggerFunction(spunOff(state, publishedInputsTrigger))();
}

// The port identifier of a published input, or null.
const char *publishedInputIdentifier(const char *name)
{
	const Graph &g = graph();
	if (!name)
		return nullptr;
	// The returned text belongs to the static graph, so it stays valid and callers must not free
	// it.
	auto found = g.inputByName.find(name);
	return found == g.inputByName.end() ? nullptr : g.nodes[publishedInputsNode].portIdentifiers[1 + found->second].c_str();
}

// Registry functions -----------------------------------------------------------------------------

NodeContext *createContextForNode(unsigned long nodeIndex);
void setPortValue(ZelCompositionState *state, const char *portIdentifier, const char *valueAsJson, bool isThreadSafe,
	bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue);
char *getPortValue(ZelCompositionState *state, const char *portIdentifier, int serializationType, bool isThreadSafe);
void fireTriggerPortEvent(ZelCompositionState *state, const char *portIdentifier);
void releasePortData(void *portData, unsigned long typeIndex);

void addNodeMetadata(ZelCompositionState *state)
{
	// Nodes are registered in graph order because the graph's positions are also used as the
	// runtime's indices, in createContextForNode, zelGetNodeContext and the comparison in
	// setPortValue.
	for (const BuiltNode &node : graph().nodes) {
		zelAddNodeMetadata(state, node.identifier.c_str(), createContextForNode, setPortValue, getPortValue, fireTriggerPortEvent,
			releasePortData);
		for (unsigned long i = 0; i < node.ports.size(); ++i)
			zelAddPortMetadata(state, node.portIdentifiers[i].c_str(), node.ports[i].name.c_str(), node.ports[i].type,
				node.ports[i].initialValue.c_str());
	}
}

NodeContext *createContextForNode(unsigned long nodeIndex)
{
	const Graph &g = graph();
	if (nodeIndex >= g.nodes.size())
		return nullptr;
	const BuiltNode &node = g.nodes[nodeIndex];
	NodeContext *context = zelCreateNodeContext(node.spec && node.spec->initInstance, false, 0);
	auto **ports = static_cast<PortContext **>(calloc(node.ports.size(), sizeof(PortContext *)));
	for (unsigned long i = 0; i < node.ports.size(); ++i) {
		// Every value fits in 8 bytes: counted values are pointers, the rest numbers and enums.
		bool hasData = g.type(node.ports[i].type) != nullptr;
		bool isTrigger = node.isTrigger && i == spunOffPort;
		// Data ports start as 8 zero bytes. Event-only ports get null storage, which the value
		// functions take as a sign that there is nothing to copy, set or read. A queue name goes
		// to the spunOff port of the two trigger nodes alone.
		ports[i] = zelCreatePortContext(hasData ? calloc(1, 8) : nullptr, isTrigger, isTrigger ? node.triggerQueueName.c_str() : nullptr);
	}
	zelSetNodeContextPortContexts(context, ports, node.ports.size());
	return context;
}

void setPortValue(ZelCompositionState *state, const char *portIdentifier, const char *valueAsJson, bool isThreadSafe,
	bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue)
{
	// A port without storage is left before the semaphore is taken, so this early return has
	// nothing to undo.
	void *storage = zelGetDataForPort(state, portIdentifier);
	if (!storage)
		return;
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	const TypeFunctions *type = graph().type(zelGetTypeIndexForPort(state, portIdentifier));
	unsigned long nodeIndex = zelGetNodeIndexForPort(state, portIdentifier);

	// Takes the semaphore directly and records no event. To waitForNode the node then looks busy
	// for every event until the signal below, so nothing called in between may claim this same
	// node.
	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);

	char *summary = nullptr;
	if (type) {
		// Releases the stored value (when asked) after storing the new one (when asked).
		alignas(8) unsigned char old[8];
		// The old 8 bytes are set aside because set overwrites the storage; the old value is
		// released from this copy once the new one is in place.
		memcpy(old, storage, 8);
		if (hasNewValue) {
			type->set(storage, valueAsJson);
			if (shouldSendTelemetry)
				summary = type->getSummary(storage);
		}
		if (hasOldValue)
			type->release(old);
	}

	// Done while the semaphore is still held, so no event can run PublishedInputs between storing
	// the value and copying it to the cabled ports. Inputs of other nodes have nothing to pass on.
	if (shouldUpdateTriggers && nodeIndex == publishedInputsNode)
		passPublishedInputsOn(state, true);

	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);

	// Sent after the semaphore is free, to keep the node held for less time. The summary was made
	// under it and so describes the value stored by this call.
	if (shouldSendTelemetry) {
		zelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
		free(summary);
	}
}

char *getPortValue(ZelCompositionState *state, const char *portIdentifier, int serializationType, bool isThreadSafe)
{
	void *storage = zelGetDataForPort(state, portIdentifier);
	if (!storage)
		return nullptr;
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	const TypeFunctions *type = graph().type(zelGetTypeIndexForPort(state, portIdentifier));
	if (!type)
		return nullptr;
	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);
	// Type 0 gives the summary, 1 the full string, and any other number the interprocess form. The
	// text is made while the semaphore is held, so it cannot mix with a value being set.
	char *text = serializationType == 0 ? type->getSummary(storage)
		: serializationType == 1        ? type->getString(storage)
										: type->getInterprocessString(storage);
	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);
	return text;
}

void releasePortData(void *portData, unsigned long typeIndex)
{
	if (const TypeFunctions *type = graph().type(typeIndex); portData && type)
		type->release(portData);
}

void fireTriggerPortEvent(ZelCompositionState *state, const char *portIdentifier)
{
	if (!portIdentifier)
		return;
	if (strcmp(portIdentifier, "ManuallyFirableTrigger__spunOff") == 0)
		zelGetPortContextTriggerFunction(spunOff(state, manuallyFirableTrigger))();
	else if (strcmp(portIdentifier, "PublishedInputsTrigger__spunOff") == 0)
		// Prepared as a published-inputs firing with no names, so the trigger worker releases
		// only claims it holds.
		firePublishedInputs(state, nullptr, 0);
}

void setPublishedInput(ZelCompositionState *state, const char *portName, const char *valueAsJson, bool isCompositionRunning)
{
	// An unknown or null name is ignored. The set runs synchronously on the published-inputs
	// trigger's queue, the one its workers are scheduled on, so the value is stored by the time
	// this returns.
	const char *portIdentifier = publishedInputIdentifier(portName);
	if (!portIdentifier)
		return;
	// A fired event holds the published-inputs node until its trigger worker, on the trigger
	// queue, lets go of it. A set that took the idle queue first and then waited for that node
	// would keep the worker out for good; so a set first lets every trigger worker scheduled
	// so far start, and queues behind it.
	if (isCompositionRunning)
		ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZelDispatchTime_forever);
	ZelPublishedInputWorkerContext *context = zelCreatePublishedInputWorkerContext(state, portIdentifier, valueAsJson, isCompositionRunning);
	ZelDispatch_sync(zelGetPortContextTriggerQueue(spunOff(state, publishedInputsTrigger)), context, zel_in__setWorker);
}

}  // namespace

// Both ends are included, and first greater than last is an empty range that gives false, as with
// ports 1 to 0 of a node whose sole input is refresh.
bool zel::composition::anyEvent(NodeContext *node, unsigned long first, unsigned long last)
{
	for (unsigned long port = first; port <= last; ++port)
		if (portEvent(node, port))
			return true;
	return false;
}

unsigned long zel::composition::nodeIndex(const std::string &identifier)
{
	return graph().find(identifier);
}

// Throws when the node or the port is not in the description, so a returned index is valid in the
// graph.
unsigned long zel::composition::portIndex(const std::string &node, const std::string &name)
{
	const Graph &g = graph();
	return g.port(g.find(node), name);
}

const char *zel::composition::publishedOutputIdentifier(const char *name)
{
	const Graph &g = graph();
	if (!name)
		return nullptr;
	auto found = g.outputByName.find(name);
	// Position 0 in the map is port 1, after refresh.
	return found == g.outputByName.end() ? nullptr : g.nodes[g.publishedOutputsNode].portIdentifiers[1 + found->second].c_str();
}

bool zel::composition::publishedOutputIsImage(const char *name)
{
	const Graph &g = graph();
	auto found = name ? g.outputByName.find(name) : g.outputByName.end();
	// Compares addresses: an output counts as an image when the description uses the imageType
	// object itself, not another table with the same name.
	return found != g.outputByName.end() && g.type(g.spec.publishedOutputs[found->second].type) == &imageType;
}

// Entry points ----------------------------------------------------------------------------------

void zelFreeChainWorkerContext(void *context)
{
	// Gives back the reference to the state that the trigger worker took for the chains, and frees
	// the identifier cell along with the record.
	auto *chain = static_cast<ChainWorkerContext *>(context);
	ZelRelease(chain->compositionState);
	free(chain->eventIdPtr);
	free(chain);
}

void zelSetup(void)
{
	TopState top;
	ZelCompositionState *state = top.get();
	const Graph &g = graph();
	// The order is needed: the metadata carries the functions that make the node contexts, and the
	// setup values are written into the ports of those contexts. One pass then brings all setup
	// values to the cabled ports, and the trigger functions come last.
	addNodeMetadata(state);
	zelInitContextForTopLevelComposition(state, true, 1);
	for (const PublishedPort &input : g.spec.publishedInputs)
		setPublishedInput(state, input.name.c_str(), input.setupValue.c_str(), false);
	passPublishedInputsOn(state, false);
	zelSetPortContextTriggerFunction(spunOff(state, publishedInputsTrigger), firePublishedInputsTrigger);
	zelSetPortContextTriggerFunction(spunOff(state, manuallyFirableTrigger), fireManuallyFirableTrigger);
}

void zelCleanup(void)
{
	TopState top;
	zelFiniContextForTopLevelComposition(top.get());
}

void zelInstanceInit(void)
{
	TopState top;
	ZelCompositionState *state = top.get();
	const Graph &g = graph();
	for (unsigned long index : g.instanceNodes) {
		json_object *diffElement = nullptr;
		// A node that survives a live update keeps its instance data.
		if (zelIsNodeBeingAddedOrReplaced(state, g.nodes[index].identifier.c_str(), &diffElement)) {
			NodeContext *context = zelGetNodeContext(state, index);
			// The state is put in thread-local storage just around the call, where code run by
			// initInstance can look it up without being passed it.
			zelAddCompositionStateToThreadLocalStorage(state);
			void *instance = g.nodes[index].spec->initInstance(context);
			zelRemoveCompositionStateFromThreadLocalStorage();
			// The instance sits behind a heap cell so that finiInstance can be given the cell and
			// may replace the pointer. The retain below is the node's own reference, given up in
			// zelInstanceFini.
			auto **cell = static_cast<void **>(malloc(sizeof(void *)));
			*cell = instance;
			zelSetNodeContextInstanceData(context, cell);
			ZelRetain(instance);
		}
		json_object_put(diffElement);
	}
}

void zelInstanceFini(void)
{
	TopState top;
	ZelCompositionState *state = top.get();
	const Graph &g = graph();
	for (unsigned long index : g.instanceNodes) {
		json_object *diffElement = nullptr;
		if (zelIsNodeBeingRemovedOrReplaced(state, g.nodes[index].identifier.c_str(), &diffElement)) {
			void **cell = zelGetNodeContextInstanceData(zelGetNodeContext(state, index));
			// Remembered because finiInstance may put another pointer in the cell. If it does not,
			// a count of 1 goes to 2, 1 and then 0. If it does, the old value loses the node's
			// reference and the new one is retained and released once.
			void *before = *cell;
			zelAddCompositionStateToThreadLocalStorage(state);
			if (g.nodes[index].spec->finiInstance)
				g.nodes[index].spec->finiInstance(cell);
			zelRemoveCompositionStateFromThreadLocalStorage();
			// Give up the node's reference: the value goes unless something else holds it.
			ZelRetain(*cell);
			ZelRelease(before);
			ZelRelease(*cell);
		}
		json_object_put(diffElement);
	}
}

// No node class has a trigger-start function: this returns once no event holds a node.
void zelInstanceTriggerStart(void)
{
	TopState top;
	claimAndReleaseAllNodes(top.get());
}

void zelInstanceTriggerStop(void)
{
	TopState top;
	ZelCompositionState *state = top.get();
	// Three steps, because trigger workers leave the group before their chains run. The first pass
	// waits out events that hold nodes, the group wait lets workers already scheduled start, and
	// the second pass waits for the chains those workers began.
	claimAndReleaseAllNodes(state);
	ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZelDispatchTime_forever);
	claimAndReleaseAllNodes(state);
}

void zelSetInputPortValue(const char *portIdentifier, const char *valueAsJson)
{
	TopState top;
	// All options are on: take the semaphore, pass published inputs on, report, and swap the old
	// value for the new. Unlike setPublishedInputPortValue, this runs on the calling thread and
	// does not go through the trigger queue.
	setPortValue(top.get(), portIdentifier, valueAsJson, true, true, true, true, true);
}

void zel_in__setWorker(void *workerContext)
{
	auto *context = static_cast<ZelPublishedInputWorkerContext *>(workerContext);
	// The fields are read out before the record is freed. The one flag decides three things: in a
	// running composition the set locks, passes the value on and reports it; during setup it just
	// stores, as zelSetup passes all inputs on together afterwards.
	ZelCompositionState *state = context->compositionState;
	const char *portIdentifier = context->inputPortIdentifier;
	const char *valueAsJson = context->valueAsString;
	bool flag = context->isCompositionRunning;
	free(context);
	setPortValue(state, portIdentifier, valueAsJson, flag, flag, flag, true, true);
}

// The names, types and details are filled in step by the Graph constructor, so entry i of each
// array describes the same port. The arrays belong to the static graph and must not be freed.
unsigned int getPublishedInputPortCount(void) { return static_cast<unsigned int>(graph().inputNames.size()); }
unsigned int getPublishedOutputPortCount(void) { return static_cast<unsigned int>(graph().outputNames.size()); }
// The runtime only reads these arrays.
const char **getPublishedInputPortNames(void) { return const_cast<const char **>(graph().inputNames.data()); }
const char **getPublishedOutputPortNames(void) { return const_cast<const char **>(graph().outputNames.data()); }
const char **getPublishedInputPortTypes(void) { return const_cast<const char **>(graph().inputTypes.data()); }
const char **getPublishedOutputPortTypes(void) { return const_cast<const char **>(graph().outputTypes.data()); }
const char **getPublishedInputPortDetails(void) { return const_cast<const char **>(graph().inputDetails.data()); }
const char **getPublishedOutputPortDetails(void) { return const_cast<const char **>(graph().outputDetails.data()); }

char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization)
{
	const char *portIdentifier = publishedInputIdentifier(portName);
	if (!portIdentifier)
		return nullptr;
	TopState top;
	return zelGetInputPortString(top.get(), portIdentifier, shouldUseInterprocessSerialization);
}

char *getPublishedOutputPortValue(const char *portName, int shouldUseInterprocessSerialization)
{
	const char *portIdentifier = publishedOutputIdentifier(portName);
	if (!portIdentifier)
		return nullptr;
	TopState top;
	return zelGetOutputPortString(top.get(), portIdentifier, shouldUseInterprocessSerialization);
}

void setPublishedInputPortValue(const char *portName, const char *valueAsJson)
{
	TopState top;
	setPublishedInput(top.get(), portName, valueAsJson, true);
}

void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount)
{
	TopState top;
	// Returns once the trigger worker is scheduled, without waiting for the event to finish. It
	// can block before that, while an earlier event still holds the trigger or the PublishedInputs
	// node.
	firePublishedInputs(top.get(), portNames, portNameCount);
}
