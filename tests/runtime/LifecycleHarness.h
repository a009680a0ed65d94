// tests/runtime/LifecycleHarness.h: runs the fixture composition as a real process and plays
// its runner over real ZeroMQ sockets (ipc endpoints in a private temporary folder).
#pragma once

#include "base/ZelTelemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zmq.h>

namespace zeltest {

// One part of a request, as raw bytes; a null text is an empty part.
struct Part
{
	std::string bytes;

	// Keeps the terminating zero, so "stop" travels as 5 bytes and "" as 1 byte. That is what
	// tells an empty string from a null text, which has 0 bytes.
	static Part text(const char *text) { return {text ? std::string(text, strlen(text) + 1) : std::string()}; }
	static Part integer(int value) { return {std::string(reinterpret_cast<const char *>(&value), sizeof value)}; }
	static Part boolean(bool value) { return {std::string(1, value ? 1 : 0)}; }
	static Part raw(std::string bytes) { return {std::move(bytes)}; }
};

struct Message
{
	// Stays -2 only in a message that was never filled in; receiveMessage() sets -1 when the first
	// part isn't the size of an int.
	int code = -2;
	std::vector<std::string> parts;  // raw bytes

	// The text of an argument part: none for an empty part.
	std::optional<std::string> text(size_t i) const
	{
		// An index past the end and an empty part both give nullopt, while a part holding just a
		// zero byte gives "".
		if (i >= parts.size() || parts[i].empty())
			return std::nullopt;
		// Reading through c_str() ends at the first zero byte, which drops the terminator that
		// Part::text() adds.
		return std::string(parts[i].c_str());
	}
	bool boolean(size_t i) const { return i < parts.size() && parts[i].size() == 1 && parts[i][0] != 0; }
	int32_t integer(size_t i) const
	{
		int32_t value = 0;
		// A missing part or one of another size reads as 0, so a test that expects 0 can't tell
		// those apart from a real 0. The copy avoids reading an unaligned integer from the
		// string's bytes.
		if (i < parts.size() && parts[i].size() == sizeof value)
			memcpy(&value, parts[i].data(), sizeof value);
		return value;
	}
	uint64_t unsigned64(size_t i) const
	{
		uint64_t value = 0;
		if (i < parts.size() && parts[i].size() == sizeof value)
			memcpy(&value, parts[i].data(), sizeof value);
		return value;
	}
	std::vector<std::string> texts() const
	{
		std::vector<std::string> all;
		for (size_t i = 0; i < parts.size(); ++i)
			all.push_back(text(i).value_or("(none)"));
		return all;
	}
};

// Collects all parts of one message: the first becomes the code, the others the arguments. Blocks
// until a part arrives or the socket's receive time-out passes; a failed receive gives nullopt,
// and parts already read are dropped.
inline std::optional<Message> receiveMessage(void *socket)
{
	Message message;
	bool first = true;
	for (;;) {
		zmq_msg_t part;
		zmq_msg_init(&part);
		if (zmq_msg_recv(&part, socket, 0) == -1) {
			zmq_msg_close(&part);
			return std::nullopt;
		}
		// The bytes and the "more" flag must be taken before zmq_msg_close(), which releases the
		// part's memory.
		std::string bytes(static_cast<char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
		bool more = zmq_msg_more(&part);
		zmq_msg_close(&part);
		if (first) {
			message.code = -1;
			if (bytes.size() == sizeof(int))
				memcpy(&message.code, bytes.data(), sizeof(int));
			first = false;
		} else {
			message.parts.push_back(bytes);
		}
		if (!more)
			return message;
	}
}

// A file that doesn't exist reads as an empty string, so a process that never wrote its log looks
// the same as one with an empty log.
inline std::string readFile(const std::string &path)
{
	std::ifstream file(path);
	std::stringstream contents;
	contents << file.rdbuf();
	return contents.str();
}

// How to launch the fixture. The chained setters return a reference to the same object, so a whole
// chain on a temporary can be passed to FixtureProcess, which takes its own copy.
struct LaunchOptions
{
	bool withEndpoints = true;
	bool withRunnerPipe = false;
	bool runnerPidIsOwn = false;
	// With an option that the harness also passes, these arguments make the fixture see the test's
	// value first and the harness's value last.
	std::vector<std::string> leadingArguments;  // before the endpoints
	std::vector<std::string> arguments;         // after them
	std::map<std::string, std::string> environment;
	std::string program = ZEL_FIXTURE_PATH;
	std::string controlEndpoint;  // empty: one in the private folder

	LaunchOptions &withoutEndpoints()
	{
		withEndpoints = false;
		return *this;
	}
	LaunchOptions &runnerPipe()
	{
		withRunnerPipe = true;
		return *this;
	}
	LaunchOptions &ownRunnerPid()
	{
		runnerPidIsOwn = true;
		return *this;
	}
	LaunchOptions &argument(std::string value)
	{
		arguments.push_back(std::move(value));
		return *this;
	}
	LaunchOptions &variable(const std::string &name, std::string value)
	{
		environment[name] = std::move(value);
		return *this;
	}
};

class FixtureProcess
{
public:
	// Prepares the folder, endpoint names and ZeroMQ context only; nothing runs until start() is
	// called.
	explicit FixtureProcess(LaunchOptions options = {}) : options(std::move(options))
	{
		// mkdtemp() replaces the X characters in place, so this has to be a writable array and not
		// a string literal.
		char folderTemplate[] = "/tmp/zel-lifecycle-XXXXXX";
		folder = mkdtemp(folderTemplate);
		// The parameter has the member's name and was moved from, so the options must be read
		// through this->.
		controlEndpoint = this->options.controlEndpoint.empty() ? "ipc://" + folder + "/control" : this->options.controlEndpoint;
		telemetryEndpoint = "ipc://" + folder + "/telemetry";
		context = zmq_ctx_new();
	}

	~FixtureProcess()
	{
		// A process that waitForExit() has reaped must not be signalled, as its number may already
		// belong to another process.
		if (pid > 0 && !exited) {
			kill(pid, SIGKILL);
			// Waiting after the kill leaves no zombie, and makes sure the process is gone before
			// its folder is removed.
			waitpid(pid, nullptr, 0);
		}
		if (runnerPipeWrite >= 0)
			close(runnerPipeWrite);
		// zmq_ctx_term() blocks until every socket is closed and its unsent messages are dealt
		// with. With no linger, a request still queued for a dead process is dropped and can't
		// hang the test.
		int noLinger = 0;
		for (void *socket : {control, telemetry})
			if (socket) {
				zmq_setsockopt(socket, ZMQ_LINGER, &noLinger, sizeof noLinger);
				zmq_close(socket);
			}
		zmq_ctx_term(context);
		std::filesystem::remove_all(folder);
	}

	// Launches the program and, with endpoints, connects to it. It returns without waiting for the
	// program to be ready. A failed ASSERT leaves only this method, not the calling test.
	void start()
	{
		int runnerPipe[2] = {-1, -1};
		if (options.withRunnerPipe) {
			ASSERT_EQ(pipe(runnerPipe), 0);
			// The flag belongs to the open pipe and not to the descriptor, so the fixture's
			// inherited read end is non-blocking too.
			fcntl(runnerPipe[0], F_SETFL, O_NONBLOCK);
			// The child also inherits the write end. If that copy survived execv(), the fixture
			// would hold its own pipe open and never see the end of file when closeRunnerPipe() is
			// called.
			fcntl(runnerPipe[1], F_SETFD, FD_CLOEXEC);
			runnerPipeWrite = runnerPipe[1];
		}
		std::string logPath = folder + "/log";
		std::string outputPath = folder + "/stdout";
		std::string errorPath = folder + "/stderr";
		pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			std::vector<std::string> arguments{options.program};
			arguments.insert(arguments.end(), options.leadingArguments.begin(), options.leadingArguments.end());
			if (options.withEndpoints) {
				arguments.insert(arguments.end(), {"--zel-control", controlEndpoint, "--zel-telemetry", telemetryEndpoint});
			}
			if (options.withRunnerPipe)
				arguments.insert(arguments.end(), {"--zel-runner-pipe", std::to_string(runnerPipe[0])});
			// getpid() runs in the child here, and execv() keeps the process number, so the
			// fixture is given its own number as the runner's.
			if (options.runnerPidIsOwn)
				arguments.insert(arguments.end(), {"--zel-runner-pid", std::to_string(getpid())});
			arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
			// Set before the test's own variables, which may therefore replace it.
			setenv("ZEL_FIXTURE_LOG", logPath.c_str(), 1);
			for (const auto &[name, value] : options.environment)
				setenv(name.c_str(), value.c_str(), 1);
			int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			dup2(output, 1);
			dup2(error, 2);
			// execv() takes a null-terminated array of pointers; these point into `arguments`,
			// which must not change from here on.
			std::vector<char *> argv;
			for (auto &argument : arguments)
				argv.push_back(argument.data());
			argv.push_back(nullptr);
			execv(argv[0], argv.data());
			// Reached only when execv() fails. _exit() skips the exit handlers and buffered output
			// inherited from the test program; the test sees exit code 127.
			_exit(127);
		}
		// The child has its own copy of the read end, so the parent's is no longer needed.
		if (runnerPipe[0] >= 0)
			close(runnerPipe[0]);
		if (options.withEndpoints)
			connect();
	}

	// Waits for the process to end; its wait status, or nullopt after the time-out.
	std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20))
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < deadline) {
			int status = 0;
			// Polls without blocking, every 10 ms. After a time-out the process is still unreaped,
			// so a later call can wait again; after a status has been returned, another call finds
			// nothing and runs into its time-out.
			pid_t waited = waitpid(pid, &status, WNOHANG);
			if (waited == pid) {
				exited = true;
				return status;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return std::nullopt;
	}

	std::optional<Message> request(int code, const std::vector<Part> &parts = {})
	{
		return requestRaw(Part::integer(code), parts);
	}

	// Sends the code and its arguments as one multi-part message, then waits for the reply. The
	// socket is a ZMQ_REQ, which must alternate sending and receiving: after a reply that timed
	// out, the next request fails to send and gives nullopt.
	std::optional<Message> requestRaw(const Part &codePart, const std::vector<Part> &parts)
	{
		int flags = parts.empty() ? 0 : ZMQ_SNDMORE;
		if (zmq_send(control, codePart.bytes.data(), codePart.bytes.size(), flags) == -1)
			return std::nullopt;
		for (size_t i = 0; i < parts.size(); ++i)
			if (zmq_send(control, parts[i].bytes.data(), parts[i].bytes.size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0) == -1)
				return std::nullopt;
		return receiveMessage(control);
	}

	// The next telemetry message other than the heartbeat, or nullopt after the time-out.
	std::optional<Message> nextTelemetry(std::chrono::milliseconds timeout = std::chrono::seconds(5), bool skipStats = true)
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < deadline) {
			zmq_pollitem_t item{telemetry, 0, ZMQ_POLLIN, 0};
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			// The time left can round down to 0 or have gone negative by now, and zmq_poll() takes
			// -1 as "wait for ever"; hence at least 1 ms.
			if (zmq_poll(&item, 1, std::max<long>(1, left.count())) <= 0)
				continue;
			auto message = receiveMessage(telemetry);
			if (message && (!skipStats || message->code != ZelTelemetryStats))
				return message;
		}
		return std::nullopt;
	}

	// Every non-heartbeat message until `lastCode` arrives (included).
	std::vector<Message> telemetryUntil(int lastCode)
	{
		std::vector<Message> messages;
		// The time-out starts afresh for each message. If one passes first, the list ends without
		// `lastCode`.
		while (auto message = nextTelemetry()) {
			messages.push_back(*message);
			if (message->code == lastCode)
				break;
		}
		return messages;
	}

	// Waits until the subscription has reached the publisher (the heartbeat arrives).
	void waitForHeartbeat()
	{
		// The heartbeat must be the first message received, so call this before causing other
		// telemetry.
		auto message = nextTelemetry(std::chrono::seconds(10), false);
		ASSERT_TRUE(message.has_value());
		ASSERT_EQ(message->code, ZelTelemetryStats);
	}

	void closeRunnerPipe()
	{
		close(runnerPipeWrite);
		// Keeps the destructor from closing the same descriptor number again, which might be
		// another file by then.
		runnerPipeWrite = -1;
	}

	std::vector<std::string> log() const
	{
		std::vector<std::string> lines;
		std::istringstream contents(readFile(folder + "/log"));
		for (std::string line; std::getline(contents, line);)
			lines.push_back(line);
		return lines;
	}
	std::string standardOutput() const { return readFile(folder + "/stdout"); }
	std::string standardError() const { return readFile(folder + "/stderr"); }
	pid_t processId() const { return pid; }

	std::string folder;
	std::string controlEndpoint;
	std::string telemetryEndpoint;

