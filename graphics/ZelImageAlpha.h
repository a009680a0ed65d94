// graphics/ZelImageAlpha.h: what a generator does with the alpha its program writes: make the
// image opaque (alpha 1) or keep the alpha. An enumeration offered as a menu.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

#include <stdbool.h>

typedef enum {
	ZelImageAlpha_Opaque = 0,
	ZelImageAlpha_Keep = 1,
} ZelImageAlpha;

ZEL_LIST_DECLARE_ORDERED(ZelImageAlpha)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelImageAlpha__moduleDetails;

// JSON "opaque", "keep"; anything else (also a non-string) reads as opaque.
ZEL_EXPORT ZelImageAlpha ZelImageAlpha_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelImageAlpha_getJson(ZelImageAlpha value);
ZEL_EXPORT char *ZelImageAlpha_getSummary(ZelImageAlpha value);
ZEL_EXPORT ZelImageAlpha ZelImageAlpha_makeFromString(const char *text);
ZEL_EXPORT char *ZelImageAlpha_getString(ZelImageAlpha value);
ZEL_EXPORT void ZelImageAlpha_retain(ZelImageAlpha value);
ZEL_EXPORT void ZelImageAlpha_release(ZelImageAlpha value);
ZEL_EXPORT bool ZelImageAlpha_areEqual(ZelImageAlpha a, ZelImageAlpha b);
ZEL_EXPORT bool ZelImageAlpha_isLessThan(ZelImageAlpha a, ZelImageAlpha b);
// The values in order, offered as a menu. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelImageAlpha ZelImageAlpha_getAllowedValues(void);

ZEL_END_C
