// The runner library against real composition processes: the scripted one, programs that
// do not speak the protocol, and ones that die or are killed while the runner waits.
#include "HoldThenFire.h"
#include "runner/ZelRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using zel::RunnerError;
using Clock = std::chrono::steady_clock;

// A folder for one test's files, removed afterwards.
class Scratch {
public:
	// The process id keeps test programs that run at the same time apart, and the counter keeps
	// several folders of one program apart, such as zelrunner-test-4711-1 and
	// zelrunner-test-4711-2. The counter is a plain int, so create folders from one thread at a
	// time.
	Scratch() : folder(std::filesystem::temp_directory_path() / ("zelrunner-test-" + std::to_string(getpid()) + "-" + std::to_string(++count)))
	{
		std::filesystem::create_directories(folder);
	}
	~Scratch() { std::filesystem::remove_all(folder); }
	std::string write(const std::string &name, const std::string &contents, bool executable)
	{
		std::string path = (folder / name).string();
		// The stream is a temporary, so the file is flushed and closed at the end of this
		// statement. A script still open for writing could not be executed on Linux.
		std::ofstream(path) << contents;
		// A stream creates files without execute bits. chmod sets the exact mode, whatever the
		// umask.
		chmod(path.c_str(), executable ? 0755 : 0644);
		return path;
	}
	std::filesystem::path folder;

private:
	static inline int count = 0;
};

// The mode travels through this process's environment, so call this just before constructing the
// runner it is meant for. Each call overwrites the last mode, also with the empty default, so a
// mode set by one test does not carry over into the next one that calls this.
zel::RunnerOptions scripted(const char *mode = "", bool paused = false)
{
	setenv("ZEL_SCRIPTED_MODE", mode, 1);
	zel::RunnerOptions options;
	options.executable = ZEL_SCRIPTED_COMPOSITION;
	options.startPaused = paused;
	options.answerTimeout = 5s;
	return options;
}

// Signal 0 delivers nothing and only checks the process id. A zombie still counts as existing, so
// a false result for a child also means that it has been reaped.
bool processExists(pid_t pid) { return kill(pid, 0) == 0; }

TEST(ZelRunner, DrivesACompositionAndReadsItsImage)
{
	zel::Runner runner(scripted());
	std::vector<zel::PublishedPort> inputs = runner.publishedInputs();
	ASSERT_EQ(inputs.size(), 3u);
	EXPECT_EQ(inputs[0].name, "height");
	EXPECT_EQ(inputs[0].type, "ZelInteger");
	EXPECT_EQ(runner.publishedOutputs().at(0).type, "ZelImage");

	runner.setPublishedInputPortValues({{"width", "8"}, {"height", "4"}});
	EXPECT_EQ(runner.getPublishedInputPortValue("width", false), "8");
	EXPECT_EQ(runner.getPublishedInputPortValue("depth", false), std::nullopt);
	runner.waitForTelemetry();
	// Emptied before the fire, so that an update already queued is not taken for the one this fire
	// causes.
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"width", "height"});
	std::optional<zel::TelemetryMessage> update;
	// Ends on the wanted message or on an empty result, which the assertion below tells apart. The
	// 5 s start anew with each call, so they limit the silence between messages and not the whole
	// loop.
	while ((update = runner.nextTelemetry(5s)) && update->code != zel::runner::Telemetry::publishedOutputPortsUpdated) {
	}
	ASSERT_TRUE(update);
	EXPECT_EQ(update->identifier, "outputImage");
	std::optional<zel::RunnerImage> image = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(image);
	EXPECT_EQ(image->width, 8u);
	EXPECT_EQ(image->height, 4u);
	// Top-left is black, right edge full red, bottom edge full green.
	EXPECT_EQ(image->rgba[0], 0);
	// Four bytes per pixel, rows of 8: pixel (7, 0) has its red at byte 28, and pixel (0, 3) its
	// green at 3 * 8 * 4 + 1 = 97.
	EXPECT_EQ(image->rgba[7 * 4], 255);
	EXPECT_EQ(image->rgba[(3 * 8) * 4 + 1], 255);
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
	// Stopping again repeats the first result instead of failing.
	EXPECT_EQ(runner.stop(), "exited with status 0");
}

