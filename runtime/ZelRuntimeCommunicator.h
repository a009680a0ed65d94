// runtime/ZelRuntimeCommunicator.h: the composition's connection to its runner: the control
// socket and the loop that answers the runner's requests (one small handler per request code),
// the telemetry publisher (ZelTelemetryPublisher.h), and the watch on the runner's pipe. One per
// process, owned by the persistent state and kept across live updates.
#pragma once

#include "platform/ZelDispatch.h"
#include "runtime/ZelCompositionSymbols.h"
#include "runtime/ZelFramePacer.h"
#include "runtime/ZelTelemetryPublisher.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class ZelRuntimePersistentState;
typedef struct zmq_msg_t zmq_msg_t;

namespace zel {
class ControlRequest;
}

class ZelRuntimeCommunicator
{
public:
	explicit ZelRuntimeCommunicator(ZelRuntimePersistentState *persistentState);
	~ZelRuntimeCommunicator();
	ZelRuntimeCommunicator(const ZelRuntimeCommunicator &) = delete;
	ZelRuntimeCommunicator &operator=(const ZelRuntimeCommunicator &) = delete;

	// The composition's functions (resolved by the runtime state), each time its code is loaded.
	void setCompositionSymbols(const zel::CompositionSymbols &symbols);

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

	// What goes to the runner unasked.
	ZelTelemetryPublisher &getTelemetry() { return telemetry; }

	// A published output has been updated (from the event that updated it, on any thread).
	void notePublishedOutputUpdated(const char *name) { pacer.notePublishedOutputUpdated(name); }

private:
	struct ControlHandler;
	// The handler of each request code, from 0 to the highest.
	static const ControlHandler &controlHandlerFor(unsigned int code);

	void serveControlRequests();
	// Receives, handles and answers one request that the poll found waiting.
	void handleControlRequest();

	// One handler per request code (those that differ only in their reply code share one). A
	// handler reads the parts it needs, acts unless the request turned out malformed, and adds
	// its reply's parts.
	void handleStopComposition(zel::ControlRequest &request);
	void handlePauseComposition(zel::ControlRequest &request);
	void handleUnpauseComposition(zel::ControlRequest &request);
	void handleSetPortValue(zel::ControlRequest &request);
	void handleGetPortValue(zel::ControlRequest &request);
	void handleGetPortSummary(zel::ControlRequest &request);
	void handleFireTriggerPortEvent(zel::ControlRequest &request);
	void handleGetPublishedInputPortNames(zel::ControlRequest &request);
	void handleGetPublishedOutputPortNames(zel::ControlRequest &request);
	void handleGetPublishedInputPortTypes(zel::ControlRequest &request);
	void handleGetPublishedInputPortDetails(zel::ControlRequest &request);
	void handleGetPublishedOutputPortTypes(zel::ControlRequest &request);
	void handleGetPublishedOutputPortDetails(zel::ControlRequest &request);
	void handleFirePublishedInputPortEvent(zel::ControlRequest &request);
	void handleSetPublishedInputPortValue(zel::ControlRequest &request);
	void handleGetPublishedInputPortValue(zel::ControlRequest &request);
	void handleGetPublishedOutputPortValue(zel::ControlRequest &request);
	void handleSlowHeartbeat(zel::ControlRequest &request);
	void handleSubscribeToPortTelemetry(zel::ControlRequest &request);
	void handleUnsubscribeFromPortTelemetry(zel::ControlRequest &request);
	void handleSubscribeToEventTelemetry(zel::ControlRequest &request);
	void handleUnsubscribeFromEventTelemetry(zel::ControlRequest &request);
	void handleSubscribeToAllTelemetry(zel::ControlRequest &request);
	void handleUnsubscribeFromAllTelemetry(zel::ControlRequest &request);
	void handleGetUpdatedPublishedOutputPortValueAndFire(zel::ControlRequest &request);

	// Frame pacing for the request that reads a frame and fires the next; an interrupt of the
	// control loop (the composition stopping) ends its waits early.
	bool isInterruptPending();
	ZelFramePacer pacer{[this] { return isInterruptPending(); }};

	// The socket files of ipc:// endpoints this process bound, removed once it no longer
	// listens on them.
	struct BoundFile
	{
		std::string path;
		dev_t device;
		ino_t inode;
	};
	void rememberBoundFile(const char *endpoint);
	void removeBoundFiles();
	std::vector<BoundFile> boundFiles;

	std::atomic<bool> isConnected{false};
	void *zmqContext = nullptr;
	void *zmqControl = nullptr;
	void *zmqSelfReceive = nullptr;
	void *zmqSelfSend = nullptr;
	zel::DispatchRef controlQueue;
	std::unique_ptr<zel::Timer> controlTimer;
	zel::DispatchRef controlCanceled;
	int runnerPipe = -1;
	// Node code, a signal and the runner-pipe watch may all interrupt at once, and a ZeroMQ
	// socket takes one user at a time.
	std::mutex interruptMutex;

	ZelTelemetryPublisher telemetry{isConnected};

	ZelRuntimePersistentState *persistentState;

	// The composition's functions.
	zel::CompositionSymbols composition;
};

namespace zel {
// Why this process may not bind `endpoint`, or empty when nothing speaks against it. Binding
// an ipc:// endpoint replaces whatever file is at its path, so a path that holds anything but
// a socket, or a socket another process still listens on, is refused; a socket left behind by
// a process that is gone may be bound over.
std::string whyEndpointCannotBeBound(const char *endpoint);

// The details text of a published input of type `typeName` with a "menuItems" array of the
// type's allowed values added, or null when the type has none or the details do not parse.
// Caller frees with free().
char *mergeEnumDetails(const std::string &typeName, const char *details);
}
