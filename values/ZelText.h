// values/ZelText.h: immutable, reference-counted UTF-8 text, the value behind every text port,
// and the helpers that other types use to build their summaries (ZelText_format).
//
// A text made here is registered with the heap (deallocated with free) and comes back with a
// count of 0; holders retain and release it. A null text is a legal value, distinct from the
// empty text. Lengths and positions count UTF-16 code units (a character beyond U+FFFF counts
// two) and positions are 1-based. Text that is not valid UTF-8 has length 0 and most edits
// give the empty text. Texts may be read from any thread; case changes read the process's
// current locale at each call.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelInteger.h"
#include "values/ZelList.h"
#include "values/ZelTextCase.h"

#include <stddef.h>
#include <stdint.h>

typedef const char *ZelText;

ZEL_LIST_DECLARE_ORDERED(ZelText)

typedef enum {
	ZelTextComparison_Equals = 0,
	ZelTextComparison_Contains = 1,
	ZelTextComparison_BeginsWith = 2,
	ZelTextComparison_EndsWith = 3,
} ZelTextComparisonType;

typedef struct
{
	int32_t type;  // ZelTextComparisonType
	bool isCaseSensitive;
} ZelTextComparison;

typedef enum {
	ZelTextEllipsisPosition_Beginning = 0,
	ZelTextEllipsisPosition_End = 1,
} ZelTextEllipsisPosition;

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelText__moduleDetails;

ZEL_EXPORT ZelText ZelText_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelText_getJson(ZelText text);
ZEL_EXPORT char *ZelText_getSummary(ZelText text);
ZEL_EXPORT ZelText ZelText_makeFromString(const char *json);
ZEL_EXPORT char *ZelText_getString(ZelText text);
ZEL_EXPORT void ZelText_retain(ZelText text);
ZEL_EXPORT void ZelText_release(ZelText text);
ZEL_EXPORT bool ZelText_areEqual(ZelText a, ZelText b);
ZEL_EXPORT bool ZelText_isLessThan(ZelText a, ZelText b);
ZEL_EXPORT bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b);
ZEL_EXPORT bool ZelText_isLessThanNumeric(ZelText a, ZelText b);

// Construction. Each gives a new registered text (count 0) or, where stated, a null text.
ZEL_EXPORT ZelText ZelText_make(const char *bytes);
ZEL_EXPORT ZelText ZelText_makeWithMaxLength(const char *bytes, size_t maxByteCount);
// Null for null data, a count of 0 or bytes that are not valid UTF-8.
ZEL_EXPORT ZelText ZelText_makeFromData(const unsigned char *data, unsigned long byteCount);
// From `count` UTF-16 code units (the platform string).
ZEL_EXPORT ZelText ZelText_makeFromCFString(const uint16_t *units, int32_t count);
// From `count` code points; the empty text if any is not a Unicode scalar value.
ZEL_EXPORT ZelText ZelText_makeFromUtf32(const uint32_t *codePoints, size_t count);
// From NUL-terminated Mac OS Roman bytes; null for null input or a failed conversion.
ZEL_EXPORT ZelText ZelText_makeFromMacRoman(const char *bytes);
// printf-style formatting into plain allocated text, not registered. Caller frees with free().
ZEL_EXPORT char *ZelText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Inspection.
ZEL_EXPORT size_t ZelText_length(ZelText text);
ZEL_EXPORT size_t ZelText_byteCount(ZelText text);
ZEL_EXPORT bool ZelText_isEmpty(ZelText text);
ZEL_EXPORT bool ZelText_isASCII7(ZelText text);
ZEL_EXPORT bool ZelText_isValidUtf8(const unsigned char *bytes, unsigned long byteCount);
// The code points; caller frees the array with free(). An empty text gives count 0 and null.
ZEL_EXPORT uint32_t *ZelText_getUtf32Values(ZelText text, size_t *count);

// Editing. Results are new registered texts, except where a function may return its input
// itself (truncateWithEllipsis, replace, insert): compare before retaining or releasing.
ZEL_EXPORT ZelText ZelText_substring(ZelText text, int32_t startIndex, int32_t length);
ZEL_EXPORT ZelText ZelText_append(ZelText *texts, unsigned long count);
ZEL_EXPORT ZelText ZelText_truncateWithEllipsis(ZelText text, int32_t maxLength, ZelTextEllipsisPosition position);
ZEL_EXPORT ZelText ZelText_replace(ZelText text, ZelText stringToFind, ZelText replacement);
ZEL_EXPORT ZelText ZelText_insert(ZelText text, int32_t position, ZelText textToInsert);
ZEL_EXPORT ZelText ZelText_removeAt(ZelText text, int32_t startIndex, int32_t length);
ZEL_EXPORT ZelText ZelText_trim(ZelText text);
ZEL_EXPORT ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase);
// A new array of new texts (caller frees the array and owns the texts), or null (count
// untouched) for a null or invalid text or separator.
ZEL_EXPORT ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *partsCount);

// Searching and comparing. Positions are 1-based; 0 means not found.
ZEL_EXPORT size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startIndex);
ZEL_EXPORT size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern);
ZEL_EXPORT ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern);
ZEL_EXPORT bool ZelText_compare(ZelText text, ZelText pattern, ZelTextComparison comparison);

ZEL_END_C
