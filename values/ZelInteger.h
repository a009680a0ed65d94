// values/ZelInteger.h: the signed 64-bit integer type of ports, with the two random families
// that other types build on: `random` (the system's cryptographic generator, not repeatable)
// and `randomWithState` (a caller-owned 48-bit state, repeatable for a given seed).
// All functions are reentrant; texts returned are the caller's (free), JSON values too
// (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

#include <stddef.h>
#include <stdint.h>

typedef int64_t ZelInteger;

ZEL_LIST_DECLARE_ORDERED(ZelInteger)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelInteger__moduleDetails;

ZEL_EXPORT ZelInteger ZelInteger_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelInteger_getJson(ZelInteger value);
ZEL_EXPORT char *ZelInteger_getSummary(ZelInteger value);
ZEL_EXPORT ZelInteger ZelInteger_makeFromString(const char *text);
ZEL_EXPORT char *ZelInteger_getString(ZelInteger value);
ZEL_EXPORT void ZelInteger_retain(ZelInteger value);
ZEL_EXPORT void ZelInteger_release(ZelInteger value);
ZEL_EXPORT bool ZelInteger_areEqual(ZelInteger a, ZelInteger b);
ZEL_EXPORT bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b);

// The smallest (largest) of `count` terms, and in `index` the 1-based position of its first
// occurrence; count 0 gives 0 and index 0. `index` may be null.
ZEL_EXPORT ZelInteger ZelInteger_min(const ZelInteger *terms, unsigned long count, unsigned long *index);
ZEL_EXPORT ZelInteger ZelInteger_max(const ZelInteger *terms, unsigned long count, unsigned long *index);

// Into the inclusive range between a and b, whichever is smaller.
ZEL_EXPORT ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger a, ZelInteger b);
ZEL_EXPORT ZelInteger ZelInteger_clamp(ZelInteger value, ZelInteger a, ZelInteger b);

// Uniform over the inclusive range between a and b; not repeatable.
ZEL_EXPORT ZelInteger ZelInteger_random(ZelInteger a, ZelInteger b);
// Unbiased draw below `upperBound` (0 for a bound below 2).
ZEL_EXPORT uint32_t ZelInteger_arc4random_uniform(uint32_t upperBound);

// The 48-bit state of the repeatable generator; word 0 holds the lowest bits.
ZEL_EXPORT void ZelInteger_setRandomState(unsigned short state[3], uint64_t seed);
ZEL_EXPORT ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger a, ZelInteger b);

// The value of one hexadecimal digit character; any other byte gives 0.
ZEL_EXPORT int8_t ZelInteger_makeFromHexByte(unsigned char byte);

ZEL_END_C
