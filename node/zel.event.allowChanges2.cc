// node/zel.event.allowChanges2.cc
#include "node/zel.event.allowChanges2.h"

#include "platform/ZelHeap.h"

#include <cstdlib>

using Instance = zel_event_allowChanges2_ZelInteger_Instance;

// Passes a value on only when it differs from the last one passed, using a per-instance record to
// remember it. Init creates the record, each event compares against it and updates it, and Fini
// gives up the value it still holds. Init must come first, because both other functions read
// firstEvent to learn whether lastValue means anything.
const char *const zel_event_allowChanges2_ZelInteger__moduleDetails =
	"{ \"title\" : \"Allow Changes\", \"keywords\" : [ \"pulse\", \"watcher\", \"filter\", \"hold\", \"block\", "
	"\"prevent\", \"unchanged\", \"same\", \"duplicate\", \"pass\" ], \"version\" : \"2.0.0\", "
	"\"genericTypes\" : { \"ZelInteger\" : { \"compatibleTypes\" : [ "
	"\"ZelBoolean\", \"ZelColor\", \"ZelImage\", \"ZelInteger\", \"ZelPoint2d\", \"ZelPoint3d\", \"ZelPoint4d\", "
	"\"ZelReal\", \"ZelScreen\", \"ZelText\", \"ZelArtNetInputDevice\", \"ZelArtNetOutputDevice\", "
	"\"ZelAudioInputDevice\", \"ZelAudioOutputDevice\", \"ZelAudioFrame\", \"ZelData\", \"ZelCoordinateUnit\", "
	"\"ZelDistribution3d\", \"ZelDragEvent\", \"ZelHidControl\", \"ZelHidDevice\", \"ZelImageFormat\", \"ZelFont\", "
	"\"ZelMidiController\", \"ZelMidiInputDevice\", \"ZelMidiNote\", \"ZelMidiOutputDevice\", \"ZelMidiPitchBend\", "
	"\"ZelMultisample\", \"ZelBaudRate\", \"ZelParity\", \"ZelOscInputDevice\", \"ZelOscOutputDevice\", "
	"\"ZelRelativeTime\", \"ZelRoundingMethod\", \"ZelSerialDevice\", \"ZelVertexAttribute\", "
	"\"ZelSyphonServerDescription\", \"ZelTempoRange\", \"ZelNumberFormat\", \"ZelIconPosition\", \"ZelMovieFormat\", "
	"\"ZelVideoFrame\", \"ZelVideoInputDevice\", \"ZelTime\", \"ZelTimeUnit\", \"ZelTimeFormat\", \"ZelWeekday\", "
	"\"ZelHorizontalAlignment\", \"ZelVerticalAlignment\", \"ZelAnchor\" ] } }, "
	"\"node\": { \"exampleCompositions\" : [ ] } }";

Instance *zel_event_allowChanges2_ZelInteger__nodeInstanceInit(void)
{
	auto *context = static_cast<Instance *>(calloc(1, sizeof(Instance)));
	if (!context)
		abort();
	ZelRegisterF(context, free, "zel.event.allowChanges2.c", 57, "nodeInstanceInit", "context");
	// calloc leaves this false, which would make a first value of 0 look equal to the zeroed
	// lastValue and be dropped.
	context->firstEvent = true;
	return context;
}

void zel_event_allowChanges2_ZelInteger__nodeInstanceEvent(Instance **instance, ZelInteger value, bool,
	ZelInteger *changedValue, bool *changedValueEvent)
{
	Instance *context = *instance;
	if (context->firstEvent) {
		*changedValue = value;
		*changedValueEvent = true;
		context->firstEvent = false;
	} else if (ZelInteger_areEqual(context->lastValue, value)) {
		// Neither output is written here, so the caller must have cleared changedValueEvent
		// beforehand. The inputs 5, 5, 7, 5 let through 5, 7, 5, since only the latest passed
		// value is compared.
		return;
	} else {
		*changedValue = value;
		*changedValueEvent = true;
		// Balances the retain made when this value was stored, before lastValue is overwritten
		// below.
		ZelInteger_release(context->lastValue);
	}
	context->lastValue = value;
	ZelInteger_retain(context->lastValue);
}

void zel_event_allowChanges2_ZelInteger__nodeInstanceFini(Instance **instance)
{
	Instance *context = *instance;
	// With no event yet, nothing was retained, so there is nothing to release.
	if (!context->firstEvent)
		ZelInteger_release(context->lastValue);
}
