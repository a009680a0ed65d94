// runtime/ZelTelemetryPublisher.cc
#include "runtime/ZelTelemetryPublisher.h"

#include "base/ZelTelemetry.h"
#include "platform/ZelLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/resource.h>
#include <zmq.h>

using namespace std::chrono_literals;

// Builds telemetry messages as arrays of ZeroMQ parts and publishes them on one socket. The send
// methods for nodes and ports first test the subscription sets, and then pass their parts to
// sendTelemetry, which runs on a serial queue and is where the socket is checked and the parts are
// given up. Subscription changes go through changeSubscriptions, which keeps the sets and a
// lock-free summary flag in step. A timer on another queue feeds CPU times into the same path.
// Order matters: make the socket, bind it, start the heartbeat, and stop the heartbeat last, since
// stopping also closes the socket. The connection flag is held by reference and must outlive the
// object.
ZelTelemetryPublisher::ZelTelemetryPublisher(const std::atomic<bool> &isConnected) : isConnected(isConnected)
{
	// Serial, because a ZeroMQ socket must not be used by two threads at once and sends come from
	// several.
	telemetryQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.telemetry", ZelDispatchQueueAttribute_serial));
	// Starts at zero, so the wait in stopSendingAndCleanUpHeartbeat blocks until the timer's
	// cancel handler has signalled.
	telemetryCanceled = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
}

ZelTelemetryPublisher::~ZelTelemetryPublisher()
{
	// The timer goes first: its handler sends through the queue released on the next line.
	telemetryTimer.reset();
	telemetryQueue = {};
	telemetryCanceled = {};
	std::lock_guard lock(subscriptionsMutex);
	compositionsSubscribedToAllTelemetry.clear();
	compositionsSubscribedToEventTelemetry.clear();
	portsSubscribedToDataTelemetry.clear();
}

// Socket ----------------------------------------------------------------------------------------

void ZelTelemetryPublisher::makeSocket(void *zmqContext, int lingerMilliseconds)
{
	// On failure the pointer stays null, which the other methods read as "no socket".
	zmqTelemetry = zmq_socket(zmqContext, ZMQ_PUB);
	if (!zmqTelemetry)
		return;
	zmq_setsockopt(zmqTelemetry, ZMQ_LINGER, &lingerMilliseconds, sizeof lingerMilliseconds);
	// Both options are set before bind, because ZeroMQ applies the high-water mark only to later
	// binds and connects. Once a subscriber's queue reaches the mark, a PUB socket drops messages
	// for that subscriber instead of blocking the sender.
	int highWaterMark = ZelTelemetryHighWaterMark;
	zmq_setsockopt(zmqTelemetry, ZMQ_SNDHWM, &highWaterMark, sizeof highWaterMark);
}

bool ZelTelemetryPublisher::bind(const char *endpoint)
{
	return zmqTelemetry && zmq_bind(zmqTelemetry, endpoint) == 0;
}

// Works on the calling thread rather than on the telemetry queue, so no send may be under way. A
// second call finds a null pointer and does nothing.
void ZelTelemetryPublisher::discardSocket()
{
	if (!zmqTelemetry)
		return;
	// Replaces the linger time given to makeSocket; with zero, terminating the context does not
	// wait for unsent messages.
	int noLinger = 0;
	zmq_setsockopt(zmqTelemetry, ZMQ_LINGER, &noLinger, sizeof noLinger);
	zmq_close(zmqTelemetry);
	zmqTelemetry = nullptr;
}

// Sending ---------------------------------------------------------------------------------------

void ZelTelemetryPublisher::sendTelemetry(int type, zmq_msg_t *messages, unsigned int messageCount)
{
	// Synchronous, so the caller's parts, usually a local array captured by reference, stay valid
	// until they are dealt with. Calling this from a block already on the telemetry queue would
	// deadlock.
	zel::dispatchSync(telemetryQueue.get(), [&] {
		// Tested on the queue, where the heartbeat's stop also clears the pointer, so a send
		// queued behind that close sees null. The parts are closed here because callers never
		// close them after handing them over.
		if (!zmqTelemetry) {
			for (unsigned int i = 0; i < messageCount; ++i)
				zmq_msg_close(&messages[i]);
			return;
		}
		std::atomic_thread_fence(std::memory_order_seq_cst);
		zelSend("ZelTelemetry", zmqTelemetry, type, messages, messageCount, true, nullptr);
	});
}

