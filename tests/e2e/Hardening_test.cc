// tests/e2e/Hardening_test.cc: the real glimra and zelrun under faults and bad input: a runner
// killed outright, stop signals, a flood of events, and malformed control requests of every
// kind. Whatever happens, the composition answers, keeps working and cleans up after itself.
#include "SignalWait.h"
#include "runner/ZelRunner.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

using namespace std::chrono_literals;
using zel::Runner;
using zel::TelemetryMessage;
using zel::runner::Part;
using zel::runner::Request;
using zel::runner::Telemetry;

namespace {

#if defined(__SANITIZE_THREAD__)
// The compositions and zelrun started here run under the thread sanitizer too, with two
// libraries it cannot see into: libzmq and Mesa's renderer. Their own threads hand each other
// memory in ways it reports as races. Told through the environment, which children inherit;
// this process read its own options when it started.
const bool uninstrumentedRacesSuppressed = [] {
	static const std::string path = "/tmp/zel-hardening-tsan-" + std::to_string(getpid()) + ".supp";
	std::ofstream("/tmp/zel-hardening-tsan-" + std::to_string(getpid()) + ".supp")
		<< "race:libzmq.so\nrace:swrast_dri.so\n";
	setenv("TSAN_OPTIONS", ("suppressions=" + path).c_str(), 1);
	std::atexit([] { unlink(path.c_str()); });
	return true;
}();
#endif

std::unique_ptr<Runner> launch()
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.answerTimeout = 30s;
	auto runner = std::make_unique<Runner>(options);
	// The heartbeat starts at one a millisecond; these tests read the other messages.
	runner->slowHeartbeat();
	return runner;
}

// Whether the process is gone (or only a zombie waiting for a parent that is not us).
bool isGone(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(stat, line))
		return true;
	size_t close = line.rfind(')');
	return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!isGone(pid)) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(50ms);
	}
	return true;
}

// The children of `parent`, from the process table.
std::vector<pid_t> childrenOf(pid_t parent)
{
	std::vector<pid_t> children;
	DIR *proc = opendir("/proc");
	if (!proc)
		return children;
	while (dirent *entry = readdir(proc)) {
		pid_t pid = atoi(entry->d_name);
		if (pid <= 0)
			continue;
		std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
		std::string line;
		if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
			continue;
		std::istringstream rest(line.substr(line.rfind(')') + 2));
		std::string state;
		pid_t ppid = 0;
		rest >> state >> ppid;
		if (ppid == parent)
			children.push_back(pid);
	}
	closedir(proc);
	return children;
}

// The shared-memory surfaces whose header names `pid` as their producer. The header holds
// the magic "ZELSURF1" and, at byte 24, the producer's process id.
std::vector<std::string> surfacesOf(pid_t pid)
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator("/dev/shm")) {
		std::string name = entry.path().filename();
		if (name.rfind("zel-surface-", 0) != 0)
			continue;
		int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			continue;
		unsigned char header[28] = {};
		if (pread(fd, header, sizeof header, 0) == sizeof header && memcmp(header, "ZELSURF1", 8) == 0) {
			uint32_t producer = 0;
			memcpy(&producer, header + 24, sizeof producer);
			if (producer == static_cast<uint32_t>(pid))
				names.push_back(name);
		}
		close(fd);
	}
	return names;
}

long residentKilobytes(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

// The published output's image once telemetry says it was updated; none after 30 s.
std::optional<zel::RunnerImage> awaitOutputImage(Runner &runner)
{
	std::optional<zel::RunnerImage> image;
	auto deadline = std::chrono::steady_clock::now() + 30s;
	while (!image && std::chrono::steady_clock::now() < deadline) {
		auto message = runner.nextTelemetry(500ms);
		if (message && message->code == Telemetry::publishedOutputPortsUpdated)
			image = runner.readPublishedOutputImage("outputImage");
	}
	return image;
}

struct ScratchFolder {
	std::string path;
	ScratchFolder()
	{
		char pattern[] = "/tmp/zel-hardening-XXXXXX";
		path = mkdtemp(pattern) ? pattern : "";
	}
	~ScratchFolder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}
};

