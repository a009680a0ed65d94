// platform/ZelApp.h: the process's main thread and the framework folders where the
// licence texts live.
#pragma once

#include "platform/ZelExport.h"

#include <pthread.h>

ZEL_BEGIN_C

// The main thread: recorded when libzel.so loads, and again by the executable's own
// load-time constructor.
ZEL_EXPORT extern pthread_t ZelApp_mainThread;

// The folder that holds Zel.framework (the folder of the executable, else of libzel.so),
// or the empty text. Never null; not to be freed.
ZEL_EXPORT const char *ZelApp_getZelFrameworkPath(void);
// The folder that holds ZelRunner.framework, or the empty text. Never null; not freed.
ZEL_EXPORT const char *ZelApp_getZelRunnerFrameworkPath(void);

ZEL_END_C
