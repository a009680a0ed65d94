// runner/ZelRunnerPicture.h: pictures read from PNG and JPEG files, to hand to a
// composition's image inputs.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <string>

namespace zel {

// The largest file readPicture takes: far above any PNG or JPEG of the largest side.
constexpr size_t largestPictureFile = size_t(1) << 30;

// Reads a PNG or JPEG file (told apart by its first bytes, not by its name) as straight RGBA,
// top row first. Throws RunnerError (file) with the reason, which does not repeat the path,
// for a file that cannot be read, is neither format, is damaged, or is wider or higher than
// 16384 pixels; nothing is decoded past the size check.
RunnerImage readPicture(const std::string &path);

}  // namespace zel
