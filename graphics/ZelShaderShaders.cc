// graphics/ZelShaderShaders.cc: the built-in shaders: solid colours, image copies (2D and
// rectangle textures, with and without an alpha factor), the default checkerboard, shapes
// (circle, checkmark, rounded rectangle and track), lit colours and images, gradients and
// frosted glass. All sources are GLSL 1.20; include(name) directives name the GLSL libraries
// that the shader-object pool expands.
#include "graphics/ZelShader.h"

#include "platform/ZelHeap.h"
#include "graphics/ZelImageGl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace zel {
// Builds ready-made shaders by pairing GLSL sources with the uniform values they read. A maker
// creates a named shader, adds one fragment source for triangles alone or for points, lines and
// triangles, then sets the uniforms under the names the GLSL declares; the compiler can't check
// that the two agree. Gradient and frosted glass makers set no uniforms, so their value setters
// must run before the shader can draw as intended, and may run again to change it. Shared GLSL is
// pasted in at a marker before a source is added. Apart from the default shader, no state is kept
// between calls.
ZelShader makeSingletonShader(const char *name);
}

namespace {

// Vertex stage for points and lines. Besides gl_Position it writes the two varyings ending in
// ForGeometry, as the other vertex sources for geometry do. A replacement passed to
// addThreeModeSources has to write both as well, because the same two geometry sources follow
// whichever one is given.
const char *const defaultVertexShaderSourceForGeometryShader = R"glsl(#version 120
include(ZelGlslProjection)
uniform mat4 modelviewMatrix;
attribute vec4 position;
attribute vec4 textureCoordinate;
varying vec4 positionForGeometry;
varying vec4 textureCoordinateForGeometry;
void main()
{
	positionForGeometry = cameraMatrixInverse * modelviewMatrix * position;
	textureCoordinateForGeometry = textureCoordinate;
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * position);
}
)glsl";

// The whole geometry stage comes from the named library; the source adds only the version line,
// which GLSL wants ahead of everything else. The include stands on a line of its own after it.
const char *const trianglePointGeometrySource = "#version 120\ninclude(trianglePoint)";
const char *const triangleLineGeometrySource = "#version 120\ninclude(triangleLine)";

// Points and lines become two triangles each in a geometry stage, whose vertex source is
// `geometryVertexSource`; triangles are drawn as they are, with `triangleVertexSource` (null:
// the default vertex source).
void addThreeModeSources(ZelShader shader, const char *geometryVertexSource, const char *triangleVertexSource,
	const char *fragmentSource)
{
	// Each kind of primitive gets its own program, so the fragment source is added three times. It
	// must therefore work with the varyings of both the geometry route and the plain triangle
	// route.
	ZelShader_addSource(shader, ZelMesh_Points, geometryVertexSource, trianglePointGeometrySource, fragmentSource);
	ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
	ZelShader_addSource(shader, ZelMesh_IndividualLines, geometryVertexSource, triangleLineGeometrySource, fragmentSource);
	ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_IndividualLines, 2);
	// Triangles have no geometry stage to multiply them, so no output count is set for this mode.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, triangleVertexSource, nullptr, fragmentSource);
}

// Points and lines with the default vertex source for the geometry stage.
void addThreeModeSources(ZelShader shader, const char *triangleVertexSource, const char *fragmentSource)
{
	// The overload with three arguments after the shader does the work; this one only fills in the
	// first of them. A null passed here stands for the triangles' vertex source, not for the
	// geometry one.
	addThreeModeSources(shader, defaultVertexShaderSourceForGeometryShader, triangleVertexSource, fragmentSource);
}

// For shaders that are drawn on triangles only. The null vertex source selects the default one,
// and no program is added for points or lines.
void addTriangleSource(ZelShader shader, const char *fragmentSource)
{
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, fragmentSource);
}

// A rectangle texture is sampled in pixels, so its fragment needs the image's size.
void setTextureSize(ZelShader shader, ZelImage image)
{
	// Reads the image directly, so it must not be null; both rectangle makers return before this
	// call when it is. The size is copied into the uniform as it is now, so setting another image
	// under "texture" later calls for setting "textureSize" again.
	ZelShader_setUniform_ZelPoint2d(shader, "textureSize",
		ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
}

// Puts `snippet` where `marker` stands in `source`.
std::string withSnippet(const char *source, const std::string &marker, const char *snippet)
{
	// Only the first marker is replaced. The marker has to be present: find would otherwise give
	// npos, and replace throws std::out_of_range for a position past the end.
	std::string text = source;
	text.replace(text.find(marker), marker.size(), snippet);
	return text;
}

// Alpha scales all four channels rather than the last one alone, which keeps premultiplied colour
// premultiplied: (0.5, 0, 0, 0.5) at alpha 0.5 becomes (0.25, 0, 0, 0.25). The visibility test
// comes after the scaling, so it sees the final alpha.
const char *const unlitImageFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
uniform sampler2D texture;
uniform float alpha;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate.xy) * alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)glsl";

// Has no alpha uniform, so its maker sets the texture and nothing else; the sampled colour is
// written unchanged.
const char *const alphaPassthruFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
uniform sampler2D texture;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate.xy);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)glsl";

