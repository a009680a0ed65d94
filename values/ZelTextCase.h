// values/ZelTextCase.h: the text casing styles that ZelText_changeCase applies, an enumeration
// whose values the runner offers as a menu (getAllowedValues).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"

#include <stdint.h>

typedef enum {
	ZelTextCase_LowercaseAll = 0,
	ZelTextCase_UppercaseAll = 1,
	ZelTextCase_UppercaseFirstLetterWord = 2,
	ZelTextCase_UppercaseFirstLetterSentence = 3,
} ZelTextCase;

ZEL_LIST_DECLARE(ZelTextCase)

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelTextCase__moduleDetails;

ZEL_EXPORT ZelTextCase ZelTextCase_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelTextCase_getJson(ZelTextCase value);
ZEL_EXPORT char *ZelTextCase_getSummary(ZelTextCase value);
ZEL_EXPORT ZelTextCase ZelTextCase_makeFromString(const char *text);
ZEL_EXPORT char *ZelTextCase_getString(ZelTextCase value);
ZEL_EXPORT void ZelTextCase_retain(ZelTextCase value);
ZEL_EXPORT void ZelTextCase_release(ZelTextCase value);
// Every value in menu order. The caller retains and releases the list.
ZEL_EXPORT ZelList_ZelTextCase ZelTextCase_getAllowedValues(void);

ZEL_END_C
