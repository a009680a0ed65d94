// values/ZelReal.cc
#include "values/ZelReal.h"

#include "values/ZelInteger.h"
#include "values/ZelText.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// Converts doubles to and from JSON and text, compares them with or without tolerance, and offers
// selection, averaging, range and random helpers. ZelReal_getJson and ZelReal_makeFromJson form a
// pair: what one writes for NaN and the infinities the other must read. The point types build on
// this pair, on ZelReal_areEqual and on the random draws, so changes here reach them too.
const char *const ZelReal__moduleDetails =
	"{ \"title\" : \"Real\", \"description\" : \"A floating-point number.\", "
	"\"keywords\" : [ \"double\", \"float\", \"number\" ], \"version\" : \"1.0.0\", "
	"\"dependencies\" : [ \"ZelList_ZelReal\", \"ZelInteger\", \"ZelText\" ] }";

namespace {

constexpr double tolerance = 0.00001;
// The scale of both random families: a 31-bit draw, both ends included.
constexpr ZelInteger randomSteps = 2147483647;

template <typename Better>
ZelReal extreme(const ZelReal *terms, unsigned long count, unsigned long *index, Better better)
{
	// Holds the 1-based position of the best term so far, with 0 meaning none. A strict comparison
	// keeps the first of equal terms: the minimum of NaN, 5, 2, 2 is 2 at index 3.
	unsigned long found = 0;
	for (unsigned long i = 0; terms && i < count; ++i)
		if (!std::isnan(terms[i]) && (found == 0 || better(terms[i], terms[found - 1])))
			found = i + 1;
	if (index)
		*index = found;
	return found ? terms[found - 1] : 0.0;
}

}

ZelReal ZelReal_makeFromJson(json_object *js)
{
	if (!js)
		return 0;
	if (json_object_is_type(js, json_type_double))
		return json_object_get_double(js);
	if (json_object_is_type(js, json_type_int))
		return (double)json_object_get_int64(js);
	// atof reads "nan", "inf" and "-inf", which closes the round trip with ZelReal_getJson.
	// Booleans, arrays and objects are read as their JSON text, which does not start with a number
	// and so gives 0.
	const char *text = json_object_is_type(js, json_type_string)
		? json_object_get_string(js)
		: json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN);
	return text ? atof(text) : 0;
}

json_object *ZelReal_getJson(ZelReal value)
{
	if (std::isnan(value))
		return json_object_new_string("nan");
	if (std::isinf(value))
		return json_object_new_string(value < 0 ? "-inf" : "inf");
	return json_object_new_double(value);
}

char *ZelReal_getSummary(ZelReal value)
{
	return ZelText_format("%g", value);
}

ZelReal ZelReal_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelReal value = ZelReal_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelReal_getString(ZelReal value)
{
	json_object *js = ZelReal_getJson(value);
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelReal_retain(ZelReal)
{
}

void ZelReal_release(ZelReal)
{
}

bool ZelReal_areEqual(ZelReal a, ZelReal b)
{
	// NaN equals nothing, itself included. Infinities need their own test because inf - inf is NaN
	// and would fail the tolerance check.
	if (std::isnan(a) || std::isnan(b))
		return false;
	if (std::isinf(a) || std::isinf(b))
		return a == b;
	return std::fabs(a - b) <= tolerance;
}

bool ZelReal_isLessThan(ZelReal a, ZelReal b)
{
	return a < b;
}

ZelReal ZelReal_min(const ZelReal *terms, unsigned long count, unsigned long *index)
{
	return extreme(terms, count, index, [](ZelReal a, ZelReal b) { return a < b; });
}

ZelReal ZelReal_max(const ZelReal *terms, unsigned long count, unsigned long *index)
{
	return extreme(terms, count, index, [](ZelReal a, ZelReal b) { return a > b; });
}

ZelReal ZelReal_average(ZelList_ZelReal values)
{
	unsigned long count = ZelListGetCount_ZelReal(values);
	if (count == 0)
		return 0;
	const ZelReal *data = ZelListGetData_ZelReal(values);
	ZelReal sum = 0;
	for (unsigned long i = 0; i < count; ++i)
		sum += data[i];
	return sum / count;
}

ZelReal ZelReal_wrap(ZelReal value, ZelReal min, ZelReal max)
{
	// The overshoot is carried over from the opposite limit: in 0 to 360, 370 gives 10 and -10
	// gives 350. The limits must differ, as fmod by a zero range is NaN.
	if (value > max)
		return min + std::fmod(value - max, max - min);
	if (value < min)
		return max - std::fmod(min - value, max - min);
	return value;
}

ZelReal ZelReal_clamp(ZelReal value, ZelReal a, ZelReal b)
{
	ZelReal lo = a < b ? a : b;
	ZelReal hi = a < b ? b : a;
	// NaN fails the first comparison and so takes lo; swapping the operands would let it through.
	ZelReal t = value > lo ? value : lo;
	return t < hi ? t : hi;
}

ZelReal ZelReal_random(ZelReal a, ZelReal b)
{
	return (ZelInteger_random(0, randomSteps) / (double)randomSteps) * (b - a) + a;
}

ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal a, ZelReal b)
{
	return (ZelInteger_randomWithState(state, 0, randomSteps) / (double)randomSteps) * (b - a) + a;
}

ZelReal ZelReal_makeNonzero(ZelReal value)
{
	// copysign also looks at the sign of zero, so -0.0 becomes -0.000001. NaN fails the test and
	// is returned as it is.
	if (std::fabs(value) < 0.000001)
		return std::copysign(0.000001, value);
	return value;
}
