// values/ZelTime.h: date-times, seconds since 2001-01-01 00:00:00 UTC as a double (NaN for a
// missing time). Calendar components, construction, rounding and parsing work in the
// process's local time zone; formatting and the user's formats come from the current locale.
// Plain values: retain and release do nothing. Texts returned are the caller's (free), JSON
// values too (json_object_put); ZelText results come back registered with a count of 0.
// Everything is reentrant.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"
#include "values/ZelText.h"
#include "values/ZelTimeUnit.h"

#include <locale.h>
#include <stdbool.h>
#include <stdint.h>

typedef double ZelTime;

ZEL_LIST_DECLARE_ORDERED(ZelTime)

ZEL_BEGIN_C

// Seconds from 1970-01-01 00:00:00 UTC to the reference instant.
ZEL_EXPORT extern const uint32_t ZelUnixTimeOffset;

ZEL_EXPORT extern const char *const ZelTime__moduleDetails;

// The type contract. Null JSON reads as 0, the reference instant; the summary is the local
// date and time, or "(unknown)".
ZEL_EXPORT ZelTime ZelTime_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelTime_getJson(ZelTime value);
ZEL_EXPORT char *ZelTime_getSummary(ZelTime value);
ZEL_EXPORT ZelTime ZelTime_makeFromString(const char *text);
ZEL_EXPORT char *ZelTime_getString(ZelTime value);
ZEL_EXPORT void ZelTime_retain(ZelTime value);
ZEL_EXPORT void ZelTime_release(ZelTime value);
ZEL_EXPORT bool ZelTime_areEqual(ZelTime a, ZelTime b);
ZEL_EXPORT bool ZelTime_isLessThan(ZelTime a, ZelTime b);

// The system clock, with microseconds as the fraction.
ZEL_EXPORT ZelTime ZelTime_getCurrent(void);
// The time's components in the local time zone, each written where the pointer is not null:
// year, day of year (1–366), month (1–12), day of month, ISO 8601 week, day of week
// (0 = Sunday), hour, minute and second (with its fraction). False, writing nothing, when the
// time can't be broken down (NaN, out of range).
ZEL_EXPORT bool ZelTime_getComponents(ZelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month,
	int64_t *dayOfMonth, int64_t *week, int64_t *dayOfWeek, int64_t *hour, int64_t *minute, double *second);
// The local date-time of those components; out-of-range months, days, hours and minutes
// carry over (month 13 is January of the next year). Daylight saving is the zone's own.
ZEL_EXPORT ZelTime ZelTime_make(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double second);
ZEL_EXPORT bool ZelTime_isLeapYear(int64_t year);
// The time of day in seconds from midnight UTC (negative before the reference instant).
ZEL_EXPORT ZelTime ZelTime_removeDate(ZelTime time);
// Whether a comes before b within the day that starts at the time of day of `startOfDay`.
ZEL_EXPORT bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay);
// Whether every time lies within tolerance × the unit's seconds of the earliest one (false
// if any is NaN; an empty list is true). The second form compares times of day, across
// midnight too.
ZEL_EXPORT bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, double tolerance);
ZEL_EXPORT bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, double tolerance);
// Rounds to the unit's local calendar boundary: method 0 nearest, 1 down, 2 up. Another
// method or unit gives the time unchanged; a time that can't be broken down gives NaN.
ZEL_EXPORT ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, int method);

// Parses `text` with the first of the strptime patterns that matches it up to trailing white
// space; NaN for a null or empty text or when none matches. A pattern without a year gives
// the year 2000. The time is local, except that a pattern that states its zone (a literal
// "Z" or "+00:00", or %z) is read in that zone.
ZEL_EXPORT ZelTime ZelTime_makeFromFormats(const char *text, const char *const *formats, unsigned int formatCount);
ZEL_EXPORT ZelTime ZelTime_makeFromRFC822(const char *text);
ZEL_EXPORT ZelTime ZelTime_makeFromISO8601(const char *text);
// Tries the current locale's date and time formats (the display formats 0–11).
ZEL_EXPORT ZelTime ZelTime_makeFromUnknownFormat(const char *text);
// Replaces every "Y" of the pattern with "y", in place.
ZEL_EXPORT void ZelTime_changeTo2DigitYear(char *format);
// The strftime pattern of a display format (0–11) in that locale (null: the process's
// own), or null for another number. Caller frees with free().
ZEL_EXPORT char *ZelTime_stringForFormat(int format, locale_t locale);
// The time formatted for display in the named locale (format 0 in UTC, the others in local
// time), or null for an unknown format or a time that can't be broken down. An unknown
// locale name falls back to the "C" locale.
ZEL_EXPORT ZelText ZelTime_formatWithLocale(int format, const char *localeName, ZelTime time);
// The same in the user's current locale.
ZEL_EXPORT ZelText ZelTime_format(int format, ZelTime time);

ZEL_END_C
