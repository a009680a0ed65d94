// runner/ZelRunnerWire.cc: the runner's message framing over ZeroMQ, on the framing
// functions that the composition uses too, so both ends agree byte for byte.
#include "runner/ZelRunnerWire.h"

#include "base/ZelTelemetry.h"

#include <zmq.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace zel::runner {

// The runner's codes, each beside the composition's, and as many as it has.
namespace {

// Turns values into raw message parts and back, and moves whole multi-part messages over a ZeroMQ
// socket that the caller supplies. To send, each part is copied into a ZeroMQ message and the lot
// goes to zelSend with its code. To receive, all waiting parts are first gathered as strings, and
// only then is the code split from its arguments, so a bad code never leaves half a message in the
// socket. Requests and replies use the same path with one empty part in front. The two tables
// exist for compile-time checks that the enum values agree with the composition's.
constexpr std::pair<Request, ZelControlRequest> requestCodes[] = {
	{Request::stopComposition, ZelControlRequestStopComposition},
	{Request::pauseComposition, ZelControlRequestPauseComposition},
	{Request::unpauseComposition, ZelControlRequestUnpauseComposition},
	{Request::setPortValue, ZelControlRequestSetPortValue},
	{Request::getInputPortValue, ZelControlRequestGetInputPortValue},
	{Request::getOutputPortValue, ZelControlRequestGetOutputPortValue},
	{Request::getInputPortSummary, ZelControlRequestGetInputPortSummary},
	{Request::getOutputPortSummary, ZelControlRequestGetOutputPortSummary},
	{Request::fireTriggerPortEvent, ZelControlRequestFireTriggerPortEvent},
	{Request::getPublishedInputPortNames, ZelControlRequestGetPublishedInputPortNames},
	{Request::getPublishedOutputPortNames, ZelControlRequestGetPublishedOutputPortNames},
	{Request::getPublishedInputPortTypes, ZelControlRequestGetPublishedInputPortTypes},
	{Request::getPublishedInputPortDetails, ZelControlRequestGetPublishedInputPortDetails},
	{Request::getPublishedOutputPortTypes, ZelControlRequestGetPublishedOutputPortTypes},
	{Request::getPublishedOutputPortDetails, ZelControlRequestGetPublishedOutputPortDetails},
	{Request::firePublishedInputPortEvent, ZelControlRequestFirePublishedInputPortEvent},
	{Request::setPublishedInputPortValue, ZelControlRequestSetPublishedInputPortValue},
	{Request::getPublishedInputPortValue, ZelControlRequestGetPublishedInputPortValue},
	{Request::getPublishedOutputPortValue, ZelControlRequestGetPublishedOutputPortValue},
	{Request::slowHeartbeat, ZelControlRequestSlowHeartbeat},
	{Request::subscribeToInputPortTelemetry, ZelControlRequestSubscribeToInputPortTelemetry},
	{Request::subscribeToOutputPortTelemetry, ZelControlRequestSubscribeToOutputPortTelemetry},
	{Request::unsubscribeFromInputPortTelemetry, ZelControlRequestUnsubscribeFromInputPortTelemetry},
	{Request::unsubscribeFromOutputPortTelemetry, ZelControlRequestUnsubscribeFromOutputPortTelemetry},
	{Request::subscribeToEventTelemetry, ZelControlRequestSubscribeToEventTelemetry},
	{Request::unsubscribeFromEventTelemetry, ZelControlRequestUnsubscribeFromEventTelemetry},
	{Request::subscribeToAllTelemetry, ZelControlRequestSubscribeToAllTelemetry},
	{Request::unsubscribeFromAllTelemetry, ZelControlRequestUnsubscribeFromAllTelemetry},
	{Request::getUpdatedPublishedOutputPortValueAndFire, ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire},
};
constexpr std::pair<Telemetry, ZelTelemetry> telemetryCodes[] = {
	{Telemetry::stats, ZelTelemetryStats},
	{Telemetry::nodeExecutionStarted, ZelTelemetryNodeExecutionStarted},
	{Telemetry::nodeExecutionFinished, ZelTelemetryNodeExecutionFinished},
	{Telemetry::inputPortsUpdated, ZelTelemetryInputPortsUpdated},
	{Telemetry::outputPortsUpdated, ZelTelemetryOutputPortsUpdated},
	{Telemetry::publishedOutputPortsUpdated, ZelTelemetryPublishedOutputPortsUpdated},
	{Telemetry::eventDropped, ZelTelemetryEventDropped},
	{Telemetry::error, ZelTelemetryError},
	{Telemetry::stopRequested, ZelTelemetryStopRequested},
};

// Compares numeric values, not names: a row pairing 3 with 4 makes this false and stops the build.
template <typename Pairs>
constexpr bool mirrors(const Pairs &pairs)
{
	for (const auto &[ours, theirs] : pairs)
		if (int32_t(ours) != int32_t(theirs))
			return false;
	return true;
}

// The size comparison is needed beside mirrors, which sees only the rows present and would pass a
// table that lacks a code.
static_assert(std::size(requestCodes) == ZelControlRequestCount && mirrors(requestCodes));
static_assert(std::size(telemetryCodes) == ZelTelemetryCount && mirrors(telemetryCodes));

}  // namespace

