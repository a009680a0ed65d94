// values/ZelText.cc: texts are stored as UTF-8 and turned into ICU strings for everything that
// counts, searches, compares or changes characters, so lengths and positions are UTF-16 units.
#include "values/ZelText.h"

#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "values/ZelReal.h"

#include <json-c/json.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Creates, inspects, edits, searches and compares texts, which are zero-terminated UTF-8 strings
// on the reference-counted heap. Operations that work on characters decode with toUnicode, edit or
// scan the UTF-16 string, and encode the result through makeText, which registers a new heap text.
// Equality, ordering and searching compare keys from comparisonKey instead of raw units. Character
// positions are 1-based and a search result of 0 means not found. Functions returning char * hand
// out plain malloc memory that the caller frees, not heap texts.
const char *const ZelText__moduleDetails =
	"{ \"title\" : \"Text\", \"description\" : \"A Unicode (UTF-8) text string.\", "
	"\"keywords\" : [ \"char *\", \"character\" ], \"version\" : \"1.0.0\", "
	"\"dependencies\" : [ \"Carbon.framework\", \"ZelInteger\", \"ZelReal\", \"ZelTextCase\", \"ZelList_ZelInteger\" ] }";

namespace {

using icu::UnicodeString;

constexpr int32_t summaryMaxLength = 1024;
const UChar ellipsis = 0x2026;

// The byte classes and transitions of the well-known UTF-8 validating automaton: 256 classes,
// then 9 states of 16 classes each. State 0 accepts, state 1 rejects; states 2-8 are inside a
// multi-byte sequence (2: one continuation byte to go; 3: two; 4: after E0, needing A0-BF;
// 5: after ED, needing 80-9F; 6: after F0, needing 90-BF; 7: after F1-F3; 8: after F4,
// needing 80-8F).
constexpr std::array<uint8_t, 400> utf8Automaton = [] {
	std::array<uint8_t, 400> table{};
	// Continuation bytes fall into three classes because some lead bytes allow only part of the
	// range 80-BF as their second byte. The class numbers are mere labels, but they must agree
	// with fromAccept and the sets below.
	for (int b = 0x80; b <= 0x8f; ++b) table[b] = 1;
	for (int b = 0x90; b <= 0x9f; ++b) table[b] = 9;
	for (int b = 0xa0; b <= 0xbf; ++b) table[b] = 7;
	// C0 and C1 could only start overlong forms, so they share the class that is rejected from the
	// accepting state.
	table[0xc0] = table[0xc1] = 8;
	for (int b = 0xc2; b <= 0xdf; ++b) table[b] = 2;
	table[0xe0] = 10;
	// ED is given its own class on the next line, which therefore has to stay after this loop.
	for (int b = 0xe1; b <= 0xef; ++b) table[b] = 3;
	table[0xed] = 4;
	table[0xf0] = 11;
	for (int b = 0xf1; b <= 0xf3; ++b) table[b] = 6;
	table[0xf4] = 5;
	for (int b = 0xf5; b <= 0xff; ++b) table[b] = 8;

	auto transitions = &table[256];
	// Everything rejects unless listed below. That also makes state 1 final, since no set call
	// gives it a way out.
	for (int i = 0; i < 9 * 16; ++i) transitions[i] = 1;
	const uint8_t fromAccept[16] = {0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1};
	for (int c = 0; c < 16; ++c) transitions[c] = fromAccept[c];
	auto set = [&](int state, std::initializer_list<int> classes, uint8_t next) {
		for (int c : classes) transitions[state * 16 + c] = next;
	};
	set(2, {1, 7, 9}, 0);
	set(3, {1, 7, 9}, 2);
	set(4, {7}, 2);
	set(5, {1, 9}, 2);
	set(6, {7, 9}, 3);
	set(7, {1, 7, 9}, 3);
	set(8, {1}, 3);
	return table;
}();

ZelText registerText(char *bytes)
{
	// The heap is told to use free, so bytes must come from malloc. The new text is not retained
	// here.
	ZelRegister(bytes, free);
	return bytes;
}

ZelText makeText(const char *bytes, size_t byteCount)
{
	// The extra byte holds the terminator, so the source needs none. The other overloads end up
	// here.
	char *copy = (char *)malloc(byteCount + 1);
	memcpy(copy, bytes, byteCount);
	copy[byteCount] = 0;
	return registerText(copy);
}

ZelText makeText(const std::string &bytes)
{
	return makeText(bytes.data(), bytes.size());
}

ZelText makeText(const UnicodeString &text)
{
	std::string bytes;
	// Encoding cannot keep half of a surrogate pair: a lone half comes out as U+FFFD.
	text.toUTF8String(bytes);
	return makeText(bytes);
}

// A value made here and kept nowhere: counted in and out, so the heap forgets it.
void dispose(ZelText text)
{
	ZelRetain((void *)text);
	ZelRelease((void *)text);
}

// False for null and for text that is not valid UTF-8 (no string can be made of it).
bool toUnicode(ZelText text, UnicodeString &result)
{
	result.remove();
	if (!text)
		return false;
	size_t byteCount = strlen(text);
	// ICU takes 32-bit lengths, so longer texts are refused before the cast.
	if (byteCount > INT32_MAX)
		return false;
	UErrorCode status = U_ZERO_ERROR;
	int32_t length = 0;
	// This first call has no buffer and only measures. Buffer overflow is its normal outcome, so
	// any other failure means that the bytes are not valid UTF-8.
	u_strFromUTF8(nullptr, 0, &length, text, (int32_t)byteCount, &status);
	if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
		return false;
	// ICU functions do nothing when handed a status that already holds an error, so the overflow
	// must be cleared before the second call.
	status = U_ZERO_ERROR;
	UChar *buffer = result.getBuffer(length + 1);
	if (!buffer)
		return false;
	u_strFromUTF8(buffer, length + 1, &length, text, (int32_t)byteCount, &status);
	// An opened buffer has to be released on failure too, or the string stays unusable; length 0
	// then leaves it empty.
	result.releaseBuffer(U_SUCCESS(status) ? length : 0);
	return U_SUCCESS(status);
}

UnicodeString unicodeOf(ZelText text)
{
	// Null and invalid text both become the empty string. Callers that must tell them apart from
	// an empty text use toUnicode directly.
	UnicodeString result;
	toUnicode(text, result);
	return result;
}

const icu::Normalizer2 *nfd()
{
	// The normalizer is a shared instance owned by ICU and must not be deleted.
	UErrorCode status = U_ZERO_ERROR;
	return icu::Normalizer2::getNFDInstance(status);
}

const icu::Normalizer2 *nfkd()
{
	UErrorCode status = U_ZERO_ERROR;
	return icu::Normalizer2::getNFKDInstance(status);
}

UnicodeString normalized(const UnicodeString &text)
{
	UErrorCode status = U_ZERO_ERROR;
	UnicodeString result = nfd()->normalize(text, status);
	return U_SUCCESS(status) ? result : text;
}

// Full-width and half-width forms become their ordinary forms.
UnicodeString widthFolded(const UnicodeString &text)
{
	UnicodeString result;
	for (int32_t i = 0; i < text.length();) {
		UChar32 c = text.char32At(i);
		// Only wide and narrow forms are decomposed: full-width "Ａ" becomes "A", while a
		// compatibility character such as the ligature "ﬁ" is kept.
		int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
		UnicodeString decomposition;
		if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd()->getDecomposition(c, decomposition))
			result.append(decomposition);
		else
			result.append(c);
		i += U16_LENGTH(c);
	}
	return result;
}

