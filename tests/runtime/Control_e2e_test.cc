// The control protocol: every request against the fixture composition, and requests that are
// malformed, after each of which the connection still answers.
#include "LifecycleHarness.h"

#include <json-c/json.h>

#include <algorithm>
#include <thread>

using namespace zeltest;
using namespace std::chrono_literals;

namespace {

class Control : public testing::Test
{
protected:
	void SetUp() override
	{
		process.start();
		// Answered once the composition has started.
		expectStillAnswered();
	}

	void TearDown() override
	{
		auto reply = process.request(ZelControlRequestStopComposition, {Part::integer(5), Part::boolean(false), Part::boolean(false)});
		// Leaves before waitForExit when the stop request got no reply, since the process may then
		// not be about to exit.
		ASSERT_TRUE(reply);
		EXPECT_TRUE(exitedCleanly(process.waitForExit()));
	}

	// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Without a
	// reply it returns an empty message, so the caller's comparison fails normally and the empty
	// optional is not read.
	Message ask(int code, const std::vector<Part> &parts = {})
	{
		auto reply = process.request(code, parts);
		EXPECT_TRUE(reply) << "no reply to request " << code;
		if (!reply)
			return {};
		EXPECT_EQ(reply->code, code);
		return *reply;
	}

	// The published output's interprocess value once count is set to 3 and fired.
	std::string outputOfAFiring()
	{
		ask(ZelControlRequestSetPublishedInputPortValue, {Part::text("count"), Part::text("3")});
		ask(ZelControlRequestFirePublishedInputPortEvent, {Part::integer(1), Part::text("count")});
		std::vector<std::string> value = ask(ZelControlRequestGetPublishedOutputPortValue,
			{Part::boolean(true), Part::text("result")}).texts();
		EXPECT_EQ(value.size(), 1u);
		return value.empty() ? std::string() : value[0];
	}

	// A request every connection in good health answers.
	void expectStillAnswered()
	{
		EXPECT_EQ(ask(ZelControlRequestGetPublishedInputPortNames).texts(), (std::vector<std::string>{"count", "shape"}));
	}

