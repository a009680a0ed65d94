// type/ZelTime.cc
#include "type/ZelTime.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

namespace {

// Seconds from the Unix epoch to the reference instant 2001-01-01 00:00:00 UTC.
constexpr double referenceOffset = 978307200;

}

ZelTime ZelTime_getCurrent(void)
{
	timeval now{};
	gettimeofday(&now, nullptr);
	// A clock reading of 978307201 s and 500000 µs gives 1.5.
	return static_cast<double>(now.tv_sec) - referenceOffset + now.tv_usec / 1e6;
}

bool ZelTime_getComponents(ZelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
	int64_t *week, int64_t *dayOfWeek, int64_t *hour, int64_t *minute, double *second)
{
	double unixSeconds = time + referenceOffset;
	// time_t holds far more than this, but a double beyond it would not convert.
	if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e15)
		return false;
	time_t whole = static_cast<time_t>(unixSeconds);
	tm local{};
	if (!localtime_r(&whole, &local))
		return false;
	if (year)
		*year = local.tm_year + 1900LL;
	if (dayOfYear)
		*dayOfYear = local.tm_yday + 1;
	if (month)
		*month = local.tm_mon + 1;
	if (dayOfMonth)
		*dayOfMonth = local.tm_mday;
	// The tm structure has no ISO week, so strftime supplies it as two digits. Early January can
	// belong to the previous year's last week: 1 January 2021 gives 53.
	if (week) {
		char text[8];
		strftime(text, sizeof text, "%V", &local);
		*week = atoi(text);
	}
	if (dayOfWeek)
		*dayOfWeek = local.tm_wday;
	if (hour)
		*hour = local.tm_hour;
	if (minute)
		*minute = local.tm_min;
	// Taken from the time itself because tm holds whole seconds only. A negative remainder is
	// shifted up, so −0.5 gives 59.5, and the outer fmod turns 60 back into 0.
	if (second)
		*second = time >= 0 ? std::fmod(time, 60) : std::fmod(60 + std::fmod(time, 60), 60);
	return true;
}
