// tests/values/ZelList_test.cc
#include "values/ZelColor.h"
#include "values/ZelInteger.h"
#include "values/ZelList.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"

#include "platform/ZelHeap.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the ZelList functions for integers, reals, texts, colors and points: access, editing,
// sorting, shuffling, comparison, JSON and summaries. The List fixture takes the tracked heap
// count before a test, keeps what the test passes to hold, and releases it in TearDown, where the
// count must match again. Lists are mostly built from JSON and compared as JSON, so an expected
// value reads like its input. List positions start at 1, while the raw data pointer is indexed
// from 0. The helper taken copies a returned text and frees it.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// Every case must leave the heap as it found it: lists and the texts in them all released
// once, none twice.
class List : public testing::Test
{
protected:
	void SetUp() override { trackedBefore = zel::heapTrackedCount(); }
	void TearDown() override
	{
		// The releases must come before the count is compared, or the held values themselves would
		// look like leaks.
		for (void *value : held)
			ZelRelease(value);
		EXPECT_EQ(zel::heapTrackedCount(), trackedBefore);
	}
	// A new list or text starts with no count of its own, so hold adds the first one and notes the
	// value for TearDown. It returns its argument, which lets calls be nested. Null passes through
	// unrecorded, and holding one value twice would add two counts and two later releases.
	template <typename T>
	T hold(T value)
	{
		if (value) {
			ZelRetain((void *)value);
			held.push_back((void *)value);
		}
		return value;
	}
	ZelList_ZelInteger integers(const char *json) { return hold(ZelList_ZelInteger_makeFromString(json)); }
	ZelList_ZelText texts(const char *json) { return hold(ZelList_ZelText_makeFromString(json)); }
	static std::string json(ZelList_ZelInteger list) { return taken(ZelList_ZelInteger_getString(list)); }
	static std::string json(ZelList_ZelText list) { return taken(ZelList_ZelText_getString(list)); }
	// The -1 start makes a count that was not written differ from a real one.
	int countOf(ZelText text)
	{
		int count = -1;
		zel::heapCount(text, &count);
		return count;
	}

	size_t trackedBefore = 0;
	std::vector<void *> held;
};

// Reading clamps the position instead of failing: 0 gives the first element and 8, in a list of
// three, the last. A null or empty list has nothing to clamp to and gives the zero value of the
// element type, which is a null pointer for texts.
TEST_F(List, GetValueClampsTheIndex)
{
	ZelList_ZelInteger list = integers("[10, 20, 30]");
	EXPECT_EQ(ZelListGetValue_ZelInteger(list, 0), 10);
	EXPECT_EQ(ZelListGetValue_ZelInteger(list, 1), 10);
	EXPECT_EQ(ZelListGetValue_ZelInteger(list, 2), 20);
	EXPECT_EQ(ZelListGetValue_ZelInteger(list, 8), 30);
	EXPECT_EQ(ZelListGetValue_ZelInteger(integers("[]"), 1), 0);
	EXPECT_EQ(ZelListGetValue_ZelInteger(nullptr, 1), 0);
	EXPECT_EQ(ZelListGetValue_ZelText(nullptr, 1), nullptr);
	ZelColor zero = ZelListGetValue_ZelColor(nullptr, 3);
	EXPECT_TRUE(zero.r == 0 && zero.g == 0 && zero.b == 0 && zero.a == 0);
	EXPECT_EQ(ZelListGetCount_ZelInteger(nullptr), 0u);
	EXPECT_EQ(ZelListGetData_ZelInteger(integers("[]")), nullptr);
	EXPECT_EQ(ZelListGetData_ZelInteger(list)[2], 30);
}

