// composition/glimraEvents.cc: how one event travels through glimra.
//
// The published-inputs trigger's event runs five chains of one node each:
//   chain 0  PublishedInputs     (the trigger worker, inline)
//   chain 1  AllowChanges3       after chain 0
//   chain 2  AllowChanges2       after chain 0
//   chain 3  ImageWithShadertoy  after chains 0, 1, 2
//   chain 4  PublishedOutputs    after chain 3 (scheduled by chain 3's worker)
// Every step claims the nodes it feeds before it releases its own (hand over hand), so
// events pass through each node one at a time and never overtake each other.
#include "composition/glimra.h"

#include "node/zel.event.allowChanges2.h"
#include "node/zel.image.make.shadertoy.h"
#include "node/zel.in.published.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "graphics/ZelImage.h"
#include "values/ZelInteger.h"
#include "values/ZelReal.h"

#include <cstdlib>

using namespace glimra;

namespace glimra {
// Height takes the path PublishedInputs, AllowChanges3, then the shader node's height port. The
// number in the node name follows neither port order nor the width path, which runs through
// AllowChanges2.
const Cable heightCable{publishedInputs, PublishedInputsPort::heightOut, "PublishedInputs__heightOut", allowChanges3,
	AllowChangesPort::value, "AllowChanges3__value", typeInteger};
// Time is the one published input that goes straight to the shader node without an AllowChanges
// node between. This direct cable is why chain 0 must claim the shader node before it transmits.
const Cable timeCable{publishedInputs, PublishedInputsPort::timeOut, "PublishedInputs__timeOut", imageWithShadertoy,
	ShadertoyPort::globalTime, "ImageWithShadertoy__GlobalTime", typeReal};
const Cable widthCable{publishedInputs, PublishedInputsPort::widthOut, "PublishedInputs__widthOut", allowChanges2,
	AllowChangesPort::value, "AllowChanges2__value", typeInteger};
const Cable allowChanges3Cable{allowChanges3, AllowChangesPort::changedValue, "AllowChanges3__changedValue",
	imageWithShadertoy, ShadertoyPort::height, "ImageWithShadertoy__height", typeInteger};
const Cable allowChanges2Cable{allowChanges2, AllowChangesPort::changedValue, "AllowChanges2__changedValue",
	imageWithShadertoy, ShadertoyPort::width, "ImageWithShadertoy__width", typeInteger};
// The one cable whose value is reference counted, so copyAlongCable gives it a branch of its own.
const Cable imageCable{imageWithShadertoy, ShadertoyPort::shaderImage, "ImageWithShadertoy__shaderImage", publishedOutputs,
	PublishedOutputsPort::outputImage, "PublishedOutputs__outputImage", typeImage};
}

namespace {

// Returns heap text that the caller frees. The null default covers types that no cable here
// carries; a cable of a new type needs its own case, or its telemetry goes out without text.
char *summaryOf(TypeIndex type, void *storage)
{
	switch (type) {
	case typeInteger: return ZelInteger_getSummary(*static_cast<ZelInteger *>(storage));
	case typeReal: return ZelReal_getSummary(*static_cast<ZelReal *>(storage));
	case typeImage: return ZelImage_getSummary(*static_cast<ZelImage *>(storage));
	default: return nullptr;
	}
}

}

// Works on data alone and leaves event flags untouched. The caller must hold the claim on the
// receiving node, or another event could read the port while it is being written.
void glimra::copyAlongCable(ZelCompositionState *state, const Cable &cable)
{
	NodeContext *from = zelGetNodeContext(state, cable.fromNode);
	NodeContext *to = zelGetNodeContext(state, cable.toNode);
	if (cable.type == typeImage) {
		ZelImage value = portValue<ZelImage>(from, cable.fromPort);
		ZelImage &target = portValue<ZelImage>(to, cable.toPort);
		// Retain comes before release because both ports may already hold the same image. In the
		// other order the last reference could go away just before the image is stored again.
		ZelRetain(value);
		ZelRelease(target);
		target = value;
	} else {
		// Integers and reals are both 8 bytes of plain data.
		portValue<uint64_t>(to, cable.toPort) = portValue<uint64_t>(from, cable.fromPort);
	}
}

