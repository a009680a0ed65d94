// fuzz/FuzzText.cc: the text operations on arbitrary bytes (valid UTF-8 or not, with any
// positions and lengths), as node inputs and runner-set values reach them. Every result is
// read through, and every text is released, so the heap must balance after each input.
#include "values/ZelText.h"

#include "platform/ZelHeap.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Holds every text made for one input and releases them all at the end.
struct Held {
	// Each entry stands for one reference taken by operator(), so a text held twice is released
	// twice.
	std::vector<ZelText> texts;
	// Takes a reference on a result and passes it through, so a call can be wrapped in place and
	// its value still used, as with text, pattern and replacement below. A null result is passed
	// on without being recorded.
	ZelText operator()(ZelText text)
	{
		if (text) {
			ZelText_retain(text);
			texts.push_back(text);
			// Reading through the whole text shows a result that is not terminated.
			(void)ZelText_byteCount(text);
		}
		return text;
	}
	~Held()
	{
		for (ZelText text : texts)
			ZelText_release(text);
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The baseline is read before the inner block and compared after it. hold lives inside the
	// block, so its destructor has released the recorded texts by then; compared any earlier,
	// texts still held would count as a difference.
	size_t trackedBefore = zel::heapTrackedCount();
	{
		FuzzedDataProvider input(data, size);
		Held hold;
		std::string a = input.ConsumeRandomLengthString(256);
		std::string b = input.ConsumeRandomLengthString(32);
		std::string c = input.ConsumeRandomLengthString(32);
		auto start = input.ConsumeIntegral<int32_t>();
		auto length = input.ConsumeIntegral<int32_t>();
		auto textCase = static_cast<ZelTextCase>(input.ConsumeIntegralInRange<int>(0, 3));
		auto comparisonType = input.ConsumeIntegralInRange<int32_t>(-1, 4);
		bool flag = input.ConsumeBool();
		std::vector<uint8_t> raw = input.ConsumeRemainingBytes<uint8_t>();

		ZelText text = hold(ZelText_make(a.c_str()));
		ZelText pattern = hold(ZelText_make(b.c_str()));
		ZelText replacement = hold(ZelText_make(c.c_str()));
		hold(ZelText_makeFromData(raw.data(), raw.size()));
		// The mask turns any length, negative ones included, into 0 to 1023: -1 becomes 1023.
		hold(ZelText_makeWithMaxLength(a.c_str(), static_cast<size_t>(length) & 0x3ff));
		// Whole 16-bit units only: 5 raw bytes give 2 units and the last byte is dropped. Copying
		// with memcpy avoids reading the bytes at an unsuitable alignment, and it is skipped when
		// empty because data() may then be null.
		std::vector<uint16_t> units(raw.size() / 2);
		if (!units.empty())
			memcpy(units.data(), raw.data(), units.size() * 2);
		hold(ZelText_makeFromCFString(units.data(), static_cast<int32_t>(units.size())));
		std::vector<uint32_t> codePoints(raw.size() / 4);
		if (!codePoints.empty())
			memcpy(codePoints.data(), raw.data(), codePoints.size() * 4);
		hold(ZelText_makeFromUtf32(codePoints.data(), codePoints.size()));
		hold(ZelText_makeFromMacRoman(a.c_str()));
		(void)ZelText_isValidUtf8(raw.data(), raw.size());

		(void)ZelText_length(text);
		(void)ZelText_isEmpty(text);
		(void)ZelText_isASCII7(text);
		size_t count = 0;
		free(ZelText_getUtf32Values(text, &count));

		hold(ZelText_substring(text, start, length));
		// The null in the middle puts a missing text between present ones.
		ZelText parts[] = {text, pattern, nullptr, replacement};
		hold(ZelText_append(parts, 4));
		hold(ZelText_truncateWithEllipsis(text, length,
			flag ? ZelTextEllipsisPosition_Beginning : ZelTextEllipsisPosition_End));
		hold(ZelText_replace(text, pattern, replacement));
		hold(ZelText_insert(text, start, replacement));
		hold(ZelText_removeAt(text, start, length));
		hold(ZelText_trim(text));
		hold(ZelText_changeCase(text, textCase));

		size_t partsCount = 0;
		if (ZelText *split = ZelText_split(text, pattern, flag, &partsCount)) {
			// Each element gets its own reference through hold, so freeing the array afterwards
			// leaves the texts alive until the block ends.
			for (size_t i = 0; i < partsCount; ++i)
				hold(split[i]);
			free(split);
		}

		(void)ZelText_findFirstOccurrence(text, pattern, static_cast<size_t>(start));
		(void)ZelText_findLastOccurrence(text, pattern);
		// A list is not a ZelText, so hold can't carry it; the retain and release pair disposes of
		// it here.
		ZelList_ZelInteger occurrences = ZelText_findOccurrences(text, pattern);
		ZelList_ZelInteger_retain(occurrences);
		ZelList_ZelInteger_release(occurrences);
		(void)ZelText_compare(text, pattern, ZelTextComparison{comparisonType, flag});
		(void)ZelText_isLessThan(text, pattern);
		(void)ZelText_isLessThanCaseInsensitive(text, pattern);
		(void)ZelText_isLessThanNumeric(text, pattern);
		(void)ZelText_areEqual(text, pattern);
		free(ZelText_getSummary(text));
		free(ZelText_getString(text));
	}
	if (zel::heapTrackedCount() != trackedBefore) {
		fprintf(stderr, "the heap holds %zu values, %zu before\n", zel::heapTrackedCount(), trackedBefore);
		abort();
	}
	return 0;
}
