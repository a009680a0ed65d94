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
vec2 ZelGlsl_random2D2D(vec2 position)
{
	vec3 p = fract(vec3(position.xyx) * vec3(0.1031, 0.1030, 0.0973));
	p += dot(p, p.yzx + 33.33);
	return fract((p.xx + p.yz) * p.zy);
}
)glsl"},

	// What the image macros of a source turn into: sampling an image by pixel or normalised
	// coordinate through its companion uniforms (the region of the texture that holds the
	// image, the image's size in pixels, whether it is stored upside down), and the fragment's
	// normalised coordinate, which the vertex stage writes.
	{"ZelGlslImageMacros", R"glsl(
#extension GL_ARB_texture_rectangle : enable
varying vec2 isf_FragNormCoord;
vec2 ZelGlsl_imageCoordinate(vec4 imgRect, vec2 normalized, bool flip)
{
	if (flip)
		normalized.y = 1. - normalized.y;
	return imgRect.xy + normalized * imgRect.zw;
}
vec4 VVSAMPLER_2DBYNORM(sampler2D image, vec4 imgRect, vec2 imgSize, bool flip, vec2 normalized)
{
	return texture2D(image, ZelGlsl_imageCoordinate(imgRect, normalized, flip));
}
vec4 VVSAMPLER_2DBYPIXEL(sampler2D image, vec4 imgRect, vec2 imgSize, bool flip, vec2 pixel)
{
	return texture2D(image, ZelGlsl_imageCoordinate(imgRect, pixel / imgSize, flip));
}
vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect image, vec4 imgRect, vec2 imgSize, bool flip, vec2 normalized)
{
	return texture2DRect(image, ZelGlsl_imageCoordinate(imgRect, normalized, flip));
}
vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect image, vec4 imgRect, vec2 imgSize, bool flip, vec2 pixel)
{
	return texture2DRect(image, ZelGlsl_imageCoordinate(imgRect, pixel / imgSize, flip));
}
)glsl"},

	// Conversions between RGB and hue, saturation, lightness (all in 0…1).
	{"hsl", R"glsl(
vec3 rgbToHsl(vec3 color)
{
	float maximum = max(color.r, max(color.g, color.b));
	float minimum = min(color.r, min(color.g, color.b));
	float lightness = (maximum + minimum) / 2.;
	float d = maximum - minimum;
	if (d < 0.00001)
		return vec3(0., 0., lightness);
	float saturation = lightness > 0.5 ? d / (2. - maximum - minimum) : d / (maximum + minimum);
	float hue;
	if (maximum == color.r)
		hue = (color.g - color.b) / d + (color.g < color.b ? 6. : 0.);
	else if (maximum == color.g)
		hue = (color.b - color.r) / d + 2.;
	else
		hue = (color.r - color.g) / d + 4.;
	return vec3(hue / 6., saturation, lightness);
}
float ZelGlsl_hueToRgb(float p, float q, float t)
{
	t = fract(t);
	if (t < 1. / 6.)
		return p + (q - p) * 6. * t;
	if (t < 0.5)
		return q;
	if (t < 2. / 3.)
		return p + (q - p) * (2. / 3. - t) * 6.;
	return p;
}
vec3 hslToRgb(vec3 hsl)
{
	if (hsl.y < 0.00001)
		return vec3(hsl.z);
	float q = hsl.z < 0.5 ? hsl.z * (1. + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
	float p = 2. * hsl.z - q;
	return vec3(ZelGlsl_hueToRgb(p, q, hsl.x + 1. / 3.), ZelGlsl_hueToRgb(p, q, hsl.x), ZelGlsl_hueToRgb(p, q, hsl.x - 1. / 3.));
}
)glsl"},

	// Lighting for lit shaders: a soft ambient term and one white light from above-left in front
	// of the scene, seen from the front (Lambert diffuse, Blinn specular). The normal is given
	// in the surface's plane (z out of the surface) and turned to world space with the
	// interpolated plane of the vertex or geometry stage.
	{"lighting", R"glsl(
varying vec4 vertexPosition;
varying mat3 vertexPlaneToWorld;
void calculateLighting(float specularPower, vec3 normal, out vec3 ambient, out vec3 diffuse, out vec3 specular)
{
	vec3 worldNormal = normalize(vertexPlaneToWorld * normal);
	vec3 toLight = normalize(vec3(-0.3, 0.5, 1.));
	vec3 toViewer = vec3(0., 0., 1.);
	vec3 halfway = normalize(toLight + toViewer);
	ambient = vec3(0.25);
	diffuse = vec3(0.75 * max(dot(worldNormal, toLight), 0.));
	float facing = dot(worldNormal, toLight) > 0. ? 1. : 0.;
	specular = vec3(facing * pow(max(dot(worldNormal, halfway), 0.), max(specularPower, 0.0001)));
}
)glsl"},

	// Smooth gradient noise in 3D (a hashed gradient at each lattice corner, blended with a
	// quintic curve) and its fractal sum, which gives a 2D offset from two decorrelated
	// fields.
	{"noise3D", R"glsl(
vec3 ZelGlsl_latticeGradient(vec3 corner)
{
	vec3 p = fract(corner * vec3(0.1031, 0.1030, 0.0973));
	p += dot(p, p.yxz + 33.33);
	return normalize(fract((p.xxy + p.yxx) * p.zyx) * 2. - 1. + vec3(0.0001));
}
float snoise3D(vec3 position)
{
	vec3 cell = floor(position);
	vec3 f = position - cell;
	vec3 u = f * f * f * (f * (f * 6. - 15.) + 10.);
	float n000 = dot(ZelGlsl_latticeGradient(cell + vec3(0., 0., 0.)), f - vec3(0., 0., 0.));
	float n100 = dot(ZelGlsl_latticeGradient(cell + vec3(1., 0., 0.)), f - vec3(1., 0., 0.));
	float n010 = dot(ZelGlsl_latticeGradient(cell + vec3(0., 1., 0.)), f - vec3(0., 1., 0.));
	float n110 = dot(ZelGlsl_latticeGradient(cell + vec3(1., 1., 0.)), f - vec3(1., 1., 0.));
	float n001 = dot(ZelGlsl_latticeGradient(cell + vec3(0., 0., 1.)), f - vec3(0., 0., 1.));
	float n101 = dot(ZelGlsl_latticeGradient(cell + vec3(1., 0., 1.)), f - vec3(1., 0., 1.));
	float n011 = dot(ZelGlsl_latticeGradient(cell + vec3(0., 1., 1.)), f - vec3(0., 1., 1.));
	float n111 = dot(ZelGlsl_latticeGradient(cell + vec3(1., 1., 1.)), f - vec3(1., 1., 1.));
	float x00 = mix(n000, n100, u.x);
	float x10 = mix(n010, n110, u.x);
	float x01 = mix(n001, n101, u.x);
	float x11 = mix(n011, n111, u.x);
	return 2. * mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z);
}
vec2 snoise3D2D(vec3 position)
{
	return vec2(snoise3D(position), snoise3D(position + vec3(31.416, -47.853, 12.679)));
}
// Sums `levels` octaves: each one `spacing` times finer and `roughness` times as strong as the
// one before, normalised so that the sum stays in about -1…1.
vec2 snoise3D2DFractal(vec3 position, int levels, float roughness, float spacing)
{
	vec2 sum = vec2(0.);
	float amplitude = 1.;
	float total = 0.;
	for (int level = 0; level < levels; ++level) {
		sum += snoise3D2D(position) * amplitude;
		total += amplitude;
		amplitude *= roughness;
		position.xy *= spacing;
		position.z += 17.;
	}
	return total > 0. ? sum / total : sum;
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
