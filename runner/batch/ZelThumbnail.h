// runner/batch/ZelThumbnail.h: a rendered image made smaller for a thumbnail, and whether an
// image shows anything at all. Pure pixel work; any thread.
#pragma once

#include "runner/ZelRunnerImage.h"

namespace zel::batch {

// The image scaled to `width` × `height` (each at most the image's own) by averaging, for each
// pixel of the result, the part of every source pixel it covers: a box filter over exact
// coverage, so that no detail aliases into a pattern the render did not have. The average is
// taken in linear light and of premultiplied colours, as light mixes, then written back as
// sRGB with straight alpha; the same image always gives the same bytes. Throws RunnerError
// (usage) for a size of 0 or larger than the image.
RunnerImage scaleDown(const RunnerImage &image, uint32_t width, uint32_t height);

// Whether every pixel of the image is the same: a program that drew nothing, or one colour.
bool isBlank(const RunnerImage &image);

}  // namespace zel::batch
