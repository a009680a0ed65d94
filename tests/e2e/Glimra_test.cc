// tests/e2e/Glimra_test.cc: the real glimra executable, driven over real ZeroMQ sockets by
// the runner library, one composition process per test.
#include "SignalWait.h"
#include "base/ZelTelemetry.h"
#include "runner/ZelRunner.h"

#include <gtest/gtest.h>

#include <zmq.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zel::Runner;
using zel::TelemetryMessage;
using zel::runner::Telemetry;

namespace {

std::unique_ptr<Runner> launch(bool startPaused = false)
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.startPaused = startPaused;
	options.answerTimeout = 20s;
	auto runner = std::make_unique<Runner>(options);
	// The heartbeat starts at one a millisecond; these tests read the other messages.
	runner->slowHeartbeat();
	return runner;
}

// Everything but heartbeats that arrives within `duration`.
std::vector<TelemetryMessage> collectFor(Runner &runner, std::chrono::milliseconds duration)
{
	std::vector<TelemetryMessage> messages;
	auto deadline = std::chrono::steady_clock::now() + duration;
	while (std::chrono::steady_clock::now() < deadline)
		if (auto message = runner.nextTelemetry(50ms); message && message->code != Telemetry::stats)
			messages.push_back(*message);
	return messages;
}

void setSize(Runner &runner, int width, int height, double time)
{
	runner.setPublishedInputPortValues({{"width", std::to_string(width)}, {"height", std::to_string(height)},
		{"time", std::to_string(time)}});
}

// Collects telemetry until the published output reports an update (or 30 s pass).
std::vector<TelemetryMessage> untilOutputUpdate(Runner &runner)
{
	std::vector<TelemetryMessage> messages;
	auto deadline = std::chrono::steady_clock::now() + 30s;
	while (std::chrono::steady_clock::now() < deadline) {
		auto message = runner.nextTelemetry(1000ms);
		if (!message)
			continue;
		if (message->code == Telemetry::stats)
			continue;
		messages.push_back(*message);
		if (message->code == Telemetry::publishedOutputPortsUpdated && message->identifier == "outputImage")
			return messages;
	}
	ADD_FAILURE() << "no published-output update within 30 s";
	return messages;
}

bool executed(const std::vector<TelemetryMessage> &messages, const std::string &node)
{
	return std::any_of(messages.begin(), messages.end(), [&](const TelemetryMessage &m) {
		return m.code == Telemetry::nodeExecutionStarted && m.identifier == node;
	});
}

size_t indexOf(const std::vector<TelemetryMessage> &messages, Telemetry code, const std::string &identifier)
{
	for (size_t i = 0; i < messages.size(); ++i)
		if (messages[i].code == code && messages[i].identifier == identifier)
			return i;
	return messages.size();
}

bool isUniform(const zel::RunnerImage &image)
{
	for (size_t i = 4; i < image.rgba.size(); i += 4)
		if (!std::equal(image.rgba.begin(), image.rgba.begin() + 4, image.rgba.begin() + i))
			return false;
	return true;
}

TEST(Glimra, FiringThePublishedInputsDeliversANewImageThatChangesWithTime)
{
	auto launched = launch();
	Runner &runner = *launched;
	setSize(runner, 96, 54, 1.0);
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	auto messages = untilOutputUpdate(runner);
	ASSERT_FALSE(messages.empty());
	EXPECT_TRUE(messages.back().data);
	EXPECT_NE(messages.back().summary.find("96"), std::string::npos) << messages.back().summary;

	auto first = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(first);
	EXPECT_EQ(first->width, 96u);
	EXPECT_EQ(first->height, 54u);
	EXPECT_FALSE(isUniform(*first));

	runner.setPublishedInputPortValues({{"time", "2.5"}});
	runner.firePublishedInputPortEvent({"time"});
	untilOutputUpdate(runner);
	auto second = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(second);
	EXPECT_NE(first->rgba, second->rgba);
	EXPECT_EQ(runner.stop(), "exited with status 0");
}

