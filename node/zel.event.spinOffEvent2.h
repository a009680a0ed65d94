// node/zel.event.spinOffEvent2.h: Spin Off Event: starts a new event on its trigger's own
// queue; the event that ran the node ends here.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const zel_event_spinOffEvent2__moduleDetails;
ZEL_EXPORT void zel_event_spinOffEvent2__nodeEvent(bool fireEvent, void (*spunOff)(void));

ZEL_END_C
