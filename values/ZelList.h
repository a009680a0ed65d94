// values/ZelList.h: the C interface of the lists, `ZelList_T`, a reference-counted, growable array
// of values of one element type T, stored by value and contiguously. Each element type's own
// header declares its list with one of the macros below, right after the element type:
//
//     typedef int64_t ZelInteger;
//     ZEL_LIST_DECLARE_ORDERED(ZelInteger)     // element type has areEqual and isLessThan
//     ZEL_LIST_DECLARE(ZelTextCase)             // element type without an order
//
// The functions themselves are made by the template in values/ZelListImpl.h (see there for
// how to instantiate it for a new element type in a few lines).
//
// Ownership: a list is registered with the heap with a count of 0; holders retain and release
// it with ZelList_T_retain / ZelList_T_release. A null list reads as empty, and editing
// operations do nothing on it. For heap element types (text, image) the list holds one
// reference to each element it contains; elements read out of a list are lent, not retained.
// Positions are 1-based. A list has no lock: it may be read from several threads at once,
// but is changed by one holder at a time.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>
#include <stdint.h>

struct json_object;

// Creation, access, reordering and the type contract: every list has these.
#define ZEL_LIST_DECLARE(T) \
	typedef struct ZelListData_##T *ZelList_##T; \
	ZEL_BEGIN_C \
	ZEL_EXPORT extern const char *const ZelList_##T##__moduleDetails; \
	ZEL_EXPORT ZelList_##T ZelListCreate_##T(void); \
	ZEL_EXPORT ZelList_##T ZelListCreateWithCount_##T(unsigned long count); \
	ZEL_EXPORT ZelList_##T ZelListCopy_##T(ZelList_##T list); \
	ZEL_EXPORT unsigned long ZelListGetCount_##T(ZelList_##T list); \
	ZEL_EXPORT T *ZelListGetData_##T(ZelList_##T list); \
	ZEL_EXPORT T ZelListGetValue_##T(ZelList_##T list, unsigned long index); \
	ZEL_EXPORT void ZelListSetValue_##T(ZelList_##T list, T value, unsigned long index, bool expandListIfNeeded); \
	ZEL_EXPORT void ZelListInsertValue_##T(ZelList_##T list, T value, unsigned long index); \
	ZEL_EXPORT void ZelListPrependValue_##T(ZelList_##T list, T value); \
	ZEL_EXPORT void ZelListAppendValue_##T(ZelList_##T list, T value); \
	ZEL_EXPORT void ZelListExchangeValues_##T(ZelList_##T list, unsigned long indexA, unsigned long indexB); \
	ZEL_EXPORT void ZelListShuffle_##T(ZelList_##T list, double chaos); \
	ZEL_EXPORT void ZelListReverse_##T(ZelList_##T list); \
	ZEL_EXPORT ZelList_##T ZelListSubset_##T(ZelList_##T list, long start, unsigned long count); \
	ZEL_EXPORT void ZelListRemoveFirstValue_##T(ZelList_##T list); \
	ZEL_EXPORT void ZelListRemoveLastValue_##T(ZelList_##T list); \
	ZEL_EXPORT void ZelListRemoveAll_##T(ZelList_##T list); \
	ZEL_EXPORT void ZelListRemoveValue_##T(ZelList_##T list, unsigned long index); \
	ZEL_EXPORT ZelList_##T ZelList_##T##_makeFromJson(struct json_object *js); \
	ZEL_EXPORT struct json_object *ZelList_##T##_getJson(ZelList_##T list); \
	ZEL_EXPORT char *ZelList_##T##_getSummary(ZelList_##T list); \
	ZEL_EXPORT ZelList_##T ZelList_##T##_makeFromString(const char *text); \
	ZEL_EXPORT char *ZelList_##T##_getString(ZelList_##T list); \
	ZEL_EXPORT void ZelList_##T##_retain(ZelList_##T list); \
	ZEL_EXPORT void ZelList_##T##_release(ZelList_##T list); \
	ZEL_END_C

// Sorting, duplicate removal and list comparison: only for element types with an order.
#define ZEL_LIST_DECLARE_ORDERED(T) \
	ZEL_LIST_DECLARE(T) \
	ZEL_BEGIN_C \
	ZEL_EXPORT void ZelListSort_##T(ZelList_##T list); \
	ZEL_EXPORT ZelList_##T ZelListRemoveDuplicates_##T(ZelList_##T list); \
	ZEL_EXPORT bool ZelList_##T##_areEqual(ZelList_##T a, ZelList_##T b); \
	ZEL_EXPORT bool ZelList_##T##_isLessThan(ZelList_##T a, ZelList_##T b); \
	ZEL_END_C

// The interprocess form, for element types that have one (images).
#define ZEL_LIST_DECLARE_INTERPROCESS(T) \
	ZEL_BEGIN_C \
	ZEL_EXPORT struct json_object *ZelList_##T##_getInterprocessJson(ZelList_##T list); \
	ZEL_EXPORT char *ZelList_##T##_getInterprocessString(ZelList_##T list); \
	ZEL_END_C
