// values/ZelListImpl.h: the one list template behind every `ZelList_T`, and the macros that
// instantiate it for an element type and export its C functions.
//
// To give a new element type T a list (in T's own source file, or one file for several):
//
//   1. In T's header, after the typedef of T, declare the C interface:
//          #include "values/ZelList.h"
//          ZEL_LIST_DECLARE_ORDERED(T)       // T has T_areEqual and T_isLessThan
//      or  ZEL_LIST_DECLARE(T)               // T has no order (enumerations without one)
//      and, for types with an interprocess form, also ZEL_LIST_DECLARE_INTERPROCESS(T).
//   2. In one .cc file (C++), at global scope, after including T's header and this one:
//          ZEL_LIST_DEFINE_ORDERED(T, false)   // or ZEL_LIST_DEFINE(T, false)
//      The second argument says whether the list holds a reference to each element: true for
//      heap types (the list then calls T_retain when an element enters and T_release when it
//      leaves), false for plain values. For the interprocess form add
//          ZEL_LIST_DEFINE_INTERPROCESS(T)
//      which uses T_getInterprocessJson.
//   The element type must provide T_makeFromJson (whose answer for null JSON is the default
//   value), T_getJson, T_getSummary, T_retain, T_release, and for ordered lists T_areEqual and
//   T_isLessThan, all with C linkage; the object file links json-c.
//   Example: type/ZelListValues.cc instantiates the lists of the scalar, text, colour and
//   point types.
#pragma once

#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "values/ZelInteger.h"
#include "values/ZelList.h"
#include "values/ZelText.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel {

template <typename Element>
struct ListStorage
{
	std::vector<Element> items;
};

// Traits: Element; Storage (the C-visible struct, derived from ListStorage<Element>);
// retainsElements; makeFromJson, getJson, getSummary, retain, release; and, for the ordered
// operations, areEqual and isLessThan.
template <typename Traits>
struct List
{
	using Element = typename Traits::Element;
	using Storage = typename Traits::Storage;

	static constexpr size_t summaryItemLimit = 20;
	static constexpr size_t summaryCharacterLimit = 400;

	static void take(const Element &value)
	{
		if constexpr (Traits::retainsElements)
			Traits::retain(value);
	}
	static void drop(const Element &value)
	{
		if constexpr (Traits::retainsElements)
			Traits::release(value);
	}

	static Storage *create()
	{
		Storage *list = new Storage;
		ZelRegister(list, destroy);
		return list;
	}

	static void destroy(void *value)
	{
		Storage *list = static_cast<Storage *>(value);
		removeAll(list);
		delete list;
	}

	// New elements are all-zero bits. A size the machine cannot hold is logged and refused
	// rather than let an exception cross the C boundary.
	static bool grow(Storage *list, size_t count)
	{
		try {
			list->items.resize(count);
			return true;
		} catch (const std::exception &) {
			ZEL_LOG("can't grow a list to %zu elements", count);
			return false;
		}
	}

	static Storage *createWithCount(unsigned long count)
	{
		Storage *list = create();
		grow(list, count);
		return list;
	}

	static Storage *copy(Storage *list)
	{
		if (!list)
			return nullptr;
		Storage *result = create();
		result->items = list->items;
		for (const Element &value : result->items)
			take(value);
		return result;
	}

	static unsigned long count(Storage *list) { return list ? list->items.size() : 0; }

	static Element *data(Storage *list)
	{
		return list && !list->items.empty() ? list->items.data() : nullptr;
	}

	// Index 0 means the first element and an index past the end the last one.
	static size_t clampedPosition(Storage *list, unsigned long index)
	{
		if (index == 0)
			return 0;
		if (index > list->items.size())
			return list->items.size() - 1;
		return index - 1;
	}

	static Element getValue(Storage *list, unsigned long index)
	{
		if (!list || list->items.empty())
			return Traits::makeFromJson(nullptr);
		return list->items[clampedPosition(list, index)];
	}