// Mirrors the image vertically by sampling at 1 - y, so a fragment at y 0.25 reads the row at
// 0.75. Flipping is a separate source, not a uniform, so the choice is fixed when the shader is
// made.
const char *const alphaPassthruFlippedFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
uniform sampler2D texture;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sample(texture, vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y));
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)glsl";

// Texture coordinates run over 0…1 and are multiplied by textureSize to give pixels: for a 1920 ×
// 1080 image, (0.5, 0.5) reads at (960, 540). Without that uniform the product would stay near the
// first pixel.
const char *const rectangleFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
uniform sampler2DRect texture;
uniform float alpha;
uniform vec2 textureSize;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sampleRect(texture, fragmentTextureCoordinate.xy * textureSize) * alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)glsl";

const char *const rectangleAlphaPassthruFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
uniform sampler2DRect texture;
uniform vec2 textureSize;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sampleRect(texture, fragmentTextureCoordinate.xy * textureSize);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)glsl";

const char *const rectangleAlphaPassthruFlippedFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
uniform sampler2DRect texture;
uniform vec2 textureSize;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sampleRect(texture, vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y) * textureSize);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)glsl";

// Passes no texture coordinate on, since the fragment has one colour everywhere. The adjacent
// literals join into one string; the newline after the version directive is needed, because a
// directive extends to the end of its line.
const char *const unlitColorVertexSource =
	"#version 120\ninclude(ZelGlslProjection) uniform mat4 modelviewMatrix; attribute vec4 position; void main() { "
	"gl_Position = ZelGlsl_projectPosition(modelviewMatrix * position); }";
// Writes the uniform as it stands. It is already premultiplied, because
// ZelShader_setUniform_ZelColor stores it so.
const char *const unlitColorFragmentSource = "#version 120\nuniform vec4 color; void main() { gl_FragColor = color; }";

// An 8 × 8 checkerboard over texture space, each square box-filtered over the pixel's
// footprint (fwidth), so that it doesn't alias when drawn small.
const char *const checkerboardFragmentSource = R"glsl(#version 120
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec2 st = fragmentTextureCoordinate.xy;
	vec2 cell = st * 8.;
	vec2 footprint = max(fwidth(cell), vec2(0.0001));
	vec2 i = 2. * (abs(fract((cell - 0.5 * footprint) / 2.) - 0.5) - abs(fract((cell + 0.5 * footprint) / 2.) - 0.5)) / footprint;
	float checker = 0.5 - 0.5 * i.x * i.y;
	vec3 color0 = vec3(1. - st.x, st.y, 1.);
	vec3 color1 = vec3(0.75 - st.x, st.y - 0.25, 0.75);
	gl_FragColor = vec4(mix(color0, color1, checker), 1.);
}
)glsl";

}

ZelShader ZelShader_makeDefaultShader(void)
{
	// A function-local static is initialised once even when several threads make the first call
	// together; the others wait until the sources have been added. Later calls return the same
	// shader, so a uniform set on it would show for every holder.
	static ZelShader shader = [] {
		ZelShader made = zel::makeSingletonShader("Default Shader (Checkerboard)");
		addThreeModeSources(made, nullptr, checkerboardFragmentSource);
		return made;
	}();
	return shader;
}

ZelShader ZelShader_makeUnlitColorShader(ZelColor color)
{
	ZelShader shader = ZelShader_make("Color Shader (Unlit)");
	addThreeModeSources(shader, unlitColorVertexSource, unlitColorFragmentSource);
	ZelShader_setUniform_ZelColor(shader, "color", color);
	return shader;
}

