// tests/values/ZelText_test.cc
#include "values/ZelText.h"

#include "platform/ZelHeap.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frees the returned C string once its bytes are copied, leaving the caller nothing to clean up.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// Every case must leave the heap as it found it: no text leaked, none released twice.
class Text : public testing::Test
{
protected:
	void SetUp() override { trackedBefore = zel::heapTrackedCount(); }
	void TearDown() override
	{
		// The releases must come before the count is compared, or each held text would look like a
		// leak.
		for (ZelText text : held)
			ZelText_release(text);
		EXPECT_EQ(zel::heapTrackedCount(), trackedBefore);
	}

	// Holds a text made by the module until the case ends, and reads it back.
	std::string hold(ZelText text)
	{
		// Null is reported as text and not held, since a std::string cannot be built from a null
		// pointer.
		if (!text)
			return "(null)";
		// Each retain is matched by one release in TearDown. A module call may return its own
		// argument, which is then held twice and released twice, so the balance still holds.
		ZelText_retain(text);
		held.push_back(text);
		return text;
	}
	// Returns the text itself, not a copy, with the fixture keeping it alive until the case ends.
	// That lets it be passed straight into a call as an argument.
	ZelText make(const char *bytes)
	{
		ZelText text = ZelText_make(bytes);
		hold(text);
		return text;
	}

	size_t trackedBefore = 0;
	std::vector<ZelText> held;
};

// U+1F600 (four bytes, two UTF-16 units), e with a combining acute, and the precomposed é.
const char *const grinning = "\xF0\x9F\x98\x80";
// The two spellings of é differ in bytes, three against two, but are canonically equivalent in
// Unicode. The cases on replacing, equality and order rely on this pair.
const char *const decomposedE = "e\xCC\x81";
const char *const precomposedE = "\xC3\xA9";

TEST_F(Text, JsonForms)
{
	EXPECT_EQ(taken(ZelText_getString(make("say \"hi\""))), "\"say \\\"hi\\\"\"");
	EXPECT_EQ(taken(ZelText_getString(nullptr)), "null");
	// JSON null, a number and broken JSON all give a null text, while an empty JSON string gives a
	// real empty text.
	EXPECT_EQ(ZelText_makeFromString("null"), nullptr);
	EXPECT_EQ(ZelText_makeFromString("12"), nullptr);
	EXPECT_EQ(ZelText_makeFromString("{"), nullptr);
	EXPECT_EQ(ZelText_getJson(nullptr), nullptr);
	EXPECT_EQ(hold(ZelText_makeFromString("\"caf\\u00e9\"")), "caf\xC3\xA9");
	EXPECT_EQ(hold(ZelText_makeFromString("\"\"")), "");
}

TEST_F(Text, Summaries)
{
	// Null and empty texts share one summary, so it cannot be used to tell them apart.
	EXPECT_EQ(taken(ZelText_getSummary(nullptr)), "<code>&#0;</code>");
	EXPECT_EQ(taken(ZelText_getSummary(make(""))), "<code>&#0;</code>");
	// The ampersand and "<" are escaped for HTML, while ">" is left as it is.
	EXPECT_EQ(taken(ZelText_getSummary(make("a&<b>"))), "<code>a&amp;&lt;b></code>");

	// Of 2000 letters the summary keeps 1024 and adds an ellipsis, which is three bytes in UTF-8.
	std::string long_(2000, 'x');
	EXPECT_EQ(taken(ZelText_getSummary(make(long_.c_str()))), "<code>" + std::string(1024, 'x') + "\xE2\x80\xA6</code>");
}

