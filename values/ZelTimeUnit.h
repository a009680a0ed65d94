// values/ZelTimeUnit.h: the calendar units (millennium … second) by which date-times are rounded
// and compared within a tolerance, an enumeration whose values the runner offers as a menu.
// Plain values: retain and release do nothing. Texts returned are the caller's (free), JSON
// values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

#include <stdbool.h>
#include <stdint.h>

typedef enum {
	ZelTimeUnit_Millennium = 0,
	ZelTimeUnit_Century = 1,
	ZelTimeUnit_Decade = 2,
	ZelTimeUnit_Year = 3,
	ZelTimeUnit_Quarter = 4,
	ZelTimeUnit_Month = 5,
	ZelTimeUnit_WeekSunday = 6,
	ZelTimeUnit_WeekMonday = 7,
	ZelTimeUnit_Day = 8,
	ZelTimeUnit_Hour = 9,
	ZelTimeUnit_HalfHour = 10,
	ZelTimeUnit_QuarterHour = 11,
	ZelTimeUnit_Minute = 12,
	ZelTimeUnit_Second = 13,
} ZelTimeUnit;

ZEL_LIST_DECLARE_ORDERED(ZelTimeUnit)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelTimeUnit__moduleDetails;
// An unknown JSON string (the match is exact, case included) reads as millennium.
ZEL_EXPORT ZelTimeUnit ZelTimeUnit_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelTimeUnit_getJson(ZelTimeUnit value);
ZEL_EXPORT char *ZelTimeUnit_getSummary(ZelTimeUnit value);
ZEL_EXPORT ZelTimeUnit ZelTimeUnit_makeFromString(const char *text);
ZEL_EXPORT char *ZelTimeUnit_getString(ZelTimeUnit value);
ZEL_EXPORT void ZelTimeUnit_retain(ZelTimeUnit value);
ZEL_EXPORT void ZelTimeUnit_release(ZelTimeUnit value);
ZEL_EXPORT bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b);
ZEL_EXPORT bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b);
// Every unit in menu order. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void);
// The unit's nominal length in whole seconds (a year of 365 days, a quarter of 121, a month of
// 30); a value outside the enumeration counts 1 second.
ZEL_EXPORT int64_t ZelTimeUnit_getSeconds(ZelTimeUnit unit);

ZEL_END_C