	static void setValue(Storage *list, Element value, unsigned long index, bool expand)
	{
		if (!list || (!expand && list->items.empty()))
			return;
		size_t position = index == 0 ? 0 : index - 1;
		if (!expand || position < list->items.size()) {
			position = std::min(position, list->items.size() - 1);
			take(value);
			drop(list->items[position]);
			list->items[position] = value;
			return;
		}
		if (position == SIZE_MAX || !grow(list, position + 1))
			return;
		take(value);
		list->items[position] = value;
	}

	static void insertValue(Storage *list, Element value, unsigned long index)
	{
		if (!list)
			return;
		take(value);
		if (index > list->items.size())
			list->items.push_back(value);
		else
			list->items.insert(list->items.begin() + (index == 0 ? 0 : index - 1), value);
	}

	static void appendValue(Storage *list, Element value)
	{
		if (!list)
			return;
		take(value);
		list->items.push_back(value);
	}

	static void exchangeValues(Storage *list, unsigned long a, unsigned long b)
	{
		if (!list || list->items.empty())
			return;
		std::swap(list->items[clampedPosition(list, a)], list->items[clampedPosition(list, b)]);
	}

	static void shuffle(Storage *list, double chaos)
	{
		if (!list || list->items.empty())
			return;
		if (std::isnan(chaos))
			chaos = 0;
		chaos = std::clamp(chaos, 0.0, 1.0);
		size_t n = list->items.size();
		for (size_t i = 0; (double)i < (double)n * chaos; ++i) {
			size_t j = ZelInteger_random((ZelInteger)i, (ZelInteger)(n - 1));
			std::swap(list->items[i], list->items[j]);
		}
	}

	static void reverse(Storage *list)
	{
		if (list)
			std::reverse(list->items.begin(), list->items.end());
	}

	static Storage *subset(Storage *list, long start, unsigned long count)
	{
		if (!list || list->items.empty())
			return nullptr;
		// Wide arithmetic, so that extreme starts and counts neither wrap nor overflow.
		__int128 first = std::max<__int128>((__int128)start - 1, 0);
		__int128 last = std::min<__int128>((__int128)start + (__int128)count - 2, (__int128)list->items.size() - 1);
		if (last < first)
			return nullptr;
		Storage *result = create();
		result->items.assign(list->items.begin() + (size_t)first, list->items.begin() + (size_t)last + 1);
		for (const Element &value : result->items)
			take(value);
		return result;
	}

	static void removeAt(Storage *list, size_t position)
	{
		Element value = list->items[position];
		list->items.erase(list->items.begin() + position);
		drop(value);
	}

	static void removeFirstValue(Storage *list)
	{
		if (list && !list->items.empty())
			removeAt(list, 0);
	}

	static void removeLastValue(Storage *list)
	{
		if (list && !list->items.empty())
			removeAt(list, list->items.size() - 1);
	}

	static void removeAll(Storage *list)
	{
		if (!list)
			return;
		while (!list->items.empty())
			removeAt(list, list->items.size() - 1);
	}

	static void removeValue(Storage *list, unsigned long index)
	{
		if (!list || index == 0 || index > list->items.size())
			return;
		removeAt(list, index - 1);
	}

	static void sort(Storage *list)
	{
		if (!list || list->items.size() < 2)
			return;
		// A merge sort stays inside the array even when the element order is not a strict
		// weak order (reals with NaN, colours compared with a tolerance elsewhere).
		std::stable_sort(list->items.begin(), list->items.end(),
			[](const Element &a, const Element &b) { return Traits::isLessThan(a, b); });
	}

	static Storage *removeDuplicates(Storage *list)
	{
		if (!list || list->items.empty())
			return nullptr;
		Storage *result = create();
		for (const Element &value : list->items) {
			bool seen = std::any_of(result->items.begin(), result->items.end(),
				[&](const Element &kept) { return Traits::areEqual(kept, value); });
			if (!seen) {
				take(value);
				result->items.push_back(value);
			}
		}
		return result;
	}

	static Storage *makeFromJson(json_object *js)
	{
		Storage *list = create();
		if (json_object_get_type(js) != json_type_array)
			return list;
		size_t n = json_object_array_length(js);
		list->items.reserve(n);
		for (size_t i = 0; i < n; ++i) {
			Element value = Traits::makeFromJson(json_object_array_get_idx(js, i));
			take(value);
			list->items.push_back(value);
		}
		return list;
	}

