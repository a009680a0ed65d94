// values/ZelColor.h: the colour type of ports and shaders, four single-precision components
// (red, green, blue, alpha) nominally in 0…1, unpremultiplied and not clamped when made.
// A plain value: retain and release do nothing. Texts returned are the caller's (free)
// unless they are ZelText (registered, count 0); JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"
#include "values/ZelText.h"

typedef struct
{
	float r, g, b, a;
} ZelColor;

ZEL_LIST_DECLARE_ORDERED(ZelColor)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelColor__moduleDetails;

ZEL_EXPORT ZelColor ZelColor_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelColor_getJson(ZelColor value);
ZEL_EXPORT char *ZelColor_getSummary(ZelColor value);
ZEL_EXPORT ZelColor ZelColor_makeFromString(const char *text);
ZEL_EXPORT char *ZelColor_getString(ZelColor value);
ZEL_EXPORT void ZelColor_retain(ZelColor value);
ZEL_EXPORT void ZelColor_release(ZelColor value);
ZEL_EXPORT bool ZelColor_areEqual(ZelColor a, ZelColor b);
ZEL_EXPORT bool ZelColor_isLessThan(ZelColor a, ZelColor b);

ZEL_EXPORT ZelColor ZelColor_makeWithRGBA(double r, double g, double b, double a);
ZEL_EXPORT void ZelColor_getRGBA(ZelColor color, double *r, double *g, double *b, double *a);
ZEL_EXPORT ZelColor ZelColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha);
ZEL_EXPORT void ZelColor_getHSLA(ZelColor color, double *hue, double *saturation, double *lightness, double *alpha);
ZEL_EXPORT double ZelColor_getLightness(ZelColor color);
ZEL_EXPORT ZelColor ZelColor_makeWithCMYKA(double cyan, double magenta, double yellow, double key, double alpha);
ZEL_EXPORT void ZelColor_getCMYKA(ZelColor color, double *cyan, double *magenta, double *yellow, double *key, double *alpha);
// "#rrggbb" or "#rrggbbaa" as a new registered text.
ZEL_EXPORT ZelText ZelColor_getHex(ZelColor color, bool includeAlpha);
ZEL_EXPORT char *ZelColor_getShortSummary(ZelColor color);
ZEL_EXPORT bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance);
// Alpha-weighted mean; (0, 0, 0, 0) when the summed alpha is about 0.
ZEL_EXPORT ZelColor ZelColor_average(ZelList_ZelColor colors);
ZEL_EXPORT ZelColor ZelColor_premultiply(ZelColor color);
// Interpolates in premultiplied space: t = 0 gives a, t = 1 gives b.
ZEL_EXPORT ZelColor ZelColor_lerp(ZelColor a, ZelColor b, float t);

ZEL_END_C
