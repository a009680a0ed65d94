// graphics/ZelImageColorDepth.cc
#include "graphics/ZelImageColorDepth.h"

#include "platform/ZelGlPool.h"
#include "platform/ZelLog.h"
#include "graphics/ZelImageGl.h"
#include "values/ZelListImpl.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

// Converts a bit depth to and from JSON, text and menu labels, lists the depths, and picks the GL
// internal format that stores a given channel layout at a depth. The string functions go through
// the JSON ones. Reading falls back to 8 bits, and so does the format lookup for a depth it
// doesn't know, while writing such a depth gives an empty string.
const char *const ZelImageColorDepth__moduleDetails =
	"{ \"title\" : \"Image Color Depth\", \"description\" : \"An image's color bit-depth\", \"keywords\" : [ ], "
	"\"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelList_ZelImageColorDepth\" ] }";

namespace {

const char *jsonName(ZelImageColorDepth value)
{
	switch (value) {
	case ZelImageColorDepth_8: return "8bpc";
	case ZelImageColorDepth_16: return "16bpc";
	case ZelImageColorDepth_32: return "32bpc";
	default: return "";
	}
}

}

ZelImageColorDepth ZelImageColorDepth_makeFromJson(json_object *js)
{
	// A null object fails this test too, so missing JSON takes the 8-bit fallback. The comparisons
	// are exact: "16bpc" matches, while "16" or "16BPC" reads as 8 bits.
	if (json_object_is_type(js, json_type_string)) {
		const char *text = json_object_get_string(js);
		if (strcmp(text, "16bpc") == 0)
			return ZelImageColorDepth_16;
		if (strcmp(text, "32bpc") == 0)
			return ZelImageColorDepth_32;
	}
	return ZelImageColorDepth_8;
}

json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value)
{
	return json_object_new_string(jsonName(value));
}

char *ZelImageColorDepth_getSummary(ZelImageColorDepth value)
{
	switch (value) {
	case ZelImageColorDepth_8: return ZelText_format("%d bits per channel", 8);
	case ZelImageColorDepth_16: return ZelText_format("%d bits per channel", 16);
	case ZelImageColorDepth_32: return ZelText_format("%d bits per channel", 32);
	// Even the empty summary is a heap copy, so the caller can free it.
	default: return strdup("");
	}
}

ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text)
{
	// The text must be JSON with its quotes; text that doesn't parse gives null and so 8 bits.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelImageColorDepth value = ZelImageColorDepth_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelImageColorDepth_getString(ZelImageColorDepth value)
{
	json_object *js = ZelImageColorDepth_getJson(value);
	// Copied because the serialised text goes away with the JSON object in the next step.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelImageColorDepth_retain(ZelImageColorDepth)
{
}

void ZelImageColorDepth_release(ZelImageColorDepth)
{
}

bool ZelImageColorDepth_areEqual(ZelImageColorDepth a, ZelImageColorDepth b)
{
	return a == b;
}

bool ZelImageColorDepth_isLessThan(ZelImageColorDepth a, ZelImageColorDepth b)
{
	return a < b;
}

ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void)
{
	ZelList_ZelImageColorDepth list = ZelListCreate_ZelImageColorDepth();
	for (ZelImageColorDepth value : {ZelImageColorDepth_8, ZelImageColorDepth_16, ZelImageColorDepth_32})
		ZelListAppendValue_ZelImageColorDepth(list, value);
	return list;
}

uint32_t ZelImageColorDepth_getGlInternalFormat(uint32_t baseFormat, ZelImageColorDepth depth)
{
	// Depths other than 16 and 32 bits count as 8.
	int column = depth == ZelImageColorDepth_16 ? 1 : depth == ZelImageColorDepth_32 ? 2 : 0;
	// GL_BGR and GL_BGRA share a row with GL_RGB and GL_RGBA, because an internal format says
	// which channels are stored, not the order they have in client memory. The column then picks
	// the depth: GL_BGRA at 16 bits is column 1, GL_RGBA16F_ARB. The arrays must keep the order 8,
	// 16, 32.
	switch (baseFormat) {
	case GL_RGB:
	case GL_BGR:
	case GL_YCBCR_422_APPLE: {
		const uint32_t formats[] = {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB};
		return formats[column];
	}
	case GL_RGBA:
	case GL_BGRA: {
		const uint32_t formats[] = {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB};
		return formats[column];
	}
	case GL_LUMINANCE: {
		const uint32_t formats[] = {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB};
		return formats[column];
	}
	case GL_LUMINANCE_ALPHA: {
		const uint32_t formats[] = {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB};
		return formats[column];
	}
	default: {
		// The name is made for this message and freed straight after it.
		char *name = ZelGl_stringForConstant(baseFormat);
		ZEL_LOG("Error: Unknown baseFormat %x (%s)", baseFormat, name);
		free(name);
		// This fallback has no alpha and ignores the depth.
		return GL_RGB;
	}
	}
}

ZEL_LIST_DEFINE_ORDERED(ZelImageColorDepth, false)