// Unlike the rectangle makers this one has no null check: the image goes to the setter as it is,
// and a shader is returned either way.
ZelShader ZelShader_makeUnlitImageShader(ZelImage image, float alpha)
{
	ZelShader shader = ZelShader_make("Image Shader (Unlit)");
	addThreeModeSources(shader, nullptr, unlitImageFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	return shader;
}

ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flip)
{
	ZelShader shader = ZelShader_make("Image Shader (Unlit, AlphaPassthru)");
	// The flag picks one of two complete sources, so changing it later means making another
	// shader.
	addTriangleSource(shader, flip ? alphaPassthruFlippedFragmentSource : alphaPassthruFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	return shader;
}

ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, float alpha)
{
	// Checked before the shader is made, because setTextureSize reads the image's dimensions.
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
	addTriangleSource(shader, rectangleFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	setTextureSize(shader, image);
	return shader;
}

ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flip)
{
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
	addTriangleSource(shader, flip ? rectangleAlphaPassthruFlippedFragmentSource : rectangleAlphaPassthruFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	setTextureSize(shader, image);
	return shader;
}

namespace {

// A mesh without normals or tangents reads them as zero; such a surface faces the viewer.
const char *const lightingVertexShaderSourceForGeometry = R"glsl(#version 120
include(ZelGlslProjection)
uniform mat4 modelviewMatrix;
attribute vec4 position;
attribute vec4 normal;
attribute vec4 tangent;
attribute vec4 bitangent;
attribute vec4 textureCoordinate;
varying vec4 positionForGeometry;
varying vec4 textureCoordinateForGeometry;
void main()
{
	positionForGeometry = modelviewMatrix * position;
	textureCoordinateForGeometry = textureCoordinate;
	gl_Position = ZelGlsl_projectPosition(positionForGeometry);
}
)glsl";

// Builds a matrix from tangent, negated bitangent and normal, all in eye space. Using w 0 leaves
// out the translation, as suits directions. An axis that comes out with almost no length takes its
// fallback, since normalising it would divide by zero. With all three missing the columns are (1,
// 0, 0), (0, 1, 0) and (0, 0, 1): the bitangent's fallback is (0, -1, 0) precisely because it is
// negated afterwards.
const char *const lightingVertexShaderSource = R"glsl(#version 120
include(ZelGlslProjection)
uniform mat4 modelviewMatrix;
attribute vec4 position;
attribute vec4 normal;
attribute vec4 tangent;
attribute vec4 bitangent;
attribute vec4 textureCoordinate;
varying vec4 vertexPosition;
varying vec4 fragmentTextureCoordinate;
varying mat3 vertexPlaneToWorld;
vec3 ZelGlsl_eyeAxis(vec4 axis, vec3 fallback)
{
	vec3 transformed = (modelviewMatrix * vec4(axis.xyz, 0.)).xyz;
	return length(transformed) > 0.000001 ? normalize(transformed) : fallback;
}
void main()
{
	vertexPosition = modelviewMatrix * position;
	fragmentTextureCoordinate = textureCoordinate;
	vertexPlaneToWorld = mat3(ZelGlsl_eyeAxis(tangent, vec3(1., 0., 0.)), -ZelGlsl_eyeAxis(bitangent, vec3(0., -1., 0.)),
		ZelGlsl_eyeAxis(normal, vec3(0., 0., 1.)));
	gl_Position = ZelGlsl_projectPosition(vertexPosition);
}
)glsl";

const char *const circleFragmentSource = R"glsl(#version 120
uniform vec4 color;
uniform float sharpness;
varying vec4 fragmentTextureCoordinate;
void main()
{
	float d = distance(fragmentTextureCoordinate.xy, vec2(0.5));
	float delta = fwidth(d);
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, 2. * d));
}
)glsl";

// Inside by the even-odd rule: how many edges the segment from a point known to be outside,
// (0, 0.5), to the fragment crosses.
const char *const checkmarkFragmentSource = R"glsl(#version 120
uniform vec4 color;
varying vec4 fragmentTextureCoordinate;
bool ZelGlsl_segmentsCross(vec2 a, vec2 b, vec2 c, vec2 d)
{
	vec2 r = b - a;
	vec2 s = d - c;
	float denominator = r.x * s.y - r.y * s.x;
	if (abs(denominator) < 1e-9)
		return false;
	vec2 ac = c - a;
	float t = (ac.x * s.y - ac.y * s.x) / denominator;
	float u = (ac.x * r.y - ac.y * r.x) / denominator;
	return t >= 0. && t < 1. && u >= 0. && u < 1.;
}
float ZelGlsl_distanceToSegment(vec2 p, vec2 a, vec2 b)
{
	vec2 ab = b - a;
	float t = clamp(dot(p - a, ab) / dot(ab, ab), 0., 1.);
	return distance(p, a + t * ab);
}
void main()
{
	vec2 p = fragmentTextureCoordinate.xy;
	vec2 corners[6];
	corners[0] = vec2(0., .47);
	corners[1] = vec2(.175, .66);
	corners[2] = vec2(.37, .46);
	corners[3] = vec2(.82, .9);
	corners[4] = vec2(1., .72);
	corners[5] = vec2(.37, .1);
	vec2 outside = vec2(0., 0.5);
	int crossings = 0;
	float edgeDistance = 1.;
	for (int i = 0; i < 6; ++i) {
		vec2 a = corners[i];
		vec2 b = corners[i == 5 ? 0 : i + 1];
		if (ZelGlsl_segmentsCross(outside, p, a, b))
			++crossings;
		edgeDistance = min(edgeDistance, ZelGlsl_distanceToSegment(p, a, b));
	}
	vec4 fill = mod(float(crossings), 2.) == 1. ? color : vec4(0.);
	float thickness = 0.005;
	float edge = 1. - smoothstep(0.5 * thickness, 1.5 * thickness, edgeDistance);
	gl_FragColor = mix(fill, vec4(0., 0., 0., 1.), edge);
}
)glsl";

// The distance from the edge of a rectangle over 0.25…0.75 with rounded corners, in units of
// the corner's diameter: 0.5 on the edge when fully sharp. Shared by the rectangle and the
// track.
const char *const roundedRectangleDistanceSource = R"glsl(
uniform float sharpness;
uniform float roundness;
uniform float aspect;
float ZelGlsl_roundedRectangleDistance(vec2 st, out float diameter)
{
	float r2 = min(aspect, max(1. - sharpness, roundness));
	diameter = max(r2 / 2., 0.001);
	float radius = diameter / 2.;
	vec2 cornerRadii = vec2(radius / aspect, radius);
	vec2 fromCentre = abs(st - 0.5);
	vec2 inner = vec2(0.25) - cornerRadii;
	if (fromCentre.x > inner.x && fromCentre.y > inner.y)
		return length((fromCentre - inner) * vec2(aspect, 1.)) / diameter;
	float f = 1. - (1. - sharpness) * (1. - sharpness);
	float slope = aspect < 1. ? 1. / max(f, 0.000001) : f;
	if (fromCentre.y > fromCentre.x * slope)
		return (fromCentre.y - inner.y) / diameter;
	return (fromCentre.x - inner.x) * aspect / diameter;
}
)glsl";

