// base/ZelTelemetry.h: how the composition and its runner frame what they send each other over
// ZeroMQ: part 0 a 4-byte message type, then one part per argument (text with its terminating
// zero, 4-byte integer, 1-byte boolean, or 8-byte unsigned integer, all in host byte order).
// Shared with the runner side. The functions keep no state and take no locks; a socket must
// be used from one thread or serial queue at a time.
//
// Error texts are newly allocated. When the caller passes a place for one (`error`), the
// caller frees it with free(); otherwise the function logs it and frees it.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// The message type of ZeroMQ, named here without <zmq.h>, which stays with the code that
// works the sockets (this header reaches every module that speaks to the runner).
typedef struct zmq_msg_t zmq_msg_t;

ZEL_BEGIN_C

typedef enum {
	ZelControlRequestStopComposition = 0,
	ZelControlRequestPauseComposition = 1,
	ZelControlRequestUnpauseComposition = 2,
	ZelControlRequestSetPortValue = 3,
	ZelControlRequestGetInputPortValue = 4,
	ZelControlRequestGetOutputPortValue = 5,
	ZelControlRequestGetInputPortSummary = 6,
	ZelControlRequestGetOutputPortSummary = 7,
	ZelControlRequestFireTriggerPortEvent = 8,
	ZelControlRequestGetPublishedInputPortNames = 9,
	ZelControlRequestGetPublishedOutputPortNames = 10,
	ZelControlRequestGetPublishedInputPortTypes = 11,
	ZelControlRequestGetPublishedInputPortDetails = 12,
	ZelControlRequestGetPublishedOutputPortTypes = 13,
	ZelControlRequestGetPublishedOutputPortDetails = 14,
	ZelControlRequestFirePublishedInputPortEvent = 15,
	ZelControlRequestSetPublishedInputPortValue = 16,
	ZelControlRequestGetPublishedInputPortValue = 17,
	ZelControlRequestGetPublishedOutputPortValue = 18,
	ZelControlRequestSlowHeartbeat = 19,
	ZelControlRequestSubscribeToInputPortTelemetry = 20,
	ZelControlRequestSubscribeToOutputPortTelemetry = 21,
	ZelControlRequestUnsubscribeFromInputPortTelemetry = 22,
	ZelControlRequestUnsubscribeFromOutputPortTelemetry = 23,
	ZelControlRequestSubscribeToEventTelemetry = 24,
	ZelControlRequestUnsubscribeFromEventTelemetry = 25,
	ZelControlRequestSubscribeToAllTelemetry = 26,
	ZelControlRequestUnsubscribeFromAllTelemetry = 27,
	// Arguments: interprocess (boolean), the published output's name, a wait in milliseconds,
	// a count and that many published input names. Waits up to the wait for the output to be
	// updated since published inputs were last fired from the runner, then reads its value and
	// fires the inputs named (none: nothing is fired). Answers whether the update came, and
	// the value read (absent when it did not). A runner that renders frames one after another
	// reads frame n and starts frame n + 1 in one request, sent before frame n is drawn.
	// Optionally a last boolean: true when the runner waits for a surface's written mark, so
	// that an image's surface may be named before its pixels are in; the reply then has a
	// third part, the mark the surface will hold (0 when its pixels are in already).
	ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire = 28,
} ZelControlRequest;

// Every reply carries its request's code.
typedef enum {
	ZelControlReplyCompositionStopping = 0,
	ZelControlReplyCompositionPaused = 1,
	ZelControlReplyCompositionUnpaused = 2,
	ZelControlReplyPortValueSet = 3,
	ZelControlReplyInputPortValueRetrieved = 4,
	ZelControlReplyOutputPortValueRetrieved = 5,
	ZelControlReplyInputPortSummaryRetrieved = 6,
	ZelControlReplyOutputPortSummaryRetrieved = 7,
	ZelControlReplyTriggerPortFiredEvent = 8,
	ZelControlReplyPublishedInputPortNamesRetrieved = 9,
	ZelControlReplyPublishedOutputPortNamesRetrieved = 10,
	ZelControlReplyPublishedInputPortTypesRetrieved = 11,
	ZelControlReplyPublishedInputPortDetailsRetrieved = 12,
	ZelControlReplyPublishedOutputPortTypesRetrieved = 13,
	ZelControlReplyPublishedOutputPortDetailsRetrieved = 14,
	ZelControlReplyPublishedInputPortFiredEvent = 15,
	ZelControlReplyPublishedInputPortValueSet = 16,
	ZelControlReplyPublishedInputPortValueRetrieved = 17,
	ZelControlReplyPublishedOutputPortValueRetrieved = 18,
	ZelControlReplyHeartbeatSlowed = 19,
	ZelControlReplyInputPortTelemetrySubscribed = 20,
	ZelControlReplyOutputPortTelemetrySubscribed = 21,
	ZelControlReplyInputPortTelemetryUnsubscribed = 22,
	ZelControlReplyOutputPortTelemetryUnsubscribed = 23,
	ZelControlReplyEventTelemetrySubscribed = 24,
	ZelControlReplyEventTelemetryUnsubscribed = 25,
	ZelControlReplyAllTelemetrySubscribed = 26,
	ZelControlReplyAllTelemetryUnsubscribed = 27,
	ZelControlReplyUpdatedPublishedOutputPortValueRetrieved = 28,
} ZelControlReply;

