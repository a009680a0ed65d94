// runner/batch/ZelShaderCache.h: the GL driver's cache of compiled programs pointed at a folder
// of the user's choosing (zelrun's --shader-cache, the Python package's shader_cache=), checked
// first: compiled code read from it runs as this user.
#pragma once

#include <string>

namespace zel::batch {

// Makes the folder when missing, refuses one (or its driver's subfolder) that every user may
// write or that belongs to another user than this one or root, and points the driver's cache
// at it for every composition this process starts from then on, through the environment they
// inherit. Throws RunnerError (usage) naming `option`, the folder and the reason. Changes the
// process's environment: call it before the threads that start compositions.
void useShaderCache(const std::string &option, const std::string &folder);

}  // namespace zel::batch
