// tests/values/ZelValueExports_test.cc: the value types' names are found by name in the built
// library, as the runner's enum merge and other loaders find them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

// Builds the expected export names from type names, opens the built library with dlopen and looks
// each name up with dlsym, so a dropped or renamed export fails here by name. The fixture opens
// the library before each test and closes it afterwards, and the tests reach it through that
// handle alone. Besides presence, they check that a few names are absent, and they call the
// enumerated types' functions through untyped pointers as a loader would.
const char *const contract[] = {"makeFromJson", "getJson", "getSummary", "makeFromString", "getString", "retain", "release"};
// Kept apart from the contract so that a type without an order can be listed too.
const char *const order[] = {"areEqual", "isLessThan"};

const char *const listFunctions[] = {"ZelListCreate_", "ZelListCreateWithCount_", "ZelListCopy_", "ZelListGetCount_",
	"ZelListGetData_", "ZelListGetValue_", "ZelListSetValue_", "ZelListInsertValue_", "ZelListPrependValue_",
	"ZelListAppendValue_", "ZelListExchangeValues_", "ZelListShuffle_", "ZelListReverse_", "ZelListSubset_",
	"ZelListRemoveFirstValue_", "ZelListRemoveLastValue_", "ZelListRemoveAll_", "ZelListRemoveValue_"};
const char *const orderedListFunctions[] = {"ZelListSort_", "ZelListRemoveDuplicates_"};

std::vector<std::string> expectedNames()
{
	std::vector<std::string> names;
	// One type adds 8 names (the details and seven contract operations), or 10 when it is ordered.
	auto addType = [&](const std::string &type, bool ordered) {
		names.push_back(type + "__moduleDetails");
		for (const char *operation : contract)
			names.push_back(type + "_" + operation);
		if (ordered)
			for (const char *operation : order)
				names.push_back(type + "_" + operation);
	};
	const char *orderedTypes[] = {"ZelInteger", "ZelReal", "ZelBoolean", "ZelText", "ZelColor", "ZelPoint2d", "ZelPoint3d", "ZelPoint4d"};
	// Each ordered type brings 40 names: 10 for itself, 10 for its list type, 18 list functions
	// and 2 ordered list functions. The eight types give 320.
	for (const char *type : orderedTypes) {
		addType(type, true);
		addType(std::string("ZelList_") + type, true);
		for (const char *function : listFunctions)
			names.push_back(std::string(function) + type);
		for (const char *function : orderedListFunctions)
			names.push_back(std::string(function) + type);
	}
	// Without comparisons, sorting and duplicate removal this type brings 34 names: 8, 8 and 18.
	addType("ZelTextCase", false);
	addType("ZelList_ZelTextCase", false);
	for (const char *function : listFunctions)
		names.push_back(std::string(function) + "ZelTextCase");

	const char *others[] = {"ZelInteger_min", "ZelInteger_max", "ZelInteger_wrap", "ZelInteger_clamp",
		"ZelInteger_random", "ZelInteger_arc4random_uniform", "ZelInteger_setRandomState",
		"ZelInteger_randomWithState", "ZelInteger_makeFromHexByte", "ZelReal_min", "ZelReal_max", "ZelReal_average",
		"ZelReal_wrap", "ZelReal_clamp", "ZelReal_random", "ZelReal_randomWithState", "ZelReal_makeNonzero",
		"ZelBoolean_getAllowedValues", "ZelTextCase_getAllowedValues", "ZelText_make", "ZelText_makeWithMaxLength",
		"ZelText_makeFromData", "ZelText_makeFromCFString", "ZelText_makeFromUtf32", "ZelText_makeFromMacRoman",
		"ZelText_format", "ZelText_length", "ZelText_byteCount", "ZelText_isEmpty", "ZelText_isASCII7",
		"ZelText_isValidUtf8", "ZelText_getUtf32Values", "ZelText_substring", "ZelText_append",
		"ZelText_truncateWithEllipsis", "ZelText_replace", "ZelText_insert", "ZelText_removeAt", "ZelText_trim",
		"ZelText_changeCase", "ZelText_split", "ZelText_findFirstOccurrence", "ZelText_findLastOccurrence",
		"ZelText_findOccurrences", "ZelText_compare", "ZelText_isLessThanCaseInsensitive",
		"ZelText_isLessThanNumeric", "ZelColor_makeWithRGBA", "ZelColor_getRGBA", "ZelColor_makeWithHSLA",
		"ZelColor_getHSLA", "ZelColor_getLightness", "ZelColor_makeWithCMYKA", "ZelColor_getCMYKA",
		"ZelColor_getHex", "ZelColor_getShortSummary", "ZelColor_areEqualWithinTolerance", "ZelColor_average",
		"ZelColor_premultiply", "ZelColor_lerp", "ZelPoint2d_make", "ZelPoint3d_make", "ZelPoint4d_make",
		"ZelPoint2d_random", "ZelPoint3d_random", "ZelPoint4d_random", "ZelPoint2d_randomWithState",
		"ZelPoint3d_randomWithState", "ZelPoint4d_randomWithState", "ZelPoint2d_scale", "ZelPoint3d_add",
		"ZelPoint3d_subtract", "ZelPoint3d_multiply", "ZelPoint4d_multiply", "ZelPoint3d_crossProduct",
		"ZelPoint3d_magnitude", "ZelPoint3d_normalize", "ZelPoint4d_normalize", "ZelRectangle_make",
		"ZelPoint2d_rectangleIntersection", "ZelPoint2d_rectangleUnion"};
	names.insert(names.end(), std::begin(others), std::end(others));
	return names;
}

