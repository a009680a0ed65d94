// tests/e2e/RecipeComposition_test.cc: the composition CONTRIBUTING's recipe makes
// (tests/fixtures/composition/RecipeComposition.cc), driven over real ZeroMQ sockets by the
// runner library: what composition/common makes of a description of a few lines.
#include "base/ZelTelemetry.h"
#include "runner/ZelRunner.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using zel::Runner;
using zel::runner::Telemetry;

namespace {

std::unique_ptr<Runner> launch()
{
	zel::RunnerOptions options;
	options.executable = ZEL_RECIPE_COMPOSITION;
	options.answerTimeout = 20s;
	auto runner = std::make_unique<Runner>(options);
	runner->slowHeartbeat();
	return runner;
}

// Whether the published output reports an update within `limit`.
bool outputUpdated(Runner &runner, std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (std::chrono::steady_clock::now() < deadline)
		if (auto message = runner.nextTelemetry(50ms))
			if (message->code == Telemetry::publishedOutputPortsUpdated && message->identifier == "doubled")
				return true;
	return false;
}

}  // namespace

TEST(RecipeComposition, PublishesItsPortsAndCarriesAnEventThroughItsNodes)
{
	auto launched = launch();
	Runner &runner = *launched;
	EXPECT_EQ(runner.getPublishedInputPortNames(), std::vector<std::string>{"value"});
	EXPECT_EQ(runner.getPublishedOutputPortNames(), std::vector<std::string>{"doubled"});
	std::vector<zel::PublishedPort> inputs = runner.publishedInputs();
	ASSERT_EQ(inputs.size(), 1u);
	EXPECT_EQ(inputs[0].type, "ZelInteger");
	// The set-up value, handed on without an event.
	EXPECT_EQ(runner.getPublishedInputPortValue("value", false), "1");

	runner.setAndFirePublishedInputPorts({{"value", "21"}}, {"value"});
	ASSERT_TRUE(outputUpdated(runner, 20s));
	EXPECT_EQ(runner.getPublishedOutputPortValue("doubled", false), "42");

	// Allow Changes lets an unchanged value through no further: the output keeps its value and
	// is not updated.
	runner.clearTelemetry();
	runner.setAndFirePublishedInputPorts({{"value", "21"}}, {"value"});
	EXPECT_FALSE(outputUpdated(runner, 500ms));
	runner.setAndFirePublishedInputPorts({{"value", "-4"}}, {"value"});
	ASSERT_TRUE(outputUpdated(runner, 20s));
	EXPECT_EQ(runner.getPublishedOutputPortValue("doubled", false), "-8");

	// Names that are no published port change nothing.
	runner.setPublishedInputPortValues({{"depth", "3"}});
	EXPECT_EQ(runner.getPublishedInputPortValue("depth", false), std::nullopt);
	EXPECT_EQ(runner.getPublishedOutputPortValue("depth", false), std::nullopt);
	EXPECT_EQ(runner.stop(), "exited with status 0");
}
