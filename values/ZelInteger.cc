// values/ZelInteger.cc
#include "values/ZelInteger.h"

#include "values/ZelText.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <limits>

// Implements a 64-bit integer value type: conversion to and from JSON and text, comparison, range
// arithmetic and random draws. Text input is parsed as JSON first, and non-integer JSON then
// passes through a saturating conversion, so unreadable input ends as 0. Functions taking two
// bounds accept them in either order and treat both as inclusive. The random functions reject
// surplus draws before taking a remainder, which keeps results uniform. Repeatable draws keep
// their only state in the caller's array, which must be seeded first and is advanced by drawing.
const char *const ZelInteger__moduleDetails =
	"{ \"title\" : \"Integer\", \"description\" : \"A signed 64-bit integer.\", "
	"\"keywords\" : [ \"number\", \"signed\" ], \"version\" : \"1.0.0\" }";

namespace {

// Truncates toward zero; values beyond 64 bits saturate and NaN gives 0, rather than leave
// the conversion undefined.
ZelInteger truncateToInteger(long double value)
{
	// NaN alone differs from itself. It must be caught first, because both range tests below are
	// false for it and would let it reach the cast.
	if (value != value)
		return 0;
	// The bound is 2^63, one above the largest result, so equality must saturate too.
	if (value >= 9223372036854775808.0L)
		return std::numeric_limits<ZelInteger>::max();
	if (value <= -9223372036854775808.0L)
		return std::numeric_limits<ZelInteger>::min();
	return (ZelInteger)value;
}

// `better` must be strict: a tie then keeps the earlier term. For the minimum of {4, 2, 2} the
// result is 2 with index 2.
template <typename Better>
ZelInteger extreme(const ZelInteger *terms, unsigned long count, unsigned long *index, Better better)
{
	if (index)
		*index = 0;
	if (!terms || count == 0)
		return 0;
	unsigned long found = 0;
	for (unsigned long i = 1; i < count; ++i)
		if (better(terms[i], terms[found]))
			found = i;
	if (index)
		*index = found + 1;
	return terms[found];
}

uint64_t random64()
{
	uint64_t value;
	arc4random_buf(&value, sizeof value);
	return value;
}

// A non-negative draw of the repeatable generator; negative draws are thrown away rather
// than folded, so every 31-bit value is equally likely.
long nonNegativeDraw(unsigned short state[3])
{
	long draw;
	do
		draw = jrand48(state);
	while (draw < 0);
	return draw;
}

}

ZelInteger ZelInteger_makeFromJson(json_object *js)
{
	if (!js)
		return 0;
	// Integers bypass the text route, where a long double might not hold all 64 bits. Otherwise
	// the leading number counts: 2.9 gives 2, "12abc" gives 12 and true gives 0.
	if (json_object_is_type(js, json_type_int))
		return json_object_get_int64(js);
	const char *text = json_object_is_type(js, json_type_string)
		? json_object_get_string(js)
		: json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN);
	if (!text)
		return 0;
	return truncateToInteger(strtold(text, nullptr));
}

json_object *ZelInteger_getJson(ZelInteger value)
{
	return json_object_new_int64(value);
}

char *ZelInteger_getSummary(ZelInteger value)
{
	return ZelText_format("%lld", (long long)value);
}

ZelInteger ZelInteger_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelInteger value = ZelInteger_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelInteger_getString(ZelInteger value)
{
	return ZelInteger_getSummary(value);
}

// The list template's traits name retain and release for every element type, so a plain value
// needs these empty functions as well.
void ZelInteger_retain(ZelInteger)
{
}

void ZelInteger_release(ZelInteger)
{
}

bool ZelInteger_areEqual(ZelInteger a, ZelInteger b)
{
	return a == b;
}

bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b)
{
	return a < b;
}

ZelInteger ZelInteger_min(const ZelInteger *terms, unsigned long count, unsigned long *index)
{
	return extreme(terms, count, index, [](ZelInteger a, ZelInteger b) { return a < b; });
}

ZelInteger ZelInteger_max(const ZelInteger *terms, unsigned long count, unsigned long *index)
{
	return extreme(terms, count, index, [](ZelInteger a, ZelInteger b) { return a > b; });
}

ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger a, ZelInteger b)
{
	// 128 bits, so the full 64-bit range wraps without overflow.
	__int128 lo = a < b ? a : b;
	__int128 hi = a < b ? b : a;
	__int128 v = value;
	// With bounds 1 and 10 the width is 10, and 12 wraps to 1 + (12 - 10 - 1) % 10 = 2.
	__int128 width = hi - lo + 1;
	if (v > hi)
		return (ZelInteger)(lo + (v - hi - 1) % width);
	// The remainder keeps the dividend's sign, so it steps back from the upper bound: for 1 to 10,
	// 0 gives 10 and -1 gives 9.
	if (v < lo)
		return (ZelInteger)(hi + (v - lo + 1) % width);
	return value;
}

