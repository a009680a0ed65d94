// runtime/ZelRuntimeCommunicator.cc
#include "runtime/ZelRuntimeCommunicator.h"

#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"

#include "base/ZelTelemetry.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <json-c/json.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char *selfEndpoint = "inproc://zel-runtime-self";
constexpr int highestRequest = ZelControlRequestUnsubscribeFromAllTelemetry;
// Long enough for a last reply or telemetry message to leave, short enough that closing the
// connection never waits on a runner that has stopped reading.
constexpr int lingerMilliseconds = 1000;
// The largest request the control socket reads: far above any port value a runner sends as
// JSON text (images cross as references), and a bound on what a peer can make us allocate.
// ZeroMQ drops a peer that sends more, without a reply; the runner reconnects.
constexpr int64_t maxRequestBytes = int64_t(64) << 20;

struct FreeText
{
	void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// Reads one request's parts in order. A part that is missing or has the wrong size marks the
// request malformed: it is logged, and the caller answers with neutral values instead of
// acting on it. Never receives beyond the request's last part, so it never waits for (or
// swallows) the runner's next request.
class RequestReader
{
public:
	RequestReader(void *socket, int code) : socket(socket), code(code), more(ZelTelemetry_hasMoreToReceive(socket)) {}

	bool isMalformed() const { return malformed; }
	bool hasMore() const { return more; }

	Text text()
	{
		if (!take("text"))
			return nullptr;
		char *error = nullptr;
		Text received(zelReceiveAndCopyString(socket, &error));
		noteReceived(error);
		return received;
	}

	// Null (an empty part) where the request needs a text is as bad as a missing part.
	Text requiredText()
	{
		Text received = text();
		if (!received && !malformed) {
			ZEL_LOG("Malformed control request %d: an absent text where one is needed", code);
			malformed = true;
		}
		return received;
	}

	int integer()
	{
		int value = 0;
		fixed(&value, sizeof value);
		return value;
	}

	bool boolean()
	{
		unsigned char value = 0;
		fixed(&value, 1);
		return value != 0;
	}

	// Drops whatever the request carries beyond what was read, so a reply can be sent.
	void discardRest()
	{
		unsigned int discarded = 0;
		while (more) {
			zmq_msg_t part;
			zmq_msg_init(&part);
			if (zmq_msg_recv(&part, socket, 0) == -1) {
				zmq_msg_close(&part);
				break;
			}
			zmq_msg_close(&part);
			++discarded;
			more = ZelTelemetry_hasMoreToReceive(socket);
		}
		if (discarded && !malformed)
			ZEL_LOG("Control request %d carried %u more parts than it uses; they were ignored", code, discarded);
	}

private:
	bool take(const char *kind)
	{
		if (malformed)
			return false;
		if (!more) {
			ZEL_LOG("Malformed control request %d: a %s part is missing", code, kind);
			malformed = true;
			return false;
		}
		return true;
	}

	void fixed(void *value, size_t size)
	{
		if (!take(size == 1 ? "boolean" : "integer"))
			return;
		char *error = nullptr;
		zelReceiveBlocking(socket, value, size, &error);
		noteReceived(error);
	}

	void noteReceived(char *error)
	{
		if (error) {
			ZEL_LOG("Malformed control request %d: %s", code, error);
			free(error);
			malformed = true;
		}
		more = ZelTelemetry_hasMoreToReceive(socket);
	}

	void *socket;
	int code;
	bool more;
	bool malformed = false;
};

template <typename Function>
Function lookUp(void *handle, const char *name)
{
	return reinterpret_cast<Function>(dlsym(handle, name));
}

}

ZelRuntimeCommunicator::ZelRuntimeCommunicator(ZelRuntimePersistentState *persistentState) : persistentState(persistentState)
{
	controlQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.control", ZelDispatchQueueAttribute_serial));
	telemetryQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.telemetry", ZelDispatchQueueAttribute_serial));
	controlCanceled = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
	telemetryCanceled = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
}

ZelRuntimeCommunicator::~ZelRuntimeCommunicator()
{
	controlTimer.reset();
	telemetryTimer.reset();
	controlQueue = {};
	telemetryQueue = {};
	controlCanceled = {};
	telemetryCanceled = {};
	std::lock_guard lock(subscriptionsMutex);
	compositionsSubscribedToAllTelemetry.clear();
	compositionsSubscribedToEventTelemetry.clear();
	portsSubscribedToDataTelemetry.clear();
}