TEST_F(Text, Construction)
{
	EXPECT_EQ(hold(ZelText_make(nullptr)), "");
	EXPECT_EQ(hold(ZelText_makeWithMaxLength("abcdef", 3)), "abc");
	// The maximum is only an upper bound: the NUL after "ab" ends the text although 5 bytes were
	// allowed.
	EXPECT_EQ(hold(ZelText_makeWithMaxLength("ab\0cd", 5)), "ab");
	EXPECT_EQ(hold(ZelText_makeWithMaxLength("abc", 0)), "");
	EXPECT_EQ(hold(ZelText_makeWithMaxLength(nullptr, 3)), "");

	EXPECT_EQ(hold(ZelText_makeFromData((const unsigned char *)"abc", 2)), "ab");
	// No bytes, a null pointer or invalid UTF-8 give null here, unlike ZelText_make, which turns
	// null into an empty text.
	EXPECT_EQ(ZelText_makeFromData((const unsigned char *)"abc", 0), nullptr);
	EXPECT_EQ(ZelText_makeFromData(nullptr, 3), nullptr);
	EXPECT_EQ(ZelText_makeFromData((const unsigned char *)"\x80", 1), nullptr);

	uint32_t codePoints[] = {'a', 0xE9, 0x1F600};
	EXPECT_EQ(hold(ZelText_makeFromUtf32(codePoints, 3)), std::string("a") + precomposedE + grinning);
	EXPECT_EQ(hold(ZelText_makeFromUtf32(codePoints, 0)), "");
	// 0xD800 is a surrogate and not a character by itself. One bad code point empties the whole
	// result, so the valid "a" is lost too.
	uint32_t invalid[] = {'a', 0xD800};
	EXPECT_EQ(hold(ZelText_makeFromUtf32(invalid, 2)), "");

	// Mac OS Roman 0x8E is é, 0xA5 the bullet.
	EXPECT_EQ(hold(ZelText_makeFromMacRoman("caf\x8E \xA5")), "caf\xC3\xA9 \xE2\x80\xA2");
	EXPECT_EQ(ZelText_makeFromMacRoman(nullptr), nullptr);

	// The surrogate pair D83D DE00 joins into U+1F600, so three units become two characters.
	const uint16_t units[] = {'h', 0xD83D, 0xDE00};
	EXPECT_EQ(hold(ZelText_makeFromCFString(units, 3)), std::string("h") + grinning);

	// The count is written even when the result is null, as the empty text below shows by setting
	// it to 0.
	size_t count = 99;
	uint32_t *values = ZelText_getUtf32Values(make((std::string("a") + grinning).c_str()), &count);
	ASSERT_EQ(count, 2u);
	EXPECT_EQ(values[0], 'a');
	EXPECT_EQ(values[1], 0x1F600u);
	// The array belongs to the caller and is freed with free, not through the text functions.
	free(values);
	EXPECT_EQ(ZelText_getUtf32Values(make(""), &count), nullptr);
	EXPECT_EQ(count, 0u);

	EXPECT_EQ(taken(ZelText_format("%d-%s", 7, "x")), "7-x");
}

TEST_F(Text, LengthsCountUtf16Units)
{
	// U+1F600 is one character but two UTF-16 units and four bytes. Positions and lengths in the
	// tests below are in units, so mixing them with byte counts would cut in the wrong place.
	EXPECT_EQ(ZelText_length(make(grinning)), 2u);
	EXPECT_EQ(ZelText_byteCount(make(grinning)), 4u);
	EXPECT_EQ(ZelText_length(make(precomposedE)), 1u);
	EXPECT_EQ(ZelText_length(nullptr), 0u);
	EXPECT_EQ(ZelText_length(make("ab\xFF")), 0u) << "invalid UTF-8 has no length";
	EXPECT_TRUE(ZelText_isEmpty(nullptr));
	EXPECT_TRUE(ZelText_isEmpty(make("")));
	EXPECT_FALSE(ZelText_isEmpty(make(" ")));
	EXPECT_TRUE(ZelText_isASCII7(make("plain")));
	EXPECT_FALSE(ZelText_isASCII7(make(precomposedE)));
}