	FixtureProcess process;
};

TEST_F(Control, PortValuesAndSummaries)
{
	EXPECT_TRUE(ask(ZelControlRequestSetPortValue,
		{Part::text(""), Part::text("PublishedInputs__count"), Part::text("5")}).parts.empty());
	// Setting a value is answered with no parts, so the log is where its effect shows.
	EXPECT_TRUE(process.log().back() == "setPort PublishedInputs__count 5") << joined(process.log());

	EXPECT_EQ(ask(ZelControlRequestGetInputPortValue,
		{Part::boolean(false), Part::text(""), Part::text("PublishedInputs__count")}).texts(), std::vector<std::string>{"5"});
	// The result is computed from the count just set to 5 and the initial shape. With the leading
	// boolean true, the value comes wrapped as "interprocess"; the published-port test below shows
	// the plain form for false.
	EXPECT_EQ(ask(ZelControlRequestGetOutputPortValue,
		{Part::boolean(true), Part::text("Top"), Part::text("PublishedOutputs__result")}).texts(),
		std::vector<std::string>{"{\"interprocess\":\"5 x circle\"}"});
	EXPECT_EQ(ask(ZelControlRequestGetInputPortSummary, {Part::text(""), Part::text("PublishedInputs__shape")}).texts(),
		std::vector<std::string>{"circle"});
	EXPECT_EQ(ask(ZelControlRequestGetOutputPortSummary, {Part::text(""), Part::text("PublishedOutputs__result")}).texts(),
		std::vector<std::string>{"5 x circle"});

	// A port that has no data answers none.
	Message none = ask(ZelControlRequestGetInputPortValue, {Part::boolean(false), Part::text(""), Part::text("Nowhere__port")});
	// "No data" is one part whose text is absent, which differs from a reply without parts and
	// from an empty string.
	ASSERT_EQ(none.parts.size(), 1u);
	EXPECT_FALSE(none.text(0));

	EXPECT_TRUE(ask(ZelControlRequestFireTriggerPortEvent, {Part::text(""), Part::text("Trigger__spunOff")}).parts.empty());
	EXPECT_TRUE(contains(process.log(), "fireTrigger Trigger__spunOff"));
}

TEST_F(Control, PublishedPortLists)
{
	// Besides proving the connection, this compares the input port names, so it serves as the
	// first list check here.
	expectStillAnswered();
	EXPECT_EQ(ask(ZelControlRequestGetPublishedOutputPortNames).texts(), std::vector<std::string>{"result"});
	// Types come in the same order as the names: count, then shape.
	EXPECT_EQ(ask(ZelControlRequestGetPublishedInputPortTypes).texts(), (std::vector<std::string>{"ZelInteger", "FixtureShape"}));
	EXPECT_EQ(ask(ZelControlRequestGetPublishedOutputPortTypes).texts(), std::vector<std::string>{"ZelText"});
	EXPECT_EQ(ask(ZelControlRequestGetPublishedOutputPortDetails).texts(), std::vector<std::string>{"{}"});
}

TEST_F(Control, InputDetailsGainTheMenuOfAnEnumeratedType)
{
	auto details = ask(ZelControlRequestGetPublishedInputPortDetails).texts();
	ASSERT_EQ(details.size(), 2u);
	EXPECT_EQ(details[0], "{\"suggestedMin\":1}") << "a type without allowed values keeps its details as they are";

	// The composition's default text form; the value without a JSON string is left out.
	EXPECT_EQ(details[1], "{ \"default\": \"circle\", \"menuItems\": [ "
		"{ \"value\": \"circle\", \"name\": \"Circle\" }, "
		"{ \"value\": \"square\", \"name\": \"Square\" }, "
		"{ \"value\": \"triangle\", \"name\": \"<b>Triangle<\\/b>\" } ] }");
}

TEST_F(Control, PublishedInputsAreSetReadAndFired)
{
	// Names and values alternate in one flat list. Values are JSON, so the shape carries its own
	// quotation marks while the count does not.
	EXPECT_TRUE(ask(ZelControlRequestSetPublishedInputPortValue,
		{Part::text("count"), Part::text("7"), Part::text("shape"), Part::text("\"square\"")}).parts.empty());
	EXPECT_TRUE(containsInOrder(process.log(), {"setPublished count 7", "setPublished shape \"square\""}));

	EXPECT_EQ(ask(ZelControlRequestGetPublishedInputPortValue, {Part::boolean(false), Part::text("count")}).texts(),
		std::vector<std::string>{"7"});
	EXPECT_EQ(ask(ZelControlRequestGetPublishedOutputPortValue, {Part::boolean(true), Part::text("result")}).texts(),
		std::vector<std::string>{"{\"interprocess\":\"7 x square\"}"});
	EXPECT_EQ(ask(ZelControlRequestGetPublishedOutputPortValue, {Part::boolean(false), Part::text("result")}).texts(),
		std::vector<std::string>{"\"7 x square\""});

	EXPECT_TRUE(ask(ZelControlRequestSetPublishedInputPortValue).parts.empty()) << "no pairs set nothing";

	// Here the number of names comes first, then the names; a count of 0 further down fires with
	// an empty list.
	EXPECT_TRUE(ask(ZelControlRequestFirePublishedInputPortEvent,
		{Part::integer(2), Part::text("count"), Part::text("shape")}).parts.empty());
	EXPECT_EQ(process.log().back(), "fire count shape");
	ask(ZelControlRequestFirePublishedInputPortEvent, {Part::integer(0)});
	EXPECT_EQ(process.log().back(), "fire");
}

TEST_F(Control, SubscriptionRequestsAnswerTheSummary)
{
	// Subscribing answers with the port's current summary, here the initial values, while
	// unsubscribing answers with no parts.
	EXPECT_EQ(ask(ZelControlRequestSubscribeToInputPortTelemetry, {Part::text(""), Part::text("PublishedInputs__count")}).texts(),
		std::vector<std::string>{"3"});
	EXPECT_EQ(ask(ZelControlRequestSubscribeToOutputPortTelemetry, {Part::text(""), Part::text("PublishedOutputs__result")}).texts(),
		std::vector<std::string>{"3 x circle"});
	for (int code : {ZelControlRequestUnsubscribeFromInputPortTelemetry, ZelControlRequestUnsubscribeFromOutputPortTelemetry})
		EXPECT_TRUE(ask(code, {Part::text(""), Part::text("PublishedInputs__count")}).parts.empty());
	for (int code : {ZelControlRequestSubscribeToEventTelemetry, ZelControlRequestUnsubscribeFromEventTelemetry,
			 ZelControlRequestSubscribeToAllTelemetry, ZelControlRequestUnsubscribeFromAllTelemetry})
		EXPECT_TRUE(ask(code, {Part::text("")}).parts.empty());
}

TEST_F(Control, TheHeartbeatSlowsDownOnRequest)
{
	// Waits for the first heartbeat so that start-up time does not reduce the count.
	process.waitForHeartbeat();
	// Reads telemetry until the window closes and counts only the heartbeat messages; others are
	// dropped. Each read is given 10 ms, so the deadline is looked at again even when nothing
	// arrives.
	auto countHeartbeats = [&](std::chrono::milliseconds window) {
		int count = 0;
		auto deadline = std::chrono::steady_clock::now() + window;
		while (std::chrono::steady_clock::now() < deadline)
			if (auto message = process.nextTelemetry(10ms, false); message && message->code == ZelTelemetryStats) {
				EXPECT_EQ(message->parts.size(), 2u);
				++count;
			}
		return count;
	};
	// At one a millisecond some 300 could arrive, so asking for 10 leaves ample room for a busy
	// machine.
	EXPECT_GE(countHeartbeats(300ms), 10) << "about one a millisecond at first";

	EXPECT_TRUE(ask(ZelControlRequestSlowHeartbeat).parts.empty());
	countHeartbeats(100ms);  // what was already on its way
	// 1200 ms at one every 500 ms gives two or three; the limits of 1 and 4 allow for one either
	// way.
	int slow = countHeartbeats(1200ms);
	EXPECT_GE(slow, 1);
	EXPECT_LE(slow, 4) << "about one every half second";
}

// One malformed request and the reply it must get. The code is a Part and not a number, so that
// its own size can be wrong too.
struct BadRequestCase
{
	const char *name;
	Part code;
	std::vector<Part> parts;
	// The code sent, or -1 when the code part does not have the size of an integer and no code
	// could be read.
	int expectedCode;
	// 1 for requests that normally answer with a value, which must then be absent, and 0 for the
	// others.
	size_t expectedReplyParts;
};

class ControlBadRequest : public Control, public testing::WithParamInterface<BadRequestCase> {};

TEST_P(ControlBadRequest, IsAnsweredAndLeavesTheConnectionWorking)
{
	const BadRequestCase &testCase = GetParam();
	// Taken before the request and compared afterwards: a malformed request must be answered
	// without reaching the composition.
	auto logBefore = process.log();
	auto reply = process.requestRaw(testCase.code, testCase.parts);
	ASSERT_TRUE(reply) << "the connection would be wedged without a reply";
	EXPECT_EQ(reply->code, testCase.expectedCode);
	EXPECT_EQ(reply->parts.size(), testCase.expectedReplyParts);
	for (size_t i = 0; i < reply->parts.size(); ++i)
		EXPECT_FALSE(reply->text(i)) << "neutral values only";
	EXPECT_EQ(process.log(), logBefore) << "nothing acted on";
	expectStillAnswered();
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlBadRequest, testing::Values(
	BadRequestCase{"UnknownCode", Part::integer(ZelControlRequestCount), {Part::text("x"), Part::text("y")}, ZelControlRequestCount, 0},
	BadRequestCase{"LargeUnknownCode", Part::integer(100000), {}, 100000, 0},
	BadRequestCase{"NegativeCode", Part::integer(-5), {Part::integer(1)}, -5, 0},
	BadRequestCase{"ShortCodePart", Part::raw(std::string(2, '\0')), {Part::integer(5), Part::boolean(false)}, -1, 0},
	BadRequestCase{"LongCodePart", Part::raw(std::string(8, '\0')), {}, -1, 0},
	BadRequestCase{"StopWithAShortTimeout", Part::integer(0), {Part::raw("\5"), Part::boolean(false), Part::boolean(false)}, 0, 0},
	BadRequestCase{"StopWithoutItsBooleans", Part::integer(0), {Part::integer(5)}, 0, 0},
	BadRequestCase{"SetPortWithoutValue", Part::integer(3), {Part::text(""), Part::text("PublishedInputs__count")}, 3, 0},
	BadRequestCase{"SetPortWithAbsentValue", Part::integer(3), {Part::text(""), Part::text("PublishedInputs__count"), Part::text(nullptr)}, 3, 0},
	BadRequestCase{"GetValueWithoutPort", Part::integer(4), {Part::boolean(false), Part::text("")}, 4, 1},
	BadRequestCase{"GetValueWithWideBoolean", Part::integer(5), {Part::integer(1), Part::text(""), Part::text("PublishedInputs__count")}, 5, 1},
	BadRequestCase{"SummaryWithoutParts", Part::integer(6), {}, 6, 1},
	BadRequestCase{"FireTriggerWithoutPort", Part::integer(8), {Part::text("")}, 8, 0},
	BadRequestCase{"FireCountAboveTheNames", Part::integer(15), {Part::integer(1000000), Part::text("count")}, 15, 0},
	BadRequestCase{"FireWithoutCount", Part::integer(15), {}, 15, 0},
	BadRequestCase{"SetPublishedWithoutValue", Part::integer(16), {Part::text("count")}, 16, 0},
	BadRequestCase{"GetPublishedWithoutName", Part::integer(17), {Part::boolean(false)}, 17, 1},
	BadRequestCase{"SubscribeWithoutPort", Part::integer(20), {Part::text("")}, 20, 1}),
	[](const testing::TestParamInfo<BadRequestCase> &info) { return std::string(info.param.name); });

// The request a runner rendering frames one after another sends: it waits for the output to
// be updated by the firing before it, reads it, and starts the next firing.
TEST_F(Control, AnUpdatedOutputIsReadAndTheNextFiringStarted)
{
	auto updatedGet = [&](int waitMilliseconds, std::vector<const char *> names) {
		std::vector<Part> parts = {Part::boolean(false), Part::text("result"), Part::integer(waitMilliseconds),
			Part::integer(int(names.size()))};
		for (const char *name : names)
			parts.push_back(Part::text(name));
		Message reply = ask(ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire, parts);
		EXPECT_EQ(reply.parts.size(), 2u);
		return reply;
	};
	// Nothing fired yet: no update comes, and the wait ends when it was told to.
	auto logBefore = process.log();
	auto started = std::chrono::steady_clock::now();
	Message none = updatedGet(150, {"shape"});
	EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
	EXPECT_FALSE(none.boolean(0));
	EXPECT_FALSE(none.text(1));
	EXPECT_EQ(process.log(), logBefore) << "nothing fired";

	ask(ZelControlRequestSetPublishedInputPortValue, {Part::text("count"), Part::text("3")});
	ask(ZelControlRequestFirePublishedInputPortEvent, {Part::integer(1), Part::text("count")});
	std::vector<std::string> value = ask(ZelControlRequestGetPublishedOutputPortValue,
		{Part::boolean(false), Part::text("result")}).texts();
	ASSERT_EQ(value.size(), 1u);
	Message read = updatedGet(2000, {"shape"});
	EXPECT_TRUE(read.boolean(0));
	EXPECT_EQ(read.text(1), value[0]);
	EXPECT_EQ(process.log().back(), "fire shape");
	// That firing updated the output too; reading without firing starts nothing.
	Message again = updatedGet(2000, {});
	EXPECT_TRUE(again.boolean(0));
	EXPECT_EQ(process.log().back(), "fire shape");

	// A count the message does not back up waits for nothing and fires nothing.
	logBefore = process.log();
	auto malformed = process.requestRaw(Part::integer(ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire),
		{Part::boolean(false), Part::text("result"), Part::integer(2000), Part::integer(1000000), Part::text("shape")});
	ASSERT_TRUE(malformed);
	EXPECT_EQ(malformed->parts.size(), 2u);
	EXPECT_FALSE(malformed->boolean(0));
	EXPECT_FALSE(malformed->text(1));
	EXPECT_EQ(process.log(), logBefore);
}

// Read back in the interprocess form, the output is held before the firing and serialised
// after it (the next image is drawn meanwhile); what comes back is the value held.
TEST_F(Control, AnInterprocessReadHoldsTheOutputAcrossTheNextFiring)
{
	std::string value = outputOfAFiring();
	Message read = ask(ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire,
		{Part::boolean(true), Part::text("result"), Part::integer(2000), Part::integer(1), Part::text("shape")});
	ASSERT_EQ(read.parts.size(), 2u);
	EXPECT_TRUE(read.boolean(0));
	EXPECT_EQ(read.text(1), value);
	std::vector<std::string> log = process.log();
	ASSERT_GE(log.size(), 3u);
	EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
		(std::vector<std::string>{"hold result", "waitDrawn", "fire shape", "serializeHeld"}));

