// tests/platform/ZelLog_test.cc
#include "platform/ZelLog.h"
#include "platform/ZelRuntimeUtilities.h"

#include <gtest/gtest.h>

namespace {

// Captures stderr around the logging calls and searches the text for the file, the function and
// the message. The helpers below log from inside lambdas, so that the function name in the line
// has to be worked out from the compiler's full name; a table then checks that step by itself
// through zel::logging::functionName. The remaining tests cover the elapsed time, the backtrace
// and the identifier hash.
TEST(Log, WritesOneLineWithFileLineAndFunction)
{
	testing::internal::CaptureStderr();
	ZEL_LOG("value %d of %s", 42, "answer");
	std::string line = testing::internal::GetCapturedStderr();
	EXPECT_NE(line.find("ZelLog_test.cc:"), std::string::npos);
	EXPECT_NE(line.find("TestBody() value 42 of answer"), std::string::npos);
	EXPECT_EQ(line.back(), '\n');
	// The first newline is also the last character, so exactly one line was written.
	EXPECT_EQ(line.find('\n'), line.size() - 1);
}

struct Renderer
{
	template <typename T>
	void draw(T value) const
	{
		// Two lambdas deep and in a template: both levels and the template's arguments have to be
		// dropped to reach draw.
		[&] { [&] { ZEL_LOG("nested %d", int(value)); }(); }();
	}
	// The "<" belongs to this name and must not be taken for the start of template arguments. The
	// result is of no interest, only the line logged on the way.
	bool operator<(const Renderer &) const
	{
		[] { ZEL_LOG("compared"); }();
		return false;
	}
};

void finishFrame()
{
	auto later = [](int frame) { ZEL_LOG("frame %d", frame); };
	later(3);
}

// Inside a lambda __func__ is "operator()": the line names the function that holds it.
TEST(Log, ALineFromInsideALambdaNamesTheEnclosingFunction)
{
	// Capturing starts before the first call, so all four lines land in one string and each is
	// searched for with its own ending.
	testing::internal::CaptureStderr();
	finishFrame();
	Renderer{}.draw(7);
	(void)(Renderer{} < Renderer{});
	[] { ZEL_LOG("in the test"); }();
	std::string lines = testing::internal::GetCapturedStderr();
	EXPECT_NE(lines.find(":: finishFrame() frame 3\n"), std::string::npos) << lines;
	EXPECT_NE(lines.find(":: draw() nested 7\n"), std::string::npos) << lines;
	EXPECT_NE(lines.find(":: operator<() compared\n"), std::string::npos) << lines;
	EXPECT_NE(lines.find(":: TestBody() in the test\n"), std::string::npos) << lines;
	EXPECT_EQ(lines.find("operator()"), std::string::npos) << lines;
}

// The full names as GCC and Clang (which builds the fuzz targets) write them.
TEST(Log, TheEnclosingFunctionIsFoundInEitherCompilersFullName)
{
	// Each pair is a full name and the short one expected from it. "{anonymous}::S::m(int)
	// const::<lambda(int)>" loses the lambda, the const, the parameters and the scopes, leaving
	// "m". Where no function holds the lambda, or the function is itself a call operator,
	// "operator()" stays. In the last pair the name sits inside the parentheses of a returned
	// function pointer's type.
	const std::pair<const char *, const char *> cases[] = {
		{"finishFrame", "finishFrame"},
		{"{anonymous}::S::m(int) const::<lambda(int)>", "m"},
		{"{anonymous}::S::operator<(const {anonymous}::S&) const::<lambda()>", "operator<"},
		{"ns::t<int>(int)::<lambda(auto:11)>::<lambda()>", "t"},
		{"cfun()::<lambda(const char*, int (*)(int))>", "cfun"},
		{"main()::L::f()::<lambda()>", "f"},
		{"void zel::Thing::draw(T) [with T = int]::<lambda()>", "draw"},
		{"<lambda()>", "operator()"},
		{"auto (anonymous namespace)::S::m(int)::(anonymous class)::operator()(int) const", "m"},
		{"auto ns::t(int)::(anonymous class)::operator()(int)::(anonymous class)::operator()() const", "t"},
		{"auto cfun()::(lambda at f.cc:3:14)::operator()(const char *, int (*)(int)) const", "cfun"},
		{"auto (anonymous class)::operator()() const", "operator()"},
		{"void Functor::operator()() const", "operator()"},
		{"int (*choose(int))(int)::<lambda()>", "choose"},
	};
	for (auto [full, name] : cases)
		EXPECT_EQ(zel::logging::functionName(full), name) << full;
}

TEST(Log, ElapsedTimeNeverDecreasesAndDebugIsOffByDefault)
{
	double first = ZelLogGetElapsedTime();
	double second = ZelLogGetElapsedTime();
	EXPECT_GE(first, 0);
	// Equal readings pass, as two calls can fall within one tick of the clock.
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
	EXPECT_EQ(ZelRuntimeUtilities::hash("a"), 0xaf63dc4c8601ec8cull);
	// These names differ in their last character alone.
	EXPECT_NE(ZelRuntimeUtilities::hash("AllowChanges2"), ZelRuntimeUtilities::hash("AllowChanges3"));
}

}