void ZelRuntimeCommunicator::updateCompositionSymbols(void *handle)
{
	struct Symbol
	{
		const char *name;
		void **function;
	};
	const Symbol symbols[] = {
		{"zelInstanceInit", &zelInstanceInit},
		{"zelInstanceTriggerStart", &zelInstanceTriggerStart},
		{"zelInstanceTriggerStop", &zelInstanceTriggerStop},
		{"zelSetInputPortValue", &zelSetInputPortValue},
		{"getPublishedInputPortCount", reinterpret_cast<void **>(&getPublishedInputPortCount)},
		{"getPublishedOutputPortCount", reinterpret_cast<void **>(&getPublishedOutputPortCount)},
		{"getPublishedInputPortNames", reinterpret_cast<void **>(&getPublishedInputPortNames)},
		{"getPublishedOutputPortNames", reinterpret_cast<void **>(&getPublishedOutputPortNames)},
		{"getPublishedInputPortTypes", reinterpret_cast<void **>(&getPublishedInputPortTypes)},
		{"getPublishedOutputPortTypes", reinterpret_cast<void **>(&getPublishedOutputPortTypes)},
		{"getPublishedInputPortDetails", reinterpret_cast<void **>(&getPublishedInputPortDetails)},
		{"getPublishedOutputPortDetails", reinterpret_cast<void **>(&getPublishedOutputPortDetails)},
		{"firePublishedInputPortEvent", reinterpret_cast<void **>(&firePublishedInputPortEvent)},
		{"setPublishedInputPortValue", reinterpret_cast<void **>(&setPublishedInputPortValue)},
		{"getPublishedInputPortValue", reinterpret_cast<void **>(&getPublishedInputPortValue)},
		{"getPublishedOutputPortValue", reinterpret_cast<void **>(&getPublishedOutputPortValue)},
	};
	for (const Symbol &symbol : symbols) {
		dlerror();
		*symbol.function = dlsym(handle, symbol.name);
		if (!*symbol.function) {
			const char *reason = dlerror();
			throw std::runtime_error(std::string("The composition couldn't be started because its ") + symbol.name
				+ "() function couldn't be found : " + (reason ? reason : ""));
		}
	}
}

// Connection -------------------------------------------------------------------------------

void ZelRuntimeCommunicator::openConnection(void *zmqContext, const char *controlUrl, const char *telemetryUrl, int runnerPipe)
{
	this->runnerPipe = runnerPipe;
	if (!controlUrl || !telemetryUrl)
		return;

	isConnected = true;
	this->zmqContext = zmqContext ? zmqContext : zmq_ctx_new();

	zmqControl = zmq_socket(this->zmqContext, ZMQ_REP);
	zmqTelemetry = zmq_socket(this->zmqContext, ZMQ_PUB);
	for (void *socket : {zmqControl, zmqTelemetry})
		if (socket)
			zmq_setsockopt(socket, ZMQ_LINGER, &lingerMilliseconds, sizeof lingerMilliseconds);
	if (zmqControl)
		zmq_setsockopt(zmqControl, ZMQ_MAXMSGSIZE, &maxRequestBytes, sizeof maxRequestBytes);

	std::string error;
	if (!zmqControl || zmq_bind(zmqControl, controlUrl) != 0)
		error += std::string("The composition couldn't start because it couldn't establish communication to be controlled by the runner : ")
			+ zmq_strerror(errno) + "\n";

	zmqSelfReceive = zmq_socket(this->zmqContext, ZMQ_PAIR);
	if (!zmqSelfReceive || zmq_bind(zmqSelfReceive, selfEndpoint) != 0) {
		int number = errno;
		error += std::string("Couldn't bind self-receive socket: ") + zmq_strerror(number) + " " + std::to_string(number) + "\n";
	}

	zmqSelfSend = zmq_socket(this->zmqContext, ZMQ_PAIR);
	if (!zmqSelfSend || zmq_connect(zmqSelfSend, selfEndpoint) != 0) {
		int number = errno;
		error += std::string("Couldn't connect self-send socket: ") + zmq_strerror(number) + " " + std::to_string(number) + "\n";
	}

	if (!zmqTelemetry || zmq_bind(zmqTelemetry, telemetryUrl) != 0)
		error += std::string("The composition couldn't start because it couldn't establish communication to be listened to by the runner : ")
			+ zmq_strerror(errno) + "\n";

	if (error.empty())
		return;

	for (void **socket : {&zmqControl, &zmqSelfSend, &zmqSelfReceive, &zmqTelemetry}) {
		if (*socket) {
			int noLinger = 0;
			zmq_setsockopt(*socket, ZMQ_LINGER, &noLinger, sizeof noLinger);
			zmq_close(*socket);
		}
		*socket = nullptr;
	}
	throw std::runtime_error(error);
}

