// values/ZelPoint4d.h: a 4-component single-precision vector (x, y, z, w), a plain value on ports,
// in meshes, transforms and shader uniforms: retain and release do nothing. Texts returned are
// the caller's (free), JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

typedef struct
{
	float x, y, z, w;
} ZelPoint4d;

ZEL_LIST_DECLARE_ORDERED(ZelPoint4d)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelPoint4d__moduleDetails;

ZEL_EXPORT ZelPoint4d ZelPoint4d_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelPoint4d_getJson(ZelPoint4d value);
ZEL_EXPORT char *ZelPoint4d_getSummary(ZelPoint4d value);
ZEL_EXPORT ZelPoint4d ZelPoint4d_makeFromString(const char *text);
ZEL_EXPORT char *ZelPoint4d_getString(ZelPoint4d value);
ZEL_EXPORT void ZelPoint4d_retain(ZelPoint4d value);
ZEL_EXPORT void ZelPoint4d_release(ZelPoint4d value);
ZEL_EXPORT bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b);
ZEL_EXPORT bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b);

ZEL_EXPORT ZelPoint4d ZelPoint4d_make(float x, float y, float z, float w);
// Each component drawn between the corresponding components of the two corners: not
// repeatable, resp. repeatable on the caller's state (drawn in the order x, y, z, w).
ZEL_EXPORT ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum);
ZEL_EXPORT ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum);
ZEL_EXPORT ZelPoint4d ZelPoint4d_multiply(ZelPoint4d a, double scalar);
// No guard: a zero vector gives NaN components.
ZEL_EXPORT ZelPoint4d ZelPoint4d_normalize(ZelPoint4d a);

ZEL_END_C
