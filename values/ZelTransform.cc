// values/ZelTransform.cc: 3D and 2D transforms.
#include "values/ZelTransform.h"

#include "values/ZelText.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// Builds, converts, combines and inverts 3D transforms, and reads and writes them and their 2D
// counterparts as JSON. A 3D transform holds its rotation twice: as a 3×3 matrix stored column by
// column, and in the form it was given, with `type` telling which. The make functions fill both
// together, so code that changes one must change the other. ZelTransform_getMatrix joins rotation,
// scale and translation into a 4×4 matrix, and ZelTransform_makeFromMatrix4x4 takes such a matrix
// apart again. JSON and summaries use the given form, not the matrix.
const char *const ZelTransform__moduleDetails = "{ \"title\" : \"3D Transform\", \"description\" : \"A 3D transformation "
	"(scale, rotation, translation).\", \"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelInteger\", "
	"\"ZelPoint3d\", \"ZelPoint4d\", \"ZelText\", \"ZelTransform2d\" ] }";
const char *const ZelTransform2d__moduleDetails = "{ \"title\" : \"2D Transform\", \"description\" : \"A 2D transformation "
	"(scale, rotation, translation).\", \"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelPoint2d\", "
	"\"ZelReal\", \"ZelText\" ] }";

namespace {

// Decides what counts as identity, for lengths, scales and radians alike.
constexpr float tolerance = 0.00001f;

bool nearZero(float value)
{
	// False for NaN, so a transform with a NaN in a tested component isn't taken for the identity.
	return std::fabs(value) < tolerance;
}

ZelPoint4d normalized(ZelPoint4d q)
{
	// Precondition: at least one component is nonzero, since the length is the divisor.
	float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
	return {q.x / length, q.y / length, q.z / length, q.w / length};
}

// The member's array elements as floats into `out` when the member is an array (a missing
// element reads as 0); false, leaving `out` alone, when there is no such array.
bool readArray(json_object *js, const char *key, float *out, int count)
{
	// The array stays owned by `js`, so nothing is released here.
	json_object *array = nullptr;
	if (!json_object_object_get_ex(js, key, &array) || !json_object_is_type(array, json_type_array))
		return false;
	size_t length = json_object_array_length(array);
	// Elements past `count` are ignored and missing ones filled in: [1, 2] read with a count of 3
	// gives 1, 2, 0.
	for (int i = 0; i < count; ++i)
		out[i] = static_cast<size_t>(i) < length
			? static_cast<float>(json_object_get_double(json_object_array_get_idx(array, i)))
			: 0;
	return true;
}

bool readPoint3d(json_object *js, const char *key, ZelPoint3d *point)
{
	// Goes through a local array so that `point` keeps its value when the member is absent;
	// callers rely on this to preset their defaults.
	float values[3];
	if (!readArray(js, key, values, 3))
		return false;
	*point = {values[0], values[1], values[2]};
	return true;
}

// Floats closer to 0 than single precision resolves around 1 write as 0, so that rounding
// noise from the matrix arithmetic doesn't show.
json_object *jsonFloat(float value)
{
	return json_object_new_double(std::fabs(value) < 1.1920928955078125e-7f ? 0.0 : static_cast<double>(value));
}

json_object *jsonArray(const float *values, int count)
{
	json_object *array = json_object_new_array();
	for (int i = 0; i < count; ++i)
		json_object_array_add(array, jsonFloat(values[i]));
	return array;
}

json_object *jsonPoint3d(ZelPoint3d point)
{
	float values[] = {point.x, point.y, point.z};
	return jsonArray(values, 3);
}

// Takes over the caller's reference to `js` and releases it once the text is copied.
char *plainText(json_object *js)
{
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

}

// Angles are in radians. The result is the product Rz·Ry·Rx, so a point turns about x first, then
// y, then z. The nine floats are three columns in turn, each the image of one axis: for (0, 0,
// π/2) the first column is (0, 1, 0), so x turns onto y.
void ZelTransform_rotationMatrixFromEuler(ZelPoint3d euler, float *m)
{
	float cx = std::cos(euler.x), sx = std::sin(euler.x);
	float cy = std::cos(euler.y), sy = std::sin(euler.y);
	float cz = std::cos(euler.z), sz = std::sin(euler.z);
	m[0] = cy * cz;
	m[1] = cy * sz;
	m[2] = -sy;
	m[3] = cz * sx * sy - cx * sz;
	m[4] = cx * cz + sx * sy * sz;
	m[5] = cy * sx;
	m[6] = cx * cz * sy + sx * sz;
	m[7] = -cz * sx + cx * sy * sz;
	m[8] = cx * cy;
}

// Same column layout as the Euler version. The formula holds for a unit quaternion and doesn't
// normalize, so the caller must have done so.
void ZelTransform_rotationMatrixFromQuaternion(ZelPoint4d q, float *m)
{
	m[0] = 1 - 2 * (q.y * q.y + q.z * q.z);
	m[1] = 2 * (q.x * q.y + q.w * q.z);
	m[2] = 2 * (q.x * q.z - q.w * q.y);
	m[3] = 2 * (q.x * q.y - q.w * q.z);
	m[4] = 1 - 2 * (q.x * q.x + q.z * q.z);
	m[5] = 2 * (q.y * q.z + q.w * q.x);
	m[6] = 2 * (q.x * q.z + q.w * q.y);
	m[7] = 2 * (q.y * q.z - q.w * q.x);
	m[8] = 1 - 2 * (q.x * q.x + q.y * q.y);
}

// Uses half angles and the same x, y, z order as ZelTransform_rotationMatrixFromEuler; the two
// must agree, or a transform's matrix and its quaternion would describe different rotations. (0,
// 0, π/2) gives about (0, 0, 0.707, 0.707).
ZelPoint4d ZelTransform_quaternionFromEuler(ZelPoint3d euler)
{
	float cx = std::cos(euler.x / 2), sx = std::sin(euler.x / 2);
	float cy = std::cos(euler.y / 2), sy = std::sin(euler.y / 2);
	float cz = std::cos(euler.z / 2), sz = std::sin(euler.z / 2);
	return normalized({cz * sx * cy - sz * cx * sy, cz * cx * sy + sz * sx * cy, sz * cx * cy - cz * sx * sy,
		cz * cx * cy + sz * sx * sy});
}

// Inverse of the conversion above, for a unit quaternion. The middle angle comes from an arcsine
// and lies within ±π/2, so angles beyond that come back as an equivalent set: (0, 2, 0) returns as
// about (π, 1.14, π), give or take full turns.
ZelPoint3d ZelTransform_eulerFromQuaternion(ZelPoint4d q)
{
	float sinPitch = 2 * (q.w * q.y - q.z * q.x);
	// Rounding can push the sine slightly past ±1, where asin would give NaN.
	sinPitch = sinPitch > 1 ? 1 : (sinPitch < -1 ? -1 : sinPitch);
	return {std::atan2(2 * (q.w * q.x + q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y)), std::asin(sinPitch),
		std::atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z))};
}