void ZelRuntimeCommunicator::closeConnection()
{
	if (!zmqContext)
		return;
	// Also after the runner's pipe closed, which cleared the connection flag: the context
	// (ours or the caller's) is still to be terminated.
	zmq_ctx_term(zmqContext);
	zmqContext = nullptr;
	isConnected = false;
}

void ZelRuntimeCommunicator::sendControlReply(int reply, zmq_msg_t *messages, unsigned int messageCount)
{
	zelSend("ZelControl", zmqControl, reply, messages, messageCount, false, nullptr);
}

// Control loop -----------------------------------------------------------------------------

void ZelRuntimeCommunicator::startListeningForControl()
{
	if (!zmqControl)
		return;

	// An interrupt left over from an earlier run would make every poll return at once.
	zel::dispatchSync(controlQueue.get(), [this] {
		zmq_msg_t stale;
		zmq_msg_init(&stale);
		while (zmq_msg_recv(&stale, zmqSelfReceive, ZMQ_DONTWAIT) != -1) {
		}
		zmq_msg_close(&stale);
	});

	controlTimer = std::make_unique<zel::Timer>(controlQueue.get());
	controlTimer->setEventHandler([this] { serveControlRequests(); });
	ZelDispatchSemaphore canceled = controlCanceled.get();
	controlTimer->setCancelHandler([this, canceled] {
		persistentState->runtimeState->breakOutOfEventLoop();
		ZelDispatchSemaphore_signal(canceled);
	});
	controlTimer->setTimer(0ms, 1ms, 1ms);
	controlTimer->resume();
}

void ZelRuntimeCommunicator::stopListeningForControl()
{
	if (zmqControl && controlTimer)
		controlTimer->cancel();
}

void ZelRuntimeCommunicator::interruptListeningForControl()
{
	std::lock_guard lock(interruptMutex);
	if (!zmqSelfSend)
		return;
	zmq_msg_t message;
	zmq_msg_init_size(&message, 1);
	*static_cast<char *>(zmq_msg_data(&message)) = 0;
	if (zmq_msg_send(&message, zmqSelfSend, 0) == -1) {
		int number = errno;
		ZEL_LOG("Couldn't break: %s (%d)", zmq_strerror(number), number);
	}
	zmq_msg_close(&message);
}

void ZelRuntimeCommunicator::cleanUpControl()
{
	if (!zmqControl)
		return;
	ZelDispatchSemaphore_wait(controlCanceled.get(), ZelDispatchTime_forever);
	zel::dispatchSync(controlQueue.get(), [this] {
		zmq_close(zmqControl);
		zmqControl = nullptr;
	});
	controlTimer.reset();
	std::lock_guard lock(interruptMutex);
	for (void **socket : {&zmqSelfSend, &zmqSelfReceive}) {
		if (*socket)
			zmq_close(*socket);
		*socket = nullptr;
	}
}

void ZelRuntimeCommunicator::startListeningForRunnerExit()
{
	if (runnerPipe < 0)
		return;
	int pipe = runnerPipe;
	zel::dispatchAsync(ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), [this, pipe] {
		ssize_t result;
		int number;
		do {
			char byte;
			result = read(pipe, &byte, 1);
			number = errno;
			usleep(10000);
		} while (result == -1 && number == EAGAIN);
		isConnected = false;
		persistentState->runtimeState->stopCompositionAsOrderedByComposition();
	});
}

void ZelRuntimeCommunicator::sendCompositionStoppingAndCloseControl()
{
	if (!zmqControl)
		return;
	sendControlReply(ZelControlReplyCompositionStopping, nullptr, 0);
	zmq_close(zmqControl);
	zmqControl = nullptr;
}

