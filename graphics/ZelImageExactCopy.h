// graphics/ZelImageExactCopy.h: a copy of an image that carries every value as it stands, with
// sampler settings of its own. Where the sampled copy of ZelImageFilter treats an image as a
// picture (a pixel of alpha 0 is nothing), this one treats it as data: a pixel of alpha 0
// keeps its colour, and values outside 0…1 of a floating-point image stay as they are.
#pragma once

#include "platform/ZelExport.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"

#include <stdbool.h>

ZEL_BEGIN_C

// A new image (count 0) of the same size and colour depth, upside down if `flip`, or null for
// a null image or one that is no 2D texture.
ZEL_EXPORT ZelImage ZelImage_makeExactSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip);
// The same with the first channel alone, as a one-channel texture reads: (r, 0, 0, 1).
ZEL_EXPORT ZelImage ZelImage_makeRedSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip);

ZEL_END_C
