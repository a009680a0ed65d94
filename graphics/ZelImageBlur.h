// graphics/ZelImageBlur.h: blurs of images on the GPU. Separable blurs (Gaussian, linear, box) draw
// two passes of one-dimensional taps; the disc blur samples a round neighbourhood in one pass;
// directional and radial (zoom, rotation) blurs sample along one line per pixel. Each call
// computes a one-row image of tap weights and draws with the image renderer. Any thread.
#pragma once

#include "platform/ZelExport.h"
#include "graphics/ZelImage.h"
#include "values/ZelInteger.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"
#include "graphics/ZelShader.h"

#include <stdbool.h>

// A heap value (made with a count of 0) holding the two programs, so that repeated blurs
// compile them once.
struct ZelImageBlurData
{
	ZelShader shader;      // "Blur Shader": separable, directional and radial blurs
	ZelShader discShader;  // "Disc Blur Shader"
};
typedef struct ZelImageBlurData *ZelImageBlur;

typedef enum {
	ZelImageBlur_Gaussian = 0,
	ZelImageBlur_Linear = 1,
	ZelImageBlur_Box = 2,
	ZelImageBlur_Disc = 3,
} ZelImageBlur_Shape;

ZEL_BEGIN_C

ZEL_EXPORT ZelImageBlur ZelImageBlur_make(void);
ZEL_EXPORT void ZelImageBlur_free(ZelImageBlur blur);
// The weights of the taps from the centre outwards as a one-row float image (red channel),
// 0…16384 of them; a new image (count 0).
ZEL_EXPORT ZelImage ZelImageBlur_calculateWeights(ZelImageBlur_Shape shape, ZelReal radius);

// Each returns null for a null image, the image itself for a radius below 0.0001, else a new
// image (count 0) with the input's colour depth and wrap mode. With expandBounds the result
// grows on every side by the reach of the blur. The mask (may be null) scales the blur by its
// lightness; quality in 0…1 trades taps for noise.
ZEL_EXPORT ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlur_Shape shape,
	bool expandBounds, ZelReal radius, ZelReal quality);
ZEL_EXPORT ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask,
	ZelImageBlur_Shape shape, bool symmetric, bool expandBounds, ZelReal radius, ZelReal quality, ZelReal angle);
// dispersion: 0 zooms towards or away from the centre, 1 rotates around it; symmetry: 0
// forward, 1 backward, 2 both. The centre is in the image's coordinates (-1…1 across).
ZEL_EXPORT ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlur_Shape shape,
	ZelInteger dispersion, ZelInteger symmetry, ZelPoint2d center, ZelReal radius, ZelReal quality, bool expandBounds);

// A Gaussian blur of the whole image, no mask, at full quality.
ZEL_EXPORT ZelImage ZelImage_blur(ZelImage image, ZelReal radius);

// Recolours the image through the colours by brightness (darkest: the first colour); amount
// mixes between the original (0) and the mapped colour (1). Returns the image itself for a
// null image or an empty or null list, else a new image (count 0).
ZEL_EXPORT ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, ZelReal amount);

ZEL_END_C