// Expects a pure rotation in column layout, without scale. Each branch computes t as four times
// the square of one component, x, y, z or w, and the other entries as four times that component's
// products with the rest.
ZelPoint4d ZelTransform_quaternionFromMatrix(const float *m)
{
	float t;
	ZelPoint4d q;
	// The diagonal's signs pick a component for which t is at least 1 in a rotation matrix, so the
	// root below is never of a number near 0. A half-turn about x has the diagonal 1, -1, -1: the
	// first branch gives t = 4 and q = (4, 0, 0, 0).
	if (m[8] < 0) {
		if (m[0] > m[4]) {
			t = 1 + m[0] - m[4] - m[8];
			q = {t, m[1] + m[3], m[6] + m[2], m[5] - m[7]};
		} else {
			t = 1 - m[0] + m[4] - m[8];
			q = {m[1] + m[3], t, m[5] + m[7], m[6] - m[2]};
		}
	} else {
		if (m[0] < -m[4]) {
			t = 1 - m[0] - m[4] + m[8];
			q = {m[6] + m[2], m[5] + m[7], t, m[1] - m[3]};
		} else {
			t = 1 + m[0] + m[4] + m[8];
			q = {m[5] - m[7], m[6] - m[2], m[1] - m[3], t};
		}
	}
	// Dividing by twice the root of t brings the chosen component to unit scale and the others
	// with it; in the half-turn example the factor is 0.25 and the result (1, 0, 0, 0).
	float factor = 0.5f / std::sqrt(t);
	return {q.x * factor, q.y * factor, q.z * factor, q.w * factor};
}

