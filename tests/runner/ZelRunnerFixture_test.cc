// The runner library against the fixture composition, which runs on the real runtime: the
// two sides of the protocol meeting for real.
#include "runner/ZelRunner.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;

zel::RunnerOptions fixture(bool paused)
{
	zel::RunnerOptions options;
	options.executable = ZEL_FIXTURE_COMPOSITION;
	options.startPaused = paused;
	// Bounds the wait for an answer, so a composition that stops answering fails the test instead
	// of hanging it.
	options.answerTimeout = 10s;
	return options;
}

TEST(ZelRunnerFixture, SetsFiresAndReadsThroughTheRealRuntime)
{
	zel::Runner runner(fixture(true));
	std::vector<zel::PublishedPort> inputs = runner.publishedInputs();
	// An assertion, not an expectation, because the indexing below needs both ports to exist.
	ASSERT_EQ(inputs.size(), 2u);
	EXPECT_EQ(inputs[0].name, "count");
	EXPECT_EQ(inputs[0].value, "3");
	EXPECT_EQ(inputs[1].type, "FixtureShape");
	EXPECT_NE(inputs[1].details.find("menuItems"), std::string::npos) << inputs[1].details;
	EXPECT_EQ(runner.publishedOutputs().at(0).name, "result");

	// Telemetry published before a subscriber has connected is lost, so this waits until some
	// arrives before anything is fired.
	runner.waitForTelemetry();
	runner.slowHeartbeat();
	runner.unpause();
	// Values are JSON: the number stands bare, while the string carries its own quotes.
	runner.setPublishedInputPortValues({{"count", "2"}, {"shape", "\"square\""}});
	runner.subscribeToAllTelemetry("");
	// Must precede the firing: an output update still queued from earlier would end the loop below
	// too soon.
	runner.clearTelemetry();
	runner.firePublishedInputPortEvent({"count", "shape"});
	bool nodeRan = false;
	std::optional<zel::TelemetryMessage> message;
	// Ends at the output update, or with an empty message after 10 s without telemetry, which the
	// assertion below catches.
	while ((message = runner.nextTelemetry(10s)) && message->code != zel::runner::Telemetry::publishedOutputPortsUpdated)
		nodeRan |= message->code == zel::runner::Telemetry::nodeExecutionStarted;
	ASSERT_TRUE(message);
	EXPECT_TRUE(nodeRan);
	EXPECT_EQ(message->identifier, "result");
	EXPECT_EQ(message->summary, "2 x square");
	EXPECT_NE(runner.getPublishedOutputPortValue("result", false).value_or("").find("2 x square"), std::string::npos);
	EXPECT_EQ(runner.stop(), "exited with status 0");
}

TEST(ZelRunnerFixture, ReportsTheCompositionKilledUnderIt)
{
	zel::Runner runner(fixture(false));
	kill(runner.pid(), SIGKILL);
	try {
		// The signal may take effect only after a few requests are answered, so it keeps asking
		// until one throws.
		for (int i = 0; i < 100; ++i)
			runner.getPublishedInputPortNames();
		ADD_FAILURE() << "the composition kept answering";
	} catch (const zel::RunnerError &error) {
		EXPECT_EQ(error.kind(), zel::RunnerError::Kind::died);
		EXPECT_NE(std::string(error.what()).find("killed by signal 9"), std::string::npos) << error.what();
	}
	EXPECT_FALSE(runner.isRunning());
}

}  // namespace