// The form two texts are compared in: canonically equivalent and width variants of the same
// text have the same key, and the keys order by code unit.
UnicodeString comparisonKey(const UnicodeString &text, bool caseInsensitive = false)
{
	// Width folding comes first because its output may itself need decomposing. Case folding can
	// undo the normal form, hence the second pass. A precomposed "é" and an "e" followed by U+0301
	// get the same key, and without case "ß" matches "ss".
	UnicodeString key = normalized(widthFolded(text));
	if (caseInsensitive)
		key = normalized(key.foldCase());
	return key;
}

icu::Locale currentLocale()
{
	return icu::Locale::getDefault();
}

int64_t lengthOf(ZelText text)
{
	// Counts UTF-16 units, so a character beyond U+FFFF counts as 2. Null and invalid text count
	// as 0.
	UnicodeString u;
	return toUnicode(text, u) ? u.length() : 0;
}

// Whether a match may start or end at `index` without splitting a character from the
// combining marks that follow it.
bool isMatchBoundary(const UnicodeString &text, int32_t index)
{
	return index >= text.length() || nfd()->hasBoundaryBefore(text.char32At(index));
}

// The end of a run starting at `start` that is canonically equivalent to `patternKey`, or -1.
int32_t canonicalMatchEnd(const UnicodeString &text, int32_t start, const UnicodeString &patternKey)
{
	if (!isMatchBoundary(text, start))
		return -1;
	// The candidate grows by one whole character at a time until its normal form equals the key,
	// because equivalent runs can differ in length: "é" may take one unit in the text and two in
	// the key.
	for (int32_t end = start; end < text.length();) {
		end += U16_LENGTH(text.char32At(end));
		UnicodeString candidate = normalized(text.tempSubString(start, end - start));
		// Gives up once the candidate has clearly outgrown the key, so that a failed start does
		// not normalise the whole rest of the text.
		if (candidate.length() > patternKey.length() + 4)
			return -1;
		// The boundary test stops the pattern "e" from matching the first unit of "e" plus U+0301,
		// which is a different character.
		if (candidate == patternKey && isMatchBoundary(text, end))
			return end;
	}
	return -1;
}

