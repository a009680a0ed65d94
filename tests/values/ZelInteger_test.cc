// tests/values/ZelInteger_test.cc
#include "values/ZelInteger.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks ZelInteger's parsing, text output, extremes, range limiting, random draws and hex digits.
// Tables drive the parsing, range and seeded-generator cases, each through its own parameterized
// test. Unseeded draws can only be checked by bounds and spread, while seeded ones are compared
// draw by draw, first with a second run and then with byTheRule, which recomputes them from
// jrand48. The seeded functions keep their position in a three-word state owned by the caller, so
// two sequences match only while both states advance alike. The helper taken copies a returned
// text and frees it.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

struct IntegerCase
{
	const char *json;
	ZelInteger expected;
};
class IntegerFromString : public testing::TestWithParam<IntegerCase>
{
};
TEST_P(IntegerFromString, ReadsNumbersRealsAndStringsAndFallsBackToZero)
{
	EXPECT_EQ(ZelInteger_makeFromString(GetParam().json), GetParam().expected) << GetParam().json;
}
INSTANTIATE_TEST_SUITE_P(Cases, IntegerFromString,
	testing::Values(IntegerCase{"42", 42}, IntegerCase{"-7", -7}, IntegerCase{"3.99", 3}, IntegerCase{"-2.5", -2},
		IntegerCase{"\"12\"", 12}, IntegerCase{"\"abc\"", 0}, IntegerCase{"true", 0}, IntegerCase{"null", 0},
		IntegerCase{"", 0}, IntegerCase{"{", 0}, IntegerCase{"9223372036854775807", INT64_MAX},
		// Beyond 64 bits a real saturates instead of being converted with undefined results.
		IntegerCase{"1e300", INT64_MAX}, IntegerCase{"-1e300", INT64_MIN}, IntegerCase{"\"nan\"", 0}));

TEST(Integer, JsonTextAndSummaryAreTheNumber)
{
	EXPECT_EQ(taken(ZelInteger_getString(-7)), "-7");
	EXPECT_EQ(taken(ZelInteger_getSummary(42)), "42");
	EXPECT_EQ(ZelInteger_makeFromJson(nullptr), 0);
	// INT64_MIN has no positive counterpart in 64 bits, so the round trip shows that sign and
	// magnitude survive together.
	json_object *js = ZelInteger_getJson(INT64_MIN);
	EXPECT_EQ(ZelInteger_makeFromJson(js), INT64_MIN);
	json_object_put(js);
}

// Positions count from 1 and ties go to the earlier term: the two 2s give position 2, the two 9s
// position 4. With no terms both the value and the position are 0; index is preset to 99 so that a
// position left unwritten would show.
TEST(Integer, MinAndMaxGiveTheFirstExtremeAndItsPosition)
{
	ZelInteger terms[] = {5, 2, 2, 9, 9};
	unsigned long index = 99;
	EXPECT_EQ(ZelInteger_min(terms, 3, &index), 2);
	EXPECT_EQ(index, 2u);
	EXPECT_EQ(ZelInteger_max(terms, 5, &index), 9);
	EXPECT_EQ(index, 4u);
	EXPECT_EQ(ZelInteger_min(terms, 0, &index), 0);
	EXPECT_EQ(index, 0u);
}

struct RangeCase
{
	// Both limits belong to the range, so 1 to 3 has width 3 and 4 wraps to 4 - 3 = 1. The last
	// rows would overflow in plain 64-bit arithmetic: from INT64_MIN to 0 the width is 2^63 + 1,
	// and INT64_MAX less that width is -2.
	ZelInteger value, a, b, wrapped, clamped;
};
class IntegerRange : public testing::TestWithParam<RangeCase>
{
};
TEST_P(IntegerRange, WrapsAndClampsWithReorderedLimits)
{
	const RangeCase &c = GetParam();
	EXPECT_EQ(ZelInteger_wrap(c.value, c.a, c.b), c.wrapped);
	EXPECT_EQ(ZelInteger_clamp(c.value, c.a, c.b), c.clamped);
}
INSTANTIATE_TEST_SUITE_P(Cases, IntegerRange,
	testing::Values(RangeCase{4, 1, 3, 1, 3}, RangeCase{5, 1, 3, 2, 3}, RangeCase{0, 1, 3, 3, 1},
		RangeCase{-1, 1, 3, 2, 1}, RangeCase{4, 3, 1, 1, 3}, RangeCase{2, 1, 3, 2, 2}, RangeCase{7, 5, 5, 5, 5},
		RangeCase{INT64_MIN, 0, INT64_MAX, 0, 0}, RangeCase{INT64_MAX, INT64_MIN, 0, -2, 0}));