void ZelRuntimeCommunicator::serveControlRequests()
{
	std::atomic_thread_fence(std::memory_order_seq_cst);

	// Requests are served back to back from one blocking poll: waiting for the timer's next
	// tick after each one would add up to a tick to every round trip. The pass ends only when
	// something else needs the control queue: an interrupt wakes the poll and is left unread,
	// so until the loop ends every later poll returns at once and work queued behind this pass
	// always gets its turn.
	for (;;) {
		// Stopping closes the socket from within a request, and cancels this timer.
		if (!zmqControl || controlTimer->isCancelled())
			return;
		zmq_pollitem_t items[2] = {
			{zmqControl, 0, ZMQ_POLLIN, 0},
			{zmqSelfReceive, 0, ZMQ_POLLIN, 0},
		};
		if (zmq_poll(items, 2, -1) <= 0)
			return;
		if (items[0].revents & ZMQ_POLLIN)
			handleControlRequest();
		if ((items[1].revents & ZMQ_POLLIN) || !(items[0].revents & ZMQ_POLLIN))
			return;
	}
}

void ZelRuntimeCommunicator::handleControlRequest()
{
	zmq_msg_t codePart;
	zmq_msg_init(&codePart);
	if (zmq_msg_recv(&codePart, zmqControl, 0) == -1) {
		int number = errno;
		zmq_msg_close(&codePart);
		ZEL_LOG("The connection between the composition and runner failed when trying to receive a message (%s)", zmq_strerror(number));
		return;
	}
	int code = -1;
	bool codeIsWellFormed = zmq_msg_size(&codePart) == sizeof code;
	if (codeIsWellFormed)
		memcpy(&code, zmq_msg_data(&codePart), sizeof code);
	size_t codeSize = zmq_msg_size(&codePart);
	zmq_msg_close(&codePart);

	RequestReader reader(zmqControl, code);

	// A request we can't read still gets a reply: without one the runner's socket, and so the
	// whole connection, would wait forever.
	if (!codeIsWellFormed) {
		reader.discardRest();
		ZEL_LOG("A control request whose code part has %lu bytes instead of 4 was ignored", (unsigned long)codeSize);
		sendControlReply(-1, nullptr, 0);
		return;
	}
	if (static_cast<unsigned int>(code) > highestRequest) {
		reader.discardRest();
		ZEL_LOG("Unknown control request %d was ignored", code);
		sendControlReply(code, nullptr, 0);
		return;
	}

	ZelNodeRegistry *registry = persistentState->nodeRegistry;
	ZelRuntimeState *runtimeState = persistentState->runtimeState;
	ZelCompositionState compositionState{runtimeState, ""};
	std::string compositionIdentifier;
	auto readCompositionIdentifier = [&] {
		Text identifier = reader.text();
		compositionIdentifier = registry->defaultToTopLevelCompositionIdentifier(identifier ? identifier.get() : "");
		compositionState.compositionIdentifier = compositionIdentifier.c_str();
	};

	std::vector<zmq_msg_t> replyParts;
	auto addText = [&](const char *text) {
		replyParts.emplace_back();
		zelInitMessageWithString(&replyParts.back(), text);
	};
	auto addTexts = [&](char **texts, unsigned int count) {
		for (unsigned int i = 0; i < count; ++i)
			addText(texts[i]);
	};

	switch (code) {
	case ZelControlRequestStopComposition: {
		int timeoutInSeconds = reader.integer();
		bool isBeingReplaced = reader.boolean();
		bool isLastEverInProcess = reader.boolean();
		reader.discardRest();
		if (!reader.isMalformed())
			runtimeState->stopCompositionAsOrderedByRunner(isBeingReplaced, timeoutInSeconds, isLastEverInProcess);
		break;
	}
	case ZelControlRequestPauseComposition:
		reader.discardRest();
		runtimeState->pauseComposition();
		break;
	case ZelControlRequestUnpauseComposition:
		reader.discardRest();
		runtimeState->unpauseComposition();
		break;
	case ZelControlRequestSetPortValue: {
		readCompositionIdentifier();
		Text port = reader.requiredText();
		Text value = reader.requiredText();
		reader.discardRest();
		if (!reader.isMalformed())
			registry->setPortValue(&compositionState, port.get(), value.get());
		break;
	}
	case ZelControlRequestGetInputPortValue:
	case ZelControlRequestGetOutputPortValue: {
		bool isInterprocess = reader.boolean();
		readCompositionIdentifier();
		Text port = reader.requiredText();
		reader.discardRest();
		Text value;
		if (!reader.isMalformed())
			value.reset(registry->getPortValue(&compositionState, port.get(), isInterprocess));
		addText(value.get());
		break;
	}
	case ZelControlRequestGetInputPortSummary:
	case ZelControlRequestGetOutputPortSummary: {
		readCompositionIdentifier();
		Text port = reader.requiredText();
		reader.discardRest();
		Text summary;
		if (!reader.isMalformed())
			summary.reset(registry->getPortSummary(&compositionState, port.get()));
		addText(summary.get());
		break;
	}
	case ZelControlRequestFireTriggerPortEvent: {
		readCompositionIdentifier();
		Text port = reader.requiredText();
		reader.discardRest();
		if (!reader.isMalformed())
			registry->fireTriggerPortEvent(&compositionState, port.get());
		break;
	}
	case ZelControlRequestGetPublishedInputPortNames:
		reader.discardRest();
		addTexts(getPublishedInputPortNames(), getPublishedInputPortCount());
		break;
	case ZelControlRequestGetPublishedOutputPortNames:
		reader.discardRest();
		addTexts(getPublishedOutputPortNames(), getPublishedOutputPortCount());
		break;
	case ZelControlRequestGetPublishedInputPortTypes:
		reader.discardRest();
		addTexts(getPublishedInputPortTypes(), getPublishedInputPortCount());
		break;
	case ZelControlRequestGetPublishedInputPortDetails: {
		reader.discardRest();
		unsigned int count = getPublishedInputPortCount();
		char **types = getPublishedInputPortTypes();
		char **details = getPublishedInputPortDetails();
		for (unsigned int i = 0; i < count; ++i) {
			Text merged(zel::mergeEnumDetails(types[i] ? types[i] : "", details[i]));
			addText(merged ? merged.get() : details[i]);
		}
		break;
	}
	case ZelControlRequestGetPublishedOutputPortTypes:
		reader.discardRest();
		addTexts(getPublishedOutputPortTypes(), getPublishedOutputPortCount());
		break;
	case ZelControlRequestGetPublishedOutputPortDetails:
		reader.discardRest();
		addTexts(getPublishedOutputPortDetails(), getPublishedOutputPortCount());
		break;
	case ZelControlRequestFirePublishedInputPortEvent: {
		int count = reader.integer();
		// The count is the peer's word: names are collected only as far as the message
		// really carries them, and a count it doesn't back up fires nothing.
		std::vector<Text> names;
		for (int i = 0; i < count && !reader.isMalformed(); ++i)
			names.push_back(reader.requiredText());
		reader.discardRest();
		if (!reader.isMalformed()) {
			std::vector<const char *> pointers;
			for (const Text &name : names)
				pointers.push_back(name.get());
			firePublishedInputPortEvent(pointers.data(), static_cast<unsigned int>(pointers.size()));
		}
		break;
	}
	case ZelControlRequestSetPublishedInputPortValue: {
		zelAddCompositionStateToThreadLocalStorage(&compositionState);
		while (reader.hasMore() && !reader.isMalformed()) {
			Text name = reader.requiredText();
			Text value = reader.requiredText();
			if (!reader.isMalformed())
				setPublishedInputPortValue(name.get(), value.get());
		}
		reader.discardRest();
		sendControlReply(code, nullptr, 0);
		zelRemoveCompositionStateFromThreadLocalStorage();
		return;
	}
	case ZelControlRequestGetPublishedInputPortValue:
	case ZelControlRequestGetPublishedOutputPortValue: {
		zelAddCompositionStateToThreadLocalStorage(&compositionState);
		bool isInterprocess = reader.boolean();
		Text name = reader.requiredText();
		reader.discardRest();
		Text value;
		if (!reader.isMalformed())
			value.reset(code == ZelControlRequestGetPublishedInputPortValue ? getPublishedInputPortValue(name.get(), isInterprocess)
				: getPublishedOutputPortValue(name.get(), isInterprocess));
		addText(value.get());
		sendControlReply(code, replyParts.data(), static_cast<unsigned int>(replyParts.size()));
		zelRemoveCompositionStateFromThreadLocalStorage();
		return;
	}
	case ZelControlRequestSlowHeartbeat:
		reader.discardRest();
		if (telemetryTimer)
			telemetryTimer->setTimer(0ms, 500ms, 10ms);
		break;
	case ZelControlRequestSubscribeToInputPortTelemetry:
	case ZelControlRequestSubscribeToOutputPortTelemetry: {
		readCompositionIdentifier();
		Text port = reader.requiredText();
		reader.discardRest();
		Text summary;
		if (!reader.isMalformed()) {
			subscribeToPortDataTelemetry(compositionIdentifier, port.get());
			summary.reset(registry->getPortSummary(&compositionState, port.get()));
		}
		addText(summary.get());
		break;
	}
	case ZelControlRequestUnsubscribeFromInputPortTelemetry:
	case ZelControlRequestUnsubscribeFromOutputPortTelemetry: {
		readCompositionIdentifier();
		Text port = reader.requiredText();
		reader.discardRest();
		if (!reader.isMalformed())
			unsubscribeFromPortDataTelemetry(compositionIdentifier, port.get());
		break;
	}
	case ZelControlRequestSubscribeToEventTelemetry:
	case ZelControlRequestUnsubscribeFromEventTelemetry:
	case ZelControlRequestSubscribeToAllTelemetry:
	case ZelControlRequestUnsubscribeFromAllTelemetry:
		readCompositionIdentifier();
		reader.discardRest();
		if (reader.isMalformed())
			break;
		if (code == ZelControlRequestSubscribeToEventTelemetry)
			subscribeToEventTelemetry(compositionIdentifier);
		else if (code == ZelControlRequestUnsubscribeFromEventTelemetry)
			unsubscribeFromEventTelemetry(compositionIdentifier);
		else if (code == ZelControlRequestSubscribeToAllTelemetry)
			subscribeToAllTelemetry(compositionIdentifier);
		else
			unsubscribeFromAllTelemetry(compositionIdentifier);
		break;
	}

	sendControlReply(code, replyParts.data(), static_cast<unsigned int>(replyParts.size()));
}

