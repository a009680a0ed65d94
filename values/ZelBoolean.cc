// values/ZelBoolean.cc
#include "values/ZelBoolean.h"

#include <json-c/json.h>

#include <cctype>
#include <cstring>

// Implements the boolean port type on a plain 64-bit word, converting it to and from JSON and
// text. The text path goes through the JSON path, so both follow the same rules for what counts as
// true.
const char *const ZelBoolean__moduleDetails =
	"{ \"title\" : \"Boolean\", \"description\" : \"A boolean (true/false) value.\", "
	"\"keywords\" : [ \"true\", \"false\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelList_ZelBoolean\" ] }";

ZelBoolean ZelBoolean_makeFromJson(json_object *js)
{
	// People write no, False or f as text; those read as false although the text is not empty.
	if (json_object_is_type(js, json_type_string)) {
		// The cast matters because tolower is undefined for negative char values. An empty string
		// yields the terminator and falls through.
		int first = tolower((unsigned char)json_object_get_string(js)[0]);
		if (first == 'n' || first == 'f')
			return 0;
	}
	// json-c reads any non-empty string as true, so "0" gives 1.
	return json_object_get_boolean(js) ? 1 : 0;
}

json_object *ZelBoolean_getJson(ZelBoolean value)
{
	return json_object_new_boolean(value ? 1 : 0);
}

char *ZelBoolean_getSummary(ZelBoolean value)
{
	return strdup(value ? "true" : "false");
}

ZelBoolean ZelBoolean_makeFromString(const char *text)
{
	// Null or unparsable text leaves a null object, which reads as false.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelBoolean value = ZelBoolean_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelBoolean_getString(ZelBoolean value)
{
	// The summary is also valid JSON, so makeFromString can read it back.
	return ZelBoolean_getSummary(value);
}

void ZelBoolean_retain(ZelBoolean)
{
}

void ZelBoolean_release(ZelBoolean)
{
}

bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b)
{
	return a == b;
}

bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b)
{
	return !a && b;
}

ZelList_ZelBoolean ZelBoolean_getAllowedValues(void)
{
	ZelList_ZelBoolean values = ZelListCreate_ZelBoolean();
	ZelListAppendValue_ZelBoolean(values, 0);
	ZelListAppendValue_ZelBoolean(values, 1);
	return values;
}
