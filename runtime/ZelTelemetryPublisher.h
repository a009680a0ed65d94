// runtime/ZelTelemetryPublisher.h: the one-way stream to the runner: the publisher socket on
// which node executions, port updates, published-output updates, dropped events, errors, stop
// requests and the heartbeat go out, and the runner's subscriptions, which decide what of it is
// sent. Part of the runner connection (the communicator makes and binds the socket), kept
// across live updates.
//
// Sends may come from any thread; they go out one at a time on the telemetry queue, without
// blocking (a message that cannot be queued is logged and dropped). Subscriptions change on the
// control queue and are read by every sending thread, under a lock.
#pragma once

#include "platform/ZelDispatch.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

typedef struct zmq_msg_t zmq_msg_t;

class ZelTelemetryPublisher
{
public:
	// Errors are sent only while `isConnected` holds (the runner has not gone away).
	explicit ZelTelemetryPublisher(const std::atomic<bool> &isConnected);
	~ZelTelemetryPublisher();
	ZelTelemetryPublisher(const ZelTelemetryPublisher &) = delete;
	ZelTelemetryPublisher &operator=(const ZelTelemetryPublisher &) = delete;

	// Makes the publisher socket in `zmqContext`; none when ZeroMQ can't.
	void makeSocket(void *zmqContext, int lingerMilliseconds);
	// False (errno as ZeroMQ left it) when there is no socket or it can't be bound.
	bool bind(const char *endpoint);
	// Closes the socket at once, dropping whatever is queued: for a connection that failed.
	void discardSocket();
	bool hasSocket() const { return zmqTelemetry != nullptr; }

	// Takes the parts and closes them; without a socket nothing is sent.
	void sendTelemetry(int type, zmq_msg_t *messages, unsigned int messageCount);
	// Each send tests its subscription condition before it builds any part. Summaries stay the
	// caller's.
	void sendNodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier);
	void sendNodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier);
	void sendInputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool receivedEvent,
		bool receivedData, const char *portDataSummary);
	void sendOutputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool sentEvent,
		bool sentData, const char *portDataSummary);
	// Always sent, whatever the subscriptions.
	void sendPublishedOutputPortsUpdated(const char *portName, bool sentData, const char *portDataSummary);
	void sendEventDropped(const char *compositionIdentifier, const char *portIdentifier);
	void sendError(const char *message);
	void sendStopRequested();

	// Subscribing twice is subscribing once; one unsubscription ends it.
	void subscribeToPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void unsubscribeFromPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	bool isSubscribedToPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void subscribeToEventTelemetry(const std::string &compositionIdentifier);
	void unsubscribeFromEventTelemetry(const std::string &compositionIdentifier);
	bool isSubscribedToEventTelemetry(const std::string &compositionIdentifier);
	void subscribeToAllTelemetry(const std::string &compositionIdentifier);
	void unsubscribeFromAllTelemetry(const std::string &compositionIdentifier);
	bool isSubscribedToAllTelemetry(const std::string &compositionIdentifier);
	// Whether any subscription at all is on: when none is, the checks made for every port an
	// event passes (several for each of a hundred published inputs on every value set) need
	// neither the lock nor strings made of the identifiers.
	bool hasSubscriptions() const { return anySubscription.load(std::memory_order_acquire); }
	// Whether a port's updates should carry a summary of its data.
	bool shouldSendPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);

	// The heartbeat (CPU times) starts at one a millisecond; slowing it makes it one every half
	// second. Stopping it also closes the socket, which ends all telemetry.
	void startSendingHeartbeat();
	void slowHeartbeat();
	void stopSendingAndCleanUpHeartbeat();

private:
	// Whether a port's event telemetry (updates, dropped events) is wanted at all.
	bool shouldSendEventTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void sendPortsUpdated(int type, const char *compositionIdentifier, const char *portIdentifier, bool event,
		bool data, const char *portDataSummary);
	void sendHeartbeat();

	const std::atomic<bool> &isConnected;
	void *zmqTelemetry = nullptr;
	zel::DispatchRef telemetryQueue;
	std::unique_ptr<zel::Timer> telemetryTimer;
	zel::DispatchRef telemetryCanceled;

	// Changes the sets below under their lock, and notes whether any subscription is left.
	template <typename Change>
	void changeSubscriptions(Change change);

	std::mutex subscriptionsMutex;
	std::set<std::string> compositionsSubscribedToAllTelemetry;
	std::set<std::string> compositionsSubscribedToEventTelemetry;
	std::map<std::string, std::set<std::string>> portsSubscribedToDataTelemetry;
	std::atomic<bool> anySubscription{false};
};
