// node/zel.event.spinOffEvent2.cc
#include "node/zel.event.spinOffEvent2.h"

// Calls the given trigger once, directly on the calling thread, and does nothing if it is null;
// any move to another queue happens inside the trigger.
const char *const zel_event_spinOffEvent2__moduleDetails =
	"{ \"title\" : \"Spin Off Event\", \"keywords\" : [ \"scatter\", \"fork\", \"spawn\", \"thread\", \"multithread\", "
	"\"multicore\", \"parallel\", \"concurrent\", \"asynchronous\", \"background\" ], \"version\" : \"1.0.0\", "
	"\"node\": { \"exampleCompositions\" : [ \"RenderInBackground.zel\" ] } }";

void zel_event_spinOffEvent2__nodeEvent(bool, void (*spunOff)(void))
{
	if (spunOff)
		spunOff();
}