void ZelTelemetryPublisher::sendNodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier)
{
	// A subscription to a port's data alone does not count here: with only port "p" of a
	// composition subscribed, its node executions stay unsent.
	if (!hasSubscriptions()
		|| (!isSubscribedToAllTelemetry(compositionIdentifier) && !isSubscribedToEventTelemetry(compositionIdentifier)))
		return;
	zmq_msg_t messages[2];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], nodeIdentifier);
	sendTelemetry(ZelTelemetryNodeExecutionStarted, messages, 2);
}

void ZelTelemetryPublisher::sendNodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier)
{
	if (!hasSubscriptions()
		|| (!isSubscribedToAllTelemetry(compositionIdentifier) && !isSubscribedToEventTelemetry(compositionIdentifier)))
		return;
	zmq_msg_t messages[2];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], nodeIdentifier);
	sendTelemetry(ZelTelemetryNodeExecutionFinished, messages, 2);
}

// Shared by input and output updates, which differ only in the message type. With only port "a"
// subscribed for data, an update of "a" goes out with its summary and one of "b" is not sent; with
// an event subscription, both go out with empty summaries.
void ZelTelemetryPublisher::sendPortsUpdated(int type, const char *compositionIdentifier, const char *portIdentifier,
	bool event, bool data, const char *portDataSummary)
{
	if (!hasSubscriptions() || !shouldSendEventTelemetry(compositionIdentifier, portIdentifier))
		return;
	// Event telemetry alone carries no summaries: only all telemetry or the port's own data
	// subscription asks for them.
	const char *summary = portDataSummary && shouldSendPortDataTelemetry(compositionIdentifier, portIdentifier)
		? portDataSummary : "";
	zmq_msg_t messages[5];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], portIdentifier);
	zelInitMessageWithBool(&messages[2], event);
	zelInitMessageWithBool(&messages[3], data);
	// Sent even when empty, so the message has five parts in every case.
	zelInitMessageWithString(&messages[4], summary);
	sendTelemetry(type, messages, 5);
}

void ZelTelemetryPublisher::sendInputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier,
	bool receivedEvent, bool receivedData, const char *portDataSummary)
{
	sendPortsUpdated(ZelTelemetryInputPortsUpdated, compositionIdentifier, portIdentifier, receivedEvent, receivedData,
		portDataSummary);
}

void ZelTelemetryPublisher::sendOutputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier,
	bool sentEvent, bool sentData, const char *portDataSummary)
{
	sendPortsUpdated(ZelTelemetryOutputPortsUpdated, compositionIdentifier, portIdentifier, sentEvent, sentData,
		portDataSummary);
}

void ZelTelemetryPublisher::sendPublishedOutputPortsUpdated(const char *portName, bool sentData, const char *portDataSummary)
{
	zmq_msg_t messages[3];
	zelInitMessageWithString(&messages[0], portName);
	zelInitMessageWithBool(&messages[1], sentData);
	// A null summary becomes an empty string, which keeps the message at three parts.
	zelInitMessageWithString(&messages[2], portDataSummary ? portDataSummary : "");
	sendTelemetry(ZelTelemetryPublishedOutputPortsUpdated, messages, 3);
}

void ZelTelemetryPublisher::sendEventDropped(const char *compositionIdentifier, const char *portIdentifier)
{
	if (!hasSubscriptions() || !shouldSendEventTelemetry(compositionIdentifier, portIdentifier))
		return;
	zmq_msg_t messages[2];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], portIdentifier);
	sendTelemetry(ZelTelemetryEventDropped, messages, 2);
}

