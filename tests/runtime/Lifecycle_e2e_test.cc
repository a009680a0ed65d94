// Start-up, the command line, and the three ways a composition stops, on the fixture
// composition running as its own process.
#include "LifecycleHarness.h"

using namespace zeltest;
using namespace std::chrono_literals;

namespace {

// The steps of a complete run in order. Tests match it with containsInOrder(), so further log
// lines, such as "appInit" or "stopComposition", don't disturb it.
const std::vector<std::string> fullRun{"setup", "instanceInit", "triggerStart", "triggerStop", "instanceFini",
	"finiCallback", "cleanup"};

Part stopTimeout(int seconds)
{
	return Part::integer(seconds);
}

// The request carries three parts in a fixed order: the time-out as an integer, then two booleans,
// both false in these tests. Callers check the reply, and wait for the exit separately.
std::optional<Message> requestStop(FixtureProcess &process, int timeoutInSeconds)
{
	return process.request(ZelControlRequestStopComposition,
		{stopTimeout(timeoutInSeconds), Part::boolean(false), Part::boolean(false)});
}

// Node code asks to stop only once the telemetry subscription has reached the publisher
// (the heartbeat arrives), so that the stop request it sends cannot be lost on the way.
void askToStopOnceSubscribed(FixtureProcess &process)
{
	process.waitForHeartbeat();
	auto reply = process.request(ZelControlRequestFirePublishedInputPortEvent, {Part::integer(1), Part::text("stop")});
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->code, ZelControlRequestFirePublishedInputPortEvent);
	// The firing's own published-output update goes out before the reply, the stop request
	// after it, from the control queue.
	auto update = process.nextTelemetry();
	// Taking this update off the socket matters to the callers: the next message they read is then
	// the stop request itself.
	ASSERT_TRUE(update);
	EXPECT_EQ(update->code, ZelTelemetryPublishedOutputPortsUpdated);
}

// A process that ends cleanly takes the socket files of its endpoints with it.
void expectNoSocketFilesLeft(const FixtureProcess &process)
{
	// The names begin with a slash because they are appended to the folder. This only says
	// something for endpoints in the private folder, the default.
	for (const char *name : {"/control", "/telemetry"})
		EXPECT_FALSE(std::filesystem::exists(process.folder + name)) << name;
}

TEST(LifecycleCommandLine, HelpWinsOverLicences)
{
	FixtureProcess process(LaunchOptions().withoutEndpoints().argument("--help").argument("--zel-licenses"));
	process.start();
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	// Compares the whole text, so any change to the options or their layout has to be made here
	// too. That the licence text is absent shows that --help won.
	EXPECT_EQ(process.standardOutput(), std::string("Usage: ") + ZEL_FIXTURE_PATH + " [options]\n"
		"Options:\n"
		"  --help                                   Display this information.\n"
		"  --zel-licenses                           Display license information.\n");
	EXPECT_TRUE(process.log().empty()) << "nothing may start";
}

TEST(LifecycleCommandLine, LicencesListEveryFileOfTheFrameworkFolder)
{
	FixtureProcess process(LaunchOptions().withoutEndpoints().argument("--zel-licenses"));
	process.start();
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	std::string output = process.standardOutput();
	// rfind() with position 0 can only match at the very start, so this checks the beginning of
	// the output without searching the rest.
	EXPECT_EQ(output.rfind("This composition may include software licensed under the following terms:\n\n", 0), 0u) << output;
	EXPECT_NE(output.find("=== ZeroMQ.txt =====================================================\n\n"), std::string::npos);
	EXPECT_EQ(output.find("(No license information found.)"), std::string::npos);
	EXPECT_TRUE(process.log().empty());
}

// One faulty command line. `name` becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores; `expected` is searched for anywhere in the standard error
// output.
struct BadCommandLineCase
{
	const char *name;
	std::vector<std::string> arguments;
	const char *expected;
};

class LifecycleBadCommandLine : public testing::TestWithParam<BadCommandLineCase> {};

