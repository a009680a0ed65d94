// type/ZelShaderShaders.cc: the built-in shaders: solid colours, image copies (2D and
// rectangle textures, with and without an alpha factor) and the default checkerboard. All
// sources are GLSL 1.20; include(name) directives name the GLSL libraries that the
// shader-object pool expands.
#include "type/ZelShader.h"

#include "platform/ZelHeap.h"
#include "type/ZelImageGl.h"

#include <mutex>

namespace zel {
// Makes the built-in shaders by attaching GLSL text to a shader object and then setting the
// uniforms which that text declares. The colour, image and checkerboard shaders get sources for
// points, lines and triangles through one helper, while the passthru and rectangle shaders get a
// triangle source alone. The default shader is built once and shared; the other makers build a new
// one on each call. Uniform names are matched as strings, so a name changed in the GLSL must
// change in its maker too.
ZelShader makeSingletonShader(const char *name);
}

namespace {

// Passes the geometry stage the position before projection as well as the projected one, since
// that stage has to build new corners. The names cameraMatrixInverse and ZelGlsl_projectPosition
// are not declared in this source, so the include must supply them.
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

// The whole geometry stage comes from the include. The version directive stays ahead of it because
// GLSL allows only comments and white space before that directive.
const char *const trianglePointGeometrySource = "#version 120\ninclude(trianglePoint)";
const char *const triangleLineGeometrySource = "#version 120\ninclude(triangleLine)";

// Points and lines become two triangles each in a geometry stage; triangles are drawn as they
// are, with `triangleVertexSource` (null: the default vertex source).
void addThreeModeSources(ZelShader shader, const char *triangleVertexSource, const char *fragmentSource)
{
	ZelShader_addSource(shader, ZelMesh_Points, defaultVertexShaderSourceForGeometryShader, trianglePointGeometrySource,
		fragmentSource);
	// The count matches the two triangles that the geometry stage emits for a point; the line mode
	// below does the same.
	ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
	ZelShader_addSource(shader, ZelMesh_IndividualLines, defaultVertexShaderSourceForGeometryShader,
		triangleLineGeometrySource, fragmentSource);
	ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_IndividualLines, 2);
	// No geometry source here: triangles go straight from the vertex stage to the fragment stage.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, triangleVertexSource, nullptr, fragmentSource);
}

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

// Has no alpha uniform, so a texel that is not discarded is written as sampled.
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

// Mirrors the image vertically: a fragment at y 0.25 samples at 0.75.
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

// Rectangle textures are addressed in texels, not from 0 to 1, so the coordinate is multiplied by
// the size: x 0.5 in an image 640 wide samples at 320.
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

// The flip comes before the scaling, while y still runs from 0 to 1: y 0.25 in an image 480 high
// samples at 360.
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

// Leaves out the texture coordinate, which the solid colour doesn't read. The helper uses this
// source for triangles only; points and lines keep the default vertex source.
const char *const unlitColorVertexSource =
	"#version 120\ninclude(ZelGlslProjection) uniform mat4 modelviewMatrix; attribute vec4 position; void main() { "
	"gl_Position = ZelGlsl_projectPosition(modelviewMatrix * position); }";
// Writes the uniform as given, without multiplying the colour by its alpha.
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
	// The static initializer runs once, even when several threads make the first call together,
	// and later calls return the same shader.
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

ZelShader ZelShader_makeUnlitImageShader(ZelImage image, float alpha)
{
	ZelShader shader = ZelShader_make("Image Shader (Unlit)");
	addThreeModeSources(shader, nullptr, unlitImageFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	return shader;
}

// The flip is chosen here by picking a fragment source, so it is fixed for the life of the shader
// and costs no uniform.
ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flip)
{
	ZelShader shader = ZelShader_make("Image Shader (Unlit, AlphaPassthru)");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr,
		flip ? alphaPassthruFlippedFragmentSource : alphaPassthruFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	return shader;
}

ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, float alpha)
{
	// The image's size is read below, so a null image must return before that.
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, rectangleFragmentSource);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	// The size is read once, when the shader is made, and the fragment source uses it to turn
	// coordinates into texels.
	ZelShader_setUniform_ZelPoint2d(shader, "textureSize",
		ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
	return shader;
}

ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flip)
{
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr,
		flip ? rectangleAlphaPassthruFlippedFragmentSource : rectangleAlphaPassthruFragmentSource);
	// No alpha is set here because neither passthru source declares that uniform.
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelPoint2d(shader, "textureSize",
		ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
	return shader;
}
