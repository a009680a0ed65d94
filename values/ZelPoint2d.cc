// values/ZelPoint2d.cc: 2D points, and the rectangle operations that build on them.
#include "values/ZelPoint2d.h"

#include "values/ZelReal.h"
#include "values/ZelRectangle.h"
#include "values/ZelText.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Converts 2D points to and from JSON and text, compares, draws and scales them, and computes the
// intersection and union of rectangles. The text functions go through the JSON ones, so the
// accepted input shapes are decided in ZelPoint2d_makeFromJson alone. Rectangles are stored as
// centre and size, so both set operations first turn them into edges, combine those, and convert
// back through ZelRectangle_make.
const char *const ZelPoint2d__moduleDetails =
	"{ \"title\" : \"2D Point\", \"description\" : \"A floating-point 2-dimensional Cartesian spatial location.\", "
	"\"keywords\" : [ \"coordinate\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelReal\", \"ZelText\" ] }";

namespace {

constexpr float tolerance = 0.00001f;

struct Edges
{
	float left, right, bottom, top;
};

Edges edgesOf(ZelRectangle r)
{
	return {r.center.x - r.size.x / 2, r.center.x + r.size.x / 2, r.center.y - r.size.y / 2, r.center.y + r.size.y / 2};
}

}

ZelPoint2d ZelPoint2d_makeFromJson(json_object *js)
{
	// Components that the input does not supply keep this 0, and the pointer array lets the array
	// and object cases fill them by index.
	ZelPoint2d point = {0, 0};
	float *components[] = {&point.x, &point.y};
	switch (json_object_get_type(js)) {
	case json_type_null:
		break;
	case json_type_string:
		// The comma must follow the first number directly: "3, 4" gives (3, 4), while "3 4" stops
		// after x and gives (3, 0).
		sscanf(json_object_get_string(js), "%20g, %20g", &point.x, &point.y);
		break;
	case json_type_array:
		for (size_t i = 0; i < 2 && i < json_object_array_length(js); ++i)
			*components[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
		break;
	// Numbers and booleans land here too; they have no members, so the point stays (0, 0).
	default: {
		const char *keys[] = {"x", "y"};
		for (int i = 0; i < 2; ++i) {
			json_object *member;
			if (json_object_object_get_ex(js, keys[i], &member))
				*components[i] = (float)ZelReal_makeFromJson(member);
		}
		break;
	}
	}
	return point;
}

json_object *ZelPoint2d_getJson(ZelPoint2d value)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "x", ZelReal_getJson(value.x));
	json_object_object_add(js, "y", ZelReal_getJson(value.y));
	return js;
}

char *ZelPoint2d_getSummary(ZelPoint2d value)
{
	return ZelText_format("%g, %g", value.x, value.y);
}

ZelPoint2d ZelPoint2d_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelPoint2d value = ZelPoint2d_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelPoint2d_getString(ZelPoint2d value)
{
	json_object *js = ZelPoint2d_getJson(value);
	// The JSON text belongs to js and goes away with it, so it is copied before the put.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelPoint2d_retain(ZelPoint2d)
{
}

void ZelPoint2d_release(ZelPoint2d)
{
}

bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b)
{
	// Differences must be strictly below the tolerance on both axes, and a NaN component makes the
	// points unequal.
	return fabsf(a.x - b.x) < tolerance && fabsf(a.y - b.y) < tolerance;
}

bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b)
{
	// Orders by x, then y, with exact comparison: points that ZelPoint2d_areEqual calls equal can
	// still be ordered one before the other.
	if (a.x != b.x)
		return a.x < b.x;
	if (a.y != b.y)
		return a.y < b.y;
	return false;
}

ZelPoint2d ZelPoint2d_make(float x, float y)
{
	return {x, y};
}

ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum)
{
	float x = (float)ZelReal_random(minimum.x, maximum.x);
	float y = (float)ZelReal_random(minimum.y, maximum.y);
	return {x, y};
}

ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum)
{
	// Each draw advances the state, so swapping these two lines would change the points that a
	// given state yields.
	float x = (float)ZelReal_randomWithState(state, minimum.x, maximum.x);
	float y = (float)ZelReal_randomWithState(state, minimum.y, maximum.y);
	return {x, y};
}

ZelPoint2d ZelPoint2d_scale(ZelPoint2d a, ZelPoint2d b)
{
	return {a.x * b.x, a.y * b.y};
}

ZelRectangle ZelRectangle_make(float centerX, float centerY, float width, float height)
{
	return {{centerX, centerY}, {width, height}};
}

ZelRectangle ZelPoint2d_rectangleIntersection(ZelRectangle a, ZelRectangle b)
{
	Edges first = edgesOf(a);
	Edges second = edgesOf(b);
	// An overlap thinner than the tolerance on either axis counts as none. Squares of size 2
	// centred at (0, 0) and (1, 1) pass the test, share the edges 0 to 1 on both axes, and give
	// centre (0.5, 0.5) with size (1, 1).
	if (second.left + tolerance > first.right || second.right < first.left + tolerance
		|| first.top < second.bottom + tolerance || second.top < first.bottom + tolerance)
		return ZelRectangle_make(0, 0, 0, 0);
	float left = std::max(first.left, second.left);
	float right = std::min(first.right, second.right);
	float bottom = std::max(first.bottom, second.bottom);
	float top = std::min(first.top, second.top);
	return ZelRectangle_make((left + right) / 2, (bottom + top) / 2, right - left, top - bottom);
}

ZelRectangle ZelPoint2d_rectangleUnion(ZelRectangle a, ZelRectangle b)
{
	// Edges are worked out in double and narrowed once at the end, which keeps float rounding from
	// building up. A zero rectangle and one centred at (3, 0) with size (2, 2) span 0 to 4 and -1
	// to 1, giving centre (2, 0) and size (4, 2).
	auto edges = [](ZelRectangle r, double &left, double &right, double &bottom, double &top) {
		left = (double)r.center.x - r.size.x / 2.;
		right = (double)r.center.x + r.size.x / 2.;
		bottom = (double)r.center.y - r.size.y / 2.;
		top = (double)r.center.y + r.size.y / 2.;
	};
	double al, ar, ab, at, bl, br, bb, bt;
	edges(a, al, ar, ab, at);
	edges(b, bl, br, bb, bt);
	double left = std::min(al, bl), right = std::max(ar, br);
	double bottom = std::min(ab, bb), top = std::max(at, bt);
	return ZelRectangle_make((float)((left + right) / 2), (float)((bottom + top) / 2), (float)(right - left), (float)(top - bottom));
}