// The limits are given in reverse order. Missing one of the three values in 300 fair draws has a
// chance below 1e-52, so the final size check does not fail by luck.
TEST(Integer, RandomStaysInTheReorderedRange)
{
	EXPECT_EQ(ZelInteger_random(7, 7), 7);
	std::set<ZelInteger> seen;
	for (int i = 0; i < 300; ++i) {
		ZelInteger value = ZelInteger_random(3, 1);
		ASSERT_GE(value, 1);
		ASSERT_LE(value, 3);
		seen.insert(value);
	}
	EXPECT_EQ(seen.size(), 3u);
}

TEST(Integer, RandomCoversRangesWiderThan32Bits)
{
	// A width of 2^32 would be cut to 0 if taken as 32 bits, and always give the lower end.
	std::set<ZelInteger> seen;
	for (int i = 0; i < 20; ++i) {
		ZelInteger value = ZelInteger_random(0, 4294967295LL);
		ASSERT_GE(value, 0);
		ASSERT_LE(value, 4294967295LL);
		seen.insert(value);
	}
	EXPECT_GT(seen.size(), 1u);

	// The whole 64-bit range (a width that wraps to 0): both signs and values past 32 bits
	// (64 draws all of one sign have a chance of 2^-63).
	bool negative = false, positive = false, wide = false;
	for (int i = 0; i < 64; ++i) {
		ZelInteger value = ZelInteger_random(INT64_MIN, INT64_MAX);
		negative |= value < 0;
		positive |= value > 0;
		wide |= value > INT64_C(1) << 40 || value < -(INT64_C(1) << 40);
	}
	EXPECT_TRUE(negative && positive && wide);
}

// Bounds 0 and 1 both leave 0 as the result. For bound 3 about 1000 hits per value are expected,
// with a standard deviation near 26, so 800 leaves wide room for chance. The last bound lies just
// above 2^31, so a signed 32-bit treatment would go wrong.
TEST(Integer, BoundedDrawIsBelowTheBound)
{
	EXPECT_EQ(ZelInteger_arc4random_uniform(0), 0u);
	EXPECT_EQ(ZelInteger_arc4random_uniform(1), 0u);
	std::vector<int> counts(3);
	for (int i = 0; i < 3000; ++i) {
		uint32_t value = ZelInteger_arc4random_uniform(3);
		ASSERT_LT(value, 3u);
		++counts[value];
	}
	for (int count : counts)
		EXPECT_GT(count, 800);
	EXPECT_LT(ZelInteger_arc4random_uniform(0x80000001u), 0x80000001u);
}

TEST(Integer, SeededGeneratorRepeatsItsSequence)
{
	unsigned short first[3], second[3];
	// The low 48 bits of the seed are split into 16-bit words, lowest first, which is the layout
	// jrand48 expects.
	ZelInteger_setRandomState(first, 0x123456789abcULL);
	EXPECT_EQ(first[0], 0x9abc);
	EXPECT_EQ(first[1], 0x5678);
	EXPECT_EQ(first[2], 0x1234);
	ZelInteger_setRandomState(second, 0x123456789abcULL);
	std::vector<ZelInteger> a, b;
	for (int i = 0; i < 50; ++i) {
		a.push_back(ZelInteger_randomWithState(first, -5, 5));
		// The limits are swapped on purpose: reordering must not change the sequence.
		b.push_back(ZelInteger_randomWithState(second, 5, -5));
	}
	EXPECT_EQ(a, b);
	for (ZelInteger value : a) {
		EXPECT_GE(value, -5);
		EXPECT_LE(value, 5);
	}
	EXPECT_EQ(std::set<ZelInteger>(a.begin(), a.end()).size(), 11u);

	// Equal limits leave one possible answer, so the state must stay where it was.
	unsigned short before[3] = {first[0], first[1], first[2]};
	EXPECT_EQ(ZelInteger_randomWithState(first, 4, 4), 4);
	EXPECT_TRUE(before[0] == first[0] && before[1] == first[1] && before[2] == first[2]) << "equal limits draw nothing";
}

