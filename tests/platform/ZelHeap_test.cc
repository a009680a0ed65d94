// tests/platform/ZelHeap_test.cc
#include "platform/ZelHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Checks the reference counts kept for registered pointers. ZelRegister ties a value to its
// deallocator with no holder yet, ZelRetain and ZelRelease return the new count or -1 when there
// is nothing to count, and the release that reaches zero deallocates the value and ends its
// tracking. The tests observe this through one shared counter that the deallocator raises, so it
// has to be zeroed before each test that reads it.
std::atomic<int> deallocations{0};

void countAndFree(void *value)
{
	deallocations.fetch_add(1);
	free(value);
}

class Heap : public testing::Test
{
protected:
	void SetUp() override { deallocations = 0; }
};

TEST_F(Heap, RetainThenReleaseDeallocatesOnceAndForgets)
{
	void *value = malloc(16);
	ZelRegister(value, countAndFree);
	EXPECT_EQ(ZelRetain(value), 1);
	EXPECT_EQ(ZelRetain(value), 2);
	EXPECT_EQ(ZelRelease(value), 1);
	EXPECT_EQ(deallocations, 0);
	EXPECT_EQ(ZelRelease(value), 0);
	EXPECT_EQ(deallocations, 1);
	// The memory is already freed; false means the value is no longer tracked.
	EXPECT_FALSE(zel::heapCount(value, nullptr));
}

TEST_F(Heap, NullAndUntrackedValuesAreIgnored)
{
	EXPECT_EQ(ZelRetain(nullptr), -1);
	EXPECT_EQ(ZelRelease(nullptr), -1);
	int local = 0;
	testing::internal::CaptureStderr();
	EXPECT_EQ(ZelRelease(&local), -1);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("does not track"), std::string::npos);
}

TEST_F(Heap, ReleaseWithoutRetainIsLoggedAndKeepsTheValue)
{
	void *value = malloc(16);
	ZelRegister(value, countAndFree);
	testing::internal::CaptureStderr();
	ZelRelease(value);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("without a matching retain"), std::string::npos);
	EXPECT_EQ(deallocations, 0);
	// The refused release must leave the count at 0, not -1: this retain then makes it 1, and the
	// next release brings it to 0 and deallocates.
	ZelRetain(value);
	ZelRelease(value);
	EXPECT_EQ(deallocations, 1);
}

TEST_F(Heap, SingletonsAreNeverDeallocated)
{
	static int singleton;
	ZelRegisterSingleton(&singleton);
	// Each round releases once more than it retains, so an ordinary value would be deallocated in
	// the first round.
	for (int i = 0; i < 3; ++i) {
		ZelRetain(&singleton);
		ZelRelease(&singleton);
		ZelRelease(&singleton);
	}
	EXPECT_TRUE(zel::heapCount(&singleton, nullptr));
}

TEST_F(Heap, ReportNamesWhatIsStillTracked)
{
	void *value = malloc(16);
	ZelRegister(value, countAndFree);
	ZelRetain(value);
	testing::internal::CaptureStderr();
	ZelHeap_report();
	std::string report = testing::internal::GetCapturedStderr();
	EXPECT_NE(report.find("heap values still tracked"), std::string::npos);
	EXPECT_NE(report.find("ZelHeap_test.cc"), std::string::npos);
	// Drops the last holder so that the value does not show up in later reports.
	ZelRelease(value);
}

class HeapConcurrency : public testing::TestWithParam<int> {};

// Many threads retain and release one value at once; the count must come back to exactly
// one holder, and the final release must deallocate exactly once.
TEST_P(HeapConcurrency, NeverLosesACount)
{
	// This suite does not derive from Heap, so no SetUp zeroes the counter for it.
	deallocations = 0;
	void *value = malloc(16);
	ZelRegister(value, countAndFree);
	// This holder stays throughout, so the count moves between 1 and 1 plus the number of threads,
	// and no release inside the loops can reach zero.
	ZelRetain(value);
	std::vector<std::thread> threads;
	for (int t = 0; t < GetParam(); ++t)
		threads.emplace_back([value] {
			for (int i = 0; i < 20000; ++i) {
				ZelRetain(value);
				ZelRelease(value);
			}
		});
	for (auto &thread : threads)
		thread.join();
	int count = -1;
	ASSERT_TRUE(zel::heapCount(value, &count));
	EXPECT_EQ(count, 1);
	ZelRelease(value);
	EXPECT_EQ(deallocations, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, HeapConcurrency, testing::Values(1, 2, 8));

TEST(HeapRef, HoldsOneReferenceForItsLifetime)
{
	deallocations = 0;
	void *value = malloc(16);
	ZelRegister(value, countAndFree);
	{
		// Construction and copying each add a holder, making 2; leaving the scope takes the count
		// through 1 to 0, which deallocates.
		zel::HeapRef<void *> first(value);
		zel::HeapRef<void *> second = first;
		int count = 0;
		zel::heapCount(value, &count);
		EXPECT_EQ(count, 2);
	}
	EXPECT_EQ(deallocations, 1);
}

}
