// node/zel.in.published.cc
#include "node/zel.in.published.h"

// Passes published input values into the graph and does nothing on the output side. Output flags
// are raised here but not cleared, so a caller that reuses them must reset them between calls.
const char *const zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__moduleDetails = "{}";
const char *const zel_out_1_outputImage_ZelImage__moduleDetails = "{}";

void zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__nodeEvent(ZelInteger height, bool heightEvent,
	ZelReal time, bool timeEvent, ZelInteger width, bool widthEvent, ZelInteger *heightOut, bool *heightOutEvent,
	ZelReal *timeOut, bool *timeOutEvent, ZelInteger *widthOut, bool *widthOutEvent)
{
	// With only `timeEvent` set, `heightOut` and `widthOut` are not touched.
	if (heightEvent) {
		*heightOut = height;
		*heightOutEvent = true;
	}
	if (timeEvent) {
		*timeOut = time;
		*timeOutEvent = true;
	}
	if (widthEvent) {
		*widthOut = width;
		*widthOutEvent = true;
	}
}

void zel_out_1_outputImage_ZelImage__nodeEvent(void *, bool, bool)
{
}
