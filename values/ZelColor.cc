// values/ZelColor.cc
#include "values/ZelColor.h"

#include "values/ZelInteger.h"
#include "platform/ZelHeap.h"
#include "values/ZelReal.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Converts colours between four float components and JSON, text, hex, HSLA and CMYKA, and compares
// and blends them. Text conversions go through the JSON functions, and the summaries and hex
// output share one 8-bit conversion. Colours are stored with alpha separate; averaging and
// interpolation weight by alpha and divide it out again at the end.
const char *const ZelColor__moduleDetails =
	"{ \"title\" : \"Color\", \"description\" : \"A color, with component values specifying red, green, blue, and alpha (opacity).\", "
	"\"keywords\" : [ \"rgba\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelList_ZelColor\", \"ZelReal\", \"ZelText\" ] }";

namespace {

constexpr double tolerance = 0.00001;

// Clamps first, then truncates: 0.5 gives 127, and only components of 1 or more reach 255.
int eightBit(float component)
{
	return (int)(ZelReal_clamp(component, 0, 1) * 255);
}

float hexDigit(const char *text, size_t at)
{
	return ZelInteger_makeFromHexByte((unsigned char)text[at]);
}

// The first digit is the high one, so "80" gives 8 × 16 + 0 = 128.
float hexPair(const char *text, size_t at)
{
	return hexDigit(text, at) * 16 + hexDigit(text, at + 1);
}

ZelColor fromHex(const char *text)
{
	ZelColor color = {0, 0, 0, 0};
	// The lengths include the leading #, and each case reads only digits that its length
	// guarantees. Any other length leaves transparent black.
	switch (strlen(text)) {
	case 4:
		// Dividing a single digit by 15 equals doubling it: 8 / 15 is the same as 0x88 / 255.
		color = {hexDigit(text, 1) / 15, hexDigit(text, 2) / 15, hexDigit(text, 3) / 15, 1};
		break;
	case 5:
		color = {hexDigit(text, 1) / 15, hexDigit(text, 2) / 15, hexDigit(text, 3) / 15, hexDigit(text, 4) / 15};
		break;
	case 7:
		color = {hexPair(text, 1) / 255, hexPair(text, 3) / 255, hexPair(text, 5) / 255, 1};
		break;
	case 9:
		color = {hexPair(text, 1) / 255, hexPair(text, 3) / 255, hexPair(text, 5) / 255, hexPair(text, 7) / 255};
		break;
	default:
		break;
	}
	return color;
}

// Gives one RGB channel at hue position t: it climbs from p to q over the first sixth, stays at q
// up to one half, falls back to p at two thirds and stays there.
float hueChannel(float p, float q, float t)
{
	// One wrap each way is enough for a hue from 0 to 1 moved by a third.
	if (t < 0)
		t += 1;
	if (t > 1)
		t -= 1;
	if (t < 1.f / 6)
		return p + (q - p) * 6 * t;
	if (t < 1.f / 2)
		return q;
	if (t < 2.f / 3)
		return p + (q - p) * (2.f / 3 - t) * 6;
	return p;
}

float clampUnit(float value)
{
	return (float)ZelReal_clamp(value, 0, 1);
}

}

ZelColor ZelColor_makeFromJson(json_object *js)
{
	ZelColor color = {0, 0, 0, 0};
	// A null object has the null type in json-c, so it takes the default branch and gives
	// transparent black.
	switch (json_object_get_type(js)) {
	case json_type_string: {
		const char *text = json_object_get_string(js);
		if (text[0] == '#')
			return fromHex(text);
		// sscanf leaves unmatched components alone, so "1, 0.5" gives red 1, green 0.5, blue 0 and
		// this alpha of 1.
		color.a = 1;
		sscanf(text, "%20g, %20g, %20g, %20g", &color.r, &color.g, &color.b, &color.a);
		return color;
	}
	case json_type_array: {
		size_t n = json_object_array_length(js);
		float *components[] = {&color.r, &color.g, &color.b, &color.a};
		for (size_t i = 0; i < 3 && i < n; ++i)
			*components[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
		// As with strings, a missing alpha means opaque.
		color.a = n >= 4 ? (float)json_object_get_double(json_object_array_get_idx(js, 3)) : 1;
		return color;
	}
	case json_type_object: {
		const char *keys[] = {"r", "g", "b", "a"};
		float *components[] = {&color.r, &color.g, &color.b, &color.a};
		for (int i = 0; i < 4; ++i) {
			json_object *member;
			// An absent key keeps its 0, alpha included, so an object without "a" is transparent,
			// unlike a short string or array. The member is borrowed and must not be put.
			if (json_object_object_get_ex(js, keys[i], &member))
				*components[i] = (float)ZelReal_makeFromJson(member);
		}
		return color;
	}
	default:
		return color;
	}
}

json_object *ZelColor_getJson(ZelColor value)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "r", ZelReal_getJson(value.r));
	json_object_object_add(js, "g", ZelReal_getJson(value.g));
	json_object_object_add(js, "b", ZelReal_getJson(value.b));
	json_object_object_add(js, "a", ZelReal_getJson(value.a));
	return js;
}

