// node/zel.in.published.h: the pseudo-node classes through which the composition's published
// ports enter and leave the graph: inputs height, time, width; output outputImage.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelInteger.h"
#include "values/ZelReal.h"

#include <stdbool.h>

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__moduleDetails;
ZEL_EXPORT extern const char *const zel_out_1_outputImage_ZelImage__moduleDetails;

// Each input whose event flag is set goes to its output, whose flag is raised; the other
// outputs keep what they hold.
ZEL_EXPORT void zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__nodeEvent(
	ZelInteger height, bool heightEvent, ZelReal time, bool timeEvent, ZelInteger width, bool widthEvent,
	ZelInteger *heightOut, bool *heightOutEvent, ZelReal *timeOut, bool *timeOutEvent,
	ZelInteger *widthOut, bool *widthOutEvent);

// Does nothing: the composition reads the published output port itself.
ZEL_EXPORT void zel_out_1_outputImage_ZelImage__nodeEvent(void *outputImage, bool outputImageEvent, bool gather);

ZEL_END_C