// The runner goes without a word: the composition sees its pipe close, stops itself, and
// takes its surfaces with it.
TEST(Hardening, ARunnerKilledMidSequenceLeavesNoCompositionAndNoSurface)
{
	ScratchFolder scratch;
	ASSERT_FALSE(scratch.path.empty());
	std::string pattern = scratch.path + "/frame%04d.png";
	pid_t zelrun = fork();
	ASSERT_GE(zelrun, 0);
	if (zelrun == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, STDOUT_FILENO);
		dup2(null, STDERR_FILENO);
		execl(ZELRUN, ZELRUN, "sequence", "--composition", ZEL_GLIMRA, "--width", "64", "--height", "36",
			"--frames", "100000", "--fps", "30", "-o", pattern.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}

	// Mid-sequence: a few frames written, more on the way.
	bool framesWritten = false;
	for (int i = 0; i < 600 && !framesWritten; ++i) {
		framesWritten = std::filesystem::exists(scratch.path + "/frame0003.png");
		if (!framesWritten)
			std::this_thread::sleep_for(50ms);
	}
	std::vector<pid_t> compositions = childrenOf(zelrun);
	size_t surfacesBefore = compositions.size() == 1 ? surfacesOf(compositions.front()).size() : 0;
	kill(zelrun, SIGKILL);
	int status = 0;
	waitpid(zelrun, &status, 0);
	ASSERT_TRUE(framesWritten) << "zelrun wrote no frames within 30 s";
	ASSERT_EQ(compositions.size(), 1u);
	pid_t composition = compositions.front();
	printf("[ figures  ] %zu surfaces of the composition when its runner was killed\n", surfacesBefore);

	EXPECT_TRUE(waitUntilGone(composition, 20s)) << "the composition still runs 20 s after its runner was killed";
	if (!isGone(composition))
		kill(composition, SIGKILL);
	std::vector<std::string> left = surfacesOf(composition);
	EXPECT_TRUE(left.empty()) << left.size() << " surfaces left behind, e.g. /dev/shm/" << left.front();
}

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, StopsAStandaloneCompositionCleanly)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		execl(ZEL_GLIMRA, ZEL_GLIMRA, static_cast<char *>(nullptr));
		_exit(127);
	}
	if (!zeltest::waitUntilCatching(child, GetParam())) {
		kill(child, SIGKILL);
		waitpid(child, nullptr, 0);
		FAIL() << "glimra never installed its signal handler";
	}
	kill(child, GetParam());
	int status = 0;
	pid_t reaped = 0;
	for (int i = 0; i < 400 && reaped == 0; ++i) {
		reaped = waitpid(child, &status, WNOHANG);
		if (reaped == 0)
			std::this_thread::sleep_for(50ms);
	}
	if (reaped != child) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		FAIL() << "glimra did not stop within 20 s of " << strsignal(GetParam());
	}
	ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_TRUE(surfacesOf(child).empty());
}

INSTANTIATE_TEST_SUITE_P(Hardening, StopSignal, testing::Values(SIGINT, SIGTERM),
	[](const testing::TestParamInfo<int> &info) { return info.param == SIGINT ? "Sigint" : "Sigterm"; });

// Fires `events` events at the time input and counts the images that come out.
struct Flood {
	std::atomic<int> outputs{0};
	std::atomic<int> dropped{0};

	void attach(Runner &runner)
	{
		runner.setTelemetryCallback([this](const TelemetryMessage &message) {
			if (message.code == Telemetry::publishedOutputPortsUpdated && message.identifier == "outputImage")
				++outputs;
			if (message.code == Telemetry::eventDropped)
				++dropped;
		});
	}

