// tests/values/ZelReal_test.cc
#include "values/ZelReal.h"
#include "values/ZelInteger.h"

#include "platform/ZelHeap.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Takes over a returned C string: the copy outlives the free, and null turns into readable text
// instead of undefined behavior.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// One value with its exact JSON text. The text serves in both directions, as the expected output
// and as the input to read back.
struct JsonCase
{
	double value;
	const char *text;
};
class RealJson : public testing::TestWithParam<JsonCase>
{
};
TEST_P(RealJson, RoundTripsIncludingNanAndInfinities)
{
	EXPECT_EQ(taken(ZelReal_getString(GetParam().value)), GetParam().text);
	double back = ZelReal_makeFromString(GetParam().text);
	// EXPECT_EQ would fail for NaN even after a correct round trip, because NaN is unequal to
	// itself.
	if (std::isnan(GetParam().value))
		EXPECT_TRUE(std::isnan(back));
	else
		EXPECT_EQ(back, GetParam().value);
}
INSTANTIATE_TEST_SUITE_P(Cases, RealJson,
	testing::Values(JsonCase{nan, "\"nan\""}, JsonCase{inf, "\"inf\""}, JsonCase{-inf, "\"-inf\""}, JsonCase{0.5, "0.5"},
		JsonCase{-2.0, "-2.0"}));

// Whatever cannot be read as a number, be it a word, null, a cut-off array or a null JSON pointer,
// gives 0.0 with no sign of failure.
TEST(Real, ReadsIntegersStringsAndFallsBackToZero)
{
	EXPECT_EQ(ZelReal_makeFromString("3"), 3.0);
	EXPECT_EQ(ZelReal_makeFromString("\"2.5\""), 2.5);
	EXPECT_EQ(ZelReal_makeFromString("\"abc\""), 0.0);
	EXPECT_EQ(ZelReal_makeFromString("null"), 0.0);
	EXPECT_EQ(ZelReal_makeFromString("[1"), 0.0);
	EXPECT_EQ(ZelReal_makeFromJson(nullptr), 0.0);
}

TEST(Real, SummaryUsesShortestForm)
{
	EXPECT_EQ(taken(ZelReal_getSummary(0.5)), "0.5");
	EXPECT_EQ(taken(ZelReal_getSummary(1e6)), "1e+06");
	EXPECT_EQ(taken(ZelReal_getSummary(nan)), "nan");
	EXPECT_EQ(taken(ZelReal_getSummary(inf)), "inf");
}

TEST(Real, EqualityHasATolerance)
{
	// A difference of 0.000005 passes and one of 0.00002 does not.
	EXPECT_TRUE(ZelReal_areEqual(1.0, 1.000005));
	EXPECT_FALSE(ZelReal_areEqual(1.0, 1.00002));
	// inf - inf is NaN, so a test on the difference alone would call equal infinities unequal.
	EXPECT_TRUE(ZelReal_areEqual(inf, inf));
	EXPECT_FALSE(ZelReal_areEqual(inf, -inf));
	EXPECT_FALSE(ZelReal_areEqual(inf, 1e308));
	EXPECT_FALSE(ZelReal_areEqual(nan, nan));
	// NaN is neither equal to, less than nor greater than a number, so a sort over values that
	// include NaN has no consistent order.
	EXPECT_FALSE(ZelReal_isLessThan(nan, 1));
	EXPECT_FALSE(ZelReal_isLessThan(1, nan));
	EXPECT_TRUE(ZelReal_isLessThan(1, 2));
}

TEST(Real, MinAndMaxSkipNan)
{
	double terms[] = {nan, 3, 1, 1, 4};
	// Starting at 99 shows that the index is written in each case, including those that find
	// nothing.
	unsigned long index = 99;
	// Indexes count from 1 and the first of equal values wins: 1 stands at positions 3 and 4, and
	// 3 is reported.
	EXPECT_EQ(ZelReal_min(terms, 5, &index), 1);
	EXPECT_EQ(index, 3u);
	EXPECT_EQ(ZelReal_max(terms, 5, &index), 4);
	EXPECT_EQ(index, 5u);
	// With only NaN to look at, or no terms, the result is 0.0; index 0 is what tells this from a
	// real minimum of 0.
	EXPECT_EQ(ZelReal_min(terms, 1, &index), 0.0);
	EXPECT_EQ(index, 0u);
	EXPECT_EQ(ZelReal_max(terms, 0, &index), 0.0);
	EXPECT_EQ(index, 0u);
}