// Frame pacing comes with the composition: a frame asked for with the next one's firing is
// answered before its pixels are in its surface (the reply's mark says when they are), and
// each held frame keeps its own pixels while the next one draws.
TEST(Glimra, FramesAreReadWhileTheNextOneDraws)
{
	auto launched = launch();
	Runner &runner = *launched;
	setSize(runner, 16, 8, 0.0);
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);
	using zel::runner::Request;
	for (int frame = 1; frame <= 3; ++frame) {
		runner.setPublishedInputPortValues({{"time", std::to_string(frame)}});
		std::vector<zel::runner::Part> reply = runner.request(Request::getUpdatedPublishedOutputPortValueAndFire,
			{zel::runner::boolPart(true), zel::runner::textPart("outputImage"), zel::runner::intPart(10000),
				zel::runner::intPart(1), zel::runner::textPart("time"), zel::runner::boolPart(true)});
		ASSERT_EQ(reply.size(), 3u);
		EXPECT_EQ(zel::runner::boolFromPart(reply[0]), true);
		EXPECT_NE(zel::runner::textFromPart(reply[1]).value_or("").find("ioSurface"), std::string::npos)
			<< zel::runner::textFromPart(reply[1]).value_or("");
		EXPECT_GT(zel::runner::intFromPart(reply[2]).value_or(0), 0) << "frame " << frame;
	}
	std::vector<zel::HeldSurface> held;
	for (int frame = 4; frame <= 6; ++frame) {
		bool updated = false;
		held.push_back(runner.holdUpdatedPublishedOutputSurfaceThenFire("outputImage", {{"time", std::to_string(frame)}},
			{"time"}, 10s, updated));
		ASSERT_TRUE(updated);
		ASSERT_TRUE(held.back());
	}
	// Frames 3, 4 and 5, drawn at different times: each its own.
	std::vector<uint8_t> first(held[0].pixels(), held[0].pixels() + held[0].bytesPerRow() * 8);
	std::vector<uint8_t> second(held[1].pixels(), held[1].pixels() + held[1].bytesPerRow() * 8);
	EXPECT_NE(first, second);
	held.clear();
	EXPECT_EQ(runner.stop(), "exited with status 0");
}

TEST(Glimra, EventTelemetryFollowsTheChains)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.subscribeToEventTelemetry("");
	setSize(runner, 32, 32, 0.5);
	runner.waitForTelemetry();
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	auto messages = untilOutputUpdate(runner);

	size_t inputsFinished = indexOf(messages, Telemetry::nodeExecutionFinished, "PublishedInputs");
	size_t widthGate = indexOf(messages, Telemetry::nodeExecutionStarted, "AllowChanges2");
	size_t heightGate = indexOf(messages, Telemetry::nodeExecutionStarted, "AllowChanges3");
	size_t renderStarted = indexOf(messages, Telemetry::nodeExecutionStarted, "ImageWithShadertoy");
	size_t renderFinished = indexOf(messages, Telemetry::nodeExecutionFinished, "ImageWithShadertoy");
	size_t imageSent = indexOf(messages, Telemetry::outputPortsUpdated, "ImageWithShadertoy__shaderImage");
	size_t imageReceived = indexOf(messages, Telemetry::inputPortsUpdated, "PublishedOutputs__outputImage");
	ASSERT_LT(imageReceived, messages.size());
	EXPECT_LT(inputsFinished, widthGate);
	EXPECT_LT(inputsFinished, heightGate);
	EXPECT_LT(widthGate, renderStarted);
	EXPECT_LT(heightGate, renderStarted);
	EXPECT_LT(renderFinished, imageSent);
	EXPECT_LT(imageSent, imageReceived);
	// Event telemetry carries events, not data.
	EXPECT_TRUE(messages[imageSent].event);
	EXPECT_FALSE(messages[imageSent].data);
}