TEST_P(LifecycleBadCommandLine, SaysWhatIsWrongAndExitsWithAFailure)
{
	// Without the harness's own endpoints, the case's arguments are the whole command line.
	// Otherwise the cases that give only one endpoint, or empty ones, would be mixed with valid
	// values.
	LaunchOptions options = LaunchOptions().withoutEndpoints();
	options.arguments = GetParam().arguments;
	FixtureProcess process(options);
	process.start();
	auto status = process.waitForExit();
	// Must be an ASSERT, since the status is dereferenced next. An empty status means the process
	// was still running after 20 s.
	ASSERT_TRUE(status) << "a process that runs on unconnected";
	ASSERT_TRUE(WIFEXITED(*status));
	// Exactly 1, which also rules out the 127 that the harness's child returns when the program
	// can't be executed.
	EXPECT_EQ(WEXITSTATUS(*status), 1);
	EXPECT_NE(process.standardError().find(GetParam().expected), std::string::npos) << process.standardError();
	EXPECT_TRUE(process.log().empty()) << "nothing may start";
}

// The harness sends the program's standard output to a file, so descriptor 1 is open but no pipe.
INSTANTIATE_TEST_SUITE_P(Cases, LifecycleBadCommandLine, testing::Values(
	BadCommandLineCase{"RunnerPipeThatIsNoNumber", {"--zel-runner-pipe", "bogus"},
		"--zel-runner-pipe needs a whole number, not 'bogus'"},
	BadCommandLineCase{"RunnerPipeWithTrailingText", {"--zel-runner-pipe", "3x"},
		"--zel-runner-pipe needs a whole number, not '3x'"},
	BadCommandLineCase{"RunnerPipeBeyondAnInteger", {"--zel-runner-pipe", "99999999999"},
		"--zel-runner-pipe needs a whole number, not '99999999999'"},
	BadCommandLineCase{"RunnerPidThatIsNoNumber", {"--zel-runner-pid", ""},
		"--zel-runner-pid needs a whole number, not ''"},
	BadCommandLineCase{"RunnerPipeThatIsNotOpen", {"--zel-runner-pipe", "99"},
		"--zel-runner-pipe 99 is no open file descriptor"},
	BadCommandLineCase{"RunnerPipeThatIsNoPipe", {"--zel-runner-pipe", "1"},
		"--zel-runner-pipe 1 is not the read end of a pipe"},
	BadCommandLineCase{"ControlWithoutTelemetry", {"--zel-control", "ipc:///tmp/zel-unused-control"},
		"--zel-control was given without --zel-telemetry"},
	BadCommandLineCase{"TelemetryWithoutControl", {"--zel-telemetry", "ipc:///tmp/zel-unused-telemetry"},
		"--zel-telemetry was given without --zel-control"},
	// Not "both name ;": an empty value is what is wrong, whether or not the other is empty too.
	BadCommandLineCase{"BothEndpointsEmpty", {"--zel-control", "", "--zel-telemetry", ""},
		"--zel-control is empty; give it an endpoint"},
	BadCommandLineCase{"TelemetryEndpointEmpty", {"--zel-control", "ipc:///tmp/zel-unused-control", "--zel-telemetry", ""},
		"--zel-telemetry is empty; give it an endpoint"}),
	[](const testing::TestParamInfo<BadCommandLineCase> &info) { return std::string(info.param.name); });

TEST(LifecycleStandalone, NodeCodeStopsItAndTheProcessEndsCleanly)
{
	// The loader option and an application's process serial number change nothing else; the
	// latter makes the start initialise the application.
	FixtureProcess process(LaunchOptions().withoutEndpoints().argument("--zel-loader").argument("anything")
		.argument("-psn_0_4711").variable("ZEL_FIXTURE_STOP_AFTER_MS", "200"));
	process.start();
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	auto log = process.log();
	// "stopComposition" has to come after "triggerStart" and before "triggerStop": the instances
	// are running when node code asks, and are wound down only afterwards.
	EXPECT_TRUE(containsInOrder(log, {"appInit", "setup", "instanceInit", "triggerStart", "stopComposition", "triggerStop",
		"instanceFini", "finiCallback", "cleanup"})) << joined(log);
}

TEST(LifecycleStandalone, NodeCodeAskingToStopWhileStartingStopsIt)
{
	// With a delay of 0 the request comes during the start. The full list is still expected, so
	// the start steps are completed before the stop steps follow.
	FixtureProcess process(LaunchOptions().withoutEndpoints().variable("ZEL_FIXTURE_STOP_AFTER_MS", "0"));
	process.start();
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	EXPECT_TRUE(containsInOrder(process.log(), fullRun)) << joined(process.log());
}

TEST(LifecycleStandalone, AFirstSignalAsksForACleanStop)
{
	FixtureProcess process(LaunchOptions().withoutEndpoints());
	process.start();
	// Waits up to about 5 s (500 times 10 ms) for the composition to log its setup. SIGTERM ends a
	// process that hasn't installed a handler yet, so a signal sent too early would fail the test
	// for the wrong reason.
	for (int i = 0; i < 500 && !contains(process.log(), "setup"); ++i)
		std::this_thread::sleep_for(10ms);
	kill(process.processId(), SIGTERM);
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	EXPECT_TRUE(containsInOrder(process.log(), fullRun)) << joined(process.log());
}

