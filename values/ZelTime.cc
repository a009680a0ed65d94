// values/ZelTime.cc
#include "values/ZelTime.h"

#include "platform/ZelLog.h"

#include <json-c/json.h>
#include <langinfo.h>
#include <unicode/locid.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

// Handles times as doubles that count seconds from an instant 978307200 seconds (11323 whole days)
// after the start of 1970 UTC. Calendar work adds that offset, lets the C library split or join
// the components in the process's time zone, and subtracts it again. Rounding splits a time,
// lowers its components and joins them anew. Parsing tries strptime patterns in order, and
// formatting feeds patterns of the same kind, built from a locale, to strftime. Failed parsing or
// rounding gives NaN, failed formatting a null text.
const uint32_t ZelUnixTimeOffset = 978307200;

const char *const ZelTime__moduleDetails = "{ \"title\" : \"Date-Time\", \"description\" : \"A date and time.\", "
	"\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelText\", \"ZelTimeUnit\", \"ZelList_ZelTime\" ] }";

namespace {

constexpr double referenceOffset = ZelUnixTimeOffset;

// The whole seconds since 1970 of a time, or false when they don't fit a time_t (NaN, ±∞,
// or so far out that the conversion itself would be undefined).
bool unixSeconds(ZelTime time, time_t *whole)
{
	double seconds = time + referenceOffset;
	if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
		return false;
	*whole = static_cast<time_t>(seconds);
	return true;
}

// A locale for the name, trying it with the UTF-8 codeset too (ICU names carry none), and
// the "C" locale when the system has neither. Freed with freelocale.
locale_t openLocale(const char *name)
{
	locale_t locale = nullptr;
	if (name && *name) {
		// For "en_US" the second try is "en_US.UTF-8". A name with a dot already states a codeset,
		// so nothing is added to it.
		locale = newlocale(LC_ALL_MASK, name, nullptr);
		if (!locale && !strchr(name, '.'))
			locale = newlocale(LC_ALL_MASK, (std::string(name) + ".UTF-8").c_str(), nullptr);
	}
	if (!locale)
		locale = newlocale(LC_ALL_MASK, "C", nullptr);
	return locale;
}

// Owns one locale for the length of a scope. Copying is disabled because two holders of the same
// locale would free it twice. The name is used only during construction, so a temporary string may
// supply it.
struct LocaleHolder
{
	explicit LocaleHolder(const char *name) : locale(openLocale(name)) {}
	~LocaleHolder()
	{
		if (locale)
			freelocale(locale);
	}
	LocaleHolder(const LocaleHolder &) = delete;
	LocaleHolder &operator=(const LocaleHolder &) = delete;
	locale_t locale;
};

std::string currentLocaleIdentifier()
{
	return icu::Locale::getDefault().getName();
}

// Seconds since 1970 of a broken-down time that a pattern parsed, in the zone the pattern
// stated, or local time when it stated none.
enum class ParsedZone { Local, Utc, Offset };

// Judges the zone from the pattern alone, not from the parsed text. A final Z counts as UTC only
// when it is a literal: "%SZ" qualifies, while in "%Z" the letter is part of a conversion. The
// search for "%z" comes first, since such a pattern makes strptime store an offset.
ParsedZone zoneOfPattern(const char *pattern)
{
	if (strstr(pattern, "%z"))
		return ParsedZone::Offset;
	size_t length = strlen(pattern);
	bool literalZ = length >= 1 && pattern[length - 1] == 'Z' && (length < 2 || pattern[length - 2] != '%');
	if (literalZ || strstr(pattern, "+00:00"))
		return ParsedZone::Utc;
	return ParsedZone::Local;
}

// strptime stops where its pattern ends and reports success even if text is left over. This check
// turns such partial matches into failures, so that a later pattern gets its turn.
bool onlySpaceRemains(const char *rest)
{
	for (; *rest; ++rest)
		if (!isspace(static_cast<unsigned char>(*rest)))
			return false;
	return true;
}

bool mktimeChecked(tm *broken, time_t *result)
{
	// mktime doesn't clear errno, so an EOVERFLOW left by an earlier call would make a valid -1
	// look like a failure.
	errno = 0;
	time_t seconds = mktime(broken);
	// -1 is also a valid instant (one second before 1970); only EOVERFLOW says it failed.
	if (seconds == static_cast<time_t>(-1) && errno == EOVERFLOW)
		return false;
	*result = seconds;
	return true;
}

}

