// runner/preview/ZelPreviewShared.h: what the preview's render loop (on the main thread) and its
// web server (on the server's threads) share, and how the main thread starts and stops the server.
// Internal to runner/preview.
#pragma once

#include "runner/preview/ZelPreviewControls.h"
#include "runner/preview/ZelPreviewListener.h"
#include "runner/ZelRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zel::preview::detail {

using Clock = std::chrono::steady_clock;

// Node times are averaged over this many executions.
constexpr size_t nodeSamples = 100;

// A program the page sent for one pass, to apply and perhaps save; `done` answers nothing
// when that went well, otherwise why not.
struct ProgramRequest {
	std::string pass;
	std::string text;
	bool save = false;
	std::promise<std::optional<std::string>> done;
};

// How long a node took, from the telemetry of its executions.
struct NodeTimes {
	double lastMilliseconds = 0;
	std::deque<double> recent;  // the last nodeSamples, for the average
	double recentSum = 0;
	uint64_t count = 0;

	void add(double milliseconds)
	{
		lastMilliseconds = milliseconds;
		recent.push_back(milliseconds);
		recentSum += milliseconds;
		if (recent.size() > nodeSamples) {
			recentSum -= recent.front();
			recent.pop_front();
		}
		++count;
	}
};

// What the server's threads and the render loop share; `mutex` guards all of it but
// `encoding`.
struct Shared {
	std::mutex mutex;
	std::condition_variable frameReady;
	// The last good frame as the composition gave it, in its surface, held until a newer
	// frame replaces it and no client still encodes it; and a number that changes with it. It
	// is encoded only when a client asks for it: as PNG for each /frame.png, and as JPEG
	// once for all the streams, kept with the number of the frame it shows.
	std::shared_ptr<const HeldSurface> pixels;
	uint64_t frameSerial = 0;
	std::shared_ptr<const std::string> jpeg;
	uint64_t jpegSerial = 0;
	// Held while a stream encodes a frame, so that the others wait for its JPEG instead of
	// making their own.
	std::mutex encoding;
	bool stopping = false;
	bool playing = true;
	double time = 0;
	long frame = 0;
	uint32_t width = 0, height = 0;
	std::string programFile;  // the Image pass's file, or nothing
	std::vector<CompileError> errors;
	std::deque<std::pair<std::string, std::string>> pendingValues;
	std::optional<bool> pendingPlaying;
	int streams = 0;
	int wakeFd = -1;

	double fps = 0;
	bool hasMouse = false;
	std::deque<MouseEvent> pendingMouse;
	// Whether the composition reads the keys held down, and the page's key events for it.
	bool hasKeyboard = false;
	std::deque<std::pair<int, bool>> pendingKeys;  // key code, down

	// The program in effect, pass by pass, each with the file it is saved to (empty: none),
	// whether the last change came from the page (not a file), and a number that changes
	// with it, so that the page knows when to fetch it again.
	struct Pass {
		std::string name, input, file, text;
	};
	bool hasProgram = false;
	std::vector<Pass> passes;
	bool programFromPage = false;
	uint64_t programSerial = 0;
	std::deque<std::shared_ptr<ProgramRequest>> pendingPrograms;

	// The recording (ZelPreviewRecording.h): Record and Stop from the page, whether one runs,
	// the file it goes to (--record, or nothing), the last one's text once stopped with a
	// number that changes with it, and why it stopped or could not be written.
	std::optional<bool> pendingRecording;
	bool recording = false;
	std::string recordFile;
	std::shared_ptr<const std::string> recorded;
	uint64_t recordingSerial = 0;
	std::string recordingProblem;
	// The frame number `pixels` shows, and the recording it was drawn in (recordings are
	// numbered from 1 as they start; 0: none).
	long pixelsFrame = 0;
	uint64_t recordingNumber = 0, pixelsRecording = 0;

	// The panel: when the last frames came, how long the last one took, and each node's times.
	std::deque<Clock::time_point> frameTimes;
	double frameMilliseconds = 0;
	std::map<std::string, NodeTimes> nodes;

	// The page's sound (/sound.wav): made the first time it is asked for, on the asking
	// connection's thread (it guards itself), as WAV bytes; unset: the program has none. The
	// page plays it from the frames' time, looping when `soundLoops`.
	std::function<std::shared_ptr<const std::string>()> sound;
	bool soundLoops = false;

	void wake()
	{
		uint64_t one = 1;
		ssize_t ignored = write(wakeFd, &one, sizeof one);
		(void)ignored;
	}
};

// Serves the page, the stream and the requests (ZelPreviewServer.cc).
class PreviewServer;
struct PreviewServerStop {
	void operator()(PreviewServer *server) const;
};
using PreviewServerHandle = std::unique_ptr<PreviewServer, PreviewServerStop>;

// Starts serving on `listener`, which is bound, until the handle is destroyed. `fixed` names the
// inputs that the page has no control for, though they are published; every request must carry
// `token`; a request waits `answerWait` at most for the render loop.
PreviewServerHandle startPreviewServer(GuardedServer &listener, Shared &shared, std::vector<PublishedPort> inputs,
	std::set<std::string> fixed, std::string token, std::chrono::milliseconds answerWait);

}  // namespace zel::preview::detail
