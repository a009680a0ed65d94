// graphics/ZelImageWrapMode.cc
#include "graphics/ZelImageWrapMode.h"

#include "values/ZelListImpl.h"

#include <json-c/json.h>

#include <cstring>

// Converts the wrap modes to and from JSON, text and menu labels. The conversions share one name
// table indexed by the mode's number, and the text forms go through the JSON ones. Unknown input
// reads as None, while an unknown mode writes an empty string.
const char *const ZelImageWrapMode__moduleDetails =
	"{ \"title\" : \"Image Wrap Mode\", \"description\" : \"Controls what an image displays when the pixels "
	"requested are out of range.\", \"keywords\" : [ \"overlap\", \"repeat\", \"clamp\", \"tile\" ], "
	"\"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelList_ZelImageWrapMode\" ] }";

namespace {

struct ModeName
{
	const char *json;
	const char *summary;
};

// Indexed by enumeration value, so the order must follow ZelImageWrapMode.
const ModeName modeNames[] = {
	{"none", "None"},
	{"clamp", "Clamp Edge"},
	{"repeat", "Repeat"},
	{"mirror", "Mirror Repeat"},
};

// Must hold before a value is used to index modeNames.
bool isKnown(ZelImageWrapMode value)
{
	return value >= ZelImageWrapMode_None && value <= ZelImageWrapMode_MirroredRepeat;
}

}

ZelImageWrapMode ZelImageWrapMode_makeFromJson(json_object *js)
{
	if (json_object_is_type(js, json_type_string)) {
		const char *text = json_object_get_string(js);
		for (int value = ZelImageWrapMode_None; value <= ZelImageWrapMode_MirroredRepeat; ++value)
			if (strcmp(text, modeNames[value].json) == 0)
				return static_cast<ZelImageWrapMode>(value);
	}
	return ZelImageWrapMode_None;
}

json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value)
{
	return json_object_new_string(isKnown(value) ? modeNames[value].json : "");
}

char *ZelImageWrapMode_getSummary(ZelImageWrapMode value)
{
	return strdup(isKnown(value) ? modeNames[value].summary : "");
}

// Expects JSON text: "clamp" with its quotes gives ClampEdge, while the bare word doesn't parse
// and gives None, as does null.
ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelImageWrapMode value = ZelImageWrapMode_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelImageWrapMode_getString(ZelImageWrapMode value)
{
	json_object *js = ZelImageWrapMode_getJson(value);
	// The serialised text belongs to `js`, so it is copied before the object is dropped. The
	// caller frees the copy.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

// A mode is a plain value, so there is nothing to count.
void ZelImageWrapMode_retain(ZelImageWrapMode)
{
}

void ZelImageWrapMode_release(ZelImageWrapMode)
{
}

bool ZelImageWrapMode_areEqual(ZelImageWrapMode a, ZelImageWrapMode b)
{
	return a == b;
}

bool ZelImageWrapMode_isLessThan(ZelImageWrapMode a, ZelImageWrapMode b)
{
	return a < b;
}

ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void)
{
	ZelList_ZelImageWrapMode list = ZelListCreate_ZelImageWrapMode();
	for (int value = ZelImageWrapMode_None; value <= ZelImageWrapMode_MirroredRepeat; ++value)
		ZelListAppendValue_ZelImageWrapMode(list, static_cast<ZelImageWrapMode>(value));
	return list;
}

ZEL_LIST_DEFINE_ORDERED(ZelImageWrapMode, false)
