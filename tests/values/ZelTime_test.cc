// tests/values/ZelTime_test.cc: date-times in a fixed time zone with daylight saving, time units.
#include "platform/ZelHeap.h"
#include "values/ZelTime.h"
#include "values/ZelTimeUnit.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Takes over a malloc'd string: the characters are copied before the buffer is freed. A null
// result becomes "(null)", so a test can compare it like any other text, and free accepts null.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// A text result, released after reading (null reads as "(null)").
std::string takenText(ZelText text)
{
	std::string result = text ? text : "(null)";
	// The copy above has to come first, because the text may be gone after the release. A text
	// that stayed allocated would show up in the fixture's heap count.
	ZelRetain((void *)text);
	ZelRelease((void *)text);
	return result;
}

// The date-time of a UTC calendar instant, computed apart from the module.
ZelTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
	// Zeroed first so that no field is left unset. The C structure counts years from 1900 and
	// months from 0, hence the two subtractions.
	tm broken{};
	broken.tm_year = year - 1900;
	broken.tm_mon = month - 1;
	broken.tm_mday = day;
	broken.tm_hour = hour;
	broken.tm_min = minute;
	broken.tm_sec = second;
	// timegm reads the fields as UTC whatever TZ says, and carries fields that are too large: hour
	// 28 becomes 04:00 on the next day. The cases below rely on this when they add a zone offset
	// to a local hour. Taking off the offset moves the zero point from 1970 to 2001, so utc(2001,
	// 1, 1) is 0.
	return static_cast<double>(timegm(&broken)) - ZelUnixTimeOffset;
}

// Every case runs in a zone with daylight saving (New York: clocks go forward on 2015-03-08 at
// 02:00 and back on 2015-11-01 at 02:00), and leaves the heap as it found it.
class Time : public testing::Test
{
protected:
	void SetUp() override
	{
		// The old value is copied into a string before useZone runs, because setenv may invalidate
		// the pointer that getenv returned. The separate flag tells an unset variable from an
		// empty one.
		const char *old = getenv("TZ");
		hadZone = old != nullptr;
		if (old)
			oldZone = old;
		useZone("America/New_York");
		trackedBefore = zel::heapTrackedCount();
	}
	void TearDown() override
	{
		// Compares with the count taken in SetUp, so a test that forgets to release a list or text
		// fails here even when its own checks passed.
		EXPECT_EQ(zel::heapTrackedCount(), trackedBefore);
		if (hadZone)
			setenv("TZ", oldZone.c_str(), 1);
		else
			unsetenv("TZ");
		// The C library caches the zone, so changing the variable has to be followed by tzset
		// before local times change.
		tzset();
	}
	// Can be called again within a test; TearDown restores the zone from before SetUp, not the
	// previous one.
	static void useZone(const char *zone)
	{
		setenv("TZ", zone, 1);
		tzset();
	}

	bool hadZone = false;
	std::string oldZone;
	size_t trackedBefore = 0;
};

TEST_F(Time, SummaryShowsLocalTimeOrUnknown)
{
	// The JSON text null reads as time 0, midnight UTC at the start of 2001, which is five hours
	// earlier on the New York clock.
	EXPECT_EQ(taken(ZelTime_getSummary(ZelTime_makeFromString("null"))), "2000-12-31 19:00:00.00");
	EXPECT_EQ(taken(ZelTime_getSummary(NAN)), "(unknown)");
	EXPECT_EQ(taken(ZelTime_getSummary(INFINITY)), "(unknown)");
	useZone("UTC");
	EXPECT_EQ(taken(ZelTime_getSummary(59.5)), "2001-01-01 00:00:59.50");
	// A negative time is split by rounding down: a quarter second before midnight is second 59
	// plus .75, not second 0 minus .25.
	EXPECT_EQ(taken(ZelTime_getSummary(-0.25)), "2000-12-31 23:59:59.75");
}