typedef enum {
	ZelTelemetryStats = 0,
	ZelTelemetryNodeExecutionStarted = 1,
	ZelTelemetryNodeExecutionFinished = 2,
	ZelTelemetryInputPortsUpdated = 3,
	ZelTelemetryOutputPortsUpdated = 4,
	ZelTelemetryPublishedOutputPortsUpdated = 5,
	ZelTelemetryEventDropped = 6,
	ZelTelemetryError = 7,
	ZelTelemetryStopRequested = 8,
} ZelTelemetry;

// How many telemetry messages each side of the connection holds for a reader that is behind
// (ZMQ_SNDHWM of the composition's publisher, ZMQ_RCVHWM of the runner's subscriber); past it
// the publisher drops what it sends. Setting published inputs while an event subscription is on
// sends about two messages per published input for each value set, so setting a hundred values
// of a composition with a hundred inputs is a burst of 20 000; the default of 1000 lost the
// error and the output update that came after such a burst whenever the runner was busy.
enum {
	ZelTelemetryHighWaterMark = 200000,
};

// How many codes each enumeration has: its codes run from 0 to one less, without gaps, and a
// reply has the code of its request.
enum {
	ZelControlRequestCount = 29,
	ZelControlReplyCount = ZelControlRequestCount,
	ZelTelemetryCount = 9,
};

// A null text makes an empty part; the empty text a part holding one zero byte.
ZEL_EXPORT void zelInitMessageWithString(zmq_msg_t *message, const char *string);
ZEL_EXPORT void zelInitMessageWithInt(zmq_msg_t *message, int value);
ZEL_EXPORT void zelInitMessageWithBool(zmq_msg_t *message, bool value);
// Null for an empty part; otherwise a copy of the part's bytes, always zero-terminated even
// when the sender left the zero out. Caller frees with free().
ZEL_EXPORT char *zelCopyStringFromMessage(zmq_msg_t *message);

// Whether more parts of the message being received are waiting.
ZEL_EXPORT bool ZelTelemetry_hasMoreToReceive(void *socket);
// Each receives one part, blocking. Caller frees the text with free().
ZEL_EXPORT char *zelReceiveAndCopyString(void *socket, char **error);
// Fills `data` with exactly `dataSize` bytes, or with zero bytes on failure (a part of
// another size is a failure).
ZEL_EXPORT void zelReceiveBlocking(void *socket, void *data, size_t dataSize, char **error);
ZEL_EXPORT int zelReceiveInt(void *socket, char **error);
ZEL_EXPORT bool zelReceiveBool(void *socket, char **error);
ZEL_EXPORT uint64_t zelReceiveUnsignedInt64(void *socket, char **error);

// Sends the type part and `messageCount` argument parts as one message. Takes the parts and
// closes them all, sent or not. `name` only appears in error texts.
ZEL_EXPORT void zelSend(const char *name, void *socket, int type, zmq_msg_t *messages, unsigned int messageCount,
	bool isNonBlocking, char **error);

ZEL_END_C

#ifdef __cplusplus
#include <cstddef>
#include <iterator>

