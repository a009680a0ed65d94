// Telemetry subscriptions: which messages a published-input event of the fixture composition
// sends, and with which summaries, at each subscription level.
#include "LifecycleHarness.h"

#include <set>

using namespace zeltest;
using namespace std::chrono_literals;

namespace {

// Runs the fixture composition in a process of its own. Each test changes subscriptions through
// control requests, fires published inputs and compares the exact sequence of telemetry messages
// rendered as text.
class Telemetry : public testing::Test
{
protected:
	void SetUp() override
	{
		process.start();
		// A received heartbeat proves that telemetry already reaches the test, so messages of the
		// first fired event can't be missed for lack of a connection.
		process.waitForHeartbeat();
	}

	void TearDown() override
	{
		// A stop that is not a replacement, with a timeout of 5. The clean exit is thereby checked
		// after each test, whatever the test itself covered.
		auto reply = process.request(ZelControlRequestStopComposition, {Part::integer(5), Part::boolean(false), Part::boolean(false)});
		ASSERT_TRUE(reply);
		EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	}

	// A successful request is answered with its own code, so any other code counts as a refusal.
	void ask(int code, const std::vector<Part> &parts)
	{
		auto reply = process.request(code, parts);
		ASSERT_TRUE(reply);
		ASSERT_EQ(reply->code, code);
	}

	// Fires the given published inputs and collects the event's telemetry, which the
	// published-output update (always sent) ends.
	std::vector<Message> fire(const std::vector<const char *> &names)
	{
		// The number of names comes first, then the names: {"count", "bogus"} is sent as 2,
		// "count", "bogus".
		std::vector<Part> parts{Part::integer(int(names.size()))};
		for (const char *name : names)
			parts.push_back(Part::text(name));
		auto reply = process.request(ZelControlRequestFirePublishedInputPortEvent, parts);
		// ASSERT macros work only in functions that return void, so a missing reply is recorded
		// here and the collection goes on.
		EXPECT_TRUE(reply);
		return process.telemetryUntil(ZelTelemetryPublishedOutputPortsUpdated);
	}

	// Each message as its code and parts, booleans as "yes"/"no".
	static std::vector<std::string> describe(const std::vector<Message> &messages)
	{
		std::vector<std::string> described;
		for (const Message &message : messages) {
			// Boolean parts are found by position, which depends on the message code: parts 2 and
			// 3 for the input and output port updates, part 1 for the published output. They would
			// not be readable as text.
			std::set<size_t> booleans;
			if (message.code == ZelTelemetryInputPortsUpdated || message.code == ZelTelemetryOutputPortsUpdated)
				booleans = {2, 3};
			else if (message.code == ZelTelemetryPublishedOutputPortsUpdated)
				booleans = {1};
			std::string line = std::to_string(message.code);
			// Each part gets a leading space, so an empty summary still shows as a trailing space:
			// "4 Top PublishedInputs__count yes yes " has five parts, the last one empty.
			for (size_t i = 0; i < message.parts.size(); ++i)
				line += booleans.count(i) ? (message.boolean(i) ? " yes" : " no") : " " + message.text(i).value_or("(none)");
			described.push_back(line);
		}
		return described;
	}