	bool fire(Runner &runner, int events, std::vector<std::string> inputs = {"time"})
	{
		int target = outputs + events;
		for (int i = 0; i < events; ++i)
			runner.firePublishedInputPortEvent(inputs);
		auto deadline = std::chrono::steady_clock::now() + 240s;
		while (outputs < target && std::chrono::steady_clock::now() < deadline && runner.isRunning())
			std::this_thread::sleep_for(20ms);
		// Anything more than asked for would show up here too.
		std::this_thread::sleep_for(200ms);
		if (outputs != target)
			printf("%d images for %d events\n", outputs - target + events, events);
		return outputs == target;
	}
};

TEST(Hardening, TenThousandEventsAreAllDeliveredAndMemoryStaysFlat)
{
#if defined(__SANITIZE_THREAD__)
	// The thread sanitizer keeps a history of accesses that grows with the work done.
	auto launched = launch();
	constexpr long allowedGrowthKilobytes = 24 * 1024;
#elif defined(__SANITIZE_ADDRESS__)
	// The address sanitizer holds freed memory back (256 MB by default) to catch its later
	// use; with a small hold the composition's resident size shows its own growth again.
	const char *options = getenv("ASAN_OPTIONS");
	std::string saved = options ? options : "";
	setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=2").c_str(), 1);
	auto launched = launch();
	setenv("ASAN_OPTIONS", saved.c_str(), 1);
	// Its allocator and shadow memory still grow by some megabytes on their own; leaks are the
	// leak checker's to find when the composition exits.
	constexpr long allowedGrowthKilobytes = 24 * 1024;
#else
	auto launched = launch();
	constexpr long allowedGrowthKilobytes = 8 * 1024;
#endif
	Runner &runner = *launched;
	runner.setPublishedInputPortValues({{"width", "4"}, {"height", "4"}, {"time", "1"}});
	// Telemetry published before the subscription is live is lost, and with it an image.
	runner.subscribeToEventTelemetry("");
	runner.waitForTelemetry();
	Flood flood;
	flood.attach(runner);
	ASSERT_TRUE(flood.fire(runner, 1, {"width", "height", "time"})) << runner.outputTail();
	// Warm up first: pools, caches and the allocator's arenas reach their working size.
	ASSERT_TRUE(flood.fire(runner, 500)) << runner.outputTail();
	long before = residentKilobytes(runner.pid());

	constexpr int events = 10000;
	auto started = std::chrono::steady_clock::now();
	int outputsBefore = flood.outputs;
	EXPECT_TRUE(flood.fire(runner, events));
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	long after = residentKilobytes(runner.pid());
	EXPECT_EQ(flood.outputs - outputsBefore, events);
	EXPECT_EQ(flood.dropped, 0);
	EXPECT_LT(after - before, allowedGrowthKilobytes) << "resident size " << before << " kB before, " << after << " kB after";
	printf("[ figures  ] %d events in %.1f s, all delivered: %d; resident %ld kB before, %ld kB after\n", events,
		seconds, flood.outputs - outputsBefore, before, after);
	runner.setTelemetryCallback(nullptr);
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
}

// A fragment program that keeps the CPU renderer busy for minutes on a large image. The
// renderer ends any loop after 65 535 steps, so the work lies in the size and in the steps
// (four sines each, on a count from a uniform that the compiler cannot fold). It samples
// iChannel0, so that a draw fed the image of an unfinished one waits for that one.
const char *const endlessShader = R"glsl(
void main()
{
	float sum = 0.0;
	int steps = int(iGlobalTime * 1.0e9);
	for (int i = 0; i < steps; ++i) {
		float x = float(i) + sum;
		sum = fract(sum * 1.0001 + sin(x) + sin(x * 1.1) + sin(x * 1.2) + sin(x * 1.3));
	}
	gl_FragColor = vec4(sum, texture2D(iChannel0, vec2(0.5)).r, 0.0, 1.0);
}
)glsl";

std::string jsonString(const std::string &text)
{
	std::string json = "\"";
	for (char c : text) {
		if (c == '\n')
			json += "\\n";
		else if (c == '"' || c == '\\')
			json += std::string("\\") + c;
		else
			json += c;
	}
	return json + "\"";
}

