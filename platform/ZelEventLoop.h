// platform/ZelEventLoop.h: the main thread's event loop, which runs the main queue's blocks,
// and the process's signal handling.
#pragma once

#include "platform/ZelDispatch.h"
#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

// Main thread only. Mode 0 waits for the next event (a main-queue block, a signal, or
// ZelEventLoop_break) and handles what is pending; mode 1 handles what is pending without
// waiting.
ZEL_EXPORT void ZelEventLoop_processEvent(int mode);
// From any thread: wakes a waiting mode-0 call, which then returns.
ZEL_EXPORT void ZelEventLoop_break(void);
// SIGINT and SIGTERM ask the composition to stop cleanly (through the termination handler);
// a second one ends the process at once.
ZEL_EXPORT void ZelEventLoop_installSignalHandlers(void);
// Nothing to do on this platform.
ZEL_EXPORT void ZelEventLoop_disableAppNap(void);
ZEL_EXPORT bool ZelEventLoop_mayBeTerminated(void);
// The attribute for serial queues of user-interactive quality of service.
ZEL_EXPORT ZelDispatchQueueAttribute ZelEventLoop_getDispatchInteractiveAttribute(void);

ZEL_END_C

#ifdef __cplusplus
#include <functional>

namespace zel {

// What a first SIGINT or SIGTERM does, run on the main thread inside processEvent. Without
// one, the signal ends the process.
void setTerminationHandler(std::function<void()> handler);

}
#endif
