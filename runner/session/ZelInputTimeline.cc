// runner/session/ZelInputTimeline.cc
#include "runner/session/ZelInputTimeline.h"

#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerInput.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace zel {

namespace {

// Frame numbers stay exact in a double up to here, as everywhere frames are numbered.
constexpr long largestTimelineFrame = 1L << 53;
// Positions beyond this are no position on any image (the preview takes as much).
constexpr double farthestMouse = 1e6;
// A time beyond this (about 31 years) would overflow a frame number at any rate.
constexpr double latestTime = 1e9;

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Builds the usage error for one line of the timeline and returns it rather than throwing, so a
// helper given one writes `throw fail(...)` and the compiler sees that the path ends there.
class LineError {
public:
	LineError(const std::string &path, long line) : path(path), line(line) {}
	RunnerError operator()(const std::string &why) const
	{
		return usageError("--timeline " + path + ": line " + std::to_string(line) + ": " + why);
	}

private:
	// A reference, not a copy: the path must outlive the object. The constructor below makes one
	// per line from its own `file` member.
	const std::string &path;
	long line;
};

// Carriage returns count as blanks because lines are split at '\n' alone, so a file with CRLF
// endings reads the same. Text of blanks only gives an empty string.
std::string trimmed(const std::string &text)
{
	size_t start = text.find_first_not_of(" \t\r");
	if (start == std::string::npos)
		return "";
	return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// A whole number of frames, 0 … 2^53.
long frameNumber(double value, const LineError &fail)
{
	// Written as "not within the range" so that NaN, which fails every comparison, is refused too.
	// The range is settled before the cast, which would be undefined for a value no long can hold.
	if (!(value >= 0 && value <= double(largestTimelineFrame)) || value != std::floor(value))
		throw fail("frame must be a whole number from 0 to " + std::to_string(largestTimelineFrame));
	return long(value);
}

double eventTime(double value, const LineError &fail)
{
	if (!(value >= 0 && value <= latestTime))
		throw fail("time must be a number of seconds from 0 to 1e9");
	return value;
}

double position(double value, const char *axis, const LineError &fail)
{
	// The explicit finite test is what stops NaN, since NaN > farthestMouse is false. Negative
	// positions pass, down to minus a million.
	if (!std::isfinite(value) || std::fabs(value) > farthestMouse)
		throw fail(std::string(axis) + " must be a number of pixels within a million of the image");
	return value;
}

int keyCode(double value, const LineError &fail)
{
	// 65 passes, 65.5 and 256 do not; NaN fails the range as well, so the cast to int is always of
	// a whole number in range.
	if (!(value >= 0 && value <= 255) || value != std::floor(value))
		throw fail("code must be a key code from 0 to 255 (the browser's keyCode, as the site numbers keys)");
	return int(value);
}

// The fields of one event, by name, as text (JSON lines give them as JSON, CSV as cells).
struct Fields {
	// Empty cells are never stored here, so has() answers false for them.
	std::map<std::string, std::string> text;      // CSV cells, as written
	// json-c hands a JSON null over as a null pointer, so a null member counts as present for
	// has() and is then refused by the type checks of the field readers.
	std::map<std::string, json_object *> json;    // JSON members (owned by the line's object)
	bool fromJson = false;

	bool has(const std::string &name) const { return fromJson ? json.count(name) > 0 : text.count(name) > 0; }
};

// The caller must have asked has() first: at() on a missing name would throw a plain
// std::out_of_range instead of an error naming the line.
double numberField(const Fields &fields, const std::string &name, const LineError &fail)
{
	if (fields.fromJson) {
		json_object *value = fields.json.at(name);
		// Checked before reading because json_object_get_double converts other types quietly; the
		// text "12" would otherwise come back as 12.
		if (!json_object_is_type(value, json_type_int) && !json_object_is_type(value, json_type_double))
			throw fail(name + " must be a number");
		return json_object_get_double(value);
	}
	const std::string &cell = fields.text.at(name);
	// strtod sets errno on a range error but never clears it, so an old value would look like a
	// failure here.
	errno = 0;
	char *end = nullptr;
	double value = std::strtod(cell.c_str(), &end);
	// `*end` refuses trailing text such as 12px, and ERANGE refuses 1e999. strtod still accepts
	// nan and inf, which the callers' range checks turn away.
	if (cell.empty() || *end || errno == ERANGE)
		throw fail(name + " must be a number, not \"" + cell + "\"");
	return value;
}

bool booleanField(const Fields &fields, const std::string &name, const LineError &fail)
{
	if (fields.fromJson) {
		json_object *value = fields.json.at(name);
		if (!json_object_is_type(value, json_type_boolean))
			throw fail(name + " must be true or false");
		return json_object_get_boolean(value);
	}
	// Only these four exact spellings count, in lower case.
	const std::string &cell = fields.text.at(name);
	if (cell == "true" || cell == "1")
		return true;
	if (cell == "false" || cell == "0")
		return false;
	throw fail(name + " must be true or false, not \"" + cell + "\"");
}

// One event from its fields; nullopt for the recording's own line (its rate).
std::optional<TimelineEvent> eventOf(const Fields &fields, const LineError &fail, std::optional<double> &fps)
{
	static const std::set<std::string> known = {"type", "frame", "time", "x", "y", "down", "code", "name", "value", "fps"};
	std::vector<std::string> names;
	if (fields.fromJson)
		for (const auto &[name, value] : fields.json)
			names.push_back(name);
	else
		for (const auto &[name, value] : fields.text)
			names.push_back(name);
	// An unknown name stops the run, so a misspelt field is not silently ignored. A known field
	// that the event's type does not use, such as x on a key event, is accepted and left unread.
	for (const std::string &name : names)
		if (!known.count(name))
			throw fail("an event has no field " + name + " (it has type, frame, time, x, y, down, code, name, value)");
	if (!fields.has("type"))
		throw fail("the event has no type (mouse, key or input)");
	std::string type;
	if (fields.fromJson) {
		json_object *value = fields.json.at("type");
		if (!json_object_is_type(value, json_type_string))
			throw fail("type must be mouse, key or input");
		type = json_object_get_string(value);
	} else
		type = fields.text.at("type");
	// Tests presence only; the readers below check types and ranges. It must run before them, as
	// they rely on the field being there.
	auto need = [&](std::initializer_list<const char *> required) {
		for (const char *name : required)
			if (!fields.has(name))
				throw fail("a " + type + " event needs " + name);
	};
	// Handled before the frame and time checks, since this line needs neither. The rate goes out
	// through `fps`; with several such lines the last one stands, and it holds for events above it
	// too because frames are worked out only in place().
	if (type == "recording") {
		need({"fps"});
		double rate = numberField(fields, "fps", fail);
		if (!(rate >= 0.001 && rate <= 1000))
			throw fail("fps must be between 0.001 and 1000");
		fps = rate;
		return std::nullopt;
	}
	TimelineEvent event;
	if (fields.has("frame"))
		event.frame = frameNumber(numberField(fields, "frame", fail), fail);
	if (fields.has("time"))
		event.time = eventTime(numberField(fields, "time", fail), fail);
	// Tests whether the optionals are set, not their values, so frame 0 or time 0 is enough.
	if (!event.frame && !event.time)
		throw fail("the event has neither frame nor time");
	if (type == "mouse") {
		need({"x", "y", "down"});
		event.kind = TimelineEvent::Kind::mouse;
		event.x = position(numberField(fields, "x", fail), "x", fail);
		event.y = position(numberField(fields, "y", fail), "y", fail);
		event.down = booleanField(fields, "down", fail);
	} else if (type == "key") {
		need({"code", "down"});
		event.kind = TimelineEvent::Kind::key;
		event.code = keyCode(numberField(fields, "code", fail), fail);
		event.down = booleanField(fields, "down", fail);
	} else if (type == "input") {
		need({"name", "value"});
		event.kind = TimelineEvent::Kind::input;
		if (fields.fromJson) {
			json_object *name = fields.json.at("name");
			if (!json_object_is_type(name, json_type_string))
				throw fail("name must be the published input's name, as text");
			event.name = json_object_get_string(name);
			// The value is kept as compact JSON text whatever its type, the same form the CSV
			// branch produces, so later code need not know which format it came from.
			event.value = json_object_to_json_string_ext(fields.json.at("value"), JSON_C_TO_STRING_PLAIN);
		} else {
			event.name = fields.text.at("name");
			const std::string &cell = fields.text.at("value");
			// The parser returns a null pointer both for a failure and for the literal null, hence
			// the separate test for the cell's text below. The serialised text belongs to its JSON
			// object; the temporary one lives until the assignment has copied it.
			JsonPtr parsed(json_tokener_parse(cell.c_str()), json_object_put);
			// A cell that is not JSON is text: 'hello' stands for "hello".
			event.value = parsed || cell == "null" ? (parsed ? json_object_to_json_string_ext(parsed.get(), JSON_C_TO_STRING_PLAIN) : "null")
				: json_object_to_json_string_ext(JsonPtr(json_object_new_string(cell.c_str()), json_object_put).get(), JSON_C_TO_STRING_PLAIN);
		}
		// Reached by JSON lines with an empty string; an empty CSV cell has already failed need().
		if (event.name.empty())
			throw fail("name must be the published input's name, not empty");
	} else
		throw fail("type must be mouse, key or input, not \"" + type + "\"");
	return event;
}

// The cells of one CSV line: commas between, double quotes around a cell that holds one
// (a quote inside doubled).
std::vector<std::string> csvCells(const std::string &line, const LineError &fail)
{
	// Starts with one cell, and each comma outside quotes adds another: `input,,3,"a,b"` gives
	// four cells, the second empty.
	std::vector<std::string> cells(1);
	bool quoted = false;
	for (size_t i = 0; i < line.size(); ++i) {
		char c = line[i];
		if (quoted) {
			// The doubled quote has to be tested before the closing one, or the first of the pair
			// would end the cell. `"{""a"":1}"` comes out as {"a":1}.
			if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
				cells.back() += '"';
				++i;
			} else if (c == '"')
				quoted = false;
			else
				cells.back() += c;
		} else if (c == '"')
			quoted = true;
		else if (c == ',')
			cells.emplace_back();
		else
			cells.back() += c;
	}
	if (quoted)
		throw fail("a quoted cell is not closed");
	for (std::string &cell : cells)
		cell = trimmed(cell);
	return cells;
}

}  // namespace