TEST(Glimra, AllowChangesLetsOnlyChangedSizesThrough)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.subscribeToEventTelemetry("");
	setSize(runner, 40, 30, 0.0);
	runner.waitForTelemetry();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);

	// The same size again, with no time event: the gates run but let nothing through, so
	// nothing renders and no image comes out.
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"width", "height"});
	runner.firePublishedInputPortEvent({"time"});
	auto messages = untilOutputUpdate(runner);
	size_t renders = std::count_if(messages.begin(), messages.end(), [](const TelemetryMessage &m) {
		return m.code == Telemetry::nodeExecutionStarted && m.identifier == "ImageWithShadertoy";
	});
	EXPECT_EQ(renders, 1u);
	size_t timeEventStart = indexOf(messages, Telemetry::nodeExecutionStarted, "ImageWithShadertoy");
	std::vector<TelemetryMessage> sizeEvent(messages.begin(), messages.begin() + timeEventStart);
	EXPECT_TRUE(executed(sizeEvent, "AllowChanges2"));
	EXPECT_TRUE(executed(sizeEvent, "AllowChanges3"));
	EXPECT_EQ(indexOf(sizeEvent, Telemetry::outputPortsUpdated, "AllowChanges2__changedValue"), sizeEvent.size());

	// A time-only event renders without running the gates. (Setting an input first would
	// raise the flags of all three inputs, as passing values on does.)
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"time"});
	messages = untilOutputUpdate(runner);
	EXPECT_TRUE(executed(messages, "ImageWithShadertoy"));
	EXPECT_FALSE(executed(messages, "AllowChanges2"));
	EXPECT_FALSE(executed(messages, "AllowChanges3"));
}

TEST(Glimra, SettingAPublishedInputPassesItOnWithoutAnEvent)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.subscribeToEventTelemetry("");
	runner.waitForTelemetry();
	runner.clearTelemetry();
	runner.setPublishedInputPortValues({{"width", "80"}});
	EXPECT_EQ(runner.getInputPortValue("", "AllowChanges2__value", false), "80");
	// Nothing ran into the gates or the renderer.
	std::vector<TelemetryMessage> quiet = collectFor(runner, 300ms);
	EXPECT_FALSE(executed(quiet, "AllowChanges2"));
	EXPECT_FALSE(executed(quiet, "ImageWithShadertoy"));

	// The next event, even one that names no input, carries all three values.
	runner.setPublishedInputPortValues({{"height", "20"}});
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({});
	auto messages = untilOutputUpdate(runner);
	EXPECT_TRUE(executed(messages, "AllowChanges2"));
	EXPECT_TRUE(executed(messages, "AllowChanges3"));
	auto image = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(image);
	EXPECT_EQ(image->width, 80u);
	EXPECT_EQ(image->height, 20u);
}

TEST(Glimra, APausedCompositionDropsEventsAndResumesOnUnpause)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.subscribeToEventTelemetry("");
	// One event all the way through first: once its image is reported, every message that the
	// setting and the event gave rise to has arrived, and none can be taken for a paused one.
	setSize(runner, 16, 16, 1);
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);
	runner.pause();
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	std::vector<TelemetryMessage> whilePaused = collectFor(runner, 500ms);
	EXPECT_FALSE(executed(whilePaused, "PublishedInputs"));
	EXPECT_EQ(indexOf(whilePaused, Telemetry::publishedOutputPortsUpdated, "outputImage"), whilePaused.size());

	// The dropped event left every node free: after unpausing, the next event runs through.
	runner.unpause();
	setSize(runner, 24, 12, 2);
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);
	auto image = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(image);
	EXPECT_EQ(image->width, 24u);
	EXPECT_EQ(image->height, 12u);
}

