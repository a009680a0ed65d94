// tests/values/ZelTransform_test.cc: 3D and 2D transforms against hand-computed matrices.
#include "values/ZelTransform.h"
#include "values/ZelTransform2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Copies the malloc'd text into a string and frees it; null reads as "(null)".
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

constexpr float pi = 3.14159265358979f;

// Compares within 1e-5 per coordinate, since float rotations by parts of pi don't come out exact:
// a cosine that should be 0 is only close to it.
void expectPoint(ZelPoint3d actual, ZelPoint3d expected, const std::string &what = "")
{
	EXPECT_NEAR(actual.x, expected.x, 1e-5) << what;
	EXPECT_NEAR(actual.y, expected.y, 1e-5) << what;
	EXPECT_NEAR(actual.z, expected.z, 1e-5) << what;
}

void expectMatrix(const float *actual, const float *expected, int count)
{
	// The index in the message leads to the cell: in a 4x4 matrix, element 13 is column 3, row 1.
	for (int i = 0; i < count; ++i)
		EXPECT_NEAR(actual[i], expected[i], 1e-5) << "element " << i;
}

TEST(Transform, IdentityReadsAndWritesAsItsName)
{
	ZelTransform identity = ZelTransform_makeIdentity();
	EXPECT_EQ(taken(ZelTransform_getString(identity)), "\"identity\"");
	EXPECT_EQ(taken(ZelTransform_getSummary(identity)), "identity transform (no change)");
	// Text that describes no transform gives the identity: null, an array, broken JSON and an
	// empty object are treated alike.
	for (const char *text : {"\"identity\"", "null", "[1, 2]", "{", "{}"}) {
		ZelTransform read = ZelTransform_makeFromString(text);
		EXPECT_TRUE(ZelTransform_isIdentity(read)) << text;
		// Checks the stored field as well as the verdict, because a scale left at 0 would collapse
		// whatever it is applied to.
		EXPECT_EQ(read.scale.x, 1) << text;
	}
	// A quaternion of any length, either sign of w.
	EXPECT_TRUE(ZelTransform_isIdentity(ZelTransform_makeQuaternion({0, 0, 0}, {0, 0, 0, 2}, {1, 1, 1})));
	// The quaternion is brought to unit length when the transform is made, so a w of 2 is stored
	// as 1.
	EXPECT_EQ(ZelTransform_makeQuaternion({0, 0, 0}, {0, 0, 0, 2}, {1, 1, 1}).quaternion.w, 1);
	// A quaternion and its negative describe the same rotation, so w = -1 is no rotation either.
	EXPECT_TRUE(ZelTransform_isIdentity(ZelTransform_makeQuaternion({0, 0, 0}, {0, 0, 0, -1}, {1, 1, 1})));
	// A thousandth in an angle or a scale is already a change.
	EXPECT_FALSE(ZelTransform_isIdentity(ZelTransform_makeEuler({0, 0, 0}, {0, 0.001f, 0}, {1, 1, 1})));
	EXPECT_FALSE(ZelTransform_isIdentity(ZelTransform_makeEuler({0, 0, 0}, {0, 0, 0}, {1, 1, 1.001f})));

	// Looking from the origin towards +x is where a targeted transform starts.
	ZelTransform looking = ZelTransform_makeFromTarget({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
	EXPECT_TRUE(ZelTransform_isIdentity(looking));
	EXPECT_EQ(taken(ZelTransform_getString(looking)), "\"identity\"");
	EXPECT_EQ(taken(ZelTransform_getSummary(looking)), "identity transform (no change)");
}

TEST(Transform, JsonMembersAndTheirDefaults)
{
	// A rotation member without "scale" leaves the scale at 0; without a rotation it stays 1.
	ZelTransform rotated = ZelTransform_makeFromString("{\"eulerRotation\": [0, 0, 1.5708], \"translation\": [1, 2, 3]}");
	EXPECT_EQ(rotated.type, ZelTransformTypeEuler);
	expectPoint(rotated.scale, {0, 0, 0});
	expectPoint(rotated.translation, {1, 2, 3});
	ZelTransform moved = ZelTransform_makeFromString("{\"translation\": [1, 2]}");
	expectPoint(moved.scale, {1, 1, 1});
	// The missing third coordinate is filled with 0.
	expectPoint(moved.translation, {1, 2, 0});

	ZelTransform quaternion = ZelTransform_makeFromString("{\"quaternionRotation\": [0, 0, 1, 1], \"scale\": [2, 2, 2]}");
	EXPECT_EQ(quaternion.type, ZelTransformTypeQuaternion);
	// The input (0, 0, 1, 1) has length √2, so z and w each become 1/√2, about 0.7071: a quarter
	// turn about z.
	EXPECT_NEAR(quaternion.quaternion.z, std::sqrt(0.5), 1e-6);
	EXPECT_NEAR(quaternion.quaternion.w, std::sqrt(0.5), 1e-6);

	// A target wins over everything else, and ignores the scale.
	ZelTransform targeted = ZelTransform_makeFromString(
		"{\"target\": [0, 0, -1], \"translation\": [0, 0, 5], \"scale\": [3, 3, 3], \"eulerRotation\": [1, 1, 1]}");
	EXPECT_EQ(targeted.type, ZelTransformTypeTargeted);
	expectPoint(targeted.scale, {1, 1, 1});
	// The up direction wasn't given, so it defaults to +y.
	expectPoint(targeted.upDirection, {0, 1, 0});
	EXPECT_EQ(taken(ZelTransform_getString(targeted)), "{\"translation\":[0.0,0.0,5.0],\"target\":[0.0,0.0,-1.0],\"upDirection\":[0.0,1.0,0.0]}");
	EXPECT_EQ(taken(ZelTransform_getSummary(targeted)),
		"<div>position (0, 0, 5)</div><div>target (0, 0, -1)</div><div>up (0, 1, 0)</div>");

	// Tiny floats are written as 0; members come in a fixed order.
	ZelTransform euler = ZelTransform_makeEuler({1e-8f, 2, 3}, {0.5f, 0, 0}, {1, 1, 1});
	EXPECT_EQ(taken(ZelTransform_getString(euler)), "{\"translation\":[0.0,2.0,3.0],\"eulerRotation\":[0.5,0.0,0.0],\"scale\":[1.0,1.0,1.0]}");
	// The summary prints the raw 1e-08 that the JSON writes as 0, and turns radians into degrees:
	// 0.5 × 180 / π = 28.6479.
	EXPECT_EQ(taken(ZelTransform_getSummary(euler)),
		"<div>translation (1e-08, 2, 3)</div><div>rotation (28.6479°, 0°, 0°) euler</div><div>scale (1, 1, 1)</div>");
	ZelTransform back = ZelTransform_makeFromString(taken(ZelTransform_getString(euler)).c_str());
	expectPoint(back.euler, {0.5f, 0, 0});
	expectPoint(back.scale, {1, 1, 1});

	// The rotation alone would be the identity, but the translation isn't, so the full form is
	// written and the rotation stays a quaternion.
	ZelTransform turned = ZelTransform_makeQuaternion({1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1});
	EXPECT_EQ(taken(ZelTransform_getString(turned)), "{\"translation\":[1.0,0.0,0.0],\"quaternionRotation\":[0.0,0.0,0.0,1.0],\"scale\":[1.0,1.0,1.0]}");
	EXPECT_EQ(taken(ZelTransform_getSummary(turned)),
		"<div>translation (1, 0, 0)</div><div>rotation (0, 0, 0, 1) quaternion</div><div>scale (1, 1, 1)</div>");
}

TEST(Transform, MatricesAgainstHandComputedOnes)
{
	// Scale 2, 3, 4, then a quarter turn about z, then a move by (1, 2, 3): the x axis goes to
	// (0, 2, 0), the y axis to (−3, 0, 0).
	ZelTransform transform = ZelTransform_makeEuler({1, 2, 3}, {0, 0, pi / 2}, {2, 3, 4});
	float matrix[16];
	ZelTransform_getMatrix(transform, matrix);
	// Columns come one after another, four numbers each. The first is the x axis, scaled to 2 and
	// turned onto y, and the move sits in elements 12 to 14.
	const float expected[16] = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
	expectMatrix(matrix, expected, 16);
	// (1, 1, 1) is scaled to (2, 3, 4), turned to (-3, 2, 4) and moved to (-2, 4, 7).
	expectPoint(ZelTransform_transformPoint(matrix, {1, 1, 1}), {-2, 4, 7});
	// The direction is the turned x axis at unit length; the scale of 2 doesn't show in it.
	expectPoint(ZelTransform_getDirection(transform), {0, 1, 0});

	// a first, then b.
	const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
	const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
	float product[16];
	// The move is scaled along with the points, so (1, 2, 3) becomes (2, 4, 6). In the opposite
	// order below it stays (1, 2, 3), which is how the two argument orders are told apart.
	ZelTransform_multiplyMatrices4x4(move, scale, product);
	const float moveThenScale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1};
	expectMatrix(product, moveThenScale, 16);
	ZelTransform_multiplyMatrices4x4(scale, move, product);
	const float scaleThenMove[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
	expectMatrix(product, scaleThenMove, 16);

	float inverse[16], unit[16];
	ASSERT_TRUE(ZelTransform_invertMatrix4x4(matrix, inverse));
	ZelTransform_multiplyMatrices4x4(matrix, inverse, unit);
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	expectMatrix(unit, identity, 16);
	// The y column is zero, so the determinant is 0 and no inverse exists; the call reports this
	// by returning false.
	const float flat[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	EXPECT_FALSE(ZelTransform_invertMatrix4x4(flat, inverse));

	// The rectangle around a rectangle turned a quarter turn.
	ZelTransform_getMatrix(ZelTransform_makeEuler({0, 0, 0}, {0, 0, pi / 2}, {1, 1, 1}), matrix);
	// The rectangle spans x from 0 to 2 and y from -2 to 2. A quarter turn sends (x, y) to (-y,
	// x), giving x from -2 to 2 and y from 0 to 2: centre (0, 1), size 4 by 2.
	ZelRectangle turned = ZelTransform_transformRectangle(matrix, ZelRectangle_make(1, 0, 2, 4));
	EXPECT_NEAR(turned.center.x, 0, 1e-5);
	EXPECT_NEAR(turned.center.y, 1, 1e-5);
	EXPECT_NEAR(turned.size.x, 4, 1e-5);
	EXPECT_NEAR(turned.size.y, 2, 1e-5);
}

TEST(Transform, CompositeAppliesTheFirstFirst)
{
	ZelTransform move = ZelTransform_makeEuler({1, 0, 0}, {0, 0, 0}, {1, 1, 1});
	ZelTransform grow = ZelTransform_makeEuler({0, 0, 0}, {0, 0, 0}, {2, 2, 2});
	float matrix[16];
	ZelTransform_getMatrix(ZelTransform_composite(move, grow), matrix);
	// The origin moves to x = 1 and is then doubled to 2. With the order swapped, doubling leaves
	// the origin in place and the move takes it to 1.
	expectPoint(ZelTransform_transformPoint(matrix, {0, 0, 0}), {2, 0, 0});
	ZelTransform_getMatrix(ZelTransform_composite(grow, move), matrix);
	expectPoint(ZelTransform_transformPoint(matrix, {0, 0, 0}), {1, 0, 0});

	// Turn, then move: the composite keeps scale and rotation apart.
	ZelTransform turn = ZelTransform_makeEuler({0, 0, 0}, {0, 0, pi / 2}, {3, 1, 1});
	ZelTransform both = ZelTransform_composite(turn, move);
	// The result holds a quaternion although both inputs were given in Euler angles, so callers
	// have to read its angles through ZelTransform_getEuler.
	EXPECT_EQ(both.type, ZelTransformTypeQuaternion);
	expectPoint(both.scale, {3, 1, 1});
	expectPoint(both.translation, {1, 0, 0});
	expectPoint(ZelTransform_getEuler(both), {0, 0, pi / 2});
	ZelTransform_getMatrix(both, matrix);
	// (1, 0, 0) is stretched to (3, 0, 0), turned to (0, 3, 0) and moved to (1, 3, 0).
	expectPoint(ZelTransform_transformPoint(matrix, {1, 0, 0}), {1, 3, 0});
}

class RotationRoundTrip : public testing::TestWithParam<ZelPoint3d> {};

// Euler angles (pitch inside ±90°) survive the trip through a quaternion and a matrix, and
// both ways to a matrix agree; the angles are chosen to reach every branch of the matrix to
// quaternion conversion.
TEST_P(RotationRoundTrip, EulerQuaternionMatrix)
{
	ZelPoint3d angles = GetParam();
	ZelPoint4d q = ZelTransform_quaternionFromEuler(angles);
	// The conversions that follow take a unit quaternion.
	EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1, 1e-5);
	expectPoint(ZelTransform_eulerFromQuaternion(q), angles, "euler from quaternion");

	float fromEuler[9], fromQuaternion[9];
	ZelTransform_rotationMatrixFromEuler(angles, fromEuler);
	ZelTransform_rotationMatrixFromQuaternion(q, fromQuaternion);
	expectMatrix(fromEuler, fromQuaternion, 9);

	ZelPoint4d back = ZelTransform_quaternionFromMatrix(fromEuler);
	// The matrix can't tell a quaternion from its negative, so the one that comes back may have
	// the opposite sign. A negative dot product shows this, and the sign is flipped before the
	// parts are compared.
	float sign = back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z < 0 ? -1 : 1;
	EXPECT_NEAR(back.x * sign, q.x, 1e-5);
	EXPECT_NEAR(back.y * sign, q.y, 1e-5);
	EXPECT_NEAR(back.z * sign, q.z, 1e-5);
	EXPECT_NEAR(back.w * sign, q.w, 1e-5);

	// A transform made from its own matrix rotates and scales the same way.
	ZelTransform transform = ZelTransform_makeEuler({1, -2, 3}, angles, {2, 0.5f, 1});
	float matrix[16], rebuilt[16];
	ZelTransform_getMatrix(transform, matrix);
	ZelTransform_getMatrix(ZelTransform_makeFromMatrix4x4(matrix), rebuilt);
	expectMatrix(rebuilt, matrix, 16);
	ZelPoint4d stored = ZelTransform_getQuaternion(transform);
	// For unit quaternions the dot product is 1 or -1 when the rotations are the same, so its
	// absolute value settles the sign.
	EXPECT_NEAR(std::fabs(stored.x * q.x + stored.y * q.y + stored.z * q.z + stored.w * q.w), 1, 1e-5);
}
// In radians. The middle angle is the pitch and stays below π/2 in size. Angles near π bring w
// close to 0, so a different component is the largest: x for (3, 0.1, 0.2), y for (3, 0.1, 1.7)
// and z for (0.1, 0.2, 3).
INSTANTIATE_TEST_SUITE_P(Angles, RotationRoundTrip, testing::Values(
	ZelPoint3d{0.1f, 0.2f, 0.3f}, ZelPoint3d{-1, 0.5f, 2}, ZelPoint3d{3, -1.2f, -2.5f}, ZelPoint3d{3.0f, 0.1f, 0.2f},
	ZelPoint3d{3.0f, 0.1f, 1.7f}, ZelPoint3d{0.1f, 0.2f, 3.0f}, ZelPoint3d{0, 0, 0}));

TEST(Transform, TwoDimensionsInAndOut)
{
	ZelTransform2d flat = ZelTransform2d_make({1, 2}, pi / 2, {3, 4});
	// The flat transform gains a z translation of 0 and a z scale of 1, so depth passes through
	// unchanged.
	ZelTransform spatial = ZelTransform_makeFrom2d(flat);
	expectPoint(spatial.translation, {1, 2, 0});
	expectPoint(spatial.scale, {3, 4, 1});
	ZelTransform2d back = ZelTransform_get2d(spatial);
	EXPECT_NEAR(back.rotation, pi / 2, 1e-6);
	EXPECT_EQ(back.scale.y, 4);
	// A spatial transform that stores a quaternion has no angle to copy, so the flat rotation has
	// to be worked out from it; a turn of 1 radian about z comes back as 1.
	back = ZelTransform_get2d(ZelTransform_makeQuaternion({0, 0, 0}, ZelTransform_quaternionFromEuler({0, 0, 1}), {1, 1, 1}));
	EXPECT_NEAR(back.rotation, 1, 1e-5);
}

TEST(Transform2d, JsonAndSummary)
{
	EXPECT_EQ(taken(ZelTransform2d_getString(ZelTransform2d_makeIdentity())), "\"identity\"");
	EXPECT_EQ(taken(ZelTransform2d_getSummary(ZelTransform2d_makeIdentity())), "identity transform (no change)");
	EXPECT_TRUE(ZelTransform2d_isIdentity(ZelTransform2d_makeFromString("\"identity\"")));
	// A member of the wrong kind, here a number where an array belongs, is ignored and its default
	// kept.
	EXPECT_TRUE(ZelTransform2d_isIdentity(ZelTransform2d_makeFromString("{\"translation\": 5}")));
	// Differences of a millionth still count as no change.
	EXPECT_TRUE(ZelTransform2d_isIdentity(ZelTransform2d_make({0.000001f, 0}, 0.000001, {1, 1})));

	ZelTransform2d value = ZelTransform2d_make({1, 2}, 0.5, {2, 3});
	std::string text = taken(ZelTransform2d_getString(value));
	EXPECT_EQ(text, "{\"translation\":[1.0,2.0],\"rotation\":0.5,\"scale\":[2.0,3.0]}");
	ZelTransform2d back = ZelTransform2d_makeFromString(text.c_str());
	EXPECT_EQ(back.translation.y, 2);
	// 0.5 has an exact binary form, so the return trip through text can be compared exactly.
	EXPECT_EQ(back.rotation, 0.5);
	EXPECT_EQ(back.scale.x, 2);

	ZelTransform2d partial = ZelTransform2d_makeFromString("{\"rotation\": 1}");
	// Unlike the 3D form, a rotation without "scale" leaves the scale at 1 here.
	EXPECT_EQ(partial.scale.x, 1);
	EXPECT_EQ(partial.rotation, 1);

	// The rotation is given in radians and shown in degrees, so π/2 reads as 90°.
	EXPECT_EQ(taken(ZelTransform2d_getSummary(ZelTransform2d_make({0, 0}, M_PI / 2, {1, 1}))),
		"<div>translation (0, 0)</div><div>rotation 90°</div><div>scale (1, 1)</div>");
}

}
