// tests/values/ZelBoolean_test.cc
#include "values/ZelBoolean.h"

#include "platform/ZelHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks ZelBoolean's parsing, text forms, ordering and allowed values against fixed results. A
// BooleanCase pairs one JSON text with the boolean expected from it, and the parameterized test
// runs once per row. Quoted text is judged as words, so the string "0" gives 1 while the bare
// number 0 gives 0; null, arrays and malformed JSON give 0.
struct BooleanCase
{
	const char *json;
	ZelBoolean expected;
};
class BooleanFromString : public testing::TestWithParam<BooleanCase>
{
};
TEST_P(BooleanFromString, ReadsWordsNumbersAndText)
{
	EXPECT_EQ(ZelBoolean_makeFromString(GetParam().json), GetParam().expected) << GetParam().json;
}
INSTANTIATE_TEST_SUITE_P(Cases, BooleanFromString,
	testing::Values(BooleanCase{"\"No\"", 0}, BooleanCase{"\"False\"", 0}, BooleanCase{"\"f\"", 0},
		BooleanCase{"\"yes\"", 1}, BooleanCase{"\"true\"", 1}, BooleanCase{"\"0\"", 1}, BooleanCase{"\"\"", 0},
		BooleanCase{"1", 1}, BooleanCase{"0", 0}, BooleanCase{"0.5", 1}, BooleanCase{"true", 1},
		BooleanCase{"false", 0}, BooleanCase{"null", 0}, BooleanCase{"[1]", 0}, BooleanCase{"nonsense", 0}));

TEST(Boolean, TextFormsAndOrder)
{
	char *text = ZelBoolean_getString(1);
	EXPECT_STREQ(text, "true");
	free(text);
	text = ZelBoolean_getSummary(0);
	EXPECT_STREQ(text, "false");
	free(text);
	EXPECT_TRUE(ZelBoolean_isLessThan(0, 1));
	EXPECT_FALSE(ZelBoolean_isLessThan(1, 0));
	EXPECT_FALSE(ZelBoolean_isLessThan(1, 1));
}

// The list is retained before use and released after, which must bring the heap back to its
// starting count. Positions start at 1, so position 2 holds true.
TEST(Boolean, AllowedValuesAreFalseThenTrue)
{
	size_t before = zel::heapTrackedCount();
	ZelList_ZelBoolean values = ZelBoolean_getAllowedValues();
	ZelList_ZelBoolean_retain(values);
	ASSERT_EQ(ZelListGetCount_ZelBoolean(values), 2u);
	EXPECT_EQ(ZelListGetValue_ZelBoolean(values, 1), 0u);
	EXPECT_EQ(ZelListGetValue_ZelBoolean(values, 2), 1u);
	ZelList_ZelBoolean_release(values);
	EXPECT_EQ(zel::heapTrackedCount(), before);
}

}
