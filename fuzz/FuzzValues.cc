// fuzz/FuzzValues.cc: every value type read from arbitrary text, as a port value set by a
// runner arrives. The first byte picks the type; the rest is the text. Each value read is
// written back, summarised, and read again: the text it writes must read back to itself.
#include "values/ZelBoolean.h"
#include "values/ZelColor.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageWrapMode.h"
#include "values/ZelInteger.h"
#include "graphics/ZelMesh.h"
#include "values/ZelPoint2d.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"
#include "values/ZelTextCase.h"
#include "values/ZelTime.h"
#include "values/ZelTimeUnit.h"
#include "values/ZelTransform.h"
#include "values/ZelTransform2d.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// Reads, writes back and summarises; with `roundTrips`, the written text must read back to a
// value that writes the same text.
#define ZEL_FUZZ_TYPE(T, roundTrips) \
	[](const char *text) { \
		T value = T##_makeFromString(text); \
		T##_retain(value); \
		std::string written = taken(T##_getString(value)); \
		free(T##_getSummary(value)); \
		T again = T##_makeFromString(written.c_str()); \
		T##_retain(again); \
		std::string rewritten = taken(T##_getString(again)); \
		if ((roundTrips) && written != rewritten) { \
			fprintf(stderr, "%s: \"%s\" read back as \"%s\"\n", #T, written.c_str(), rewritten.c_str()); \
			abort(); \
		} \
		T##_release(again); \
		T##_release(value); \
	}

using Reader = void (*)(const char *);

const Reader readers[] = {
	ZEL_FUZZ_TYPE(ZelInteger, true),
	ZEL_FUZZ_TYPE(ZelReal, true),
	ZEL_FUZZ_TYPE(ZelBoolean, true),
	ZEL_FUZZ_TYPE(ZelText, true),
	ZEL_FUZZ_TYPE(ZelTextCase, true),
	ZEL_FUZZ_TYPE(ZelColor, true),
	ZEL_FUZZ_TYPE(ZelPoint2d, true),
	ZEL_FUZZ_TYPE(ZelPoint3d, true),
	ZEL_FUZZ_TYPE(ZelPoint4d, true),
	ZEL_FUZZ_TYPE(ZelImageColorDepth, true),
	ZEL_FUZZ_TYPE(ZelImageWrapMode, true),
	ZEL_FUZZ_TYPE(ZelTime, true),
	ZEL_FUZZ_TYPE(ZelTimeUnit, true),
	ZEL_FUZZ_TYPE(ZelTransform, false),
	ZEL_FUZZ_TYPE(ZelTransform2d, false),
	ZEL_FUZZ_TYPE(ZelMesh, false),
	ZEL_FUZZ_TYPE(ZelList_ZelInteger, true),
	ZEL_FUZZ_TYPE(ZelList_ZelReal, true),
	ZEL_FUZZ_TYPE(ZelList_ZelBoolean, true),
	ZEL_FUZZ_TYPE(ZelList_ZelText, true),
	ZEL_FUZZ_TYPE(ZelList_ZelTextCase, true),
	ZEL_FUZZ_TYPE(ZelList_ZelColor, true),
	ZEL_FUZZ_TYPE(ZelList_ZelPoint2d, true),
	ZEL_FUZZ_TYPE(ZelList_ZelPoint3d, true),
	ZEL_FUZZ_TYPE(ZelList_ZelPoint4d, true),
	ZEL_FUZZ_TYPE(ZelList_ZelImageColorDepth, true),
	ZEL_FUZZ_TYPE(ZelList_ZelImageWrapMode, true),
	ZEL_FUZZ_TYPE(ZelList_ZelTime, true),
	ZEL_FUZZ_TYPE(ZelList_ZelTimeUnit, true),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	Reader read = readers[data[0] % (sizeof readers / sizeof readers[0])];
	std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	read(text.c_str());
	return 0;
}
