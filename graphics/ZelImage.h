// graphics/ZelImage.h: the value type for pictures. An image is a GL texture of the shared
// context with its size; it is immutable once made (every change of pixels makes a new image,
// mostly by drawing a shader with the image renderer), reads its pixels back to the CPU once
// per pixel format, and crosses boundaries as JSON: in-process as a pointer, between processes
// as a shared-memory surface.
//
// Images are heap values: made with a count of 0, retained and released by their holders.
// They may be used from several threads at once. Every GL call runs inside
// ZelGlContext_perform, except in ZelImage_resolveInterprocessJsonOntoFramebuffer, which uses
// the context its caller already holds.
#pragma once

#include "platform/ZelExport.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelIoSurface.h"
#include "values/ZelColor.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageWrapMode.h"
#include "values/ZelList.h"
#include "values/ZelRectangle.h"

#include <stdbool.h>
#include <stdint.h>

struct ZelImageCpuData;

// The image record. The first seven fields are laid out as the texture pool's record
// (ZelGlTextureRecord), which the pool hands to the free callback of a client-owned texture.
struct ZelImageData
{
	uint32_t glTextureName;           // never 0 in a made image
	uint32_t glInternalFormat;
	uint64_t glTextureTarget;         // GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE_EXT
	uint64_t pixelsWide;              // never 0
	uint64_t pixelsHigh;              // never 0
	float scaleFactor;                // pixels per point; 1 when made
	void *freeCallbackContext;        // the context of a client-owned image, else null
	int32_t cpuQueueInitialized;      // set once the next two exist
	void *cpuQueue;                   // serial queue "org.zel.image.cpu" (ZelDispatchQueue)
	struct ZelImageCpuData *cpuData;  // CPU buffers by pixel format, owned by the image
};
typedef struct ZelImageData *ZelImage;

ZEL_LIST_DECLARE_ORDERED(ZelImage)
ZEL_LIST_DECLARE_INTERPROCESS(ZelImage)

// Called when the last reference to a client-owned image's texture goes; gets the record.
typedef void (*ZelImage_freeCallback)(ZelImage image);
// Frees a CPU buffer that an image took over.
typedef void (*ZelImage_freeBufferCallback)(void *pixels);
// Gives a GL texture name for the size (0 for none); for receivers that draw into their own.
typedef uint32_t (*ZelImage_textureProvider)(void *context, uint64_t pixelsWide, uint64_t pixelsHigh);

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelImage__moduleDetails;

// Making images. Each returns a new image (count 0) or null.
ZEL_EXPORT ZelImage ZelImage_make(uint32_t textureName, uint32_t internalFormat, uint64_t pixelsWide, uint64_t pixelsHigh);
ZEL_EXPORT ZelImage ZelImage_makeClientOwned(uint32_t textureName, uint32_t internalFormat, uint64_t pixelsWide,
	uint64_t pixelsHigh, ZelImage_freeCallback freeCallback, void *freeCallbackContext);
ZEL_EXPORT ZelImage ZelImage_makeClientOwnedGlTextureRectangle(uint32_t textureName, uint32_t internalFormat,
	uint64_t pixelsWide, uint64_t pixelsHigh, ZelImage_freeCallback freeCallback, void *freeCallbackContext);
// The image takes over `pixels` and calls `freeCallback` with them when it is freed.
ZEL_EXPORT ZelImage ZelImage_makeFromBuffer(void *pixels, uint32_t format, uint64_t pixelsWide, uint64_t pixelsHigh,
	ZelImageColorDepth colorDepth, ZelImage_freeBufferCallback freeCallback);
ZEL_EXPORT ZelImage ZelImage_makeFromBufferWithStride(void *pixels, uint32_t format, uint64_t pixelsWide,
	uint64_t pixelsHigh, uint64_t bytesPerRow, ZelImageColorDepth colorDepth, ZelImage_freeBufferCallback freeCallback);
