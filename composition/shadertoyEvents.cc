// composition/shadertoyEvents.cc: how one event travels through shadertoy.
//
// The published-inputs trigger's event runs three chains of one node each:
//   chain 0  PublishedInputs            (the trigger worker, inline)
//   chain 1  ImageWithShadertoyProgram  after chain 0
//   chain 2  PublishedOutputs           after chain 1 (scheduled by chain 1's worker)
// Every step claims the node it feeds before it releases its own (hand over hand), so
// events pass through each node one at a time and never overtake each other.
#include "composition/shadertoy.h"

#include "node/zel.image.make.shadertoy.program.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntime.h"
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"
#include "runtime/ZelThreadManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace shadertoy;

namespace {

// Splits port types into counted object pointers, which need a retain and a release when copied,
// and plain values, which the copies below move as 8 raw bytes. A new counted type has to be added
// here, or its pointer would be copied without a reference.
bool isCounted(TypeIndex type)
{
	return type == typeImage || type == typeText;
}

}

// The caller must hold the program node's claim when events are running, since this overwrites a
// port that node reads while it draws.
void shadertoy::copyPublishedInput(ZelCompositionState *state, unsigned long i)
{
	void *from = zelGetPortContextData(zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsNode), publishedOutputPort(i)));
	void *to = zelGetPortContextData(zelGetNodeContextPortContext(zelGetNodeContext(state, imageWithShadertoyProgram), inputPort(i)));
	if (isCounted(publishedInputs[i].type)) {
		void *value = *static_cast<void **>(from);
		// Retain comes before release because both ports may already hold the same object;
		// releasing first could drop its last reference and leave `value` dangling.
		ZelRetain(value);
		ZelRelease(*static_cast<void **>(to));
		*static_cast<void **>(to) = value;
	} else
		memcpy(to, from, 8);
}

// Makes at most one summary and uses it for both ends of the cable. The input's type must be one
// that has type functions, because the lookup's result is used without a null test.
void shadertoy::transmitPublishedInput(ZelCompositionState *state, unsigned long i, bool withEvent)
{
	const char *output = publishedInputOutIdentifier(i).c_str();
	const char *input = programInputIdentifier(i).c_str();
	bool inputWanted = zelShouldSendPortDataTelemetry(state, input);
	// True when either end wants data, so a listener on the input alone also puts the summary into
	// the output's report. The reverse does not hold: the input's report carries it only when
	// `inputWanted` is set.
	bool dataWanted = inputWanted || zelShouldSendPortDataTelemetry(state, output);
	char *summary = nullptr;
	if (dataWanted)
		summary = typeFunctions(publishedInputs[i].type)->getSummary(zelGetPortContextData(
			zelGetNodeContextPortContext(zelGetNodeContext(state, publishedInputsNode), publishedOutputPort(i))));
	zelSendOutputPortsUpdated(state, output, withEvent, dataWanted, summary);
	copyPublishedInput(state, i);
	// Without an event the value still arrives, but its flag stays as it was, so the copy alone
	// gives the program node no reason to execute.
	if (withEvent)
		setPortEvent(zelGetNodeContext(state, imageWithShadertoyProgram), inputPort(i), true);
	zelSendInputPortsUpdated(state, input, withEvent, inputWanted, inputWanted ? summary : nullptr);
	free(summary);
}