// The runner asks for a stop while a node's work hangs: the stop cannot finish, so the
// composition quits by force once the stop's time-out has passed, says so, and takes its
// surfaces with it.
TEST(Hardening, AStopWhoseNodeWorkHangsIsForcedAfterItsTimeOut)
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.answerTimeout = 30s;
	// The shader node builds its program when it is initialised, at the first unpause.
	options.startPaused = true;
	Runner runner(options);
	runner.slowHeartbeat();
	pid_t pid = runner.pid();
	runner.setPortValue("", "ImageWithShadertoy__fragmentShader", jsonString(endlessShader));
	runner.subscribeToAllTelemetry("");
	runner.waitForTelemetry();
	runner.unpause();

	// A small image read across (a quick one), so that the composition has a surface to leave
	// behind.
	runner.setPublishedInputPortValues({{"width", "16"}, {"height", "16"}, {"time", "1"}});
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	std::optional<zel::RunnerImage> image = awaitOutputImage(runner);
	ASSERT_TRUE(image) << runner.outputTail();
	size_t surfaces = surfacesOf(pid).size();
	ASSERT_GT(surfaces, 0u) << "the image read across left no surface to check";

	// A draw of minutes is queued (the node goes on at once); the next draw samples its image,
	// so that node's work waits for it.
	runner.setPublishedInputPortValues({{"width", "1024"}, {"height", "1024"}, {"time", "2"}});
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	bool queued = false;
	auto deadline = std::chrono::steady_clock::now() + 30s;
	while (!queued && std::chrono::steady_clock::now() < deadline) {
		auto summary = runner.getOutputPortSummary("", "ImageWithShadertoy__shaderImage");
		queued = summary && summary->find("1024x1024") != std::string::npos;
		if (!queued)
			std::this_thread::sleep_for(50ms);
	}
	ASSERT_TRUE(queued) << runner.outputTail();
	std::optional<std::string> pending = runner.getOutputPortValue("", "ImageWithShadertoy__shaderImage", false);
	ASSERT_TRUE(pending);
	runner.setPortValue("", "ImageWithShadertoy__Channel0", *pending);
	runner.clearTelemetry();
	runner.setPublishedInputPortValues({{"time", "3"}});
	runner.firePublishedInputPortEvent({"time"});
	// Hanging: the node started and has not finished half a second later (a message of the
	// draw before may still be on its way).
	using Clock = std::chrono::steady_clock;
	Clock::time_point startedAt = Clock::time_point::max();
	bool hanging = false;
	deadline = Clock::now() + 30s;
	while (!hanging && Clock::now() < deadline) {
		auto message = runner.nextTelemetry(100ms);
		if (message && message->identifier == "ImageWithShadertoy") {
			if (message->code == Telemetry::nodeExecutionStarted)
				startedAt = Clock::now();
			else if (message->code == Telemetry::nodeExecutionFinished)
				startedAt = Clock::time_point::max();
		}
		hanging = startedAt != Clock::time_point::max() && Clock::now() - startedAt > 500ms;
	}
	ASSERT_TRUE(hanging) << "the shader node's work did not hang\n" << runner.outputTail();
	ASSERT_TRUE(runner.isRunning()) << runner.outputTail();

	constexpr int timeoutSeconds = 3;
	auto asked = std::chrono::steady_clock::now();
	try {
		// The reply comes only with the forced quit, if at all.
		runner.request(Request::stopComposition,
			{zel::runner::intPart(timeoutSeconds), zel::runner::boolPart(false), zel::runner::boolPart(true)});
	} catch (const zel::RunnerError &) {
	}
	// The margin covers the last reply's delivery and the end of a large, busy process.
	deadline = asked + std::chrono::seconds(timeoutSeconds + 10);
	while (runner.isRunning() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(20ms);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
	ASSERT_FALSE(runner.isRunning()) << "the composition still runs " << seconds << " s after a stop with a "
									 << timeoutSeconds << " s time-out\n" << runner.outputTail();
	EXPECT_GE(seconds, timeoutSeconds - 0.5) << "it was gone before its time-out";
	EXPECT_EQ(runner.stop(), "was killed by signal 9 (SIGKILL)");
	EXPECT_NE(runner.outputTail().find("Now I'm force-quitting it."), std::string::npos) << runner.outputTail();
	std::vector<std::string> left = surfacesOf(pid);
	EXPECT_TRUE(left.empty()) << left.size() << " of " << surfaces << " surfaces left behind, e.g. /dev/shm/" << left.front();
	printf("[ figures  ] a stop with a %d s time-out over hung node work was forced after %.1f s\n", timeoutSeconds, seconds);
}

