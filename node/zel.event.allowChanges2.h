// node/zel.event.allowChanges2.h: Allow Changes for integers: lets a value through only when
// it differs from the last one let through (and always the first one).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelInteger.h"

#include <stdbool.h>

ZEL_BEGIN_C

// The instance data: a heap record, freed with free() when its count reaches 0.
struct zel_event_allowChanges2_ZelInteger_Instance
{
	bool firstEvent;
	ZelInteger lastValue;  // Undefined while firstEvent.
};

ZEL_EXPORT extern const char *const zel_event_allowChanges2_ZelInteger__moduleDetails;

// A new instance record with a reference count of 0.
ZEL_EXPORT struct zel_event_allowChanges2_ZelInteger_Instance *zel_event_allowChanges2_ZelInteger__nodeInstanceInit(void);
ZEL_EXPORT void zel_event_allowChanges2_ZelInteger__nodeInstanceEvent(
	struct zel_event_allowChanges2_ZelInteger_Instance **instance, ZelInteger value, bool valueEvent,
	ZelInteger *changedValue, bool *changedValueEvent);
ZEL_EXPORT void zel_event_allowChanges2_ZelInteger__nodeInstanceFini(struct zel_event_allowChanges2_ZelInteger_Instance **instance);

ZEL_END_C
