// runtime/ZelRuntimeCommunicator.h: the composition's connection to its runner: the control
// socket and the loop that answers the runner's requests, the telemetry publisher with its
// subscriptions and heartbeat, and the watch on the runner's pipe. One per process, owned by
// the persistent state and kept across live updates.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelDispatch.h"
#include "platform/ZelExport.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ZelRuntimePersistentState;
typedef struct zmq_msg_t zmq_msg_t;

class ZelRuntimeCommunicator
{
public:
	explicit ZelRuntimeCommunicator(ZelRuntimePersistentState *persistentState);
	~ZelRuntimeCommunicator();
	ZelRuntimeCommunicator(const ZelRuntimeCommunicator &) = delete;
	ZelRuntimeCommunicator &operator=(const ZelRuntimeCommunicator &) = delete;

	// Throws std::runtime_error naming the first of the composition's functions that `handle`
	// lacks.
	void updateCompositionSymbols(void *handle);

	// Without both endpoints there is no connection (only the runner pipe is kept). Throws
	// std::runtime_error when an endpoint cannot be set up; every socket is closed then.
	void openConnection(void *zmqContext, const char *controlUrl, const char *telemetryUrl, int runnerPipe);
	void closeConnection();
	bool hasZmqConnection() const { return isConnected.load(); }
	// Whether the control socket is open, which is what the control loop's end depends on.
	bool hasControlSocket() const { return zmqControl != nullptr; }
	ZelDispatchQueue getControlQueue() const { return controlQueue.get(); }

	// Takes the parts and closes them.
	void sendControlReply(int reply, zmq_msg_t *messages, unsigned int messageCount);

	void startListeningForControl();
	void stopListeningForControl();
	void interruptListeningForControl();
	void cleanUpControl();
	void startListeningForRunnerExit();
	void sendCompositionStoppingAndCloseControl();

	// Telemetry. Each send tests its subscription condition before it builds any part.
	void sendTelemetry(int type, zmq_msg_t *messages, unsigned int messageCount);
	void sendNodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier);
	void sendNodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier);
	void sendInputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier,
		bool receivedEvent, bool receivedData, const char *portDataSummary);
	void sendOutputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier,
		bool sentEvent, bool sentData, const char *portDataSummary);
	void sendPublishedOutputPortsUpdated(const char *portName, bool sentData, const char *portDataSummary);
	void sendEventDropped(const char *compositionIdentifier, const char *portIdentifier);
	void sendError(const char *message);
	void sendStopRequested();

	void subscribeToPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void unsubscribeFromPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	bool isSubscribedToPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void subscribeToEventTelemetry(const std::string &compositionIdentifier);
	void unsubscribeFromEventTelemetry(const std::string &compositionIdentifier);
	bool isSubscribedToEventTelemetry(const std::string &compositionIdentifier);
	void subscribeToAllTelemetry(const std::string &compositionIdentifier);
	void unsubscribeFromAllTelemetry(const std::string &compositionIdentifier);
	bool isSubscribedToAllTelemetry(const std::string &compositionIdentifier);
	bool shouldSendPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);

	void startSendingHeartbeat();
	void stopSendingAndCleanUpHeartbeat();

private:
	void serveControlRequests();
	// Receives, handles and answers one request that the poll found waiting.
	void handleControlRequest();
	bool shouldSendEventTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);

	std::atomic<bool> isConnected{false};
	void *zmqContext = nullptr;
	void *zmqControl = nullptr;
	void *zmqSelfReceive = nullptr;
	void *zmqSelfSend = nullptr;
	void *zmqTelemetry = nullptr;
	zel::DispatchRef controlQueue;
	zel::DispatchRef telemetryQueue;
	std::unique_ptr<zel::Timer> controlTimer;
	std::unique_ptr<zel::Timer> telemetryTimer;
	zel::DispatchRef controlCanceled;
	zel::DispatchRef telemetryCanceled;
	int runnerPipe = -1;
	// Node code, a signal and the runner-pipe watch may all interrupt at once, and a ZeroMQ
	// socket takes one user at a time.
	std::mutex interruptMutex;

	// Changed on the control queue, read by every thread that sends telemetry.
	std::mutex subscriptionsMutex;
	std::set<std::string> compositionsSubscribedToAllTelemetry;
	std::set<std::string> compositionsSubscribedToEventTelemetry;
	std::map<std::string, std::set<std::string>> portsSubscribedToDataTelemetry;

	ZelRuntimePersistentState *persistentState;

	// The composition's functions, found by name.
	void *zelInstanceInit = nullptr;
	void *zelInstanceTriggerStart = nullptr;
	void *zelInstanceTriggerStop = nullptr;
	void *zelSetInputPortValue = nullptr;
	unsigned int (*getPublishedInputPortCount)(void) = nullptr;
	unsigned int (*getPublishedOutputPortCount)(void) = nullptr;
	char **(*getPublishedInputPortNames)(void) = nullptr;
	char **(*getPublishedOutputPortNames)(void) = nullptr;
	char **(*getPublishedInputPortTypes)(void) = nullptr;
	char **(*getPublishedOutputPortTypes)(void) = nullptr;
	char **(*getPublishedInputPortDetails)(void) = nullptr;
	char **(*getPublishedOutputPortDetails)(void) = nullptr;
	void (*firePublishedInputPortEvent)(const char *const *names, unsigned int count) = nullptr;
	void (*setPublishedInputPortValue)(const char *portName, const char *valueAsJson) = nullptr;
	char *(*getPublishedInputPortValue)(const char *portName, int shouldUseInterprocessSerialization) = nullptr;
	char *(*getPublishedOutputPortValue)(const char *portName, int shouldUseInterprocessSerialization) = nullptr;
};

namespace zel {
// The details text of a published input of type `typeName` with a "menuItems" array of the
// type's allowed values added, or null when the type has none or the details do not parse.
// Caller frees with free().
char *mergeEnumDetails(const std::string &typeName, const char *details);
}