TEST(Glimra, ManyQuickEventsAllCompleteOneAtATimeInEachNode)
{
	auto launched = launch();
	Runner &runner = *launched;
	runner.subscribeToEventTelemetry("");
	setSize(runner, 24, 24, 0);
	runner.waitForTelemetry();
	runner.clearTelemetry();
	constexpr int events = 25;
	for (int i = 0; i < events; ++i) {
		runner.setPublishedInputPortValues({{"time", std::to_string(i * 0.1)}});
		runner.firePublishedInputPortEvent({"time"});
	}
	int outputs = 0;
	std::map<std::string, int> running;
	bool overlapped = false;
	auto deadline = std::chrono::steady_clock::now() + 60s;
	while (outputs < events && std::chrono::steady_clock::now() < deadline) {
		auto message = runner.nextTelemetry(1000ms);
		if (!message)
			continue;
		if (message->code == Telemetry::nodeExecutionStarted && ++running[message->identifier] > 1)
			overlapped = true;
		if (message->code == Telemetry::nodeExecutionFinished)
			--running[message->identifier];
		if (message->code == Telemetry::publishedOutputPortsUpdated && message->identifier == "outputImage")
			++outputs;
	}
	EXPECT_EQ(outputs, events);
	EXPECT_FALSE(overlapped);
}

std::string jsonString(const std::string &text)
{
	std::string json = "\"";
	for (char c : text) {
		if (c == '"' || c == '\\')
			json += '\\';
		if (c == '\n') {
			json += "\\n";
			continue;
		}
		json += c;
	}
	return json + "\"";
}

// What a runner does to render a program of its own: the node builds its program when it is
// initialised, and the first unpause initialises it with the port's value just set.
TEST(Glimra, AProgramSetBeforeTheFirstUnpauseIsTheOneRendered)
{
	auto launched = launch(true);
	Runner &runner = *launched;
	runner.setPortValue("", "ImageWithShadertoy__fragmentShader",
		jsonString("void main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }"));
	setSize(runner, 8, 4, 0);
	runner.unpause();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);
	auto image = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(image);
	ASSERT_EQ(image->rgba.size(), 8u * 4u * 4u);
	for (size_t i = 0; i < image->rgba.size(); i += 4) {
		EXPECT_EQ(image->rgba[i], 255);
		EXPECT_NEAR(image->rgba[i + 1], 128, 1);
		EXPECT_NEAR(image->rgba[i + 2], 64, 1);
		EXPECT_EQ(image->rgba[i + 3], 255);
	}
}

TEST(Glimra, ABrokenProgramGivesNoImageAndTheCompositionKeepsAnswering)
{
	auto launched = launch(true);
	Runner &runner = *launched;
	size_t linesBefore = runner.outputLineCount();
	runner.setPortValue("", "ImageWithShadertoy__fragmentShader", jsonString("void main() { this is not glsl }"));
	setSize(runner, 8, 8, 0);
	runner.unpause();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);
	EXPECT_FALSE(runner.readPublishedOutputImage("outputImage"));
	// The log line travels on its own pipe and may come after the telemetry.
	bool compileErrorLogged = false;
	auto deadline = std::chrono::steady_clock::now() + 20s;
	while (!compileErrorLogged && std::chrono::steady_clock::now() < deadline) {
		runner.waitForOutput(100ms);
		auto lines = runner.outputLinesSince(linesBefore);
		compileErrorLogged = std::any_of(lines.begin(), lines.end(),
			[](const std::string &line) { return line.find("error") != std::string::npos; });
		if (!compileErrorLogged)
			std::this_thread::sleep_for(20ms);
	}
	EXPECT_TRUE(compileErrorLogged) << runner.outputTail();
	EXPECT_EQ(runner.getPublishedInputPortValue("width", false), "8");

	// On a running composition a new program changes the port but not the image: no event
	// reaches that port.
	runner.setPortValue("", "ImageWithShadertoy__fragmentShader", jsonString("void main() { gl_FragColor = vec4(1.0); }"));
	runner.firePublishedInputPortEvent({"time"});
	untilOutputUpdate(runner);
	EXPECT_FALSE(runner.readPublishedOutputImage("outputImage"));
}