// Without expand, a position past the end is clamped, so 9 in a list of three replaces the third
// element, and an empty list stays empty. With expand, the list grows to the position and fills
// the gap with zeros: 5 on an empty list gives four zeros and then the 7. Position 0 means the
// first element in either mode.
struct SetCase
{
	const char *list;
	unsigned long index;
	bool expand;
	const char *expected;
};
// The List fixture supplies the heap check and WithParamInterface adds the rows, because
// TestWithParam would bring in a second Test base.
class SetValue : public List, public testing::WithParamInterface<SetCase>
{
};
TEST_P(SetValue, ReplacesOrGrows)
{
	ZelList_ZelInteger list = integers(GetParam().list);
	ZelListSetValue_ZelInteger(list, 7, GetParam().index, GetParam().expand);
	EXPECT_EQ(json(list), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, SetValue,
	testing::Values(SetCase{"[]", 5, true, "[0,0,0,0,7]"}, SetCase{"[]", 5, false, "[]"},
		SetCase{"[1,2,3]", 9, false, "[1,2,7]"}, SetCase{"[1,2,3]", 0, false, "[7,2,3]"},
		SetCase{"[1,2,3]", 2, true, "[1,7,3]"}, SetCase{"[1,2,3]", 4, true, "[1,2,3,7]"}, SetCase{"[]", 0, true, "[7]"}));

// Inserting at 4 in a list of three appends, and inserting at 0 puts the value in front.
TEST_F(List, InsertRemoveExchange)
{
	ZelList_ZelInteger list = integers("[1, 2, 3]");
	ZelListInsertValue_ZelInteger(list, 4, 4);
	ZelListInsertValue_ZelInteger(list, 0, 0);
	ZelListInsertValue_ZelInteger(list, 9, 3);
	EXPECT_EQ(json(list), "[0,1,9,2,3,4]");
	// Removal does not clamp: 0 and 7 lie outside the six positions and change nothing.
	ZelListRemoveValue_ZelInteger(list, 0);
	ZelListRemoveValue_ZelInteger(list, 7);
	EXPECT_EQ(json(list), "[0,1,9,2,3,4]");
	ZelListRemoveValue_ZelInteger(list, 3);
	ZelListRemoveFirstValue_ZelInteger(list);
	ZelListRemoveLastValue_ZelInteger(list);
	EXPECT_EQ(json(list), "[1,2,3]");
	// Exchange does clamp, so 0 and 99 mean the first and the last element.
	ZelListExchangeValues_ZelInteger(list, 0, 99);
	EXPECT_EQ(json(list), "[3,2,1]");
	ZelListPrependValue_ZelInteger(list, 5);
	ZelListAppendValue_ZelInteger(list, 6);
	ZelListReverse_ZelInteger(list);
	EXPECT_EQ(json(list), "[6,1,2,3,5]");
	ZelListRemoveAll_ZelInteger(list);
	EXPECT_EQ(json(list), "[]");
}

// Operations that change a list leave an empty list empty (or, with expand, grow it) and
// make nothing out of a null one.
TEST_F(List, EditingAnEmptyOrNullListMakesNothing)
{
	// The lambdas capture nothing, so they convert to the plain function pointer in edit, and one
	// loop can run each operation on both an empty and a null list.
	struct Case
	{
		const char *name;
		void (*edit)(ZelList_ZelInteger);
		const char *expectedOnEmpty;
	} cases[] = {
		{"remove first", [](ZelList_ZelInteger l) { ZelListRemoveFirstValue_ZelInteger(l); }, "[]"},
		{"remove last", [](ZelList_ZelInteger l) { ZelListRemoveLastValue_ZelInteger(l); }, "[]"},
		{"remove all", [](ZelList_ZelInteger l) { ZelListRemoveAll_ZelInteger(l); }, "[]"},
		{"remove at 1", [](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, 1); }, "[]"},
		{"exchange", [](ZelList_ZelInteger l) { ZelListExchangeValues_ZelInteger(l, 1, 2); }, "[]"},
		{"sort", [](ZelList_ZelInteger l) { ZelListSort_ZelInteger(l); }, "[]"},
		{"reverse", [](ZelList_ZelInteger l) { ZelListReverse_ZelInteger(l); }, "[]"},
		{"shuffle", [](ZelList_ZelInteger l) { ZelListShuffle_ZelInteger(l, 1); }, "[]"},
		{"set without expand", [](ZelList_ZelInteger l) { ZelListSetValue_ZelInteger(l, 4, 1, false); }, "[]"},
		{"set with expand", [](ZelList_ZelInteger l) { ZelListSetValue_ZelInteger(l, 4, 2, true); }, "[0,4]"},
		{"insert", [](ZelList_ZelInteger l) { ZelListInsertValue_ZelInteger(l, 4, 1); }, "[4]"},
		{"prepend", [](ZelList_ZelInteger l) { ZelListPrependValue_ZelInteger(l, 4); }, "[4]"},
		{"append", [](ZelList_ZelInteger l) { ZelListAppendValue_ZelInteger(l, 4); }, "[4]"},
	};
	for (const Case &c : cases) {
		ZelList_ZelInteger empty = integers("[]");
		c.edit(empty);
		EXPECT_EQ(json(empty), c.expectedOnEmpty) << c.name;
		// The count is taken after the empty list was made and edited, so a difference can come
		// only from the call on null.
		size_t tracked = zel::heapTrackedCount();
		c.edit(nullptr);
		EXPECT_EQ(zel::heapTrackedCount(), tracked) << c.name;
	}
	EXPECT_EQ(ZelListSubset_ZelInteger(nullptr, 1, 2), nullptr);
	EXPECT_EQ(ZelListCopy_ZelInteger(nullptr), nullptr);
}