TEST(Real, WrapKeepsTheLimitsAndClampReordersThem)
{
	// Wrapping shifts by the width of the range: 1.25 - 1 = 0.25 and -0.25 + 1 = 0.75.
	EXPECT_DOUBLE_EQ(ZelReal_wrap(1.25, 0, 1), 0.25);
	EXPECT_DOUBLE_EQ(ZelReal_wrap(-0.25, 0, 1), 0.75);
	EXPECT_DOUBLE_EQ(ZelReal_wrap(0.5, 0, 1), 0.5);
	// The limits 3 and 1 are taken as the range 1 to 3. NaN comes out as the lower limit.
	EXPECT_EQ(ZelReal_clamp(5, 3, 1), 3);
	EXPECT_EQ(ZelReal_clamp(-5, 3, 1), 1);
	EXPECT_EQ(ZelReal_clamp(nan, 3, 1), 1);
}

TEST(Real, AverageOfAList)
{
	size_t before = zel::heapTrackedCount();
	EXPECT_EQ(ZelReal_average(nullptr), 0.0);
	ZelList_ZelReal list = ZelList_ZelReal_makeFromString("[1, 2, 6]");
	// This retain is paired with the release below, after which the tracked count must be back
	// where it began.
	ZelList_ZelReal_retain(list);
	EXPECT_EQ(ZelReal_average(list), 3.0);
	ZelList_ZelReal_release(list);
	EXPECT_EQ(zel::heapTrackedCount(), before);
}

TEST(Real, RandomFamilies)
{
	for (int i = 0; i < 100; ++i) {
		// Reversed limits are allowed, and the value still lies between them.
		double value = ZelReal_random(2, -2);
		EXPECT_GE(value, -2);
		EXPECT_LE(value, 2);
	}
	unsigned short first[3], second[3];
	ZelInteger_setRandomState(first, 42);
	ZelInteger_setRandomState(second, 42);
	for (int i = 0; i < 20; ++i) {
		double value = ZelReal_randomWithState(first, 0, 10);
		EXPECT_EQ(value, ZelReal_randomWithState(second, 0, 10));
		EXPECT_GE(value, 0);
		EXPECT_LE(value, 10);
	}

	// The stated rule: an integer draw from 0 to 2^31 - 1 (the first non-negative jrand48,
	// as the width is 2^31 itself) scaled onto [a, b].
	unsigned short state[3], reference[3];
	ZelInteger_setRandomState(state, 1234);
	ZelInteger_setRandomState(reference, 1234);
	for (int i = 0; i < 200; ++i) {
		long draw;
		// jrand48 returns signed values, so negative draws are skipped. The reference state must
		// skip just as many as the tested one, or the two sequences drift apart.
		do
			draw = jrand48(reference);
		while (draw < 0);
		// With limits 3 and -1, a draw of 0 gives 3 and a draw of 2147483647 gives 1 * -4 + 3 =
		// -1. The comparison is exact, so reordering the arithmetic could break it through
		// rounding.
		ASSERT_EQ(ZelReal_randomWithState(state, 3, -1), (draw / 2147483647.0) * (-1 - 3) + 3) << i;
	}
}

TEST(Real, MakeNonzeroKeepsTheSign)
{
	EXPECT_EQ(ZelReal_makeNonzero(0.0), 0.000001);
	// -0.0 < 0 is false, so the sign has to come from the sign bit and not from a comparison.
	EXPECT_EQ(ZelReal_makeNonzero(-0.0), -0.000001);
	EXPECT_EQ(ZelReal_makeNonzero(-0.0000001), -0.000001);
	EXPECT_EQ(ZelReal_makeNonzero(0.5), 0.5);
}

}