TEST(Glimra, StandaloneStopsCleanlyOnSigint)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		execl(ZEL_GLIMRA, ZEL_GLIMRA, static_cast<char *>(nullptr));
		_exit(127);
	}
	// Once it handles the signal (before that, SIGINT would simply end it), ask it to stop.
	if (!zeltest::waitUntilCatching(child, SIGINT)) {
		kill(child, SIGKILL);
		waitpid(child, nullptr, 0);
		FAIL() << "glimra never installed its signal handler";
	}
	kill(child, SIGINT);
	int status = 0;
	pid_t reaped = 0;
	for (int i = 0; i < 200 && reaped == 0; ++i) {
		reaped = waitpid(child, &status, WNOHANG);
		if (reaped == 0)
			std::this_thread::sleep_for(50ms);
	}
	if (reaped != child) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		FAIL() << "glimra did not stop within 10 s of SIGINT";
	}
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

// glimra started directly on endpoints of a test's choosing, in a private folder; the test
// plays the runner's part with plain sockets.
class GlimraEndpoints : public testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/glimra-endpoints-XXXXXX";
		ASSERT_TRUE(mkdtemp(pattern));
		folder = pattern;
		context = zmq_ctx_new();
	}

	void TearDown() override
	{
		for (pid_t child : children) {
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}
		zmq_ctx_term(context);
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}

	std::string path(const std::string &name) const { return folder + "/" + name; }
	static std::string ipc(const std::string &path) { return "ipc://" + path; }

	// Standard error goes to a file of its own. (The child only makes plain system calls:
	// this process has other threads.)
	pid_t start(const std::string &control, const std::string &telemetry)
	{
		std::string errors = path("stderr-" + std::to_string(errorFiles.size()));
		pid_t child = fork();
		if (child == 0) {
			int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			int nothing = open("/dev/null", O_RDWR);
			dup2(nothing, STDIN_FILENO);
			dup2(nothing, STDOUT_FILENO);
			dup2(errorFile, STDERR_FILENO);
			execl(ZEL_GLIMRA, ZEL_GLIMRA, "--zel-control", control.c_str(), "--zel-telemetry", telemetry.c_str(),
				static_cast<char *>(nullptr));
			_exit(127);
		}
		children.push_back(child);
		errorFiles[child] = errors;
		return child;
	}

	std::string standardError(pid_t child) const
	{
		std::ifstream file(errorFiles.at(child));
		std::stringstream text;
		text << file.rdbuf();
		return text.str();
	}

	// The exit status, or nothing if the process still runs after `limit` or `givenUp` says
	// there is no point waiting longer.
	std::optional<int> waitForExit(pid_t child, std::chrono::seconds limit, std::function<bool()> givenUp = {})
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (std::chrono::steady_clock::now() < deadline) {
			int status = 0;
			if (waitpid(child, &status, WNOHANG) == child) {
				children.erase(std::find(children.begin(), children.end(), child));
				return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			}
			if (givenUp && givenUp())
				return std::nullopt;
			std::this_thread::sleep_for(20ms);
		}
		return std::nullopt;
	}

	// Sends one request and waits (bounded) for the reply's code.
	std::optional<int> request(const std::string &control, std::vector<std::string> parts)
	{
		void *socket = zmq_socket(context, ZMQ_REQ);
		int noLinger = 0;
		zmq_setsockopt(socket, ZMQ_LINGER, &noLinger, sizeof noLinger);
		zmq_connect(socket, control.c_str());
		for (size_t i = 0; i < parts.size(); ++i)
			zmq_send(socket, parts[i].data(), parts[i].size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0);
		std::optional<int> code;
		zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
		if (zmq_poll(&item, 1, 20000) == 1) {
			int value = -1;
			if (zmq_recv(socket, &value, sizeof value, 0) == sizeof value)
				code = value;
		}
		zmq_close(socket);
		return code;
	}

	static std::string integer(int value) { return std::string(reinterpret_cast<const char *>(&value), sizeof value); }

	bool answers(const std::string &control)
	{
		return request(control, {integer(ZelControlRequestGetPublishedInputPortNames)})
			== ZelControlReplyPublishedInputPortNamesRetrieved;
	}

	// Stops it as a runner does (5 s to quit, not replaced, not the last) and answers its exit status.
	std::optional<int> stop(pid_t child, const std::string &control)
	{
		EXPECT_EQ(request(control, {integer(ZelControlRequestStopComposition), integer(5), std::string(1, 0),
			std::string(1, 0)}), ZelControlReplyCompositionStopping);
		return waitForExit(child, 20s);
	}

	std::string folder;
	void *context = nullptr;
	std::vector<pid_t> children;
	std::map<pid_t, std::string> errorFiles;
};