// With withEvent false the value is still copied, but the target's event flag stays as it was; it
// is not lowered. Both port reports are sent in either case, the output's before the copy and the
// input's after it.
void glimra::transmitAlongCable(ZelCompositionState *state, const Cable &cable, bool withEvent)
{
	NodeContext *from = zelGetNodeContext(state, cable.fromNode);
	bool inputWanted = zelShouldSendPortDataTelemetry(state, cable.toIdentifier);
	// One summary serves both ports, so interest in the input alone also makes the output report
	// carry data. The reverse does not hold: if only the output is watched, the input report gets
	// null.
	bool dataWanted = inputWanted || zelShouldSendPortDataTelemetry(state, cable.fromIdentifier);
	char *summary = dataWanted ? summaryOf(cable.type, zelGetPortContextData(zelGetNodeContextPortContext(from, cable.fromPort))) : nullptr;
	zelSendOutputPortsUpdated(state, cable.fromIdentifier, withEvent, dataWanted, summary);
	copyAlongCable(state, cable);
	if (withEvent)
		setPortEvent(zelGetNodeContext(state, cable.toNode), cable.toPort, true);
	zelSendInputPortsUpdated(state, cable.toIdentifier, withEvent, inputWanted, inputWanted ? summary : nullptr);
	// The summary is freed only after both reports have used it. When nobody wanted data it is
	// null, which free accepts.
	free(summary);
}

