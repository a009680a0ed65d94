// runner/zelrun/ZelRunPortsAndMonitor.cc: zelrun ports and zelrun monitor: what a composition
// publishes, and its telemetry as it comes.
#include "runner/zelrun/ZelRun.h"

#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace zel::run {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Details on one short line; text that is not JSON is shown as it came.
std::string compactJson(const std::string &text)
{
	json_object *parsed = json_tokener_parse(text.c_str());
	if (!parsed)
		return text;
	std::string compact = json_object_to_json_string_ext(parsed, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	json_object_put(parsed);
	return compact;
}

}  // namespace

int ports(const Common &common)
{
	validate(common, nullptr);
	zel::Runner runner(runnerOptions(common, true));
	auto show = [](const char *title, const std::vector<zel::PublishedPort> &list) {
		std::printf("%s\n", title);
		if (list.empty())
			std::printf("  (none)\n");
		size_t nameWidth = 0, typeWidth = 0;
		for (const zel::PublishedPort &port : list) {
			nameWidth = std::max(nameWidth, port.name.size());
			typeWidth = std::max(typeWidth, port.type.size());
		}
		for (const zel::PublishedPort &port : list) {
			std::printf("  %-*s  %-*s", int(nameWidth), port.name.c_str(), int(typeWidth), port.type.c_str());
			if (port.value)
				std::printf("  value %s", port.value->c_str());
			std::printf("  details %s\n", compactJson(port.details).c_str());
		}
	};
	show("Published inputs:", runner.publishedInputs());
	show("Published outputs:", runner.publishedOutputs());
	flushStandardOutput();
	runner.stop();
	return 0;
}

namespace {

// Whether standard output is a pipe or socket whose reader has gone: nothing written would
// arrive, so an idle monitor ends too (`zelrun monitor | head -1`).
bool readerGone()
{
	pollfd item = {STDOUT_FILENO, 0, 0};
	return poll(&item, 1, 0) > 0 && (item.revents & (POLLERR | POLLHUP));
}

}  // namespace

int monitor(const Common &common, double seconds, bool json, bool heartbeat, bool fire)
{
	validate(common, nullptr);
	if (!(seconds >= 0) || seconds > longestMonitor)
		throw usageError("--seconds must be 0 (until interrupted) or more, and at most 1000000000");
	zel::Runner runner(runnerOptions(common, false));
	runner.waitForTelemetry();
	// A heartbeat a millisecond is for machines; half a second is readable and cheap.
	runner.slowHeartbeat();
	runner.subscribeToAllTelemetry("");
	runner.clearTelemetry();
	if (fire)
		runner.firePublishedInputPortEvent(runner.getPublishedInputPortNames());
	Clock::time_point start = Clock::now();
	Clock::time_point end = seconds > 0 ? start + std::chrono::milliseconds(long(seconds * 1000)) : Clock::time_point::max();
	// Ctrl-C is how a monitor without --seconds ends: a normal end, with status 0.
	while (!interrupted() && Clock::now() < end) {
		std::optional<zel::TelemetryMessage> message;
		try {
			message = runner.nextTelemetry(100ms);
		} catch (const RunnerError &error) {
			if (error.kind() == RunnerError::Kind::interrupted)
				break;
			throw;
		}
		if (!message) {
			if (readerGone())
				break;
			continue;
		}
		if (message->code == zel::runner::Telemetry::stats && !heartbeat)
			continue;
		double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
		if (json)
			std::printf("%s\n", message->toJson(elapsed).c_str());
		else
			std::printf("%9.3f  %s\n", elapsed, message->describe().c_str());
		try {
			flushStandardOutput();
		} catch (const RunnerError &error) {
			// The reader went away (`| head`): as other tools do, end quietly.
			if (error.kind() != RunnerError::Kind::readerGone)
				throw;
			break;
		}
		if (message->code == zel::runner::Telemetry::stopRequested)
			break;
	}
	runner.stop();
	return 0;
}

}  // namespace zel::run
