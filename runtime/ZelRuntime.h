// runtime/ZelRuntime.h: the way into and out of the composition: the command line, the
// in-process start used by runners that load the composition, and the entry points through
// which node code and outside libraries act on the current run.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

// The current runtime state (a ZelRuntimeState), which the compiled composition reads to
// build its composition states. Set by zelInitInProcess.
ZEL_EXPORT extern void *zelRuntimeState;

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

// Entry points for node code and outside libraries. A null state means the current runtime
// state; without one they do nothing and answer the neutral value.
// Caller frees with free().
ZEL_EXPORT char *zelGetWorkingDirectory(ZelCompositionState *compositionState);
ZEL_EXPORT int zelGetRunnerPid(ZelCompositionState *compositionState);
ZEL_EXPORT void zelStopComposition(ZelCompositionState *compositionState);
ZEL_EXPORT void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void));
ZEL_EXPORT void zelDisableTermination(ZelCompositionState *compositionState);
ZEL_EXPORT void zelEnableTermination(ZelCompositionState *compositionState);
// Adds a fini callback to the composition current on the calling thread (or, with none
// current, to the current runtime state).
ZEL_EXPORT void ZelAddCompositionFiniCallback(void (*callback)(void));

ZEL_END_C

#ifdef __cplusplus
namespace zel {
// Whether the latest zelInitInProcess started the composition.
bool didCompositionStart();
}
#endif