// The marker stands after the version line and before main, because the pasted part declares the
// sharpness uniform that main uses too. The distance is in corner diameters, so the pixel's
// footprint is divided by diameter before it widens the smoothstep. At sharpness 1 the fade is
// centred on 0.5, the outline itself; at 0 it spreads over distances 0 to 1.
const char *const roundedRectangleFragmentSource = R"glsl(#version 120
uniform vec4 color;
varying vec4 fragmentTextureCoordinate;
ZEL_ROUNDED_RECTANGLE_DISTANCE
void main()
{
	vec2 st = fragmentTextureCoordinate.xy;
	float diameter;
	float d = ZelGlsl_roundedRectangleDistance(st, diameter);
	float delta = min(fwidth(st.x), fwidth(st.y)) / 2. / diameter;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, d));
}
)glsl";

const char *const roundedRectangleTrackFragmentSource = R"glsl(#version 120
uniform vec4 backgroundColor;
uniform vec4 activeColor;
uniform bool isHorizontal;
uniform float progress;
varying vec4 fragmentTextureCoordinate;
ZEL_ROUNDED_RECTANGLE_DISTANCE
void main()
{
	vec2 st = fragmentTextureCoordinate.xy;
	float diameter;
	float d = ZelGlsl_roundedRectangleDistance(st, diameter);
	float delta = fwidth(d) / 2.;
	if (delta > 0.1)
		delta = 0.;
	float v = ((clamp(isHorizontal ? st.x : st.y, 0.25, 0.75) - 0.25) * 2.);
	vec4 color = v < progress ? activeColor : backgroundColor;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, d));
}
)glsl";

// Gives a new string; a caller that passes its c_str() straight on has a pointer that is valid
// only until that statement ends.
std::string withRoundedRectangleDistance(const char *source)
{
	return withSnippet(source, "ZEL_ROUNDED_RECTANGLE_DISTANCE", roundedRectangleDistanceSource);
}

// Ambient and diffuse light both tint the surface colour, while the highlight is added on top in
// its own colour, weighted by that colour's alpha. The output alpha is the surface's alone, so a
// highlight doesn't make a translucent surface more opaque. The normal (0, 0, 1) means an unbent
// surface.
const char *const litColorFragmentSource = R"glsl(#version 120
include(lighting)
uniform vec4 diffuseColor;
uniform vec4 specularColor;
uniform float specularPower;
void main()
{
	vec3 ambient, diffuse, specular;
	calculateLighting(specularPower, vec3(0., 0., 1.), ambient, diffuse, specular);
	gl_FragColor = vec4(ambient * diffuseColor.rgb + diffuse * diffuseColor.rgb
		+ specular * specularColor.rgb * specularColor.a, diffuseColor.a);
}
)glsl";

// The same light sum as for a plain colour, with the sampled and alpha-scaled texture as the
// surface. The visibility test comes before the lighting, so it depends on the texture and alpha
// only.
const char *const litImageFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
include(lighting)
uniform sampler2D texture;
uniform float alpha;
uniform vec4 specularColor;
uniform float specularPower;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate.xy) * alpha;
	ZelGlsl_discardInvisible(color.a);
	vec3 ambient, diffuse, specular;
	calculateLighting(specularPower, vec3(0., 0., 1.), ambient, diffuse, specular);
	gl_FragColor = vec4(ambient * color.rgb + diffuse * color.rgb + specular * specularColor.rgb * specularColor.a, color.a);
}
)glsl";

// The specular image holds the highlight colour in rgb and the shininess in alpha: alpha 0.5 gives
// an exponent of about 2, alpha 1 gives 10000, and the 1.0001 keeps the divisor above zero. In the
// normal image red and green are widened to -1…1 while blue is used as it is, so (0.5, 0.5, 1)
// means an unbent surface. The tiny z added before normalising keeps a zero vector from being
// divided by its length.
const char *const litImageDetailsFragmentSource = R"glsl(#version 120
include(ZelGlslAlpha)
include(lighting)
uniform sampler2D texture;
uniform float alpha;
uniform sampler2D specularImage;
uniform sampler2D normalImage;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec2 st = fragmentTextureCoordinate.xy;
	vec4 color = ZelGlsl_sample(texture, st) * alpha;
	ZelGlsl_discardInvisible(color.a);
	vec4 specularColor = ZelGlsl_sample(specularImage, st);
	float specularPower = 1. / (1.0001 - specularColor.a);
	vec4 normalColor = ZelGlsl_sample(normalImage, st);
	vec3 normal = normalize(vec3(2. * normalColor.r - 1., 2. * normalColor.g - 1., normalColor.b) + vec3(0., 0., 0.000001));
	vec3 ambient, diffuse, specular;
	calculateLighting(specularPower, normal, ambient, diffuse, specular);
	gl_FragColor = vec4(ambient * color.rgb + diffuse * color.rgb + specular * specularColor.rgb * specularColor.a, color.a);
}
)glsl";

