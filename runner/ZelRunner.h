// runner/ZelRunner.h: the runner library. A Runner launches a composition executable as a
// child process, connected over ZeroMQ endpoints in a private folder, drives it with typed
// control requests, receives its telemetry, reads the images it exports, and stops it.
//
// Every wait is bounded. A composition that does not answer within the time allowed gives
// RunnerError (timeout); one that exits or is killed gives RunnerError (died) with its exit
// status and the last lines it printed. One thread at a time makes control requests; the
// telemetry callback runs on the Runner's own telemetry thread.
//
// The composition runs in a process group of its own, so a Ctrl-C typed at the terminal
// reaches the runner only, and the runner decides how the composition ends.
#pragma once

#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerImage.h"
#include "runner/ZelRunnerWire.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zel {

struct RunnerOptions {
	// The composition executable.
	std::string executable;
	// Start with node instances uninitialised and triggers stopped, until unpause().
	bool startPaused = false;
	// How long a control request may wait for its reply; also how long the composition
	// may take to come up and to stop.
	std::chrono::milliseconds answerTimeout{10000};
	// Called with each line the composition prints (standard output and error), on a
	// thread of the Runner's; the lines are kept for error reports either way.
	std::function<void(const std::string &)> outputLine;
	// A descriptor that becomes readable when the caller wants every wait to end, such as
	// the read end of a self-pipe that a SIGINT handler writes to; -1 for none. Once it is
	// readable, waiting calls throw RunnerError (interrupted) within a few milliseconds and
	// stop() ends the composition within about a second. The runner never reads from it.
	int interruptFd = -1;
	// The composition's loadable library (libshadertoy.so, say), to run it inside this
	// process instead of launching `executable`, which then only names it in messages. Its
	// event loop runs on a thread of the Runner's; one such composition at a time in a
	// process. The same requests drive it; stopping it cannot kill it, so a composition that
	// does not stop when asked is left running (stop() says so) until the process ends.
	std::string inProcessLibrary;
};

// `name` in the folder of this program's own executable, where zelrun finds the compositions
// and the preview module built with it; `name` itself when that folder cannot be read.
std::string besideThisProgram(const char *name);

// The options for the composition `executable`, or when that is empty for `defaultName`
// beside this program (ZelRunnerOptions.cc). Throws RunnerError (launch) when there is no
// such composition beside it, naming where it looked and the option that names another.
RunnerOptions compositionOptions(const std::string &executable, const char *defaultName, bool paused,
	double timeoutSeconds, int interruptFd);

// One telemetry message, decoded. Which fields are filled depends on the code.
struct TelemetryMessage {
	runner::Telemetry code = runner::Telemetry::stats;
	std::string compositionIdentifier;  // node and port messages, dropped events
	std::string identifier;             // node or port identifier, or published port name
	bool event = false;                 // the port received or sent an event
	bool data = false;                  // the port received or sent data
	std::string summary;                // data summary (may be empty)
	std::string message;                // error text
	uint64_t userMicroseconds = 0;      // heartbeat: CPU time of the composition
	uint64_t systemMicroseconds = 0;

	// The message as one readable line, and as one line of JSON.
	std::string describe() const;
	std::string toJson(double elapsedSeconds) const;
};

// The name, type and details of a published port; `value` is its current value as JSON
// when it was asked for.
struct PublishedPort {
	std::string name;
	std::string type;
	std::string details;
	std::optional<std::string> value;
};

// A request as Runner::requests sends it: its code and its argument parts.
struct RunnerRequest {
	runner::Request code;
	std::vector<runner::Part> parts;
};

class Runner {
public:
	// Launches the composition and waits until it answers. Throws RunnerError (launch) for
	// a missing or non-executable file or one that cannot be started, (died) when it exits
	// before answering, (timeout) when it does not answer.
	explicit Runner(RunnerOptions options);
	// Stops the composition if it still runs (killing it if it will not stop) and removes
	// the private folder. Never throws.
	~Runner();
	Runner(const Runner &) = delete;
	Runner &operator=(const Runner &) = delete;

	pid_t pid() const;
	const std::string &executable() const;

	// Asks the composition to stop and waits for it to exit; kills it if it does not within
	// the answer time-out. Safe to call more than once. Returns the exit description
	// ("exited with status 0"). Throws nothing. After an interrupt, or once a request has
	// gone unanswered for the whole answer time-out, it acts as stopNow() instead.
	std::string stop();
	// Ends the composition within about a second: asks it to stop (unless it has already
	// failed to answer), then closes the runner pipe and sends SIGTERM, and finally SIGKILL.
	// A composition that had to be killed cannot remove its shared-memory surfaces; those
	// the runner has read from it (and its user owns) are removed for it. Throws nothing.
	std::string stopNow();
	// Whether the composition process is still alive.
	bool isRunning();
	// Throws RunnerError (died) when the composition has exited or been killed.
	void throwIfDied();
	// The last lines the composition printed (at most about 50), one string.
	std::string outputTail() const;
	// Waits (at most `limit`) until what the composition has printed so far has been read
	// into the lines below: what it printed before a telemetry message is there after it.
	void waitForOutput(std::chrono::milliseconds limit);
	// The number of lines printed so far, and the lines printed after such a count.
	size_t outputLineCount() const;
	std::vector<std::string> outputLinesSince(size_t count) const;