// Null gives 0, which is also a real time (the reference instant), so callers can't tell the two
// apart. The same holds for text that doesn't parse in ZelTime_makeFromString.
ZelTime ZelTime_makeFromJson(json_object *js)
{
	return js ? json_object_get_double(js) : 0;
}

json_object *ZelTime_getJson(ZelTime value)
{
	return json_object_new_double(value);
}

// Shows local time. Both results are allocated, so the caller frees "(unknown)" like any other
// summary.
char *ZelTime_getSummary(ZelTime value)
{
	int64_t year, month, day, hour, minute;
	double second;
	if (!ZelTime_getComponents(value, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second))
		return strdup("(unknown)");
	return ZelText_format("%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", static_cast<long long>(year),
		static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
		static_cast<long long>(minute), second);
}

ZelTime ZelTime_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelTime value = ZelTime_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelTime_getString(ZelTime value)
{
	json_object *js = ZelTime_getJson(value);
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelTime_retain(ZelTime)
{
}

void ZelTime_release(ZelTime)
{
}

// Plain double comparison: NaN, the result of a failed parse, isn't equal even to itself.
bool ZelTime_areEqual(ZelTime a, ZelTime b)
{
	return a == b;
}

bool ZelTime_isLessThan(ZelTime a, ZelTime b)
{
	return a < b;
}

ZelTime ZelTime_getCurrent(void)
{
	timeval now{};
	gettimeofday(&now, nullptr);
	return static_cast<double>(now.tv_sec) - referenceOffset + now.tv_usec / 1e6;
}

// Splits a time in the process's time zone. Any output pointer may be null, and on failure none of
// the outputs is written. Months and days count from 1, but dayOfWeek counts from 0 for Sunday,
// which the week rounding in ZelTime_round relies on.
bool ZelTime_getComponents(ZelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
	int64_t *week, int64_t *dayOfWeek, int64_t *hour, int64_t *minute, double *second)
{
	time_t whole;
	if (!unixSeconds(time, &whole))
		return false;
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
	// The C library offers the ISO 8601 week only as text. Near New Year it can belong to the
	// neighbouring year: 1 January 2021 lies in week 53.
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
	// Taken from the double, since the broken-down time has lost the fraction. This works because
	// the offset to 1970 is a multiple of 60. fmod keeps the sign, so earlier times are lifted by
	// a minute: -0.5 gives 60 - 0.5 = 59.5.
	if (second)
		*second = time >= 0 ? std::fmod(time, 60) : std::fmod(60 + std::fmod(time, 60), 60);
	return true;
}

bool ZelTime_isLeapYear(int64_t year)
{
	return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Joins local components into a time. mktime accepts values outside their usual range and carries
// them over, so month 13 means January of the next year and day 0 the last day of the month
// before; ZelTime_round depends on this. The seconds are added at the end as a double, which
// preserves their fraction.
ZelTime ZelTime_make(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double second)
{
	// Components beyond what a broken-down time holds go straight to the hand computation,
	// which is what mktime's failure would lead to anyway.
	auto fitsInt = [](int64_t value, int64_t margin) { return value > INT_MIN + margin && value < INT_MAX - margin; };
	// The margins keep the subtractions year - 1900 and month - 1 inside the range of int.
	if (fitsInt(year, 1900) && fitsInt(month, 1) && fitsInt(day, 0) && fitsInt(hour, 0) && fitsInt(minute, 0)) {
		tm broken{};
		broken.tm_year = static_cast<int>(year - 1900);
		broken.tm_mon = static_cast<int>(month - 1);
		broken.tm_mday = static_cast<int>(day);
		broken.tm_hour = static_cast<int>(hour);
		broken.tm_min = static_cast<int>(minute);
		// A negative value asks mktime to find out whether daylight saving applies on that date.
		broken.tm_isdst = -1;
		time_t seconds;
		if (mktimeChecked(&broken, &seconds))
			return static_cast<double>(seconds) - referenceOffset + second;
	}

	// By hand, in doubles so that no component can overflow. Months outside 1–12 have no
	// table entry: they count from the nearest end of the year.
	static const int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	double leapYears = 0;
	if (year < 1970) {
		auto leapsThrough = [](double y) { return std::floor(y / 4) - std::floor(y / 100) + std::floor(y / 400); };
		leapYears = leapsThrough(1969) - leapsThrough(static_cast<double>(year) - 1);
	}
	int64_t monthIndex = month < 1 ? 1 : (month > 12 ? 12 : month);
	double dayNumber = static_cast<double>(day);
	for (int64_t m = 1; m < monthIndex; ++m)
		dayNumber += daysInMonth[m - 1];
	if (ZelTime_isLeapYear(year) && dayNumber >= 60)
		leapYears -= 1;
	// 1 January 1970 has 1970 * 365 + 1 = 719051, so the subtraction puts that day at 0.
	double seconds = (static_cast<double>(year) * 365 + dayNumber - leapYears - 719051) * 86400
		+ static_cast<double>(hour) * 3600 + static_cast<double>(minute) * 60;
	time_t now = time(nullptr);
	tm local{};
	if (localtime_r(&now, &local))
		seconds -= static_cast<double>(local.tm_gmtoff);
	return seconds - referenceOffset + second;
}

// Time 0 is a midnight in UTC, so the remainder counts from midnight UTC, not local midnight. It
// keeps the sign of its input: -3600 stays -3600.
ZelTime ZelTime_removeDate(ZelTime time)
{
	return std::fmod(time, 86400);
}

// Orders times of day as if the day began at startOfDay. With a start at 6:00 (21600), 23:00
// becomes 82800 - 21600 = 61200, and 5:00 becomes 86400 + 18000 - 21600 = 82800, so 23:00 comes
// first. Adding 86400 before the remainder is what moves the early hours to the end.
bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay)
{
	double start = ZelTime_removeDate(startOfDay);
	return std::fmod(86400 + ZelTime_removeDate(a) - start, 86400) < std::fmod(86400 + ZelTime_removeDate(b) - start, 86400);
}

namespace {

// Compares each value with the smallest one, in two passes because the minimum must be known
// first. An empty list counts as equal, and a single NaN makes the answer false.
bool withinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, double tolerance, bool timesOfDay)
{
	unsigned long count = ZelListGetCount_ZelTime(times);
	const ZelTime *values = ZelListGetData_ZelTime(times);
	if (count == 0)
		return true;
	double minimum = INFINITY;
	for (unsigned long i = 0; i < count; ++i) {
		if (std::isnan(values[i]))
			return false;
		double value = timesOfDay ? ZelTime_removeDate(values[i]) : values[i];
		if (value < minimum)
			minimum = value;
	}
	double bound = tolerance * static_cast<double>(ZelTimeUnit_getSeconds(unit));
	for (unsigned long i = 0; i < count; ++i) {
		double value = timesOfDay ? ZelTime_removeDate(values[i]) : values[i];
		bool close = std::fabs(value - minimum) <= bound;
		// Times of day may lie close together across midnight. For 0:01 (60) and 23:59 (86340) the
		// plain distance is 86280, but 86340 - 86400 - 60 gives a distance of 120 seconds.
		if (!close && timesOfDay)
			close = std::fabs(value - 86400 - minimum) <= bound;
		if (!close)
			return false;
	}
	return true;
}

}

bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, double tolerance)
{
	return withinTolerance(times, unit, tolerance, false);
}

bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, double tolerance)
{
	return withinTolerance(times, unit, tolerance, true);
}

// Rounds in local time to a calendar unit. An unknown method or unit returns the time unchanged,
// while a time that can't be split gives NaN. The cast to unsigned makes negative units fail the
// range check too.
ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, int method)
{
	enum { Nearest = 0, Down = 1, Up = 2 };
	if (method < Nearest || method > Up || static_cast<unsigned>(unit) > ZelTimeUnit_Second)
		return time;

	int64_t year, month, day, weekday, hour, minute;
	double second;
	if (!ZelTime_getComponents(time, &year, nullptr, &month, &day, nullptr, &weekday, &hour, &minute, &second))
		return NAN;

	// Whole seconds need no calendar, so they are rounded on the double itself. lround takes
	// halves away from zero.
	if (unit == ZelTimeUnit_Second) {
		if (method == Down)
			return std::floor(time);
		if (method == Up)
			return std::ceil(time);
		return static_cast<double>(std::lround(time));
	}

	// The rounded-down components (lower ones at their start), the step that going up adds
	// to the component it rounds, and whether nearest goes up.
	int64_t downYear = year, downMonth = 1, downDay = 1, downHour = 0, downMinute = 0;
	int64_t *stepped = &downYear;
	int64_t step = 1;
	bool nearestGoesUp = false;
	// For 1987 and a span of 10 the rest is 7: down is 1980, up is 1990, and nearest goes up
	// because 7 > 5. An exact half, such as 1985, goes down.
	auto yearsOf = [&](int64_t span) {
		int64_t rest = year % span;
		downYear = year - rest;
		step = span;
		nearestGoesUp = rest > span / 2;
	};
	switch (unit) {
	case ZelTimeUnit_Millennium: yearsOf(1000); break;
	case ZelTimeUnit_Century: yearsOf(100); break;
	case ZelTimeUnit_Decade: yearsOf(10); break;
	case ZelTimeUnit_Year: nearestGoesUp = month > 6; break;
	// Quarters start in months 1, 4, 7 and 10: August gives (8 - 1) / 3 * 3 + 1 = 7. Nearest goes
	// up only in a quarter's third month. Going up from 10 gives month 13, which ZelTime_make
	// carries into the next year.
	case ZelTimeUnit_Quarter:
		downMonth = (month - 1) / 3 * 3 + 1;
		stepped = &downMonth;
		step = 3;
		nearestGoesUp = (month - 1) % 3 == 2;
		break;
	case ZelTimeUnit_Month:
		downMonth = month;
		stepped = &downMonth;
		nearestGoesUp = day > 15;
		break;
	// The day may fall to 0 or below: on Thursday the 2nd it is 2 - 4 = -2, which ZelTime_make
	// resolves to a Sunday in the month before. Nearest goes up from Thursday on.
	case ZelTimeUnit_WeekSunday:
		downMonth = month;
		downDay = day - weekday;
		stepped = &downDay;
		step = 7;
		nearestGoesUp = weekday >= 4;
		break;
	case ZelTimeUnit_WeekMonday: {
		// Sunday closes a week that starts on Monday, so it counts as 7: Sunday the 14th leads
		// back to 14 - 7 + 1 = 8.
		int64_t mondayBased = weekday == 0 ? 7 : weekday;
		downMonth = month;
		downDay = day - mondayBased + 1;
		stepped = &downDay;
		step = 7;
		nearestGoesUp = mondayBased >= 5;
		break;
	}
	case ZelTimeUnit_Day:
		downMonth = month;
		downDay = day;
		stepped = &downDay;
		nearestGoesUp = hour > 12;
		break;
	case ZelTimeUnit_Hour:
		downMonth = month;
		downDay = day;
		downHour = hour;
		stepped = &downHour;
		nearestGoesUp = minute > 30;
		break;
	case ZelTimeUnit_HalfHour:
	case ZelTimeUnit_QuarterHour: {
		// With a span of 15, 10:52 has a rest of 7, which isn't above 15 / 2 = 7, so nearest gives
		// 10:45. 10:53 goes up to minute 60, which becomes 11:00.
		int64_t span = unit == ZelTimeUnit_HalfHour ? 30 : 15;
		downMonth = month;
		downDay = day;
		downHour = hour;
		downMinute = minute - minute % span;
		stepped = &downMinute;
		step = span;
		nearestGoesUp = minute % span > span / 2;
		break;
	}
	case ZelTimeUnit_Minute:
		downMonth = month;
		downDay = day;
		downHour = hour;
		downMinute = minute;
		stepped = &downMinute;
		nearestGoesUp = second > 30;
		break;
	default:
		return time;
	}

	ZelTime down = ZelTime_make(downYear, downMonth, downDay, downHour, downMinute, 0);
	// Up moves only a time that lies past the boundary, so a time on it stays.
	bool goUp = method == Up ? time > down : (method == Nearest && nearestGoesUp);
	if (!goUp)
		return down;
	*stepped += step;
	return ZelTime_make(downYear, downMonth, downDay, downHour, downMinute, 0);
}