namespace {

// Takes over the message: the bytes are copied out by length, so embedded zeros survive, and the
// message is closed. The caller must not close or read it afterwards.
Part partOf(zmq_msg_t *message)
{
	Part part(static_cast<const char *>(zmq_msg_data(message)), zmq_msg_size(message));
	zmq_msg_close(message);
	return part;
}

// Expects a message that holds nothing yet, since initialising does not release earlier content.
// The bytes are copied, so the part need not outlive the message.
void messageOf(const Part &part, zmq_msg_t *message)
{
	zmq_msg_init_size(message, part.size());
	if (!part.empty())
		std::memcpy(zmq_msg_data(message), part.data(), part.size());
}

template <typename T>
Part fixedPart(T value)
{
	// The bytes are in the machine's own order: a uint64_t of 1 on x86-64 becomes 01 followed by
	// seven zero bytes.
	Part part(sizeof(T), '\0');
	std::memcpy(part.data(), &value, sizeof(T));
	return part;
}

template <typename T>
std::optional<T> fixedFromPart(const Part &part)
{
	// The exact size is required before copying, so a 5-byte part read as int32_t gives nothing
	// instead of its first four bytes.
	if (part.size() != sizeof(T))
		return std::nullopt;
	T value;
	std::memcpy(&value, part.data(), sizeof(T));
	return value;
}

}  // namespace

Part textPart(std::optional<std::string_view> text)
{
	zmq_msg_t message;
	// A string_view need not end in a zero byte, so a std::string is made to supply one. That
	// temporary lives until the end of this statement, which keeps the pointer valid during the
	// call.
	zelInitMessageWithString(&message, text ? std::string(*text).c_str() : nullptr);
	return partOf(&message);
}

Part intPart(int32_t value)
{
	zmq_msg_t message;
	zelInitMessageWithInt(&message, value);
	return partOf(&message);
}

Part boolPart(bool value)
{
	zmq_msg_t message;
	zelInitMessageWithBool(&message, value);
	return partOf(&message);
}

Part unsignedInt64Part(uint64_t value) { return fixedPart(value); }

std::optional<std::string> textFromPart(const Part &part)
{
	zmq_msg_t message;
	messageOf(part, &message);
	// The copy is released with free, not delete, on every way out, including when building the
	// result throws.
	std::unique_ptr<char, decltype(&std::free)> copy(zelCopyStringFromMessage(&message), &std::free);
	// Closed before the null check so that both returns leave no message open.
	zmq_msg_close(&message);
	if (!copy)
		return std::nullopt;
	// The text ends at the first zero byte of the copy.
	return std::string(copy.get());
}