std::string utf8Of(const UnicodeString &text)
{
	std::string bytes;
	text.toUTF8String(bytes);
	return bytes;
}

void replaceAll(std::string &text, const std::string &find, const std::string &replacement)
{
	// The search resumes after the inserted text. Otherwise replacing "&" by "&amp;" would find
	// its own output again and never end. The string to find must not be empty.
	for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
		text.replace(at, find.size(), replacement);
}

bool isSpaceByte(unsigned char c)
{
	// Only ASCII white space counts. Bytes of multi-byte characters are 80 or above, so none of
	// them is taken for a space.
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool lessThan(ZelText a, ZelText b, bool caseInsensitive)
{
	// Null sorts after every other text and not before another null, which keeps the order strict.
	// Text that cannot be decoded is never less than another.
	if (!a)
		return false;
	if (!b)
		return true;
	UnicodeString ua, ub;
	if (!toUnicode(a, ua) || !toUnicode(b, ub))
		return false;
	return comparisonKey(ua, caseInsensitive).compare(comparisonKey(ub, caseInsensitive)) < 0;
}

// Whether the run of `patternLength` units at 1-based `position` equals the pattern.
bool matchesAt(const UnicodeString &text, int64_t position, int32_t patternLength, const UnicodeString &patternKey)
{
	// Keys are compared, not raw units, so an "A" in the pattern also finds a full-width "Ａ". The
	// position must leave patternLength units in the text.
	return comparisonKey(text.tempSubString((int32_t)position - 1, patternLength)) == patternKey;
}

// A text and a pattern made ready for matching at each position.
struct PatternSearch
{
	UnicodeString text;
	UnicodeString patternKey;
	// Both lengths are those of the original strings, not of the keys, because positions refer to
	// the original text. With 5 and 2 units the last possible start is 4.
	int64_t textLength = 0;
	int64_t patternLength = 0;

	// The last position at which the pattern can still start.
	int64_t lastPosition() const { return textLength - patternLength + 1; }
	// The leading :: reaches the free function, which this member's own name would otherwise hide.
	bool matchesAt(int64_t position) const { return ::matchesAt(text, position, (int32_t)patternLength, patternKey); }
};

// False when the pattern can't be read or is longer than the text: then it matches nowhere.
bool prepareSearch(ZelText text, ZelText pattern, PatternSearch &search)
{
	// A text that cannot be decoded is searched as an empty one, so no pattern of one unit or more
	// fits in it.
	search.text = unicodeOf(text);
	UnicodeString p;
	if (!toUnicode(pattern, p))
		return false;
	search.textLength = search.text.length();
	search.patternLength = p.length();
	if (search.patternLength > search.textLength)
		return false;
	search.patternKey = comparisonKey(p);
	return true;
}

}

// Construction

ZelText ZelText_make(const char *bytes)
{
	// Null becomes an empty text, so the result can be used without a null check.
	return bytes ? makeText(bytes, strlen(bytes)) : makeText("", 0);
}