// The first pattern that matches the whole text decides, so the order of the patterns matters. If
// its date then can't be converted, the result is NaN and later patterns aren't tried. Null
// patterns are skipped.
ZelTime ZelTime_makeFromFormats(const char *text, const char *const *formats, unsigned int formatCount)
{
	if (!text || !*text || !formats)
		return NAN;
	for (unsigned int i = 0; i < formatCount; ++i) {
		if (!formats[i])
			continue;
		tm broken{};
		const char *rest = strptime(text, formats[i], &broken);
		if (!rest || !onlySpaceRemains(rest))
			continue;
		// The structure starts zeroed, so a pattern without a year leaves 0, meaning 1900; such a
		// time is placed in 2000 instead.
		if (broken.tm_year == 0)
			broken.tm_year = 100;
		time_t seconds;
		switch (zoneOfPattern(formats[i])) {
		case ParsedZone::Local:
			// The zone decides whether daylight saving applies to the date, as it does for
			// a date made from components.
			broken.tm_isdst = -1;
			if (!mktimeChecked(&broken, &seconds))
				return NAN;
			break;
		case ParsedZone::Utc:
			seconds = timegm(&broken);
			break;
		case ParsedZone::Offset: {
			// Saved first because timegm overwrites the field. 12:00 at +0200 is read as 12:00
			// UTC, and subtracting 7200 gives the true 10:00 UTC.
			long offset = broken.tm_gmtoff;
			seconds = timegm(&broken) - offset;
			break;
		}
		}
		return static_cast<double>(seconds) - referenceOffset;
	}
	return NAN;
}

