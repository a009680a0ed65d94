// tests/platform/ZelDescriptorLimit_test.cc: the open-file limit checked at start, each case in
// a child process of its own so that the limits it sets stay there.
#include "platform/ZelDescriptorLimit.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs zel::ensureOpenFileLimit(64) under a chosen pair of soft and hard limits, then checks both
// the soft limit it leaves and the text it returns. The child joins the two as "limit|text" and
// sends them through a pipe; the parent reads to the end, reaps the child and compares. The
// child's exit status tells limits that could not be set (2) from a check that ran (0).
struct LimitCase {
	const char *name;
	rlim_t soft, hard;
	rlim_t softAfter;     // what the soft limit is once checked
	const char *refusal;  // empty when the limit is enough
};

class DescriptorLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimit, IsRaisedOrRefusedWithWhatIsNeeded)
{
	const LimitCase &test = GetParam();
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		close(report[0]);
		rlimit limit{test.soft, test.hard};
		// Raising a hard limit takes privilege, so a case whose hard limit is above the inherited
		// one ends here with status 2.
		if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
			_exit(2);
		std::string said = zel::ensureOpenFileLimit(64);
		getrlimit(RLIMIT_NOFILE, &limit);
		said = std::to_string(limit.rlim_cur) + "|" + said;
		ssize_t ignored = write(report[1], said.data(), said.size());
		(void)ignored;
		_exit(0);
	}
	// The parent's copy of the write end has to go before the loop: read reports the end only once
	// no writer is left.
	close(report[1]);
	std::string said;
	char buffer[512];
	for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
		said.append(buffer, size_t(got));
	close(report[0]);
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not set the limits";
	EXPECT_EQ(said, std::to_string(test.softAfter) + "|" + test.refusal);
}

// 64 is enough and 63 is not. A refusal leaves the soft limit alone: 20 stays 20 although the hard
// limit of 63 has room above it.
INSTANTIATE_TEST_SUITE_P(Platform, DescriptorLimit,
	testing::Values(LimitCase{"EnoughIsLeftAlone", 100, 200, 100, ""},
		LimitCase{"LowIsRaisedToTheHardLimit", 12, 256, 256, ""},
		LimitCase{"HardLimitOfExactlyTheNeed", 12, 64, 64, ""},
		LimitCase{"HardLimitTooLowIsRefused", 12, 12, 12,
			"needs at least 64 open files, and may open only 12 (ulimit -n), which its hard limit of 12 does not let it raise"},
		LimitCase{"HardLimitJustBelowIsRefused", 20, 63, 20,
			"needs at least 64 open files, and may open only 20 (ulimit -n), which its hard limit of 63 does not let it raise"}),
	[](const testing::TestParamInfo<LimitCase> &info) { return info.param.name; });

}  // namespace