ZelText ZelText_makeWithMaxLength(const char *bytes, size_t maxByteCount)
{
	if (!bytes || maxByteCount == 0)
		return makeText("", 0);
	// strnlen never reads beyond maxByteCount, so bytes need no terminator within that limit. The
	// limit counts bytes, not characters.
	return makeText(bytes, strnlen(bytes, maxByteCount));
}

ZelText ZelText_makeFromData(const unsigned char *data, unsigned long byteCount)
{
	// Missing, empty and refused data give null instead of an empty text. The check and the copy
	// both stop at the first zero byte, so whatever follows it is neither examined nor kept.
	if (!data || byteCount == 0 || !ZelText_isValidUtf8(data, byteCount))
		return nullptr;
	return ZelText_makeWithMaxLength((const char *)data, byteCount);
}

ZelText ZelText_makeFromCFString(const uint16_t *units, int32_t count)
{
	if (!units || count < 0)
		return nullptr;
	// The count is explicit, so the units need no terminator, and a count of 0 gives an empty
	// text.
	return makeText(UnicodeString((const UChar *)units, count));
}

ZelText ZelText_makeFromUtf32(const uint32_t *codePoints, size_t count)
{
	std::string bytes;
	for (size_t i = 0; codePoints && i < count; ++i) {
		uint32_t c = codePoints[i];
		// This test has to come before U8_APPEND_UNSAFE, which checks nothing. One bad code point
		// discards the whole input and gives an empty text.
		if (c > 0x10ffff || U_IS_SURROGATE(c))
			return makeText("", 0);
		char encoded[U8_MAX_LENGTH];
		int32_t length = 0;
		U8_APPEND_UNSAFE(encoded, length, c);
		bytes.append(encoded, length);
	}
	return makeText(bytes);
}

ZelText ZelText_makeFromMacRoman(const char *bytes)
{
	if (!bytes)
		return nullptr;
	UErrorCode status = U_ZERO_ERROR;
	// The smart pointer closes the converter on every return path below.
	std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("macintosh", &status), ucnv_close);
	if (U_FAILURE(status)) {
		ZEL_LOG("no Mac OS Roman converter: %s", u_errorName(status));
		return nullptr;
	}
	UnicodeString text(bytes, (int32_t)strlen(bytes), converter.get(), status);
	if (U_FAILURE(status))
		return nullptr;
	return makeText(text);
}

char *ZelText_format(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// Formatting uses up a va_list, so the measuring pass works on a copy and args stays fresh for
	// the second pass.
	va_list measure;
	va_copy(measure, args);
	int length = vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	if (length < 0) {
		va_end(args);
		// Still an allocated string, so the caller can free the result in every case.
		return strdup("");
	}
	// The measured length leaves out the terminator, hence the extra byte.
	char *text = (char *)malloc((size_t)length + 1);
	vsnprintf(text, (size_t)length + 1, format, args);
	va_end(args);
	return text;
}

// The type contract

ZelText ZelText_makeFromJson(json_object *js)
{
	// Only a JSON string makes a text: null, numbers and objects all give a null text, unlike
	// ZelText_make, which turns null into an empty one.
	if (!json_object_is_type(js, json_type_string))
		return nullptr;
	return ZelText_make(json_object_get_string(js));
}

json_object *ZelText_getJson(ZelText text)
{
	return text ? json_object_new_string(text) : nullptr;
}

char *ZelText_getString(ZelText text)
{
	json_object *js = ZelText_getJson(text);
	// A null text has no JSON object to serialise. The word null is parsed back to a null text by
	// ZelText_makeFromString, while an empty text is written as a pair of quotes.
	if (!js)
		return strdup("null");
	char *result = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return result;
}

ZelText ZelText_makeFromString(const char *json)
{
	json_object *js = json ? json_tokener_parse(json) : nullptr;
	ZelText text = ZelText_makeFromJson(js);
	json_object_put(js);
	return text;
}