// Reads its nine floats row by row, the transpose of what ZelTransform_quaternionFromMatrix takes;
// the same array given to both yields opposite rotations.
ZelPoint4d ZelTransform_quaternionFromBasis(const float *m)
{
	// Derives w from the diagonal and divides the rest by it, so the rotation must stay clear of a
	// half-turn, where w is 0.
	float w = std::sqrt(m[0] + 1 + m[4] + m[8]) / 2;
	return {(m[7] - m[5]) / (4 * w), (m[2] - m[6]) / (4 * w), (m[3] - m[1]) / (4 * w), w};
}

ZelTransform ZelTransform_makeIdentity(void)
{
	// The empty braces zero the translation and the off-diagonal entries, leaving just the
	// diagonal to set.
	ZelTransform transform{};
	transform.rotation[0] = transform.rotation[4] = transform.rotation[8] = 1;
	transform.scale = {1, 1, 1};
	transform.type = ZelTransformTypeEuler;
	transform.euler = {0, 0, 0};
	return transform;
}

ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d rotation, ZelPoint3d scale)
{
	ZelTransform transform{};
	transform.translation = translation;
	ZelTransform_rotationMatrixFromEuler(rotation, transform.rotation);
	transform.scale = scale;
	transform.type = ZelTransformTypeEuler;
	// Keeping the angles lets ZelTransform_getEuler return them exactly, without a trip through
	// the matrix.
	transform.euler = rotation;
	return transform;
}

ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d rotation, ZelPoint3d scale)
{
	ZelTransform transform{};
	// Normalized once, before both uses, so that the matrix and the stored quaternion agree; (0,
	// 0, 0, 2) is kept as (0, 0, 0, 1).
	ZelPoint4d q = normalized(rotation);
	transform.translation = translation;
	ZelTransform_rotationMatrixFromQuaternion(q, transform.rotation);
	transform.scale = scale;
	transform.type = ZelTransformTypeQuaternion;
	transform.quaternion = q;
	return transform;
}

// Builds the axes of an object at `position` whose negative z axis points at `target`. The two
// points must differ, and `upDirection` must not be parallel to the line between them, or there is
// no direction to normalize.
ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection)
{
	ZelTransform transform{};
	ZelPoint3d z = ZelPoint3d_normalize(ZelPoint3d_subtract(position, target));
	ZelPoint3d x = ZelPoint3d_normalize(ZelPoint3d_crossProduct(upDirection, z));
	// Needs no normalizing, since z and x are already perpendicular unit vectors. From (0, 0, 5)
	// towards the origin with up (0, 1, 0), the axes come out as the unmoved x, y and z.
	ZelPoint3d y = ZelPoint3d_crossProduct(z, x);
	float columns[] = {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z};
	memcpy(transform.rotation, columns, sizeof columns);
	transform.translation = position;
	transform.scale = {1, 1, 1};
	transform.type = ZelTransformTypeTargeted;
	transform.target = target;
	transform.upDirection = upDirection;
	return transform;
}

// Undoes ZelTransform_getMatrix: the length of each of the first three columns is that axis's
// scale, and the column divided by it is the rotation. A column (0, 2, 0) gives scale 2 and axis
// (0, 1, 0). No column may be zero, and the bottom row is ignored.
ZelTransform ZelTransform_makeFromMatrix4x4(const float *matrix)
{
	ZelTransform transform{};
	float lengths[3];
	for (int c = 0; c < 3; ++c) {
		const float *column = matrix + 4 * c;
		lengths[c] = std::sqrt(column[0] * column[0] + column[1] * column[1] + column[2] * column[2]);
		for (int r = 0; r < 3; ++r)
			transform.rotation[3 * c + r] = column[r] / lengths[c];
	}
	transform.scale = {lengths[0], lengths[1], lengths[2]};
	transform.type = ZelTransformTypeQuaternion;
	// Must follow the loop, because the conversion needs columns with the scale already divided
	// out.
	transform.quaternion = ZelTransform_quaternionFromMatrix(transform.rotation);
	transform.translation = {matrix[12], matrix[13], matrix[14]};
	return transform;
}

