// tests/values/ZelColor_test.cc
#include "values/ZelColor.h"

#include "platform/ZelHeap.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Checks how ZelColor reads JSON, writes JSON and HTML summaries, compares, converts to and from
// HSL and CMYK, and mixes colors. The parsing table runs through one parameterized test, and the
// remaining tests call the C functions directly. Functions returning char * hand over memory the
// caller must free, so taken copies such a result into a string and frees it. Texts and lists are
// reference counted instead, so those tests retain, release and then compare the tracked heap
// count.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

struct ColorCase
{
	const char *json;
	float r, g, b, a;
};
class ColorFromString : public testing::TestWithParam<ColorCase>
{
};
TEST_P(ColorFromString, ReadsEveryNotation)
{
	const ColorCase &c = GetParam();
	ZelColor color = ZelColor_makeFromString(c.json);
	EXPECT_FLOAT_EQ(color.r, c.r) << c.json;
	EXPECT_FLOAT_EQ(color.g, c.g) << c.json;
	EXPECT_FLOAT_EQ(color.b, c.b) << c.json;
	EXPECT_FLOAT_EQ(color.a, c.a) << c.json;
}
// A single hex digit is divided by 15 and a pair by 255. A hex text of the wrong length gives all
// zeros, while bad digits in a text of the right length count as 0 and leave alpha at 1. A missing
// alpha is 1 in an array but 0 in an object.
INSTANTIATE_TEST_SUITE_P(Cases, ColorFromString,
	testing::Values(ColorCase{"\"#abc\"", 10 / 15.f, 11 / 15.f, 12 / 15.f, 1},
		ColorCase{"\"#abcd\"", 10 / 15.f, 11 / 15.f, 12 / 15.f, 13 / 15.f},
		ColorCase{"\"#ff0080\"", 1, 0, 128 / 255.f, 1}, ColorCase{"\"#80808080\"", 128 / 255.f, 128 / 255.f, 128 / 255.f, 128 / 255.f},
		ColorCase{"\"#12\"", 0, 0, 0, 0}, ColorCase{"\"#zzz\"", 0, 0, 0, 1},
		ColorCase{"\"0.1, 0.2, 0.3\"", 0.1f, 0.2f, 0.3f, 1}, ColorCase{"\"0.1,0.2,0.3,0.4\"", 0.1f, 0.2f, 0.3f, 0.4f},
		ColorCase{"\"red\"", 0, 0, 0, 1}, ColorCase{"[0.5, 0.25, 1]", 0.5f, 0.25f, 1, 1},
		ColorCase{"[0.5, 0.25, 1, 0.5, 9]", 0.5f, 0.25f, 1, 0.5f}, ColorCase{"[0.5]", 0.5f, 0, 0, 1},
		ColorCase{"{\"r\": 1, \"g\": \"0.5\"}", 1, 0.5f, 0, 0}, ColorCase{"{\"r\":0.1,\"g\":0.2,\"b\":0.3,\"a\":0.4}", 0.1f, 0.2f, 0.3f, 0.4f},
		ColorCase{"null", 0, 0, 0, 0}, ColorCase{"7", 0, 0, 0, 0}, ColorCase{"{", 0, 0, 0, 0}));

// JSON has no notation for NaN or infinity, so these are written as strings and must be read back
// to the same values. Finite members show the float widened to double, hence the long form of
// 0.1f.
TEST(Color, JsonWritesMembersInOrderAsFloatsWidened)
{
	EXPECT_EQ(taken(ZelColor_getString({0.1f, 0, 1, 0.5f})), "{\"r\":0.10000000149011612,\"g\":0.0,\"b\":1.0,\"a\":0.5}");
	float nan = std::numeric_limits<float>::quiet_NaN();
	float inf = std::numeric_limits<float>::infinity();
	std::string text = taken(ZelColor_getString({nan, inf, -inf, 1}));
	EXPECT_EQ(text, "{\"r\":\"nan\",\"g\":\"inf\",\"b\":\"-inf\",\"a\":1.0}");
	ZelColor back = ZelColor_makeFromString(text.c_str());
	EXPECT_TRUE(std::isnan(back.r));
	EXPECT_EQ(back.g, inf);
	EXPECT_EQ(back.b, -inf);
}

