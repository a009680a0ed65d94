// graphics/ZelImageWrapMode.h: how a sampler treats coordinates outside an image, an
// enumeration offered as a menu.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

typedef enum {
	ZelImageWrapMode_None = 0,
	ZelImageWrapMode_ClampEdge = 1,
	ZelImageWrapMode_Repeat = 2,
	ZelImageWrapMode_MirroredRepeat = 3,
} ZelImageWrapMode;

ZEL_LIST_DECLARE_ORDERED(ZelImageWrapMode)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelImageWrapMode__moduleDetails;

ZEL_EXPORT ZelImageWrapMode ZelImageWrapMode_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value);
ZEL_EXPORT char *ZelImageWrapMode_getSummary(ZelImageWrapMode value);
ZEL_EXPORT ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text);
ZEL_EXPORT char *ZelImageWrapMode_getString(ZelImageWrapMode value);
ZEL_EXPORT void ZelImageWrapMode_retain(ZelImageWrapMode value);
ZEL_EXPORT void ZelImageWrapMode_release(ZelImageWrapMode value);
ZEL_EXPORT bool ZelImageWrapMode_areEqual(ZelImageWrapMode a, ZelImageWrapMode b);
ZEL_EXPORT bool ZelImageWrapMode_isLessThan(ZelImageWrapMode a, ZelImageWrapMode b);
// The four modes in order. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void);

ZEL_END_C