// The count is in bytes and limits how far the check reads, independent of where the string ends.
struct Utf8Case
{
	const char *bytes;
	unsigned long count;
	bool valid;
};
class Utf8Validity : public testing::TestWithParam<Utf8Case>
{
};
TEST_P(Utf8Validity, RunsTheAutomatonUntilTheCountOrANul)
{
	EXPECT_EQ(ZelText_isValidUtf8((const unsigned char *)GetParam().bytes, GetParam().count), GetParam().valid)
		<< testing::PrintToString(GetParam().bytes);
}
// E0 9F 80 would decode to U+07C0, which fits in two bytes, and F0 8F 80 80 to U+F000, which fits
// in three. Both are overlong and must be refused.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Validity,
	testing::Values(Utf8Case{"plain", 5, true}, Utf8Case{"\xC3\xA9", 2, true}, Utf8Case{"\xF0\x9F\x98\x80", 4, true},
		Utf8Case{"\xF0\x9F\x98", 3, true},  // ends inside a sequence: still accepted
		Utf8Case{"\x80", 1, false},         // lone continuation byte
		Utf8Case{"\xC0\xAF", 2, false},     // overlong
		Utf8Case{"\xED\xA0\x80", 3, false}, // surrogate
		Utf8Case{"\xF4\x90\x80\x80", 4, false}, // beyond U+10FFFF
		Utf8Case{"\xE0\x9F\x80", 3, false}, Utf8Case{"\xF0\x8F\x80\x80", 4, false}, Utf8Case{"\xFF", 1, false},
		Utf8Case{"ab\x80", 2, true},        // the bad byte lies past the count
		Utf8Case{"a\0\x80", 3, true}));     // a NUL ends the check

// Start is a position counted from 1, and length is a number of UTF-16 units.
struct SubstringCase
{
	const char *text;
	int32_t start, length;
	const char *expected;
};
// Deriving from the fixture and WithParamInterface gives each row the heap check too.
// TestWithParam would bring in a second testing::Test base.
class Substring : public Text, public testing::WithParamInterface<SubstringCase>
{
};
TEST_P(Substring, CutsAtTheBoundaries)
{
	const SubstringCase &c = GetParam();
	EXPECT_EQ(hold(ZelText_substring(make(c.text), c.start, c.length)), c.expected);
}
// The range is cut to the text after it is laid out. Start 0 with length 3 covers positions 0, 1
// and 2, of which only 1 and 2 exist, giving "he"; start -3 with length 5 reaches position 1,
// giving "h". The INT32_MAX rows need an end computed without 32-bit overflow.
INSTANTIATE_TEST_SUITE_P(Cases, Substring,
	testing::Values(SubstringCase{"hello", 0, 3, "he"}, SubstringCase{"hello", 4, 10, "lo"},
		SubstringCase{"hello", 6, 1, ""}, SubstringCase{"hello", 1, 5, "hello"}, SubstringCase{"hello", -3, 5, "h"},
		SubstringCase{"hello", -10, 5, ""}, SubstringCase{"hello", 2, 0, ""}, SubstringCase{"hello", 5, 1, "o"},
		SubstringCase{"hello", 1, INT32_MAX, "hello"}, SubstringCase{"hello", INT32_MIN, INT32_MAX, ""},
		SubstringCase{"a\xF0\x9F\x98\x80z", 2, 2, "\xF0\x9F\x98\x80"}, SubstringCase{"a\xF0\x9F\x98\x80z", 4, 1, "z"}));

TEST_F(Text, SubstringOfNullIsEmpty)
{
	EXPECT_EQ(hold(ZelText_substring(nullptr, 1, 3)), "");
}