// One draw supplies 31 usable bits. For a width above 2^31 the largest fitting multiple is 0, so a
// loop that rejects on a single draw would not end.
TEST(Integer, SeededGeneratorEndsForRangesWiderThanOneDraw)
{
	unsigned short state[3];
	ZelInteger_setRandomState(state, 7);
	for (int i = 0; i < 20; ++i) {
		ZelInteger value = ZelInteger_randomWithState(state, 0, 1LL << 40);
		EXPECT_GE(value, 0);
		EXPECT_LE(value, 1LL << 40);
	}
	// The whole range repeats for a seed, and reaches past 32 bits.
	unsigned short again[3];
	ZelInteger_setRandomState(state, 11);
	ZelInteger_setRandomState(again, 11);
	bool wide = false;
	for (int i = 0; i < 20; ++i) {
		ZelInteger value = ZelInteger_randomWithState(state, INT64_MIN, INT64_MAX);
		EXPECT_EQ(value, ZelInteger_randomWithState(again, INT64_MIN, INT64_MAX));
		wide |= value > INT64_C(1) << 40 || value < -(INT64_C(1) << 40);
	}
	EXPECT_TRUE(wide);
}

// The stated rule, with the C library's own jrand48 on a copy of the state: draws that are
// negative or at or above the largest multiple of the width below 2^31 are thrown away.
ZelInteger byTheRule(unsigned short state[3], ZelInteger lo, ZelInteger hi)
{
	// The limits must be in order and the width at most 2^31, otherwise limit becomes 0 and the
	// loop below does not end. For -5 to 5 the width is 11 and limit is 2147483646, so the draws
	// 2147483646 and 2147483647 are rejected; keeping them would favour the lowest values.
	long n = static_cast<long>(hi - lo + 1);
	long limit = (2147483648L / n) * n;
	long draw;
	do
		draw = jrand48(state);
	while (draw < 0 || draw >= limit);
	return lo + draw % n;
}

struct RuleCase
{
	uint64_t seed;
	ZelInteger a, b;
};
class SeededGeneratorRule : public testing::TestWithParam<RuleCase> {};

TEST_P(SeededGeneratorRule, DrawsWhatTheRuleDrawsAndAdvancesTheStateAlike)
{
	unsigned short state[3], reference[3];
	ZelInteger_setRandomState(state, GetParam().seed);
	ZelInteger_setRandomState(reference, GetParam().seed);
	// byTheRule needs ordered limits, while the tested function gets them as the row gives them.
	ZelInteger lo = std::min(GetParam().a, GetParam().b), hi = std::max(GetParam().a, GetParam().b);
	for (int i = 0; i < 500; ++i) {
		ASSERT_EQ(ZelInteger_randomWithState(state, GetParam().a, GetParam().b), byTheRule(reference, lo, hi)) << i;
		// Comparing the states as well catches a draw too many or too few at the step where it
		// happens.
		ASSERT_TRUE(state[0] == reference[0] && state[1] == reference[1] && state[2] == reference[2]) << i;
	}
}
INSTANTIATE_TEST_SUITE_P(Cases, SeededGeneratorRule, testing::Values(
	RuleCase{0, 0, 1}, RuleCase{0x123456789abcULL, -5, 5}, RuleCase{42, 10, -10},
	// Widths that leave large remainders below 2^31, so that many draws are thrown away.
	RuleCase{7, 0, (INT64_C(1) << 30)}, RuleCase{99, 1, 1500000000}, RuleCase{3, 0, 2147483646}));

// Upper and lower case are both read. A byte that is no hex digit gives 0, the same as the digit
// '0', so the result alone cannot tell them apart.
TEST(Integer, HexDigits)
{
	EXPECT_EQ(ZelInteger_makeFromHexByte('0'), 0);
	EXPECT_EQ(ZelInteger_makeFromHexByte('9'), 9);
	EXPECT_EQ(ZelInteger_makeFromHexByte('a'), 10);
	EXPECT_EQ(ZelInteger_makeFromHexByte('F'), 15);
	EXPECT_EQ(ZelInteger_makeFromHexByte('g'), 0);
	EXPECT_EQ(ZelInteger_makeFromHexByte(0xff), 0);
}

}
