// values/ZelTransform.h: a 3D transformation (translation, rotation, scale) that remembers its
// rotation in the form the caller gave it (Euler angles, a quaternion, or a target to look at
// with an up direction) next to the rotation matrix made from it; and the matrix arithmetic
// that meshes and shaders use. Angles are in radians. 4×4 matrices are 16 floats in
// column-major order (element 4c + r is row r of column c; the translation is in 12–14).
// Plain values: retain and release do nothing. Texts returned are the caller's (free), JSON
// values too (json_object_put). Everything is reentrant.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"
#include "values/ZelRectangle.h"
#include "values/ZelTransform2d.h"

#include <stdbool.h>

typedef enum {
	ZelTransformTypeEuler = 0,
	ZelTransformTypeQuaternion = 1,
	ZelTransformTypeTargeted = 2,
} ZelTransformType;

typedef struct
{
	ZelPoint3d translation;
	// Three columns of three: the rotated x, y and z axes.
	float rotation[9];
	// Along the rotated axes.
	ZelPoint3d scale;
	ZelTransformType type;
	// Which member holds depends on the type.
	union {
		ZelPoint3d euler;
		ZelPoint4d quaternion;
		struct
		{
			ZelPoint3d target;
			ZelPoint3d upDirection;
		};
	};
} ZelTransform;

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelTransform__moduleDetails;

ZEL_EXPORT ZelTransform ZelTransform_makeIdentity(void);
ZEL_EXPORT ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d rotation, ZelPoint3d scale);
// The quaternion is normalised first.
ZEL_EXPORT ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d rotation, ZelPoint3d scale);
// Placed at `position`, its z axis pointing away from `target`, unit scale.
ZEL_EXPORT ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection);
// Scale from the lengths of the first three columns; the rotation as a quaternion.
ZEL_EXPORT ZelTransform ZelTransform_makeFromMatrix4x4(const float *matrix);
ZEL_EXPORT ZelTransform ZelTransform_makeFrom2d(ZelTransform2d transform);
ZEL_EXPORT ZelTransform2d ZelTransform_get2d(ZelTransform transform);
// For a targeted transform these read the rotation of its matrix (see the source).
ZEL_EXPORT ZelPoint3d ZelTransform_getEuler(ZelTransform transform);
ZEL_EXPORT ZelPoint4d ZelTransform_getQuaternion(ZelTransform transform);
// The x axis turned by the rotation alone.
ZEL_EXPORT ZelPoint3d ZelTransform_getDirection(ZelTransform transform);
ZEL_EXPORT void ZelTransform_getMatrix(ZelTransform transform, float *matrix);
ZEL_EXPORT ZelPoint3d ZelTransform_transformPoint(const float *matrix, ZelPoint3d point);
// The axis-aligned rectangle around the transformed corners (z = 0).
ZEL_EXPORT ZelRectangle ZelTransform_transformRectangle(const float *matrix, ZelRectangle rectangle);
// out = the transform that applies a first, then b. `out` may not alias a or b.
ZEL_EXPORT void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *out);
// `first` applied first, then `second`.
ZEL_EXPORT ZelTransform ZelTransform_composite(ZelTransform first, ZelTransform second);
ZEL_EXPORT bool ZelTransform_isIdentity(ZelTransform transform);
// The inverse of a 4×4 matrix into `out`; false, leaving `out` alone, for a singular one.
ZEL_EXPORT bool ZelTransform_invertMatrix4x4(const float *matrix, float *out);

// Conversions; rotation matrices are 9 floats, three columns of three.
ZEL_EXPORT void ZelTransform_rotationMatrixFromEuler(ZelPoint3d euler, float *matrix);
ZEL_EXPORT void ZelTransform_rotationMatrixFromQuaternion(ZelPoint4d quaternion, float *matrix);
ZEL_EXPORT ZelPoint4d ZelTransform_quaternionFromEuler(ZelPoint3d euler);
ZEL_EXPORT ZelPoint3d ZelTransform_eulerFromQuaternion(ZelPoint4d quaternion);
ZEL_EXPORT ZelPoint4d ZelTransform_quaternionFromMatrix(const float *matrix);
ZEL_EXPORT ZelPoint4d ZelTransform_quaternionFromBasis(const float *matrix);

// The type contract. Anything but an object (null, the string "identity") reads as the
// identity, which writes the JSON string "identity".
ZEL_EXPORT ZelTransform ZelTransform_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelTransform_getJson(ZelTransform value);
ZEL_EXPORT char *ZelTransform_getSummary(ZelTransform value);
ZEL_EXPORT ZelTransform ZelTransform_makeFromString(const char *text);
ZEL_EXPORT char *ZelTransform_getString(ZelTransform value);
ZEL_EXPORT void ZelTransform_retain(ZelTransform value);
ZEL_EXPORT void ZelTransform_release(ZelTransform value);

ZEL_END_C