// The second argument is the start position and the third the number of elements. The window is
// cut to the list afterwards: start 0 with count 3 covers positions 0, 1 and 2, of which two
// exist, giving [1,2]. The call with -10 and ULONG_MAX shows that adding start and count must not
// overflow. A window holding no element gives null, not an empty list.
TEST_F(List, Subset)
{
	ZelList_ZelInteger list = integers("[1, 2, 3, 4, 5]");
	EXPECT_EQ(json(hold(ZelListSubset_ZelInteger(list, 0, 3))), "[1,2]");
	EXPECT_EQ(json(hold(ZelListSubset_ZelInteger(list, 2, 2))), "[2,3]");
	EXPECT_EQ(json(hold(ZelListSubset_ZelInteger(list, 4, 99))), "[4,5]");
	EXPECT_EQ(json(hold(ZelListSubset_ZelInteger(list, -10, ULONG_MAX))), "[1,2,3,4,5]");
	EXPECT_EQ(ZelListSubset_ZelInteger(list, 2, 0), nullptr);
	EXPECT_EQ(ZelListSubset_ZelInteger(list, 6, 1), nullptr);
	EXPECT_EQ(ZelListSubset_ZelInteger(integers("[]"), 1, 1), nullptr);
}

// Equality of reals has a tolerance, so 1.000001 counts as a duplicate of 1.0. The first of equal
// elements stays in its place, and duplicates need not be neighbours: the last 2.0 goes although
// other values lie between.
TEST_F(List, SortAndDuplicatesUseTheElementOrderAndEquality)
{
	ZelList_ZelReal reals = hold(ZelList_ZelReal_makeFromString("[2.0, 1.0, 1.000001, \"nan\", 2.0]"));
	ZelList_ZelReal unique = hold(ZelListRemoveDuplicates_ZelReal(reals));
	EXPECT_EQ(ZelListGetCount_ZelReal(reals), 5u) << "the input is not changed";
	// NaN equals nothing, so it stays.
	EXPECT_EQ(taken(ZelList_ZelReal_getString(unique)), "[2.0,1.0,\"nan\"]");
	EXPECT_EQ(taken(ZelList_ZelReal_getString(hold(ZelListRemoveDuplicates_ZelReal(
				  hold(ZelList_ZelReal_makeFromString("[1.0, 1.000001, 2.0]")))))),
		"[1.0,2.0]");
	EXPECT_EQ(ZelListRemoveDuplicates_ZelReal(nullptr), nullptr);

	ZelList_ZelInteger list = integers("[5, 3, 9, 1, 3]");
	ZelListSort_ZelInteger(list);
	EXPECT_EQ(json(list), "[1,3,3,5,9]");
	// A NaN breaks the order of the reals; the sort must still stay inside the list.
	ZelListSort_ZelReal(reals);
	EXPECT_EQ(ZelListGetCount_ZelReal(reals), 5u);
}

