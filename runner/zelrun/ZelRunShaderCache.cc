// runner/zelrun/ZelRunShaderCache.cc: --shader-cache DIR, the GL driver's cache of compiled
// programs pointed at a folder that the tasks of a farm share, so that an array of tasks
// rendering one program compiles it once (runner/batch/ZelShaderCache.cc checks the folder and
// points the driver at it).
#include "runner/zelrun/ZelRun.h"

#include "runner/batch/ZelShaderCache.h"

namespace zel::run {

void useShaderCache(const std::string &folder)
{
	batch::useShaderCache("--shader-cache", folder);
}

}  // namespace zel::run