namespace {

// The transmit step: every output with an event goes along its cable, then all the node's
// event flags go down.
void transmit(ZelCompositionState *state, NodeIndex node, std::initializer_list<const Cable *> cables)
{
	NodeContext *context = zelGetNodeContext(state, node);
	for (const Cable *cable : cables)
		if (portEvent(context, cable->fromPort))
			transmitAlongCable(state, *cable, true);
	// The flags go down only after the cables have been walked, since the loop reads them. This
	// also clears the input flags, so the next event to claim the node starts with none left over
	// from this one.
	zelResetNodeContextEvents(context);
}

// Both bounds are inclusive and rely on the port enums listing refresh first, then the inputs,
// then the outputs. A port inserted into an enum changes what the ranges used by the execute steps
// cover.
bool anyEvent(NodeContext *context, unsigned long first, unsigned long last)
{
	for (unsigned long port = first; port <= last; ++port)
		if (portEvent(context, port))
			return true;
	return false;
}

// An event at `refresh` always reaches every output; with no event at any other input, the
// outputs carry just the refresh flag. The inputs follow `refresh`, up to `lastInput`.
void applyRefreshRule(NodeContext *context, unsigned long lastInput, unsigned long firstOutput, unsigned long lastOutput)
{
	constexpr unsigned long refreshPort = 0;
	bool refresh = portEvent(context, refreshPort);
	// For a node with one input: refresh alone or refresh with value raises the output; value
	// alone leaves the flag the node's function chose; no event at all lowers it.
	if (refresh || !anyEvent(context, refreshPort + 1, lastInput))
		for (unsigned long port = firstOutput; port <= lastOutput; ++port)
			setPortEvent(context, port, refresh);
}

// Runs a node class's instance function and moves the reference of the instance-data cell
// from what it held to what it holds now.
template <typename Call>
void runWithInstance(ZelCompositionState *state, NodeContext *context, Call call)
{
	// The cell is passed by address because the node's function may put a different instance in
	// it. The old pointer is kept here so that its reference can be dropped afterwards.
	void **cell = zelGetNodeContextInstanceData(context);
	void *before = *cell;
	// The state is attached to this thread only for the length of the call. Dispatch threads are
	// reused, so a state left attached would still be there when other work runs on the thread.
	zelAddCompositionStateToThreadLocalStorage(state);
	call(cell);
	zelRemoveCompositionStateFromThreadLocalStorage();
	// If the function kept the same instance, this retain and the release below cancel out, and
	// the count never touches zero in between. If it replaced the instance, the new one gains a
	// reference and the old one loses its own.
	ZelRetain(*cell);
	ZelRelease(before);
}

// Returns false when no event arrived, and the caller then skips the transmit step. A true result
// does not mean the output fires: with an event at value only, the node's function may leave
// changedValueEvent false, and nothing goes along the cable.
bool executeAllowChanges(ZelCompositionState *state, NodeIndex node, const char *identifier)
{
	NodeContext *context = zelGetNodeContext(state, node);
	using Port = AllowChangesPort;
	if (!anyEvent(context, Port::refresh, Port::value))
		return false;
	zelSendNodeExecutionStarted(state, identifier);
	bool changedValueEvent = false;
	runWithInstance(state, context, [&](void **cell) {
		zel_event_allowChanges2_ZelInteger__nodeInstanceEvent(reinterpret_cast<zel_event_allowChanges2_ZelInteger_Instance **>(cell),
			portValue<ZelInteger>(context, Port::value), portEvent(context, Port::value),
			&portValue<ZelInteger>(context, Port::changedValue), &changedValueEvent);
	});
	setPortEvent(context, Port::changedValue, changedValueEvent);
	applyRefreshRule(context, Port::value, Port::changedValue, Port::changedValue);
	zelSendNodeExecutionFinished(state, identifier);
	return true;
}

// Takes no reference itself: the caller retains the returned record once for each holder, and
// retains the state once on the record's behalf. zelFreeChainWorkerContext gives that state
// reference back.
glimra_ChainWorkerContext *makeChainWorkerContext(ZelCompositionState *state, unsigned long eventId)
{
	auto *context = static_cast<glimra_ChainWorkerContext *>(malloc(sizeof(glimra_ChainWorkerContext)));
	context->compositionState = state;
	context->eventIdPtr = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*context->eventIdPtr = eventId;
	ZelRegisterF(context, zelFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
	return context;
}

// The thread manager takes over the upstream array and frees it.
void scheduleChain(ZelCompositionState *state, glimra_ChainWorkerContext *context, ZelDispatchFunction worker,
	unsigned long eventId, unsigned long chainIndex, std::initializer_list<unsigned long> upstream)
{
	// The upstream list is copied to the heap because an initializer list's storage ends with the
	// calling expression, while the thread manager still needs the indices later.
	auto *upstreamChains = static_cast<unsigned long *>(malloc(upstream.size() * sizeof(unsigned long)));
	std::copy(upstream.begin(), upstream.end(), upstreamChains);
	zelScheduleChainWorker(state, ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), context, worker, 1, 1, eventId,
		chainIndex, upstreamChains, static_cast<int>(upstream.size()));
}

// Steps 1-5 of both trigger functions: a retained state of the event's own, the group the
// trigger stop waits on, and the worker handed to the thread manager.
void scheduleTrigger(NodeIndex node, ZelDispatchFunction worker, int maxThreads, int chainCount, bool newEventId)
{
	// Each event gets a state of its own, since the worker runs after this function has returned.
	// The reference taken here is the one the trigger worker releases as its last step.
	ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
	ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
	ZelRetain(state);
	// Entered before the worker is scheduled, so a stop that waits on the group also counts a
	// worker that is queued but has not begun. Each path through the workers leaves the group
	// exactly once.
	ZelDispatchGroup_enter(zelGetTriggerWorkersScheduled(state));
	// Without a new id, the event continues under the id stored as executing in the composition's
	// context, which is the id the nodes were claimed with. A different id here would make the
	// worker wait for nodes its own firing holds.
	unsigned long eventId = newEventId ? zelGetNextEventId(state) : zelGetNodeContextExecutingEventId(zelGetCompositionContext(state));
	auto *eventIdCell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*eventIdCell = eventId;
	ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state, nullptr, eventIdCell);
	PortContext *trigger = zelGetNodeContextPortContext(zelGetNodeContext(state, node), SpinOffPort::spunOff);
	zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(trigger), context, worker, 1, maxThreads, eventId, chainCount);
}

}