// Samples the strip of colours at x (0…1 along the gradient), with soft steps between the
// given colours, and adds a little noise against banding.
const char *const gradientSampleSource = R"glsl(
include(ZelGlslAlpha)
include(ZelGlslRandom)
uniform sampler2D gradientStrip;
uniform int inputColorCount;
uniform int stripColorCount;
uniform float noiseAmount;
vec4 ZelGlsl_gradientColor(float x, vec2 st)
{
	float steps = float(inputColorCount - 1);
	if (steps > 0.)
		x = (floor(x * steps) + smoothstep(0., 1., fract(x * steps))) / steps;
	float w = (1. / float(max(stripColorCount, 1))) / 2.;
	x = x * (1. - 2. * w) + w;
	vec4 color = ZelGlsl_sample(gradientStrip, vec2(clamp(x, w, 1. - w), 0.5));
	ZelGlsl_discardInvisible(color.a);
	color.rgb += (ZelGlsl_random2D3D(st) - 0.5) * noiseAmount;
	return color;
}
)glsl";

// Projects the fragment onto the line from start to end and uses the fraction of the way along it.
// With start (0, 0.5) and end (1, 0.5), a point at x 0.25 gives 0.25 at any height. Points before
// the start take the first colour, as does everything when start and end coincide, which also
// avoids dividing by zero. The aspect uniform scales y about the middle and holds the reciprocal
// of the setter's argument.
const char *const linearGradientFragmentSource = R"glsl(#version 120
ZEL_GRADIENT_SAMPLE
uniform vec2 start;
uniform vec2 end;
uniform float aspect;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec2 st = fragmentTextureCoordinate.xy;
	vec2 p = vec2(st.x, (st.y - 0.5) * aspect + 0.5);
	vec2 line = end - start;
	float lengthSquared = dot(line, line);
	float x = lengthSquared > 0. ? max(dot(p - start, line) / lengthSquared, 0.) : 0.;
	gl_FragColor = ZelGlsl_gradientColor(x, st);
}
)glsl";

// Both points are scaled before the distance is taken, so the rings stay round on an image that
// isn't square. At the centre x is 0, the first colour; at the radius and beyond the strip lookup
// clamps to the last one. A radius of 0 gives the last colour everywhere.
const char *const radialGradientFragmentSource = R"glsl(#version 120
ZEL_GRADIENT_SAMPLE
uniform vec2 center;
uniform float radius;
uniform vec2 scale;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec2 st = fragmentTextureCoordinate.xy;
	float d = distance(center * scale, st * scale);
	float x = radius > 0. ? d / radius : 1.;
	gl_FragColor = ZelGlsl_gradientColor(x, st);
}
)glsl";

// Has to run before the source is added to a shader, since the pasted part carries include
// directives of its own that are still to be expanded.
std::string withGradientSample(const char *source)
{
	return withSnippet(source, "ZEL_GRADIENT_SAMPLE", gradientSampleSource);
}

// Points and lines of frosted glass lie in the scene like any surface; only the fragments
// differ, and they read the framebuffer behind them.
const char *const frostedGlassVertexSourceForGeometry = R"glsl(#version 120
include(ZelGlslProjection)
uniform mat4 modelviewMatrix;
attribute vec4 position;
attribute vec4 textureCoordinate;
varying vec4 positionForGeometry;
varying vec4 textureCoordinateForGeometry;
void main()
{
	positionForGeometry = modelviewMatrix * position;
	textureCoordinateForGeometry = textureCoordinate;
	gl_Position = ZelGlsl_projectPosition(positionForGeometry);
}
)glsl";

// Each pass shifts the noise coordinate by 1 in x, so that the passes read different offsets, and
// their average is the blur. Red, green and blue are read at slightly different offsets: an
// aberration of 0.3 scales them by 0.9, 1 and 1.1. The sum is divided by its alpha before tinting
// and multiplied again at the end, so the tint and clamp work on straight colour. The early return
// for alpha 0 avoids that division by zero.
const char *const frostedGlassFragmentSource = R"glsl(#version 120
include(noise3D)
uniform sampler2D colorBuffer;
uniform vec2 viewportSize;
uniform float aspectRatio;
uniform vec4 color;
uniform vec2 noisePosition;
uniform float noiseTime;
uniform float noiseAmount;
uniform float noiseScale;
uniform float chromaticAberration;
uniform int iterations;
uniform int levels;
uniform float roughness;
uniform float spacing;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec2 viewport = gl_FragCoord.xy / max(viewportSize, vec2(1.));
	vec2 st = fragmentTextureCoordinate.xy;
	float aspect = aspectRatio > 0. ? aspectRatio : 1.;
	int passes = iterations > 0 ? iterations : 1;
	vec4 sum = vec4(0.);
	for (int i = 0; i < passes; ++i) {
		vec3 coordinate = vec3(st.x - 0.5 + noisePosition.x + float(i), (st.y - 0.5 + noisePosition.y) / aspect, noiseTime);
		coordinate.xy *= noiseScale;
		vec2 offset = snoise3D2DFractal(coordinate, levels, roughness, spacing) * noiseAmount;
		vec4 red = texture2D(colorBuffer, viewport + offset * (1. - chromaticAberration / 3.));
		vec4 green = texture2D(colorBuffer, viewport + offset);
		vec4 blue = texture2D(colorBuffer, viewport + offset * (1. + chromaticAberration / 3.));
		sum += vec4(red.r, green.g, blue.b, (red.a + green.a + blue.a) / 3.);
	}
	sum /= float(passes);
	if (sum.a <= 0.) {
		gl_FragColor = vec4(0.);
		return;
	}
	vec4 result = vec4(sum.rgb / sum.a, sum.a) * color;
	result.rgb = clamp(result.rgb, 0., 1.);
	gl_FragColor = vec4(result.rgb * result.a, result.a);
}
)glsl";