// Reads every line and throws at the first bad one. Events are kept in file order with no final
// frame; place() must follow before at() has anything to apply.
InputTimeline::InputTimeline(const std::string &text, const std::string &path) : file(path)
{
	std::vector<std::string> header;
	bool csv = false, decided = false;
	// A byte-order mark, as spreadsheets write one at the start of a CSV file, is no part of it.
	size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
	// A text ending in a newline gives one last empty line, which is skipped; after it `start`
	// passes size() and the loop ends. Skipped lines are counted too, so errors show the number an
	// editor would.
	for (long number = 1; start <= text.size(); ++number) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = trimmed(text.substr(start, end - start));
		start = end + 1;
		LineError fail(file, number);
		if (line.empty() || line[0] == '#')
			continue;
		if (!decided) {
			decided = true;
			// The first line that is neither empty nor a comment settles the format for the whole
			// file. '[' counts as JSON so that an array is reported as not being an object, rather
			// than as a bad CSV header.
			csv = line[0] != '{' && line[0] != '[';
			if (csv) {
				header = csvCells(line, fail);
				// Cells are stored by column name, so with a repeated name one column would
				// overwrite the other.
				std::set<std::string> seen;
				for (const std::string &name : header)
					if (!seen.insert(name).second)
						throw fail("the header names " + name + " twice");
				if (!seen.count("type"))
					throw fail("the CSV header names no type column (it names the columns: type, frame, time, x, y, "
						"down, code, name, value)");
				continue;
			}
		}
		Fields fields;
		// Declared outside the branch because `fields.json` borrows its members; it has to live
		// until eventOf has returned.
		JsonPtr object(nullptr, json_object_put);
		if (csv) {
			std::vector<std::string> cells = csvCells(line, fail);
			if (cells.size() != header.size())
				throw fail("it has " + std::to_string(cells.size()) + " cells, the header " + std::to_string(header.size()));
			// Leaving out empty cells lets one header serve every type of event: a key row simply
			// leaves x and y blank.
			for (size_t i = 0; i < cells.size(); ++i)
				if (!cells[i].empty())
					fields.text[header[i]] = cells[i];
		} else {
			json_tokener *tokener = json_tokener_new();
			object.reset(json_tokener_parse_ex(tokener, line.c_str(), int(line.size())));
			// The parser stops at the closing brace, so `{"frame":1} x` parses without error;
			// comparing the end with the line's length catches the rest.
			bool whole = object && json_tokener_get_error(tokener) == json_tokener_success
				&& size_t(json_tokener_get_parse_end(tokener)) == line.size();
			std::string why = json_tokener_error_desc(json_tokener_get_error(tokener));
			// Freed before any throw below, as nothing else owns the tokener.
			json_tokener_free(tokener);
			if (!whole)
				throw fail("not a JSON object (" + (object ? std::string("text after it") : why) + ")");
			if (!json_object_is_type(object.get(), json_type_object))
				throw fail("not a JSON object");
			fields.fromJson = true;
			json_object_object_foreach(object.get(), key, value) fields.json[key] = value;
		}
		if (std::optional<TimelineEvent> event = eventOf(fields, fail, recordedFps)) {
			event->line = number;
			parsed.push_back(std::move(*event));
		}
	}
}