// The 2D angle becomes a turn about z, and z itself is neither moved nor scaled.
ZelTransform ZelTransform_makeFrom2d(ZelTransform2d transform)
{
	return ZelTransform_makeEuler({transform.translation.x, transform.translation.y, 0},
		{0, 0, static_cast<float>(transform.rotation)}, {transform.scale.x, transform.scale.y, 1});
}

// Drops the z translation, the z scale and the turns about x and y; a transform made by
// ZelTransform_makeFrom2d gets its angle back unchanged, in float precision.
ZelTransform2d ZelTransform_get2d(ZelTransform transform)
{
	return {{transform.translation.x, transform.translation.y}, ZelTransform_getEuler(transform).z,
		{transform.scale.x, transform.scale.y}};
}

// A targeted transform keeps no angles or quaternion, so its rotation comes from its matrix.
ZelPoint3d ZelTransform_getEuler(ZelTransform transform)
{
	// Stored angles are returned as they are, even outside the ranges that the conversion would
	// produce.
	if (transform.type == ZelTransformTypeEuler)
		return transform.euler;
	return ZelTransform_eulerFromQuaternion(ZelTransform_getQuaternion(transform));
}

ZelPoint4d ZelTransform_getQuaternion(ZelTransform transform)
{
	switch (transform.type) {
	case ZelTransformTypeQuaternion: return transform.quaternion;
	case ZelTransformTypeEuler: return ZelTransform_quaternionFromEuler(transform.euler);
	// Reached by targeted transforms, whose matrix holds the rotation without scale, as the
	// conversion requires.
	default: return ZelTransform_quaternionFromMatrix(transform.rotation);
	}
}

// Where the x axis points after the rotation. Translation and scale are neutralised first, so the
// result is a unit vector and not a position.
ZelPoint3d ZelTransform_getDirection(ZelTransform transform)
{
	ZelPoint3d origin{0, 0, 0}, unit{1, 1, 1};
	ZelTransform rotationOnly;
	if (transform.type == ZelTransformTypeEuler)
		rotationOnly = ZelTransform_makeEuler(origin, transform.euler, unit);
	else if (transform.type == ZelTransformTypeQuaternion)
		rotationOnly = ZelTransform_makeQuaternion(origin, transform.quaternion, unit);
	else {
		// A copy suffices here, because ZelTransform_getMatrix reads the stored 3×3 matrix and not
		// the target.
		rotationOnly = transform;
		rotationOnly.translation = origin;
		rotationOnly.scale = unit;
	}
	float matrix[16];
	ZelTransform_getMatrix(rotationOnly, matrix);
	return ZelTransform_transformPoint(matrix, {1, 0, 0});
}

// Writes a column-by-column 4×4 matrix with the translation at 12 to 14. Multiplying each column
// by its own axis's scale means that a point is scaled first, then rotated, then moved.
void ZelTransform_getMatrix(ZelTransform transform, float *matrix)
{
	const float scale[] = {transform.scale.x, transform.scale.y, transform.scale.z};
	for (int c = 0; c < 3; ++c) {
		for (int r = 0; r < 3; ++r)
			matrix[4 * c + r] = transform.rotation[3 * c + r] * scale[c];
		matrix[4 * c + 3] = 0;
	}
	matrix[12] = transform.translation.x;
	matrix[13] = transform.translation.y;
	matrix[14] = transform.translation.z;
	matrix[15] = 1;
}