char *ZelText_getSummary(ZelText text)
{
	if (ZelText_isEmpty(text))
		return strdup("<code>&#0;</code>");
	std::string content = text;
	UnicodeString u;
	// Shortened before escaping, so the cut cannot fall inside an entity. Text that cannot be
	// decoded is kept at full length.
	if (toUnicode(text, u) && u.length() > summaryMaxLength) {
		u.truncate(summaryMaxLength);
		u.append(ellipsis);
		content = utf8Of(u);
	}
	// The ampersand goes first. In the other order the "&lt;" made from "<" would turn into
	// "&amp;lt;".
	replaceAll(content, "&", "&amp;");
	replaceAll(content, "<", "&lt;");
	return ZelText_format("<code>%s</code>", content.c_str());
}

void ZelText_retain(ZelText text)
{
	ZelRetain((void *)text);
}

void ZelText_release(ZelText text)
{
	ZelRelease((void *)text);
}

bool ZelText_areEqual(ZelText a, ZelText b)
{
	// The same pointer is equal to itself whatever its bytes, and this also covers two nulls.
	// After this test null equals nothing, not even an empty text.
	if (a == b)
		return true;
	if (!a || !b)
		return false;
	UnicodeString ua, ub;
	if (!toUnicode(a, ua) || !toUnicode(b, ub))
		return false;
	return comparisonKey(ua) == comparisonKey(ub);
}

bool ZelText_isLessThan(ZelText a, ZelText b)
{
	return lessThan(a, b, false);
}

bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b)
{
	return lessThan(a, b, true);
}

bool ZelText_isLessThanNumeric(ZelText a, ZelText b)
{
	// Both texts are read as JSON numbers, so "9" comes before "10", which ZelText_isLessThan
	// orders the other way round. Text that does not parse counts as 0.
	return ZelReal_makeFromString(a) < ZelReal_makeFromString(b);
}

// Inspection

size_t ZelText_length(ZelText text)
{
	return (size_t)lengthOf(text);
}

size_t ZelText_byteCount(ZelText text)
{
	// Differs from ZelText_length outside ASCII: a precomposed "é" is 2 bytes but 1 unit.
	return text ? strlen(text) : 0;
}

bool ZelText_isEmpty(ZelText text)
{
	return !text || !*text;
}

bool ZelText_isASCII7(ZelText text)
{
	// A null or empty text has no byte to object to and counts as ASCII.
	for (const char *c = text; c && *c; ++c)
		if (*c & 0x80)
			return false;
	return true;
}

bool ZelText_isValidUtf8(const unsigned char *bytes, unsigned long byteCount)
{
	if (!bytes)
		return byteCount == 0;
	uint8_t state = 0;
	for (unsigned long i = 0; i < byteCount && bytes[i]; ++i) {
		// Skips the 256 byte classes, then picks the row of the state and the column of the class.
		// For C3 A9, the class 2 of C3 leads from state 0 to 2, and the class 7 of A9 leads back
		// to 0.
		state = utf8Automaton[256 + state * 16 + utf8Automaton[bytes[i]]];
		if (state == 1)
			return false;
	}
	return true;
}

uint32_t *ZelText_getUtf32Values(ZelText text, size_t *count)
{
	size_t byteCount = ZelText_byteCount(text);
	if (byteCount == 0 || byteCount > INT32_MAX) {
		if (count)
			*count = 0;
		return nullptr;
	}
	std::vector<uint32_t> values;
	for (int32_t i = 0; i < (int32_t)byteCount;) {
		UChar32 c;
		// U8_NEXT moves i past the character and makes c negative for ill-formed bytes. Those
		// become a question mark, so invalid text still gives values here, whereas toUnicode
		// refuses it.
		U8_NEXT((const uint8_t *)text, i, (int32_t)byteCount, c);
		values.push_back(c < 0 ? '?' : (uint32_t)c);
	}
	uint32_t *result = (uint32_t *)malloc(values.size() * sizeof(uint32_t));
	memcpy(result, values.data(), values.size() * sizeof(uint32_t));
	if (count)
		*count = values.size();
	return result;
}

// Editing

ZelText ZelText_substring(ZelText text, int32_t startIndex, int32_t length)
{
	if (!text)
		return makeText("", 0);
	UnicodeString u = unicodeOf(text);
	int64_t n = u.length();
	// Widened to 64 bits so that the arithmetic below cannot overflow for extreme arguments.
	int64_t start = startIndex;
	int64_t count = length;
	if (start > n)
		return makeText("", 0);
	if (start < 1) {
		// The part of the range before position 1 is used up without yielding anything: start -1
		// with length 4 on "abcdef" covers -1 to 2 and gives "ab".
		count -= 1 - start;
		start = 1;
	}
	if (count < 0)
		return makeText("", 0);
	if (start + count - 1 > n)
		count = n - start + 1;
	return makeText(u.tempSubString((int32_t)start - 1, (int32_t)count));
}

