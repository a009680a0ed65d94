// values/ZelPoint4d.cc: 4D points, also quaternions (x, y, z, w) for the transforms.
#include "values/ZelPoint4d.h"

#include "values/ZelReal.h"
#include "values/ZelText.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Converts 4D points to and from JSON and text, compares and draws them, and scales or normalises
// them. The JSON functions carry the text forms as well, with parsing and serialising wrapped
// around them. In every form w comes last, whether as the fourth array element, the fourth number
// of a string or the last key to break a tie in the ordering. Nothing here keeps a point at unit
// length by itself: callers that need a unit quaternion call ZelPoint4d_normalize.
const char *const ZelPoint4d__moduleDetails =
	"{ \"title\" : \"4D Point\", \"description\" : \"A floating-point 4-dimensional Cartesian spatial location.\", "
	"\"keywords\" : [ \"coordinate\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelReal\", \"ZelText\" ] }";

ZelPoint4d ZelPoint4d_makeFromJson(json_object *js)
{
	// A missing w stays 0 like the other components, so [1, 2, 3] gives (1, 2, 3, 0).
	ZelPoint4d point = {0, 0, 0, 0};
	float *components[] = {&point.x, &point.y, &point.z, &point.w};
	switch (json_object_get_type(js)) {
	case json_type_null:
		break;
	case json_type_string:
		// Each number may take up to 20 characters and must be followed at once by its comma; the
		// spaces after a comma are optional.
		sscanf(json_object_get_string(js), "%20g, %20g, %20g, %20g", &point.x, &point.y, &point.z, &point.w);
		break;
	case json_type_array:
		for (size_t i = 0; i < 4 && i < json_object_array_length(js); ++i)
			*components[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
		break;
	default: {
		const char *keys[] = {"x", "y", "z", "w"};
		for (int i = 0; i < 4; ++i) {
			json_object *member;
			// Going through ZelReal_makeFromJson lets a member be a number or one of the strings
			// "nan", "inf" and "-inf" that ZelPoint4d_getJson writes.
			if (json_object_object_get_ex(js, keys[i], &member))
				*components[i] = (float)ZelReal_makeFromJson(member);
		}
		break;
	}
	}
	return point;
}

json_object *ZelPoint4d_getJson(ZelPoint4d value)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "x", ZelReal_getJson(value.x));
	json_object_object_add(js, "y", ZelReal_getJson(value.y));
	json_object_object_add(js, "z", ZelReal_getJson(value.z));
	json_object_object_add(js, "w", ZelReal_getJson(value.w));
	return js;
}

char *ZelPoint4d_getSummary(ZelPoint4d value)
{
	// Six significant digits at most, so the summary is for display; ZelPoint4d_getString is the
	// form that ZelPoint4d_makeFromString reads back.
	return ZelText_format("%g, %g, %g, %g", value.x, value.y, value.z, value.w);
}

ZelPoint4d ZelPoint4d_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelPoint4d value = ZelPoint4d_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelPoint4d_getString(ZelPoint4d value)
{
	json_object *js = ZelPoint4d_getJson(value);
	// The copy must be taken before the put, which frees the serialised text along with js.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelPoint4d_retain(ZelPoint4d)
{
}

void ZelPoint4d_release(ZelPoint4d)
{
}

bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b)
{
	return ZelReal_areEqual(a.x, b.x) && ZelReal_areEqual(a.y, b.y) && ZelReal_areEqual(a.z, b.z) && ZelReal_areEqual(a.w, b.w);
}

bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b)
{
	// The first component that differs decides, without tolerance, so w matters only when x, y and
	// z are exactly equal.
	if (a.x != b.x)
		return a.x < b.x;
	if (a.y != b.y)
		return a.y < b.y;
	if (a.z != b.z)
		return a.z < b.z;
	if (a.w != b.w)
		return a.w < b.w;
	return false;
}

ZelPoint4d ZelPoint4d_make(float x, float y, float z, float w)
{
	return {x, y, z, w};
}

ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum)
{
	float x = (float)ZelReal_random(minimum.x, maximum.x);
	float y = (float)ZelReal_random(minimum.y, maximum.y);
	float z = (float)ZelReal_random(minimum.z, maximum.z);
	float w = (float)ZelReal_random(minimum.w, maximum.w);
	return {x, y, z, w};
}

ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum)
{
	// Four draws are taken from the state for each point, x first; adding, dropping or moving one
	// shifts the values of later calls on the same state.
	float x = (float)ZelReal_randomWithState(state, minimum.x, maximum.x);
	float y = (float)ZelReal_randomWithState(state, minimum.y, maximum.y);
	float z = (float)ZelReal_randomWithState(state, minimum.z, maximum.z);
	float w = (float)ZelReal_randomWithState(state, minimum.w, maximum.w);
	return {x, y, z, w};
}

ZelPoint4d ZelPoint4d_multiply(ZelPoint4d a, double scalar)
{
	return {(float)(a.x * scalar), (float)(a.y * scalar), (float)(a.z * scalar), (float)(a.w * scalar)};
}

ZelPoint4d ZelPoint4d_normalize(ZelPoint4d a)
{
	// The length covers all four components: (0, 0, 3, 4) has length 5 and becomes (0, 0, 0.6,
	// 0.8).
	float magnitude = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
	return {a.x / magnitude, a.y / magnitude, a.z / magnitude, a.w / magnitude};
}