// The hex and 0 to 255 forms clamp and then truncate: 1.5 gives 255, -0.2 gives 0, and 0.5 * 255 =
// 127.5 gives 127, or 7f. The three-decimal row keeps the unclamped members.
TEST(Color, SummariesClampThe8BitFormButShowTheNumbers)
{
	size_t before = zel::heapTrackedCount();
	std::string summary = taken(ZelColor_getSummary({1.5f, -0.2f, 0.5f, 1}));
	EXPECT_NE(summary.find("background-color:#ff007f;"), std::string::npos);
	EXPECT_NE(summary.find("<td>1.500</td> <td>-0.200</td> <td>0.500</td> <td>1.000</td>"), std::string::npos);
	EXPECT_NE(summary.find("<td>255</td> <td>0</td> <td>127</td> <td>255</td>"), std::string::npos);
	EXPECT_NE(summary.find("&nbsp;#ff007f</td>"), std::string::npos);
	EXPECT_EQ(zel::heapTrackedCount(), before) << "the temporary hex text is released";

	EXPECT_EQ(taken(ZelColor_getShortSummary({1, 0, 0, 1})),
		"<span style='background-color:#ff0000;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 0.00, 0.00, 1.00");

	// With true as second argument alpha is appended: 0.25 * 255 = 63.75, cut to 63, is 3f.
	ZelText hex = ZelColor_getHex({1, 0, 0.5f, 0.25f}, true);
	EXPECT_STREQ(hex, "#ff007f3f");
	ZelText_retain(hex);
	ZelText_release(hex);
	EXPECT_EQ(zel::heapTrackedCount(), before);
}

TEST(Color, ComparisonAndTolerance)
{
	EXPECT_TRUE(ZelColor_areEqual({0, 0, 0, 1}, {0.000005f, 0, 0, 1}));
	EXPECT_FALSE(ZelColor_areEqual({0, 0, 0, 1}, {0.0001f, 0, 0, 1}));
	// Red, green and blue tie here, so alpha decides the order.
	EXPECT_TRUE(ZelColor_isLessThan({0.5f, 0.5f, 0.5f, 0.1f}, {0.5f, 0.5f, 0.5f, 0.2f}));
	EXPECT_FALSE(ZelColor_isLessThan({0.5f, 0.5f, 0.5f, 0.2f}, {0.5f, 0.5f, 0.5f, 0.1f}));
	EXPECT_FALSE(ZelColor_isLessThan({1, 1, 1, 1}, {1, 1, 1, 1}));
	EXPECT_TRUE(ZelColor_areEqualWithinTolerance({0, 0, 0, 1}, {0.1f, 0, 0, 1}, 0.2f));
	EXPECT_FALSE(ZelColor_areEqualWithinTolerance({0, 0, 0, 1}, {0.3f, 0, 0, 1}, 0.2f));
}