namespace {

// Both bounds are inclusive, so callers pass the last port itself and not a count.
bool anyEvent(NodeContext *context, unsigned long first, unsigned long last)
{
	for (unsigned long port = first; port <= last; ++port)
		if (portEvent(context, port))
			return true;
	return false;
}

// An event at `refresh` always reaches every output; with no event at any other input, the
// outputs carry just the refresh flag.
void applyRefreshRule(NodeContext *context, unsigned long lastInput, unsigned long firstOutput, unsigned long lastOutput)
{
	// Three cases: an event at refresh raises every output flag; no event at all clears every
	// output flag; events at other inputs alone leave the flags as the caller set them. An event
	// at `width` only therefore flags just the `width` output.
	bool refresh = portEvent(context, refreshPort);
	if (refresh || !anyEvent(context, refreshPort + 1, lastInput))
		for (unsigned long port = firstOutput; port <= lastOutput; ++port)
			setPortEvent(context, port, refresh);
}

// The program node's input port of that name (a published input's name).
unsigned long programPort(const std::string &name)
{
	// Index 0 becomes port 1, as port 0 is refresh. The name must be a published input's: the
	// lookup's -1 would wrap round to port 0 and read the refresh port instead.
	return inputPort(static_cast<unsigned long>(publishedInputIndex(name.c_str())));
}

// The program node's input ports the event reads, looked up by name once rather than on
// every event (a hundred names among a hundred).
struct ProgramPorts
{
	// These structs hold port indices and not values, so one table serves every event and every
	// composition state.
	struct Channel
	{
		unsigned long image, filter, wrap, vFlip;
	};
	struct Binding
	{
		unsigned long source, filter, wrap, vFlip;
	};
	Channel channels[4];
	unsigned long shader, common, pressedKeys;
	unsigned long buffers[zel_image_make_shadertoy_program_bufferCount];
	// Indexed by pass, then by channel. `pictures` has the same layout but covers the buffer
	// passes only.
	Binding bindings[zel_image_make_shadertoy_program_maxPassCount][4];
	unsigned long pictures[zel_image_make_shadertoy_program_bufferCount][4];
	unsigned long width, height, time, timeDelta, frame, frameRate, mouseX, mouseY, mouseClickX, mouseClickY, date,
		colorDepth, alpha;

	ProgramPorts()
	{
		for (int i = 0; i < 4; ++i) {
			std::string channel = "channel" + std::to_string(i);
			channels[i] = {programPort(channel), programPort(channel + "Filter"), programPort(channel + "Wrap"),
				programPort(channel + "VFlip")};
		}
		shader = programPort("shader");
		common = programPort("common");
		pressedKeys = programPort("pressedKeys");
		// The order must match the pass numbering: the buffers first, then the Image pass. The
		// loops below index this array up to the buffer count and the pass count.
		const char *const passNames[] = {"bufferA", "bufferB", "bufferC", "bufferD", "image"};
		for (int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
			buffers[b] = programPort(passNames[b]);
		for (int p = 0; p < zel_image_make_shadertoy_program_maxPassCount; ++p)
			for (int c = 0; c < 4; ++c) {
				// For pass 1 and channel 2 the source port is `bufferBChannel2`, its filter
				// `bufferBChannel2Filter` and its picture `bufferBChannel2Picture`. For the Image
				// pass the source is `imageChannel2`, while the filter is `channel2Filter`.
				std::string name = std::string(passNames[p]) + "Channel" + std::to_string(c);
				// The Image pass samples with the settings named after the channel alone.
				std::string settings = p == zel_image_make_shadertoy_program_imagePass ? "channel" + std::to_string(c) : name;
				bindings[p][c] = {programPort(name), programPort(settings + "Filter"), programPort(settings + "Wrap"),
					programPort(settings + "VFlip")};
				if (p < zel_image_make_shadertoy_program_bufferCount)
					pictures[p][c] = programPort(name + "Picture");
			}
		width = programPort("width");
		height = programPort("height");
		time = programPort("time");
		timeDelta = programPort("timeDelta");
		frame = programPort("frame");
		frameRate = programPort("frameRate");
		mouseX = programPort("mouseX");
		mouseY = programPort("mouseY");
		mouseClickX = programPort("mouseClickX");
		mouseClickY = programPort("mouseClickY");
		date = programPort("date");
		colorDepth = programPort("colorDepth");
		alpha = programPort("alpha");
	}
};

const ProgramPorts &programPorts()
{
	// Built on the first call and kept for the life of the process; C++ guarantees that concurrent
	// first callers wait for one construction.
	static const ProgramPorts ports;
	return ports;
}

// The record's free function releases the state, but nothing here retains it, so the caller must
// pair this call with a ZelRetain of the state. The caller must also retain the record for each
// worker that will use it.
shadertoy_ChainWorkerContext *makeChainWorkerContext(ZelCompositionState *state, unsigned long eventId)
{
	auto *context = static_cast<shadertoy_ChainWorkerContext *>(malloc(sizeof(shadertoy_ChainWorkerContext)));
	context->compositionState = state;
	context->eventIdPtr = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*context->eventIdPtr = eventId;
	ZelRegisterF(context, shadertoy__freeChainWorkerContext, nullptr, 0, nullptr, nullptr);
	return context;
}

// The thread manager takes over the upstream array and frees it.
void scheduleChain(ZelCompositionState *state, shadertoy_ChainWorkerContext *context, ZelDispatchFunction worker,
	unsigned long eventId, unsigned long chainIndex, unsigned long upstream)
{
	// On the heap because the array has to outlive this call. It holds one entry, which matches
	// the count of 1 passed last.
	auto *upstreamChains = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	upstreamChains[0] = upstream;
	zelScheduleChainWorker(state, ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), context, worker, 1, 1, eventId,
		chainIndex, upstreamChains, 1);
}

// A retained state of the event's own, the group the trigger stop waits on, and the worker
// handed to the thread manager.
void scheduleTrigger(NodeIndex node, ZelDispatchFunction worker, int chainCount, bool newEventId)
{
	// The event gets its own state record, freed when its last reference goes. The reference taken
	// here belongs to the trigger worker, which drops it as its last step.
	ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
	ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
	ZelRetain(state);
	// Entered before the worker is scheduled, so whoever waits on the group cannot miss a worker
	// that is still queued. Each trigger worker must leave the group exactly once, on its paused
	// path too.
	ZelDispatchGroup_enter(zelGetTriggerWorkersScheduled(state));
	// Without a new identifier, the event runs under the one already stored in the composition's
	// context. The firing must have stored it beforehand and claimed the nodes under it, since the
	// claims are matched by this number.
	unsigned long eventId = newEventId ? zelGetNextEventId(state) : zelGetNodeContextExecutingEventId(zelGetCompositionContext(state));
	auto *eventIdCell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*eventIdCell = eventId;
	ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state, nullptr, eventIdCell);
	PortContext *trigger = zelGetNodeContextPortContext(zelGetNodeContext(state, node), TriggerPort::spunOff);
	zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(trigger), context, worker, 1, 1, eventId, chainCount);
}

}