ZelTime ZelTime_makeFromRFC822(const char *text)
{
	static const char *const formats[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R %Z"};
	return ZelTime_makeFromFormats(text, formats, 2);
}

ZelTime ZelTime_makeFromISO8601(const char *text)
{
	static const char *const formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%dT%H:%M:%S+00:00",
		"%Y-%m-%d %H:%M:%S+00:00"};
	return ZelTime_makeFromFormats(text, formats, 4);
}

// Edits the pattern in place, so it must be writable: "%m/%d/%Y" becomes "%m/%d/%y".
void ZelTime_changeTo2DigitYear(char *format)
{
	if (!format)
		return;
	for (; *format; ++format)
		if (*format == 'Y')
			*format = 'y';
}

// Gives a pattern usable by both strptime and strftime, or null for a number outside 0 to 11. The
// strings from the locale belong to it, so each case returns an allocated copy that outlives the
// locale and that the caller frees.
char *ZelTime_stringForFormat(int format, locale_t locale)
{
	if (format < 0 || format > 11)
		return nullptr;
	// No locale: the process's own (nl_langinfo_l can't take LC_GLOBAL_LOCALE).
	auto item = [&](nl_item name) { return locale ? nl_langinfo_l(name, locale) : nl_langinfo(name); };
	const char *date = item(D_FMT);
	const char *time = item(T_FMT);
	const char *ampm = item(T_FMT_AMPM);
	// A locale without a 12-hour form (an empty T_FMT_AMPM) shows its 24-hour one.
	if (!ampm || !*ampm)
		ampm = time;
	switch (format) {
	case 0: return strdup("%Y-%m-%d %H:%M:%SZ");
	case 1: return ZelText_format("%s %s", date, ampm);
	case 2: return ZelText_format("%s %s", date, time);
	// The doubled percent signs come out of ZelText_format as single ones. The locale's patterns
	// are passed as arguments, so their own percent signs stay untouched.
	case 3: return ZelText_format("%%b %%e, %%Y %s", ampm);
	case 4: return ZelText_format("%%b %%e, %%Y %s", time);
	case 5: return ZelText_format("%%A, %%B %%e, %%Y %s", ampm);
	case 6: return ZelText_format("%%A, %%B %%e, %%Y %s", time);
	case 7: return strdup(date);
	case 8: return strdup("%b %e, %Y");
	case 9: return strdup("%A, %B %e, %Y");
	case 10: return strdup(ampm);
	default: return strdup(time);
	}
}