// Runs when the last chain worker drops the record. The state reference must be released before
// the record that holds its pointer is freed.
void zelFreeChainWorkerContext(void *context)
{
	auto *chain = static_cast<glimra_ChainWorkerContext *>(context);
	ZelRelease(chain->compositionState);
	free(chain->eventIdPtr);
	free(chain);
}

// Claims belong to events, not threads, so several workers of one event may ask for the same node
// and get true at once. With shouldBlock there is no overall time limit; without it, one attempt
// is made. An index with no node context gives false.
bool glimra__compositionWaitForNode(ZelCompositionState *state, unsigned long nodeIndex, unsigned long eventId, bool shouldBlock)
{
	NodeContext *context = zelGetNodeContext(state, nodeIndex);
	if (!context)
		return false;
	// A blocking wait is cut into slices of 1,000,000 ns, or 1 ms. After each slice the loop looks
	// at the claiming id again, because another worker of the same event may have got the node
	// meanwhile, and no signal would announce that.
	const int64_t waitNanoseconds = shouldBlock ? 1'000'000 : 0;
	bool keepTrying = true;
	for (;;) {
		if (zelGetNodeContextClaimingEventId(context) == eventId)
			return true;
		if (!keepTrying)
			return false;
		// On success the id is stored and the next pass returns true. When a non-blocking attempt
		// fails, keepTrying goes down, and the next pass checks the claim once more before it
		// returns false.
		if (ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(context), ZelDispatchTime_make(ZelDispatchTime_now, waitNanoseconds)) == 0)
			zelSetNodeContextClaimingEventId(context, eventId);
		else if (!shouldBlock)
			keepTrying = false;
	}
}

void glimra::releaseNode(ZelCompositionState *state, unsigned long nodeIndex)
{
	NodeContext *context = zelGetNodeContext(state, nodeIndex);
	if (!context)
		return;
	// The id is cleared while the semaphore is still held. If the signal came first, the next
	// event could store its id and then have it overwritten with 0.
	zelSetNodeContextClaimingEventId(context, 0);
	ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(context));
}

// Triggers ----------------------------------------------------------------------------------

void Top__glimra__PublishedInputsTrigger__spunOff(void)
{
	// Two threads at most: chains 1 and 2, which both wait only for chain 0, are the one pair that
	// can run side by side. The last argument, false, keeps the id of the firing.
	scheduleTrigger(publishedInputsTrigger, glimra__PublishedInputsTrigger__spunOff, 2, 5, false);
}

void Top__glimra__ManuallyFirableTrigger__spunOff(void)
{
	// No chains, because this trigger feeds no node; its worker only reports the event. Nothing
	// has been claimed beforehand, so the event takes a fresh id and the worker claims the node
	// itself.
	scheduleTrigger(manuallyFirableTrigger, glimra__ManuallyFirableTrigger__spunOff, 1, 0, true);
}