TEST_F(Time, JsonRoundTripsAndComparesExactly)
{
	// Exact equality is fair here because 123.25 has an exact binary form. The temporary string
	// lives until the end of the full expression, so its c_str() stays valid during the call.
	EXPECT_EQ(ZelTime_makeFromString(taken(ZelTime_getString(123.25)).c_str()), 123.25);
	// A number inside a JSON string is accepted, while text that doesn't parse gives 0 rather than
	// NaN.
	EXPECT_EQ(ZelTime_makeFromString("\"12.5\""), 12.5);
	EXPECT_EQ(ZelTime_makeFromString("{"), 0);
	// Comparison has no tolerance: a difference of one microsecond counts, and NaN isn't equal
	// even to itself.
	EXPECT_FALSE(ZelTime_areEqual(1.0, 1.000001));
	EXPECT_TRUE(ZelTime_isLessThan(1.0, 1.000001));
	EXPECT_FALSE(ZelTime_areEqual(NAN, NAN));
	// The two clocks are read one after the other and time() drops the fraction, hence the leeway
	// of 2 seconds.
	EXPECT_NEAR(ZelTime_getCurrent(), static_cast<double>(time(nullptr)) - ZelUnixTimeOffset, 2);
}

// The inputs are New York wall-clock values and the expected instant is given in UTC. Days of the
// year count from 1, weekdays from Sunday as 0, and weeks follow ISO. For 2015-03-08 that gives 31
// + 28 + 8 = 67, a Sunday, in week 10.
struct ComponentsCase
{
	int year, month, day, hour, minute;
	ZelTime expected;
	int64_t dayOfYear, week, dayOfWeek;
};
// Inherits from the fixture as well as the parameter interface, so each case gets the fixed zone
// and the heap check.
class TimeComponents : public Time, public testing::WithParamInterface<ComponentsCase> {};

// Local times before, after and across the daylight-saving changes and around leap days.
TEST_P(TimeComponents, MakeAndBreakDownAgree)
{
	const ComponentsCase &c = GetParam();
	ZelTime made = ZelTime_make(c.year, c.month, c.day, c.hour, c.minute, 0);
	EXPECT_EQ(made, c.expected);
	int64_t year, dayOfYear, month, day, week, dayOfWeek, hour, minute;
	double second;
	ASSERT_TRUE(ZelTime_getComponents(made, &year, &dayOfYear, &month, &day, &week, &dayOfWeek, &hour, &minute, &second));
	// Year, month and day aren't compared with the inputs, because those may be out of range:
	// month 13 of 2015 comes back as month 1 of 2016. Making the time again from the returned
	// fields checks them instead.
	EXPECT_EQ(dayOfYear, c.dayOfYear);
	EXPECT_EQ(week, c.week);
	EXPECT_EQ(dayOfWeek, c.dayOfWeek);
	// Normalised components come back as the date they name.
	ZelTime again = ZelTime_make(year, month, day, hour, minute, second);
	EXPECT_EQ(again, made);
}
// The two spring cases are one minute apart in UTC although the clock jumps from 1:59 to 3:00. No
// case uses an hour that is skipped in spring or repeated in autumn, since such a local time names
// no single instant.
INSTANTIATE_TEST_SUITE_P(Cases, TimeComponents, testing::Values(
	ComponentsCase{2015, 3, 8, 1, 59, utc(2015, 3, 8, 6, 59), 67, 10, 0},   // last minute of standard time
	ComponentsCase{2015, 3, 8, 3, 0, utc(2015, 3, 8, 7, 0), 67, 10, 0},     // first of daylight time
	ComponentsCase{2015, 7, 1, 12, 0, utc(2015, 7, 1, 16, 0), 182, 27, 3},  // summer
	ComponentsCase{2015, 11, 1, 3, 0, utc(2015, 11, 1, 8, 0), 305, 44, 0},  // after falling back
	ComponentsCase{2016, 2, 29, 12, 0, utc(2016, 2, 29, 17, 0), 60, 9, 1},  // leap day
	ComponentsCase{2015, 2, 29, 12, 0, utc(2015, 3, 1, 17, 0), 60, 9, 0},   // no leap day: March 1
	ComponentsCase{2016, 12, 31, 0, 0, utc(2016, 12, 31, 5, 0), 366, 52, 6},
	ComponentsCase{2016, 1, 1, 0, 0, utc(2016, 1, 1, 5, 0), 1, 53, 5},      // ISO week of the year before
	ComponentsCase{2015, 13, 1, 0, 0, utc(2016, 1, 1, 5, 0), 1, 53, 5},     // month 13
	ComponentsCase{1900, 3, 1, 0, 0, utc(1900, 3, 1, 5, 0), 60, 9, 4}));    // 1900 is no leap year