// Enum merge --------------------------------------------------------------------------------

char *zel::mergeEnumDetails(const std::string &typeName, const char *details)
{
	// Enumerated values are plain words (enumerations and booleans), passed and returned in
	// one integer register.
	using Value = uint64_t;
	auto getAllowedValues = lookUp<void *(*)(void)>(RTLD_DEFAULT, (typeName + "_getAllowedValues").c_str());
	auto getJson = lookUp<json_object *(*)(Value)>(RTLD_DEFAULT, (typeName + "_getJson").c_str());
	auto getSummary = lookUp<char *(*)(Value)>(RTLD_DEFAULT, (typeName + "_getSummary").c_str());
	auto getCount = lookUp<unsigned long (*)(void *)>(RTLD_DEFAULT, ("ZelListGetCount_" + typeName).c_str());
	auto getValue = lookUp<Value (*)(void *, unsigned long)>(RTLD_DEFAULT, ("ZelListGetValue_" + typeName).c_str());
	if (!getAllowedValues || !getJson || !getSummary || !getCount || !getValue || !details)
		return nullptr;

	json_object *detailsObject = json_tokener_parse(details);
	if (!detailsObject)
		return nullptr;
	if (!json_object_is_type(detailsObject, json_type_object)) {
		// Only an object can take the menu; anything else goes out as the composition gave it.
		json_object_put(detailsObject);
		return nullptr;
	}

	void *allowedValues = getAllowedValues();
	ZelRetain(allowedValues);
	unsigned long count = getCount(allowedValues);

	json_object *menuItems = json_object_new_array();
	for (unsigned long i = 1; i <= count; ++i) {
		Value value = getValue(allowedValues, i);
		json_object *valueJson = getJson(value);
		if (valueJson && json_object_is_type(valueJson, json_type_string)) {
			json_object *menuItem = json_object_new_object();
			json_object_object_add(menuItem, "value", json_object_get(valueJson));
			char *summary = getSummary(value);
			json_object_object_add(menuItem, "name", json_object_new_string(summary ? summary : ""));
			free(summary);
			json_object_array_add(menuItems, menuItem);
		}
		json_object_put(valueJson);
	}

	ZelRelease(allowedValues);

	if (json_object_array_length(menuItems) > 0)
		json_object_object_add(detailsObject, "menuItems", menuItems);
	else
		json_object_put(menuItems);

	char *merged = strdup(json_object_to_json_string(detailsObject));
	json_object_put(detailsObject);
	return merged;
}