char *ZelColor_getString(ZelColor value)
{
	json_object *js = ZelColor_getJson(value);
	// The serialized text belongs to the JSON object, so it is duplicated before that object is
	// put.
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

ZelColor ZelColor_makeFromString(const char *text)
{
	// The text must be JSON, so a hex colour needs its quotes; a bare #ff0000 fails to parse and
	// gives transparent black.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelColor value = ZelColor_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelColor_getSummary(ZelColor value)
{
	ZelText hex = ZelColor_getHex(value, false);
	// Held until the formatting is done, because the table uses the hex text twice.
	ZelRetain((void *)hex);
	char *summary = ZelText_format(
		"<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
		"<table cellspacing=6> <tr> <td class='left'><span style='background-color:%s;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> "
		"<th>Red</th> <th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> "
		"<tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> </tr> "
		"<tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> <td>%d</td> </tr> "
		"<tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
		hex, value.r, value.g, value.b, value.a,
		eightBit(value.r), eightBit(value.g), eightBit(value.b), eightBit(value.a), hex);
	ZelRelease((void *)hex);
	return summary;
}

void ZelColor_retain(ZelColor)
{
}

void ZelColor_release(ZelColor)
{
}

bool ZelColor_areEqual(ZelColor a, ZelColor b)
{
	return ZelReal_areEqual(a.r, b.r) && ZelReal_areEqual(a.g, b.g) && ZelReal_areEqual(a.b, b.b) && ZelReal_areEqual(a.a, b.a);
}

bool ZelColor_isLessThan(ZelColor a, ZelColor b)
{
	// Compares red, then green, blue and alpha; a later component counts only when the earlier
	// ones are exactly equal.
	if (a.r != b.r)
		return a.r < b.r;
	if (a.g != b.g)
		return a.g < b.g;
	if (a.b != b.b)
		return a.b < b.b;
	if (a.a != b.a)
		return a.a < b.a;
	return false;
}

ZelColor ZelColor_makeWithRGBA(double r, double g, double b, double a)
{
	return {(float)r, (float)g, (float)b, (float)a};
}

void ZelColor_getRGBA(ZelColor color, double *r, double *g, double *b, double *a)
{
	*r = color.r;
	*g = color.g;
	*b = color.b;
	*a = color.a;
}

ZelColor ZelColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha)
{
	float s = (float)saturation;
	float l = (float)lightness;
	ZelColor color;
	color.a = (float)alpha;
	if (s < 0.00001f) {
		color.r = color.g = color.b = l;
		return color;
	}
	// Drops whole turns: a hue of 1.25 becomes 0.25.
	float h = fmodf((float)hue, 1);
	float lClamped = clampUnit(l);
	float sClamped = clampUnit(s);
	// q is the highest channel value and p the lowest. Pure red (hue 0, saturation 1, lightness
	// 0.5) gives q 1 and p 0.
	float q = l < 0.5f ? lClamped * (1 + sClamped) : lClamped + sClamped - lClamped * sClamped;
	float p = 2 * lClamped - q;
	const float third = 1.f / 3;
	color.r = hueChannel(p, q, h + third);
	color.g = hueChannel(p, q, h);
	color.b = hueChannel(p, q, h - third);
	return color;
}

void ZelColor_getHSLA(ZelColor color, double *hue, double *saturation, double *lightness, double *alpha)
{
	float r = color.r, g = color.g, b = color.b;
	float max = fmaxf(r, fmaxf(g, b));
	float min = fminf(r, fminf(g, b));
	float l = (max + min) / 2;
	float h = 0, s = 0;
	// Greys keep hue and saturation 0, which also avoids dividing by a zero range.
	if (max != min) {
		float d = max - min;
		s = l > 0.5f ? d / (2 - max - min) : d / (max + min);
		// Hue is counted in sixths from the largest channel, and the 6 keeps it from going
		// negative: magenta (1, 0, 1) gives −1 + 6 = 5, hence 5/6.
		if (max == r)
			h = (g - b) / d + (g < b ? 6 : 0);
		else if (max == g)
			h = (b - r) / d + 2;
		else
			h = (r - g) / d + 4;
		h /= 6;
	}
	*hue = h;
	*saturation = s;
	*lightness = l;
	*alpha = color.a;
}

double ZelColor_getLightness(ZelColor color)
{
	return (std::max({color.r, color.g, color.b}) + std::min({color.r, color.g, color.b})) / 2.;
}

ZelColor ZelColor_makeWithCMYKA(double cyan, double magenta, double yellow, double key, double alpha)
{
	return ZelColor_makeWithRGBA((1 - cyan) * (1 - key), (1 - magenta) * (1 - key), (1 - yellow) * (1 - key), alpha);
}

void ZelColor_getCMYKA(ZelColor color, double *cyan, double *magenta, double *yellow, double *key, double *alpha)
{
	double k = 1 - (double)std::max({color.r, color.g, color.b});
	*key = k;
	// Black would divide by zero below, so its inks are set to 0. Otherwise (0.5, 0.25, 0) gives
	// key 0.5, cyan 0, magenta 0.5 and yellow 1.
	if (ZelReal_areEqual(k, 1)) {
		*cyan = *magenta = *yellow = 0;
	} else {
		*cyan = (1 - color.r - k) / (1 - k);
		*magenta = (1 - color.g - k) / (1 - k);
		*yellow = (1 - color.b - k) / (1 - k);
	}
	*alpha = color.a;
}

ZelText ZelColor_getHex(ZelColor color, bool includeAlpha)
{
	char *text = includeAlpha
		? ZelText_format("#%02x%02x%02x%02x", eightBit(color.r), eightBit(color.g), eightBit(color.b), eightBit(color.a))
		: ZelText_format("#%02x%02x%02x", eightBit(color.r), eightBit(color.g), eightBit(color.b));
	ZelText hex = ZelText_make(text);
	// The format buffer is freed here, while the hex text goes back without a retain, which is
	// left to the caller.
	free(text);
	return hex;
}

char *ZelColor_getShortSummary(ZelColor color)
{
	return ZelText_format(
		"<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> %4.02f, %4.02f, %4.02f, %4.02f",
		eightBit(color.r), eightBit(color.g), eightBit(color.b), color.r, color.g, color.b, color.a);
}

bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance)
{
	return fabsf(a.r - b.r) <= tolerance && fabsf(a.g - b.g) <= tolerance && fabsf(a.b - b.b) <= tolerance
		&& fabsf(a.a - b.a) <= tolerance;
}

