// graphics/ZelShader.h: the value type for GPU programs. A shader is a named set of up to three
// GLSL programs, one per kind of input primitive (points, lines, triangles), and a list of
// named, typed uniform values. Sources are compiled on first use with a primitive mode;
// activation binds the program and pushes every uniform into it, plus automatic ones (image
// size companions, noise textures, framebuffer snapshots, time and frame counters).
//
// Shaders are heap values: made with a count of 0, retained and released by their holders.
// Each shader's lock serialises its readers and writers; between a successful activation and
// its deactivation the shader stays locked. Functions that take a context are called inside
// ZelGlContext_perform with the context of the block.
#pragma once

#include "platform/ZelExport.h"
#include "platform/ZelGlContext.h"
#include "values/ZelBoolean.h"
#include "values/ZelColor.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"
#include "values/ZelInteger.h"
#include "values/ZelList.h"
#include "graphics/ZelMesh.h"
#include "values/ZelPoint2d.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"

#include <stdbool.h>
#include <stdint.h>
#include <map>
#include <string>

typedef struct ZelShaderData *ZelShader;
struct ZelGlProgram;

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelShader__moduleDetails;

// Creation.
ZEL_EXPORT ZelShader ZelShader_make(const char *name);
ZEL_EXPORT void ZelShader_addSource(ZelShader shader, ZelMesh_ElementAssemblyMethod inputPrimitiveMode,
	const char *vertexSource, const char *geometrySource, const char *fragmentSource);
ZEL_EXPORT void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, uint32_t count);
ZEL_EXPORT uint32_t ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode);
ZEL_EXPORT void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, bool flag);
ZEL_EXPORT bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode);
ZEL_EXPORT bool ZelShader_isTransformFeedback(ZelShader shader);
ZEL_EXPORT void ZelShader_free(ZelShader shader);

// Uniform setters: one record per name, in the order of first setting; a later setting
// replaces type and value. The shader must not be null.
ZEL_EXPORT void ZelShader_setUniform_ZelImage(ZelShader shader, const char *name, ZelImage value);
// The same, read through a sampler with `filter` and `wrap` (clamp, repeat or mirror) whatever
// the texture's own settings, so that an image can be sampled as asked with no copy made. A
// `mipmap` filter reads the levels the texture has: see ZelImage_generateMipmaps. Any other
// setting of the name reads the texture's own settings again.
ZEL_EXPORT void ZelShader_setUniform_ZelImageSampled(ZelShader shader, const char *name, ZelImage value,
	ZelImageFilter filter, ZelImageWrapMode wrap);
ZEL_EXPORT void ZelShader_setUniform_ZelBoolean(ZelShader shader, const char *name, ZelBoolean value);
ZEL_EXPORT void ZelShader_setUniform_ZelInteger(ZelShader shader, const char *name, ZelInteger value);
ZEL_EXPORT void ZelShader_setUniform_ZelReal(ZelShader shader, const char *name, ZelReal value);
ZEL_EXPORT void ZelShader_setUniform_ZelPoint2d(ZelShader shader, const char *name, ZelPoint2d value);
ZEL_EXPORT void ZelShader_setUniform_ZelPoint3d(ZelShader shader, const char *name, ZelPoint3d value);
ZEL_EXPORT void ZelShader_setUniform_ZelPoint4d(ZelShader shader, const char *name, ZelPoint4d value);
// Stored premultiplied.
ZEL_EXPORT void ZelShader_setUniform_ZelColor(ZelShader shader, const char *name, ZelColor value);
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelBoolean(ZelShader shader, const char *name, ZelList_ZelBoolean value);
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelInteger(ZelShader shader, const char *name, ZelList_ZelInteger value);
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelReal(ZelShader shader, const char *name, ZelList_ZelReal value);
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelPoint2d(ZelShader shader, const char *name, ZelList_ZelPoint2d value);
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelPoint3d(ZelShader shader, const char *name, ZelList_ZelPoint3d value);
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelPoint4d(ZelShader shader, const char *name, ZelList_ZelPoint4d value);
// Stores a copy with every colour premultiplied.
ZEL_EXPORT void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, const char *name, ZelList_ZelColor value);
// Column-major matrices of 4, 9 or 16 floats; the shader keeps a copy.
ZEL_EXPORT void ZelShader_setUniform_mat2(ZelShader shader, const char *name, const float *value);
ZEL_EXPORT void ZelShader_setUniform_mat3(ZelShader shader, const char *name, const float *value);
ZEL_EXPORT void ZelShader_setUniform_mat4(ZelShader shader, const char *name, const float *value);
// The image of the first image uniform of that name, or null. Not retained for the caller.
ZEL_EXPORT ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, const char *name);