// Hue runs from 0 to 1 rather than in degrees, so green is 1/3 and blue 2/3, and 1.25 wraps round
// to 0.25. Zero saturation gives a grey equal to the lightness, even above 1.
TEST(Color, HslAndCmyk)
{
	ZelColor grey = ZelColor_makeWithHSLA(0.3, 0, 1.2, 1);
	EXPECT_FLOAT_EQ(grey.r, 1.2f);
	EXPECT_FLOAT_EQ(grey.b, 1.2f);

	ZelColor green = ZelColor_makeWithHSLA(1 / 3., 1, 0.5, 0.5);
	EXPECT_NEAR(green.r, 0, 1e-5);
	EXPECT_NEAR(green.g, 1, 1e-5);
	EXPECT_NEAR(green.b, 0, 1e-5);
	EXPECT_EQ(green.a, 0.5f);
	ZelColor wrapped = ZelColor_makeWithHSLA(1.25, 1, 0.5, 1);
	ZelColor quarter = ZelColor_makeWithHSLA(0.25, 1, 0.5, 1);
	EXPECT_TRUE(ZelColor_areEqual(wrapped, quarter));

	double h, s, l, a;
	ZelColor_getHSLA({0, 0, 1, 1}, &h, &s, &l, &a);
	EXPECT_NEAR(h, 2 / 3., 1e-6);
	EXPECT_NEAR(s, 1, 1e-6);
	EXPECT_NEAR(l, 0.5, 1e-6);
	// A grey has no hue of its own; hue and saturation must both come out as exactly 0.
	ZelColor_getHSLA({0.5f, 0.5f, 0.5f, 1}, &h, &s, &l, &a);
	EXPECT_EQ(h, 0);
	EXPECT_EQ(s, 0);
	EXPECT_DOUBLE_EQ(ZelColor_getLightness({1, 0.5f, 0, 1}), 0.5);

	double c, m, y, k;
	// Black is the edge case: k is 1, so the usual division by 1 - k would be 0 / 0. The other
	// inks must be 0, not NaN.
	ZelColor_getCMYKA({0, 0, 0, 1}, &c, &m, &y, &k, &a);
	EXPECT_EQ(c, 0);
	EXPECT_EQ(m, 0);
	EXPECT_EQ(y, 0);
	EXPECT_EQ(k, 1);
	ZelColor_getCMYKA({1, 0.5f, 0, 0.25f}, &c, &m, &y, &k, &a);
	EXPECT_DOUBLE_EQ(c, 0);
	EXPECT_DOUBLE_EQ(m, 0.5);
	EXPECT_DOUBLE_EQ(y, 1);
	EXPECT_DOUBLE_EQ(a, 0.25);
	ZelColor back = ZelColor_makeWithCMYKA(c, m, y, k, a);
	EXPECT_TRUE(ZelColor_areEqual(back, {1, 0.5f, 0, 0.25f}));
}

// Opaque red and fully transparent blue average to pure red, since blue has weight 0, while alpha
// is the plain mean, 0.5. When the weights add up to 0, or the list is null, the result is all
// zeros instead of a division by zero.
TEST(Color, AverageIsWeightedByAlpha)
{
	size_t before = zel::heapTrackedCount();
	ZelColor none = ZelColor_average(nullptr);
	EXPECT_EQ(none.a, 0);
	ZelList_ZelColor colors = ZelList_ZelColor_makeFromString("[[1, 0, 0, 1], [0, 0, 1, 0]]");
	ZelList_ZelColor_retain(colors);
	ZelColor average = ZelColor_average(colors);
	EXPECT_TRUE(ZelColor_areEqual(average, {1, 0, 0, 0.5f}));
	ZelList_ZelColor_release(colors);
	colors = ZelList_ZelColor_makeFromString("[[1, 0, 0, 0], [0, 0, 1, 0]]");
	ZelList_ZelColor_retain(colors);
	average = ZelColor_average(colors);
	EXPECT_TRUE(average.r == 0 && average.g == 0 && average.b == 0 && average.a == 0);
	ZelList_ZelColor_release(colors);
	EXPECT_EQ(zel::heapTrackedCount(), before);
}

TEST(Color, LerpMixesPremultiplied)
{
	ZelColor red = {1, 0, 0, 1};
	ZelColor clear = {0, 0, 1, 0};
	EXPECT_TRUE(ZelColor_areEqual(ZelColor_lerp(red, clear, 0), red));
	// Halfway, the premultiplied mix is (0.5, 0, 0) with alpha 0.5; dividing by that alpha gives
	// back full red.
	ZelColor half = ZelColor_lerp(red, clear, 0.5f);
	EXPECT_TRUE(ZelColor_areEqual(half, {1, 0, 0, 0.5f})) << "transparent blue adds no blue";
	// Here the mixed alpha is 0, so dividing by it would give NaN.
	ZelColor none = ZelColor_lerp(clear, clear, 0.5f);
	EXPECT_FALSE(std::isnan(none.r));
	ZelColor p = ZelColor_premultiply({0.5f, 1, 0.25f, 0.5f});
	EXPECT_TRUE(ZelColor_areEqual(p, {0.25f, 0.5f, 0.125f, 0.5f}));
}

}
