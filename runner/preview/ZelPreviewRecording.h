// runner/preview/ZelPreviewRecording.h: the preview's recording of what the user does on the
// page (the mouse on the image, keys, the controls' values), against the preview's frame
// numbers, as the timeline file that `zelrun sequence --timeline FILE` replays: JSON lines, a
// first line with the frame rate, then one event a line with its frame and its time (frame /
// fps). Used by the render loop, on the main thread, which applies the events to frames.
#pragma once

#include "runner/preview/ZelPreviewControls.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zel::preview::detail {

// A recording longer than this stops, said on the page: a replay reads at most as much.
constexpr size_t largestRecording = 64u << 20;

class Recording {
public:
	// Starts anew at frame 0: the rate, then the state the frames start from (the keys held
	// and the values set from the page so far).
	void start(double fps, const std::vector<int> &keysHeld, const std::vector<std::pair<std::string, std::string>> &values);
	void stop() { active = false; }
	bool recording() const { return active; }

	void mouse(long frame, const MouseEvent &event);
	void key(long frame, int code, bool down);
	void input(long frame, const std::string &name, const std::string &value);

	// The file so far (all of it once stopped).
	const std::string &text() const { return lines; }
	// Why the recording stopped by itself (too long), or nothing.
	const std::string &problem() const { return stopped; }

private:
	void add(long frame, const char *type, const std::string &fields);

	bool active = false;
	double fps = 30;
	std::string lines;
	std::string stopped;
};

}  // namespace zel::preview::detail