	static json_object *getJson(Storage *list)
	{
		json_object *array = json_object_new_array();
		if (list)
			for (const Element &value : list->items)
				json_object_array_add(array, Traits::getJson(value));
		return array;
	}

	template <typename MakeJson>
	static char *jsonText(Storage *list, MakeJson makeJson)
	{
		json_object *js = makeJson(list);
		char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
		json_object_put(js);
		return text;
	}

	static char *getString(Storage *list) { return jsonText(list, getJson); }

	static Storage *makeFromString(const char *text)
	{
		json_object *js = text ? json_tokener_parse(text) : nullptr;
		Storage *list = makeFromJson(js);
		json_object_put(js);
		return list;
	}

	static bool isBlank(const char *text)
	{
		for (; *text; ++text)
			if (!isspace((unsigned char)*text))
				return false;
		return true;
	}

	static char *getSummary(Storage *list)
	{
		size_t n = count(list);
		if (n == 0)
			return strdup("(empty list)");
		std::string summary = "List containing " + std::to_string(n) + " item" + (n == 1 ? "" : "s") + ": <ul>";
		size_t k = 1;
		size_t characters = 0;
		for (; k <= n && k <= summaryItemLimit && characters <= summaryCharacterLimit; ++k) {
			char *item = Traits::getSummary(list->items[k - 1]);
			if (!item || isBlank(item))
				summary += "<li>&nbsp;</li>";
			else
				summary += std::string("<li>") + item + "</li>";
			characters += item ? strlen(item) : 0;
			free(item);
		}
		if (k <= n)
			summary += "<li>…</li>";
		summary += "</ul>";
		return strdup(summary.c_str());
	}

	static bool areEqual(Storage *a, Storage *b)
	{
		if (a == b)
			return true;
		if (!a || !b || a->items.size() != b->items.size())
			return false;
		for (size_t i = 0; i < a->items.size(); ++i)
			if (!Traits::areEqual(a->items[i], b->items[i]))
				return false;
		return true;
	}

	static bool isLessThan(Storage *a, Storage *b)
	{
		if (!a || !b)
			return !a && b;
		if (a->items.size() != b->items.size())
			return a->items.size() < b->items.size();
		for (size_t i = 0; i < a->items.size(); ++i) {
			if (Traits::isLessThan(a->items[i], b->items[i]))
				return true;
			if (Traits::isLessThan(b->items[i], a->items[i]))
				return false;
		}
		return false;
	}
};

}