ZelInteger ZelInteger_clamp(ZelInteger value, ZelInteger a, ZelInteger b)
{
	ZelInteger lo = a < b ? a : b;
	ZelInteger hi = a < b ? b : a;
	ZelInteger t = value > lo ? value : lo;
	return t < hi ? t : hi;
}

ZelInteger ZelInteger_random(ZelInteger a, ZelInteger b)
{
	if (a == b)
		return a;
	ZelInteger lo = a < b ? a : b;
	ZelInteger hi = a < b ? b : a;
	// Unsigned subtraction gives the distance even where the signed one would overflow. The full
	// range has 2^64 values, which wraps to 0.
	uint64_t width = (uint64_t)hi - (uint64_t)lo + 1;
	uint64_t offset;
	if (width != 0 && width <= UINT32_MAX) {
		offset = ZelInteger_arc4random_uniform((uint32_t)width);
	} else if (width == 0) {
		// The whole 64-bit range.
		offset = random64();
	} else {
		// Ranges wider than 32 bits would otherwise be cut to their low 32 bits and miss
		// most of their values; the same unbiased rejection, on 64-bit draws.
		uint64_t threshold = (0 - width) % width;
		do
			offset = random64();
		while (offset < threshold);
		offset %= width;
	}
	return (ZelInteger)((uint64_t)lo + offset);
}

uint32_t ZelInteger_arc4random_uniform(uint32_t upperBound)
{
	// This also keeps a bound of 0 away from the remainder operations below.
	if (upperBound < 2)
		return 0;
	// This equals 2^32 modulo the bound. For 10 it is 6, so draws 0 to 5 are rejected and the
	// remaining 4294967290 split evenly over ten results.
	uint32_t threshold = (0 - upperBound) % upperBound;
	uint32_t draw;
	do
		draw = arc4random();
	while (draw < threshold);
	return draw % upperBound;
}

void ZelInteger_setRandomState(unsigned short state[3], uint64_t seed)
{
	// Bits 48 and up of the seed are dropped, so seeds differing only there give the same
	// sequence.
	state[0] = seed & 0xffff;
	state[1] = (seed >> 16) & 0xffff;
	state[2] = (seed >> 32) & 0xffff;
}

ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger a, ZelInteger b)
{
	// Equal bounds consume no draw, leaving the state unchanged.
	if (a == b)
		return a;
	ZelInteger lo = a < b ? a : b;
	ZelInteger hi = a < b ? b : a;
	unsigned __int128 n = (unsigned __int128)((uint64_t)hi - (uint64_t)lo) + 1;
	constexpr unsigned __int128 drawRange = (unsigned __int128)1 << 31;
	if (n <= drawRange) {
		// For ten values the limit is 2147483640; the eight draws from there up would favour the
		// low results. Changing which draws are rejected would alter the sequence a seed produces.
		long limit = (long)((drawRange / n) * n);
		long draw;
		do
			draw = jrand48(state);
		while (draw < 0 || draw >= limit);
		return (ZelInteger)((uint64_t)lo + (uint64_t)(draw % (long)n));
	}
	// A range wider than one draw would leave the limit at 0 and never end: join three
	// non-negative draws (93 bits) and reject above the largest multiple of the width.
	constexpr unsigned __int128 wideRange = (unsigned __int128)1 << 93;
	// The width is at most 2^64, so this limit is never 0.
	unsigned __int128 limit = (wideRange / n) * n;
	unsigned __int128 draw;
	do {
		draw = 0;
		for (int i = 0; i < 3; ++i)
			draw = (draw << 31) | (unsigned __int128)nonNegativeDraw(state);
	} while (draw >= limit);
	return (ZelInteger)((uint64_t)lo + (uint64_t)(draw % n));
}

int8_t ZelInteger_makeFromHexByte(unsigned char byte)
{
	// Entries left out are zero, and an unsigned byte cannot index past the table. A result of 0
	// does not tell the digit 0 from an invalid byte.
	static const int8_t table[256] = {
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,
		0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	};
	return table[byte];
}