// Requests sent together are answered in order: a read sent between a set and a fire sees the
// frame before them (values set take effect when fired), and the values reach the frame that
// the fire starts.
TEST(ZelRunner, RequestsSentTogetherAreAnsweredInTheirOrder)
{
	zel::Runner runner(scripted());
	runner.waitForTelemetry();
	std::vector<std::vector<zel::runner::Part>> replies = runner.requests({
		{zel::runner::Request::setPublishedInputPortValue,
			{zel::runner::textPart("width"), zel::runner::textPart("8"), zel::runner::textPart("height"), zel::runner::textPart("4")}},
		{zel::runner::Request::getPublishedInputPortValue, {zel::runner::boolPart(false), zel::runner::textPart("width")}},
		{zel::runner::Request::getPublishedInputPortNames, {}},
	});
	ASSERT_EQ(replies.size(), 3u);
	EXPECT_TRUE(replies[0].empty());
	ASSERT_EQ(replies[1].size(), 1u);
	// The new width reads back although nothing has been fired yet: setting changes the port's
	// value, firing makes a frame from it.
	EXPECT_EQ(zel::runner::textFromPart(replies[1][0]), "8");
	EXPECT_EQ(replies[2].size(), 3u);

	// ASSERT_TRUE inside a lambda leaves the lambda only. After a missed update the test goes on,
	// and the checks that follow fail as well.
	auto waitForImage = [&] {
		std::optional<zel::TelemetryMessage> update;
		while ((update = runner.nextTelemetry(5s)) && update->code != zel::runner::Telemetry::publishedOutputPortsUpdated) {
		}
		ASSERT_TRUE(update);
	};
	runner.clearTelemetry();
	// Height is not set here: it is still 4 from the batch above.
	runner.setAndFirePublishedInputPorts({{"width", "8"}}, {"width", "height"});
	waitForImage();
	runner.clearTelemetry();
	std::exception_ptr laterFailure;
	zel::HeldSurface held = zeltest::holdPublishedOutputSurfaceThenFire(runner, "outputImage", {{"width", "16"}}, {"width"}, laterFailure);
	ASSERT_TRUE(held);
	EXPECT_FALSE(laterFailure);
	// The width of 16 went out together with this read, yet the held surface is 8 wide, so the
	// read was answered before the fire. The 16 × 4 frame shows up after the next update.
	EXPECT_EQ(held.width(), 8u);
	waitForImage();
	zel::SurfacePixels pixels;
	ASSERT_TRUE(runner.readPublishedOutputSurface("outputImage", pixels));
	EXPECT_EQ(pixels.width, 16u);
	EXPECT_EQ(pixels.height, 4u);
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
}

// When the frame started with a read is not answered, the image read is kept and the
// failure handed back, for the caller to report once the image is used.
TEST(ZelRunner, AFireThatHangsAfterTheReadKeepsTheImageRead)
{
	zel::RunnerOptions options = scripted("wedged-second-fire");
	options.answerTimeout = 1s;
	zel::Runner runner(options);
	runner.waitForTelemetry();
	runner.clearTelemetry();
	// This is the first fire, which the scripted mode answers. The one sent along with the read
	// below is the second, and it stays unanswered until the 1 s timeout.
	runner.setAndFirePublishedInputPorts({{"width", "8"}, {"height", "4"}}, {"width", "height"});
	std::optional<zel::TelemetryMessage> update;
	while ((update = runner.nextTelemetry(5s)) && update->code != zel::runner::Telemetry::publishedOutputPortsUpdated) {
	}
	ASSERT_TRUE(update);
	std::exception_ptr laterFailure;
	zel::HeldSurface held = zeltest::holdPublishedOutputSurfaceThenFire(runner, "outputImage", {}, {"width"}, laterFailure);
	ASSERT_TRUE(held);
	EXPECT_EQ(held.width(), 8u);
	// Must be an ASSERT: rethrowing a null exception_ptr is undefined.
	ASSERT_TRUE(laterFailure);
	try {
		std::rethrow_exception(laterFailure);
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::timeout);
		// The message has to name the fire, not the read that was sent with it and answered.
		EXPECT_NE(std::string(error.what()).find("(request: fire published inputs)"), std::string::npos) << error.what();
	}
	runner.stopNow();
}