TEST_F(Time, ComponentsKeepTheFractionAndFailOnNaN)
{
	double second = -1;
	// Each output pointer may be null when the caller doesn't want that field.
	ASSERT_TRUE(ZelTime_getComponents(utc(2015, 7, 1, 16, 0, 7) + 0.25, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr, &second));
	EXPECT_EQ(second, 7.25);
	// Half a second before midnight is second 59.5, so the whole part is found by rounding down
	// and the fraction stays positive.
	ASSERT_TRUE(ZelTime_getComponents(-0.5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &second));
	EXPECT_EQ(second, 59.5);
	// The -1 is a marker: it has to survive, which shows that a failed call leaves the outputs
	// untouched.
	int64_t year = -1;
	EXPECT_FALSE(ZelTime_getComponents(NAN, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	EXPECT_EQ(year, -1);
	// A century year is a leap year only when 400 divides it, so 2000 is one and 1900 isn't.
	EXPECT_TRUE(ZelTime_isLeapYear(2000));
	EXPECT_TRUE(ZelTime_isLeapYear(2016));
	EXPECT_FALSE(ZelTime_isLeapYear(1900));
	EXPECT_FALSE(ZelTime_isLeapYear(2015));
	// Beyond what a broken-down time holds: computed by hand, never a crash.
	EXPECT_TRUE(std::isfinite(ZelTime_make(INT64_MAX / 2, 99, -5, 0, 0, 0)));
}

struct RoundCase
{
	// Shown in failure messages. It contains spaces, which gtest doesn't allow in parameter names,
	// so the instances are named by index: case0, case1 and so on.
	const char *name;
	ZelTime time;
	ZelTimeUnit unit;
	// 0 rounds to the nearest boundary, 1 down and 2 up. Method 3 returns the time unchanged, as
	// does a unit past the last one.
	int method;
	ZelTime expected;
};
class TimeRound : public Time, public testing::WithParamInterface<RoundCase> {};

// Local times in New York: utc(…) + 4 or 5 hours.
constexpr int edt = 4, est = 5;
TEST_P(TimeRound, RoundsToLocalCalendarBoundaries)
{
	const RoundCase &c = GetParam();
	ZelTime rounded = ZelTime_round(c.time, c.unit, c.method);
	// NaN never equals itself, so a missing time needs its own check; EXPECT_EQ would fail on a
	// correct result.
	if (std::isnan(c.expected))
		EXPECT_TRUE(std::isnan(rounded)) << c.name;
	else
		EXPECT_EQ(rounded, c.expected) << c.name << ": " << taken(ZelTime_getSummary(rounded));
}
// Nearest goes by calendar parts: year 5 of a decade goes down and 6 up, the second month of a
// quarter down and the third up, the fourth day of a week down and the fifth up. A time already on
// a boundary stays there when rounded up. The day of the spring change is 23 hours long, so its
// two cases expect 05:00 UTC and then 04:00 UTC. Half seconds go away from zero, so -10.5 becomes
// -11.
INSTANTIATE_TEST_SUITE_P(Cases, TimeRound, testing::Values(
	RoundCase{"2015 down to the decade", utc(2015, 6, 1, 12 + edt), ZelTimeUnit_Decade, 1, utc(2010, 1, 1, est)},
	RoundCase{"2015 to the nearest decade", utc(2015, 6, 1, 12 + edt), ZelTimeUnit_Decade, 0, utc(2010, 1, 1, est)},
	RoundCase{"2016 to the nearest decade", utc(2016, 6, 1, 12 + edt), ZelTimeUnit_Decade, 0, utc(2020, 1, 1, est)},
	RoundCase{"on the year stays up", utc(2000, 1, 1, est), ZelTimeUnit_Year, 2, utc(2000, 1, 1, est)},
	RoundCase{"a second past the year", utc(2000, 1, 1, est, 0, 1), ZelTimeUnit_Year, 2, utc(2001, 1, 1, est)},
	RoundCase{"second month of a quarter", utc(2015, 5, 20, edt), ZelTimeUnit_Quarter, 0, utc(2015, 4, 1, edt)},
	RoundCase{"third month of a quarter", utc(2015, 6, 2, edt), ZelTimeUnit_Quarter, 0, utc(2015, 7, 1, edt)},
	RoundCase{"Thursday to the nearest Sunday", utc(2015, 6, 4, 9 + edt), ZelTimeUnit_WeekSunday, 0, utc(2015, 6, 7, edt)},
	RoundCase{"Wednesday to the nearest Sunday", utc(2015, 6, 3, 9 + edt), ZelTimeUnit_WeekSunday, 0, utc(2015, 5, 31, edt)},
	RoundCase{"Wednesday down across a month", utc(2015, 7, 1, 9 + edt), ZelTimeUnit_WeekSunday, 1, utc(2015, 6, 28, edt)},
	RoundCase{"Sunday midnight up stays", utc(2015, 6, 7, edt), ZelTimeUnit_WeekSunday, 2, utc(2015, 6, 7, edt)},
	RoundCase{"Sunday a second past up", utc(2015, 6, 7, edt, 0, 1), ZelTimeUnit_WeekSunday, 2, utc(2015, 6, 14, edt)},
	RoundCase{"Friday to the nearest Monday", utc(2015, 6, 5, 9 + edt), ZelTimeUnit_WeekMonday, 0, utc(2015, 6, 8, edt)},
	RoundCase{"Thursday to the nearest Monday", utc(2015, 6, 4, 9 + edt), ZelTimeUnit_WeekMonday, 0, utc(2015, 6, 1, edt)},
	RoundCase{"Sunday down to Monday", utc(2015, 6, 7, 9 + edt), ZelTimeUnit_WeekMonday, 1, utc(2015, 6, 1, edt)},
	RoundCase{"Sunday up to Monday", utc(2015, 6, 7, 9 + edt), ZelTimeUnit_WeekMonday, 2, utc(2015, 6, 8, edt)},
	RoundCase{"day of the spring change down", utc(2015, 3, 8, 12 + edt), ZelTimeUnit_Day, 1, utc(2015, 3, 8, est)},
	RoundCase{"day of the spring change up", utc(2015, 3, 8, 12 + edt), ZelTimeUnit_Day, 2, utc(2015, 3, 9, edt)},
	RoundCase{"half hour nearest", utc(2015, 6, 1, edt, 46), ZelTimeUnit_HalfHour, 0, utc(2015, 6, 1, 1 + edt)},
	RoundCase{"quarter hour nearest", utc(2015, 6, 1, edt, 22), ZelTimeUnit_QuarterHour, 0, utc(2015, 6, 1, edt, 15)},
	RoundCase{"minute nearest", utc(2015, 6, 1, edt, 5, 31), ZelTimeUnit_Minute, 0, utc(2015, 6, 1, edt, 6)},
	RoundCase{"millennium up", utc(2015, 6, 1, edt), ZelTimeUnit_Millennium, 2, utc(3000, 1, 1, est)},
	RoundCase{"second nearest", 10.5, ZelTimeUnit_Second, 0, 11},
	RoundCase{"negative second nearest", -10.5, ZelTimeUnit_Second, 0, -11},
	RoundCase{"second down", 10.5, ZelTimeUnit_Second, 1, 10},
	RoundCase{"second up", 10.25, ZelTimeUnit_Second, 2, 11},
	RoundCase{"a missing time", NAN, ZelTimeUnit_Day, 0, NAN},
	RoundCase{"an unknown method", 10.5, ZelTimeUnit_Day, 3, 10.5},
	RoundCase{"an unknown unit", 10.5, static_cast<ZelTimeUnit>(14), 0, 10.5}),
	[](const testing::TestParamInfo<RoundCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(Time, ParsesFixedFormats)
{
	// A stated zone is honoured, whatever the local one.
	EXPECT_EQ(ZelTime_makeFromISO8601("2015-06-01T12:00:00Z"), utc(2015, 6, 1, 12));
	// A space may stand in for the T, and white space after the zone is ignored; other trailing
	// text makes the parse fail, as the list of bad inputs shows.
	EXPECT_EQ(ZelTime_makeFromISO8601("2015-06-01 12:00:00+00:00  \n"), utc(2015, 6, 1, 12));
	// The stated offset is subtracted: 12:00 at +0200 is 10:00 UTC.
	EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jun 2015 12:00:00 +0200"), utc(2015, 6, 1, 10));
	// A zone name is not applied: the time is local.
	EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jun 2015 12:00 GMT"), utc(2015, 6, 1, 12 + edt));
	// A date without a time is refused too. Failure is NaN and not 0, because 0 is a real instant.
	for (const char *bad : {"", "2015-06-01", "2015-06-01T12:00:00Z trailing", "no date"})
		EXPECT_TRUE(std::isnan(ZelTime_makeFromISO8601(bad))) << bad;
	EXPECT_TRUE(std::isnan(ZelTime_makeFromISO8601(nullptr)));

	// No year: 2000. Local dates in summer are in daylight time.
	const char *noYear[] = {"%m-%d %H:%M"};
	EXPECT_EQ(ZelTime_makeFromFormats("06-01 12:00", noYear, 1), utc(2000, 6, 1, 12 + edt));
	const char *patterns[] = {"%d.%m.%Y", "%Y/%m/%d %H:%M"};
	// The last argument is the number of patterns. The text doesn't fit the first one, so the
	// result has to come from the second; one failed pattern must not end the search.
	EXPECT_EQ(ZelTime_makeFromFormats("2015/01/02 03:04", patterns, 2), utc(2015, 1, 2, 3 + est, 4));

	// An array rather than a pointer to a literal, since the pattern is changed in place. "%Y" and
	// "%y" have the same length, so the text never grows.
	char pattern[] = "%Y-%m-%d %Y";
	ZelTime_changeTo2DigitYear(pattern);
	EXPECT_STREQ(pattern, "%y-%m-%d %y");
}

TEST_F(Time, FormatsForDisplay)
{
	ZelTime summer = utc(2015, 7, 4, 16 + edt, 5, 6);
	// Format 0 writes UTC with a Z, while the others here write local time: the same instant shows
	// as 20:05:06Z and, in format 2, as 16:05:06.
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(0, "C", summer)), "2015-07-04 20:05:06Z");
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(8, "C", 0)), "Dec 31, 2000");
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(9, "C", summer)), "Saturday, July  4, 2015");
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(2, "C", summer)), "07/04/15 16:05:06");
	// A locale that the system doesn't know still gives English text rather than null.
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(3, "no_SUCH_locale", summer)), "Jul  4, 2015 04:05:06 PM");
	// Null is the answer for a format number outside the range on either side and for a missing
	// time.
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(12, "C", summer)), "(null)");
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(-1, "C", summer)), "(null)");
	EXPECT_EQ(takenText(ZelTime_formatWithLocale(1, "C", NAN)), "(null)");
	EXPECT_EQ(taken(ZelTime_stringForFormat(12, nullptr)), "(null)");
	// Without a locale, the process's own ("C" in tests).
	EXPECT_EQ(taken(ZelTime_stringForFormat(2, nullptr)), "%m/%d/%y %H:%M:%S");
}