void ZelTelemetryPublisher::sendError(const char *message)
{
	// Depends on the connection flag and not on subscriptions, so errors go out even when nothing
	// is subscribed.
	if (!isConnected.load())
		return;
	zmq_msg_t messages[1];
	zelInitMessageWithString(&messages[0], message);
	sendTelemetry(ZelTelemetryError, messages, 1);
}

void ZelTelemetryPublisher::sendStopRequested()
{
	// No parts: the type alone is the message, and the null array is never indexed because the
	// count is zero.
	sendTelemetry(ZelTelemetryStopRequested, nullptr, 0);
}

// Subscriptions ---------------------------------------------------------------------------------

bool ZelTelemetryPublisher::shouldSendEventTelemetry(const std::string &compositionIdentifier,
	const std::string &portIdentifier)
{
	// Reads the three containers directly under one lock. Calling the isSubscribedTo methods from
	// here would lock the same non-recursive mutex again.
	std::lock_guard lock(subscriptionsMutex);
	if (compositionsSubscribedToAllTelemetry.count(compositionIdentifier)
		|| compositionsSubscribedToEventTelemetry.count(compositionIdentifier))
		return true;
	// Uses find, since operator[] would insert an empty entry and make the map look subscribed.
	auto ports = portsSubscribedToDataTelemetry.find(compositionIdentifier);
	return ports != portsSubscribedToDataTelemetry.end() && ports->second.count(portIdentifier);
}

void ZelTelemetryPublisher::subscribeToPortDataTelemetry(const std::string &compositionIdentifier,
	const std::string &portIdentifier)
{
	changeSubscriptions([&] { portsSubscribedToDataTelemetry[compositionIdentifier].insert(portIdentifier); });
}

void ZelTelemetryPublisher::unsubscribeFromPortDataTelemetry(const std::string &compositionIdentifier,
	const std::string &portIdentifier)
{
	// An entry left with an empty set would keep the map non-empty and the summary flag on. With
	// {"c": {"p"}}, removing "p" also removes "c", and the flag can then turn false. An unknown
	// composition or port changes nothing.
	changeSubscriptions([&] {
		auto ports = portsSubscribedToDataTelemetry.find(compositionIdentifier);
		// A composition keeps an entry only while one of its ports is subscribed.
		if (ports != portsSubscribedToDataTelemetry.end() && ports->second.erase(portIdentifier) && ports->second.empty())
			portsSubscribedToDataTelemetry.erase(ports);
	});
}

template <typename Change>
void ZelTelemetryPublisher::changeSubscriptions(Change change)
{
	// The lock covers both the change and the recount, so two concurrent changes cannot leave the
	// flag describing an older state.
	std::lock_guard lock(subscriptionsMutex);
	change();
	// The release store pairs with the acquire load in hasSubscriptions. A sender that loads the
	// flag just before a first subscription skips that one message.
	anySubscription.store(!compositionsSubscribedToAllTelemetry.empty() || !compositionsSubscribedToEventTelemetry.empty()
			|| !portsSubscribedToDataTelemetry.empty(),
		std::memory_order_release);
}

bool ZelTelemetryPublisher::isSubscribedToPortDataTelemetry(const std::string &compositionIdentifier,
	const std::string &portIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	auto ports = portsSubscribedToDataTelemetry.find(compositionIdentifier);
	return ports != portsSubscribedToDataTelemetry.end() && ports->second.count(portIdentifier);
}

void ZelTelemetryPublisher::subscribeToEventTelemetry(const std::string &compositionIdentifier)
{
	changeSubscriptions([&] { compositionsSubscribedToEventTelemetry.insert(compositionIdentifier); });
}

void ZelTelemetryPublisher::unsubscribeFromEventTelemetry(const std::string &compositionIdentifier)
{
	changeSubscriptions([&] { compositionsSubscribedToEventTelemetry.erase(compositionIdentifier); });
}

bool ZelTelemetryPublisher::isSubscribedToEventTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	return compositionsSubscribedToEventTelemetry.count(compositionIdentifier) > 0;
}

void ZelTelemetryPublisher::subscribeToAllTelemetry(const std::string &compositionIdentifier)
{
	changeSubscriptions([&] { compositionsSubscribedToAllTelemetry.insert(compositionIdentifier); });
}