// Follows the counts of two texts through the list operations. A text has one count from hold plus
// one for each place it takes in a list, so b, held once and appended twice, stands at 3. A wrong
// number here means a later leak or a text freed while still in use.
TEST_F(List, TextsAreRetainedOncePerListAndReleasedOnEveryRemoval)
{
	ZelText a = hold(ZelText_make("a"));
	ZelText b = hold(ZelText_make("b"));
	ZelList_ZelText list = hold(ZelListCreate_ZelText());
	ZelListAppendValue_ZelText(list, b);
	ZelListAppendValue_ZelText(list, a);
	ZelListAppendValue_ZelText(list, b);
	EXPECT_EQ(countOf(b), 3);

	ZelList_ZelText copy = hold(ZelListCopy_ZelText(list));
	// The copy holds b twice more, 3 + 2 = 5. Sorting moves pointers and leaves the counts alone,
	// and the list without duplicates adds one more for 6.
	EXPECT_EQ(countOf(b), 5);
	ZelListSort_ZelText(copy);
	ZelList_ZelText unique = hold(ZelListRemoveDuplicates_ZelText(copy));
	EXPECT_EQ(json(unique), "[\"a\",\"b\"]");
	EXPECT_EQ(countOf(b), 6);

	// Replacing b by a at position 1 takes one count from b (6 to 5) and gives one to a (4 to 5).
	ZelListSetValue_ZelText(list, a, 1, false);
	EXPECT_EQ(countOf(b), 5);
	ZelListSetValue_ZelText(list, a, 1, false);  // the same value again keeps its count
	EXPECT_EQ(countOf(a), 5);
	// The list is now a, a, b. The three removals take one count from b and two from a, which
	// leaves the counts of hold, copy and unique.
	ZelListRemoveLastValue_ZelText(list);
	ZelListRemoveValue_ZelText(list, 1);
	ZelListRemoveFirstValue_ZelText(list);
	EXPECT_EQ(countOf(b), 4);
	EXPECT_EQ(countOf(a), 3);

	// The subset is a, b. The null goes in front, and setting position 10 fills 4 to 9 with nulls,
	// so null elements must pass through shuffling and release too.
	ZelList_ZelText subset = hold(ZelListSubset_ZelText(copy, 1, 2));
	ZelListInsertValue_ZelText(subset, nullptr, 1);
	ZelListSetValue_ZelText(subset, b, 10, true);
	EXPECT_EQ(json(subset), "[null,\"a\",\"b\",null,null,null,null,null,null,\"b\"]");
	ZelListShuffle_ZelText(subset, 1);
	// The copy gives up its a, leaving hold, unique and subset: 3.
	ZelListRemoveAll_ZelText(copy);
	EXPECT_EQ(countOf(a), 3);
}

// The number 5 is no text and becomes a null element rather than being dropped, so later positions
// do not shift. The count of 1 for "x" belongs to the list alone; the test has not retained it.
// Comparison goes by content, since the two lists hold separately made texts.
TEST_F(List, TextListsFromJsonOwnTheirElements)
{
	ZelList_ZelText list = texts("[\"x\", 5, null, \"y\"]");
	EXPECT_EQ(json(list), "[\"x\",null,null,\"y\"]");
	EXPECT_EQ(countOf(ZelListGetValue_ZelText(list, 1)), 1);
	EXPECT_TRUE(ZelList_ZelText_areEqual(list, texts("[\"x\", null, null, \"y\"]")));
}

std::vector<ZelInteger> valuesOf(ZelList_ZelInteger list)
{
	const ZelInteger *data = ZelListGetData_ZelInteger(list);
	return std::vector<ZelInteger>(data, data + ZelListGetCount_ZelInteger(list));
}