TEST(LifecycleRunner, TheRunnersStopRequestEndsTheProcess)
{
	FixtureProcess process;
	process.start();
	// No wait for the start is needed: ZeroMQ holds the request until the process has bound its
	// endpoint.
	auto reply = requestStop(process, 5);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->code, ZelControlReplyCompositionStopping);
	EXPECT_TRUE(reply->parts.empty());
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	EXPECT_TRUE(containsInOrder(process.log(), fullRun)) << joined(process.log());
	expectNoSocketFilesLeft(process);
}

TEST(LifecycleRunner, StartedPausedAndStoppedNeverInitialisesTheInstances)
{
	FixtureProcess process(LaunchOptions().argument("--zel-pause"));
	process.start();
	// Stops without ever unpausing. The composition's own steps still run, but the four steps of
	// the instances must be missing, the final ones included, since nothing was initialised.
	ASSERT_TRUE(requestStop(process, 5));
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	auto log = process.log();
	EXPECT_TRUE(containsInOrder(log, {"setup", "finiCallback", "cleanup"})) << joined(log);
	for (const char *step : {"instanceInit", "triggerStart", "triggerStop", "instanceFini"})
		EXPECT_FALSE(contains(log, step)) << step;
}

TEST(LifecycleRunner, PauseAndUnpause)
{
	FixtureProcess process(LaunchOptions().argument("--zel-pause"));
	process.start();
	auto reply = process.request(ZelControlRequestUnpauseComposition);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->code, ZelControlReplyCompositionUnpaused);
	// The log is read once, without polling, so these steps must be logged before the reply to the
	// unpause request is sent.
	EXPECT_TRUE(containsInOrder(process.log(), {"setup", "instanceInit", "triggerStart"})) << joined(process.log());

	reply = process.request(ZelControlRequestPauseComposition);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->code, ZelControlReplyCompositionPaused);
	reply = process.request(ZelControlRequestUnpauseComposition);
	ASSERT_TRUE(reply);
	auto log = process.log();
	EXPECT_EQ(std::count(log.begin(), log.end(), "instanceInit"), 1) << "only the first unpause initialises";
	// Pausing logs "triggerStop" and the second unpause "triggerStart" again, without another
	// "instanceInit" between them.
	EXPECT_TRUE(containsInOrder(log, {"instanceInit", "triggerStart", "triggerStop", "triggerStart"})) << joined(log);

	ASSERT_TRUE(requestStop(process, 5));
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
}

TEST(LifecycleRunner, TheLastControlEndpointGiven)
{
	LaunchOptions options;
	// Goes before the harness's endpoints, so the fixture gets --zel-control twice. The first
	// address is reserved for documentation and can't be bound, as the UnbindableControlEndpoint
	// case below relies on; a reply therefore shows that the last one was used.
	options.leadingArguments = {"--zel-control", "tcp://192.0.2.1:1"};
	FixtureProcess process(options);
	process.start();
	auto reply = process.request(ZelControlRequestGetPublishedOutputPortNames);
	ASSERT_TRUE(reply) << process.standardError();
	EXPECT_EQ(reply->texts(), std::vector<std::string>{"result"});
	ASSERT_TRUE(requestStop(process, 5));
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
}

TEST(LifecycleRunner, ACompositionAskingToStopWaitsForTheRunner)
{
	// The stop takes longer than the composition's own 2 s wait, whose stop then does nothing.
	FixtureProcess process(LaunchOptions().variable("ZEL_FIXTURE_CLEANUP_DELAY_MS", "2500"));
	process.start();
	askToStopOnceSubscribed(process);
	auto stopRequested = process.nextTelemetry(10s);
	ASSERT_TRUE(stopRequested);
	EXPECT_EQ(stopRequested->code, ZelTelemetryStopRequested);
	EXPECT_TRUE(stopRequested->parts.empty());
	EXPECT_FALSE(contains(process.log(), "cleanup")) << "the runner gets its turn first";

	// 5 s is longer than the cleanup delay of 2.5 s, so this stop isn't cut short by a forced
	// quit.
	auto reply = requestStop(process, 5);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->code, ZelControlReplyCompositionStopping);
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	auto log = process.log();
	EXPECT_TRUE(containsInOrder(log, fullRun)) << joined(log);
	// The composition's own wait of 2 s ends while the runner's stop is still in its 2.5 s cleanup
	// delay. If that second stop did any work, "cleanup" or "instanceFini" would be logged twice.
	EXPECT_EQ(std::count(log.begin(), log.end(), "cleanup"), 1) << joined(log);
	EXPECT_EQ(std::count(log.begin(), log.end(), "instanceFini"), 1) << joined(log);
}