struct InsertCase
{
	const char *text;
	int32_t position;
	const char *expected;
};
class Insert : public Text, public testing::WithParamInterface<InsertCase>
{
};
TEST_P(Insert, PutsTheTextBeforeThePosition)
{
	const InsertCase &c = GetParam();
	EXPECT_EQ(hold(ZelText_insert(make(c.text), c.position, make("X"))), c.expected);
}
// Position 4 in "abc" is just past the end and larger ones act the same, while 0 and below insert
// at the front. The emoji takes positions 1 and 2, so position 3 is before the "z".
INSTANTIATE_TEST_SUITE_P(Cases, Insert,
	testing::Values(InsertCase{"abc", 2, "aXbc"}, InsertCase{"abc", 9, "abcX"}, InsertCase{"abc", 4, "abcX"},
		InsertCase{"abc", 3, "abXc"}, InsertCase{"abc", 0, "Xabc"}, InsertCase{"abc", -5, "Xabc"},
		InsertCase{"\xF0\x9F\x98\x80z", 3, "\xF0\x9F\x98\x80Xz"}));

// These compare pointers, not contents: with nothing to insert, or nothing to insert into, the
// other argument comes back without a copy.
TEST_F(Text, InsertWithNullsGivesTheOtherTextItself)
{
	ZelText abc = make("abc");
	ZelText x = make("X");
	EXPECT_EQ(ZelText_insert(abc, 1, nullptr), abc);
	EXPECT_EQ(ZelText_insert(nullptr, 1, x), x);
}

struct RemoveCase
{
	const char *text;
	int32_t start, length;
	const char *expected;
};
class RemoveAt : public Text, public testing::WithParamInterface<RemoveCase>
{
};
TEST_P(RemoveAt, RemovesTheRange)
{
	const RemoveCase &c = GetParam();
	EXPECT_EQ(hold(ZelText_removeAt(make(c.text), c.start, c.length)), c.expected);
}
// Ranges are laid out as for substrings: start 0 with length 3 removes only positions 1 and 2,
// leaving "cdef", and start -1 with length 2 ends before the text and removes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveAt,
	testing::Values(RemoveCase{"abcdef", 0, 3, "cdef"}, RemoveCase{"abcdef", 7, 1, "abcdef"},
		RemoveCase{"abcdef", 2, 2, "adef"}, RemoveCase{"abcdef", 2, 0, "abcdef"}, RemoveCase{"abcdef", 5, 99, "abcd"},
		RemoveCase{"abcdef", 1, INT32_MAX, ""}, RemoveCase{"abcdef", -1, 2, "abcdef"},
		RemoveCase{"a\xF0\x9F\x98\x80z", 2, 2, "az"}));

TEST_F(Text, RemoveAtOfNullIsEmpty)
{
	EXPECT_EQ(hold(ZelText_removeAt(nullptr, 1, 1)), "");
}

TEST_F(Text, AppendSkipsNullAndInvalidEntries)
{
	// An invalid entry is dropped whole, so the "b" before its bad byte does not appear either.
	ZelText parts[] = {make("a"), nullptr, make("b\xFF"), make(grinning), make("c")};
	EXPECT_EQ(hold(ZelText_append(parts, 5)), std::string("a") + grinning + "c");
	EXPECT_EQ(hold(ZelText_append(nullptr, 0)), "");
}

TEST_F(Text, TruncateWithEllipsis)
{
	ZelText hello = make("hello");
	// A text within the limit comes back as the same pointer.
	EXPECT_EQ(ZelText_truncateWithEllipsis(hello, 5, ZelTextEllipsisPosition_End), hello);
	// The limit counts only the kept part; the ellipsis is added on top, so limit 2 gives three
	// characters.
	EXPECT_EQ(hold(ZelText_truncateWithEllipsis(hello, 2, ZelTextEllipsisPosition_End)), "he\xE2\x80\xA6");
	EXPECT_EQ(hold(ZelText_truncateWithEllipsis(hello, 2, ZelTextEllipsisPosition_Beginning)), "\xE2\x80\xA6lo");
	EXPECT_EQ(hold(ZelText_truncateWithEllipsis(nullptr, 2, ZelTextEllipsisPosition_End)), "");
}