ZelText ZelText_append(ZelText *texts, unsigned long count)
{
	UnicodeString result;
	for (unsigned long i = 0; texts && i < count; ++i) {
		UnicodeString part;
		// Null and invalid parts are skipped, and the rest are still joined.
		if (toUnicode(texts[i], part))
			result.append(part);
	}
	return makeText(result);
}

ZelText ZelText_truncateWithEllipsis(ZelText text, int32_t maxLength, ZelTextEllipsisPosition position)
{
	if (!text)
		return makeText("", 0);
	UnicodeString u = unicodeOf(text);
	// A text that fits is returned as the same pointer, not as a copy, so the caller must not
	// assume a new text.
	if (u.length() <= maxLength)
		return text;
	// The ellipsis is added on top of the limit: "abcdef" cut to 3 gives "abc…", or "…def" with
	// the ellipsis in front. A negative limit keeps nothing but the ellipsis.
	int32_t kept = maxLength < 0 ? 0 : maxLength;
	UnicodeString result;
	if (position == ZelTextEllipsisPosition_Beginning)
		result.append(ellipsis).append(u.tempSubString(u.length() - kept));
	else
		result.append(u.tempSubString(0, kept)).append(ellipsis);
	return makeText(result);
}

ZelText ZelText_replace(ZelText text, ZelText stringToFind, ZelText replacement)
{
	if (!text)
		return nullptr;
	if (!stringToFind)
		return text;
	UnicodeString u, find, with;
	// A null replacement leaves with empty, which deletes the matches. Anything that cannot be
	// decoded returns the text itself unchanged.
	if (!toUnicode(stringToFind, find) || (replacement && !toUnicode(replacement, with)) || !toUnicode(text, u))
		return text;
	if (find.isEmpty())
		return text;
	// The key is normalised but not width-folded, so unlike the find functions, replacing treats
	// full-width and ordinary forms as different.
	UnicodeString findKey = normalized(find);
	// Most texts hold no occurrence at all, even canonically: skip the scan for those.
	if (u.indexOf(find) < 0 && normalized(u).indexOf(findKey) < 0)
		return makeText(u);
	UnicodeString result;
	// Scanning continues behind each match in the original string, so matches do not overlap and
	// the replacement is not searched: "aa" to "b" turns "aaa" into "ba".
	for (int32_t i = 0; i < u.length();) {
		int32_t end = canonicalMatchEnd(u, i, findKey);
		if (end > i) {
			result.append(with);
			i = end;
		} else {
			UChar32 c = u.char32At(i);
			result.append(c);
			i += U16_LENGTH(c);
		}
	}
	return makeText(result);
}

ZelText ZelText_insert(ZelText text, int32_t position, ZelText textToInsert)
{
	if (!textToInsert)
		return text;
	if (!text)
		return textToInsert;
	UnicodeString u = unicodeOf(text);
	UnicodeString insertion = unicodeOf(textToInsert);
	// Positions outside the text are pulled to its ends. Position 3 in "abcd" puts the insertion
	// between "b" and "c".
	if (position > u.length())
		u.append(insertion);
	else if (position <= 1)
		u.insert(0, insertion);
	else
		u.insert(position - 1, insertion);
	return makeText(u);
}

ZelText ZelText_removeAt(ZelText text, int32_t startIndex, int32_t length)
{
	UnicodeString u = unicodeOf(text);
	int64_t n = u.length();
	int64_t start = startIndex;
	int64_t count = length;
	if (start < 1) {
		// Works as in ZelText_substring: start 0 with length 3 on "abcdef" removes only "ab".
		count -= 1 - start;
		start = 1;
	}
	if (start > n || count < 1)
		return ZelText_make(text);
	if (count > n - start + 1)
		count = n - start + 1;
	u.remove((int32_t)start - 1, (int32_t)count);
	return makeText(u);
}