TEST(LifecycleRunner, ACompositionAskingToStopStopsItselfWhenTheRunnerDoesNot)
{
	FixtureProcess process;
	process.start();
	askToStopOnceSubscribed(process);
	auto stopRequested = process.nextTelemetry(10s);
	ASSERT_TRUE(stopRequested);
	EXPECT_EQ(stopRequested->code, ZelTelemetryStopRequested);
	// Measured from the arrival of the message, which is slightly later than the start of the
	// composition's wait. The lower limit of 1500 ms leaves room for that in a wait of about 2 s.
	auto asked = std::chrono::steady_clock::now();
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms) << "it gives the runner about 2 s";
	EXPECT_TRUE(containsInOrder(process.log(), fullRun)) << joined(process.log());
	expectNoSocketFilesLeft(process);
}

TEST(LifecycleRunner, TheRunnersPipeClosingStopsItCleanly)
{
	FixtureProcess process(LaunchOptions().runnerPipe());
	process.start();
	// The reply shows that the composition is up and serving requests before the pipe closes.
	ASSERT_TRUE(process.request(ZelControlRequestGetPublishedInputPortNames));
	process.closeRunnerPipe();
	auto status = process.waitForExit(4s);
	ASSERT_TRUE(status) << "a stop long before the forced quit";
	EXPECT_TRUE(exitedCleanly(status)) << process.standardError();
	EXPECT_TRUE(containsInOrder(process.log(), fullRun)) << joined(process.log());
	expectNoSocketFilesLeft(process);
}

TEST(LifecycleRunner, TheRunnersPipeIsWatchedAlsoWithoutEndpoints)
{
	FixtureProcess process(LaunchOptions().withoutEndpoints().runnerPipe());
	process.start();
	// There is no control socket to ask, so the log has to show that the composition has started
	// before the pipe is closed.
	for (int i = 0; i < 500 && !contains(process.log(), "triggerStart"); ++i)
		std::this_thread::sleep_for(10ms);
	process.closeRunnerPipe();
	EXPECT_TRUE(exitedCleanly(process.waitForExit(4s)));
	EXPECT_TRUE(containsInOrder(process.log(), fullRun)) << joined(process.log());
}

TEST(LifecycleRunner, ContinuingIfTheRunnerDiesLeavesThePipeAlone)
{
	FixtureProcess process(LaunchOptions().runnerPipe().argument("--zel-continue-if-runner-dies"));
	process.start();
	process.closeRunnerPipe();
	// Here a time-out is the success: an empty status means the process is still running 500 ms
	// after the pipe closed. The request that follows shows that it also still answers.
	EXPECT_FALSE(process.waitForExit(500ms));
	auto reply = process.request(ZelControlRequestGetPublishedOutputPortNames);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->texts(), std::vector<std::string>{"result"});
	// With the pipe ignored, nothing else would end this process, so the test stops it explicitly.
	ASSERT_TRUE(requestStop(process, 5));
	EXPECT_TRUE(exitedCleanly(process.waitForExit()));
}

// One combination of the conditions that decide whether a slow stop is cut short. `killed` is the
// expected outcome.
struct ForcedQuitCase
{
	const char *name;
	int timeoutInSeconds;
	// Each letter is one step, in order: d disables termination, e enables it. An empty text
	// leaves it as it is at the start.
	const char *termination;  // letters for ZEL_FIXTURE_TERMINATION
	bool runnerPidIsOwn;
	bool killed;
};

class LifecycleForcedQuit : public testing::TestWithParam<ForcedQuitCase> {};

