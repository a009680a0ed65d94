// tests/values/ZelPoint_test.cc: the three point types and the rectangle operations.
#include "values/ZelInteger.h"
#include "values/ZelPoint2d.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"
#include "values/ZelReal.h"
#include "values/ZelRectangle.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Copies a C string into a std::string and frees the original, so a check on returned text does
// not leak it. Null becomes "(null)", because building a std::string from a null pointer is
// undefined.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// Whatever the notation, a coordinate that the text does not give ends up 0.
TEST(Point, ReadEveryNotation)
{
	ZelPoint2d p2 = ZelPoint2d_makeFromString("\"3.5\"");
	EXPECT_EQ(p2.x, 3.5f);
	EXPECT_EQ(p2.y, 0);
	// A member may be a number or a string, and the string form is how infinity gets through JSON,
	// which has no literal for it.
	p2 = ZelPoint2d_makeFromString("{\"x\": \"inf\", \"y\": 2}");
	EXPECT_EQ(p2.x, std::numeric_limits<float>::infinity());
	EXPECT_EQ(p2.y, 2);
	p2 = ZelPoint2d_makeFromString("[1]");
	EXPECT_EQ(p2.x, 1);

	// The 3D form reads members with json-c's double accessor, which refuses trailing text
	// where the real type reads the leading number.
	ZelPoint3d p3 = ZelPoint3d_makeFromString("{\"x\": \"12abc\", \"z\": 2}");
	EXPECT_EQ(p3.x, 0);
	EXPECT_EQ(ZelPoint2d_makeFromString("{\"x\": \"12abc\"}").x, 12);
	// A member that cannot be read does not stop the others: x fell back to 0, yet z is still 2.
	EXPECT_EQ(p3.z, 2);
	p3 = ZelPoint3d_makeFromString("\"1, 2, 3\"");
	EXPECT_TRUE(ZelPoint3d_areEqual(p3, {1, 2, 3}));

	// The fifth element is ignored rather than making the whole array invalid.
	ZelPoint4d p4 = ZelPoint4d_makeFromString("[1, 2, 3, 4, 5]");
	EXPECT_TRUE(ZelPoint4d_areEqual(p4, {1, 2, 3, 4}));
	p4 = ZelPoint4d_makeFromString("{\"w\": \"-inf\"}");
	EXPECT_EQ(p4.w, -std::numeric_limits<float>::infinity());
	// Null and unparsable text both give the zero point, so a caller cannot tell a failure from a
	// real {0, 0, 0, 0}.
	p4 = ZelPoint4d_makeFromString("null");
	EXPECT_TRUE(ZelPoint4d_areEqual(p4, {0, 0, 0, 0}));
	p4 = ZelPoint4d_makeFromString("not json");
	EXPECT_TRUE(ZelPoint4d_areEqual(p4, {0, 0, 0, 0}));
}

TEST(Point, JsonTextAndSummaries)
{
	// NaN is written as a string so that the text stays valid JSON. Reading it back needs isnan,
	// as NaN never equals itself.
	float nan = std::numeric_limits<float>::quiet_NaN();
	std::string text = taken(ZelPoint2d_getString({nan, 0.5f}));
	EXPECT_EQ(text, "{\"x\":\"nan\",\"y\":0.5}");
	EXPECT_TRUE(std::isnan(ZelPoint2d_makeFromString(text.c_str()).x));
	EXPECT_EQ(taken(ZelPoint3d_getString({1, 2, 3})), "{\"x\":1.0,\"y\":2.0,\"z\":3.0}");
	EXPECT_EQ(taken(ZelPoint4d_getString({1, 2, 3, -std::numeric_limits<float>::infinity()})),
		"{\"x\":1.0,\"y\":2.0,\"z\":3.0,\"w\":\"-inf\"}");
	// Summaries drop the ".0" that the JSON form keeps on whole numbers, and 1e6 takes the
	// exponent form that printf's %g would give.
	EXPECT_EQ(taken(ZelPoint2d_getSummary({0.5f, 2})), "0.5, 2");
	EXPECT_EQ(taken(ZelPoint3d_getSummary({0.5f, 2, 1e6f})), "0.5, 2, 1e+06");
	EXPECT_EQ(taken(ZelPoint4d_getSummary({1, 2, 3, 4})), "1, 2, 3, 4");
}

// The 2D type accepts a difference of 0.000009 but refuses 0.00001, which the 3D type still
// accepts; 3D refuses 0.0001. Code moved from one type to the other can therefore see a different
// answer for the same coordinates.
TEST(Point, EqualityTolerancesDifferByType)
{
	EXPECT_TRUE(ZelPoint2d_areEqual({0, 0}, {0.000009f, 0}));
	EXPECT_FALSE(ZelPoint2d_areEqual({0, 0}, {0.00001f, 0}));
	EXPECT_TRUE(ZelPoint3d_areEqual({0, 0, 0}, {0.00001f, 0, 0}));
	EXPECT_FALSE(ZelPoint3d_areEqual({0, 0, 0}, {0.0001f, 0, 0}));
	float nan = std::numeric_limits<float>::quiet_NaN();
	EXPECT_FALSE(ZelPoint2d_areEqual({nan, 0}, {nan, 0}));
	EXPECT_FALSE(ZelPoint4d_areEqual({nan, 0, 0, 0}, {nan, 0, 0, 0}));

	// Coordinates are compared in order, a later one deciding when the earlier ones tie. Equal
	// points are not less than each other, which sorting requires.
	EXPECT_TRUE(ZelPoint2d_isLessThan({1, 5}, {1, 6}));
	EXPECT_FALSE(ZelPoint2d_isLessThan({1, 6}, {1, 5}));
	EXPECT_FALSE(ZelPoint2d_isLessThan({1, 6}, {1, 6}));
	EXPECT_TRUE(ZelPoint3d_isLessThan({1, 1, 1}, {1, 1, 2}));
	EXPECT_TRUE(ZelPoint4d_isLessThan({1, 1, 1, 1}, {1, 1, 1, 2}));
}

