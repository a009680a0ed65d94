// runtime/ZelRuntimeMain.h: the composition executable's main and the load-time constructor
// that records the main thread. Kept out of test programs, which bring their own main.
#pragma once

#include "platform/ZelExport.h"

ZEL_BEGIN_C

// Runs before main: records the main thread.
void ZelRuntimeMain_init(void) __attribute__((constructor));

ZEL_END_C