TEST_F(List, ShuffleMovesEveryElementEverywhereAndChaosBoundsTheSwaps)
{
	const std::vector<ZelInteger> ordered = {1, 2, 3, 4, 5, 6, 7, 8};
	// NaN is included because it fails every comparison, so a check such as chaos <= 0 alone would
	// let it through.
	for (double still : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
		ZelList_ZelInteger list = integers("[1, 2, 3, 4, 5, 6, 7, 8]");
		ZelListShuffle_ZelInteger(list, still);
		EXPECT_EQ(valuesOf(list), ordered) << still;
	}

	// Full chaos (and more, which counts as full): over 300 shuffles every value lands at
	// every position (a position missing a value has a chance of (7/8)^300, about 4e-18).
	for (double chaos : {1.0, 7.0}) {
		std::vector<std::vector<bool>> seen(8, std::vector<bool>(8, false));
		for (int round = 0; round < 300; ++round) {
			// Each round needs a new ordered list. The lists stay held until TearDown releases
			// them together.
			ZelList_ZelInteger list = integers("[1, 2, 3, 4, 5, 6, 7, 8]");
			ZelListShuffle_ZelInteger(list, chaos);
			std::vector<ZelInteger> values = valuesOf(list);
			std::vector<ZelInteger> sorted = values;
			std::sort(sorted.begin(), sorted.end());
			ASSERT_EQ(sorted, ordered) << "the elements stay the same";
			// The values are 1 to 8, so subtracting 1 turns a value into its column index.
			for (size_t position = 0; position < values.size(); ++position)
				seen[position][static_cast<size_t>(values[position] - 1)] = true;
		}
		for (size_t position = 0; position < 8; ++position)
			for (size_t value = 0; value < 8; ++value)
				EXPECT_TRUE(seen[position][value]) << chaos << ": " << value + 1 << " never at " << position;
	}

	// A quarter: swaps at the first 2 positions only, so at most 4 elements move, and the
	// first position still takes every value.
	std::vector<bool> firstSeen(8, false);
	for (int round = 0; round < 300; ++round) {
		ZelList_ZelInteger list = integers("[1, 2, 3, 4, 5, 6, 7, 8]");
		// 0.25 of 8 elements is 2 swaps, and one swap displaces at most two elements, hence the
		// limit of 4 below.
		ZelListShuffle_ZelInteger(list, 0.25);
		std::vector<ZelInteger> values = valuesOf(list);
		size_t moved = 0;
		for (size_t position = 0; position < 8; ++position)
			moved += values[position] != ordered[position];
		ASSERT_LE(moved, 4u);
		firstSeen[static_cast<size_t>(values[0] - 1)] = true;
	}
	EXPECT_EQ(std::count(firstSeen.begin(), firstSeen.end(), true), 8);
}

TEST_F(List, JsonAndComparison)
{
	// JSON that is no array gives an empty list, not null.
	ZelList_ZelInteger five = integers("5");
	ASSERT_NE(five, nullptr);
	EXPECT_EQ(json(five), "[]");
	EXPECT_EQ(taken(ZelList_ZelInteger_getString(nullptr)), "[]");
	ZelList_ZelInteger empty = integers("[]");
	// A null list sorts before an empty one and is not equal to it, although both are written as
	// [].
	EXPECT_TRUE(ZelList_ZelInteger_isLessThan(nullptr, empty));
	EXPECT_FALSE(ZelList_ZelInteger_isLessThan(empty, nullptr));
	EXPECT_FALSE(ZelList_ZelInteger_isLessThan(nullptr, nullptr));
	// Length is compared before content, so [9] comes before [1,1]; elements decide only between
	// lists of equal length.
	EXPECT_TRUE(ZelList_ZelInteger_isLessThan(integers("[9]"), integers("[1, 1]")));
	EXPECT_TRUE(ZelList_ZelInteger_isLessThan(integers("[1, 2]"), integers("[1, 3]")));
	EXPECT_FALSE(ZelList_ZelInteger_isLessThan(integers("[1, 3]"), integers("[1, 3]")));
	EXPECT_TRUE(ZelList_ZelInteger_areEqual(nullptr, nullptr));
	EXPECT_FALSE(ZelList_ZelInteger_areEqual(nullptr, empty));
	EXPECT_TRUE(ZelList_ZelInteger_areEqual(integers("[1, 2]"), integers("[1, 2]")));
	EXPECT_FALSE(ZelList_ZelInteger_areEqual(integers("[1, 2]"), integers("[1]")));
	EXPECT_EQ(taken(ZelList_ZelPoint2d_getString(hold(ZelList_ZelPoint2d_makeFromString("[[1,2]]")))),
		"[{\"x\":1.0,\"y\":2.0}]");
}