TEST_F(Text, ReplaceMatchesCanonicallyEquivalentSequences)
{
	ZelText text = make((std::string("caf") + precomposedE + " and caf" + decomposedE).c_str());
	EXPECT_EQ(hold(ZelText_replace(text, make(decomposedE), make("e"))), "cafe and cafe");
	EXPECT_EQ(hold(ZelText_replace(make("aXbXc"), make("X"), make("--"))), "a--b--c");
	// A null replacement deletes each occurrence.
	EXPECT_EQ(hold(ZelText_replace(make("aXbXc"), make("X"), nullptr)), "abc");
	// An e followed by a combining accent is not an occurrence of a plain e.
	EXPECT_EQ(hold(ZelText_replace(make(decomposedE), make("e"), make("o"))), decomposedE);
	// A null text stays null, and a null or invalid search or replacement text returns the
	// original pointer unchanged.
	EXPECT_EQ(ZelText_replace(nullptr, make("a"), make("b")), nullptr);
	ZelText abc = make("abc");
	EXPECT_EQ(ZelText_replace(abc, nullptr, make("b")), abc);
	EXPECT_EQ(ZelText_replace(abc, make("\xFF"), make("b")), abc);
	EXPECT_EQ(ZelText_replace(abc, make("a"), make("\xFF")), abc);
}

TEST_F(Text, TrimRemovesSpaceBytes)
{
	EXPECT_EQ(hold(ZelText_trim(make("  "))), "");
	EXPECT_EQ(hold(ZelText_trim(make("\tx\n"))), "x");
	// Only the ends are trimmed; the space between "a" and "b" stays.
	EXPECT_EQ(hold(ZelText_trim(make(" \v\f\r a b \r\n"))), "a b");
	EXPECT_EQ(ZelText_trim(nullptr), nullptr);
}

struct SplitCase
{
	const char *text;
	const char *separator;
	bool includeEmpty;
	std::vector<std::string> parts;
};
class Split : public Text, public testing::WithParamInterface<SplitCase>
{
};
TEST_P(Split, SplitsWithAndWithoutEmptyParts)
{
	const SplitCase &c = GetParam();
	size_t count = 99;
	ZelText *parts = ZelText_split(make(c.text), make(c.separator), c.includeEmpty, &count);
	// An empty text gives a non-null array with count 0, so null is kept for arguments that cannot
	// be split.
	ASSERT_NE(parts, nullptr);
	std::vector<std::string> got;
	for (size_t i = 0; i < count; ++i)
		got.push_back(hold(parts[i]));
	// Only the array is freed here. The parts are texts with their own references, each held by
	// the loop above.
	free(parts);
	EXPECT_EQ(got, c.parts);
}
// An empty separator splits into characters and keeps the surrogate pair together. With empty
// parts included, a lone separator yields two of them, but an empty text yields none.
INSTANTIATE_TEST_SUITE_P(Cases, Split,
	testing::Values(SplitCase{"a,,b", ",", false, {"a", "b"}}, SplitCase{"a,,b", ",", true, {"a", "", "b"}},
		SplitCase{",a,", ",", false, {"a"}}, SplitCase{",a,", ",", true, {"", "a", ""}},
		SplitCase{"a--b", "--", true, {"a", "b"}}, SplitCase{"abc", ",", true, {"abc"}}, SplitCase{"", ",", true, {}},
		SplitCase{"a\xF0\x9F\x98\x80", "", false, {"a", "\xF0\x9F\x98\x80"}}, SplitCase{",", ",", true, {"", ""}}));

TEST_F(Text, SplitOfNullOrInvalidGivesNothing)
{
	size_t count = 99;
	EXPECT_EQ(ZelText_split(nullptr, make(","), true, &count), nullptr);
	EXPECT_EQ(ZelText_split(make("a"), nullptr, true, &count), nullptr);
	EXPECT_EQ(ZelText_split(make("a\xFF"), make(","), true, &count), nullptr);
	// On failure the count is left untouched, so a caller must test the array for null before
	// using it.
	EXPECT_EQ(count, 99u);
}

