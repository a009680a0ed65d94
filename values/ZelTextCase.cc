// values/ZelTextCase.cc
#include "values/ZelTextCase.h"

#include <json-c/json.h>

#include <cstring>

// Converts a text casing style between its enumeration value, its JSON name and a readable
// summary. One table, indexed by the value, supplies the names for both directions, and the string
// functions wrap the JSON ones by parsing or printing a JSON string. Whatever isn't recognised, in
// either direction, becomes sentence case, so no conversion reports an error.
const char *const ZelTextCase__moduleDetails =
	"{ \"title\" : \"Text Case\", \"description\" : \"Describes text casing styles.\", \"keywords\" : [ ], "
	"\"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelList_ZelTextCase\" ] }";

namespace {

struct CaseName
{
	const char *json;
	const char *summary;
};

// In value order; the last entry, sentence case, also stands for every unknown value.
const CaseName caseNames[] = {
	{"lower", "Lowercase all"},
	{"upper", "Uppercase all"},
	{"word", "Uppercase first letter of each word"},
	{"sentence", "Uppercase first letter of each sentence"},
};

const CaseName &nameOf(ZelTextCase value)
{
	// The range check comes before the indexing, so a value such as -1 or 7 gets the last entry
	// and never reads outside the table.
	return value >= ZelTextCase_LowercaseAll && value <= ZelTextCase_UppercaseFirstLetterWord ? caseNames[value] : caseNames[3];
}

}

ZelTextCase ZelTextCase_makeFromJson(json_object *js)
{
	if (json_object_is_type(js, json_type_string)) {
		const char *text = json_object_get_string(js);
		// The loop leaves "sentence" out because the fallback below returns it anyway.
		for (int value = ZelTextCase_LowercaseAll; value <= ZelTextCase_UppercaseFirstLetterWord; ++value)
			if (strcmp(text, caseNames[value].json) == 0)
				return (ZelTextCase)value;
	}
	return ZelTextCase_UppercaseFirstLetterSentence;
}

json_object *ZelTextCase_getJson(ZelTextCase value)
{
	return json_object_new_string(nameOf(value).json);
}

char *ZelTextCase_getSummary(ZelTextCase value)
{
	return strdup(nameOf(value).summary);
}

ZelTextCase ZelTextCase_makeFromString(const char *text)
{
	// The text is JSON, so the quotes belong to it: upper without quotes doesn't parse.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelTextCase value = ZelTextCase_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelTextCase_getString(ZelTextCase value)
{
	json_object *js = ZelTextCase_getJson(value);
	// The printed text belongs to js, so it is copied before js is released.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelTextCase_retain(ZelTextCase)
{
}

void ZelTextCase_release(ZelTextCase)
{
}

ZelList_ZelTextCase ZelTextCase_getAllowedValues(void)
{
	ZelList_ZelTextCase values = ZelListCreate_ZelTextCase();
	for (int value = ZelTextCase_LowercaseAll; value <= ZelTextCase_UppercaseFirstLetterSentence; ++value)
		ZelListAppendValue_ZelTextCase(values, (ZelTextCase)value);
	return values;
}