#define ZEL_LIST_DEFINE(T, retains) \
	struct ZelListData_##T : zel::ListStorage<T> \
	{ \
	}; \
	namespace { \
	struct ZelListTraits_##T \
	{ \
		using Element = T; \
		using Storage = ZelListData_##T; \
		static constexpr bool retainsElements = retains; \
		static T makeFromJson(json_object *js) { return T##_makeFromJson(js); } \
		static json_object *getJson(T value) { return T##_getJson(value); } \
		static char *getSummary(T value) { return T##_getSummary(value); } \
		static void retain(T value) { T##_retain(value); } \
		static void release(T value) { T##_release(value); } \
	}; \
	using ZelListOf_##T = zel::List<ZelListTraits_##T>; \
	} \
	const char *const ZelList_##T##__moduleDetails = "{ \"title\" : \"List of " #T " elements\", \"keywords\" : [ ], " \
		"\"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelInteger\", \"" #T "\" ] }"; \
	ZelList_##T ZelListCreate_##T(void) { return ZelListOf_##T::create(); } \
	ZelList_##T ZelListCreateWithCount_##T(unsigned long count) { return ZelListOf_##T::createWithCount(count); } \
	ZelList_##T ZelListCopy_##T(ZelList_##T list) { return ZelListOf_##T::copy(list); } \
	unsigned long ZelListGetCount_##T(ZelList_##T list) { return ZelListOf_##T::count(list); } \
	T *ZelListGetData_##T(ZelList_##T list) { return ZelListOf_##T::data(list); } \
	T ZelListGetValue_##T(ZelList_##T list, unsigned long index) { return ZelListOf_##T::getValue(list, index); } \
	void ZelListSetValue_##T(ZelList_##T list, T value, unsigned long index, bool expandListIfNeeded) \
	{ \
		ZelListOf_##T::setValue(list, value, index, expandListIfNeeded); \
	} \
	void ZelListInsertValue_##T(ZelList_##T list, T value, unsigned long index) { ZelListOf_##T::insertValue(list, value, index); } \
	void ZelListPrependValue_##T(ZelList_##T list, T value) { ZelListOf_##T::insertValue(list, value, 0); } \
	void ZelListAppendValue_##T(ZelList_##T list, T value) { ZelListOf_##T::appendValue(list, value); } \
	void ZelListExchangeValues_##T(ZelList_##T list, unsigned long a, unsigned long b) { ZelListOf_##T::exchangeValues(list, a, b); } \
	void ZelListShuffle_##T(ZelList_##T list, double chaos) { ZelListOf_##T::shuffle(list, chaos); } \
	void ZelListReverse_##T(ZelList_##T list) { ZelListOf_##T::reverse(list); } \
	ZelList_##T ZelListSubset_##T(ZelList_##T list, long start, unsigned long count) { return ZelListOf_##T::subset(list, start, count); } \
	void ZelListRemoveFirstValue_##T(ZelList_##T list) { ZelListOf_##T::removeFirstValue(list); } \
	void ZelListRemoveLastValue_##T(ZelList_##T list) { ZelListOf_##T::removeLastValue(list); } \
	void ZelListRemoveAll_##T(ZelList_##T list) { ZelListOf_##T::removeAll(list); } \
	void ZelListRemoveValue_##T(ZelList_##T list, unsigned long index) { ZelListOf_##T::removeValue(list, index); } \
	ZelList_##T ZelList_##T##_makeFromJson(json_object *js) { return ZelListOf_##T::makeFromJson(js); } \
	json_object *ZelList_##T##_getJson(ZelList_##T list) { return ZelListOf_##T::getJson(list); } \
	char *ZelList_##T##_getSummary(ZelList_##T list) { return ZelListOf_##T::getSummary(list); } \
	ZelList_##T ZelList_##T##_makeFromString(const char *text) { return ZelListOf_##T::makeFromString(text); } \
	char *ZelList_##T##_getString(ZelList_##T list) { return ZelListOf_##T::getString(list); } \
	void ZelList_##T##_retain(ZelList_##T list) { ZelRetain(list); } \
	void ZelList_##T##_release(ZelList_##T list) { ZelRelease(list); }

#define ZEL_LIST_DEFINE_ORDERED(T, retains) \
	ZEL_LIST_DEFINE(T, retains) \
	namespace { \
	struct ZelListOrderedTraits_##T : ZelListTraits_##T \
	{ \
		static bool areEqual(T a, T b) { return T##_areEqual(a, b); } \
		static bool isLessThan(T a, T b) { return T##_isLessThan(a, b); } \
	}; \
	using ZelOrderedListOf_##T = zel::List<ZelListOrderedTraits_##T>; \
	} \
	void ZelListSort_##T(ZelList_##T list) { ZelOrderedListOf_##T::sort(list); } \
	ZelList_##T ZelListRemoveDuplicates_##T(ZelList_##T list) { return ZelOrderedListOf_##T::removeDuplicates(list); } \
	bool ZelList_##T##_areEqual(ZelList_##T a, ZelList_##T b) { return ZelOrderedListOf_##T::areEqual(a, b); } \
	bool ZelList_##T##_isLessThan(ZelList_##T a, ZelList_##T b) { return ZelOrderedListOf_##T::isLessThan(a, b); }

#define ZEL_LIST_DEFINE_INTERPROCESS(T) \
	json_object *ZelList_##T##_getInterprocessJson(ZelList_##T list) \
	{ \
		json_object *array = json_object_new_array(); \
		for (unsigned long i = 0; i < ZelListOf_##T::count(list); ++i) \
			json_object_array_add(array, T##_getInterprocessJson(list->items[i])); \
		return array; \
	} \
	char *ZelList_##T##_getInterprocessString(ZelList_##T list) \
	{ \
		return ZelListOf_##T::jsonText(list, ZelList_##T##_getInterprocessJson); \
	}
