// runtime/ZelRuntimeCommunicator.cc
#include "runtime/ZelRuntimeCommunicator.h"

#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"

#include "base/ZelTelemetry.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <json-c/json.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <zmq.h>

using namespace std::chrono_literals;

namespace {

const char *selfEndpoint = "inproc://zel-runtime-self";
constexpr int highestRequest = ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire;
// Long enough for a last reply or telemetry message to leave, short enough that closing the
// connection never waits on a runner that has stopped reading.
constexpr int lingerMilliseconds = 1000;
// The largest request the control socket reads: far above any port value a runner sends as
// JSON text (images cross as references), and a bound on what a peer can make us allocate.
// ZeroMQ drops a peer that sends more, without a reply; the runner reconnects.
constexpr int64_t maxRequestBytes = int64_t(64) << 20;

// How long the control loop waits for the next request before it writes a deferred frame's
// pixels, in milliseconds.
constexpr long deferredWriteWait = 1;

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

// `count` published input names. The count is the peer's word: names are collected only as far
// as the message really carries them (a count it doesn't back up makes the request malformed).
std::vector<Text> readNames(RequestReader &reader, int count)
{
	std::vector<Text> names;
	for (int i = 0; i < count && !reader.isMalformed(); ++i)
		names.push_back(reader.requiredText());
	return names;
}

std::vector<const char *> pointersTo(const std::vector<Text> &names)
{
	std::vector<const char *> pointers;
	for (const Text &name : names)
		pointers.push_back(name.get());
	return pointers;
}

template <typename Function>
Function lookUp(void *handle, const char *name)
{
	return reinterpret_cast<Function>(dlsym(handle, name));
}

}

ZelRuntimeCommunicator::ZelRuntimeCommunicator(ZelRuntimePersistentState *persistentState) : persistentState(persistentState)
{
	controlQueue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.runtime.control", ZelDispatchQueueAttribute_serial));
	controlCanceled = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
}

ZelRuntimeCommunicator::~ZelRuntimeCommunicator()
{
	controlTimer.reset();
	controlQueue = {};
	controlCanceled = {};
}

void ZelRuntimeCommunicator::setCompositionSymbols(const zel::CompositionSymbols &symbols)
{
	composition = symbols;
	pacer.setCompositionSymbols(symbols);
}

// Connection -------------------------------------------------------------------------------

namespace {

// The file behind an ipc:// endpoint; empty for other transports, for the abstract namespace
// ("@name", no file) and for the wildcard (ZeroMQ makes and removes its own file then).
std::string ipcPath(const char *endpoint)
{
	constexpr const char prefix[] = "ipc://";
	if (!endpoint || strncmp(endpoint, prefix, sizeof prefix - 1) != 0)
		return {};
	std::string path = endpoint + sizeof prefix - 1;
	if (path.empty() || path[0] == '@' || path == "*")
		return {};
	return path;
}

const char *kindOfFile(mode_t mode)
{
	if (S_ISREG(mode))
		return "a regular file";
	if (S_ISDIR(mode))
		return "a folder";
	if (S_ISLNK(mode))
		return "a symbolic link";
	if (S_ISFIFO(mode))
		return "a named pipe";
	return "a special file";
}

// Whether a process accepts connections on the socket file at `path`: connected or waiting in
// a full backlog means yes; refused means a socket left behind by a process that is gone.
// Nothing when it can't be told (a path too long for a socket address is ZeroMQ's to refuse).
std::optional<bool> isAnswered(const std::string &path, std::string &reason)
{
	sockaddr_un address{};
	if (path.size() >= sizeof address.sun_path)
		return std::nullopt;
	address.sun_family = AF_UNIX;
	memcpy(address.sun_path, path.c_str(), path.size() + 1);
	int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (probe < 0) {
		reason = strerror(errno);
		return std::nullopt;
	}
	// A listener whose backlog is full would keep a blocking connect waiting.
	timeval limit{1, 0};
	setsockopt(probe, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
	int result = connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address);
	int number = errno;
	close(probe);
	if (result == 0 || number == EAGAIN || number == EINPROGRESS)
		return true;
	if (number == ECONNREFUSED || number == ENOENT)
		return false;
	reason = strerror(number);
	return std::nullopt;
}

}

