// platform/ZelHeap.h: the reference-counting heap shared by every heap value (texts, lists,
// images, shaders, meshes). A value is registered with a count of 0 and a deallocation
// function; holders retain and release it, and the release that brings the count back to 0
// runs the deallocation function once. A value kept nowhere is disposed of by a retain
// followed by a release. All functions may be called from any thread, concurrently, also
// on the same value.
#pragma once

#include "platform/ZelExport.h"

ZEL_BEGIN_C

typedef void (*ZelDeallocateFunction)(void *value);

// Starts tracking `value` with a count of 0. The file, line, function and pointer text say
// where it was registered, for the report; any of them may be null or 0.
ZEL_EXPORT int ZelRegisterF(void *value, ZelDeallocateFunction deallocate, const char *file,
	unsigned int line, const char *function, const char *pointerName);

// Tracks `value` as never to be deallocated, whatever retains and releases follow.
ZEL_EXPORT int ZelRegisterSingletonF(void *value, const char *file, unsigned int line,
	const char *function, const char *pointerName);

// Count + 1; null is ignored. Returns the new count, or -1 if the heap does not track it.
ZEL_EXPORT int ZelRetain(void *value);

// Count - 1; at 0 the deallocation function runs and the heap forgets the value. Null is
// ignored; a value the heap does not track is logged. Returns the new count or -1.
ZEL_EXPORT int ZelRelease(void *value);

// Logs every value still tracked (singletons aside).
ZEL_EXPORT void ZelHeap_report(void);

ZEL_END_C

#ifdef __cplusplus
namespace zel {
template <typename Function>
struct DeallocatedType;
template <typename Value>
struct DeallocatedType<void (*)(Value)> {
	using type = Value;
};
template <typename Value>
struct DeallocatedType<void (*)(Value) noexcept> {
	using type = Value;
};
// Calls a deallocation function that takes its own pointer type (ZelImage_free) through one
// that takes void *, with the pointer turned back into what it was registered as; a call
// through a cast function pointer would be undefined.
template <auto deallocate>
void deallocateAs(void *value)
{
	deallocate(static_cast<typename DeallocatedType<decltype(deallocate)>::type>(value));
}
}
#define ZelRegister(value, deallocate) \
	ZelRegisterF((void *)(value), &zel::deallocateAs<deallocate>, __FILE_NAME__, __LINE__, __func__, #value)
#else
#define ZelRegister(value, deallocate) \
	ZelRegisterF((void *)(value), (ZelDeallocateFunction)(deallocate), __FILE_NAME__, __LINE__, __func__, #value)
#endif
#define ZelRegisterSingleton(value) \
	ZelRegisterSingletonF((void *)(value), __FILE_NAME__, __LINE__, __func__, #value)

#ifdef __cplusplus
#include <cstddef>

namespace zel {

// Number of values the heap tracks now, singletons included (for tests and the report).
size_t heapTrackedCount();
// Whether `value` is tracked, and its count if so.
bool heapCount(const void *value, int *count);

// Holds one reference for its lifetime: retains on taking, releases on going away.
template <typename T>
class HeapRef
{
public:
	HeapRef() = default;
	explicit HeapRef(T value) : held(value) { ZelRetain((void *)held); }
	HeapRef(const HeapRef &other) : HeapRef(other.held) {}
	HeapRef(HeapRef &&other) noexcept : held(other.held) { other.held = nullptr; }
	HeapRef &operator=(HeapRef other) noexcept
	{
		T swapped = held;
		held = other.held;
		other.held = swapped;
		return *this;
	}
	~HeapRef() { ZelRelease((void *)held); }
	T get() const { return held; }
	explicit operator bool() const { return held != nullptr; }

private:
	T held = nullptr;
};

}
#endif
