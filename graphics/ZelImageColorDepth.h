// graphics/ZelImageColorDepth.h: the bits per channel of an image (8-bit unsigned normalised,
// 16-bit float or 32-bit float), an enumeration offered as a menu, and the GL internal
// format that a base format takes at each depth.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

#include <stdint.h>

typedef enum {
	ZelImageColorDepth_8 = 0,
	ZelImageColorDepth_16 = 1,
	ZelImageColorDepth_32 = 2,
} ZelImageColorDepth;

ZEL_LIST_DECLARE_ORDERED(ZelImageColorDepth)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelImageColorDepth__moduleDetails;

ZEL_EXPORT ZelImageColorDepth ZelImageColorDepth_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value);
ZEL_EXPORT char *ZelImageColorDepth_getSummary(ZelImageColorDepth value);
ZEL_EXPORT ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text);
ZEL_EXPORT char *ZelImageColorDepth_getString(ZelImageColorDepth value);
ZEL_EXPORT void ZelImageColorDepth_retain(ZelImageColorDepth value);
ZEL_EXPORT void ZelImageColorDepth_release(ZelImageColorDepth value);
ZEL_EXPORT bool ZelImageColorDepth_areEqual(ZelImageColorDepth a, ZelImageColorDepth b);
ZEL_EXPORT bool ZelImageColorDepth_isLessThan(ZelImageColorDepth a, ZelImageColorDepth b);
// The three depths in order. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void);

// The GL internal format for a base format (GL_RGB, GL_BGR, GL_YCBCR_422_APPLE, GL_RGBA,
// GL_BGRA, GL_LUMINANCE, GL_LUMINANCE_ALPHA) at a depth; an unknown base format is logged
// and gives GL_RGB.
ZEL_EXPORT uint32_t ZelImageColorDepth_getGlInternalFormat(uint32_t baseFormat, ZelImageColorDepth depth);

ZEL_END_C