void glimra__PublishedInputsTrigger__spunOff(void *workerContext)
{
	auto *context = static_cast<ZelTriggerWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	unsigned long eventId = *context->eventIdPtr;
	ZelDispatchGroup group = zelGetTriggerWorkersScheduled(state);

	// Both nodes must be released here, since no chain worker will run to do it. Otherwise the
	// next firing would wait for them without end.
	if (zelIsPaused(state)) {
		// Dropped without telemetry; the nodes the firing claimed are free again.
		releaseNode(state, publishedInputs);
		releaseNode(state, publishedInputsTrigger);
		ZelDispatchGroup_leave(group);
		zelReturnThreadsForTriggerWorker(state, eventId);
	} else {
		// The trigger node is freed before the event has passed through the graph, so another
		// event can enter behind this one. It still cannot overtake, as PublishedInputs stays
		// claimed until its outputs have been handed on.
		releaseNode(state, publishedInputsTrigger);
		ZelDispatchGroup_leave(group);

		glimra_ChainWorkerContext *chain = makeChainWorkerContext(state, eventId);
		// This reference belongs to the chain record and the next one is this worker's own hold on
		// that record. The state therefore outlives the release at the end of this function while
		// chains are still running.
		ZelRetain(state);
		ZelRetain(chain);
		zelGrantThreadsToChain(state, 1, 1, eventId, 0);
		bool executed = PublishedInputs__execute(state, eventId, 0);
		// The three nodes fed by the cables of PublishedInputs are claimed before anything is
		// written to their ports. They are claimed even when no output fires, because the chains
		// run for each event and release them in any case.
		glimra__compositionWaitForNode(state, allowChanges2, eventId, true);
		glimra__compositionWaitForNode(state, allowChanges3, eventId, true);
		glimra__compositionWaitForNode(state, imageWithShadertoy, eventId, true);
		PublishedInputs__transmit(state, executed);
		releaseNode(state, publishedInputs);

		// One reference for each of the three workers, taken before scheduling because a worker
		// may finish at once. With this worker's own the count is 4, then 3 after its release;
		// chain 3 adds one for chain 4, and the last worker to finish frees the record.
		ZelRetain(chain);
		ZelRetain(chain);
		ZelRetain(chain);
		scheduleChain(state, chain, PublishedInputsTrigger__spunOff__AllowChanges3__worker, eventId, 1, {0});
		scheduleChain(state, chain, PublishedInputsTrigger__spunOff__AllowChanges2__worker, eventId, 2, {0});
		scheduleChain(state, chain, PublishedInputsTrigger__spunOff__ImageWithShadertoy__worker, eventId, 3, {0, 1, 2});
		// Chain 0 gives its thread back only after its transmit and release are done, as chains 1,
		// 2 and 3 name it as upstream.
		zelReturnThreadsForChainWorker(state, eventId, 0);
		ZelRelease(chain);
	}
	// The worker context is freed on both paths. The state pointer was copied out of it at the
	// start, so it can still be released afterwards.
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

void glimra__ManuallyFirableTrigger__spunOff(void *workerContext)
{
	auto *context = static_cast<ZelTriggerWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	unsigned long eventId = *context->eventIdPtr;
	// A paused event is dropped without being claimed or reported, so there is no node to release.
	// The group, the threads and the context are given back either way.
	if (!zelIsPaused(state)) {
		glimra__compositionWaitForNode(state, manuallyFirableTrigger, eventId, true);
		zelSendOutputPortsUpdated(state, "ManuallyFirableTrigger__spunOff", true, false, nullptr);
		releaseNode(state, manuallyFirableTrigger);
	}
	ZelDispatchGroup_leave(zelGetTriggerWorkersScheduled(state));
	zelReturnThreadsForTriggerWorker(state, eventId);
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

// Chain workers -----------------------------------------------------------------------------

namespace {

void runAllowChangesChain(void *workerContext, NodeIndex node, unsigned long chainIndex)
{
	auto *chain = static_cast<glimra_ChainWorkerContext *>(workerContext);
	ZelCompositionState *state = chain->compositionState;
	unsigned long eventId = *chain->eventIdPtr;
	bool executed = node == allowChanges3 ? AllowChanges3__execute(state, eventId, chainIndex)
										  : AllowChanges2__execute(state, eventId, chainIndex);
	// Chain 0 has normally claimed the shader node for this event already, so this returns at
	// once. Only chain 3 releases it, after chains 1 and 2. Those two may transmit at the same
	// time, but they write to different ports, height and width.
	glimra__compositionWaitForNode(state, imageWithShadertoy, eventId, true);
	if (node == allowChanges3)
		AllowChanges3__transmit(state, executed);
	else
		AllowChanges2__transmit(state, executed);
	// Released even when the node did not execute. If only timeOut fired, both AllowChanges nodes
	// have no event and send nothing, yet their claims from chain 0 must still end here.
	releaseNode(state, node);
	zelReturnThreadsForChainWorker(state, eventId, chainIndex);
	ZelRelease(chain);
}

}

void PublishedInputsTrigger__spunOff__AllowChanges3__worker(void *context)
{
	runAllowChangesChain(context, allowChanges3, 1);
}

void PublishedInputsTrigger__spunOff__AllowChanges2__worker(void *context)
{
	runAllowChangesChain(context, allowChanges2, 2);
}

void PublishedInputsTrigger__spunOff__ImageWithShadertoy__worker(void *workerContext)
{
	auto *chain = static_cast<glimra_ChainWorkerContext *>(workerContext);
	ZelCompositionState *state = chain->compositionState;
	unsigned long eventId = *chain->eventIdPtr;
	bool executed = ImageWithShadertoy__execute(state, eventId, 3);
	// First claim of PublishedOutputs for this event. It comes before the shader node is released,
	// so a later event cannot reach the outputs ahead of this one.
	glimra__compositionWaitForNode(state, publishedOutputs, eventId, true);
	ImageWithShadertoy__transmit(state, executed);
	releaseNode(state, imageWithShadertoy);
	// The extra reference is for chain 4 and must be taken while this worker still holds its own,
	// or the record could be freed before chain 4 reads it.
	ZelRetain(chain);
	scheduleChain(state, chain, PublishedInputsTrigger__spunOff__PublishedOutputs__worker, eventId, 4, {3});
	zelReturnThreadsForChainWorker(state, eventId, 3);
	ZelRelease(chain);
}

void PublishedInputsTrigger__spunOff__PublishedOutputs__worker(void *workerContext)
{
	auto *chain = static_cast<glimra_ChainWorkerContext *>(workerContext);
	ZelCompositionState *state = chain->compositionState;
	unsigned long eventId = *chain->eventIdPtr;
	bool executed = PublishedOutputs__execute(state, eventId, 4);
	PublishedOutputs__transmit(state, executed);
	// PublishedOutputs feeds no further node, so there is nothing to claim first. With this
	// release the event holds no node in the graph.
	releaseNode(state, publishedOutputs);
	zelReturnThreadsForChainWorker(state, eventId, 4);
	ZelRelease(chain);
}

// Execute and transmit steps ------------------------------------------------------------------

void glimra::runPublishedInputsNode(ZelCompositionState *state, NodeContext *context)
{
	using Port = PublishedInputsPort;
	// The node's function reports events through plain bools, while port flags are reached only
	// through a setter, so locals carry them across. The values need no such step: they are
	// written straight into the output ports.
	bool heightOutEvent = false, timeOutEvent = false, widthOutEvent = false;
	zelAddCompositionStateToThreadLocalStorage(state);
	zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__nodeEvent(
		portValue<ZelInteger>(context, Port::height), portEvent(context, Port::height),
		portValue<ZelReal>(context, Port::time), portEvent(context, Port::time),
		portValue<ZelInteger>(context, Port::width), portEvent(context, Port::width),
		&portValue<ZelInteger>(context, Port::heightOut), &heightOutEvent,
		&portValue<ZelReal>(context, Port::timeOut), &timeOutEvent,
		&portValue<ZelInteger>(context, Port::widthOut), &widthOutEvent);
	zelRemoveCompositionStateFromThreadLocalStorage();
	setPortEvent(context, Port::heightOut, heightOutEvent);
	setPortEvent(context, Port::timeOut, timeOutEvent);
	setPortEvent(context, Port::widthOut, widthOutEvent);
	// If only time has an event, the flags chosen by the node's function stand. If refresh has
	// one, heightOut, timeOut and widthOut all fire, whatever the function chose.
	applyRefreshRule(context, Port::width, Port::heightOut, Port::widthOut);
}

bool PublishedInputs__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	NodeContext *context = zelGetNodeContext(state, publishedInputs);
	// Ports 0 to 3 are tested, refresh to width. The output flags from 4 on do not count as a
	// reason to run.
	if (!anyEvent(context, PublishedInputsPort::refresh, PublishedInputsPort::width))
		return false;
	zelSendNodeExecutionStarted(state, "PublishedInputs");
	runPublishedInputsNode(state, context);
	zelSendNodeExecutionFinished(state, "PublishedInputs");
	return true;
}

void PublishedInputs__transmit(ZelCompositionState *state, bool executed)
{
	if (executed)
		transmit(state, publishedInputs, {&heightCable, &timeCable, &widthCable});
}

bool AllowChanges2__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	return executeAllowChanges(state, allowChanges2, "AllowChanges2");
}