// Treats the point as having a fourth coordinate of 1 and skips the bottom row, so it suits
// matrices like those of ZelTransform_getMatrix, not perspective ones.
ZelPoint3d ZelTransform_transformPoint(const float *m, ZelPoint3d p)
{
	return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
		p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Gives the upright box around the moved rectangle, not the rotated rectangle itself: a 1 × 1
// square turned by 45° yields about 1.414 × 1.414. The corners' z after the move is dropped.
ZelRectangle ZelTransform_transformRectangle(const float *matrix, ZelRectangle rectangle)
{
	float halfWidth = rectangle.size.x / 2, halfHeight = rectangle.size.y / 2;
	float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
	// Bit 0 of the counter chooses left or right, bit 1 the lower or higher y, so 0 to 3 visit the
	// four corners.
	for (int corner = 0; corner < 4; ++corner) {
		ZelPoint3d point{rectangle.center.x + (corner & 1 ? halfWidth : -halfWidth),
			rectangle.center.y + (corner & 2 ? halfHeight : -halfHeight), 0};
		ZelPoint3d moved = ZelTransform_transformPoint(matrix, point);
		minX = std::fmin(minX, moved.x);
		maxX = std::fmax(maxX, moved.x);
		minY = std::fmin(minY, moved.y);
		maxY = std::fmax(maxY, moved.y);
	}
	return ZelRectangle_make((minX + maxX) / 2, (minY + maxY) / 2, maxX - minX, maxY - minY);
}

// Multiplies as if the matrices were stored by rows. For the column layout used here that amounts
// to b·a, a matrix that applies `a` first and `b` second. `out` must not overlap an input, since
// it is written while they are still being read.
void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *out)
{
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c) {
			float sum = 0;
			for (int k = 0; k < 4; ++k)
				sum += a[4 * r + k] * b[4 * k + c];
			out[4 * r + c] = sum;
		}
}

// Applies `first`, then `second`: a move by (1, 0, 0) followed by a scale of 2 moves by (2, 0, 0).
// The result is of quaternion type whatever the inputs were, so angles and targets aren't carried
// over.
ZelTransform ZelTransform_composite(ZelTransform first, ZelTransform second)
{
	float a[16], b[16], product[16];
	ZelTransform_getMatrix(first, a);
	ZelTransform_getMatrix(second, b);
	ZelTransform_multiplyMatrices4x4(a, b, product);
	return ZelTransform_makeFromMatrix4x4(product);
}

bool ZelTransform_isIdentity(ZelTransform t)
{
	if (!nearZero(t.translation.x) || !nearZero(t.translation.y) || !nearZero(t.translation.z)
		|| !nearZero(t.scale.x - 1) || !nearZero(t.scale.y - 1) || !nearZero(t.scale.z - 1))
		return false;
	switch (t.type) {
	// Angles are compared as stored, so a full turn of 2π doesn't count as identity.
	case ZelTransformTypeEuler: return nearZero(t.euler.x) && nearZero(t.euler.y) && nearZero(t.euler.z);
	case ZelTransformTypeQuaternion:
		// A quaternion and its negative are the same rotation, hence w may be 1 or -1.
		return nearZero(t.quaternion.x) && nearZero(t.quaternion.y) && nearZero(t.quaternion.z)
			&& (nearZero(t.quaternion.w - 1) || nearZero(t.quaternion.w + 1));
	case ZelTransformTypeTargeted: return nearZero(t.target.x - 1) && nearZero(t.target.y) && nearZero(t.target.z);
	default: return false;
	}
}