// A null and an empty list share one text, and a single element gets the singular "item". Listing
// stops after 20 elements with an ellipsis entry, while the heading still gives the full count of
// 25.
TEST_F(List, Summaries)
{
	EXPECT_EQ(taken(ZelList_ZelInteger_getSummary(nullptr)), "(empty list)");
	EXPECT_EQ(taken(ZelList_ZelInteger_getSummary(integers("[]"))), "(empty list)");
	EXPECT_EQ(taken(ZelList_ZelInteger_getSummary(integers("[4]"))), "List containing 1 item: <ul><li>4</li></ul>");

	std::string expected = "List containing 25 items: <ul>";
	for (int i = 1; i <= 20; ++i)
		expected += "<li>" + std::to_string(i) + "</li>";
	expected += "<li>…</li></ul>";
	EXPECT_EQ(taken(ZelList_ZelInteger_getSummary(integers(
				  "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]"))),
		expected);

	// An empty text would be invisible, so it is shown as a marker entity; a lone space stays as
	// it is, and < is escaped to keep the HTML intact.
	EXPECT_EQ(taken(ZelList_ZelText_getSummary(texts("[\"\", \" \", \"a<\"]"))),
		"List containing 3 items: <ul><li><code>&#0;</code></li><li><code> </code></li><li><code>a&lt;</code></li></ul>");

	// The character budget stops the listing once more than 400 bytes have been shown.
	std::string longText(300, 'x');
	// The first text fits within the budget and the second exceeds it, so the short third one
	// gives way to the ellipsis even though 20 elements are far off.
	std::string json = "[\"" + longText + "\", \"" + longText + "\", \"z\"]";
	std::string summary = taken(ZelList_ZelText_getSummary(texts(json.c_str())));
	EXPECT_NE(summary.find("<li>…</li>"), std::string::npos);
	EXPECT_EQ(summary.find("z"), std::string::npos);
}

// Elements of a list made by count can be read before anything is set: colors are zero and texts
// are null pointers.
TEST_F(List, CreateWithCountIsAllZero)
{
	ZelList_ZelColor colors = hold(ZelListCreateWithCount_ZelColor(2));
	ASSERT_EQ(ZelListGetCount_ZelColor(colors), 2u);
	EXPECT_EQ(ZelListGetData_ZelColor(colors)[1].a, 0.f);
	ZelList_ZelText texts = hold(ZelListCreateWithCount_ZelText(3));
	EXPECT_EQ(ZelListGetValue_ZelText(texts, 2), nullptr);
	EXPECT_EQ(ZelListCopy_ZelText(nullptr), nullptr);
}

// The dependencies name ZelInteger first and then the element type, so the integer list names
// ZelInteger twice.
TEST(ListDetails, NameTheElementType)
{
	EXPECT_STREQ(ZelList_ZelInteger__moduleDetails,
		"{ \"title\" : \"List of ZelInteger elements\", \"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelInteger\", \"ZelInteger\" ] }");
	EXPECT_STREQ(ZelList_ZelText__moduleDetails,
		"{ \"title\" : \"List of ZelText elements\", \"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelInteger\", \"ZelText\" ] }");
}

}