void AllowChanges2__transmit(ZelCompositionState *state, bool executed)
{
	if (executed)
		transmit(state, allowChanges2, {&allowChanges2Cable});
}

bool AllowChanges3__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	return executeAllowChanges(state, allowChanges3, "AllowChanges3");
}

void AllowChanges3__transmit(ZelCompositionState *state, bool executed)
{
	if (executed)
		transmit(state, allowChanges3, {&allowChanges3Cable});
}

bool ImageWithShadertoy__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	using Port = ShadertoyPort;
	NodeContext *context = zelGetNodeContext(state, imageWithShadertoy);
	// The range here is wider than the one that sets the output event. An event at mousePosition,
	// port 10, lies within 0 to 11 and runs the node, but lies outside 0 to 9, so shaderImage does
	// not fire and nothing is transmitted.
	if (!anyEvent(context, Port::refresh, Port::mouseIsPressed))
		return false;
	zelSendNodeExecutionStarted(state, "ImageWithShadertoy");
	ZelImage &shaderImage = portValue<ZelImage>(context, Port::shaderImage);
	// The node's function overwrites the port's image through the pointer it is given, so the old
	// pointer is saved for its reference to be released afterwards.
	ZelImage imageBefore = shaderImage;
	runWithInstance(state, context, [&](void **cell) {
		zel_image_make_shadertoy__nodeInstanceEvent(reinterpret_cast<zel_image_make_shadertoy_Instance **>(cell),
			portValue<ZelText>(context, Port::fragmentShader), portEvent(context, Port::fragmentShader),
			portValue<ZelReal>(context, Port::globalTime),
			portValue<ZelImage>(context, Port::channel0), portValue<ZelImage>(context, Port::channel1),
			portValue<ZelImage>(context, Port::channel2), portValue<ZelImage>(context, Port::channel3),
			portValue<ZelInteger>(context, Port::width), portValue<ZelInteger>(context, Port::height),
			portValue<ZelImageColorDepth>(context, Port::colorDepth),
			portValue<ZelPoint2d>(context, Port::mousePosition), portValue<ZelBoolean>(context, Port::mouseIsPressed),
			portEvent(context, Port::mousePosition), portEvent(context, Port::mouseIsPressed),
			&shaderImage);
	});
	// The port takes its reference to the new image before the old one is dropped, which also
	// covers a function that leaves the same image in place.
	ZelRetain(shaderImage);
	ZelRelease(imageBefore);
	// Events that reach only the mouse ports run the node but do not leave it.
	setPortEvent(context, Port::shaderImage, anyEvent(context, Port::refresh, Port::colorDepth));
	zelSendNodeExecutionFinished(state, "ImageWithShadertoy");
	return true;
}