void shadertoy__freeChainWorkerContext(void *context)
{
	auto *chain = static_cast<shadertoy_ChainWorkerContext *>(context);
	// Gives back the reference the trigger worker took on the state just before it began sharing
	// this record.
	ZelRelease(chain->compositionState);
	// The cell goes before the record, because its address is read from the record.
	free(chain->eventIdPtr);
	free(chain);
}

// Claims a node for an event, not for a thread: any worker of the same event finds the claim
// already made and returns at once. A blocking call returns false only when the node does not
// exist; otherwise it keeps trying until the claim is made.
bool shadertoy__compositionWaitForNode(ZelCompositionState *state, unsigned long nodeIndex, unsigned long eventId, bool shouldBlock)
{
	NodeContext *context = zelGetNodeContext(state, nodeIndex);
	if (!context)
		return false;
	// Blocking callers wait in slices of 1,000,000 ns, that is 1 ms, and look at the claiming
	// event again after each slice. This lets them notice a claim made meanwhile by another worker
	// of their own event.
	const int64_t waitNanoseconds = shouldBlock ? 1'000'000 : 0;
	bool keepTrying = true;
	for (;;) {
		// Also the way out after a successful wait: the claim is stored at the bottom of the loop
		// and recognised here on the next round.
		if (zelGetNodeContextClaimingEventId(context) == eventId)
			return true;
		if (!keepTrying)
			return false;
		// A result of 0 means the semaphore was obtained; anything else is a timeout. A
		// non-blocking caller then gets one last look at the claim before the loop gives up.
		if (ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(context), ZelDispatchTime_make(ZelDispatchTime_now, waitNanoseconds)) == 0)
			zelSetNodeContextClaimingEventId(context, eventId);
		else if (!shouldBlock)
			keepTrying = false;
	}
}

