// tests/platform/ZelLog_test.cc
#include "platform/ZelLog.h"
#include "platform/ZelRuntimeUtilities.h"

#include <gtest/gtest.h>

namespace {

// Captures stderr to check the form of log lines and backtraces, and separately checks the log
// clock, the debug default and the identifier hash.
TEST(Log, WritesOneLineWithFileLineAndFunction)
{
	testing::internal::CaptureStderr();
	ZEL_LOG("value %d of %s", 42, "answer");
	std::string line = testing::internal::GetCapturedStderr();
	EXPECT_NE(line.find("ZelLog_test.cc:"), std::string::npos);
	// TestBody is the method that the TEST macro makes of this body, so it is the function name
	// the log sees.
	EXPECT_NE(line.find("TestBody() value 42 of answer"), std::string::npos);
	EXPECT_EQ(line.back(), '\n');
	// The first line end is also the last character, so the message is exactly one line.
	EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(Log, ElapsedTimeNeverDecreasesAndDebugIsOffByDefault)
{
	double first = ZelLogGetElapsedTime();
	double second = ZelLogGetElapsedTime();
	EXPECT_GE(first, 0);
	EXPECT_GE(second, first);
	EXPECT_FALSE(ZelIsDebugEnabled());
}

TEST(Log, BacktraceNamesTheCaller)
{
	testing::internal::CaptureStderr();
	ZelLog_backtrace();
	std::string trace = testing::internal::GetCapturedStderr();
	EXPECT_NE(trace.find("Backtrace"), std::string::npos);
	EXPECT_NE(trace.find("zel_platform_tests"), std::string::npos);
}

TEST(RuntimeUtilities, HashIsDeterministicAndSeparatesIdentifiers)
{
	EXPECT_EQ(ZelRuntimeUtilities::hash("Top"), ZelRuntimeUtilities::hash("Top"));
	// FNV-1a reference values.
	EXPECT_EQ(ZelRuntimeUtilities::hash(""), 0xcbf29ce484222325ull);
	// One round of the hash: the offset basis is xored with 0x61 and then multiplied by the FNV
	// prime, modulo 2^64. Multiplying first would be FNV-1 and give another value.
	EXPECT_EQ(ZelRuntimeUtilities::hash("a"), 0xaf63dc4c8601ec8cull);
	EXPECT_NE(ZelRuntimeUtilities::hash("AllowChanges2"), ZelRuntimeUtilities::hash("AllowChanges3"));
}

}
