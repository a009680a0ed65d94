// platform/ZelGlLayer.cc: the GL platform's entries in the runtime's hook table
// (ZelGlHooks.h), filled as the library or program that holds this file loads.
#include "platform/ZelGlContext.h"
#include "platform/ZelGlHooks.h"
#include "platform/ZelIoSurface.h"
#include "platform/ZelSurfaceFormat.h"

#include <cstdint>

namespace {

// For a forced quit, which skips the exit handler that takes this process's surfaces out of
// the system. Found by a scan rather than through the surface pool, whose lock the hung work
// may hold.
void unlinkSurfacesOfProcess(pid_t pid)
{
	for (uint32_t identifier : zel::surfacesOfProcess(static_cast<uint32_t>(pid))) {
		if (ZelIoSurface surface = ZelIoSurface_lookup(identifier)) {
			ZelIoSurface_unlink(surface);
			ZelIoSurface_release(surface);
		}
	}
}

[[maybe_unused]] const bool installedAtLoad = [] {
	zel::glHooks::install({ZelGlContext_prepare, ZelGlContext_waitUntilPrepared, unlinkSurfacesOfProcess});
	return true;
}();

}
