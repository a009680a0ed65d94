// values/ZelTransform2d.h: a 2D transformation (translation, a rotation angle in radians,
// scale), a plain value: retain and release do nothing. Texts returned are the caller's
// (free), JSON values too (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"

#include <stdbool.h>

typedef struct
{
	ZelPoint2d translation;
	ZelReal rotation;
	ZelPoint2d scale;
} ZelTransform2d;

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelTransform2d__moduleDetails;
ZEL_EXPORT ZelTransform2d ZelTransform2d_makeIdentity(void);
ZEL_EXPORT ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, ZelReal rotation, ZelPoint2d scale);
// Starts from the identity; "translation", "rotation" and "scale" replace their fields when
// present. Anything but an object gives the identity.
ZEL_EXPORT ZelTransform2d ZelTransform2d_makeFromJson(struct json_object *js);
// The identity writes the JSON string "identity".
ZEL_EXPORT struct json_object *ZelTransform2d_getJson(ZelTransform2d value);
ZEL_EXPORT char *ZelTransform2d_getSummary(ZelTransform2d value);
ZEL_EXPORT ZelTransform2d ZelTransform2d_makeFromString(const char *text);
ZEL_EXPORT char *ZelTransform2d_getString(ZelTransform2d value);
ZEL_EXPORT void ZelTransform2d_retain(ZelTransform2d value);
ZEL_EXPORT void ZelTransform2d_release(ZelTransform2d value);
// Within 0.00001 of no translation, no rotation and unit scale.
ZEL_EXPORT bool ZelTransform2d_isIdentity(ZelTransform2d value);

ZEL_END_C
