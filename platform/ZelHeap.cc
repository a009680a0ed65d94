// platform/ZelHeap.cc: the heap's table, split into shards by address so that threads
// counting different values rarely meet on one lock, while retain and release of the same
// value serialise on its shard's lock and never lose a count.
#include "platform/ZelHeap.h"

#include "platform/ZelLog.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Entry
{
	int count = 0;
	bool singleton = false;
	ZelDeallocateFunction deallocate = nullptr;
	const char *file = nullptr;
	unsigned int line = 0;
	const char *function = nullptr;
	const char *pointerName = nullptr;
};

struct Shard
{
	std::mutex lock;
	std::unordered_map<const void *, Entry> entries;
};

// A power of two well above the number of threads the runtime runs at once (60), so
// unrelated values seldom share a lock.
constexpr size_t shardCount = 256;

class Heap
{
public:
	Shard &shardFor(const void *value)
	{
		// Heap values are at least 16-byte aligned: the low bits carry nothing.
		auto bits = reinterpret_cast<uintptr_t>(value) >> 4;
		bits ^= bits >> 17;
		return shards[(bits * 0x9E3779B97F4A7C15ull) >> 56 & (shardCount - 1)];
	}

	std::array<Shard, shardCount> shards;
};

// Never destroyed: values may still be released by other threads while the process exits.
Heap &heap()
{
	static Heap *instance = new Heap;
	return *instance;
}

const char *orUnknown(const char *text)
{
	return text ? text : "(unknown)";
}

int registerValue(void *value, const Entry &entry)
{
	if (!value)
		return -1;
	Shard &shard = heap().shardFor(value);
	{
		std::lock_guard guard(shard.lock);
		auto [found, inserted] = shard.entries.try_emplace(value, entry);
		if (inserted)
			return 0;
		if (found->second.singleton && entry.singleton)
			return 0;
	}
	ZEL_LOG("%p (%s, registered at %s:%u) is already tracked; keeping its count",
		value, orUnknown(entry.pointerName), orUnknown(entry.file), entry.line);
	return -1;
}

}

int ZelRegisterF(void *value, ZelDeallocateFunction deallocate, const char *file, unsigned int line,
	const char *function, const char *pointerName)
{
	return registerValue(value, Entry{0, false, deallocate, file, line, function, pointerName});
}

int ZelRegisterSingletonF(void *value, const char *file, unsigned int line, const char *function,
	const char *pointerName)
{
	return registerValue(value, Entry{0, true, nullptr, file, line, function, pointerName});
}

int ZelRetain(void *value)
{
	if (!value)
		return -1;
	Shard &shard = heap().shardFor(value);
	{
		std::lock_guard guard(shard.lock);
		auto found = shard.entries.find(value);
		if (found != shard.entries.end())
			return ++found->second.count;
	}
	ZEL_LOG("retain of %p, which the heap does not track", value);
	return -1;
}

int ZelRelease(void *value)
{
	if (!value)
		return -1;
	Shard &shard = heap().shardFor(value);
	Entry released;
	{
		std::lock_guard guard(shard.lock);
		auto found = shard.entries.find(value);
		if (found == shard.entries.end()) {
			released.count = -1;
		} else if (found->second.singleton) {
			if (found->second.count > 0)
				--found->second.count;
			return found->second.count;
		} else if (found->second.count > 1) {
			return --found->second.count;
		} else {
			released = found->second;
			// A count already at 0 is a release without a retain: freeing could free a value
			// that a holder still reads, so keep it and say so below.
			if (released.count == 1)
				shard.entries.erase(found);
		}
	}
	if (released.count < 0) {
		ZEL_LOG("release of %p, which the heap does not track", value);
		return -1;
	}
	if (released.count == 0) {
		ZEL_LOG("release of %p (%s, registered at %s:%u in %s) without a matching retain", value,
			orUnknown(released.pointerName), orUnknown(released.file), released.line, orUnknown(released.function));
		return 0;
	}
	// Outside the lock: a deallocation function may release the values it holds.
	if (released.deallocate)
		released.deallocate(value);
	return 0;
}

void ZelHeap_report(void)
{
	struct Tracked
	{
		const void *value;
		Entry entry;
	};
	std::vector<Tracked> tracked;
	for (Shard &shard : heap().shards) {
		std::lock_guard guard(shard.lock);
		for (const auto &[value, entry] : shard.entries)
			if (!entry.singleton)
				tracked.push_back({value, entry});
	}
	ZEL_LOG("%zu heap values still tracked", tracked.size());
	// The report is for a person: the first few hundred say where the leak is.
	constexpr size_t reportLimit = 500;
	for (size_t i = 0; i < tracked.size() && i < reportLimit; ++i) {
		const Tracked &t = tracked[i];
		ZEL_LOG("  %p count %d: %s, registered at %s:%u in %s", t.value, t.entry.count,
			orUnknown(t.entry.pointerName), orUnknown(t.entry.file), t.entry.line, orUnknown(t.entry.function));
	}
	if (tracked.size() > reportLimit)
		ZEL_LOG("  … and %zu more", tracked.size() - reportLimit);
}

size_t zel::heapTrackedCount()
{
	size_t count = 0;
	for (Shard &shard : heap().shards) {
		std::lock_guard guard(shard.lock);
		count += shard.entries.size();
	}
	return count;
}

bool zel::heapCount(const void *value, int *count)
{
	Shard &shard = heap().shardFor(value);
	std::lock_guard guard(shard.lock);
	auto found = shard.entries.find(value);
	if (found == shard.entries.end())
		return false;
	if (count)
		*count = found->second.count;
	return true;
}