float clamp01(float value)
{
	return std::clamp(value, 0.f, 1.f);
}

// Maps -1…1 to 0…1: -1 gives 0, 0 gives 0.5 and 1 gives 1. Points outside the image aren't
// clamped, so a gradient may start or end beyond its edges.
ZelPoint2d textureSpace(ZelPoint2d point)
{
	return ZelPoint2d{(point.x + 1) / 2, (point.y + 1) / 2};
}

uint8_t premultipliedByte(float value, float alpha)
{
	// Clamped before the cast, because converting an out-of-range float to a byte is undefined.
	// The fraction is cut off, not rounded: 0.5 at alpha 0.5 is 63.75 and gives 63.
	return static_cast<uint8_t>(std::clamp(std::trunc(value * alpha * 255.f), 0.f, 255.f));
}

// The colours of a gradient as a one-row image: 16 pixels per step between two of them,
// premultiplied, so the fragment can sample it with linear filtering. No colours read as one
// transparent colour.
void setGradientStrip(ZelShader shader, ZelList_ZelColor colors)
{
	unsigned long count = ZelListGetCount_ZelColor(colors);
	// At least 1, because the width below is unsigned: a count of 0 would make 16 * 0 - 15 wrap
	// round to a huge number.
	const unsigned long colorCount = std::max(count, 1ul);
	// Positions count from 1. The upper bound matters for the last pixel, which asks for the
	// colour after the last one and gets the last again.
	auto colorAt = [&](unsigned long position) {
		if (count == 0)
			return ZelColor{0, 0, 0, 0};
		return ZelListGetValue_ZelColor(colors, std::min(position, count));
	};
	// One pixel for the first colour and 16 for each further one: 1 colour gives 1, 2 give 17 and
	// 3 give 33. With two colours, pixel 0 is the first, pixel 8 the halfway mix and pixel 16 the
	// second exactly.
	const unsigned long width = 16 * colorCount - 15;
	auto *bytes = static_cast<uint8_t *>(malloc(width * 4));
	for (unsigned long i = 0; i < width; ++i) {
		unsigned long segment = i / 16 + 1;
		// Mixes straight colours and premultiplies the result afterwards; the bytes below hold the
		// product with the mixed alpha.
		ZelColor color = ZelColor_lerp(colorAt(segment), colorAt(segment + 1), static_cast<float>(i % 16) / 16.f);
		// Blue comes first to match the GL_BGRA format given to ZelImage_makeFromBuffer.
		bytes[i * 4 + 0] = premultipliedByte(color.b, color.a);
		bytes[i * 4 + 1] = premultipliedByte(color.g, color.a);
		bytes[i * 4 + 2] = premultipliedByte(color.r, color.a);
		// A value of 1 times alpha stores the alpha itself, by the same rounding as the colours,
		// so no colour byte can exceed it for values up to 1.
		bytes[i * 4 + 3] = premultipliedByte(1, color.a);
	}
	// The buffer goes along with free as its release function, so it must not be freed here.
	ZelImage strip = ZelImage_makeFromBuffer(bytes, GL_BGRA, width, 1, ZelImageColorDepth_8, free);
	ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip);
	// The fragment needs both counts. The number of colours gives the steps to soften: with 3
	// colours, x 0.1 lies 0.2 into the first step and is eased to about 0.052. The strip's width
	// gives the half-pixel inset: at width 17, x 0 reads at about 0.029, the centre of the first
	// pixel, and x 1 at the centre of the last.
	ZelShader_setUniform_ZelInteger(shader, "inputColorCount", static_cast<ZelInteger>(colorCount));
	ZelShader_setUniform_ZelInteger(shader, "stripColorCount", static_cast<ZelInteger>(width));
}

// The gradients and the frosted glass take a tenth of the noise they are given, never below none.
float scaledNoise(float noiseAmount)
{
	// An amount of 0.5 becomes 0.05, and a negative one becomes 0.
	return std::max(noiseAmount / 10.f, 0.f);
}

