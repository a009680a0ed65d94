// type/ZelTime.h: date-times, seconds since 2001-01-01 00:00:00 UTC as a double (NaN for a
// missing time). For now only the current time and its calendar components.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>
#include <stdint.h>

typedef double ZelTime;

ZEL_BEGIN_C

// The system clock, with microseconds as the fraction.
ZEL_EXPORT ZelTime ZelTime_getCurrent(void);
// The time's components in the local time zone, each written where the pointer is not null:
// year, day of year (1–366), month (1–12), day of month, ISO 8601 week, day of week
// (0 = Sunday), hour, minute and second (with its fraction). False, writing nothing, when the
// time can't be broken down (NaN, out of range).
ZEL_EXPORT bool ZelTime_getComponents(ZelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month,
	int64_t *dayOfMonth, int64_t *week, int64_t *dayOfWeek, int64_t *hour, int64_t *minute, double *second);

ZEL_END_C
