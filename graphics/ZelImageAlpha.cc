// graphics/ZelImageAlpha.cc
#include "graphics/ZelImageAlpha.h"

#include "values/ZelListImpl.h"

#include <json-c/json.h>

#include <cstring>

// Converts the choice to and from JSON, text and menu labels, and lists its values. The string
// functions go through the JSON ones, so both use the same names. Reading falls back to opaque,
// while writing gives an empty string for a value outside the enumeration, which then reads back
// as opaque.
const char *const ZelImageAlpha__moduleDetails =
	"{ \"title\" : \"Image Alpha\", \"description\" : \"Whether a generated image is opaque or keeps the alpha its "
	"program writes.\", \"keywords\" : [ \"opaque\", \"transparent\", \"alpha\" ], \"version\" : \"1.0.0\", "
	"\"dependencies\" : [ \"ZelList_ZelImageAlpha\" ] }";

namespace {

// Indexed by the enumeration's value (0 opaque, 1 keep), as is the table below, so a new value
// needs an entry in both and a place in isKnown.
const char *const jsonNames[] = {"opaque", "keep"};
const char *const summaries[] = {"Opaque", "Keep Alpha"};

bool isKnown(ZelImageAlpha value)
{
	return value == ZelImageAlpha_Opaque || value == ZelImageAlpha_Keep;
}

}

ZelImageAlpha ZelImageAlpha_makeFromJson(json_object *js)
{
	if (json_object_is_type(js, json_type_string) && strcmp(json_object_get_string(js), "keep") == 0)
		return ZelImageAlpha_Keep;
	return ZelImageAlpha_Opaque;
}

json_object *ZelImageAlpha_getJson(ZelImageAlpha value)
{
	return json_object_new_string(isKnown(value) ? jsonNames[value] : "");
}

char *ZelImageAlpha_getSummary(ZelImageAlpha value)
{
	return strdup(isKnown(value) ? summaries[value] : "");
}

ZelImageAlpha ZelImageAlpha_makeFromString(const char *text)
{
	// The text is JSON, so quotes count: "keep" in quotes gives Keep, while the bare word fails to
	// parse, gives null and ends up opaque.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelImageAlpha value = ZelImageAlpha_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelImageAlpha_getString(ZelImageAlpha value)
{
	json_object *js = ZelImageAlpha_getJson(value);
	// The serialised text belongs to the JSON object, so it is copied before the object is let go;
	// the caller frees the copy.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelImageAlpha_retain(ZelImageAlpha)
{
}

void ZelImageAlpha_release(ZelImageAlpha)
{
}

bool ZelImageAlpha_areEqual(ZelImageAlpha a, ZelImageAlpha b)
{
	return a == b;
}

bool ZelImageAlpha_isLessThan(ZelImageAlpha a, ZelImageAlpha b)
{
	return a < b;
}

ZelList_ZelImageAlpha ZelImageAlpha_getAllowedValues(void)
{
	ZelList_ZelImageAlpha list = ZelListCreate_ZelImageAlpha();
	for (int value = ZelImageAlpha_Opaque; value <= ZelImageAlpha_Keep; ++value)
		ZelListAppendValue_ZelImageAlpha(list, static_cast<ZelImageAlpha>(value));
	return list;
}

ZEL_LIST_DEFINE_ORDERED(ZelImageAlpha, false)
