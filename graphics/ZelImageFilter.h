// graphics/ZelImageFilter.h: how a sampler reads an image between and across its pixels
// (nearest pixel, linear blend, or linear blend over mipmaps), an enumeration offered as a
// menu; and the copy of an image that carries such sampler settings in its own texture.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageWrapMode.h"

#include <stdbool.h>

typedef enum {
	ZelImageFilter_Nearest = 0,
	ZelImageFilter_Linear = 1,
	ZelImageFilter_Mipmap = 2,
} ZelImageFilter;

ZEL_LIST_DECLARE_ORDERED(ZelImageFilter)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelImageFilter__moduleDetails;

// JSON "nearest", "linear", "mipmap"; anything else (also a non-string) reads as mipmap.
ZEL_EXPORT ZelImageFilter ZelImageFilter_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelImageFilter_getJson(ZelImageFilter value);
ZEL_EXPORT char *ZelImageFilter_getSummary(ZelImageFilter value);
ZEL_EXPORT ZelImageFilter ZelImageFilter_makeFromString(const char *text);
ZEL_EXPORT char *ZelImageFilter_getString(ZelImageFilter value);
ZEL_EXPORT void ZelImageFilter_retain(ZelImageFilter value);
ZEL_EXPORT void ZelImageFilter_release(ZelImageFilter value);
ZEL_EXPORT bool ZelImageFilter_areEqual(ZelImageFilter a, ZelImageFilter b);
ZEL_EXPORT bool ZelImageFilter_isLessThan(ZelImageFilter a, ZelImageFilter b);
// The values in order, offered as a menu. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelImageFilter ZelImageFilter_getAllowedValues(void);

// A new GL_TEXTURE_2D image (count 0) with the pixels of `image`, upside down when `flip`,
// whose texture samples with `filter` (mipmaps made when asked) and `wrap` on both axes. The
// texture is the copy's own, not pooled, so its settings never reach another image. Null for
// a null image or a failed draw. Any thread.
ZEL_EXPORT ZelImage ZelImage_makeSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip);

// Makes the mipmap levels of the image's texture from its pixels as they are now, for samplers
// with a `mipmap` filter (ZelShader_setUniform_ZelImageSampled); the pixels stay as they are.
// Nothing for a null image or one that is no 2D texture. Any thread.
ZEL_EXPORT void ZelImage_generateMipmaps(ZelImage image);

ZEL_END_C

struct ZelShaderData;
// For the copies: draws `shader` (retained by the caller; released here) into a new texture of
// the image's size and colour depth, and gives that texture the sampler settings, as above.
ZelImage ZelImage_drawSampledCopy_internal(struct ZelShaderData *shader, ZelImage image, ZelImageFilter filter,
	ZelImageWrapMode wrap);
