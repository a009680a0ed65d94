// values/ZelPoint2d.h: a 2-component single-precision vector (x, y), a plain value on ports,
// in meshes, transforms and shader uniforms: retain and release do nothing. Texts returned are
// the caller's (free), JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

typedef struct
{
	float x, y;
} ZelPoint2d;

ZEL_LIST_DECLARE_ORDERED(ZelPoint2d)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelPoint2d__moduleDetails;

ZEL_EXPORT ZelPoint2d ZelPoint2d_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelPoint2d_getJson(ZelPoint2d value);
ZEL_EXPORT char *ZelPoint2d_getSummary(ZelPoint2d value);
ZEL_EXPORT ZelPoint2d ZelPoint2d_makeFromString(const char *text);
ZEL_EXPORT char *ZelPoint2d_getString(ZelPoint2d value);
ZEL_EXPORT void ZelPoint2d_retain(ZelPoint2d value);
ZEL_EXPORT void ZelPoint2d_release(ZelPoint2d value);
ZEL_EXPORT bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b);
ZEL_EXPORT bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b);

ZEL_EXPORT ZelPoint2d ZelPoint2d_make(float x, float y);
// Each component drawn between the corresponding components of the two corners: not
// repeatable, resp. repeatable on the caller's state (drawn in the order x, y).
ZEL_EXPORT ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum);
ZEL_EXPORT ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum);
ZEL_EXPORT ZelPoint2d ZelPoint2d_scale(ZelPoint2d a, ZelPoint2d b);

ZEL_END_C
