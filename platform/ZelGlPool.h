// platform/ZelGlPool.h: pools that recycle the GPU objects of the shared context (textures
// by format and size, buffers by type and size, compiled shader objects by source, linked
// programs by their shader objects) and the interprocess surfaces that images are exported
// on. GL enumerants are passed as plain integers so that callers need not include GL.
//
// Every function that takes a `context` is called inside ZelGlContext_perform with the
// context passed to the block. ZelGlTexture_retain, ZelGlTexture_release,
// ZelGlPool_retainF and ZelGlPool_releaseF may be called from any thread, outside a block.
#pragma once

#include "platform/ZelGlContext.h"
#include "platform/ZelIoSurface.h"

#include <stdint.h>
#include <string>

// The leading fields of an image record, as the texture pool hands them to the free callback
// of a client-owned texture when its last reference goes (the image type's record begins
// with the same fields in the same order).
struct ZelGlTextureRecord
{
	uint32_t glTextureName;
	uint32_t glInternalFormat;
	uint64_t glTextureTarget;
	uint64_t pixelsWide;
	uint64_t pixelsHigh;
	float scaleFactor;
	void *freeCallbackContext;
};
typedef void (*ZelGlTextureFreeCallback)(void *textureRecord);

// A GL_TEXTURE_2D of that format and size, or 0 if none could be had. Content undefined;
// filtering linear, wrapping clamped to the edge.
uint32_t ZelGlTexturePool_use(ZelGlContext context, uint32_t internalFormat, uint16_t pixelsWide,
	uint16_t pixelsHigh, uint32_t format);
// Starts or raises the texture's count. With a callback the texture is the client's: at count
// zero the callback gets the texture's record and the pool does not recycle it.
void ZelGlTexture_retain(uint32_t textureName, ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext);
// Lowers the count; at zero the texture goes back to the pool for its format and size (or to
// its free callback).
void ZelGlTexture_release(uint32_t internalFormat, uint16_t pixelsWide, uint16_t pixelsHigh,
	uint32_t textureName, uint32_t target);
// The pixel type to use with a pixel format (uploads and reads at 8 bits per channel).
uint32_t ZelGlTexture_getType(uint32_t format);
// Channels per pixel of a pixel format or an internal format.
uint32_t ZelGlTexture_getChannelCount(uint32_t format);

enum { ZelGlPool_ArrayBuffer = 0, ZelGlPool_ElementArrayBuffer = 1 };
// A buffer of at least `size` bytes.
uint32_t ZelGlPool_use(ZelGlContext context, int type, uint32_t size);
void ZelGlPool_retainF(uint32_t bufferName, const char *file, unsigned int line, const char *function);
void ZelGlPool_releaseF(int type, uint32_t size, uint32_t bufferName, const char *file, unsigned int line,
	const char *function);
#define ZelGlPool_retain(name) ZelGlPool_retainF(name, __FILE_NAME__, __LINE__, ZEL_FUNCTION)
#define ZelGlPool_release(type, size, name) ZelGlPool_releaseF(type, size, name, __FILE_NAME__, __LINE__, ZEL_FUNCTION)

// A compiled shader object of `type` (vertex, geometry or fragment) for `source`, after its
// include(name) directives are expanded; 0 on failure, with the compile log added to
// `issues` (or logged, without issues). Compiled once per source and kept.
uint32_t ZelGlShader_use(ZelGlContext context, uint32_t type, const char *source, ZelShaderIssues *issues);

// A linked program: its GL name (0 on failure) and the pool's handle for its cached
// uniform-location lookups. Passed and stored by value.
struct ZelGlProgram
{
	uint32_t programName;
	void *uniformLocations;
};
// Links the shader objects (geometry 0 when there is none) into a program, once per set of
// objects and input primitive kind. The element assembly method says what a geometry stage
// takes (points, lines or triangles); the expected output primitive count bounds what it
// emits.
ZelGlProgram ZelGlProgram_use(ZelGlContext context, const char *name, uint32_t vertexShaderName,
	uint32_t geometryShaderName, uint32_t fragmentShaderName, int elementAssemblyMethod,
	uint32_t expectedOutputPrimitiveCount, ZelShaderIssues *issues);
// The uniform's location, or -1. Inside a perform block.
int32_t ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName);

// A newly allocated text naming a GL enumerant ("GL_BGRA"), or its number in hexadecimal
// when it has no name here. The caller frees it with free().
char *ZelGl_stringForConstant(uint32_t constant);

// An interprocess surface of that size, and (when `textureName` is given) the name of a
// GL_TEXTURE_RECTANGLE_EXT texture whose pixels the surface receives when the producer is
// done with it. Null when no surface could be made.
ZelIoSurface ZelIoSurfacePool_use(ZelGlContext context, uint16_t pixelsWide, uint16_t pixelsHigh,
	uint32_t *textureName);
// An interprocess surface of that size whose pixels are of `format` (zel::surface::formatBgra
// or formatRgbaFloat), for a producer that reads an image straight into it: no texture.
ZelIoSurface ZelIoSurfacePool_useWithFormat(ZelGlContext context, uint16_t pixelsWide, uint16_t pixelsHigh,
	uint32_t format);
// The surface's machine-wide identifier. Asking for it hands the surface out: from then on
// the pool reuses it only after its consumer has signalled.
uint32_t ZelIoSurfacePool_getId(ZelIoSurface surface);
// The producer is done drawing: the texture's pixels are written into the surface (inside
// the perform block of the draw), and the surface waits for its consumer's signal before
// the pool reuses it. A surface that was never handed out is free again at once.
void ZelIoSurfacePool_disuse(ZelIoSurface surface);
// The same for a producer that wrote the surface's pixels itself (ZelIoSurface_getPixels),
// not through the texture: the texture is not read.
void ZelIoSurfacePool_disuseWritten(ZelIoSurface surface);
// The consumer has finished reading the surface (one it looked up by identifier); called
// just before the consumer releases it.
void ZelIoSurfacePool_signal(ZelIoSurface surface);

// Uploads the surface's pixels into the texture bound to `target` (the stand-in for binding a
// surface to a texture: the upload copies). The format must be GL_BGRA with 8 bits per
// channel and the size the surface's. A surface of floats is uploaded as GL_RGBA32F whatever
// `internalFormat` asks, so that its values stay as deep as they were rendered. Returns the empty text on success, else what was wrong.
std::string ZelGlContext_texImageIoSurface2D(ZelGlContext context, uint32_t target, uint32_t internalFormat,
	uint16_t pixelsWide, uint16_t pixelsHigh, uint32_t format, uint32_t type, ZelIoSurface surface, uint32_t plane);
// Copies the surface's pixels into the texture bound to `target`, which already has storage
// of the surface's size (a pooled texture, of a float format for a surface of floats), so
// none is made anew. The same answer as above.
std::string ZelGlContext_texSubImageIoSurface2D(ZelGlContext context, uint32_t target, uint16_t pixelsWide,
	uint16_t pixelsHigh, ZelIoSurface surface);

namespace zel::gl {

// What the pools hold now, for tests: textures lent out and kept free, surfaces in each state.
struct PoolCounts
{
	size_t texturesRetained;
	size_t texturesFree;
	size_t buffersRetained;
	size_t buffersFree;
	size_t surfacesInUse;
	size_t surfacesHandedOut;
	size_t surfacesFree;
};
PoolCounts poolCounts();

// Rewrites a GLSL source for what the driver accepts (hoists #extension lines above the
// code; lifts geometry stages written for GLSL 1.20 to 1.50). Exposed for tests.
std::string rewriteForDriver(const std::string &source, uint32_t shaderType);

}