private:
	void connect()
	{
		control = zmq_socket(context, ZMQ_REQ);
		telemetry = zmq_socket(context, ZMQ_SUB);
		// 20 s, in milliseconds. Only the control socket needs it, as nextTelemetry() polls before
		// it receives.
		int timeout = 20000;
		zmq_setsockopt(control, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
		// An empty prefix subscribes to every message. Those published before the subscription
		// arrives are lost.
		zmq_setsockopt(telemetry, ZMQ_SUBSCRIBE, "", 0);
		zmq_connect(control, controlEndpoint.c_str());
		zmq_connect(telemetry, telemetryEndpoint.c_str());
	}

	LaunchOptions options;
	pid_t pid = -1;
	bool exited = false;
	int runnerPipeWrite = -1;
	void *context = nullptr;
	void *control = nullptr;
	void *telemetry = nullptr;
};

// False as well for a process that timed out or was ended by a signal.
inline bool exitedCleanly(std::optional<int> status)
{
	return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The lines of `log` in order, as a subsequence (other lines may come between).
inline bool containsInOrder(const std::vector<std::string> &log, const std::vector<std::string> &expected)
{
	// `next` is the index of the line still to be found: for the log a, x, b and the expected a, b
	// it goes 1, 1, 2, which equals the size. An empty `expected` always matches.
	size_t next = 0;
	for (const auto &line : log)
		if (next < expected.size() && line == expected[next])
			++next;
	return next == expected.size();
}

inline bool contains(const std::vector<std::string> &log, const std::string &line)
{
	return std::find(log.begin(), log.end(), line) != log.end();
}

inline std::string joined(const std::vector<std::string> &lines)
{
	std::string all;
	for (const auto &line : lines)
		all += line + " | ";
	return all;
}

}