void ZelTelemetryPublisher::unsubscribeFromAllTelemetry(const std::string &compositionIdentifier)
{
	changeSubscriptions([&] { compositionsSubscribedToAllTelemetry.erase(compositionIdentifier); });
}

bool ZelTelemetryPublisher::isSubscribedToAllTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	return compositionsSubscribedToAllTelemetry.count(compositionIdentifier) > 0;
}

bool ZelTelemetryPublisher::shouldSendPortDataTelemetry(const std::string &compositionIdentifier,
	const std::string &portIdentifier)
{
	// The two lookups lock separately, so a change may fall between them; the answer holds only
	// for the moment it is made.
	return hasSubscriptions()
		&& (isSubscribedToAllTelemetry(compositionIdentifier)
			|| isSubscribedToPortDataTelemetry(compositionIdentifier, portIdentifier));
}

// Heartbeat -------------------------------------------------------------------------------------

void ZelTelemetryPublisher::sendHeartbeat()
{
	struct rusage usage{};
	// A failed reading skips this beat only; the timer keeps running and the next beat tries
	// again.
	if (getrusage(RUSAGE_SELF, &usage) != 0) {
		ZEL_LOG("The composition couldn't get the information to send for ZelTelemetryStats : %s", strerror(errno));
		return;
	}
	// User time, then system time, in microseconds: 2 s and 500 µs become 2000500. The seconds are
	// widened to 64 bits before multiplying, so the product cannot overflow a narrower time type.
	uint64_t times[2] = {
		uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec),
		uint64_t(usage.ru_stime.tv_sec) * 1000000 + uint64_t(usage.ru_stime.tv_usec),
	};
	zmq_msg_t messages[2];
	for (int i = 0; i < 2; ++i) {
		// Each part holds the eight raw bytes in the machine's own byte order, which the receiver
		// must share.
		zmq_msg_init_size(&messages[i], sizeof times[i]);
		memcpy(zmq_msg_data(&messages[i]), &times[i], sizeof times[i]);
	}
	sendTelemetry(ZelTelemetryStats, messages, 2);
}

void ZelTelemetryPublisher::startSendingHeartbeat()
{
	if (!zmqTelemetry)
		return;
	telemetryTimer = std::make_unique<zel::Timer>(ZelDispatchQueue_getGlobal(ZelDispatchPriority_high));
	telemetryTimer->setEventHandler([this] { sendHeartbeat(); });
	// The cancel handler captures the semaphore handle rather than this object, and does not
	// retain it, so the semaphore must still exist when the handler runs.
	ZelDispatchSemaphore canceled = telemetryCanceled.get();
	telemetryTimer->setCancelHandler([canceled] { ZelDispatchSemaphore_signal(canceled); });
	telemetryTimer->setTimer(0ms, 1ms, 1ms);
	// Resumed last, once both handlers and the interval are set.
	telemetryTimer->resume();
}

void ZelTelemetryPublisher::slowHeartbeat()
{
	// Reschedules the existing timer and keeps its handlers; without a heartbeat there is nothing
	// to slow.
	if (telemetryTimer)
		telemetryTimer->setTimer(0ms, 500ms, 10ms);
}

void ZelTelemetryPublisher::stopSendingAndCleanUpHeartbeat()
{
	// Also makes a repeated stop harmless: the first one leaves the pointer null, so the second
	// does not wait for a signal that will not come.
	if (!zmqTelemetry)
		return;
	// If the heartbeat was never started, no cancel handler exists and waiting would block
	// forever.
	if (telemetryTimer) {
		telemetryTimer->cancel();
		// Waits outside the telemetry queue, because a beat in progress may itself need that queue
		// to finish.
		ZelDispatchSemaphore_wait(telemetryCanceled.get(), ZelDispatchTime_forever);
	}
	// Closing on the queue lets a send already running finish with the socket first.
	zel::dispatchSync(telemetryQueue.get(), [this] {
		zmq_close(zmqTelemetry);
		zmqTelemetry = nullptr;
	});
	telemetryTimer.reset();
}