// The type contract.
ZEL_EXPORT ZelShader ZelShader_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelShader_getJson(ZelShader shader);
ZEL_EXPORT struct json_object *ZelShader_getInterprocessJson(ZelShader shader);
ZEL_EXPORT char *ZelShader_getSummary(ZelShader shader);
ZEL_EXPORT ZelShader ZelShader_makeFromString(const char *text);
ZEL_EXPORT char *ZelShader_getString(ZelShader shader);
ZEL_EXPORT char *ZelShader_getInterprocessString(ZelShader shader);
ZEL_EXPORT void ZelShader_retain(ZelShader shader);
ZEL_EXPORT void ZelShader_release(ZelShader shader);
ZEL_EXPORT ZelShader ZelShader_make_ZelShader(ZelShader shader);

// Coordinate helpers.
ZEL_EXPORT ZelPoint2d ZelShader_samplerSizeFromZelSize(ZelPoint2d size);
ZEL_EXPORT ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d point, ZelImage image);
ZEL_EXPORT ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d point, uint64_t width, uint64_t height);

// Built-in shaders (each a new shader, except the default one, which is one per process and
// never freed).
ZEL_EXPORT ZelShader ZelShader_makeDefaultShader(void);
ZEL_EXPORT ZelShader ZelShader_makeUnlitColorShader(ZelColor color);
ZEL_EXPORT ZelShader ZelShader_makeUnlitImageShader(ZelImage image, float alpha);
ZEL_EXPORT ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flip);
ZEL_EXPORT ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, float alpha);
ZEL_EXPORT ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flip);
ZEL_EXPORT ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, float sharpness);
ZEL_EXPORT ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color);
ZEL_EXPORT ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, float sharpness, float roundness, float aspect);
ZEL_EXPORT ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
	float sharpness, float roundness, float aspect, bool isHorizontal, float progress);
// Lit shaders; the image ones give null for a null image.
ZEL_EXPORT ZelShader ZelShader_makeLitColorShader(ZelColor diffuseColor, ZelColor highlightColor, float shininess);
ZEL_EXPORT ZelShader ZelShader_makeLitImageShader(ZelImage image, float alpha, ZelColor highlightColor, float shininess);
ZEL_EXPORT ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, float alpha, ZelImage specularImage,
	ZelImage normalImage);
ZEL_EXPORT ZelShader ZelShader_make_ZelColor(ZelColor color);
ZEL_EXPORT ZelShader ZelShader_make_ZelImage(ZelImage image);
// Gradients: made bare, given their colours and geometry by the setters. Points are in
// -1…1 across the image.
ZEL_EXPORT ZelShader ZelShader_makeLinearGradientShader(void);
ZEL_EXPORT void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
	ZelPoint2d end, float aspect, float noiseAmount);
ZEL_EXPORT ZelShader ZelShader_makeRadialGradientShader(void);
ZEL_EXPORT void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
	float radius, float width, float height, float noiseAmount);
