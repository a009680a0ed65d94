// runtime/ZelRuntimeContext.cc
#include "runtime/ZelRuntimeContext.h"

#include "platform/ZelEventLoop.h"
#include "platform/ZelLog.h"

#include <cstdlib>
#include <unordered_set>

namespace {

// Creates, links and frees the records that hold the run-time state of a node and its ports, and
// gives access to their fields. Records start zeroed, and a null pointer in a field means that the
// node or port has no such part, which the freeing functions rely on. Port contexts are made one
// at a time and then handed to a node as an array; from then on, freeing the node, or giving it an
// array that leaves them out, frees them. Indexed access is checked against the stored counts,
// while the field accessors need a non-null record.
template <typename T>
T *allocateZeroed(size_t count)
{
	auto *memory = static_cast<T *>(calloc(count, sizeof(T)));
	// Aborting here lets callers use the result without a null check. It also covers a count *
	// sizeof(T) that overflows, which calloc answers with null.
	if (!memory)
		abort();
	return memory;
}

void freePortContexts(NodeContext *nodeContext)
{
	for (size_t i = 0; i < nodeContext->portContextCount; ++i)
		zelFreePortContext(nodeContext->portContexts[i]);
	free(nodeContext->portContexts);
	// Clearing the pointer and the count together leaves the node with a valid empty list instead
	// of a pointer to freed memory.
	nodeContext->portContexts = nullptr;
	nodeContext->portContextCount = 0;
}

}

PortContext *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName)
{
	auto *portContext = allocateZeroed<PortContext>(1);
	portContext->data = data;
	// On a port that is not a trigger, both fields stay null from the zeroed allocation, so their
	// getters answer null and freeing skips them.
	if (isTrigger) {
		portContext->triggerQueue = ZelDispatchQueue_make(triggerQueueName ? triggerQueueName : "",
			ZelEventLoop_getDispatchInteractiveAttribute());
		portContext->triggerSemaphore = ZelDispatchSemaphore_make(1);
	}
	return portContext;
}

void zelFreePortContext(PortContext *portContext)
{
	if (!portContext)
		return;
	// Retained storage belongs to another holder by now, so freeing it here would leave that
	// holder with a dangling pointer. This frees the storage block only, not anything that a value
	// inside it points to.
	if (!portContext->dataRetained)
		free(portContext->data);
	if (portContext->triggerQueue)
		ZelDispatch_release(portContext->triggerQueue);
	if (portContext->triggerSemaphore)
		ZelDispatch_release(portContext->triggerSemaphore);
	free(portContext);
}

void zelSetPortContextEvent(PortContext *portContext, bool event)
{
	portContext->event = event;
}

bool zelGetPortContextEvent(PortContext *portContext)
{
	return portContext->event;
}

// Swaps the pointer only. The retained flag stays as it was, so a context already marked retained
// will not free the new storage either.
void zelSetPortContextData(PortContext *portContext, void *data)
{
	portContext->data = data;
}

void *zelGetPortContextData(PortContext *portContext)
{
	return portContext->data;
}

void zelSetPortContextTriggerFunction(PortContext *portContext, ZelTriggerFunction triggerFunction)
{
	portContext->triggerFunction = triggerFunction;
}

ZelTriggerFunction zelGetPortContextTriggerFunction(PortContext *portContext)
{
	return portContext->triggerFunction;
}

ZelDispatchQueue zelGetPortContextTriggerQueue(PortContext *portContext)
{
	return portContext->triggerQueue;
}

ZelDispatchSemaphore zelGetPortContextTriggerSemaphore(PortContext *portContext)
{
	return portContext->triggerSemaphore;
}

void zelRetainPortContextData(PortContext *portContext)
{
	portContext->dataRetained = true;
}

NodeContext *zelCreateNodeContext(bool hasInstanceData, bool isComposition, unsigned long outputEventCount)
{
	auto *nodeContext = allocateZeroed<NodeContext>(1);
	// The cell is a single void pointer that starts null. Freeing the node frees the cell, not
	// what it points to.
	if (hasInstanceData)
		nodeContext->instanceData = allocateZeroed<void *>(1);
	nodeContext->semaphore = ZelDispatchSemaphore_make(1);
	// Other nodes keep a null flag array and a count of 0, whatever outputEventCount was passed,
	// so the index checks refuse each index before the null array is touched.
	if (isComposition) {
		nodeContext->executingGroup = ZelDispatchGroup_make();
		// calloc of 0 may answer null or a unique pointer; either is freed alike.
		nodeContext->outputEvents = allocateZeroed<bool>(outputEventCount ? outputEventCount : 1);
		// Stores the count asked for, not the length allocated: with 0 outputs one flag is
		// allocated, yet index 0 is still refused.
		nodeContext->outputEventCount = outputEventCount;
	}
	return nodeContext;
}