bool isSocket(const std::string &path)
{
	struct stat info{};
	return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A socket file whose process is gone: bound, then closed without removing it.
void leaveStaleSocket(const std::string &path)
{
	int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
	ASSERT_EQ(bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << strerror(errno);
	close(socket);
}

struct NoSocketCase
{
	const char *name;
	bool atControl;
	// Puts something at the path and answers a description of it to compare afterwards.
	std::function<std::string(const std::string &path)> make;
};

void PrintTo(const NoSocketCase &c, std::ostream *out)
{
	*out << c.name;
}

std::string describe(const std::string &path)
{
	struct stat info{};
	if (lstat(path.c_str(), &info) != 0)
		return "nothing";
	std::ifstream file(path);
	std::stringstream content;
	if (S_ISREG(info.st_mode))
		content << file.rdbuf();
	if (S_ISLNK(info.st_mode))
		content << "-> " << describe(std::filesystem::read_symlink(path));
	return std::to_string(info.st_mode) + " " + std::to_string(info.st_ino) + " " + content.str();
}

class GlimraEndpointThatIsNoSocket : public GlimraEndpoints, public testing::WithParamInterface<NoSocketCase> {};

TEST_P(GlimraEndpointThatIsNoSocket, IsRefusedAndLeftAsItIs)
{
	std::string taken = path("taken");
	std::string before = GetParam().make(taken);
	std::string control = GetParam().atControl ? ipc(taken) : ipc(path("control"));
	std::string telemetry = GetParam().atControl ? ipc(path("telemetry")) : ipc(taken);
	pid_t child = start(control, telemetry);
	// A socket in its place means it was replaced: no use waiting for the process to end.
	auto status = waitForExit(child, 20s, [&] { return isSocket(taken); });
	EXPECT_EQ(status, 1) << standardError(child);
	std::string option = GetParam().atControl ? "--zel-control " : "--zel-telemetry ";
	EXPECT_NE(standardError(child).find(option + ipc(taken) + ": " + taken + " is "), std::string::npos) << standardError(child);
	EXPECT_NE(standardError(child).find("not a socket"), std::string::npos);
	EXPECT_EQ(describe(taken), before);
	EXPECT_FALSE(isSocket(path("control")) || isSocket(path("telemetry"))) << "nothing is left behind";
}

std::string regularFile(const std::string &path)
{
	std::ofstream(path) << "a user's notes\n";
	return describe(path);
}

std::string folderWithAFile(const std::string &path)
{
	std::filesystem::create_directory(path);
	std::ofstream(path + "/inside") << "kept";
	return describe(path);
}

std::string linkToAFile(const std::string &path)
{
	std::ofstream(path + "-target") << "kept";
	std::filesystem::create_symlink(path + "-target", path);
	return describe(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlimraEndpointThatIsNoSocket, testing::Values(
	NoSocketCase{"ControlIsARegularFile", true, regularFile},
	NoSocketCase{"TelemetryIsARegularFile", false, regularFile},
	NoSocketCase{"ControlIsAFolder", true, folderWithAFile},
	NoSocketCase{"TelemetryIsAFolder", false, folderWithAFile},
	NoSocketCase{"ControlIsASymbolicLink", true, linkToAFile}),
	[](const testing::TestParamInfo<NoSocketCase> &info) { return std::string(info.param.name); });

// The first keeps its endpoints: a second that took one over would leave the first unreachable.
TEST_F(GlimraEndpoints, ASecondProcessOnAnEndpointInUseIsRefused)
{
	std::string control = ipc(path("control")), telemetry = ipc(path("telemetry"));
	pid_t first = start(control, telemetry);
	bool up = false;
	for (int i = 0; i < 100 && !up; ++i)
		up = answers(control);
	ASSERT_TRUE(up) << standardError(first);

	struct Case
	{
		const char *name;
		std::string control, telemetry, expected;
	};
	for (const Case &c : {
			 Case{"control in use", control, ipc(path("other-telemetry")),
				 "--zel-control " + control + ": another process is listening on " + path("control")},
			 Case{"telemetry in use", ipc(path("other-control")), telemetry,
				 "--zel-telemetry " + telemetry + ": another process is listening on " + path("telemetry")},
			 Case{"one endpoint for both", ipc(path("both")), ipc(path("both")),
				 "--zel-control and --zel-telemetry both name " + ipc(path("both"))}}) {
		SCOPED_TRACE(c.name);
		pid_t second = start(c.control, c.telemetry);
		EXPECT_EQ(waitForExit(second, 20s), 1);
		EXPECT_NE(standardError(second).find(c.expected), std::string::npos) << standardError(second);
		EXPECT_TRUE(answers(control)) << "the first must still be reachable";
	}
	EXPECT_EQ(stop(first, control), 0);
}

TEST_F(GlimraEndpoints, ATcpPortInUseIsReportedWithTheEndpoint)
{
	void *squatter = zmq_socket(context, ZMQ_REP);
	int noLinger = 0;
	zmq_setsockopt(squatter, ZMQ_LINGER, &noLinger, sizeof noLinger);
	char taken[256] = "";
	size_t size = sizeof taken;
	if (zmq_bind(squatter, "tcp://127.0.0.1:*") != 0 || zmq_getsockopt(squatter, ZMQ_LAST_ENDPOINT, taken, &size) != 0) {
		zmq_close(squatter);
		FAIL() << "no free port to take";
	}
	pid_t child = start(taken, ipc(path("telemetry")));
	EXPECT_EQ(waitForExit(child, 20s), 1);
	std::string errors = standardError(child);
	EXPECT_NE(errors.find("Address already in use"), std::string::npos) << errors;
	EXPECT_NE(errors.find(std::string("Another process is already bound to ") + taken), std::string::npos) << errors;
	EXPECT_FALSE(isSocket(path("telemetry"))) << "the telemetry socket it did bind is removed";
	zmq_close(squatter);
}

// Sockets left by a process that is gone are bound over; at a clean exit the process removes
// the socket files it made, and only those.
TEST_F(GlimraEndpoints, StaleSocketsAreBoundOverAndTheSocketFilesGoAtExit)
{
	std::string control = ipc(path("control")), telemetry = ipc(path("telemetry"));
	leaveStaleSocket(path("control"));
	leaveStaleSocket(path("telemetry"));
	pid_t child = start(control, telemetry);
	bool up = false;
	for (int i = 0; i < 100 && !up; ++i)
		up = answers(control);
	ASSERT_TRUE(up) << standardError(child);
	EXPECT_EQ(stop(child, control), 0) << standardError(child);
	EXPECT_FALSE(std::filesystem::exists(path("control")));
	EXPECT_FALSE(std::filesystem::exists(path("telemetry")));
}

}
