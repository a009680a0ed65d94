// runner/ZelRunnerJpeg.h: JPEG pictures written in memory, for frames sent many times a
// second where a lossless picture costs too much to make.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <string>

namespace zel {

// How the colour is sampled: the full colour of every pixel, or colour at half the width and
// height (brightness stays whole), which is smaller and quicker to make.
enum class JpegSampling { full, half };

// A baseline JFIF JPEG of `quality` (1 to 100, clamped) of the image's colour, the alpha
// dropped with the image composited over black, as a page with a black background shows it.
// Throws std::runtime_error for an image that is empty, wider or higher than JPEG allows
// (65500), or whose pixels don't match its size.
std::string encodeJpeg(const RunnerImage &image, int quality, JpegSampling sampling = JpegSampling::half);
// The same from pixels in the surface layout (BGRA, premultiplied, bottom row first):
// premultiplied colour is already the colour over black, so nothing is converted, and the
// picture has its top row first as any picture does.
std::string encodeJpeg(const SurfacePixels &pixels, int quality, JpegSampling sampling = JpegSampling::half);
std::string encodeJpeg(const HeldSurface &surface, int quality, JpegSampling sampling = JpegSampling::half);

}  // namespace zel