// Call only while the event holds the node: the holder is not checked, and an extra signal would
// let two events in at once.
void shadertoy::releaseNode(ZelCompositionState *state, unsigned long nodeIndex)
{
	NodeContext *context = zelGetNodeContext(state, nodeIndex);
	if (!context)
		return;
	// Cleared before the signal. In the other order the next event could store its identifier
	// first and have it wiped by this 0, after which it would wait for a semaphore it already
	// holds.
	zelSetNodeContextClaimingEventId(context, 0);
	ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(context));
}

// Triggers ----------------------------------------------------------------------------------

void Top__shadertoy__PublishedInputsTrigger__spunOff(void)
{
	// Three chains, run under the event identifier the firing prepared.
	scheduleTrigger(publishedInputsTrigger, shadertoy__PublishedInputsTrigger__spunOff, 3, false);
}

void Top__shadertoy__ManuallyFirableTrigger__spunOff(void)
{
	// No chains, as this trigger feeds no node, and a new event identifier, as its firing prepares
	// nothing.
	scheduleTrigger(manuallyFirableTrigger, shadertoy__ManuallyFirableTrigger__spunOff, 0, true);
}

// Enters with the trigger node and the published-inputs node already claimed by the firing. Runs
// chain 0 inline, then hands the event to chain 1, and leaves neither claim behind on either path.
void shadertoy__PublishedInputsTrigger__spunOff(void *workerContext)
{
	auto *context = static_cast<ZelTriggerWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	unsigned long eventId = *context->eventIdPtr;
	ZelDispatchGroup group = zelGetTriggerWorkersScheduled(state);

	if (zelIsPaused(state)) {
		// Dropped without telemetry; the nodes the firing claimed are free again.
		releaseNode(state, publishedInputsNode);
		releaseNode(state, publishedInputsTrigger);
		ZelDispatchGroup_leave(group);
		zelReturnThreadsForTriggerWorker(state, eventId);
	} else {
		// The trigger node is let go at once, so the next firing can claim it while this event is
		// still travelling. That firing is then held back by the published-inputs node, which
		// stays claimed until its values have been passed on.
		releaseNode(state, publishedInputsTrigger);
		// Left before the chains run: waiting on the group means waiting for the workers to start,
		// not for their events to finish.
		ZelDispatchGroup_leave(group);

		shadertoy_ChainWorkerContext *chain = makeChainWorkerContext(state, eventId);
		// This reference belongs to the chain record and keeps the state alive for chains 1 and 2
		// after this worker has dropped its own.
		ZelRetain(state);
		ZelRetain(chain);
		zelGrantThreadsToChain(state, 1, 1, eventId, 0);
		bool executed = PublishedInputs__execute(state, eventId, 0);
		// The program node must be claimed before transmit writes to its ports, as an earlier
		// event may still be drawing from them. Holding both nodes here is what keeps events in
		// order.
		shadertoy__compositionWaitForNode(state, imageWithShadertoyProgram, eventId, true);
		PublishedInputs__transmit(state, executed);
		releaseNode(state, publishedInputsNode);

		// A second reference, for the chain 1 worker, taken before scheduling because that worker
		// may finish and release it before this function goes on.
		ZelRetain(chain);
		scheduleChain(state, chain, PublishedInputsTrigger__spunOff__ImageWithShadertoyProgram__worker, eventId, 1, 0);
		zelReturnThreadsForChainWorker(state, eventId, 0);
		ZelRelease(chain);
	}
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

void shadertoy__ManuallyFirableTrigger__spunOff(void *workerContext)
{
	auto *context = static_cast<ZelTriggerWorkerContext *>(workerContext);
	ZelCompositionState *state = context->compositionState;
	unsigned long eventId = *context->eventIdPtr;
	if (!zelIsPaused(state)) {
		// The worker makes this claim itself, unlike the published-inputs trigger, whose nodes are
		// claimed by the firing.
		shadertoy__compositionWaitForNode(state, manuallyFirableTrigger, eventId, true);
		zelSendOutputPortsUpdated(state, "ManuallyFirableTrigger__spunOff", true, false, nullptr);
		releaseNode(state, manuallyFirableTrigger);
	}
	// Reached whether or not the composition is paused; skipping it would leave anyone waiting on
	// the group stuck.
	ZelDispatchGroup_leave(zelGetTriggerWorkersScheduled(state));
	zelReturnThreadsForTriggerWorker(state, eventId);
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

// Chain workers -----------------------------------------------------------------------------

void PublishedInputsTrigger__spunOff__ImageWithShadertoyProgram__worker(void *workerContext)
{
	// The program node was claimed for this event by the trigger worker. Even when nothing
	// executes, the outputs node is still claimed and chain 2 scheduled, so that each claim is
	// released by the worker that expects to hold it.
	auto *chain = static_cast<shadertoy_ChainWorkerContext *>(workerContext);
	ZelCompositionState *state = chain->compositionState;
	unsigned long eventId = *chain->eventIdPtr;
	bool executed = ImageWithShadertoyProgram__execute(state, eventId, 1);
	// Claimed only after the drawing, so the outputs node stays free for the event ahead while
	// this one draws.
	shadertoy__compositionWaitForNode(state, publishedOutputs, eventId, true);
	ImageWithShadertoyProgram__transmit(state, executed);
	releaseNode(state, imageWithShadertoyProgram);
	ZelRetain(chain);
	scheduleChain(state, chain, PublishedInputsTrigger__spunOff__PublishedOutputs__worker, eventId, 2, 1);
	zelReturnThreadsForChainWorker(state, eventId, 1);
	ZelRelease(chain);
}

void PublishedInputsTrigger__spunOff__PublishedOutputs__worker(void *workerContext)
{
	// Last stop of the event: no further node is claimed, and once the other workers have let go
	// too, releasing the record frees it and drops its reference on the state.
	auto *chain = static_cast<shadertoy_ChainWorkerContext *>(workerContext);
	ZelCompositionState *state = chain->compositionState;
	unsigned long eventId = *chain->eventIdPtr;
	bool executed = PublishedOutputs__execute(state, eventId, 2);
	PublishedOutputs__transmit(state, executed);
	releaseNode(state, publishedOutputs);
	zelReturnThreadsForChainWorker(state, eventId, 2);
	ZelRelease(chain);
}

// Execute and transmit steps ------------------------------------------------------------------

void shadertoy::runPublishedInputsNode(NodeContext *context)
{
	for (unsigned long i = 0; i < publishedInputCount; ++i) {
		if (!portEvent(context, inputPort(i)))
			continue;
		void *from = zelGetPortContextData(zelGetNodeContextPortContext(context, inputPort(i)));
		void *to = zelGetPortContextData(zelGetNodeContextPortContext(context, publishedOutputPort(i)));
		if (isCounted(publishedInputs[i].type)) {
			void *value = *static_cast<void **>(from);
			// Retained first for the same reason as on the cable: input and output may hold the
			// same object.
			ZelRetain(value);
			ZelRelease(*static_cast<void **>(to));
			*static_cast<void **>(to) = value;
		} else
			memcpy(to, from, 8);
		setPortEvent(context, publishedOutputPort(i), true);
	}
	// With 120 published inputs, the inputs are ports 1 to 120 and the outputs ports 121 to 240. A
	// refresh flags all outputs, but those whose input had no event keep their earlier value.
	applyRefreshRule(context, publishedInputCount, publishedOutputPort(0), publishedOutputPort(publishedInputCount - 1));
}

bool PublishedInputs__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	NodeContext *context = zelGetNodeContext(state, publishedInputsNode);
	if (!anyEvent(context, refreshPort, publishedInputCount))
		return false;
	zelSendNodeExecutionStarted(state, "PublishedInputs");
	runPublishedInputsNode(context);
	zelSendNodeExecutionFinished(state, "PublishedInputs");
	return true;
}

void PublishedInputs__transmit(ZelCompositionState *state, bool executed)
{
	if (!executed)
		return;
	NodeContext *context = zelGetNodeContext(state, publishedInputsNode);
	for (unsigned long i = 0; i < publishedInputCount; ++i)
		if (portEvent(context, publishedOutputPort(i)))
			transmitPublishedInput(state, i, true);
	// Flags are cleared while the node is still claimed, so the next event starts with none left
	// over from this one.
	zelResetNodeContextEvents(context);
}

bool ImageWithShadertoyProgram__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	NodeContext *context = zelGetNodeContext(state, imageWithShadertoyProgram);
	if (!anyEvent(context, refreshPort, publishedInputCount))
		return false;
	zelSendNodeExecutionStarted(state, "ImageWithShadertoyProgram");
	const ProgramPorts &ports = programPorts();
	ZelImage channels[4];
	ZelImageFilter filters[4];
	ZelImageWrapMode wraps[4];
	ZelBoolean vFlips[4];
	// The values are borrowed without a retain; the node's claim keeps its ports from being
	// replaced until the event has moved on.
	for (int i = 0; i < 4; ++i) {
		channels[i] = portValue<ZelImage>(context, ports.channels[i].image);
		filters[i] = portValue<ZelImageFilter>(context, ports.channels[i].filter);
		wraps[i] = portValue<ZelImageWrapMode>(context, ports.channels[i].wrap);
		vFlips[i] = portValue<ZelBoolean>(context, ports.channels[i].vFlip);
	}
	zel_image_make_shadertoy_program_Passes passes;
	// A program text with an event may not compile: then the compiler's words go to the runner.
	bool programEvent = portEvent(context, ports.shader);
	// Reads a program text and notes whether it came with an event. `pressedKeys` is read without
	// it, so a key press alone does not cause compile errors to be reported.
	auto textInput = [&](unsigned long port) {
		programEvent = programEvent || portEvent(context, port);
		return portValue<ZelText>(context, port);
	};
	passes.common = textInput(ports.common);
	passes.pressedKeys = portValue<ZelText>(context, ports.pressedKeys);
	for (int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
		passes.buffers[b] = textInput(ports.buffers[b]);
	for (int p = 0; p < zel_image_make_shadertoy_program_maxPassCount; ++p)
		for (int c = 0; c < 4; ++c) {
			const ProgramPorts::Binding &from = ports.bindings[p][c];
			zel_image_make_shadertoy_program_Binding &binding = passes.bindings[p][c];
			binding.source = zel_image_make_shadertoy_program__sourceFromText(portValue<ZelText>(context, from.source));
			binding.filter = portValue<ZelImageFilter>(context, from.filter);
			binding.wrap = portValue<ZelImageWrapMode>(context, from.wrap);
			binding.vFlip = portValue<ZelBoolean>(context, from.vFlip);
			if (p < zel_image_make_shadertoy_program_bufferCount)
				passes.pictures[p][c] = portValue<ZelImage>(context, ports.pictures[p][c]);
		}

	// A reference to the port's own storage, which the node function writes to. The old image and
	// the old instance are therefore saved first, so they can be released afterwards.
	ZelImage &outputImage = portValue<ZelImage>(context, outputImagePort);
	ZelImage imageBefore = outputImage;
	void **cell = zelGetNodeContextInstanceData(context);
	void *instanceBefore = *cell;
	// Attached to this thread for the length of the node function's call and removed right after,
	// so that the state does not linger on a pooled thread.
	zelAddCompositionStateToThreadLocalStorage(state);
	zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell),
		portValue<ZelText>(context, ports.shader), &passes, portValue<ZelInteger>(context, ports.width),
		portValue<ZelInteger>(context, ports.height), portValue<ZelReal>(context, ports.time),
		portValue<ZelReal>(context, ports.timeDelta), portValue<ZelInteger>(context, ports.frame),
		portValue<ZelReal>(context, ports.frameRate), portValue<ZelReal>(context, ports.mouseX),
		portValue<ZelReal>(context, ports.mouseY), portValue<ZelReal>(context, ports.mouseClickX),
		portValue<ZelReal>(context, ports.mouseClickY), portValue<ZelTime>(context, ports.date),
		portValue<ZelImageColorDepth>(context, ports.colorDepth), portValue<ZelImageAlpha>(context, ports.alpha),
		channels, filters, wraps, vFlips, &outputImage);
	zelRemoveCompositionStateFromThreadLocalStorage();
	// A new program that does not compile is reported to the runner, each issue with its
	// pass and the line in that pass's text.
	if (programEvent)
		if (const char *errors = zel_image_make_shadertoy_program__getAllCompileErrors(
				static_cast<zel_image_make_shadertoy_program_Instance *>(*cell)))
			zelSendError(state, (std::string("The program did not compile:\n") + errors).c_str());
	// Asked on every execution, whereas compile errors are sent only when a program text had an
	// event.
	if (const char *sizeError = zel_image_make_shadertoy_program__getSizeError(
			static_cast<zel_image_make_shadertoy_program_Instance *>(*cell)))
		zelSendError(state, sizeError);
	// New values are retained before the old ones are released. If the call kept the same instance
	// or image, the two steps cancel out and the count never touches zero in between.
	ZelRetain(*cell);
	ZelRelease(instanceBefore);
	ZelRetain(outputImage);
	ZelRelease(imageBefore);
	// Raised on every execution, including one whose program failed to compile, so the event still
	// reaches the published output.
	setPortEvent(context, outputImagePort, true);
	zelSendNodeExecutionFinished(state, "ImageWithShadertoyProgram");
	return true;
}