// Inverts by dividing the adjugate by the determinant. It works for row and column layouts alike,
// because the inverse of a transpose is the transpose of the inverse. Doubling all three axes
// gives inv[0] = 4 and a determinant of 8, so out[0] is 0.5.
bool ZelTransform_invertMatrix4x4(const float *m, float *out)
{
	// Cofactors in double precision, so that a matrix with a large translation keeps its
	// digits through the determinant.
	double inv[16];
	// The cofactors are stored already transposed, so a single division finishes the job. The
	// signs alternate like a chessboard, which helps when checking a term.
	inv[0] = (double)m[5] * m[10] * m[15] - (double)m[5] * m[11] * m[14] - (double)m[9] * m[6] * m[15]
		+ (double)m[9] * m[7] * m[14] + (double)m[13] * m[6] * m[11] - (double)m[13] * m[7] * m[10];
	inv[4] = -(double)m[4] * m[10] * m[15] + (double)m[4] * m[11] * m[14] + (double)m[8] * m[6] * m[15]
		- (double)m[8] * m[7] * m[14] - (double)m[12] * m[6] * m[11] + (double)m[12] * m[7] * m[10];
	inv[8] = (double)m[4] * m[9] * m[15] - (double)m[4] * m[11] * m[13] - (double)m[8] * m[5] * m[15]
		+ (double)m[8] * m[7] * m[13] + (double)m[12] * m[5] * m[11] - (double)m[12] * m[7] * m[9];
	inv[12] = -(double)m[4] * m[9] * m[14] + (double)m[4] * m[10] * m[13] + (double)m[8] * m[5] * m[14]
		- (double)m[8] * m[6] * m[13] - (double)m[12] * m[5] * m[10] + (double)m[12] * m[6] * m[9];
	inv[1] = -(double)m[1] * m[10] * m[15] + (double)m[1] * m[11] * m[14] + (double)m[9] * m[2] * m[15]
		- (double)m[9] * m[3] * m[14] - (double)m[13] * m[2] * m[11] + (double)m[13] * m[3] * m[10];
	inv[5] = (double)m[0] * m[10] * m[15] - (double)m[0] * m[11] * m[14] - (double)m[8] * m[2] * m[15]
		+ (double)m[8] * m[3] * m[14] + (double)m[12] * m[2] * m[11] - (double)m[12] * m[3] * m[10];
	inv[9] = -(double)m[0] * m[9] * m[15] + (double)m[0] * m[11] * m[13] + (double)m[8] * m[1] * m[15]
		- (double)m[8] * m[3] * m[13] - (double)m[12] * m[1] * m[11] + (double)m[12] * m[3] * m[9];
	inv[13] = (double)m[0] * m[9] * m[14] - (double)m[0] * m[10] * m[13] - (double)m[8] * m[1] * m[14]
		+ (double)m[8] * m[2] * m[13] + (double)m[12] * m[1] * m[10] - (double)m[12] * m[2] * m[9];
	inv[2] = (double)m[1] * m[6] * m[15] - (double)m[1] * m[7] * m[14] - (double)m[5] * m[2] * m[15]
		+ (double)m[5] * m[3] * m[14] + (double)m[13] * m[2] * m[7] - (double)m[13] * m[3] * m[6];
	inv[6] = -(double)m[0] * m[6] * m[15] + (double)m[0] * m[7] * m[14] + (double)m[4] * m[2] * m[15]
		- (double)m[4] * m[3] * m[14] - (double)m[12] * m[2] * m[7] + (double)m[12] * m[3] * m[6];
	inv[10] = (double)m[0] * m[5] * m[15] - (double)m[0] * m[7] * m[13] - (double)m[4] * m[1] * m[15]
		+ (double)m[4] * m[3] * m[13] + (double)m[12] * m[1] * m[7] - (double)m[12] * m[3] * m[5];
	inv[14] = -(double)m[0] * m[5] * m[14] + (double)m[0] * m[6] * m[13] + (double)m[4] * m[1] * m[14]
		- (double)m[4] * m[2] * m[13] - (double)m[12] * m[1] * m[6] + (double)m[12] * m[2] * m[5];
	inv[3] = -(double)m[1] * m[6] * m[11] + (double)m[1] * m[7] * m[10] + (double)m[5] * m[2] * m[11]
		- (double)m[5] * m[3] * m[10] - (double)m[9] * m[2] * m[7] + (double)m[9] * m[3] * m[6];
	inv[7] = (double)m[0] * m[6] * m[11] - (double)m[0] * m[7] * m[10] - (double)m[4] * m[2] * m[11]
		+ (double)m[4] * m[3] * m[10] + (double)m[8] * m[2] * m[7] - (double)m[8] * m[3] * m[6];
	inv[11] = -(double)m[0] * m[5] * m[11] + (double)m[0] * m[7] * m[9] + (double)m[4] * m[1] * m[11]
		- (double)m[4] * m[3] * m[9] - (double)m[8] * m[1] * m[7] + (double)m[8] * m[3] * m[5];
	inv[15] = (double)m[0] * m[5] * m[10] - (double)m[0] * m[6] * m[9] - (double)m[4] * m[1] * m[10]
		+ (double)m[4] * m[2] * m[9] + (double)m[8] * m[1] * m[6] - (double)m[8] * m[2] * m[5];
	// Expands along the first four entries of `m`, reusing cofactors computed above.
	double determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
	// Fails with `out` untouched when the matrix flattens space, such as a scale of 0 on one axis,
	// or when it holds a NaN or an infinity.
	if (determinant == 0 || !std::isfinite(determinant))
		return false;
	// Written after every cofactor is computed, so `out` may be the same array as `m`.
	for (int i = 0; i < 16; ++i)
		out[i] = static_cast<float>(inv[i] / determinant);
	return true;
}

