// values/ZelBoolean.h: the boolean type of ports, an unsigned 64-bit word that is 0 (false) or
// 1 (true). Texts returned are the caller's (free), JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

#include <stdint.h>

typedef uint64_t ZelBoolean;

ZEL_LIST_DECLARE_ORDERED(ZelBoolean)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelBoolean__moduleDetails;

ZEL_EXPORT ZelBoolean ZelBoolean_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelBoolean_getJson(ZelBoolean value);
ZEL_EXPORT char *ZelBoolean_getSummary(ZelBoolean value);
ZEL_EXPORT ZelBoolean ZelBoolean_makeFromString(const char *text);
ZEL_EXPORT char *ZelBoolean_getString(ZelBoolean value);
ZEL_EXPORT void ZelBoolean_retain(ZelBoolean value);
ZEL_EXPORT void ZelBoolean_release(ZelBoolean value);
ZEL_EXPORT bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b);
ZEL_EXPORT bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b);
// false, then true. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelBoolean ZelBoolean_getAllowedValues(void);

ZEL_END_C