void zelFreeNodeContext(NodeContext *nodeContext)
{
	if (!nodeContext)
		return;
	freePortContexts(nodeContext);
	free(nodeContext->instanceData);
	free(nodeContext->outputEvents);
	if (nodeContext->semaphore)
		ZelDispatch_release(nodeContext->semaphore);
	if (nodeContext->executingGroup)
		ZelDispatch_release(nodeContext->executingGroup);
	free(nodeContext);
}

void zelSetNodeContextPortContexts(NodeContext *nodeContext, PortContext **portContexts, unsigned long count)
{
	// Without an array there are no entries, so a stray count must not reach the range below or
	// the stored count.
	if (!portContexts)
		count = 0;
	// Handing back the same array changes only the count. With a different one, replacing [A, B]
	// by [B, C] frees A, keeps B, and then frees the old array itself.
	if (nodeContext->portContexts != portContexts) {
		// A caller that grows or reorders the ports hands back contexts it already gave us;
		// only those the new array leaves out stop being the node's.
		std::unordered_set<PortContext *> kept(portContexts, portContexts + count);
		for (size_t i = 0; i < nodeContext->portContextCount; ++i)
			if (!kept.count(nodeContext->portContexts[i]))
				zelFreePortContext(nodeContext->portContexts[i]);
		free(nodeContext->portContexts);
	}
	nodeContext->portContexts = portContexts;
	nodeContext->portContextCount = count;
}

PortContext *zelGetNodeContextPortContext(NodeContext *nodeContext, unsigned long index)
{
	if (index >= nodeContext->portContextCount) {
		ZEL_LOG("Port index %lu is out of range (%zu ports)", index, nodeContext->portContextCount);
		return nullptr;
	}
	return nodeContext->portContexts[index];
}

void zelSetNodeContextInstanceData(NodeContext *nodeContext, void **instanceData)
{
	// Setting the cell the node already holds must not free it, because the node goes on using it.
	if (nodeContext->instanceData != instanceData)
		free(nodeContext->instanceData);
	nodeContext->instanceData = instanceData;
}

void **zelGetNodeContextInstanceData(NodeContext *nodeContext)
{
	return nodeContext->instanceData;
}

ZelDispatchSemaphore zelGetNodeContextSemaphore(NodeContext *nodeContext)
{
	return nodeContext->semaphore;
}

// Claiming compares the claiming event without holding the claim lock, so the identifiers are
// read and written atomically.
void zelSetNodeContextClaimingEventId(NodeContext *nodeContext, unsigned long claimingEventId)
{
	// The release store pairs with the acquire load in the getter: a thread that reads this
	// identifier also sees what the setter wrote before storing it.
	__atomic_store_n(&nodeContext->claimingEventId, claimingEventId, __ATOMIC_RELEASE);
}

unsigned long zelGetNodeContextClaimingEventId(NodeContext *nodeContext)
{
	return __atomic_load_n(&nodeContext->claimingEventId, __ATOMIC_ACQUIRE);
}

ZelDispatchGroup zelGetNodeContextExecutingGroup(NodeContext *nodeContext)
{
	return nodeContext->executingGroup;
}

void zelSetNodeContextExecutingEventId(NodeContext *nodeContext, unsigned long executingEventId)
{
	__atomic_store_n(&nodeContext->executingEventId, executingEventId, __ATOMIC_RELEASE);
}

unsigned long zelGetNodeContextExecutingEventId(NodeContext *nodeContext)
{
	return __atomic_load_n(&nodeContext->executingEventId, __ATOMIC_ACQUIRE);
}

void zelSetNodeContextOutputEvent(NodeContext *nodeContext, unsigned long index, bool event)
{
	if (index >= nodeContext->outputEventCount) {
		ZEL_LOG("Output event index %lu is out of range (%zu outputs)", index, nodeContext->outputEventCount);
		return;
	}
	nodeContext->outputEvents[index] = event;
}

bool zelGetNodeContextOutputEvent(NodeContext *nodeContext, unsigned long index)
{
	if (index >= nodeContext->outputEventCount) {
		ZEL_LOG("Output event index %lu is out of range (%zu outputs)", index, nodeContext->outputEventCount);
		return false;
	}
	return nodeContext->outputEvents[index];
}

void zelResetNodeContextEvents(NodeContext *nodeContext)
{
	// Entries may be null, so each is tested first. The output-event flags of a composition are
	// not touched.
	for (size_t i = 0; i < nodeContext->portContextCount; ++i)
		if (nodeContext->portContexts[i])
			nodeContext->portContexts[i]->event = false;
}