// Needs the claims on both the program node and the outputs node, since it reads one and writes
// the other. Afterwards both ports hold their own reference to the image.
void ImageWithShadertoyProgram__transmit(ZelCompositionState *state, bool executed)
{
	if (!executed)
		return;
	NodeContext *context = zelGetNodeContext(state, imageWithShadertoyProgram);
	if (portEvent(context, outputImagePort)) {
		const char *output = "ImageWithShadertoyProgram__outputImage";
		const char *input = "PublishedOutputs__outputImage";
		ZelImage image = portValue<ZelImage>(context, outputImagePort);
		bool inputWanted = zelShouldSendPortDataTelemetry(state, input);
		bool dataWanted = inputWanted || zelShouldSendPortDataTelemetry(state, output);
		char *summary = dataWanted ? ZelImage_getSummary(image) : nullptr;
		zelSendOutputPortsUpdated(state, output, true, dataWanted, summary);
		NodeContext *outputs = zelGetNodeContext(state, publishedOutputs);
		ZelImage &target = portValue<ZelImage>(outputs, PublishedOutputsPort::outputImage);
		// Retain first, as the outputs node may already hold this very image.
		ZelRetain(image);
		ZelRelease(target);
		target = image;
		setPortEvent(outputs, PublishedOutputsPort::outputImage, true);
		zelSendInputPortsUpdated(state, input, true, inputWanted, inputWanted ? summary : nullptr);
		free(summary);
	}
	zelResetNodeContextEvents(context);
}

bool PublishedOutputs__execute(ZelCompositionState *state, unsigned long, unsigned long)
{
	// Covers ports 0 to 2: refresh, the image and gather.
	return anyEvent(zelGetNodeContext(state, publishedOutputs), PublishedOutputsPort::refresh,
		PublishedOutputsPort::gather);
}

void PublishedOutputs__transmit(ZelCompositionState *state, bool executed)
{
	if (!executed)
		return;
	NodeContext *context = zelGetNodeContext(state, publishedOutputs);
	// Refresh and gather are reported as bare events, without data; the image below is reported
	// with a summary, made whenever its port has an event.
	if (portEvent(context, PublishedOutputsPort::refresh))
		zelSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
	if (portEvent(context, PublishedOutputsPort::outputImage)) {
		char *summary = ZelImage_getSummary(portValue<ZelImage>(context, PublishedOutputsPort::outputImage));
		zelSendPublishedOutputPortsUpdated(state, "outputImage", true, summary);
		free(summary);
	}
	if (portEvent(context, PublishedOutputsPort::gather))
		zelSendPublishedOutputPortsUpdated(state, "gather", false, nullptr);
	zelResetNodeContextEvents(context);
}