ZelColor ZelColor_average(ZelList_ZelColor colors)
{
	unsigned long count = ZelListGetCount_ZelColor(colors);
	const ZelColor *data = ZelListGetData_ZelColor(colors);
	double r = 0, g = 0, b = 0, a = 0;
	for (unsigned long i = 0; i < count; ++i) {
		// Weighting by alpha keeps invisible colours from tinting the result: opaque red with
		// fully transparent blue averages to red at alpha 0.5.
		r += data[i].r * data[i].a;
		g += data[i].g * data[i].a;
		b += data[i].b * data[i].a;
		a += data[i].a;
	}
	// Catches an empty list as well as fully transparent colours, so neither division below meets
	// a zero.
	if (a < tolerance)
		return {0, 0, 0, 0};
	return ZelColor_makeWithRGBA(r / a, g / a, b / a, a / count);
}

ZelColor ZelColor_premultiply(ZelColor color)
{
	return {color.r * color.a, color.g * color.a, color.b * color.a, color.a};
}

ZelColor ZelColor_lerp(ZelColor a, ZelColor b, float t)
{
	ZelColor x = ZelColor_premultiply(a);
	ZelColor y = ZelColor_premultiply(b);
	// t is not clamped, so values outside 0 to 1 extrapolate.
	auto mix = [t](float from, float to) { return from * (1 - t) + to * t; };
	float alpha = mix(x.a, y.a);
	// Undoes the premultiplication, with a guard for alpha 0. Halfway from opaque red to
	// transparent blue, red is 0.5 / 0.5 = 1 at alpha 0.5.
	double divisor = ZelReal_makeNonzero(alpha);
	return ZelColor_makeWithRGBA(mix(x.r, y.r) / divisor, mix(x.g, y.g) / divisor, mix(x.b, y.b) / divisor, alpha);
}