std::optional<int32_t> intFromPart(const Part &part) { return fixedFromPart<int32_t>(part); }

std::optional<bool> boolFromPart(const Part &part)
{
	if (part.size() != 1)
		return std::nullopt;
	// Any non-zero byte counts as true, so 2 reads as true as well as 1.
	return part[0] != '\0';
}

std::optional<uint64_t> unsignedInt64FromPart(const Part &part) { return fixedFromPart<uint64_t>(part); }

std::optional<std::string> sendMessage(void *socket, int32_t code, const std::vector<Part> &parts, bool dontWait)
{
	std::vector<zmq_msg_t> messages(parts.size());
	for (size_t i = 0; i < parts.size(); ++i)
		messageOf(parts[i], &messages[i]);
	// Stays null when the send succeeds, which is how success is told from failure below.
	char *error = nullptr;
	zelSend("ZelControl", socket, code, messages.data(), unsigned(messages.size()), dontWait, &error);
	if (!error)
		return std::nullopt;
	// The text is copied before the C string is freed.
	std::string text = error;
	std::free(error);
	return text;
}

namespace {

// Every part of one message that is already waiting; nothing when none is.
std::optional<std::vector<Part>> receiveWaitingParts(void *socket)
{
	std::vector<Part> received;
	for (;;) {
		zmq_msg_t part;
		zmq_msg_init(&part);
		if (zmq_msg_recv(&part, socket, ZMQ_DONTWAIT) < 0) {
			zmq_msg_close(&part);
			// A message arrives whole or not at all, so this happens only before its
			// first part.
			return std::nullopt;
		}
		received.emplace_back(static_cast<const char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
		// Read before the close, because the flag belongs to the message being released.
		bool more = zmq_msg_more(&part);
		zmq_msg_close(&part);
		if (!more)
			return received;
	}
}

// The message whose code is at `first` of `received`.
std::optional<Message> messageFrom(const std::vector<Part> &received, size_t first)
{
	// The bounds check covers a reply made of the delimiter alone: with one part and `first` at 1
	// there is no code to read.
	std::optional<int32_t> code = first < received.size() ? intFromPart(received[first]) : std::nullopt;
	if (!code)
		return std::nullopt;
	Message message;
	message.code = *code;
	// For a reply of delimiter, code, a, b, `first` is 1 and the copy starts at index 2, giving a
	// and b. With nothing after the code the range is empty.
	message.parts.assign(received.begin() + long(first) + 1, received.end());
	return message;
}

}  // namespace

std::optional<Message> receiveWaitingMessage(void *socket)
{
	std::optional<std::vector<Part>> received = receiveWaitingParts(socket);
	return received ? messageFrom(*received, 0) : std::nullopt;
}

std::optional<std::string> sendRequest(void *socket, int32_t code, const std::vector<Part> &parts)
{
	// ZMQ_SNDMORE joins the delimiter to the code and parts that follow as one message. If it
	// fails, nothing more is sent.
	if (zmq_send(socket, "", 0, ZMQ_SNDMORE) < 0)
		return std::string("The connection between the runner and composition failed when trying to send a request (")
			+ zmq_strerror(errno) + ")";
	return sendMessage(socket, code, parts, false);
}

bool receiveWaitingReply(void *socket, std::optional<Message> &reply)
{
	std::optional<std::vector<Part>> received = receiveWaitingParts(socket);
	// `reply` keeps its earlier value here, so callers must look at the result first.
	if (!received)
		return false;
	// front() always exists, since a successful receive holds at least one part. A malformed reply
	// clears `reply` yet still returns true, because a message was consumed.
	reply = received->front().empty() ? messageFrom(*received, 1) : std::nullopt;
	return true;
}

}  // namespace zel::runner