TEST_F(Text, FindOccurrences)
{
	ZelText hello = make("hello");
	// Positions count from 1 and 0 means not found. An empty or null search text is found at 1,
	// even with a start of 3.
	EXPECT_EQ(ZelText_findFirstOccurrence(hello, make(""), 1), 1u);
	EXPECT_EQ(ZelText_findFirstOccurrence(hello, nullptr, 3), 1u);
	EXPECT_EQ(ZelText_findFirstOccurrence(nullptr, make("h"), 1), 0u);
	EXPECT_EQ(ZelText_findFirstOccurrence(hello, make("l"), 1), 3u);
	EXPECT_EQ(ZelText_findFirstOccurrence(hello, make("l"), 4), 4u);
	EXPECT_EQ(ZelText_findFirstOccurrence(hello, make("l"), 5), 0u);
	EXPECT_EQ(ZelText_findFirstOccurrence(hello, make("hello!"), 1), 0u);
	// Searching backwards, an empty text is found just past the end: 5 + 1 = 6 for "hello", and 1
	// for a null text.
	EXPECT_EQ(ZelText_findLastOccurrence(hello, make("")), 6u);
	EXPECT_EQ(ZelText_findLastOccurrence(nullptr, make("")), 1u);
	EXPECT_EQ(ZelText_findLastOccurrence(hello, make("l")), 4u);
	EXPECT_EQ(ZelText_findLastOccurrence(hello, make("z")), 0u);

	// Positions after a character beyond U+FFFF count it twice.
	EXPECT_EQ(ZelText_findFirstOccurrence(make((std::string(grinning) + "x").c_str()), make("x"), 1), 3u);
	// Full-width letters match their ordinary forms.
	EXPECT_EQ(ZelText_findFirstOccurrence(make("a\xEF\xBC\xA2" "c"), make("B"), 1), 2u);

	// Occurrences may overlap: "aa" starts at positions 1 and 2 of "aaa".
	ZelList_ZelInteger positions = ZelText_findOccurrences(make("aaa"), make("aa"));
	ZelList_ZelInteger_retain(positions);
	ASSERT_EQ(ZelListGetCount_ZelInteger(positions), 2u);
	EXPECT_EQ(ZelListGetValue_ZelInteger(positions, 1), 1);
	EXPECT_EQ(ZelListGetValue_ZelInteger(positions, 2), 2);
	ZelList_ZelInteger_release(positions);
	// When nothing is found the result is null and not an empty list.
	EXPECT_EQ(ZelText_findOccurrences(make(""), make("a")), nullptr);
	EXPECT_EQ(ZelText_findOccurrences(make("a"), make("ab")), nullptr);
}

TEST_F(Text, EqualityIsCanonicalAndWidthInsensitive)
{
	EXPECT_TRUE(ZelText_areEqual(make(precomposedE), make(decomposedE)));
	EXPECT_TRUE(ZelText_areEqual(make("\xEF\xBC\xA1"), make("A"))); // full-width A
	EXPECT_TRUE(ZelText_areEqual(nullptr, nullptr));
	EXPECT_FALSE(ZelText_areEqual(make("a"), nullptr));
	EXPECT_FALSE(ZelText_areEqual(make("a"), make("A")));
	// Invalid UTF-8 cannot be compared by content, so such a text equals only itself; another text
	// with the same bytes is unequal.
	ZelText invalid = make("a\xFF");
	EXPECT_TRUE(ZelText_areEqual(invalid, invalid));
	EXPECT_FALSE(ZelText_areEqual(invalid, make("a\xFF")));
}