// What is shown in the user's formats reads back as the same instant, in summer and winter.
TEST_F(Time, DisplayFormatsRoundTrip)
{
	// The last time is 23:59:59 on a leap day in New York but already March 1 in UTC, so reading
	// the text back in the wrong zone would change the date as well as the hour. Adding est takes
	// the hour to 28, which timegm carries over.
	for (ZelTime time : {utc(2015, 7, 4, 16 + edt, 5, 6), utc(2015, 1, 4, 16 + est, 5, 6), utc(2016, 2, 29, 23 + est, 59, 59)})
		for (int format : {0, 1, 2, 3, 4, 5, 6}) {
			std::string shown = takenText(ZelTime_format(format, time));
			// The match is exact to the second, so a format belongs in this loop only if its text
			// shows the seconds.
			EXPECT_EQ(ZelTime_makeFromUnknownFormat(shown.c_str()), time) << format << ": " << shown;
		}
	// The ISO form written in UTC reads back from any local zone.
	ZelTime time = utc(2015, 7, 4, 20, 5, 6);
	EXPECT_EQ(ZelTime_makeFromISO8601(takenText(ZelTime_format(0, time)).c_str()), time);
	EXPECT_TRUE(std::isnan(ZelTime_makeFromUnknownFormat("")));
	EXPECT_TRUE(std::isnan(ZelTime_makeFromUnknownFormat("not a date")));
}