// Telemetry ---------------------------------------------------------------------------------

void ZelRuntimeCommunicator::sendTelemetry(int type, zmq_msg_t *messages, unsigned int messageCount)
{
	zel::dispatchSync(telemetryQueue.get(), [&] {
		if (!zmqTelemetry) {
			for (unsigned int i = 0; i < messageCount; ++i)
				zmq_msg_close(&messages[i]);
			return;
		}
		std::atomic_thread_fence(std::memory_order_seq_cst);
		zelSend("ZelTelemetry", zmqTelemetry, type, messages, messageCount, true, nullptr);
	});
}

bool ZelRuntimeCommunicator::shouldSendEventTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	if (compositionsSubscribedToAllTelemetry.count(compositionIdentifier)
		|| compositionsSubscribedToEventTelemetry.count(compositionIdentifier))
		return true;
	auto ports = portsSubscribedToDataTelemetry.find(compositionIdentifier);
	return ports != portsSubscribedToDataTelemetry.end() && ports->second.count(portIdentifier);
}

void ZelRuntimeCommunicator::sendNodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier)
{
	if (!isSubscribedToAllTelemetry(compositionIdentifier) && !isSubscribedToEventTelemetry(compositionIdentifier))
		return;
	zmq_msg_t messages[2];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], nodeIdentifier);
	sendTelemetry(ZelTelemetryNodeExecutionStarted, messages, 2);
}