std::string zel::whyEndpointCannotBeBound(const char *endpoint)
{
	std::string path = ipcPath(endpoint);
	if (path.empty())
		return {};
	struct stat info{};
	if (lstat(path.c_str(), &info) != 0)
		return {};
	// ZeroMQ removes whatever is at the path before it binds.
	if (!S_ISSOCK(info.st_mode))
		return path + " is " + kindOfFile(info.st_mode) + ", not a socket; it is left as it is";
	std::string reason;
	std::optional<bool> answered = isAnswered(path, reason);
	if (answered && *answered)
		return "another process is listening on " + path;
	if (!answered && !reason.empty())
		return "couldn't tell whether another process is listening on " + path + " (" + reason + ")";
	return {};
}

void ZelRuntimeCommunicator::rememberBoundFile(const char *endpoint)
{
	std::string path = ipcPath(endpoint);
	struct stat info{};
	if (path.empty() || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
		return;
	boundFiles.push_back({path, info.st_dev, info.st_ino});
}

void ZelRuntimeCommunicator::removeBoundFiles()
{
	// Only the very files this process made: one that another process has bound since our
	// socket closed is a different file at the same path.
	for (const BoundFile &file : boundFiles) {
		struct stat info{};
		if (lstat(file.path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == file.device
			&& info.st_ino == file.inode)
			unlink(file.path.c_str());
	}
	boundFiles.clear();
}

void ZelRuntimeCommunicator::openConnection(void *zmqContext, const char *controlUrl, const char *telemetryUrl, int runnerPipe)
{
	this->runnerPipe = runnerPipe;
	if (!controlUrl || !telemetryUrl)
		return;

	isConnected = true;
	this->zmqContext = zmqContext ? zmqContext : zmq_ctx_new();

	zmqControl = zmq_socket(this->zmqContext, ZMQ_REP);
	if (zmqControl) {
		zmq_setsockopt(zmqControl, ZMQ_LINGER, &lingerMilliseconds, sizeof lingerMilliseconds);
		zmq_setsockopt(zmqControl, ZMQ_MAXMSGSIZE, &maxRequestBytes, sizeof maxRequestBytes);
	}
	telemetry.makeSocket(this->zmqContext, lingerMilliseconds);

	// Each endpoint is checked right before it is bound, so that the two naming one file is
	// caught as well.
	auto bindingFailure = [](const char *url, int number) {
		std::string text = std::string(zmq_strerror(number)) + "\n";
		if (number == EADDRINUSE)
			text += std::string("Another process is already bound to ") + url
				+ "; each composition needs endpoints of its own.\n";
		return text;
	};
	std::string error;
	if (std::string taken = zel::whyEndpointCannotBeBound(controlUrl); !taken.empty())
		error += "The composition couldn't start because its control endpoint " + std::string(controlUrl)
			+ " can't be used: " + taken + "\n";
	else if (!zmqControl || zmq_bind(zmqControl, controlUrl) != 0)
		error += std::string("The composition couldn't start because it couldn't establish communication to be controlled by the runner : ")
			+ bindingFailure(controlUrl, errno);
	else
		rememberBoundFile(controlUrl);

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

	if (std::string taken = zel::whyEndpointCannotBeBound(telemetryUrl); !taken.empty())
		error += "The composition couldn't start because its telemetry endpoint " + std::string(telemetryUrl)
			+ " can't be used: " + taken + "\n";
	else if (!telemetry.bind(telemetryUrl))
		error += std::string("The composition couldn't start because it couldn't establish communication to be listened to by the runner : ")
			+ bindingFailure(telemetryUrl, errno);
	else
		rememberBoundFile(telemetryUrl);

	if (error.empty())
		return;

	for (void **socket : {&zmqControl, &zmqSelfSend, &zmqSelfReceive}) {
		if (*socket) {
			int noLinger = 0;
			zmq_setsockopt(*socket, ZMQ_LINGER, &noLinger, sizeof noLinger);
			zmq_close(*socket);
		}
		*socket = nullptr;
	}
	telemetry.discardSocket();
	removeBoundFiles();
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
	// The context's end has closed every socket, so nothing listens on these any more.
	removeBoundFiles();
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
		persistentState->runtimeState->quitByForceSoonAsTheRunnerIsGone();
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
		// A deferred frame waits a moment for the next request (a runner sends it as soon as
		// it has the reply), and no longer: a runner may be waiting for its pixels instead.
		int ready = zmq_poll(items, 2, pacer.hasDeferredWrite() ? deferredWriteWait : -1);
		if (ready == 0 && pacer.hasDeferredWrite()) {
			pacer.writeDeferred();
			continue;
		}
		if (ready <= 0)
			return;
		if (items[0].revents & ZMQ_POLLIN)
			handleControlRequest();
		if ((items[1].revents & ZMQ_POLLIN) || !(items[0].revents & ZMQ_POLLIN))
			return;
	}
}

// One request being served: the reader of its parts, the composition it names, and the parts
// of its reply.
class zel::ControlRequest
{
public:
	ControlRequest(void *socket, int code, ZelRuntimeState *runtimeState, const ZelNodeRegistry *registry)
		: reader(socket, code), registry(registry), compositionState{runtimeState, ""}
	{
	}
	~ControlRequest()
	{
		if (!sent)
			for (zmq_msg_t &part : replyParts)
				zmq_msg_close(&part);
	}
	ControlRequest(const ControlRequest &) = delete;
	ControlRequest &operator=(const ControlRequest &) = delete;

	// Reads a composition identifier; the empty text (or none) names the top-level composition.
	void readCompositionIdentifier()
	{
		Text identifier = reader.text();
		compositionIdentifier = registry->defaultToTopLevelCompositionIdentifier(identifier ? identifier.get() : "");
		compositionState.compositionIdentifier = compositionIdentifier.c_str();
	}

	// Reads the rest of the request; true when it was well formed, so that it may be acted on.
	bool isComplete()
	{
		reader.discardRest();
		return !reader.isMalformed();
	}

	// A text part of the reply (none for null), copied.
	void reply(const char *text)
	{
		replyParts.emplace_back();
		zelInitMessageWithString(&replyParts.back(), text);
	}

	// A boolean part of the reply.
	void replyBoolean(bool value)
	{
		replyParts.emplace_back();
		zelInitMessageWithBool(&replyParts.back(), value);
	}

	// An integer part of the reply.
	void replyInteger(int value)
	{
		replyParts.emplace_back();
		zelInitMessageWithInt(&replyParts.back(), value);
	}

	// Work the handler leaves for after its reply has gone.
	std::function<void()> afterReply;

	void reply(char *const *texts, unsigned int count)
	{
		for (unsigned int i = 0; i < count; ++i)
			reply(texts[i]);
	}

	// Hands the reply's parts over to be sent, which closes them.
	zmq_msg_t *takeReplyParts(unsigned int &count)
	{
		count = static_cast<unsigned int>(replyParts.size());
		sent = true;
		return replyParts.data();
	}

	RequestReader reader;
	const ZelNodeRegistry *registry;
	// The runtime's, with the composition that the request names (the empty identifier until
	// one is read).
	ZelCompositionState compositionState;
	std::string compositionIdentifier;

private:
	std::vector<zmq_msg_t> replyParts;
	bool sent = false;
};

struct ZelRuntimeCommunicator::ControlHandler
{
	int code;
	void (ZelRuntimeCommunicator::*handle)(zel::ControlRequest &request);
	// Runs with the request's composition state current on the thread, as the composition's
	// published-port functions expect.
	bool needsCompositionStateOnThread;
};

const ZelRuntimeCommunicator::ControlHandler &ZelRuntimeCommunicator::controlHandlerFor(unsigned int code)
{
	using C = ZelRuntimeCommunicator;
	static constexpr ControlHandler handlers[] = {
		{ZelControlRequestStopComposition, &C::handleStopComposition, false},
		{ZelControlRequestPauseComposition, &C::handlePauseComposition, false},
		{ZelControlRequestUnpauseComposition, &C::handleUnpauseComposition, false},
		{ZelControlRequestSetPortValue, &C::handleSetPortValue, false},
		{ZelControlRequestGetInputPortValue, &C::handleGetPortValue, false},
		{ZelControlRequestGetOutputPortValue, &C::handleGetPortValue, false},
		{ZelControlRequestGetInputPortSummary, &C::handleGetPortSummary, false},
		{ZelControlRequestGetOutputPortSummary, &C::handleGetPortSummary, false},
		{ZelControlRequestFireTriggerPortEvent, &C::handleFireTriggerPortEvent, false},
		{ZelControlRequestGetPublishedInputPortNames, &C::handleGetPublishedInputPortNames, false},
		{ZelControlRequestGetPublishedOutputPortNames, &C::handleGetPublishedOutputPortNames, false},
		{ZelControlRequestGetPublishedInputPortTypes, &C::handleGetPublishedInputPortTypes, false},
		{ZelControlRequestGetPublishedInputPortDetails, &C::handleGetPublishedInputPortDetails, false},
		{ZelControlRequestGetPublishedOutputPortTypes, &C::handleGetPublishedOutputPortTypes, false},
		{ZelControlRequestGetPublishedOutputPortDetails, &C::handleGetPublishedOutputPortDetails, false},
		{ZelControlRequestFirePublishedInputPortEvent, &C::handleFirePublishedInputPortEvent, false},
		{ZelControlRequestSetPublishedInputPortValue, &C::handleSetPublishedInputPortValue, true},
		{ZelControlRequestGetPublishedInputPortValue, &C::handleGetPublishedInputPortValue, true},
		{ZelControlRequestGetPublishedOutputPortValue, &C::handleGetPublishedOutputPortValue, true},
		{ZelControlRequestSlowHeartbeat, &C::handleSlowHeartbeat, false},
		{ZelControlRequestSubscribeToInputPortTelemetry, &C::handleSubscribeToPortTelemetry, false},
		{ZelControlRequestSubscribeToOutputPortTelemetry, &C::handleSubscribeToPortTelemetry, false},
		{ZelControlRequestUnsubscribeFromInputPortTelemetry, &C::handleUnsubscribeFromPortTelemetry, false},
		{ZelControlRequestUnsubscribeFromOutputPortTelemetry, &C::handleUnsubscribeFromPortTelemetry, false},
		{ZelControlRequestSubscribeToEventTelemetry, &C::handleSubscribeToEventTelemetry, false},
		{ZelControlRequestUnsubscribeFromEventTelemetry, &C::handleUnsubscribeFromEventTelemetry, false},
		{ZelControlRequestSubscribeToAllTelemetry, &C::handleSubscribeToAllTelemetry, false},
		{ZelControlRequestUnsubscribeFromAllTelemetry, &C::handleUnsubscribeFromAllTelemetry, false},
		{ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire, &C::handleGetUpdatedPublishedOutputPortValueAndFire,
			true},
	};
	static_assert(std::size(handlers) == highestRequest + 1, "one handler for every request code");
	static_assert(
		[] {
			for (size_t i = 0; i < std::size(handlers); ++i)
				if (handlers[i].code != static_cast<int>(i))
					return false;
			return true;
		}(),
		"handlers in the order of their codes");
	return handlers[code];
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
	size_t codeSize = zmq_msg_size(&codePart);
	bool codeIsWellFormed = codeSize == sizeof code;
	if (codeIsWellFormed)
		memcpy(&code, zmq_msg_data(&codePart), sizeof code);
	zmq_msg_close(&codePart);

	zel::ControlRequest request(zmqControl, code, persistentState->runtimeState, persistentState->nodeRegistry);

	// A request we can't read still gets a reply: without one the runner's socket, and so the
	// whole connection, would wait forever.
	if (!codeIsWellFormed) {
		request.reader.discardRest();
		ZEL_LOG("A control request whose code part has %lu bytes instead of 4 was ignored", (unsigned long)codeSize);
		sendControlReply(-1, nullptr, 0);
		return;
	}
	if (static_cast<unsigned int>(code) > highestRequest) {
		request.reader.discardRest();
		ZEL_LOG("Unknown control request %d was ignored", code);
		sendControlReply(code, nullptr, 0);
		return;
	}

	const ControlHandler &handler = controlHandlerFor(code);
	// Setting inputs before the next frame's request leaves a deferred frame to that request;
	// anything else may look for its pixels, so they are written first.
	if (code != ZelControlRequestGetUpdatedPublishedOutputPortValueAndFire
		&& code != ZelControlRequestSetPublishedInputPortValue)
		pacer.writeDeferred();
	if (handler.needsCompositionStateOnThread)
		zelAddCompositionStateToThreadLocalStorage(&request.compositionState);
	(this->*handler.handle)(request);
	request.reader.discardRest();
	unsigned int replyPartCount = 0;
	zmq_msg_t *replyParts = request.takeReplyParts(replyPartCount);
	sendControlReply(code, replyParts, replyPartCount);
	if (request.afterReply)
		request.afterReply();
	if (handler.needsCompositionStateOnThread)
		zelRemoveCompositionStateFromThreadLocalStorage();
}

// Request handlers -----------------------------------------------------------------------------

void ZelRuntimeCommunicator::handleStopComposition(zel::ControlRequest &request)
{
	int timeoutInSeconds = request.reader.integer();
	bool isBeingReplaced = request.reader.boolean();
	bool isLastEverInProcess = request.reader.boolean();
	if (request.isComplete())
		persistentState->runtimeState->stopCompositionAsOrderedByRunner(isBeingReplaced, timeoutInSeconds,
			isLastEverInProcess);
}

void ZelRuntimeCommunicator::handlePauseComposition(zel::ControlRequest &)
{
	persistentState->runtimeState->pauseComposition();
}

void ZelRuntimeCommunicator::handleUnpauseComposition(zel::ControlRequest &)
{
	persistentState->runtimeState->unpauseComposition();
}

void ZelRuntimeCommunicator::handleSetPortValue(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	Text port = request.reader.requiredText();
	Text value = request.reader.requiredText();
	if (request.isComplete())
		persistentState->nodeRegistry->setPortValue(&request.compositionState, port.get(), value.get());
}

void ZelRuntimeCommunicator::handleGetPortValue(zel::ControlRequest &request)
{
	bool isInterprocess = request.reader.boolean();
	request.readCompositionIdentifier();
	Text port = request.reader.requiredText();
	Text value;
	if (request.isComplete())
		value.reset(persistentState->nodeRegistry->getPortValue(&request.compositionState, port.get(), isInterprocess));
	request.reply(value.get());
}

void ZelRuntimeCommunicator::handleGetPortSummary(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	Text port = request.reader.requiredText();
	Text summary;
	if (request.isComplete())
		summary.reset(persistentState->nodeRegistry->getPortSummary(&request.compositionState, port.get()));
	request.reply(summary.get());
}

void ZelRuntimeCommunicator::handleFireTriggerPortEvent(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	Text port = request.reader.requiredText();
	if (request.isComplete())
		persistentState->nodeRegistry->fireTriggerPortEvent(&request.compositionState, port.get());
}

void ZelRuntimeCommunicator::handleGetPublishedInputPortNames(zel::ControlRequest &request)
{
	request.reply(composition.getPublishedInputPortNames(), composition.getPublishedInputPortCount());
}

void ZelRuntimeCommunicator::handleGetPublishedOutputPortNames(zel::ControlRequest &request)
{
	request.reply(composition.getPublishedOutputPortNames(), composition.getPublishedOutputPortCount());
}

void ZelRuntimeCommunicator::handleGetPublishedInputPortTypes(zel::ControlRequest &request)
{
	request.reply(composition.getPublishedInputPortTypes(), composition.getPublishedInputPortCount());
}

void ZelRuntimeCommunicator::handleGetPublishedInputPortDetails(zel::ControlRequest &request)
{
	unsigned int count = composition.getPublishedInputPortCount();
	char **types = composition.getPublishedInputPortTypes();
	char **details = composition.getPublishedInputPortDetails();
	for (unsigned int i = 0; i < count; ++i) {
		Text merged(zel::mergeEnumDetails(types[i] ? types[i] : "", details[i]));
		request.reply(merged ? merged.get() : details[i]);
	}
}

void ZelRuntimeCommunicator::handleGetPublishedOutputPortTypes(zel::ControlRequest &request)
{
	request.reply(composition.getPublishedOutputPortTypes(), composition.getPublishedOutputPortCount());
}

void ZelRuntimeCommunicator::handleGetPublishedOutputPortDetails(zel::ControlRequest &request)
{
	request.reply(composition.getPublishedOutputPortDetails(), composition.getPublishedOutputPortCount());
}

void ZelRuntimeCommunicator::handleFirePublishedInputPortEvent(zel::ControlRequest &request)
{
	int count = request.reader.integer();
	std::vector<Text> names = readNames(request.reader, count);
	// A count the message doesn't back up fires nothing.
	if (request.isComplete())
		pacer.fire(pointersTo(names));
}

void ZelRuntimeCommunicator::handleSetPublishedInputPortValue(zel::ControlRequest &request)
{
	while (request.reader.hasMore() && !request.reader.isMalformed()) {
		Text name = request.reader.requiredText();
		Text value = request.reader.requiredText();
		if (!request.reader.isMalformed())
			composition.setPublishedInputPortValue(name.get(), value.get());
	}
}

void ZelRuntimeCommunicator::handleGetPublishedInputPortValue(zel::ControlRequest &request)
{
	bool isInterprocess = request.reader.boolean();
	Text name = request.reader.requiredText();
	Text value;
	if (request.isComplete())
		value.reset(composition.getPublishedInputPortValue(name.get(), isInterprocess));
	request.reply(value.get());
}

void ZelRuntimeCommunicator::handleGetPublishedOutputPortValue(zel::ControlRequest &request)
{
	bool isInterprocess = request.reader.boolean();
	Text name = request.reader.requiredText();
	Text value;
	if (request.isComplete())
		value.reset(composition.getPublishedOutputPortValue(name.get(), isInterprocess));
	request.reply(value.get());
}

void ZelRuntimeCommunicator::handleSlowHeartbeat(zel::ControlRequest &)
{
	telemetry.slowHeartbeat();
}

void ZelRuntimeCommunicator::handleSubscribeToPortTelemetry(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	Text port = request.reader.requiredText();
	Text summary;
	if (request.isComplete()) {
		telemetry.subscribeToPortDataTelemetry(request.compositionIdentifier, port.get());
		summary.reset(persistentState->nodeRegistry->getPortSummary(&request.compositionState, port.get()));
	}
	request.reply(summary.get());
}

void ZelRuntimeCommunicator::handleUnsubscribeFromPortTelemetry(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	Text port = request.reader.requiredText();
	if (request.isComplete())
		telemetry.unsubscribeFromPortDataTelemetry(request.compositionIdentifier, port.get());
}

void ZelRuntimeCommunicator::handleSubscribeToEventTelemetry(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	if (request.isComplete())
		telemetry.subscribeToEventTelemetry(request.compositionIdentifier);
}

void ZelRuntimeCommunicator::handleUnsubscribeFromEventTelemetry(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	if (request.isComplete())
		telemetry.unsubscribeFromEventTelemetry(request.compositionIdentifier);
}

void ZelRuntimeCommunicator::handleSubscribeToAllTelemetry(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	if (request.isComplete())
		telemetry.subscribeToAllTelemetry(request.compositionIdentifier);
}

void ZelRuntimeCommunicator::handleUnsubscribeFromAllTelemetry(zel::ControlRequest &request)
{
	request.readCompositionIdentifier();
	if (request.isComplete())
		telemetry.unsubscribeFromAllTelemetry(request.compositionIdentifier);
}

void ZelRuntimeCommunicator::handleGetUpdatedPublishedOutputPortValueAndFire(zel::ControlRequest &request)
{
	bool isInterprocess = request.reader.boolean();
	Text name = request.reader.requiredText();
	int waitMilliseconds = request.reader.integer();
	int count = request.reader.integer();
	std::vector<Text> names = readNames(request.reader, count);
	// Optional: the runner can wait for the surface's written mark (the reply's third part), so
	// the reply may go before the pixels are read into it.
	bool answerBeforePixels = request.reader.hasMore() && request.reader.boolean();
	bool updated = false;
	Text value;
	unsigned int mark = 0;
	if (request.isComplete()) {
		// At most an hour: the runner's word, and the loop answers nothing else meanwhile.
		auto limit = std::chrono::milliseconds(std::clamp(waitMilliseconds, 0, 3'600'000));
		updated = pacer.waitForUpdateSinceFiring(name.get(), limit);
		if (updated)
			value.reset(pacer.valueThenFire(name.get(), isInterprocess, pointersTo(names), answerBeforePixels ? &mark : nullptr,
				request.afterReply));
	}
	request.replyBoolean(updated);
	request.reply(value.get());
	if (answerBeforePixels)
		request.replyInteger(static_cast<int>(mark));
}

bool ZelRuntimeCommunicator::isInterruptPending()
{
	// An interrupt is left unread for the loop to see.
	zmq_pollitem_t interrupt{zmqSelfReceive, 0, ZMQ_POLLIN, 0};
	return zmqSelfReceive && zmq_poll(&interrupt, 1, 0) > 0;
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
