// platform/ZelEventLoopInternal.h: what the dispatch layer and the event loop tell each other
// about the main queue. Not exported.
#pragma once

namespace zel {

// Wakes a waiting ZelEventLoop_processEvent; async-signal-safe.
void eventLoopWake();
// Runs the main-queue blocks pending now, on the calling (main) thread.
void drainMainQueue();
bool mainQueueHasWork();

}