	// Without a firing there is nothing to draw meanwhile: the output is read as it is.
	Message again = ask(ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire,
		{Part::boolean(true), Part::text("result"), Part::integer(2000), Part::integer(0)});
	EXPECT_EQ(again.text(1), value);
	EXPECT_EQ(process.log().back(), "serializeHeld") << "no hold without a firing";
}

// A runner that can wait for a surface's written mark asks for the reply before the pixels:
// it comes with the mark as a third part, and the frame is left drawing. Its pixels are
// written after the next such request has waited for it and fired the frame after it (or,
// when that request is slow to come, on their own), and before any request of another kind
// is answered. One that cannot wait (no such part) gets the two parts as before.
TEST_F(Control, AReadMayBeAnsweredBeforeItsPixelsAreWritten)
{
	std::string value = outputOfAFiring();
	auto readAndFire = [&] {
		return ask(ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire,
			{Part::boolean(true), Part::text("result"), Part::integer(2000), Part::integer(1), Part::text("shape"),
				Part::boolean(true)});
	};
	Message first = readAndFire();
	ASSERT_EQ(first.parts.size(), 3u);
	EXPECT_TRUE(first.boolean(0));
	EXPECT_EQ(first.text(1), value);
	EXPECT_EQ(first.integer(2), 7);
	EXPECT_EQ(readAndFire().parts.size(), 3u);
	expectStillAnswered();
	std::vector<std::string> log = process.log();
	auto held = std::find(log.begin(), log.end(), "hold result");
	ASSERT_NE(held, log.end()) << joined(log);
	std::vector<std::string> steps(held, log.end());
	using Steps = std::vector<std::string>;
	const Steps pipelined = {"hold result", "fire shape", "serializeHeldWrittenLater", "hold result", "waitDrawn",
		"fire shape", "serializeHeldWrittenLater", "writeHeld", "writeHeld"};
	const Steps writtenWhileWaiting = {"hold result", "fire shape", "serializeHeldWrittenLater", "writeHeld",
		"hold result", "fire shape", "serializeHeldWrittenLater", "writeHeld"};
	EXPECT_TRUE(steps == pipelined || steps == writtenWhileWaiting) << joined(steps);

	// With no request after it, the frame's pixels are written all the same.
	readAndFire();
	auto deadline = std::chrono::steady_clock::now() + 5s;
	while (process.log().back() != "writeHeld" && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	EXPECT_EQ(process.log().back(), "writeHeld") << joined(process.log());

	// Not asked for: two parts, the pixels written first.
	Message plain = ask(ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire,
		{Part::boolean(true), Part::text("result"), Part::integer(2000), Part::integer(1), Part::text("shape")});
	EXPECT_EQ(plain.parts.size(), 2u);
	EXPECT_EQ(process.log().back(), "serializeHeld");
}

TEST_F(Control, ANegativeFireCountFiresWithNoNames)
{
	// A negative count acts like 0 and still fires, unlike a count above the names given.
	ask(ZelControlRequestFirePublishedInputPortEvent, {Part::integer(-3)});
	EXPECT_EQ(process.log().back(), "fire");
}

TEST_F(Control, PartsBeyondWhatARequestUsesAreIgnored)
{
	// The count of 1 decides: "shape" is sent as well but does not reach the log.
	EXPECT_EQ(ask(ZelControlRequestFirePublishedInputPortEvent,
		{Part::integer(1), Part::text("count"), Part::text("shape")}).parts.size(), 0u);
	EXPECT_EQ(process.log().back(), "fire count");
	EXPECT_EQ(ask(ZelControlRequestGetPublishedOutputPortNames, {Part::text("extra")}).texts(), std::vector<std::string>{"result"});
}

}
