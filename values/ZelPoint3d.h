// values/ZelPoint3d.h: a 3-component single-precision vector (x, y, z), a plain value on ports,
// in meshes, transforms and shader uniforms: retain and release do nothing. Texts returned are
// the caller's (free), JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

typedef struct
{
	float x, y, z;
} ZelPoint3d;

ZEL_LIST_DECLARE_ORDERED(ZelPoint3d)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelPoint3d__moduleDetails;

ZEL_EXPORT ZelPoint3d ZelPoint3d_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelPoint3d_getJson(ZelPoint3d value);
ZEL_EXPORT char *ZelPoint3d_getSummary(ZelPoint3d value);
ZEL_EXPORT ZelPoint3d ZelPoint3d_makeFromString(const char *text);
ZEL_EXPORT char *ZelPoint3d_getString(ZelPoint3d value);
ZEL_EXPORT void ZelPoint3d_retain(ZelPoint3d value);
ZEL_EXPORT void ZelPoint3d_release(ZelPoint3d value);
ZEL_EXPORT bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b);
ZEL_EXPORT bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b);

ZEL_EXPORT ZelPoint3d ZelPoint3d_make(float x, float y, float z);
// Each component drawn between the corresponding components of the two corners: not
// repeatable, resp. repeatable on the caller's state (drawn in the order x, y, z).
ZEL_EXPORT ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum);
ZEL_EXPORT ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum);
ZEL_EXPORT ZelPoint3d ZelPoint3d_add(ZelPoint3d a, ZelPoint3d b);
ZEL_EXPORT ZelPoint3d ZelPoint3d_subtract(ZelPoint3d a, ZelPoint3d b);
ZEL_EXPORT ZelPoint3d ZelPoint3d_multiply(ZelPoint3d a, double scalar);
ZEL_EXPORT ZelPoint3d ZelPoint3d_crossProduct(ZelPoint3d a, ZelPoint3d b);
ZEL_EXPORT float ZelPoint3d_magnitude(ZelPoint3d a);
// No guard: a zero vector gives NaN components.
ZEL_EXPORT ZelPoint3d ZelPoint3d_normalize(ZelPoint3d a);

ZEL_END_C