void ZelRuntimeCommunicator::sendNodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier)
{
	if (!isSubscribedToAllTelemetry(compositionIdentifier) && !isSubscribedToEventTelemetry(compositionIdentifier))
		return;
	zmq_msg_t messages[2];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], nodeIdentifier);
	sendTelemetry(ZelTelemetryNodeExecutionFinished, messages, 2);
}

namespace {

void sendPortsUpdated(ZelRuntimeCommunicator *communicator, int type, const char *compositionIdentifier,
	const char *portIdentifier, bool event, bool data, const char *portDataSummary)
{
	const char *summary = portDataSummary && communicator->shouldSendPortDataTelemetry(compositionIdentifier, portIdentifier)
		? portDataSummary : "";
	zmq_msg_t messages[5];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], portIdentifier);
	zelInitMessageWithBool(&messages[2], event);
	zelInitMessageWithBool(&messages[3], data);
	zelInitMessageWithString(&messages[4], summary);
	communicator->sendTelemetry(type, messages, 5);
}

}

void ZelRuntimeCommunicator::sendInputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier,
	bool receivedEvent, bool receivedData, const char *portDataSummary)
{
	if (!shouldSendEventTelemetry(compositionIdentifier, portIdentifier))
		return;
	sendPortsUpdated(this, ZelTelemetryInputPortsUpdated, compositionIdentifier, portIdentifier, receivedEvent, receivedData, portDataSummary);
}

void ZelRuntimeCommunicator::sendOutputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier,
	bool sentEvent, bool sentData, const char *portDataSummary)
{
	if (!shouldSendEventTelemetry(compositionIdentifier, portIdentifier))
		return;
	sendPortsUpdated(this, ZelTelemetryOutputPortsUpdated, compositionIdentifier, portIdentifier, sentEvent, sentData, portDataSummary);
}

void ZelRuntimeCommunicator::sendPublishedOutputPortsUpdated(const char *portName, bool sentData, const char *portDataSummary)
{
	zmq_msg_t messages[3];
	zelInitMessageWithString(&messages[0], portName);
	zelInitMessageWithBool(&messages[1], sentData);
	zelInitMessageWithString(&messages[2], portDataSummary ? portDataSummary : "");
	sendTelemetry(ZelTelemetryPublishedOutputPortsUpdated, messages, 3);
}

void ZelRuntimeCommunicator::sendEventDropped(const char *compositionIdentifier, const char *portIdentifier)
{
	if (!shouldSendEventTelemetry(compositionIdentifier, portIdentifier))
		return;
	zmq_msg_t messages[2];
	zelInitMessageWithString(&messages[0], compositionIdentifier);
	zelInitMessageWithString(&messages[1], portIdentifier);
	sendTelemetry(ZelTelemetryEventDropped, messages, 2);
}