	FixtureProcess process;
};

TEST_F(Telemetry, WithoutSubscriptionsOnlyThePublishedOutputIsSent)
{
	// Code 5 arrives without any subscription, and the unknown input "bogus" leaves the result as
	// it is.
	EXPECT_EQ(describe(fire({"count", "bogus"})), std::vector<std::string>{"5 result yes 3 x circle"});
}

TEST_F(Telemetry, EventTelemetryCarriesNoSummaries)
{
	ask(ZelControlRequestSubscribeToEventTelemetry, {Part::text("")});
	// The order matters as well: the start of the event (1), its port updates (4 and 6), its end
	// (2), then the published output. Ports carry an empty summary at this level, but the
	// published output still carries its own.
	EXPECT_EQ(describe(fire({"count", "bogus"})), (std::vector<std::string>{
		"1 Top PublishedInputs",
		"4 Top PublishedInputs__count yes yes ",
		"6 Top PublishedInputs__bogus",
		"2 Top PublishedInputs",
		"3 Top PublishedOutputs__result yes yes ",
		"5 result yes 3 x circle"}));

	ask(ZelControlRequestUnsubscribeFromEventTelemetry, {Part::text("Top")});
	// A single message means that only the closing published-output update is left.
	EXPECT_EQ(fire({"count"}).size(), 1u);
}

TEST_F(Telemetry, AllTelemetryCarriesSummaries)
{
	ask(ZelControlRequestSubscribeToAllTelemetry, {Part::text("Top")});
	ask(ZelControlRequestSubscribeToAllTelemetry, {Part::text("")});
	// The same sequence as for event telemetry, now with "circle" and "3 x circle" as the port
	// summaries.
	EXPECT_EQ(describe(fire({"shape"})), (std::vector<std::string>{
		"1 Top PublishedInputs",
		"4 Top PublishedInputs__shape yes yes circle",
		"2 Top PublishedInputs",
		"3 Top PublishedOutputs__result yes yes 3 x circle",
		"5 result yes 3 x circle"}));

	// Subscribing twice is subscribing once: one unsubscription ends it.
	ask(ZelControlRequestUnsubscribeFromAllTelemetry, {Part::text("")});
	EXPECT_EQ(fire({"shape"}).size(), 1u);
}

TEST_F(Telemetry, PortDataTelemetryCoversOnlyThatPort)
{
	ask(ZelControlRequestSubscribeToOutputPortTelemetry, {Part::text(""), Part::text("PublishedInputs__count")});
	ask(ZelControlRequestSubscribeToInputPortTelemetry, {Part::text(""), Part::text("PublishedInputs__bogus")});
	// "shape" is fired too but has no subscription, so it doesn't appear. No start or end of the
	// event is sent either, and the subscribed port carries its summary, 3.
	EXPECT_EQ(describe(fire({"count", "shape", "bogus"})), (std::vector<std::string>{
		"4 Top PublishedInputs__count yes yes 3",
		"6 Top PublishedInputs__bogus",
		"5 result yes 3 x circle"}));

	// The subscription was made with the output-port request and is ended with the input-port one.
	// Ending one that never existed is answered like any other.
	ask(ZelControlRequestUnsubscribeFromInputPortTelemetry, {Part::text(""), Part::text("PublishedInputs__count")});
	ask(ZelControlRequestUnsubscribeFromInputPortTelemetry, {Part::text(""), Part::text("PublishedInputs__never")});
	// The port "count" has gone quiet while the subscription to "bogus" still holds.
	EXPECT_EQ(describe(fire({"count", "bogus"})), (std::vector<std::string>{
		"6 Top PublishedInputs__bogus",
		"5 result yes 3 x circle"}));
}

TEST_F(Telemetry, ErrorsReachTheRunner)
{
	// The error arrives without a subscription and doesn't keep the published output from
	// following.
	EXPECT_EQ(describe(fire({"error"})), (std::vector<std::string>{
		"7 The fixture was asked to fail",
		"5 result yes 3 x circle"}));
}

TEST_F(Telemetry, TheHeartbeatCarriesCpuTimes)
{
	auto first = process.nextTelemetry(5s, false);
	ASSERT_TRUE(first);
	ASSERT_EQ(first->code, ZelTelemetryStats);
	ASSERT_EQ(first->parts.size(), 2u);
	// Both times are 64-bit values, hence 8 bytes each.
	EXPECT_EQ(first->parts[0].size(), 8u);
	EXPECT_EQ(first->parts[1].size(), 8u);
	// Only the sum is checked, as one of the two may still be zero in a process this young.
	EXPECT_GT(first->unsigned64(0) + first->unsigned64(1), 0u);
	// The bound is one hour in microseconds. A count in nanoseconds would pass it after 3.6 s of
	// processor time.
	EXPECT_LT(first->unsigned64(0), 3600ull * 1000000) << "microseconds, not something else";
}

}