ZelTransform ZelTransform_makeFromJson(json_object *js)
{
	// Also how the string "identity" written by ZelTransform_getJson is read back.
	if (!js || !json_object_is_type(js, json_type_object))
		return ZelTransform_makeIdentity();

	ZelPoint3d target;
	// A target takes precedence over other rotation members, and a scale beside it is ignored.
	if (readPoint3d(js, "target", &target)) {
		// These defaults stand when the members are absent, because a failed read leaves them
		// alone.
		ZelPoint3d position{0, 0, 0}, up{0, 1, 0};
		readPoint3d(js, "translation", &position);
		readPoint3d(js, "upDirection", &up);
		return ZelTransform_makeFromTarget(position, target, up);
	}

	ZelTransform transform = ZelTransform_makeIdentity();
	ZelPoint3d zero{0, 0, 0};
	float quaternion[4];
	ZelPoint3d euler;
	// When both rotation members are present the quaternion wins.
	if (readArray(js, "quaternionRotation", quaternion, 4))
		transform = ZelTransform_makeQuaternion(zero, {quaternion[0], quaternion[1], quaternion[2], quaternion[3]}, zero);
	else if (readPoint3d(js, "eulerRotation", &euler))
		transform = ZelTransform_makeEuler(zero, euler, zero);
	// Setting translation and scale after construction is enough, since the stored matrix holds
	// the rotation alone and ZelTransform_getMatrix adds them later.
	readPoint3d(js, "translation", &transform.translation);
	readPoint3d(js, "scale", &transform.scale);
	return transform;
}

json_object *ZelTransform_getJson(ZelTransform value)
{
	// Near-identity transforms collapse to this word too, so deviations below the tolerance are
	// lost on saving.
	if (ZelTransform_isIdentity(value))
		return json_object_new_string("identity");
	json_object *js = json_object_new_object();
	json_object_object_add(js, "translation", jsonPoint3d(value.translation));
	if (value.type == ZelTransformTypeQuaternion) {
		float q[] = {value.quaternion.x, value.quaternion.y, value.quaternion.z, value.quaternion.w};
		json_object_object_add(js, "quaternionRotation", jsonArray(q, 4));
	} else if (value.type == ZelTransformTypeTargeted) {
		json_object_object_add(js, "target", jsonPoint3d(value.target));
		json_object_object_add(js, "upDirection", jsonPoint3d(value.upDirection));
	} else
		json_object_object_add(js, "eulerRotation", jsonPoint3d(value.euler));
	// A targeted transform is built with scale 1 and its reader takes no scale, so none is
	// written.
	if (value.type != ZelTransformTypeTargeted)
		json_object_object_add(js, "scale", jsonPoint3d(value.scale));
	return js;
}