TEST_P(LifecycleForcedQuit, ASlowStopIsKilledOnlyWhenTerminationIsAllowed)
{
	const ForcedQuitCase &testCase = GetParam();
	LaunchOptions options;
	// The cleanup takes 2.5 s, longer than the 1 s time-out most cases use, so the time-out always
	// passes while the stop is still under way.
	options.variable("ZEL_FIXTURE_CLEANUP_DELAY_MS", "2500").variable("ZEL_FIXTURE_TERMINATION", testCase.termination);
	if (testCase.runnerPidIsOwn)
		options.ownRunnerPid();
	FixtureProcess process(options);
	process.start();
	auto reply = requestStop(process, testCase.timeoutInSeconds);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->code, ZelControlReplyCompositionStopping);
	auto status = process.waitForExit();
	ASSERT_TRUE(status);
	if (testCase.killed) {
		ASSERT_TRUE(WIFSIGNALED(*status));
		// The signal must be the composition's own doing, as the harness sends SIGKILL only in its
		// destructor, after this status was collected.
		EXPECT_EQ(WTERMSIG(*status), SIGKILL);
		EXPECT_NE(process.standardError().find("Warning: Waited 1 seconds for the composition to cleanly shut down, "
			"but it's still running. Now I'm force-quitting it."), std::string::npos) << process.standardError();
		// The kill comes after about 1 s, within the 2.5 s delay, so the cleanup is never logged.
		EXPECT_FALSE(contains(process.log(), "cleanup"));
	} else {
		EXPECT_TRUE(exitedCleanly(status)) << process.standardError();
		// The cleanup was allowed to take its full time, although in most of these cases the
		// time-out had passed.
		EXPECT_TRUE(contains(process.log(), "cleanup"));
		EXPECT_EQ(process.standardError().find("force-quitting"), std::string::npos);
	}
}

// A kill needs all three: a time-out that isn't -1, a disable count of 0, and a runner in another
// process. Each surviving case breaks just one of them. For "ede" the count goes 0, 1, 0, so the
// kill is allowed; for "d" it ends at 1.
INSTANTIATE_TEST_SUITE_P(Cases, LifecycleForcedQuit, testing::Values(
	ForcedQuitCase{"Allowed", 1, "", false, true},
	// Enabling at a count of 0 leaves it at 0, so one disable and one enable allow it again.
	ForcedQuitCase{"EnabledAgain", 1, "ede", false, true},
	ForcedQuitCase{"TerminationDisabled", 1, "d", false, false},
	ForcedQuitCase{"NoTimeout", -1, "", false, false},
	ForcedQuitCase{"RunnerRunsUsInItsOwnProcess", 1, "", true, false}),
	[](const testing::TestParamInfo<ForcedQuitCase> &info) { return std::string(info.param.name); });

// One start that must fail. A null `controlEndpoint` keeps the default in the private folder, and
// `expected` is only the fixed start of the message, as the reason after the colon may differ.
struct StartFailureCase
{
	const char *name;
	const char *program;
	const char *controlEndpoint;
	const char *expected;
};

class LifecycleStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(LifecycleStartFailure, ExitsWithAFailureAndTheReason)
{
	LaunchOptions options;
	options.program = GetParam().program;
	// The null check is needed because a std::string can't be assigned from a null pointer.
	if (GetParam().controlEndpoint)
		options.controlEndpoint = GetParam().controlEndpoint;
	FixtureProcess process(options);
	process.start();
	auto status = process.waitForExit();
	ASSERT_TRUE(status);
	ASSERT_TRUE(WIFEXITED(*status));
	// A program that couldn't be executed at all would give 127, so 1 shows that it ran and
	// reported the failure itself.
	EXPECT_EQ(WEXITSTATUS(*status), 1);
	EXPECT_NE(process.standardError().find(GetParam().expected), std::string::npos) << process.standardError();
	// Whatever fails, it must fail before any instance is initialised.
	EXPECT_FALSE(contains(process.log(), "instanceInit"));
}

// The first two cases use fixtures built without a function the start needs. The third uses the
// normal fixture with an address that doesn't belong to this machine, so that binding fails.
INSTANTIATE_TEST_SUITE_P(Cases, LifecycleStartFailure, testing::Values(
	StartFailureCase{"MissingLifecycleEntryPoint", ZEL_FIXTURE_WITHOUT_SETUP_PATH, nullptr,
		"The composition couldn't be started because its zelSetup() function couldn't be found : "},
	StartFailureCase{"MissingPublishedPortFunction", ZEL_FIXTURE_WITHOUT_COUNT_PATH, nullptr,
		"The composition couldn't be started because its getPublishedInputPortCount() function couldn't be found : "},
	StartFailureCase{"UnbindableControlEndpoint", ZEL_FIXTURE_PATH, "tcp://192.0.2.1:1",
		"The composition couldn't start because it couldn't establish communication to be controlled by the runner : "}),
	[](const testing::TestParamInfo<StartFailureCase> &info) { return std::string(info.param.name); });

}
