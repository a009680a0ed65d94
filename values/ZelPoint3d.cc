// values/ZelPoint3d.cc: 3D points. Unlike the 2D and 4D forms, the JSON object form reads and
// writes plain JSON doubles, and equality uses the real type's tolerance rules.
#include "values/ZelPoint3d.h"

#include "values/ZelReal.h"
#include "values/ZelText.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Converts 3D points to and from JSON and text, compares and draws them, and supplies the basic
// vector arithmetic. Text input is parsed to JSON and handed to ZelPoint3d_makeFromJson, and text
// output is the serialised result of ZelPoint3d_getJson, so a change to either JSON function
// changes the text form as well. The functions share no state of their own; the seeded draw
// advances the state that its caller passes in.
const char *const ZelPoint3d__moduleDetails =
	"{ \"title\" : \"3D Point\", \"description\" : \"A floating-point 3-dimensional Cartesian spatial location.\", "
	"\"keywords\" : [ \"coordinate\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelBoolean\", \"ZelReal\", \"ZelText\" ] }";

ZelPoint3d ZelPoint3d_makeFromJson(json_object *js)
{
	// Short arrays, missing members and unreadable text leave the remaining components at 0; array
	// elements after the third are ignored.
	ZelPoint3d point = {0, 0, 0};
	float *components[] = {&point.x, &point.y, &point.z};
	switch (json_object_get_type(js)) {
	case json_type_null:
		break;
	case json_type_string:
		// Reading stops at the first part that does not fit, so "1, 2" gives (1, 2, 0).
		sscanf(json_object_get_string(js), "%20g, %20g, %20g", &point.x, &point.y, &point.z);
		break;
	case json_type_array:
		for (size_t i = 0; i < 3 && i < json_object_array_length(js); ++i)
			*components[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
		break;
	default: {
		const char *keys[] = {"x", "y", "z"};
		for (int i = 0; i < 3; ++i) {
			json_object *member;
			if (json_object_object_get_ex(js, keys[i], &member))
				*components[i] = (float)json_object_get_double(member);
		}
		break;
	}
	}
	return point;
}

json_object *ZelPoint3d_getJson(ZelPoint3d value)
{
	json_object *js = json_object_new_object();
	// Each float widens to double, so 0.1 is written as about 0.100000001. A NaN stays a JSON
	// double here, where ZelReal_getJson would make it a string.
	json_object_object_add(js, "x", json_object_new_double(value.x));
	json_object_object_add(js, "y", json_object_new_double(value.y));
	json_object_object_add(js, "z", json_object_new_double(value.z));
	return js;
}

char *ZelPoint3d_getSummary(ZelPoint3d value)
{
	return ZelText_format("%g, %g, %g", value.x, value.y, value.z);
}

ZelPoint3d ZelPoint3d_makeFromString(const char *text)
{
	// Null text and text that does not parse both give a null object, which becomes the zero
	// point; json_object_put accepts null.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelPoint3d value = ZelPoint3d_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelPoint3d_getString(ZelPoint3d value)
{
	json_object *js = ZelPoint3d_getJson(value);
	// Copied because the serialised text is owned by js and is released with it.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelPoint3d_retain(ZelPoint3d)
{
}

void ZelPoint3d_release(ZelPoint3d)
{
}

bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b)
{
	return ZelReal_areEqual(a.x, b.x) && ZelReal_areEqual(a.y, b.y) && ZelReal_areEqual(a.z, b.z);
}

bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b)
{
	// Exact comparison by x, then y, then z. A NaN component that decides the order makes the
	// result false in both directions.
	if (a.x != b.x)
		return a.x < b.x;
	if (a.y != b.y)
		return a.y < b.y;
	if (a.z != b.z)
		return a.z < b.z;
	return false;
}

ZelPoint3d ZelPoint3d_make(float x, float y, float z)
{
	return {x, y, z};
}

ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum)
{
	float x = (float)ZelReal_random(minimum.x, maximum.x);
	float y = (float)ZelReal_random(minimum.y, maximum.y);
	float z = (float)ZelReal_random(minimum.z, maximum.z);
	return {x, y, z};
}

ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum)
{
	// The three draws take successive values from the state, so their order is part of what makes
	// a seeded sequence repeatable.
	float x = (float)ZelReal_randomWithState(state, minimum.x, maximum.x);
	float y = (float)ZelReal_randomWithState(state, minimum.y, maximum.y);
	float z = (float)ZelReal_randomWithState(state, minimum.z, maximum.z);
	return {x, y, z};
}

ZelPoint3d ZelPoint3d_add(ZelPoint3d a, ZelPoint3d b)
{
	return {a.x + b.x, a.y + b.y, a.z + b.z};
}

ZelPoint3d ZelPoint3d_subtract(ZelPoint3d a, ZelPoint3d b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}

ZelPoint3d ZelPoint3d_multiply(ZelPoint3d a, double scalar)
{
	// Each product is formed in double and rounded to float once.
	return {(float)(a.x * scalar), (float)(a.y * scalar), (float)(a.z * scalar)};
}

ZelPoint3d ZelPoint3d_crossProduct(ZelPoint3d a, ZelPoint3d b)
{
	// The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and
	// swapping them gives (0, 0, -1).
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float ZelPoint3d_magnitude(ZelPoint3d a)
{
	// Squares and sum are in single precision; (3, 4, 0) gives 5.
	return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
}

ZelPoint3d ZelPoint3d_normalize(ZelPoint3d a)
{
	float magnitude = ZelPoint3d_magnitude(a);
	return {a.x / magnitude, a.y / magnitude, a.z / magnitude};
}
