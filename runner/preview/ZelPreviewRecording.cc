// runner/preview/ZelPreviewRecording.cc
#include "runner/preview/ZelPreviewRecording.h"

#include <cstdio>

namespace zel::preview::detail {

namespace {

// Seventeen significant digits let a replay read back the exact same double: 0.1 is written as
// 0.10000000000000001. The longest such text is 24 characters, so the buffer never truncates.
std::string number(double value)
{
	char text[40];
	std::snprintf(text, sizeof text, "%.17g", value);
	return text;
}

}  // namespace

void Recording::start(double rate, const std::vector<int> &keysHeld,
	const std::vector<std::pair<std::string, std::string>> &values)
{
	// Set before the calls to `key` and `input` below, since `add` drops events while inactive and
	// divides by `fps`.
	active = true;
	fps = rate;
	stopped.clear();
	lines = "{\"type\": \"recording\", \"fps\": " + number(rate) + "}\n";
	for (int code : keysHeld)
		key(0, code, true);
	for (const auto &[name, value] : values)
		input(0, name, value);
}

// `fields` holds ready-made JSON members without braces. Frame 45 at 30 fps gets the time 1.5.
void Recording::add(long frame, const char *type, const std::string &fields)
{
	if (!active)
		return;
	std::string line = std::string("{\"type\": \"") + type + "\", \"frame\": " + std::to_string(frame) + ", \"time\": "
		+ number(double(frame) / fps) + ", " + fields + "}\n";
	// Checked before appending, so the text never ends in a partial line; the events up to here
	// stay available.
	if (lines.size() + line.size() > largestRecording) {
		active = false;
		stopped = "The recording stopped at frame " + std::to_string(frame) + ": it reached "
			+ std::to_string(largestRecording >> 20) + " MiB, as much as a replay reads";
		return;
	}
	lines += line;
}

void Recording::mouse(long frame, const MouseEvent &event)
{
	add(frame, "mouse", "\"x\": " + number(event.x) + ", \"y\": " + number(event.y) + ", \"down\": "
		+ (event.down ? "true" : "false"));
}

void Recording::key(long frame, int code, bool down)
{
	add(frame, "key", "\"code\": " + std::to_string(code) + ", \"down\": " + (down ? "true" : "false"));
}

// `value` goes in unquoted, so it must already be JSON; only `name` is turned into a JSON string
// here.
void Recording::input(long frame, const std::string &name, const std::string &value)
{
	add(frame, "input", "\"name\": " + jsonString(name) + ", \"value\": " + value);
}

}  // namespace zel::preview::detail
