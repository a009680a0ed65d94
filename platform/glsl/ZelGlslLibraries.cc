// platform/glsl/ZelGlslLibraries.cc: the GLSL libraries that shader sources name in their
// include(name) directives. Written for GLSL 1.20 like the sources that include them; the
// geometry libraries use the 1.20 geometry-stage syntax, which the shader-object pool lifts
// to what the driver takes.
#include "platform/ZelGlContext.h"

#include <cstring>

namespace {

struct Library
{
	const char *name;
	const char *text;
};

const Library libraries[] = {
	{"ZelGlslAlpha", R"glsl(
#extension GL_ARB_texture_rectangle : enable
// Images hold premultiplied colour, so a sample is used as it is.
vec4 ZelGlsl_sample(sampler2D image, vec2 coordinate)
{
	return texture2D(image, coordinate);
}
vec4 ZelGlsl_sampleRect(sampler2DRect image, vec2 coordinateInPixels)
{
	return texture2DRect(image, coordinateInPixels);
}
// A fragment that shows nothing is not written, so it leaves what is behind it untouched.
void ZelGlsl_discardInvisible(float alpha)
{
	if (alpha <= 0.)
		discard;
}
)glsl"},

	{"ZelGlslProjection", R"glsl(
uniform mat4 projectionMatrix;
uniform mat4 cameraMatrixInverse;
uniform bool useFisheyeProjection;
uniform float aspectRatio;
// Takes a position in world space (after the model-view matrix) to clip space, through the
// camera, either perspective/orthographic or as an equidistant fisheye over the half sphere
// in front of the camera.
vec4 ZelGlsl_projectPosition(vec4 position)
{
	vec4 eye = cameraMatrixInverse * position;
	if (!useFisheyeProjection)
		return projectionMatrix * eye;
	float distanceToEye = length(eye.xyz);
	vec3 direction = distanceToEye > 0. ? eye.xyz / distanceToEye : vec3(0., 0., -1.);
	float angle = acos(clamp(-direction.z, -1., 1.));
	float planar = length(direction.xy);
	vec2 xy = planar > 0. ? direction.xy / planar * (angle / 1.5707964) : vec2(0.);
	xy.x /= max(aspectRatio, 0.000001);
	vec4 projected = projectionMatrix * eye;
	return vec4(xy, projected.z / max(abs(projected.w), 0.000001), 1.);
}
)glsl"},

	{"ZelGlslRandom", R"glsl(
// Three pseudo-random values in 0…1 from a 2D position (a hash, not noise: neighbours are
// unrelated).
vec3 ZelGlsl_random2D3D(vec2 position)
{
	vec3 p = fract(vec3(position.xyx) * vec3(0.1031, 0.1030, 0.0973));
	p += dot(p, p.yxz + 33.33);
	return fract((p.xxy + p.yxx) * p.zyx);
}
)glsl"},

	// Each point becomes a square of two triangles, primitiveHalfSize (in normalised device
	// units) from its centre.
	{"trianglePoint", R"glsl(
#extension GL_EXT_geometry_shader4 : enable
uniform float primitiveHalfSize;
uniform float aspectRatio;
varying in vec4 positionForGeometry[1];
varying in vec4 textureCoordinateForGeometry[1];
varying out vec4 fragmentTextureCoordinate;
varying out vec4 vertexPosition;
varying out mat3 vertexPlaneToWorld;
void ZelGlsl_emitPointCorner(vec2 corner)
{
	vec4 centre = gl_PositionIn[0];
	float halfSize = primitiveHalfSize > 0. ? primitiveHalfSize : 0.01;
	float aspect = aspectRatio > 0. ? aspectRatio : 1.;
	gl_Position = centre + vec4(corner.x * halfSize / aspect, corner.y * halfSize, 0., 0.) * centre.w;
	fragmentTextureCoordinate = vec4(corner * 0.5 + 0.5, 0., 1.);
	vertexPosition = positionForGeometry[0];
	vertexPlaneToWorld = mat3(1.);
	EmitVertex();
}
void main()
{
	ZelGlsl_emitPointCorner(vec2(-1., -1.));
	ZelGlsl_emitPointCorner(vec2( 1., -1.));
	ZelGlsl_emitPointCorner(vec2(-1.,  1.));
	ZelGlsl_emitPointCorner(vec2( 1.,  1.));
	EndPrimitive();
}
)glsl"},

	// Each line becomes a band of two triangles, primitiveHalfSize (in normalised device
	// units) to either side.
	{"triangleLine", R"glsl(
#extension GL_EXT_geometry_shader4 : enable
uniform float primitiveHalfSize;
uniform float aspectRatio;
varying in vec4 positionForGeometry[2];
varying in vec4 textureCoordinateForGeometry[2];
varying out vec4 fragmentTextureCoordinate;
varying out vec4 vertexPosition;
varying out mat3 vertexPlaneToWorld;
// Takes the end's values rather than its index: the input arrays are sized only when the
// program is linked, and until then may not be indexed by a variable.
void ZelGlsl_emitLineCorner(vec4 position, vec4 positionForEye, float s, vec2 offset, float side)
{
	gl_Position = position + vec4(offset * side, 0., 0.) * position.w;
	fragmentTextureCoordinate = vec4(s, side * 0.5 + 0.5, 0., 1.);
	vertexPosition = positionForEye;
	vertexPlaneToWorld = mat3(1.);
	EmitVertex();
}
void main()
{
	float halfSize = primitiveHalfSize > 0. ? primitiveHalfSize : 0.01;
	float aspect = aspectRatio > 0. ? aspectRatio : 1.;
	vec2 start = gl_PositionIn[0].xy / gl_PositionIn[0].w;
	vec2 end = gl_PositionIn[1].xy / gl_PositionIn[1].w;
	vec2 along = end - start;
	along.x *= aspect;
	along = length(along) > 0. ? normalize(along) : vec2(1., 0.);
	vec2 offset = vec2(-along.y / aspect, along.x) * halfSize;
	ZelGlsl_emitLineCorner(gl_PositionIn[0], positionForGeometry[0], textureCoordinateForGeometry[0].x, offset, -1.);
	ZelGlsl_emitLineCorner(gl_PositionIn[1], positionForGeometry[1], textureCoordinateForGeometry[1].x, offset, -1.);
	ZelGlsl_emitLineCorner(gl_PositionIn[0], positionForGeometry[0], textureCoordinateForGeometry[0].x, offset, 1.);
	ZelGlsl_emitLineCorner(gl_PositionIn[1], positionForGeometry[1], textureCoordinateForGeometry[1].x, offset, 1.);
	EndPrimitive();
}
)glsl"},
};

}

namespace zel::gl {

const char *glslLibrary(const std::string &name)
{
	for (const Library &library : libraries)
		if (name == library.name)
			return library.text;
	return nullptr;
}

}
