// composition/common/ZelCompositionNodes.cc
#include "composition/common/ZelCompositionNodes.h"

#include "node/zel.event.allowChanges2.h"
#include "values/ZelInteger.h"

namespace {

using namespace zel::composition;

// The order must match the port list in allowChangesIntegerNode. The frame supplies port 0, so the
// first entry of that list is port 1.
struct AllowChangesPort {
	enum : unsigned long { refresh, value, changedValue };
};

void executeAllowChanges(ZelCompositionState *state, NodeContext *context)
{
	using Port = AllowChangesPort;
	// Starts false and is stored on the port after the call, so a flag left by an earlier run does
	// not survive.
	bool changedValueEvent = false;
	runWithInstance(state, context, [&](void **cell) {
		zel_event_allowChanges2_ZelInteger__nodeInstanceEvent(reinterpret_cast<zel_event_allowChanges2_ZelInteger_Instance **>(cell),
			portValue<ZelInteger>(context, Port::value), portEvent(context, Port::value),
			&portValue<ZelInteger>(context, Port::changedValue), &changedValueEvent);
	});
	setPortEvent(context, Port::changedValue, changedValueEvent);
}

void *initAllowChanges(NodeContext *)
{
	return zel_event_allowChanges2_ZelInteger__nodeInstanceInit();
}

void finiAllowChanges(void **cell)
{
	zel_event_allowChanges2_ZelInteger__nodeInstanceFini(reinterpret_cast<zel_event_allowChanges2_ZelInteger_Instance **>(cell));
}

}  // namespace

Node zel::composition::allowChangesIntegerNode(const std::string &identifier, unsigned long integerType)
{
	// An event at port 0 or 1 runs the node. The `true` lets a refresh event raise changedValue's
	// flag after execute, even when executeAllowChanges has just stored false there.
	return {identifier, {{"value", integerType, ""}, {"changedValue", integerType, ""}}, AllowChangesPort::value,
		executeAllowChanges, true, initAllowChanges, finiAllowChanges};
}