TEST_F(Text, Order)
{
	// Null sorts after any text here, whereas the numeric order below puts it before "1".
	EXPECT_TRUE(ZelText_isLessThan(make("a"), nullptr));
	EXPECT_FALSE(ZelText_isLessThan(nullptr, make("a")));
	EXPECT_FALSE(ZelText_isLessThan(nullptr, nullptr));
	// Capitals come first in this order, as "B" has a lower code than "a".
	EXPECT_TRUE(ZelText_isLessThan(make("B"), make("a")));
	// Neither spelling of é is less than the other, which agrees with ZelText_areEqual treating
	// them as equal.
	EXPECT_FALSE(ZelText_isLessThan(make(precomposedE), make(decomposedE)));
	EXPECT_FALSE(ZelText_isLessThan(make(decomposedE), make(precomposedE)));
	EXPECT_FALSE(ZelText_isLessThan(make("a\xFF"), make("b")));
	EXPECT_TRUE(ZelText_isLessThanCaseInsensitive(make("a"), make("B")));
	EXPECT_FALSE(ZelText_isLessThanCaseInsensitive(make("A"), make("a")));
	// By value 9 is less than 10, but the plain order looks at the first characters, and "9" comes
	// after "1".
	EXPECT_TRUE(ZelText_isLessThanNumeric(make("9"), make("10")));
	EXPECT_FALSE(ZelText_isLessThan(make("9"), make("10")));
	EXPECT_TRUE(ZelText_isLessThanNumeric(nullptr, make("1")));
	EXPECT_FALSE(ZelText_isLessThanNumeric(make("abc"), make("0")));
}

TEST_F(Text, ChangeCase)
{
	EXPECT_EQ(hold(ZelText_changeCase(make("MiXeD"), ZelTextCase_LowercaseAll)), "mixed");
	EXPECT_EQ(hold(ZelText_changeCase(make("\xC3\x89T\xC3\x89"), ZelTextCase_LowercaseAll)), "\xC3\xA9t\xC3\xA9");
	// The sharp s becomes "SS", so a change of case can make a text longer and must not assume
	// equal lengths.
	EXPECT_EQ(hold(ZelText_changeCase(make("stra\xC3\x9F" "e"), ZelTextCase_UppercaseAll)), "STRASSE");
	// The rest of each word is lowered as well, so "wORLD" becomes "World".
	EXPECT_EQ(hold(ZelText_changeCase(make("hello wORLD"), ZelTextCase_UppercaseFirstLetterWord)), "Hello World");
	EXPECT_EQ(hold(ZelText_changeCase(make("hello THERE. how are you? fine!  ok"), ZelTextCase_UppercaseFirstLetterSentence)),
		"Hello there. How are you? Fine!  Ok");
	// A value outside the enumeration leaves the content as it was.
	EXPECT_EQ(hold(ZelText_changeCase(make("Keep"), (ZelTextCase)9)), "Keep");
	EXPECT_EQ(ZelText_changeCase(nullptr, ZelTextCase_UppercaseAll), nullptr);
}

TEST_F(Text, Compare)
{
	// Both texts go through make, so the fixture releases them and the checks below need no
	// cleanup.
	auto compare = [this](const char *text, const char *pattern, ZelTextComparisonType type, bool caseSensitive) {
		return ZelText_compare(make(text), make(pattern), ZelTextComparison{type, caseSensitive});
	};
	EXPECT_TRUE(compare("Hello", "hello", ZelTextComparison_Equals, false));
	EXPECT_FALSE(compare("Hello", "hello", ZelTextComparison_Equals, true));
	EXPECT_TRUE(compare("Hello", "LL", ZelTextComparison_Contains, false));
	// An empty pattern is contained in a text and also ends it.
	EXPECT_TRUE(compare("Hello", "", ZelTextComparison_Contains, true));
	EXPECT_TRUE(compare("Hello", "He", ZelTextComparison_BeginsWith, true));
	EXPECT_FALSE(compare("Hello", "he", ZelTextComparison_BeginsWith, true));
	EXPECT_TRUE(compare("Hello", "LO", ZelTextComparison_EndsWith, false));
	EXPECT_TRUE(compare("Hello", "", ZelTextComparison_EndsWith, true));
	// A pattern longer than the text must fail before the start of the tail is computed, which
	// would lie in front of the text.
	EXPECT_FALSE(compare("lo", "Hello", ZelTextComparison_EndsWith, true));
	EXPECT_FALSE(compare("Hello", "Hello", (ZelTextComparisonType)7, true));
}