void ZelRuntimeCommunicator::sendError(const char *message)
{
	if (!hasZmqConnection())
		return;
	zmq_msg_t messages[1];
	zelInitMessageWithString(&messages[0], message);
	sendTelemetry(ZelTelemetryError, messages, 1);
}

void ZelRuntimeCommunicator::sendStopRequested()
{
	sendTelemetry(ZelTelemetryStopRequested, nullptr, 0);
}

void ZelRuntimeCommunicator::subscribeToPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	portsSubscribedToDataTelemetry[compositionIdentifier].insert(portIdentifier);
}

void ZelRuntimeCommunicator::unsubscribeFromPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	auto ports = portsSubscribedToDataTelemetry.find(compositionIdentifier);
	if (ports == portsSubscribedToDataTelemetry.end() || !ports->second.erase(portIdentifier))
		return;
	if (ports->second.empty())
		portsSubscribedToDataTelemetry.erase(ports);
}

bool ZelRuntimeCommunicator::isSubscribedToPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	auto ports = portsSubscribedToDataTelemetry.find(compositionIdentifier);
	return ports != portsSubscribedToDataTelemetry.end() && ports->second.count(portIdentifier);
}

void ZelRuntimeCommunicator::subscribeToEventTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	compositionsSubscribedToEventTelemetry.insert(compositionIdentifier);
}

void ZelRuntimeCommunicator::unsubscribeFromEventTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	compositionsSubscribedToEventTelemetry.erase(compositionIdentifier);
}

bool ZelRuntimeCommunicator::isSubscribedToEventTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	return compositionsSubscribedToEventTelemetry.count(compositionIdentifier) > 0;
}

void ZelRuntimeCommunicator::subscribeToAllTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	compositionsSubscribedToAllTelemetry.insert(compositionIdentifier);
}

void ZelRuntimeCommunicator::unsubscribeFromAllTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	compositionsSubscribedToAllTelemetry.erase(compositionIdentifier);
}

bool ZelRuntimeCommunicator::isSubscribedToAllTelemetry(const std::string &compositionIdentifier)
{
	std::lock_guard lock(subscriptionsMutex);
	return compositionsSubscribedToAllTelemetry.count(compositionIdentifier) > 0;
}

bool ZelRuntimeCommunicator::shouldSendPortDataTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	return isSubscribedToAllTelemetry(compositionIdentifier) || isSubscribedToPortDataTelemetry(compositionIdentifier, portIdentifier);
}

// Heartbeat ---------------------------------------------------------------------------------

void ZelRuntimeCommunicator::startSendingHeartbeat()
{
	if (!zmqTelemetry)
		return;
	telemetryTimer = std::make_unique<zel::Timer>(ZelDispatchQueue_getGlobal(ZelDispatchPriority_high));
	telemetryTimer->setEventHandler([this] {
		struct rusage usage{};
		if (getrusage(RUSAGE_SELF, &usage) != 0) {
			ZEL_LOG("The composition couldn't get the information to send for ZelTelemetryStats : %s", strerror(errno));
			return;
		}
		uint64_t times[2] = {
			uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec),
			uint64_t(usage.ru_stime.tv_sec) * 1000000 + uint64_t(usage.ru_stime.tv_usec),
		};
		zmq_msg_t messages[2];
		for (int i = 0; i < 2; ++i) {
			zmq_msg_init_size(&messages[i], sizeof times[i]);
			memcpy(zmq_msg_data(&messages[i]), &times[i], sizeof times[i]);
		}
		sendTelemetry(ZelTelemetryStats, messages, 2);
	});
	ZelDispatchSemaphore canceled = telemetryCanceled.get();
	telemetryTimer->setCancelHandler([canceled] { ZelDispatchSemaphore_signal(canceled); });
	telemetryTimer->setTimer(0ms, 1ms, 1ms);
	telemetryTimer->resume();
}

void ZelRuntimeCommunicator::stopSendingAndCleanUpHeartbeat()
{
	if (!zmqTelemetry)
		return;
	if (telemetryTimer) {
		telemetryTimer->cancel();
		ZelDispatchSemaphore_wait(telemetryCanceled.get(), ZelDispatchTime_forever);
	}
	zel::dispatchSync(telemetryQueue.get(), [this] {
		zmq_close(zmqTelemetry);
		zmqTelemetry = nullptr;
	});
	telemetryTimer.reset();
}