char *ZelTransform_getSummary(ZelTransform v)
{
	if (ZelTransform_isIdentity(v))
		return strdup("identity transform (no change)");
	if (v.type == ZelTransformTypeTargeted)
		return ZelText_format("<div>position (%g, %g, %g)</div><div>target (%g, %g, %g)</div><div>up (%g, %g, %g)</div>",
			v.translation.x, v.translation.y, v.translation.z, v.target.x, v.target.y, v.target.z, v.upDirection.x,
			v.upDirection.y, v.upDirection.z);
	// A temporary text: it is copied into the summary by the format below and then freed.
	char *rotation;
	if (v.type == ZelTransformTypeQuaternion)
		rotation = ZelText_format("(%g, %g, %g, %g) quaternion", v.quaternion.x, v.quaternion.y, v.quaternion.z,
			v.quaternion.w);
	else {
		// Angles are stored in radians and shown in degrees, so 1.5708 appears as about 90.
		const float degreesPerRadian = 57.29578f;
		rotation = ZelText_format("(%g°, %g°, %g°) euler", v.euler.x * degreesPerRadian, v.euler.y * degreesPerRadian,
			v.euler.z * degreesPerRadian);
	}
	char *summary = ZelText_format("<div>translation (%g, %g, %g)</div><div>rotation %s</div><div>scale (%g, %g, %g)</div>",
		v.translation.x, v.translation.y, v.translation.z, rotation, v.scale.x, v.scale.y, v.scale.z);
	free(rotation);
	return summary;
}

ZelTransform ZelTransform_makeFromString(const char *text)
{
	// Null or unparsable text gives a null object, which reads as the identity; releasing null
	// does nothing.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelTransform value = ZelTransform_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelTransform_getString(ZelTransform value)
{
	// The new JSON object passes to plainText, which releases it.
	return plainText(ZelTransform_getJson(value));
}

void ZelTransform_retain(ZelTransform)
{
}

void ZelTransform_release(ZelTransform)
{
}

ZelTransform2d ZelTransform2d_makeIdentity(void)
{
	return {{0, 0}, 0, {1, 1}};
}

ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, ZelReal rotation, ZelPoint2d scale)
{
	return {translation, rotation, scale};
}

ZelTransform2d ZelTransform2d_makeFromJson(json_object *js)
{
	// Starting from the identity makes each member optional: an object with just a rotation keeps
	// scale 1 and translation 0.
	ZelTransform2d transform = ZelTransform2d_makeIdentity();
	if (!js || !json_object_is_type(js, json_type_object))
		return transform;
	json_object *rotation = nullptr;
	if (json_object_object_get_ex(js, "rotation", &rotation))
		transform.rotation = json_object_get_double(rotation);
	// Shared by both reads; it is used after a successful read, which fills both elements.
	float values[2];
	if (readArray(js, "translation", values, 2))
		transform.translation = {values[0], values[1]};
	if (readArray(js, "scale", values, 2))
		transform.scale = {values[0], values[1]};
	return transform;
}

json_object *ZelTransform2d_getJson(ZelTransform2d value)
{
	if (ZelTransform2d_isIdentity(value))
		return json_object_new_string("identity");
	// Unlike the 3D version, values are written as they are, without turning tiny ones into 0.
	json_object *js = json_object_new_object();
	json_object *translation = json_object_new_array();
	json_object_array_add(translation, json_object_new_double(value.translation.x));
	json_object_array_add(translation, json_object_new_double(value.translation.y));
	json_object_object_add(js, "translation", translation);
	json_object_object_add(js, "rotation", json_object_new_double(value.rotation));
	json_object *scale = json_object_new_array();
	json_object_array_add(scale, json_object_new_double(value.scale.x));
	json_object_array_add(scale, json_object_new_double(value.scale.y));
	json_object_object_add(js, "scale", scale);
	return js;
}

bool ZelTransform2d_isIdentity(ZelTransform2d v)
{
	return nearZero(v.translation.x) && nearZero(v.translation.y) && nearZero(v.scale.x - 1) && nearZero(v.scale.y - 1)
		&& std::fabs(v.rotation) < tolerance;
}

char *ZelTransform2d_getSummary(ZelTransform2d v)
{
	if (ZelTransform2d_isIdentity(v))
		return strdup("identity transform (no change)");
	return ZelText_format("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
		v.translation.x, v.translation.y, v.rotation * 180 / 3.141592653589793, v.scale.x, v.scale.y);
}

ZelTransform2d ZelTransform2d_makeFromString(const char *text)
{
	// As in 3D, null or invalid text ends as the identity.
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelTransform2d value = ZelTransform2d_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelTransform2d_getString(ZelTransform2d value)
{
	return plainText(ZelTransform2d_getJson(value));
}

void ZelTransform2d_retain(ZelTransform2d)
{
}

void ZelTransform2d_release(ZelTransform2d)
{
}