TEST(Point, Arithmetic)
{
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_crossProduct({1, 0, 0}, {0, 1, 0}), {0, 0, 1}));
	EXPECT_FLOAT_EQ(ZelPoint3d_magnitude({3, 4, 0}), 5);
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_normalize({0, 3, 4}), {0, 0.6f, 0.8f}));
	// A zero vector has no direction, and normalizing it yields NaN instead of zero, so callers
	// must check the length first.
	EXPECT_TRUE(std::isnan(ZelPoint3d_normalize({0, 0, 0}).x));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_subtract(ZelPoint3d_add({1, 2, 3}, {1, 1, 1}), {2, 3, 4}), {0, 0, 0}));
	EXPECT_TRUE(ZelPoint4d_areEqual(ZelPoint4d_multiply({1, 2, 3, 4}, 2), {2, 4, 6, 8}));
	// w counts towards the length like any other coordinate: 2 / 2 = 1.
	EXPECT_TRUE(ZelPoint4d_areEqual(ZelPoint4d_normalize({0, 0, 0, 2}), {0, 0, 0, 1}));
	// Scaling multiplies coordinate by coordinate: 2 * 4 = 8 and 3 * 5 = 15.
	EXPECT_TRUE(ZelPoint2d_areEqual(ZelPoint2d_scale({2, 3}, {4, 5}), {8, 15}));
}

TEST(Point, RandomPointsStayInsideAndRepeatForASeed)
{
	for (int i = 0; i < 50; ++i) {
		// The limits for z are both 5, so an empty range has to give exactly 5.
		ZelPoint3d p = ZelPoint3d_random({0, -1, 5}, {1, 1, 5});
		EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= -1 && p.y <= 1 && p.z == 5);
	}
	unsigned short a[3], b[3];
	ZelInteger_setRandomState(a, 99);
	ZelInteger_setRandomState(b, 99);
	for (int i = 0; i < 10; ++i) {
		ZelPoint4d p = ZelPoint4d_randomWithState(a, {0, 0, 0, 0}, {1, 2, 3, 4});
		ZelPoint4d q = ZelPoint4d_randomWithState(b, {0, 0, 0, 0}, {1, 2, 3, 4});
		EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.w == q.w);
	}
	// x is drawn first: the first draw of a fresh state gives the 2D point's x.
	ZelInteger_setRandomState(a, 5);
	ZelInteger_setRandomState(b, 5);
	ZelPoint2d p = ZelPoint2d_randomWithState(a, {0, 0}, {1, 1});
	// The cast matters: the real draw is a double while the point stores floats, and without the
	// same rounding the two would seldom be equal.
	EXPECT_EQ(p.x, (float)ZelReal_randomWithState(b, 0, 1));

	// Every coordinate by the rule of reals, x first, each between its own limits.
	ZelInteger_setRandomState(a, 77);
	// Both states start again here, since the check above advanced them by different calls.
	ZelInteger_setRandomState(b, 77);
	for (int i = 0; i < 20; ++i) {
		ZelPoint3d point = ZelPoint3d_randomWithState(a, {0, 10, -4}, {1, 20, -2});
		float x = (float)ZelReal_randomWithState(b, 0, 1);
		float y = (float)ZelReal_randomWithState(b, 10, 20);
		float z = (float)ZelReal_randomWithState(b, -4, -2);
		ASSERT_TRUE(point.x == x && point.y == y && point.z == z) << i;
	}
}

TEST(Rectangle, TouchingRectanglesDoNotIntersect)
{
	// Rectangles are made from a center and a size, so these span -0.5 to 0.5 and 0.5 to 1.5 in x.
	// They share only an edge, and the result is all zeros.
	ZelRectangle touching = ZelPoint2d_rectangleIntersection(ZelRectangle_make(0, 0, 1, 1), ZelRectangle_make(1, 0, 1, 1));
	EXPECT_TRUE(touching.center.x == 0 && touching.center.y == 0 && touching.size.x == 0 && touching.size.y == 0);

	// The x spans are -0.5 to 0.5 and 0 to 1; the common part 0 to 0.5 has center 0.25 and size
	// 0.5.
	ZelRectangle overlap = ZelPoint2d_rectangleIntersection(ZelRectangle_make(0, 0, 1, 1), ZelRectangle_make(0.5f, 0, 1, 1));
	EXPECT_FLOAT_EQ(overlap.center.x, 0.25f);
	EXPECT_FLOAT_EQ(overlap.center.y, 0);
	EXPECT_FLOAT_EQ(overlap.size.x, 0.5f);
	EXPECT_FLOAT_EQ(overlap.size.y, 1);
}

TEST(Rectangle, UnionIncludesAZeroRectangleAtTheOrigin)
{
	// The first rectangle spans 9.5 to 10.5, but the union reaches down to 0 because a zero
	// rectangle counts as a point at the origin, not as empty. Passing on the result of a failed
	// intersection would stretch a union the same way.
	ZelRectangle u = ZelPoint2d_rectangleUnion(ZelRectangle_make(10, 10, 1, 1), ZelRectangle_make(0, 0, 0, 0));
	EXPECT_FLOAT_EQ(u.center.x - u.size.x / 2, 0);
	EXPECT_FLOAT_EQ(u.center.y - u.size.y / 2, 0);
	EXPECT_FLOAT_EQ(u.center.x + u.size.x / 2, 10.5f);
	EXPECT_FLOAT_EQ(u.center.y + u.size.y / 2, 10.5f);
}

}
