// platform/ZelExport.h: marks the names the design fixes as exported with C linkage and
// default visibility, so that dlsym finds them; everything else in libzel.so stays hidden.
#pragma once

#define ZEL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZEL_EXTERN_C extern "C"
#define ZEL_BEGIN_C extern "C" {
#define ZEL_END_C }
#else
#define ZEL_EXTERN_C
#define ZEL_BEGIN_C
#define ZEL_END_C
#endif