ZelList_ZelTime timeList(std::initializer_list<ZelTime> times)
{
	ZelList_ZelTime list = ZelListCreate_ZelTime();
	for (ZelTime time : times)
		ZelListAppendValue_ZelTime(list, time);
	// Hands the caller a list that is already retained, so each use has to end with one release.
	ZelList_ZelTime_retain(list);
	return list;
}

TEST_F(Time, ComparesWithinATolerance)
{
	struct Case
	{
		std::initializer_list<ZelTime> times;
		ZelTimeUnit unit;
		// Counted in units: 1.5 with minutes allows 90 seconds.
		double tolerance;
		bool expected;
	};
	// The limit itself is included: 0 and 90 seconds agree within 1.5 minutes but not within 1.
	// The order in the list doesn't matter, NaN agrees with nothing however wide the tolerance,
	// and an empty list counts as equal.
	const Case cases[] = {
		{{0, 90}, ZelTimeUnit_Minute, 1.5, true},
		{{0, 90}, ZelTimeUnit_Minute, 1, false},
		{{90, 0, 30}, ZelTimeUnit_Minute, 1.5, true},
		{{0, NAN}, ZelTimeUnit_Millennium, 1, false},
		{{}, ZelTimeUnit_Second, 0, true},
	};
	for (const Case &c : cases) {
		ZelList_ZelTime list = timeList(c.times);
		EXPECT_EQ(ZelTime_areEqualWithinTolerance(list, c.unit, c.tolerance), c.expected);
		ZelList_ZelTime_release(list);
	}

	// 23:59:50 and 00:00:10 on another day are 20 seconds apart across midnight.
	ZelList_ZelTime list = timeList({86400 * 3 + 86390, 86400 * 7 + 10});
	// Half a minute is 30 seconds, which covers the gap of 20; the 19 seconds on the next line
	// don't. With the dates kept, the same two times are 259220 seconds apart, just over three
	// days, so a tolerance of one day fails.
	EXPECT_TRUE(ZelTime_areTimesOfDayEqualWithinTolerance(list, ZelTimeUnit_Minute, 0.5));
	EXPECT_FALSE(ZelTime_areTimesOfDayEqualWithinTolerance(list, ZelTimeUnit_Second, 19));
	EXPECT_FALSE(ZelTime_areEqualWithinTolerance(list, ZelTimeUnit_Day, 1));
	ZelList_ZelTime_release(list);

	// With the day starting at 22:00, 23:00 comes before 01:00.
	EXPECT_TRUE(ZelTime_isTimeOfDayLessThan(23 * 3600, 86400 * 5 + 3600, 22 * 3600));
	// Counted from 22:00, the two times are 1 and 3 hours into the day; counted from midnight they
	// are 23 and 1, so the answer turns round.
	EXPECT_FALSE(ZelTime_isTimeOfDayLessThan(23 * 3600, 86400 * 5 + 3600, 0));
	// Whole days are dropped and the sign is kept: -5 stays -5 and doesn't wrap to 86395.
	EXPECT_EQ(ZelTime_removeDate(86400 * 2 + 5), 5);
	EXPECT_EQ(ZelTime_removeDate(-5), -5);
}