class ValueExports : public testing::Test
{
protected:
	void SetUp() override
	{
		// RTLD_NOW binds functions at load, so an undefined one fails here and not at some later
		// call.
		library = dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(library, nullptr) << dlerror();
	}
	void TearDown() override
	{
		// TearDown runs even after the assertion in SetUp has failed, and then the handle is null.
		if (library)
			dlclose(library);
	}
	void *library = nullptr;
};

TEST_F(ValueExports, EveryNameResolves)
{
	std::vector<std::string> names = expectedNames();
	// dlsym matches the exact string, so a function that loses its C linkage fails like a missing
	// one. EXPECT lets one run report every missing name.
	for (const std::string &name : names)
		EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
	// The tables yield 435 names, so this bound catches a loop that adds nothing, with room for
	// small changes to the tables.
	EXPECT_GT(names.size(), 400u);
}

TEST_F(ValueExports, ListsOfUnorderedTypesHaveNoOrderedOperations)
{
	// The last name is different: ZelText is ordered, but this operation is not in the contract.
	for (const char *name : {"ZelListSort_ZelTextCase", "ZelListRemoveDuplicates_ZelTextCase", "ZelList_ZelTextCase_areEqual",
			 "ZelList_ZelTextCase_isLessThan", "ZelList_ZelText_getInterprocessJson"})
		EXPECT_EQ(dlsym(library, name), nullptr) << name;
}

// What the runner does with an enumerated type: allowed values read through the list by name.
TEST_F(ValueExports, EnumeratedValuesReadThroughTheirListsByName)
{
	using GetAllowed = void *(*)();
	using GetCount = unsigned long (*)(void *);
	using Retain = void (*)(void *);
	for (const char *type : {"ZelBoolean", "ZelTextCase"}) {
		auto allowed = (GetAllowed)dlsym(library, (std::string(type) + "_getAllowedValues").c_str());
		auto count = (GetCount)dlsym(library, (std::string("ZelListGetCount_") + type).c_str());
		auto retain = (Retain)dlsym(library, (std::string("ZelList_") + type + "_retain").c_str());
		auto release = (Retain)dlsym(library, (std::string("ZelList_") + type + "_release").c_str());
		// Stops the test before a null function pointer could be called.
		ASSERT_TRUE(allowed && count && retain && release) << type;
		void *values = allowed();
		// The list is retained before its first use and released after its last.
		retain(values);
		EXPECT_EQ(count(values), std::string(type) == "ZelBoolean" ? 2u : 4u);
		release(values);
	}
	// The symbol is a pointer variable, so dlsym gives the variable's address and one more
	// dereference reaches the text.
	auto details = (const char *const *)dlsym(library, "ZelText__moduleDetails");
	ASSERT_NE(details, nullptr);
	// rfind with position 0 can match only at the start, which makes this a prefix test.
	EXPECT_EQ(std::string(*details).rfind("{ \"title\" : \"Text\"", 0), 0u);
}

}