ZEL_EXPORT ZelImage ZelImage_makeColorImage(ZelColor color, uint64_t pixelsWide, uint64_t pixelsHigh);
ZEL_EXPORT ZelImage ZelImage_makeCopy(ZelImage image, bool flip);
ZEL_EXPORT ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image);
// The free callback for client-owned textures that the system makes itself.
ZEL_EXPORT void ZelImage_deleteImage(ZelImage image);
// Called by the heap at the last release.
ZEL_EXPORT void ZelImage_free(ZelImage image);

// Reading. A buffer belongs to the image: the caller never frees it.
ZEL_EXPORT const unsigned char *ZelImage_getBuffer(ZelImage image, uint32_t requestedFormat);
ZEL_EXPORT ZelImageWrapMode ZelImage_getWrapMode(ZelImage image);
ZEL_EXPORT void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode);
ZEL_EXPORT ZelImageColorDepth ZelImage_getColorDepth(ZelImage image);
ZEL_EXPORT bool ZelImage_isPopulated(ZelImage image);
ZEL_EXPORT bool ZelImage_isEmpty(ZelImage image);
ZEL_EXPORT ZelRectangle ZelImage_getRectangle(ZelImage image);
ZEL_EXPORT bool ZelImage_areEqual(ZelImage a, ZelImage b);
ZEL_EXPORT bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance);
ZEL_EXPORT bool ZelImage_isLessThan(ZelImage a, ZelImage b);

// The type contract.
ZEL_EXPORT ZelImage ZelImage_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelImage_getJson(ZelImage image);
ZEL_EXPORT struct json_object *ZelImage_getInterprocessJson(ZelImage image);
ZEL_EXPORT char *ZelImage_getSummary(ZelImage image);
ZEL_EXPORT ZelImage ZelImage_makeFromString(const char *text);
ZEL_EXPORT char *ZelImage_getString(ZelImage image);
ZEL_EXPORT char *ZelImage_getInterprocessString(ZelImage image);
ZEL_EXPORT void ZelImage_retain(ZelImage image);
ZEL_EXPORT void ZelImage_release(ZelImage image);
// What has been drawn so far, noted without waiting for it; ZelImage_waitForDrawing waits until
// all of it is done and lets go of the note (null waits for nothing). Drawing queued after the
// note is not waited for. Neither inside a perform block.
typedef struct ZelImageDrawingData *ZelImageDrawing;
ZEL_EXPORT ZelImageDrawing ZelImage_noteDrawing(void);
ZEL_EXPORT void ZelImage_waitForDrawing(ZelImageDrawing drawing);
// The interprocess form with the pixels read into the surface later: the surface is taken and
// named now, with `mark`, the mark it will hold once ZelImage_writeAnnouncedSurface(`write`)
// has read the pixels into it (which lets go of `write`). An image that needs a draw to reach a
// surface (a deeper one) is read at once instead: `mark` 0 and `write` null then. Not inside a
// perform block.
typedef struct ZelImageSurfaceWriteData *ZelImageSurfaceWrite;
ZEL_EXPORT char *ZelImage_getInterprocessStringWrittenLater(ZelImage image, uint32_t *mark, ZelImageSurfaceWrite *write);
ZEL_EXPORT void ZelImage_writeAnnouncedSurface(ZelImageSurfaceWrite write);

// Receiving the interprocess form without a copy. The first returns the provider's texture
// with the surface's pixels (0 on failure); the caller signals and releases `surface`.
ZEL_EXPORT uint32_t ZelImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *js,
	ZelImage_textureProvider provider, void *providerContext, uint64_t *pixelsWide, uint64_t *pixelsHigh,
	ZelIoSurface *surface);
// Draws the surface into the framebuffer bound on `context`, which the caller holds.
ZEL_EXPORT void ZelImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *js, ZelGlContext context,
	float x0, float x1, float y0, float y1);

ZEL_END_C

namespace zel {
// Whether `image` is an image this process made and has not yet freed.
bool isLiveImage(const void *image);
}
