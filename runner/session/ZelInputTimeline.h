// runner/session/ZelInputTimeline.h: what a user did to a program, replayed frame by frame:
// the mouse on the image, keys pressed and let go (the site's key codes), and published
// inputs set to values. Read from a file of JSON lines or CSV (docs/quality.md), each event at
// a frame or at a time; the state at a frame depends only on the file and the frame, so a run
// split in parts sees at each frame what one run does. Read and checked before anything
// renders; one timeline a thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// A timeline file larger than this is refused: a recording of an hour of steady mouse moves
// at 60 frames a second is a few MiB.
constexpr size_t largestTimeline = 64u << 20;

struct TimelineEvent {
	enum class Kind { mouse, key, input };
	Kind kind = Kind::mouse;
	std::optional<long> frame;
	std::optional<double> time;
	double x = 0, y = 0;  // mouse: image pixels from the lower left
	bool down = false;    // mouse: the button; key: pressed
	int code = 0;         // key: the site's key code, 0 … 255
	std::string name;     // input: the published input
	std::string value;    // input: its value as JSON text
	long line = 0;        // where it is in the file, for messages
};

// What a frame sees: iMouse's four values, the keys held (as the pressedKeys input takes them:
// "65, 87") and the inputs' values, by name.
struct TimelineState {
	// Only once the button was first pressed: before that a frame keeps the mouse it had.
	bool mousePressed = false;
	std::array<double, 4> mouse = {0, 0, 0, 0};
	std::string keys;
	std::vector<std::pair<std::string, std::string>> values;
};

class InputTimeline {
public:
	InputTimeline() = default;
	// Parses `text` (the file `path`'s contents, named in messages). Throws RunnerError
	// (usage) naming the line of the first event that does not parse.
	InputTimeline(const std::string &text, const std::string &path);

	// Reads and parses the file. Throws RunnerError (input) for a file that cannot be read,
	// (usage) for one that does not parse.
	static InputTimeline read(const std::string &path, int interruptFd);

	// Places the events on frames at `fps` and says which inputs they need: an event by frame
	// stays at its frame when the file states no rate or this one; one by time alone (or
	// recorded at another rate) goes to the nearest frame, time × fps rounded. A press, of the
	// button or of a key, has a frame of its own: what follows it at the same frame moves on to
	// the next. `scale`: mouse positions are multiplied by it (an image drawn larger).
	void place(double fps, double scale = 1);

	bool hasMouse() const { return anyMouse; }
	bool hasKeys() const { return anyKey; }
	// The published inputs set by input events, each once.
	std::vector<std::string> inputNames() const;
	const std::vector<TimelineEvent> &events() const { return placed; }
	const std::string &path() const { return file; }

	// The state at `frame`: every event placed up to it applied in order. Quickest for frames
	// asked in rising order.
	TimelineState at(long frame);

private:
	void reset();

	std::string file;
	std::optional<double> recordedFps;
	std::vector<TimelineEvent> parsed, placed;
	std::vector<long> placedFrame;
	double mouseScale = 1;
	bool anyMouse = false, anyKey = false;
	// Replay cursor.
	size_t next = 0;
	long lastFrame = -1;
	double x = 0, y = 0, clickX = 0, clickY = 0;
	bool down = false, everPressed = false;
	long pressFrame = -1;
	std::set<int> held;
	std::vector<std::pair<std::string, std::string>> values;
};

}  // namespace zel