ZelTime ZelTime_makeFromUnknownFormat(const char *text)
{
	if (!text || !*text)
		return NAN;
	LocaleHolder holder(currentLocaleIdentifier().c_str());
	// The order puts 2-digit years first: a 4-digit pattern would take "12" as the year 12.
	struct Attempt
	{
		int format;
		bool twoDigitYear;
	};
	static const Attempt attempts[] = {{0, false}, {1, true}, {1, false}, {2, true}, {2, false}, {3, false},
		{4, false}, {5, false}, {6, false}, {7, true}, {7, false}, {8, false}, {9, false}, {10, false}, {11, false}};
	constexpr unsigned attemptCount = sizeof attempts / sizeof attempts[0];
	char *patterns[attemptCount];
	for (unsigned i = 0; i < attemptCount; ++i) {
		patterns[i] = ZelTime_stringForFormat(attempts[i].format, holder.locale);
		if (attempts[i].twoDigitYear)
			ZelTime_changeTo2DigitYear(patterns[i]);
	}
	// A 2-digit pattern can't wrongly claim a 4-digit year: on "3/4/2012", "%m/%d/%y" reads 20 and
	// leaves "12", which is rejected, and the 4-digit pattern follows.
	ZelTime result = ZelTime_makeFromFormats(text, patterns, attemptCount);
	for (char *pattern : patterns)
		free(pattern);
	return result;
}

ZelText ZelTime_formatWithLocale(int format, const char *localeName, ZelTime time)
{
	LocaleHolder holder(localeName);
	static std::once_flag logged;
	// Only the first call in the process logs its locale; later calls with other locales stay
	// silent.
	std::call_once(logged, [&] {
		ZEL_LOG("macOS Locale: %s", localeName ? localeName : "(null)");
		const char *opened = holder.locale ? nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), holder.locale) : nullptr;
		ZEL_LOG("    C Locale: %s", opened && *opened ? opened : "C");
	});
	if (!holder.locale)
		return nullptr;

	char *pattern = ZelTime_stringForFormat(format, holder.locale);
	if (!pattern)
		return nullptr;
	time_t whole;
	tm broken{};
	// Format 0 ends in a literal Z, so its components must be in UTC; the others show local time.
	bool ok = unixSeconds(time, &whole) && (format == 0 ? gmtime_r(&whole, &broken) : localtime_r(&whole, &broken));
	ZelText result = nullptr;
	if (ok) {
		char buffer[1024];
		size_t length = strftime_l(buffer, sizeof buffer, pattern, &broken, holder.locale);
		// strftime gives 0 both for an empty result and for one that would not fit; either way
		// the buffer's content is not to be trusted beyond the count.
		buffer[length] = 0;
		result = ZelText_make(buffer);
	}
	free(pattern);
	return result;
}

// The temporary identifier lives until the call returns, so its pointer stays valid throughout.
ZelText ZelTime_format(int format, ZelTime time)
{
	return ZelTime_formatWithLocale(format, currentLocaleIdentifier().c_str(), time);
}