TEST_F(Time, TimeListsAreOrdered)
{
	ZelList_ZelTime list = timeList({3, 1, 2});
	ZelListSort_ZelTime(list);
	// Whole numbers are written with ".0", so the expected text can't be shortened to [1,2,3].
	EXPECT_EQ(taken(ZelList_ZelTime_getString(list)), "[1.0,2.0,3.0]");
	ZelList_ZelTime_release(list);
}

struct UnitCase
{
	ZelTimeUnit unit;
	const char *json;
	const char *summary;
	// A fixed nominal length that ignores the calendar: the millennium is 1000 years of 365 days,
	// without leap days.
	int64_t seconds;
};
class TimeUnitForms : public Time, public testing::WithParamInterface<UnitCase> {};

TEST_P(TimeUnitForms, NamesAndLengths)
{
	const UnitCase &c = GetParam();
	EXPECT_EQ(taken(ZelTimeUnit_getString(c.unit)), std::string("\"") + c.json + "\"");
	EXPECT_EQ(taken(ZelTimeUnit_getSummary(c.unit)), c.summary);
	EXPECT_EQ(ZelTimeUnit_getSeconds(c.unit), c.seconds);
	// A number outside the units is written as "millennium", so reading that name back gives
	// Millennium and not the number; such cases skip the return trip. The cast to unsigned would
	// also turn a negative number into a large one.
	if (static_cast<unsigned>(c.unit) <= ZelTimeUnit_Second) {
		EXPECT_EQ(ZelTimeUnit_makeFromString((std::string("\"") + c.json + "\"").c_str()), c.unit);
	}
}
// The last two cases lie beyond the final unit. Their name falls back to the first unit, but their
// length is 1 second, so the two fallbacks differ.
INSTANTIATE_TEST_SUITE_P(Cases, TimeUnitForms, testing::Values(
	UnitCase{ZelTimeUnit_Millennium, "millennium", "Millennium", 31536000000LL},
	UnitCase{ZelTimeUnit_Quarter, "quarter", "Quarter", 10454400},
	UnitCase{ZelTimeUnit_WeekSunday, "week-sunday", "Week (Sunday–Saturday)", 604800},
	UnitCase{ZelTimeUnit_WeekMonday, "week-monday", "Week (Monday–Sunday)", 604800},
	UnitCase{ZelTimeUnit_HalfHour, "half-hour", "Half Hour", 1800},
	UnitCase{ZelTimeUnit_Second, "second", "Second", 1},
	UnitCase{static_cast<ZelTimeUnit>(14), "millennium", "Millennium", 1},
	UnitCase{static_cast<ZelTimeUnit>(15), "millennium", "Millennium", 1}));