void ImageWithShadertoy__transmit(ZelCompositionState *state, bool executed)
{
	if (executed)
		transmit(state, imageWithShadertoy, {&imageCable});
}

bool PublishedOutputs__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	// This node has no function of its own to call, so execute only tells whether there is
	// something to report, and sends no started or finished telemetry.
	return anyEvent(zelGetNodeContext(state, publishedOutputs), PublishedOutputsPort::refresh, PublishedOutputsPort::gather);
}

void PublishedOutputs__transmit(ZelCompositionState *state, bool executed)
{
	if (!executed)
		return;
	using Port = PublishedOutputsPort;
	NodeContext *context = zelGetNodeContext(state, publishedOutputs);
	// The three ports are tested independently, so one event may cause several reports. Only
	// outputImage carries data; within the graph, imageCable raises the flag of that port alone.
	if (portEvent(context, Port::refresh))
		zelSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
	if (portEvent(context, Port::outputImage)) {
		// The summary is made for each image event without first asking whether the runner wants
		// data, unlike on the cables. The text is owned here and freed after sending.
		char *summary = ZelImage_getSummary(portValue<ZelImage>(context, Port::outputImage));
		zelSendPublishedOutputPortsUpdated(state, "outputImage", true, summary);
		free(summary);
	}
	if (portEvent(context, Port::gather))
		zelSendPublishedOutputPortsUpdated(state, "gather", false, nullptr);
	zelResetNodeContextEvents(context);
}
