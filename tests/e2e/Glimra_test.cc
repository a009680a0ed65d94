// tests/e2e/Glimra_test.cc: the real glimra executable, driven over real ZeroMQ sockets by
// the runner library, one composition process per test.
#include "SignalWait.h"
#include "runner/ZelRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <thread>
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
	setSize(runner, 16, 16, 1);
	runner.waitForTelemetry();
	runner.pause();
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	std::vector<TelemetryMessage> whilePaused = collectFor(runner, 500ms);
	EXPECT_FALSE(executed(whilePaused, "PublishedInputs"));
	EXPECT_EQ(indexOf(whilePaused, Telemetry::publishedOutputPortsUpdated, "outputImage"), whilePaused.size());

	// The dropped event left every node free: after unpausing, the next event runs through.
	runner.unpause();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	untilOutputUpdate(runner);
	auto image = runner.readPublishedOutputImage("outputImage");
	ASSERT_TRUE(image);
	EXPECT_EQ(image->width, 16u);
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
	auto lines = runner.outputLinesSince(linesBefore);
	bool compileErrorLogged = std::any_of(lines.begin(), lines.end(),
		[](const std::string &line) { return line.find("error") != std::string::npos; });
	EXPECT_TRUE(compileErrorLogged);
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

}