TEST_F(Time, UnitsReadOnlyTheirExactNames)
{
	// Upper case and a plain number aren't recognised, and both fall back to Millennium. The exact
	// lower-case name shows that the fallback isn't what always comes back.
	EXPECT_EQ(ZelTimeUnit_makeFromString("\"Hour\""), ZelTimeUnit_Millennium);
	EXPECT_EQ(ZelTimeUnit_makeFromString("8"), ZelTimeUnit_Millennium);
	EXPECT_EQ(ZelTimeUnit_makeFromString("\"hour\""), ZelTimeUnit_Hour);
	EXPECT_TRUE(ZelTimeUnit_isLessThan(ZelTimeUnit_Year, ZelTimeUnit_Second));
	// A number beyond the named units still has a place in the order, after Second.
	EXPECT_TRUE(ZelTimeUnit_isLessThan(ZelTimeUnit_Second, static_cast<ZelTimeUnit>(15)));

	ZelList_ZelTimeUnit units = ZelTimeUnit_getAllowedValues();
	ZelList_ZelTimeUnit_retain(units);
	ASSERT_EQ(ZelListGetCount_ZelTimeUnit(units), 14u);
	for (unsigned i = 0; i < 14; ++i)
		EXPECT_EQ(ZelListGetValue_ZelTimeUnit(units, i + 1), static_cast<ZelTimeUnit>(i));
	ZelList_ZelTimeUnit_release(units);
	// A null list reads as the first unit instead of crashing.
	EXPECT_EQ(ZelListGetValue_ZelTimeUnit(nullptr, 1), ZelTimeUnit_Millennium);
}

}