	// Control requests (the composition identifier "" is the top-level composition).
	void stopComposition(int timeoutSeconds, bool isBeingReplaced, bool isLastInProcess);
	void pause();
	void unpause();
	void setPortValue(const std::string &compositionIdentifier, const std::string &portIdentifier, const std::string &json);
	std::optional<std::string> getInputPortValue(const std::string &compositionIdentifier, const std::string &portIdentifier, bool interprocess);
	std::optional<std::string> getOutputPortValue(const std::string &compositionIdentifier, const std::string &portIdentifier, bool interprocess);
	std::optional<std::string> getInputPortSummary(const std::string &compositionIdentifier, const std::string &portIdentifier);
	std::optional<std::string> getOutputPortSummary(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void fireTriggerPortEvent(const std::string &compositionIdentifier, const std::string &portIdentifier);
	std::vector<std::string> getPublishedInputPortNames();
	std::vector<std::string> getPublishedOutputPortNames();
	std::vector<std::string> getPublishedInputPortTypes();
	std::vector<std::string> getPublishedInputPortDetails();
	std::vector<std::string> getPublishedOutputPortTypes();
	std::vector<std::string> getPublishedOutputPortDetails();
	void firePublishedInputPortEvent(const std::vector<std::string> &names);
	void setPublishedInputPortValues(const std::vector<std::pair<std::string, std::string>> &namesAndJson);
	// Both of the above in one round trip: the values are set, then the named inputs fired.
	void setAndFirePublishedInputPorts(const std::vector<std::pair<std::string, std::string>> &namesAndJson,
		const std::vector<std::string> &names);
	std::optional<std::string> getPublishedInputPortValue(const std::string &name, bool interprocess);
	std::optional<std::string> getPublishedOutputPortValue(const std::string &name, bool interprocess);
	void slowHeartbeat();
	std::optional<std::string> subscribeToInputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	std::optional<std::string> subscribeToOutputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void unsubscribeFromInputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void unsubscribeFromOutputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier);
	void subscribeToEventTelemetry(const std::string &compositionIdentifier);
	void unsubscribeFromEventTelemetry(const std::string &compositionIdentifier);
	void subscribeToAllTelemetry(const std::string &compositionIdentifier);
	void unsubscribeFromAllTelemetry(const std::string &compositionIdentifier);

	// The published inputs and outputs with their types and details (inputs with values).
	std::vector<PublishedPort> publishedInputs();
	std::vector<PublishedPort> publishedOutputs();

	// Telemetry. Without a callback, messages wait in a queue (the oldest are dropped past
	// a bound) for nextTelemetry; with one, each later message goes to the callback
	// instead (what was queued before stays queued). Once setTelemetryCallback returns, the
	// previous callback is not running and is not called again; a callback must not call
	// setTelemetryCallback itself.
	void setTelemetryCallback(std::function<void(const TelemetryMessage &)> callback);
	std::optional<TelemetryMessage> nextTelemetry(std::chrono::milliseconds timeout);
	void clearTelemetry();
	// Waits until the first telemetry message has arrived, which shows that the
	// subscription is live (messages published before that are lost). Throws RunnerError
	// (timeout or died).
	void waitForTelemetry();

	// Reads a published output that holds an image, through the interprocess form.
	// Nothing when the output holds no image.
	std::optional<RunnerImage> readPublishedOutputImage(const std::string &name);
	// The same with the surface's pixels copied as they are, to convert later (on another
	// thread, say) with imageFromSurfacePixels.
	std::optional<SurfacePixels> readPublishedOutputSurface(const std::string &name);
	// The same into `into`, reusing its buffer; false when the output holds no image.
	bool readPublishedOutputSurface(const std::string &name, SurfacePixels &into);
	// Holds the surface of a published output that holds an image instead of copying it: the
	// composition leaves it as it is until the HeldSurface is released, and draws into other
	// surfaces meanwhile. An empty one when the output holds no image.
	HeldSurface holdPublishedOutputSurface(const std::string &name);
	// The same with the next frame's inputs set and fired in the same round trip, and without
	// waiting for telemetry first: the composition waits (up to `wait`) for the output to be
	// updated by the inputs fired last, holds its surface, fires `names` (none: nothing is
	// fired). The values are set before the wait. `updated` says whether the
	// update came in time; when it did not, nothing was fired. Failures are thrown.
	HeldSurface holdUpdatedPublishedOutputSurfaceThenFire(const std::string &name,
		const std::vector<std::pair<std::string, std::string>> &namesAndJson, const std::vector<std::string> &names,
		std::chrono::milliseconds wait, bool &updated);

	// Sends any request and returns the reply's parts, for requests without a typed call.
	std::vector<runner::Part> request(runner::Request code, const std::vector<runner::Part> &parts);
	// Sends the requests one after another, each without waiting for the reply to the one
	// before, and returns their replies' parts in the same order. The composition answers in
	// order, so they cost one round trip together instead of one each.
	std::vector<std::vector<runner::Part>> requests(const std::vector<RunnerRequest> &batch);

private:
	struct State;
	std::unique_ptr<State> state;
};

}  // namespace zel