InputTimeline InputTimeline::read(const std::string &path, int interruptFd)
{
	std::string text = readInputText(path, largestTimeline, "timeline", interruptFd);
	return InputTimeline(text, path);
}

// Works from `parsed` each time and rebuilds the placed lists, so it can be called again with
// another rate or scale.
void InputTimeline::place(double fps, double scale)
{
	mouseScale = scale;
	bool byFrame = !recordedFps || *recordedFps == fps;
	std::vector<std::pair<long, size_t>> order;
	for (size_t i = 0; i < parsed.size(); ++i) {
		const TimelineEvent &event = parsed[i];
		// Frame numbers are used when the rates match or no recorded rate is known; otherwise the
		// time decides. An event with frame 30 and time 1 recorded at 30 fps lands on frame 60 at
		// 60 fps, but without a time it stays on 30.
		double at = event.frame && (byFrame || !event.time) ? double(*event.frame) : std::round(*event.time * fps);
		if (!(at <= double(largestTimelineFrame)))
			throw usageError("--timeline " + file + ": line " + std::to_string(event.line)
				+ ": the time falls beyond the last frame number at --fps " + std::to_string(fps));
		order.emplace_back(long(at), i);
	}
	// Stable, so events on the same frame keep their order in the file.
	std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
	placed.clear();
	placedFrame.clear();
	anyMouse = anyKey = false;
	// A press ends its frame for the events of its kind after it, as the preview applies them.
	long mouseFree = 0, keysFree = 0;
	std::vector<std::pair<long, size_t>> deferred;
	bool mouseDown = false;
	std::set<int> keysDown;
	for (auto [frame, index] : order) {
		const TimelineEvent &event = parsed[index];
		if (event.kind == TimelineEvent::Kind::mouse) {
			anyMouse = true;
			// A press and release both on frame 10 become a press on 10 and a release on 11. Left
			// together, at(10) would apply both and show the button up.
			frame = std::max(frame, mouseFree);
			if (event.down && !mouseDown)
				mouseFree = frame + 1;
			mouseDown = event.down;
		} else if (event.kind == TimelineEvent::Kind::key) {
			anyKey = true;
			frame = std::max(frame, keysFree);
			// Only a new press holds back what follows; a repeated "down" for a held key does not.
			// The limit is shared by all codes, so keys 65 and 66 pressed on frame 10 land on 10
			// and 11.
			if (event.down && !keysDown.count(event.code))
				keysFree = frame + 1;
			if (event.down)
				keysDown.insert(event.code);
			else
				keysDown.erase(event.code);
		}
		deferred.emplace_back(frame, index);
	}
	// Moved on, an event may now follow events of another kind placed after it.
	std::stable_sort(deferred.begin(), deferred.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
	for (auto [frame, index] : deferred) {
		placed.push_back(parsed[index]);
		placedFrame.push_back(frame);
	}
	reset();
}

// Each name once, in order of first appearance. It reads `parsed`, so it works before place().
std::vector<std::string> InputTimeline::inputNames() const
{
	std::vector<std::string> names;
	for (const TimelineEvent &event : parsed)
		if (event.kind == TimelineEvent::Kind::input && std::find(names.begin(), names.end(), event.name) == names.end())
			names.push_back(event.name);
	return names;
}

// Returns the playback state to before frame 0 and leaves the placed events alone. The -1 in
// `pressFrame` matches no real frame.
void InputTimeline::reset()
{
	next = 0;
	lastFrame = -1;
	x = y = clickX = clickY = 0;
	down = everPressed = false;
	pressFrame = -1;
	held.clear();
	values.clear();
}

// Applies events from where the last call stopped, including those of frames skipped over. An
// earlier frame replays from the start, so the answer for a frame does not depend on the order of
// the calls.
TimelineState InputTimeline::at(long frame)
{
	if (frame < lastFrame)
		reset();
	lastFrame = frame;
	for (; next < placed.size() && placedFrame[next] <= frame; ++next) {
		const TimelineEvent &event = placed[next];
		switch (event.kind) {
		case TimelineEvent::Kind::mouse:
			if (event.down && !down) {
				clickX = event.x * mouseScale;
				clickY = event.y * mouseScale;
				// The frame the press was placed on, not the one asked for: if at() jumps past it,
				// the press no longer counts as new.
				pressFrame = placedFrame[next];
				everPressed = true;
			}
			// Moves with the button up are not followed, as on the site.
			if (event.down || down) {
				x = event.x * mouseScale;
				y = event.y * mouseScale;
			}
			// Updated last, because the tests above need the previous state; that is how the
			// release's own position is still followed.
			down = event.down;
			break;
		case TimelineEvent::Kind::key:
			if (event.down)
				held.insert(event.code);
			else
				held.erase(event.code);
			break;
		case TimelineEvent::Kind::input: {
			// A later value replaces the earlier one in place, so the list keeps the order in
			// which inputs were first set.
			auto known = std::find_if(values.begin(), values.end(), [&](const auto &value) { return value.first == event.name; });
			if (known == values.end())
				values.emplace_back(event.name, event.value);
			else
				known->second = event.value;
			break;
		}
		}
	}
	TimelineState state;
	state.mousePressed = everPressed;
	// The signs carry the button's state. A press at (100, 50) on frame 10 with scale 2 gives
	// click values 200, 100 on that frame, 200, -100 while held, and -200, -100 once released.
	// Before any press the mouse keeps its default.
	if (everPressed)
		state.mouse = {x, y, down ? clickX : -std::fabs(clickX), pressFrame == frame ? clickY : -std::fabs(clickY)};
	for (int code : held)
		state.keys += (state.keys.empty() ? "" : ", ") + std::to_string(code);
	state.values = values;
	return state;
}

}  // namespace zel