// Frosted glass: blurs and tints what is drawn behind it (it reads the framebuffer).
ZEL_EXPORT ZelShader ZelShader_makeFrostedGlassShader(void);
ZEL_EXPORT void ZelShader_setFrostedGlassShaderValues(ZelShader shader, ZelColor color, float brightness,
	ZelPoint2d noiseCenter, float noiseTime, float noiseAmount, float noiseScale, float chromaticAberration,
	ZelInteger levels, float roughness, float spacing, ZelInteger iterations);

ZEL_END_C

ZEL_BEGIN_C

// Use, inside a perform block. Activation returns true with the shader locked and the
// program written out; deactivation unlocks it.
ZEL_EXPORT bool ZelShader_upload(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context,
	ZelShaderIssues *issues);
ZEL_EXPORT bool ZelShader_getAttributeLocations(ZelShader shader, ZelMesh_ElementAssemblyMethod mode,
	ZelGlContext context, int32_t *position, int32_t *normal, int32_t *tangent, int32_t *bitangent,
	int32_t *textureCoordinate);
ZEL_EXPORT bool ZelShader_activate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context,
	struct ZelGlProgram *program);
ZEL_EXPORT void ZelShader_deactivate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context);
// After something else changed the current program of `context`.
ZEL_EXPORT void ZelShader_resetContext(ZelGlContext context);

// A new shader (count 0) named as the file, with its expanded sources for triangles.
ZEL_EXPORT ZelShader ZelShader_makeFromFile(const ZelShaderFile *shaderFile);

// Rewrites the image macros of one stage's source for the targets of the images that the
// shader's uniforms hold (called with the shader's lock held, on a copy of the source).
// `source` is a text allocated with malloc; when the rewrite changes it, it is freed and
// replaced by a new one (the caller frees that with free()).
ZEL_EXPORT void ZelShader_replaceImageMacros(ZelShader shader, char **source, ZelShaderFile::Stage stage,
	ZelShaderIssues *issues);
// Rewrites every use of one macro: its name becomes `name2D` or `nameRect` by the target of the
// image it names, and its arguments gain the fragment coordinate (`appendsCoordinate`) or the
// image's companion uniforms. Records each image's target in `imageTargets`, a JSON object from
// image name to target (the first one stays). `source` as above.
ZEL_EXPORT void ZelShader_replaceImageMacro(ZelShader shader, char **source, struct json_object *imageTargets,
	const char *macroName, bool appendsCoordinate, const char *name2D, const char *nameRect,
	ZelShaderFile::Stage stage, ZelShaderIssues *issues);

ZEL_END_C

// Per-shader settings that consumers may read (the system itself does not): a float that is
// 1 when made, and two flags that are false when made.
void ZelShader_setObjectScale(ZelShader shader, float scale);
float ZelShader_getObjectScale(ZelShader shader);
void ZelShader_setNeedsFramebuffer(ZelShader shader, bool flag);
bool ZelShader_getNeedsFramebuffer(ZelShader shader);
void ZelShader_setIsOpaque(ZelShader shader, bool flag);
bool ZelShader_getIsOpaque(ZelShader shader);

namespace zel {
// The image-macro rewrite on C++ text (what the exported functions above wrap).
void replaceImageMacros(ZelShader shader, std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues);
}

namespace zel {
// Whether `shader` is a shader this process made and has not yet freed.
bool isLiveShader(const void *shader);
// For tests: how many uniform records the shader has, how many frames it has activated, and
// the texture target that the current program of `mode` was built for, for an image uniform.
uint32_t shaderUniformCount(ZelShader shader);
uint64_t shaderFrameIndex(ZelShader shader);
uint32_t shaderCompiledTextureTarget(ZelShader shader, const char *name);
uint32_t shaderProgramName(ZelShader shader, ZelMesh_ElementAssemblyMethod mode);
// With the shader's lock already held: the texture target of the image held by the first image
// uniform named `name` that holds one, or 0 when there is none.
uint32_t heldShaderImageTarget(ZelShader shader, const char *name);
}
