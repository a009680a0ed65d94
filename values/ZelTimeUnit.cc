// values/ZelTimeUnit.cc
#include "values/ZelTimeUnit.h"

#include "values/ZelText.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

// Maps each time unit to its JSON name, its menu title and its nominal length through one table
// indexed by the enumeration's value. Reading searches that table by name and turns the row number
// back into a unit; writing, summaries and lengths look the row up directly. The string forms go
// through the JSON forms, so the two can't drift apart.
const char *const ZelTimeUnit__moduleDetails = "{ \"title\" : \"Time Unit\", \"description\" : \"A delineation of time.\", "
	"\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelList_ZelTimeUnit\" ] }";

namespace {

struct UnitInfo
{
	const char *json;
	const char *summary;
	int64_t seconds;
};

// Rows must stay in the enumeration's order, because the row number is the value: 9 finds "hour"
// and 3600. A new unit needs a row and an enumerator at the same position.
const UnitInfo units[] = {
	{"millennium", "Millennium", 31536000000LL},
	{"century", "Century", 3153600000LL},
	{"decade", "Decade", 315360000LL},
	{"year", "Year", 31536000LL},
	{"quarter", "Quarter", 10454400LL},
	{"month", "Month", 2592000LL},
	{"week-sunday", "Week (Sunday–Saturday)", 604800LL},
	{"week-monday", "Week (Monday–Sunday)", 604800LL},
	{"day", "Day", 86400LL},
	{"hour", "Hour", 3600LL},
	{"half-hour", "Half Hour", 1800LL},
	{"quarter-hour", "Quarter Hour", 900LL},
	{"minute", "Minute", 60LL},
	{"second", "Second", 1LL},
};
constexpr unsigned unitCount = sizeof units / sizeof units[0];

// The enumeration compares as unsigned, so a stray negative value is simply out of range.
const UnitInfo &infoFor(ZelTimeUnit unit)
{
	unsigned index = static_cast<unsigned>(unit);
	// An out-of-range value is written as row 0, millennium, the same unit that reading falls back
	// to.
	return units[index < unitCount ? index : 0];
}

}

ZelTimeUnit ZelTimeUnit_makeFromJson(json_object *js)
{
	if (js && json_object_is_type(js, json_type_string)) {
		const char *text = json_object_get_string(js);
		for (unsigned i = 0; i < unitCount; ++i)
			if (strcmp(text, units[i].json) == 0)
				return static_cast<ZelTimeUnit>(i);
	}
	// Null and JSON that isn't a string end up here too.
	return ZelTimeUnit_Millennium;
}

json_object *ZelTimeUnit_getJson(ZelTimeUnit value)
{
	return json_object_new_string(infoFor(value).json);
}

char *ZelTimeUnit_getSummary(ZelTimeUnit value)
{
	return strdup(infoFor(value).summary);
}

ZelTimeUnit ZelTimeUnit_makeFromString(const char *text)
{
	// The text is JSON, so a unit's name needs its quotes; a bare hour fails to parse, gives null
	// and reads as millennium.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelTimeUnit value = ZelTimeUnit_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelTimeUnit_getString(ZelTimeUnit value)
{
	json_object *js = ZelTimeUnit_getJson(value);
	// The serialised text belongs to the JSON object, so it is copied before the object is
	// released.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelTimeUnit_retain(ZelTimeUnit)
{
}

void ZelTimeUnit_release(ZelTimeUnit)
{
}

bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b)
{
	return static_cast<unsigned>(a) == static_cast<unsigned>(b);
}

bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b)
{
	// Menu order, not length: millennium comes before second, and the two weeks differ although
	// both last 604800 seconds.
	return static_cast<unsigned>(a) < static_cast<unsigned>(b);
}

ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void)
{
	ZelList_ZelTimeUnit list = ZelListCreate_ZelTimeUnit();
	for (unsigned i = 0; i < unitCount; ++i)
		ZelListAppendValue_ZelTimeUnit(list, static_cast<ZelTimeUnit>(i));
	return list;
}

int64_t ZelTimeUnit_getSeconds(ZelTimeUnit unit)
{
	unsigned index = static_cast<unsigned>(unit);
	// Doesn't use infoFor, whose fallback row would turn a stray value into a thousand years.
	return index < unitCount ? units[index].seconds : 1;
}
