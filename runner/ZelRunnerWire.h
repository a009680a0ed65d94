// runner/ZelRunnerWire.h: the runner's side of the message framing: building argument
// parts, sending a multi-part message, and receiving one with a deadline. Every receive
// here waits at most as long as its caller allows, so a composition that stops answering
// can never hang the runner. Sockets belong to the caller and are used from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::runner {

// One argument part, as raw bytes.
using Part = std::string;

// Control request codes; a reply carries the same code as its request.
enum class Request : int32_t {
	stopComposition = 0,
	pauseComposition = 1,
	unpauseComposition = 2,
	setPortValue = 3,
	getInputPortValue = 4,
	getOutputPortValue = 5,
	getInputPortSummary = 6,
	getOutputPortSummary = 7,
	fireTriggerPortEvent = 8,
	getPublishedInputPortNames = 9,
	getPublishedOutputPortNames = 10,
	getPublishedInputPortTypes = 11,
	getPublishedInputPortDetails = 12,
	getPublishedOutputPortTypes = 13,
	getPublishedOutputPortDetails = 14,
	firePublishedInputPortEvent = 15,
	setPublishedInputPortValue = 16,
	getPublishedInputPortValue = 17,
	getPublishedOutputPortValue = 18,
	slowHeartbeat = 19,
	subscribeToInputPortTelemetry = 20,
	subscribeToOutputPortTelemetry = 21,
	unsubscribeFromInputPortTelemetry = 22,
	unsubscribeFromOutputPortTelemetry = 23,
	subscribeToEventTelemetry = 24,
	unsubscribeFromEventTelemetry = 25,
	subscribeToAllTelemetry = 26,
	unsubscribeFromAllTelemetry = 27,
	getUpdatedPublishedOutputPortValueAndFire = 28,
};

// Telemetry message codes.
enum class Telemetry : int32_t {
	stats = 0,
	nodeExecutionStarted = 1,
	nodeExecutionFinished = 2,
	inputPortsUpdated = 3,
	outputPortsUpdated = 4,
	publishedOutputPortsUpdated = 5,
	eventDropped = 6,
	error = 7,
	stopRequested = 8,
};

// An absent text is an empty part; any text, the empty one too, ends with a zero byte.
Part textPart(std::optional<std::string_view> text);
Part intPart(int32_t value);
Part boolPart(bool value);
Part unsignedInt64Part(uint64_t value);

// Reading parts back. A part of the wrong size gives nothing, never a guess. A text part
// without its terminating zero is taken as it stands; an empty part is the absent text.
std::optional<std::string> textFromPart(const Part &part);
std::optional<int32_t> intFromPart(const Part &part);
std::optional<bool> boolFromPart(const Part &part);
std::optional<uint64_t> unsignedInt64FromPart(const Part &part);

// A received message: part 0 decoded as the code, the remaining parts as they came.
struct Message {
	int32_t code = 0;
	std::vector<Part> parts;
};

// Sends the code and the parts as one message. Nothing when it went, the reason when not.
std::optional<std::string> sendMessage(void *socket, int32_t code, const std::vector<Part> &parts, bool dontWait);

// Receives one whole message that is already waiting (after a poll said so). Nothing when
// none is waiting or part 0 is not a 4-byte code; a malformed message is read whole, so
// the socket stays in step.
std::optional<Message> receiveWaitingMessage(void *socket);

// The same for requests on a DEALER socket, which lets several go before the first reply
// comes: an empty delimiter part goes ahead of the code, as the REP socket at the other end
// expects, and comes back ahead of the reply's, where it is checked and dropped. A reply:
// false when none is waiting; otherwise `reply` is the message, or nothing when it came
// without its delimiter or code.
std::optional<std::string> sendRequest(void *socket, int32_t code, const std::vector<Part> &parts);
bool receiveWaitingReply(void *socket, std::optional<Message> &reply);

}  // namespace zel::runner
