// runtime/ZelRuntime.h: the way into and out of the composition: the command line and the
// in-process start used by runners that load the composition. What node code and outside
// libraries call while it runs is in ZelRuntimeEntryPoints.h.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

// Parses the command line and starts the composition. Exits for --help and --zel-licenses.
ZEL_EXPORT void zelInit(int argc, char **argv);

// Starts the composition in the calling process. `zmqContext` may be null (a new one is
// made); `workingDirectory` empty means the current directory; `compositionBinaryHandle` is a
// dlopen handle of the file that holds the composition; `runtimeState` is that of the
// composition this one replaces, or null. On failure the reason is logged and nothing starts.
ZEL_EXPORT void zelInitInProcess(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
	int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
	void *compositionBinaryHandle, void *runtimeState, bool doAppInit);
// Finalises the current runtime state and returns it, for the next zelInitInProcess or for
// zelFiniRuntimeState.
ZEL_EXPORT void *zelFini(void);
// Deletes a runtime state with its persistent state; null is ignored.
ZEL_EXPORT void zelFiniRuntimeState(void *runtimeState);
// True also when there is no runtime state at all, or the latest start failed.
ZEL_EXPORT bool zelIsCurrentCompositionStopped(void);

ZEL_END_C

#ifdef __cplusplus
namespace zel {
// Whether the latest zelInitInProcess started the composition.
bool didCompositionStart();
// Waits for the GL driver that zelInit may have begun to load for a composition that draws;
// main calls it before it returns, so that no thread is inside the driver as the process exits.
void finishPreparingGl();
}
#endif
