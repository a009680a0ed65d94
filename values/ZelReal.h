// values/ZelReal.h: the double-precision real type of ports. NaN and the infinities are legal
// values; their JSON form is the strings "nan", "inf" and "-inf". Equality has an absolute
// tolerance of 0.00001. All functions are reentrant; texts returned are the caller's (free),
// JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

typedef double ZelReal;

ZEL_LIST_DECLARE_ORDERED(ZelReal)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelReal__moduleDetails;

ZEL_EXPORT ZelReal ZelReal_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelReal_getJson(ZelReal value);
ZEL_EXPORT char *ZelReal_getSummary(ZelReal value);
ZEL_EXPORT ZelReal ZelReal_makeFromString(const char *text);
ZEL_EXPORT char *ZelReal_getString(ZelReal value);
ZEL_EXPORT void ZelReal_retain(ZelReal value);
ZEL_EXPORT void ZelReal_release(ZelReal value);
ZEL_EXPORT bool ZelReal_areEqual(ZelReal a, ZelReal b);
ZEL_EXPORT bool ZelReal_isLessThan(ZelReal a, ZelReal b);

// As the integer forms; NaN terms are never selected. When no term can be selected (count 0,
// or every term NaN) the result is 0 and the index 0. `index` may be null.
ZEL_EXPORT ZelReal ZelReal_min(const ZelReal *terms, unsigned long count, unsigned long *index);
ZEL_EXPORT ZelReal ZelReal_max(const ZelReal *terms, unsigned long count, unsigned long *index);
// Mean of the list's elements; an empty or null list gives 0.
ZEL_EXPORT ZelReal ZelReal_average(ZelList_ZelReal values);

// Wraps into [min, max] without reordering the limits.
ZEL_EXPORT ZelReal ZelReal_wrap(ZelReal value, ZelReal min, ZelReal max);
// Into the range between a and b, whichever is smaller; NaN comes out as the lower limit.
ZEL_EXPORT ZelReal ZelReal_clamp(ZelReal value, ZelReal a, ZelReal b);

// Between a and b, both included: not repeatable, resp. repeatable on the caller's state.
ZEL_EXPORT ZelReal ZelReal_random(ZelReal a, ZelReal b);
ZEL_EXPORT ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal a, ZelReal b);

// Moves values closer to 0 than 0.000001 out to ±0.000001, keeping the sign, so a divisor
// is never 0.
ZEL_EXPORT ZelReal ZelReal_makeNonzero(ZelReal value);

ZEL_END_C