ZelText ZelText_trim(ZelText text)
{
	if (!text)
		return nullptr;
	const char *begin = text;
	const char *end = text + strlen(text);
	// Testing against the other end first keeps a text of white space alone within bounds; it
	// trims to an empty text.
	while (begin < end && isSpaceByte(*begin))
		++begin;
	while (end > begin && isSpaceByte(end[-1]))
		--end;
	return makeText(begin, end - begin);
}

ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase)
{
	if (!text)
		return nullptr;
	// ASCII text is lowered byte by byte without ICU, so the ICU locale has no say on this path.
	// Other texts follow the default locale.
	if (textCase == ZelTextCase_LowercaseAll && ZelText_isASCII7(text)) {
		std::string lowered = text;
		for (char &c : lowered)
			c = (char)tolower((unsigned char)c);
		return makeText(lowered);
	}
	UnicodeString u = unicodeOf(text);
	icu::Locale locale = currentLocale();
	switch (textCase) {
	case ZelTextCase_LowercaseAll:
		u.toLower(locale);
		break;
	case ZelTextCase_UppercaseAll:
		u.toUpper(locale);
		break;
	case ZelTextCase_UppercaseFirstLetterWord:
		// Without a break iterator of its own ICU finds the words itself. Letters after the first
		// of a word are lowered, so "hELLO wORLD" becomes "Hello World".
		u.toTitle(nullptr, locale);
		break;
	case ZelTextCase_UppercaseFirstLetterSentence: {
		// Lowering comes first so that only the sentence starts set below end up as capitals. If
		// no sentence iterator can be made, the lower-case text is the result.
		u.toLower(locale);
		// Sentences are found on the upper-case copy, where the break rules see capitals at
		// the starts of sentences as in ordinary prose.
		UnicodeString upper = u;
		upper.toUpper(locale);
		UErrorCode status = U_ZERO_ERROR;
		std::unique_ptr<icu::BreakIterator> sentences(icu::BreakIterator::createSentenceInstance(locale, status));
		if (U_FAILURE(status) || !sentences)
			break;
		sentences->setText(upper);
		std::vector<int32_t> starts;
		// Walks neighbouring boundaries as start and end pairs. The upper-case copy can be longer
		// than u, so starts at or beyond the end of u are dropped.
		for (int32_t start = sentences->first(), end = sentences->next(); end != icu::BreakIterator::DONE;
			 start = end, end = sentences->next())
			if (end - start >= 1 && start < u.length())
				starts.push_back(start);
		// From the back, so a capital of another length does not move the later starts.
		for (auto at = starts.rbegin(); at != starts.rend(); ++at) {
			UChar32 c = u.char32At(*at);
			UnicodeString capital(c);
			// Title case instead of upper case, as the two differ for digraph letters such as "ǆ".
			capital.toTitle(nullptr, locale);
			u.replace(*at, U16_LENGTH(c), capital);
		}
		break;
	}
	default:
		break;
	}
	return makeText(u);
}

ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *partsCount)
{
	UnicodeString u, sep;
	if (!toUnicode(text, u) || !toUnicode(separator, sep))
		return nullptr;
	std::vector<ZelText> parts;
	if (sep.isEmpty()) {
		// One part per character; a character beyond U+FFFF stays whole.
		for (int32_t i = 0; i < u.length();) {
			int32_t width = U16_LENGTH(u.char32At(i));
			parts.push_back(makeText(u.tempSubString(i, width)));
			i += width;
		}
	} else {
		int64_t n = u.length();
		int64_t m = sep.length();
		int64_t lastSeparatorEnd = 0;
		// i is the 1-based start of the current part and next the position of the following
		// separator, or n + 1 when there is none. "a,,b" yields "a", an empty part only if asked
		// for, and "b".
		for (int64_t i = 1; i <= n;) {
			int32_t found = u.indexOf(sep, (int32_t)i - 1);
			int64_t next = found < 0 ? n + 1 : found + 1;
			if (found >= 0)
				lastSeparatorEnd = next + m - 1;
			if (i < next || includeEmptyParts)
				parts.push_back(makeText(u.tempSubString((int32_t)i - 1, (int32_t)(next - i))));
			i = next + m;
		}
		// A separator at the very end leaves i beyond n, so the loop stops before the empty part
		// behind it; "a," gets that part here.
		if (includeEmptyParts && n > 0 && lastSeparatorEnd == n)
			parts.push_back(makeText("", 0));
	}
	// At least one byte is requested, so that a split without parts can be told from the null
	// returned for unreadable input. The array is the caller's to free, and its texts have not
	// been retained.
	ZelText *result = (ZelText *)malloc(parts.empty() ? 1 : parts.size() * sizeof(ZelText));
	if (!parts.empty())
		memcpy(result, parts.data(), parts.size() * sizeof(ZelText));
	if (partsCount)
		*partsCount = parts.size();
	return result;
}