// The specular exponent for a shininess of 0…1: the glossier, the tighter the highlight.
double specularPower(float shininess)
{
	// Shininess 0 gives about 1, 0.9 about 10 and 1 gives 10000. The extra 0.0001 keeps the
	// divisor from reaching zero at 1; a shininess above 1.0001 would turn the exponent negative,
	// and nothing here clamps it.
	return 1. / (1.0001 - shininess);
}

void setRoundedRectangleShape(ZelShader shader, float sharpness, float roundness, float aspect)
{
	// Sharpness and roundness are limited to 0…1, the range the distance function's mixing counts
	// on. The aspect is passed on as given although the GLSL divides by it, so callers must pass a
	// value above 0.
	ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
	ZelShader_setUniform_ZelReal(shader, "roundness", clamp01(roundness));
	ZelShader_setUniform_ZelReal(shader, "aspect", aspect);
}

}

ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, float sharpness)
{
	ZelShader shader = ZelShader_make("Circle Shader");
	addThreeModeSources(shader, nullptr, circleFragmentSource);
	// A fully sharp circle ends where twice the distance from the middle is 0.5, at a radius of
	// 0.25, so it fills half the texture space across. The rest is room for the fade, which at
	// sharpness 0 reaches the edge.
	ZelShader_setObjectScale(shader, 0.5);
	ZelShader_setUniform_ZelColor(shader, "color", color);
	ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
	return shader;
}

ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color)
{
	ZelShader shader = ZelShader_make("Checkmark Shader");
	addTriangleSource(shader, checkmarkFragmentSource);
	// The mark's corners run from 0 to 1 across the texture space, with no margin for a fade,
	// hence the full scale. The given colour fills the mark; its thin outline is always opaque
	// black.
	ZelShader_setObjectScale(shader, 1.0);
	ZelShader_setUniform_ZelColor(shader, "color", color);
	return shader;
}

ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, float sharpness, float roundness, float aspect)
{
	ZelShader shader = ZelShader_make("Rounded Rectangle Shader");
	// The joined source is a temporary that lives until this statement ends, so its pointer is
	// good for this call only.
	addTriangleSource(shader, withRoundedRectangleDistance(roundedRectangleFragmentSource).c_str());
	// The rectangle covers 0.25…0.75 of the texture space, half of it each way.
	ZelShader_setObjectScale(shader, 0.5);
	ZelShader_setUniform_ZelColor(shader, "color", color);
	setRoundedRectangleShape(shader, sharpness, roundness, aspect);
	return shader;
}

ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor, float sharpness,
	float roundness, float aspect, bool isHorizontal, float progress)
{
	ZelShader shader = ZelShader_make("Rounded Rectangle Track Shader");
	addTriangleSource(shader, withRoundedRectangleDistance(roundedRectangleTrackFragmentSource).c_str());
	ZelShader_setObjectScale(shader, 0.5);
	ZelShader_setUniform_ZelColor(shader, "backgroundColor", backgroundColor);
	ZelShader_setUniform_ZelColor(shader, "activeColor", activeColor);
	setRoundedRectangleShape(shader, sharpness, roundness, aspect);
	// Chooses the axis that progress is measured along: x when true, y when false. Progress itself
	// is not clamped; at 0 or below no fragment is active.
	ZelShader_setUniform_ZelBoolean(shader, "isHorizontal", isHorizontal);
	ZelShader_setUniform_ZelReal(shader, "progress", progress);
	return shader;
}

ZelShader ZelShader_makeLitColorShader(ZelColor diffuseColor, ZelColor highlightColor, float shininess)
{
	ZelShader shader = ZelShader_make("Color Shader (Lit)");
	addThreeModeSources(shader, defaultVertexShaderSourceForGeometryShader, lightingVertexShaderSource,
		litColorFragmentSource);
	ZelShader_setUniform_ZelColor(shader, "diffuseColor", diffuseColor);
	ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
	// The exponent is worked out once here, not per fragment, so a later change must set
	// "specularPower" to an exponent, not to a shininess.
	ZelShader_setUniform_ZelReal(shader, "specularPower", specularPower(shininess));
	return shader;
}