TEST(TextCase, JsonSummariesAndAllowedValues)
{
	EXPECT_EQ(ZelTextCase_makeFromString("\"upper\""), ZelTextCase_UppercaseAll);
	// Names are matched with case, so "Lower" is unknown. Unknown names, numbers and out-of-range
	// values all fall back to the sentence form.
	EXPECT_EQ(ZelTextCase_makeFromString("\"Lower\""), ZelTextCase_UppercaseFirstLetterSentence);
	EXPECT_EQ(ZelTextCase_makeFromString("0"), ZelTextCase_UppercaseFirstLetterSentence);
	EXPECT_EQ(taken(ZelTextCase_getString(ZelTextCase_UppercaseFirstLetterWord)), "\"word\"");
	EXPECT_EQ(taken(ZelTextCase_getString((ZelTextCase)42)), "\"sentence\"");
	EXPECT_EQ(taken(ZelTextCase_getSummary(ZelTextCase_LowercaseAll)), "Lowercase all");
	EXPECT_EQ(taken(ZelTextCase_getSummary((ZelTextCase)-1)), "Uppercase first letter of each sentence");

	size_t before = zel::heapTrackedCount();
	ZelList_ZelTextCase values = ZelTextCase_getAllowedValues();
	ZelList_ZelTextCase_retain(values);
	EXPECT_EQ(taken(ZelList_ZelTextCase_getString(values)), "[\"lower\",\"upper\",\"word\",\"sentence\"]");
	// Reading from a null list also gives the sentence form, not an error.
	EXPECT_EQ(ZelListGetValue_ZelTextCase(nullptr, 1), ZelTextCase_UppercaseFirstLetterSentence);
	ZelList_ZelTextCase_release(values);
	EXPECT_EQ(zel::heapTrackedCount(), before);
}

// Texts and lists are shared between threads without locks once made: reading them, from
// comparisons to case changes that load the Unicode data on first use, must be safe at once.
class TextReaders : public testing::TestWithParam<int>
{
};
TEST_P(TextReaders, ReadSharedTextsAndListsConcurrently)
{
	size_t before = zel::heapTrackedCount();
	// The compiler turns the first escape into é itself, while the doubled backslash leaves the
	// second for the JSON parser. The list thus holds both spellings of the same word.
	ZelList_ZelText list = ZelList_ZelText_makeFromString("[\"caf\u00e9\", \"cafe\\u0301\", \"Hello. world\"]");
	ZelList_ZelText_retain(list);
	// Threads count failures in an atomic, as a plain int changed by several of them would be a
	// data race.
	std::atomic<int> mismatches{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < GetParam(); ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 200; ++i) {
				// Texts read from the list are borrowed: the list keeps them alive, so they are
				// not released here.
				ZelText a = ZelListGetValue_ZelText(list, 1);
				ZelText b = ZelListGetValue_ZelText(list, 2);
				// The decomposed spelling has five units: four letters and the accent.
				if (!ZelText_areEqual(a, b) || ZelText_length(b) != 5)
					++mismatches;
				ZelText sentence = ZelText_changeCase(ZelListGetValue_ZelText(list, 3), ZelTextCase_UppercaseFirstLetterSentence);
				if (std::string(sentence) != "Hello. World")
					++mismatches;
				// Retaining and then releasing disposes of the new text in each round; without it
				// the final heap count would be too high.
				ZelText_retain(sentence);
				ZelText_release(sentence);
			}
		});
	// The threads use the list and the counter by reference, so all must be joined before either
	// is read or released.
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(mismatches, 0);
	ZelList_ZelText_release(list);
	EXPECT_EQ(zel::heapTrackedCount(), before);
}
INSTANTIATE_TEST_SUITE_P(ThreadCounts, TextReaders, testing::Values(1, 2, 8));

}