// Searching and comparing

size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startIndex)
{
	// An empty pattern is found at the first position, even in a null text.
	if (ZelText_isEmpty(pattern))
		return 1;
	PatternSearch search;
	if (!text || !prepareSearch(text, pattern, search))
		return 0;
	int64_t n = search.textLength;
	// Clamped before the cast, so a huge start index cannot turn negative. A start beyond the end
	// becomes n + 1, which lies after the last position, and the search finds nothing.
	int64_t first = startIndex < 1 ? 1 : (startIndex > (size_t)n ? n + 1 : (int64_t)startIndex);
	for (int64_t position = first; position <= search.lastPosition(); ++position)
		if (search.matchesAt(position))
			return (size_t)position;
	return 0;
}

size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern)
{
	// An empty pattern matches last just behind the end of the text, at its length plus 1.
	if (ZelText_isEmpty(pattern))
		return (size_t)lengthOf(text) + 1;
	PatternSearch search;
	if (!text || !prepareSearch(text, pattern, search))
		return 0;
	for (int64_t position = search.lastPosition(); position >= 1; --position)
		if (search.matchesAt(position))
			return (size_t)position;
	return 0;
}

ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern)
{
	if (ZelText_isEmpty(text) || ZelText_isEmpty(pattern))
		return nullptr;
	PatternSearch search;
	if (!prepareSearch(text, pattern, search))
		return nullptr;
	ZelList_ZelInteger positions = ZelListCreate_ZelInteger();
	// Advances by one unit even after a match, so overlapping occurrences are all listed: "aa" in
	// "aaa" gives 1 and 2. No match gives an empty list, whereas a pattern longer than the text
	// gives null.
	for (int64_t position = 1; position <= search.lastPosition(); ++position)
		if (search.matchesAt(position))
			ZelListAppendValue_ZelInteger(positions, position);
	return positions;
}

bool ZelText_compare(ZelText text, ZelText pattern, ZelTextComparison comparison)
{
	ZelText loweredText = nullptr;
	ZelText loweredPattern = nullptr;
	if (!comparison.isCaseSensitive) {
		// The copies keep names of their own so they can be disposed of at the end while the
		// caller's texts are left alone. This is lowering, not case folding, so "ß" does not equal
		// "ss" here, though it does in ZelText_isLessThanCaseInsensitive.
		text = loweredText = ZelText_changeCase(text, ZelTextCase_LowercaseAll);
		pattern = loweredPattern = ZelText_changeCase(pattern, ZelTextCase_LowercaseAll);
	}
	bool result = false;
	switch (comparison.type) {
	case ZelTextComparison_Equals:
		result = ZelText_areEqual(text, pattern);
		break;
	case ZelTextComparison_Contains:
		// An empty pattern is reported at position 1, so every text contains it.
		result = ZelText_findFirstOccurrence(text, pattern, 1) != 0;
		break;
	case ZelTextComparison_BeginsWith:
	case ZelTextComparison_EndsWith: {
		int64_t m = lengthOf(pattern);
		if (m == 0) {
			result = true;
			break;
		}
		// The end of "abcde" is compared with "de" from 5 - 2 + 1 = 4. For a pattern longer than
		// the text the start drops below 1, and ZelText_substring then returns a shorter part that
		// cannot equal it.
		int64_t start = comparison.type == ZelTextComparison_BeginsWith ? 1 : lengthOf(text) - m + 1;
		ZelText part = ZelText_substring(text, (int32_t)start, (int32_t)m);
		result = ZelText_areEqual(part, pattern);
		dispose(part);
		break;
	}
	default:
		break;
	}
	// Done only after the switch, because text and pattern point to these copies while it runs.
	dispose(loweredText);
	dispose(loweredPattern);
	return result;
}