// Ctrl-C while zelrun waits on a frame of minutes: zelrun ends about a second later, the
// composition is stopped (killed, since its draw will not end), and none of its surfaces,
// the unfinished frame's among them, is left behind.
TEST(Hardening, CtrlCDuringASlowFrameEndsZelrunAtOnceAndLeavesNothing)
{
	ScratchFolder scratch;
	ASSERT_FALSE(scratch.path.empty());
	std::string shader = scratch.path + "/endless.fs", log = scratch.path + "/log";
	std::ofstream(shader) << endlessShader;
	pid_t zelrun = fork();
	ASSERT_GE(zelrun, 0);
	if (zelrun == 0) {
		setpgid(0, 0);
		int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(output, STDOUT_FILENO);
		dup2(output, STDERR_FILENO);
		execl(ZELRUN, ZELRUN, "render", "--composition", ZEL_GLIMRA, "--shader", shader.c_str(), "--time", "2",
			"--timeout", "120", "-o", (scratch.path + "/out.png").c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	std::vector<pid_t> compositions;
	for (int i = 0; i < 200 && compositions.empty(); ++i) {
		std::this_thread::sleep_for(50ms);
		compositions = childrenOf(zelrun);
	}
	ASSERT_EQ(compositions.size(), 1u);
	pid_t composition = compositions.front();
	// Well into the frame.
	std::this_thread::sleep_for(3s);
	auto interrupted = std::chrono::steady_clock::now();
	kill(zelrun, SIGINT);
	int status = 0;
	pid_t reaped = 0;
	while ((reaped = waitpid(zelrun, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - interrupted < 30s)
		std::this_thread::sleep_for(10ms);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
	if (reaped != zelrun) {
		kill(-zelrun, SIGKILL);
		kill(composition, SIGKILL);
		waitpid(zelrun, &status, 0);
	}
	std::ifstream logFile(log);
	std::string printed((std::istreambuf_iterator<char>(logFile)), {});
	ASSERT_EQ(reaped, zelrun) << "zelrun still ran 30 s after Ctrl-C: " << printed;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << ": " << printed;
	EXPECT_LT(seconds, 2.5) << printed;
	EXPECT_TRUE(waitUntilGone(composition, 2s));
	std::vector<std::string> left = surfacesOf(composition);
	EXPECT_TRUE(left.empty()) << left.size() << " surfaces left behind, e.g. /dev/shm/" << left.front();
	printf("[ figures  ] zelrun ended %.2f s after Ctrl-C during a frame of minutes\n", seconds);
}

// Bad input ---------------------------------------------------------------------------------

Part raw(std::string bytes) { return bytes; }
Part text(const std::string &value) { return zel::runner::textPart(value); }
Part integer(int32_t value) { return zel::runner::intPart(value); }
Part boolean(bool value) { return zel::runner::boolPart(value); }

const std::string invalidUtf8 = "\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC\xFF\xFE";
const std::string megabytes = std::string(4 << 20, 'x');

struct BadRequest {
	const char *name;
	int32_t code;
	std::vector<Part> parts;
};

// For every request code, the same kinds of breakage: parts missing, extra, of the wrong
// size, and texts that are not UTF-8 or are several megabytes long.
std::vector<BadRequest> breakageOfEveryCode()
{
	std::vector<BadRequest> cases;
	for (int32_t code = 0; code <= 27; ++code) {
		// A well-formed stop would stop: only the malformed kinds go to code 0.
		if (code != 0) {
			cases.push_back({"none", code, {}});
			cases.push_back({"extra", code, std::vector<Part>(12, text("extra"))});
		}
		cases.push_back({"one wrong-sized", code, {raw("abc")}});
		cases.push_back({"wrong sizes", code, {raw(std::string(3, '\1')), raw(std::string(5, '\0')), raw("")}});
		cases.push_back({"invalid UTF-8", code, {boolean(false), text(invalidUtf8), text(invalidUtf8), text(invalidUtf8)}});
		cases.push_back({"megabytes", code, {boolean(true), text(megabytes), text(megabytes)}});
		cases.push_back({"empty parts", code, {raw(""), raw(""), raw("")}});
	}
	return cases;
}

std::vector<BadRequest> specificBreakage()
{
	auto code = [](Request request) { return static_cast<int32_t>(request); };
	return {
		{"unknown code", 28, {text("x")}},
		{"huge code", INT_MAX, {}},
		{"negative code", -1, {integer(1)}},
		{"stop missing booleans", code(Request::stopComposition), {integer(1)}},
		{"stop negative time-out, missing booleans", code(Request::stopComposition), {integer(-5)}},
		{"fire negative count", code(Request::firePublishedInputPortEvent), {integer(-1), text("time")}},
		{"fire huge count", code(Request::firePublishedInputPortEvent), {integer(INT_MAX), text("time")}},
		{"fire count beyond the names", code(Request::firePublishedInputPortEvent), {integer(3), text("time")}},
		{"fire unknown and invalid names", code(Request::firePublishedInputPortEvent),
			{integer(3), text("nothing"), text(invalidUtf8), text(megabytes)}},
		{"set a name without a value", code(Request::setPublishedInputPortValue), {text("width")}},
		{"set JSON that is not JSON", code(Request::setPublishedInputPortValue), {text("time"), text("{not json")}},
		{"set invalid UTF-8", code(Request::setPublishedInputPortValue), {text("time"), text("\"" + invalidUtf8 + "\"")}},
		{"set megabytes", code(Request::setPublishedInputPortValue), {text("time"), text(megabytes)}},
		{"set an unknown name", code(Request::setPublishedInputPortValue), {text(invalidUtf8), text("1")}},
		{"port value not JSON", code(Request::setPortValue), {text(""), text("AllowChanges2__value"), text("[[[")}},
		{"port unknown", code(Request::setPortValue), {text(""), text("Nowhere__nothing"), text("1")}},
		{"composition unknown", code(Request::setPortValue), {text("no/such"), text("AllowChanges2__value"), text("1")}},
		{"image pointer that is no image", code(Request::setPortValue),
			{text(""), text("ImageWithShadertoy__Channel0"), text("{\"pointer\":1234567}")}},
		{"image pointer to freed memory", code(Request::setPortValue),
			{text(""), text("ImageWithShadertoy__Channel1"), text("{\"pointer\":140737488355328}")}},
		{"surface that does not exist", code(Request::setPortValue),
			{text(""), text("ImageWithShadertoy__Channel2"), text("{\"ioSurface\":4000000000,\"pixelsWide\":8,\"pixelsHigh\":8}")}},
		{"surface of a negative identifier", code(Request::setPortValue),
			{text(""), text("ImageWithShadertoy__Channel3"), text("{\"ioSurface\":-7,\"pixelsWide\":8,\"pixelsHigh\":8}")}},
		{"surface of a huge size", code(Request::setPortValue),
			{text(""), text("ImageWithShadertoy__Channel0"), text("{\"ioSurface\":1,\"pixelsWide\":99999999999,\"pixelsHigh\":-1}")}},
		{"get value with invalid UTF-8 name", code(Request::getInputPortValue), {boolean(true), text(""), text(invalidUtf8)}},
		{"get value with boolean of four bytes", code(Request::getOutputPortValue), {integer(1), text(""), text("ImageWithShadertoy__shaderImage")}},
		{"published value of an unknown name", code(Request::getPublishedOutputPortValue), {boolean(true), text(megabytes)}},
		{"subscribe to an unknown port", code(Request::subscribeToOutputPortTelemetry), {text(""), text(invalidUtf8)}},
		{"trigger unknown", code(Request::fireTriggerPortEvent), {text(""), text("PublishedInputs__widthOut")}},
	};
}

// Whether the composition still answers an ordinary request, with the value set before.
void expectStillAnswers(Runner &runner, const std::string &description)
{
	EXPECT_TRUE(runner.isRunning()) << "after " << description << ":\n" << runner.outputTail();
	std::optional<std::string> width;
	try {
		width = runner.getPublishedInputPortValue("width", false);
	} catch (const std::exception &error) {
		ADD_FAILURE() << "after " << description << ": " << error.what();
		return;
	}
	EXPECT_EQ(width, "6") << "after " << description;
}

void sendEach(Runner &runner, const std::vector<BadRequest> &cases)
{
	for (const BadRequest &bad : cases) {
		std::string description = std::string(bad.name) + " (code " + std::to_string(bad.code) + ")";
		try {
			runner.request(static_cast<Request>(bad.code), bad.parts);
		} catch (const std::exception &error) {
			ADD_FAILURE() << description << " got no reply: " << error.what();
		}
		expectStillAnswers(runner, description);
		if (testing::Test::HasFailure())
			return;
	}
}

TEST(Hardening, EveryMalformedRequestGetsAReplyAndTheNextRequestWorks)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.setPublishedInputPortValues({{"width", "6"}, {"height", "5"}, {"time", "0.5"}});
	sendEach(runner, breakageOfEveryCode());
	sendEach(runner, specificBreakage());

	// Still renders, still stops cleanly.
	runner.setPublishedInputPortValues({{"width", "6"}, {"height", "5"}, {"time", "0.5"}});
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	std::optional<zel::RunnerImage> image = awaitOutputImage(runner);
	ASSERT_TRUE(image) << runner.outputTail();
	EXPECT_EQ(image->width, 6u);
	EXPECT_EQ(image->height, 5u);
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
}

// The control pass itself fed random multi-part messages: random codes (outside the range
// too), random numbers of parts, random sizes and bytes, now and then a real port name. Stop
// requests are left out, since a random one could be well formed.
TEST(Hardening, RandomRequestsAllGetRepliesAndNeverWedgeTheConnection)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.setPublishedInputPortValues({{"width", "6"}, {"height", "5"}, {"time", "0.5"}});
	const std::vector<std::string> names = {"", "width", "time", "AllowChanges2__value", "ImageWithShadertoy__Channel0",
		"PublishedOutputs__outputImage", "ImageWithShadertoy__shaderImage"};
	std::mt19937 random(12);
	constexpr int requests = 3000;
	int answered = 0;
	for (int i = 0; i < requests; ++i) {
		int32_t code = std::uniform_int_distribution<int32_t>(-2, 30)(random);
		if (code == 0)
			code = 1;
		std::vector<Part> parts(std::uniform_int_distribution<size_t>(0, 6)(random));
		for (Part &part : parts) {
			switch (random() % 4) {
			case 0:
				part = text(names[random() % names.size()]);
				break;
			case 1:
				part = integer(static_cast<int32_t>(random()));
				break;
			default:
				part.resize(random() % 12);
				for (char &byte : part)
					byte = static_cast<char>(random());
			}
		}
		try {
			runner.request(static_cast<Request>(code), parts);
			++answered;
		} catch (const std::exception &error) {
			ADD_FAILURE() << "request " << i << " (code " << code << ", " << parts.size() << " parts): " << error.what();
			break;
		}
	}
	EXPECT_EQ(answered, requests);
	// Random requests may set the width on purpose; the next ordinary ones still work.
	runner.unpause();
	runner.setPublishedInputPortValues({{"width", "6"}});
	expectStillAnswers(runner, "random requests");
	printf("[ figures  ] %d random requests, %d answered\n", requests, answered);
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
}

// What a runner library never sends: a code part of the wrong size. Spoken over a socket of
// our own to a composition started by hand.
TEST(Hardening, ACodePartOfTheWrongSizeGetsAReplyAndTheNextRequestWorks)
{
	ScratchFolder scratch;
	ASSERT_FALSE(scratch.path.empty());
	std::string control = "ipc://" + scratch.path + "/control";
	std::string telemetry = "ipc://" + scratch.path + "/telemetry";
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, STDOUT_FILENO);
		dup2(null, STDERR_FILENO);
		execl(ZEL_GLIMRA, ZEL_GLIMRA, "--zel-control", control.c_str(), "--zel-telemetry", telemetry.c_str(),
			static_cast<char *>(nullptr));
		_exit(127);
	}
	void *context = zmq_ctx_new();
	void *socket = zmq_socket(context, ZMQ_REQ);
	int timeout = 20000, linger = 0;
	zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeout, sizeof timeout);
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_connect(socket, control.c_str());

	// The reply's parts, or nothing when none came.
	auto exchange = [&](const std::vector<std::string> &parts) -> std::optional<std::vector<std::string>> {
		for (size_t i = 0; i < parts.size(); ++i)
			if (zmq_send(socket, parts[i].data(), parts[i].size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0) < 0)
				return std::nullopt;
		std::vector<std::string> reply;
		int more = 1;
		while (more) {
			zmq_msg_t part;
			zmq_msg_init(&part);
			if (zmq_msg_recv(&part, socket, 0) < 0) {
				zmq_msg_close(&part);
				return std::nullopt;
			}
			reply.emplace_back(static_cast<char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
			zmq_msg_close(&part);
			size_t size = sizeof more;
			zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &size);
		}
		return reply;
	};
	auto names = [&] {
		auto reply = exchange({integer(static_cast<int32_t>(Request::getPublishedInputPortNames))});
		return reply ? std::vector<std::string>(reply->begin() + 1, reply->end()) : std::vector<std::string>{};
	};
	const std::vector<std::string> expectedNames = {text("height"), text("time"), text("width")};
	EXPECT_EQ(names(), expectedNames);

	const std::vector<std::vector<std::string>> codes = {
		{raw("")},
		{raw("\1")},
		{raw(std::string(8, '\0'))},
		{raw(std::string("\3\0", 2)), text("AllowChanges2__value"), text("1")},
		{raw(megabytes)},
	};
	for (const auto &message : codes) {
		auto reply = exchange(message);
		ASSERT_TRUE(reply) << "no reply to a code part of " << message.front().size() << " bytes";
		EXPECT_EQ(reply->front(), integer(-1));
		EXPECT_EQ(names(), expectedNames) << "after a code part of " << message.front().size() << " bytes";
	}

	// A part above the control socket's 64 MiB bound is never read: ZeroMQ drops the peer
	// without a reply. The composition goes on, and a runner that reconnects is answered.
	int shortTimeout = 3000;
	zmq_setsockopt(socket, ZMQ_RCVTIMEO, &shortTimeout, sizeof shortTimeout);
	EXPECT_FALSE(exchange({integer(static_cast<int32_t>(Request::getPublishedInputPortNames)),
		raw(std::string((size_t(64) << 20) + 1, 'x'))}));
	zmq_close(socket);
	socket = zmq_socket(context, ZMQ_REQ);
	zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeout, sizeof timeout);
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_connect(socket, control.c_str());
	EXPECT_EQ(names(), expectedNames) << "after an oversized request";

	auto stopped = exchange({integer(0), integer(5), boolean(false), boolean(true)});
	EXPECT_TRUE(stopped);
	zmq_close(socket);
	zmq_ctx_term(context);
	int status = 0;
	bool exited = false;
	for (int i = 0; i < 400 && !exited; ++i) {
		exited = waitpid(child, &status, WNOHANG) == child;
		if (!exited)
			std::this_thread::sleep_for(50ms);
	}
	if (!exited) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		FAIL() << "glimra did not stop within 20 s of the stop request";
	}
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
