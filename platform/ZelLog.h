// platform/ZelLog.h: the log every module writes its problems to (standard error, one line
// a message), with the call stack and a monotonic clock for timing. Callable from any thread.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

// Writes one message, prefixed with the file base name, line and function. The format
// carries no line end; one is added.
ZEL_EXPORT void ZelLog(const char *file, int line, const char *function, const char *format, ...)
	__attribute__((format(printf, 4, 5)));

// Logs the calling thread's stack, one frame a line.
ZEL_EXPORT void ZelLog_backtrace(void);

// Seconds since a fixed origin (the first call in the process); never decreases.
ZEL_EXPORT double ZelLogGetElapsedTime(void);

// Whether extra diagnostic logging is wanted. Off unless turned on with ZelSetDebugEnabled.
ZEL_EXPORT bool ZelIsDebugEnabled(void);

ZEL_END_C

namespace zel {
void setDebugEnabled(bool enabled);
}

#define ZEL_LOG(...) ZelLog(__FILE_NAME__, __LINE__, __func__, __VA_ARGS__)
