// runner/cube/ZelCubeInputs.h: a channel's cube map or volume read from its files, as the
// picture that goes to the composition's channel input. The result is a RunnerImage whose
// `texels` names the form (graphics/ZelImageTexels.h: a cube map's six faces one after another,
// or a volume's texels) and whose bytes makeInterprocessImage hands over as they are, in shared
// memory. Any thread; each call reads its own files.
#pragma once

#include "runner/ZelRunnerImage.h"
#include "runner/cube/ZelCubeFolderForm.h"

#include <array>
#include <string>

namespace zel::cube {

// The cube map whose faces are the six `files` (file order: +X, −X, +Y, −Y, +Z, −Z), PNG or
// JPEG, square and of one size, at most 8192 pixels a side; `vflip` as the reading channel's
// sampler has it. `where` names the option or the pass and channel ("--channel0-cube",
// "Image channel 2") for messages. Throws RunnerError (input) naming `where` and the file for
// a missing face, one that is not a picture, faces of different sizes or not square;
// (interrupted) once `interruptFd` is readable.
RunnerImage readCubeMap(const std::array<std::string, 6> &files, bool vflip, const std::string &where, int interruptFd);

// The volume in `path`: the site's format (with its header), or with `raw` the texels alone of
// the size and channels it gives. Throws RunnerError (input) naming `where` and the file for
// one that cannot be read or is not a volume, with why.
RunnerImage readVolume(const std::string &path, const VolumeValue *raw, const std::string &where, int interruptFd);

}
