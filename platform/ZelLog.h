// platform/ZelLog.h: the log every module writes its problems to (standard error, one line
// a message), with the call stack and a monotonic clock for timing. Callable from any thread.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>
#include <string_view>

ZEL_BEGIN_C

// Writes one message, prefixed with the file base name, line and function. The format
// carries no line end; one is added. A compiler's full name of a lambda as `function` (what
// ZEL_FUNCTION gives inside one) is written as the name of the function that holds the lambda.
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

namespace zel::logging {

// The function a log line names (folded as the code is compiled): __func__, except inside a
// lambda, where __func__ is "operator()" and the compiler's full name (__PRETTY_FUNCTION__),
// which begins with the enclosing function's, is given instead.
constexpr const char *function(const char *name, const char *fullName)
{
	const char *lambda = "operator()";
	for (int i = 0; name[i] == lambda[i]; ++i)
		if (!lambda[i])
			return fullName;
	return name;
}

// The name a log line writes for `function`: a plain name as it is; from a full name, the
// own name of the outermost named function in it ("ns::Thing::draw(int) const::<lambda()>"
// and Clang's "auto ns::Thing::draw(int)::(anonymous class)::operator()() const" give "draw");
// "operator()" for a lambda outside any function.
std::string_view functionName(std::string_view function);

}

// The calling function's name for the log, right inside lambdas too; for macros that pass
// their caller's name on (ZEL_GL_CHECK and the like).
#define ZEL_FUNCTION zel::logging::function(__func__, __PRETTY_FUNCTION__)

#define ZEL_LOG(...) ZelLog(__FILE_NAME__, __LINE__, ZEL_FUNCTION, __VA_ARGS__)