ZelShader ZelShader_makeLitImageShader(ZelImage image, float alpha, ZelColor highlightColor, float shininess)
{
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Shader (Lit)");
	addThreeModeSources(shader, lightingVertexShaderSourceForGeometry, lightingVertexShaderSource, litImageFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
	ZelShader_setUniform_ZelReal(shader, "specularPower", specularPower(shininess));
	return shader;
}

ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, float alpha, ZelImage specularImage, ZelImage normalImage)
{
	// All three images are required; a single null one means no shader is made.
	if (!image || !specularImage || !normalImage)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Details Shader (Lit)");
	addThreeModeSources(shader, lightingVertexShaderSourceForGeometry, lightingVertexShaderSource,
		litImageDetailsFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	ZelShader_setUniform_ZelImage(shader, "specularImage", specularImage);
	ZelShader_setUniform_ZelImage(shader, "normalImage", normalImage);
	return shader;
}

ZelShader ZelShader_make_ZelColor(ZelColor color)
{
	// Defaults for a plain colour: an opaque white highlight and shininess 0.9, an exponent of
	// about 10.
	return ZelShader_makeLitColorShader(color, ZelColor{1, 1, 1, 1}, 0.9f);
}

ZelShader ZelShader_make_ZelImage(ZelImage image)
{
	// Returns null for a null image, as the maker it calls does, so the result needs checking.
	return ZelShader_makeLitImageShader(image, 1, ZelColor{1, 1, 1, 1}, 0.9f);
}

ZelShader ZelShader_makeLinearGradientShader(void)
{
	ZelShader shader = ZelShader_make("Linear Gradient Shader");
	addTriangleSource(shader, withGradientSample(linearGradientFragmentSource).c_str());
	return shader;
}

void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start, ZelPoint2d end,
	float aspect, float noiseAmount)
{
	if (!shader)
		return;
	// Makes a new strip on every call, even when just the geometry or the noise has changed.
	// Setting the same uniform name replaces the strip set before.
	setGradientStrip(shader, colors);
	ZelShader_setUniform_ZelPoint2d(shader, "start", textureSpace(start));
	ZelShader_setUniform_ZelPoint2d(shader, "end", textureSpace(end));
	// The reciprocal is stored because the fragment multiplies y by it: an image twice as wide as
	// it is high gives 0.5, so y distances count half as much as x ones.
	ZelShader_setUniform_ZelReal(shader, "aspect", 1. / ZelReal_makeNonzero(aspect));
	ZelShader_setUniform_ZelReal(shader, "noiseAmount", scaledNoise(noiseAmount));
}

ZelShader ZelShader_makeRadialGradientShader(void)
{
	ZelShader shader = ZelShader_make("Radial Gradient Shader");
	addTriangleSource(shader, withGradientSample(radialGradientFragmentSource).c_str());
	return shader;
}

void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center, float radius,
	float width, float height, float noiseAmount)
{
	if (!shader)
		return;
	setGradientStrip(shader, colors);
	ZelShader_setUniform_ZelPoint2d(shader, "center", textureSpace(center));
	// Halved because the points' range of -1…1 is 2 wide while texture space is 1 wide: radius 1
	// becomes 0.5, from the middle to the edge. A negative radius counts as 0.
	ZelShader_setUniform_ZelReal(shader, "radius", radius > 0 ? radius / 2 : 0);
	// Measures in units of the image's width: 200 × 100 gives a y scale of 0.5.
	ZelShader_setUniform_ZelPoint2d(shader, "scale", ZelPoint2d{1, static_cast<float>(height / ZelReal_makeNonzero(width))});
	ZelShader_setUniform_ZelReal(shader, "noiseAmount", scaledNoise(noiseAmount));
}

ZelShader ZelShader_makeFrostedGlassShader(void)
{
	ZelShader shader = ZelShader_make("Frosted Glass Shader");
	// Only the geometry route has a vertex source of its own; the null gives triangles the default
	// one.
	addThreeModeSources(shader, frostedGlassVertexSourceForGeometry, nullptr, frostedGlassFragmentSource);
	// Marks the shader for consumers that must have the framebuffer ready before drawing it;
	// activation doesn't depend on the flag.
	ZelShader_setNeedsFramebuffer(shader, true);
	return shader;
}

void ZelShader_setFrostedGlassShaderValues(ZelShader shader, ZelColor color, float brightness, ZelPoint2d noiseCenter,
	float noiseTime, float noiseAmount, float noiseScale, float chromaticAberration, ZelInteger levels, float roughness,
	float spacing, ZelInteger iterations)
{
	if (!shader)
		return;
	// Sent as a plain point, because the colour setter would premultiply it, and the fragment
	// needs straight rgb to tint with before it multiplies by alpha itself. Brightness scales rgb
	// only; values above 1 are kept here and clamped after tinting.
	ZelShader_setUniform_ZelPoint4d(shader, "color",
		ZelPoint4d{color.r * brightness, color.g * brightness, color.b * brightness, color.a});
	ZelShader_setUniform_ZelPoint2d(shader, "noisePosition", textureSpace(noiseCenter));
	ZelShader_setUniform_ZelReal(shader, "noiseTime", noiseTime);
	ZelShader_setUniform_ZelReal(shader, "noiseAmount", scaledNoise(noiseAmount));
	// The reciprocal makes a larger scale give larger noise features: 4 multiplies the noise
	// coordinates by 0.25.
	ZelShader_setUniform_ZelReal(shader, "noiseScale", 1. / ZelReal_makeNonzero(noiseScale));
	// At the upper limit of 2 the red offset is a third of the green one and the blue five thirds,
	// so no channel's offset changes direction.
	ZelShader_setUniform_ZelReal(shader, "chromaticAberration", std::clamp(chromaticAberration, 0.f, 2.f));
	// The fragment divides by the number of passes, so it must be at least 1.
	ZelShader_setUniform_ZelInteger(shader, "iterations", iterations > 0 ? iterations : 1);
	// The GLSL has a fallback of its own for iterations but none for levels, so this is the one
	// place that keeps levels at 1 or more.
	ZelShader_setUniform_ZelInteger(shader, "levels", levels > 0 ? levels : 1);
	ZelShader_setUniform_ZelReal(shader, "roughness", roughness);
	ZelShader_setUniform_ZelReal(shader, "spacing", spacing);
}