TEST(ZelRunner, TelemetryGoesToTheCallbackWhenOneIsSet)
{
	// Declared before the runner, so they outlive its telemetry thread.
	std::mutex mutex;
	// Filled on the runner's telemetry thread and read here, hence the mutex.
	std::vector<zel::runner::Telemetry> codes;
	zel::Runner runner(scripted());
	runner.setTelemetryCallback([&](const zel::TelemetryMessage &message) {
		std::lock_guard lock(mutex);
		codes.push_back(message.code);
	});
	// Cleared once the callback is in place: what came before it went to the queue.
	runner.clearTelemetry();
	runner.waitForTelemetry();
	runner.subscribeToAllTelemetry("");
	runner.firePublishedInputPortEvent({});
	Clock::time_point deadline = Clock::now() + 5s;
	// The sleep stands in the loop header, outside the lock's scope. Sleeping with the mutex held
	// would keep the callback from adding the code this loop waits for.
	for (bool seen = false; !seen && Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
		std::lock_guard lock(mutex);
		seen = std::count(codes.begin(), codes.end(), zel::runner::Telemetry::publishedOutputPortsUpdated) > 0;
	}
	// While a callback is set, messages go to it and the queue stays empty.
	EXPECT_FALSE(runner.nextTelemetry(10ms));
	runner.setTelemetryCallback(nullptr);
	// Read without the lock, which relies on no callback still running once
	// setTelemetryCallback(nullptr) has returned. The size compared 20 ms later would show a late
	// delivery.
	size_t delivered = codes.size();
	std::this_thread::sleep_for(20ms);
	std::lock_guard lock(mutex);
	EXPECT_EQ(codes.size(), delivered);
	EXPECT_NE(std::find(codes.begin(), codes.end(), zel::runner::Telemetry::nodeExecutionStarted), codes.end());
	EXPECT_NE(std::find(codes.begin(), codes.end(), zel::runner::Telemetry::publishedOutputPortsUpdated), codes.end());
	// With the callback gone, telemetry is queued again.
	EXPECT_TRUE(runner.nextTelemetry(5s));
}

TEST(ZelRunner, RefusesWhatCannotBeLaunched)
{
	Scratch scratch;
	std::string notExecutable = scratch.write("plain", "#!/bin/sh\n", false);
	// Executable and with the ELF magic, but no valid header follows, so it passes the checks on
	// the file and fails when it is started. The literal is split because the hex escape would
	// otherwise take in the E as a further digit.
	std::string garbage = scratch.write("garbage", "\x7f" "ELF nonsense", true);
	struct Case {
		std::string path;
		const char *says;
	};
	for (const Case &c : {Case{(scratch.folder / "missing").string(), "does not exist"}, Case{scratch.folder.string(), "is a folder"},
			 Case{notExecutable, "is not executable"}, Case{garbage, "Cannot start the composition"}}) {
		SCOPED_TRACE(c.path);
		zel::RunnerOptions options;
		options.executable = c.path;
		try {
			zel::Runner runner(options);
			ADD_FAILURE() << "launched";
		} catch (const RunnerError &error) {
			EXPECT_EQ(error.kind(), RunnerError::Kind::launch);
			EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
		}
	}
}

TEST(ZelRunner, ACompositionThatNeverAnswersTimesOutAndIsEnded)
{
	Scratch scratch;
	std::string pidFile = (scratch.folder / "pid").string();
	// exec lets sleep take over the shell's process id, so the id in the file is that of the
	// process the runner has to end, and no child of the shell is left behind.
	std::string silent = scratch.write("silent", "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 60\n", true);
	zel::RunnerOptions options;
	options.executable = silent;
	options.answerTimeout = 300ms;
	Clock::time_point start = Clock::now();
	try {
		zel::Runner runner(options);
		ADD_FAILURE() << "answered";
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::timeout);
		EXPECT_NE(std::string(error.what()).find("did not answer within 0.3 s"), std::string::npos) << error.what();
	}
	// Far below the 60 s sleep, so the runner must have ended the process rather than waited for
	// it.
	EXPECT_LT(Clock::now() - start, 10s);
	pid_t pid = 0;
	std::ifstream(pidFile) >> pid;
	ASSERT_GT(pid, 0);
	// The constructor threw, so no destructor ran: the constructor itself has to kill and reap the
	// child before the error leaves it.
	EXPECT_FALSE(processExists(pid));
}

TEST(ZelRunner, ACompositionThatExitsAtOnceIsReportedWithItsOutput)
{
	Scratch scratch;
	std::string failing = scratch.write("failing", "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n", true);
	zel::RunnerOptions options;
	options.executable = failing;
	try {
		zel::Runner runner(options);
		ADD_FAILURE() << "answered";
	} catch (const RunnerError &error) {
		// An early exit is told apart from silence: the kind is died, not timeout, and the text
		// carries both the exit status and what the process printed.
		EXPECT_EQ(error.kind(), RunnerError::Kind::died);
		EXPECT_NE(std::string(error.what()).find("exited with status 3"), std::string::npos) << error.what();
		EXPECT_NE(std::string(error.what()).find("cannot open display"), std::string::npos) << error.what();
	}
}

