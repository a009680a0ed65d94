// platform/ZelRuntimeUtilities.cc
#include "platform/ZelRuntimeUtilities.h"

uint64_t ZelRuntimeUtilities::hash(const char *text)
{
	uint64_t value = 0xcbf29ce484222325ull;
	// Null and empty text both give this starting value.
	if (!text)
		return value;
	// Unsigned, so bytes from 0x80 up aren't sign-extended.
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
		value ^= *c;
		value *= 0x100000001b3ull;
	}
	return value;
}