namespace zel {

// Every code of each enumeration, so that a new code, a gap or a count that was not updated
// fails to build here, and mirrors of the codes (the runner's) can be checked code by code.
inline constexpr ZelControlRequest controlRequests[] = {
	ZelControlRequestStopComposition, ZelControlRequestPauseComposition, ZelControlRequestUnpauseComposition,
	ZelControlRequestSetPortValue, ZelControlRequestGetInputPortValue, ZelControlRequestGetOutputPortValue,
	ZelControlRequestGetInputPortSummary, ZelControlRequestGetOutputPortSummary,
	ZelControlRequestFireTriggerPortEvent, ZelControlRequestGetPublishedInputPortNames,
	ZelControlRequestGetPublishedOutputPortNames, ZelControlRequestGetPublishedInputPortTypes,
	ZelControlRequestGetPublishedInputPortDetails, ZelControlRequestGetPublishedOutputPortTypes,
	ZelControlRequestGetPublishedOutputPortDetails, ZelControlRequestFirePublishedInputPortEvent,
	ZelControlRequestSetPublishedInputPortValue, ZelControlRequestGetPublishedInputPortValue,
	ZelControlRequestGetPublishedOutputPortValue, ZelControlRequestSlowHeartbeat,
	ZelControlRequestSubscribeToInputPortTelemetry, ZelControlRequestSubscribeToOutputPortTelemetry,
	ZelControlRequestUnsubscribeFromInputPortTelemetry, ZelControlRequestUnsubscribeFromOutputPortTelemetry,
	ZelControlRequestSubscribeToEventTelemetry, ZelControlRequestUnsubscribeFromEventTelemetry,
	ZelControlRequestSubscribeToAllTelemetry, ZelControlRequestUnsubscribeFromAllTelemetry,
	ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire,
};
inline constexpr ZelControlReply controlReplies[] = {
	ZelControlReplyCompositionStopping, ZelControlReplyCompositionPaused, ZelControlReplyCompositionUnpaused,
	ZelControlReplyPortValueSet, ZelControlReplyInputPortValueRetrieved, ZelControlReplyOutputPortValueRetrieved,
	ZelControlReplyInputPortSummaryRetrieved, ZelControlReplyOutputPortSummaryRetrieved,
	ZelControlReplyTriggerPortFiredEvent, ZelControlReplyPublishedInputPortNamesRetrieved,
	ZelControlReplyPublishedOutputPortNamesRetrieved, ZelControlReplyPublishedInputPortTypesRetrieved,
	ZelControlReplyPublishedInputPortDetailsRetrieved, ZelControlReplyPublishedOutputPortTypesRetrieved,
	ZelControlReplyPublishedOutputPortDetailsRetrieved, ZelControlReplyPublishedInputPortFiredEvent,
	ZelControlReplyPublishedInputPortValueSet, ZelControlReplyPublishedInputPortValueRetrieved,
	ZelControlReplyPublishedOutputPortValueRetrieved, ZelControlReplyHeartbeatSlowed,
	ZelControlReplyInputPortTelemetrySubscribed, ZelControlReplyOutputPortTelemetrySubscribed,
	ZelControlReplyInputPortTelemetryUnsubscribed, ZelControlReplyOutputPortTelemetryUnsubscribed,
	ZelControlReplyEventTelemetrySubscribed, ZelControlReplyEventTelemetryUnsubscribed,
	ZelControlReplyAllTelemetrySubscribed, ZelControlReplyAllTelemetryUnsubscribed,
	ZelControlReplyUpdatedPublishedOutputPortValueRetrieved,
};
inline constexpr ZelTelemetry telemetryCodes[] = {
	ZelTelemetryStats, ZelTelemetryNodeExecutionStarted, ZelTelemetryNodeExecutionFinished,
	ZelTelemetryInputPortsUpdated, ZelTelemetryOutputPortsUpdated, ZelTelemetryPublishedOutputPortsUpdated,
	ZelTelemetryEventDropped, ZelTelemetryError, ZelTelemetryStopRequested,
};

// Whether the codes are 0, 1, 2, … in order.
template <typename Code, size_t count>
constexpr bool countsUpFromZero(const Code (&codes)[count])
{
	for (size_t i = 0; i < count; ++i)
		if (static_cast<size_t>(codes[i]) != i)
			return false;
	return true;
}

static_assert(std::size(controlRequests) == ZelControlRequestCount && countsUpFromZero(controlRequests));
static_assert(std::size(controlReplies) == ZelControlReplyCount && countsUpFromZero(controlReplies));
static_assert(std::size(telemetryCodes) == ZelTelemetryCount && countsUpFromZero(telemetryCodes));

}  // namespace zel
#endif