// Killed while a request waits for its reply, and killed between requests.
TEST(ZelRunner, ReportsACompositionKilledUnderItInsteadOfHanging)
{
	zel::RunnerOptions options = scripted("deaf-fire");
	// Much longer than the 10 s allowed below, so an error in time can come only from noticing the
	// death, not from the timeout.
	options.answerTimeout = 60s;
	zel::Runner runner(options);
	pid_t pid = runner.pid();
	std::thread killer([pid] {
		// Gives the main thread time to send the fire and start waiting for its reply.
		std::this_thread::sleep_for(200ms);
		kill(pid, SIGKILL);
	});
	Clock::time_point start = Clock::now();
	try {
		runner.firePublishedInputPortEvent({"time"});
		ADD_FAILURE() << "answered";
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::died);
		EXPECT_NE(std::string(error.what()).find("killed by signal 9 (SIGKILL)"), std::string::npos) << error.what();
		EXPECT_NE(std::string(error.what()).find("scripted composition starting"), std::string::npos) << error.what();
	}
	// Joined on both paths, since ADD_FAILURE does not return. Destroying a thread that is still
	// joinable would terminate the test program.
	killer.join();
	EXPECT_LT(Clock::now() - start, 10s);
	EXPECT_FALSE(runner.isRunning());
	EXPECT_THROW(runner.getPublishedInputPortNames(), RunnerError);
	// Messages queued before the death are dropped first, so the next call meets the dead
	// composition and has to throw rather than wait.
	runner.clearTelemetry();
	EXPECT_THROW(runner.nextTelemetry(5s), RunnerError);
	EXPECT_EQ(runner.stop(), "was killed by signal 9 (SIGKILL)");

	// Calling scripted() again also resets the mode, so this one is not deaf. It is killed with no
	// request under way, and the next request has to report it.
	zel::Runner idle(scripted());
	kill(idle.pid(), SIGKILL);
	EXPECT_THROW(idle.pause(), RunnerError);
}

TEST(ZelRunner, ALateReplyDoesNotWedgeTheNextRequest)
{
	zel::RunnerOptions options = scripted("slow-get");
	options.answerTimeout = 500ms;
	zel::Runner runner(options);
	try {
		runner.getPublishedInputPortValue("width", false);
		ADD_FAILURE() << "answered in time";
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::timeout);
	}
	// The composition is still busy with the late request for a moment; the next request
	// goes out on a fresh socket and is answered once it is free.
	std::this_thread::sleep_for(1500ms);
	EXPECT_EQ(runner.getPublishedInputPortNames().size(), 3u);
}

TEST(ZelRunner, MalformedRepliesAndTelemetryAreRefusedWithoutWedging)
{
	zel::Runner runner(scripted("garbled"));
	try {
		runner.getPublishedInputPortValue("width", false);
		ADD_FAILURE() << "took a reply of the wrong code";
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::protocol);
		EXPECT_NE(std::string(error.what()).find("with a reply of code 99"), std::string::npos) << error.what();
	}
	// The refused reply must not be left over for this request to pick up.
	EXPECT_EQ(runner.getPublishedInputPortNames().size(), 3u);
	// Only well-formed heartbeats come through between the malformed messages.
	runner.clearTelemetry();
	for (int i = 0; i < 20; ++i) {
		std::optional<zel::TelemetryMessage> message = runner.nextTelemetry(5s);
		ASSERT_TRUE(message);
		EXPECT_EQ(message->code, zel::runner::Telemetry::stats);
		// The sum is tested because either share alone may still be 0 in a young process.
		EXPECT_GT(message->userMicroseconds + message->systemMicroseconds, 0u);
	}
}

TEST(ZelRunner, EndpointsLiveInAPrivateFolderThatIsRemoved)
{
	Scratch scratch;
	std::string argumentsFile = (scratch.folder / "arguments").string();
	// Records its command line, then hands over to the scripted composition.
	std::string recorder = scratch.write("recorder",
		"#!/bin/sh\necho \"$@\" > " + argumentsFile + "\nexec " ZEL_SCRIPTED_COMPOSITION " \"$@\"\n", true);
	zel::RunnerOptions options = scripted("", true);
	options.executable = recorder;
	std::string folder;
	{
		zel::Runner runner(options);
		std::string arguments;
		// Complete by now: the recorder writes it before it hands over, and the constructor
		// returns only once the composition has answered. echo joins the arguments with spaces, so
		// a single line holds them all.
		std::getline(std::ifstream(argumentsFile), arguments);
		EXPECT_NE(arguments.find("--zel-pause"), std::string::npos) << arguments;
		EXPECT_NE(arguments.find("--zel-runner-pid " + std::to_string(getpid())), std::string::npos) << arguments;
		EXPECT_NE(arguments.find("--zel-runner-pipe "), std::string::npos) << arguments;
		size_t at = arguments.find("ipc://");
		ASSERT_NE(at, std::string::npos) << arguments;
		folder = std::filesystem::path(arguments.substr(at + 6, arguments.find(' ', at) - at - 6)).parent_path().string();
		struct stat status;
		ASSERT_EQ(stat(folder.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 0777, 0700u);
	}
	// The block above has destroyed the runner, so its folder has to be gone.
	EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
