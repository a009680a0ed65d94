// runner/zelrun/ZelRunQuality.h: render and sequence frames of final quality: supersampled
// (drawn larger and box-filtered down), motion-blurred (several subframes over the shutter
// averaged), and with the inputs of a timeline file replayed frame by frame. The pixel work
// is runner/session/ZelFrameQuality, the timeline runner/session/ZelInputTimeline; this
// file checks the options against the program and the composition and drives the session.
// The main thread of a command.
#pragma once

#include "runner/session/ZelFrameQuality.h"
#include "runner/session/ZelInputTimeline.h"
#include "runner/zelrun/ZelRun.h"
#include "runner/zelrun/ZelRunMusicChannels.h"
#include "runner/zelrun/ZelRunVideoChannels.h"

#include <memory>
#include <optional>
#include <string>

namespace zel::run {

struct QualityOptions {
	FrameQuality quality;
	std::string timeline;  // --timeline FILE, or empty
	int tileSize = 0;      // render --tile-size N: tiles of at most N a side; 0: only when needed
};

void addQualityOptions(CLI::App *command, QualityOptions &options);

// The options checked and the timeline read, before anything starts. The image settings
// become those of the drawing (the size times the supersampling); the --mouse values are
// scaled with it. Throws RunnerError (usage), or (input) for a timeline that cannot be read.
struct QualityPlan {
	FrameQuality quality;
	std::optional<InputTimeline> timeline;
	uint32_t width = 0, height = 0;  // of the output

	// Frames summed from several drawings; a timeline alone rides on the plain frames
	// (QualityFrames::addChanges).
	bool needed() const { return quality.active(); }
};
QualityPlan planQuality(const QualityOptions &options, ImageSettings &settings, ProgramInputs &program, double fps);

// Frames drawn and averaged as the plan says, each a finished image.
class QualityFrames {
public:
	// Checks the timeline's events against the composition's published inputs (RunnerError
	// usage for an input it lacks or a value of another type), before any frame is drawn.
	QualityFrames(RenderSession &session, const ProgramInputs &program, QualityPlan &plan, double fps,
		VideoChannels *videos);

	// Output frame `frame`, its shutter opening at `time`.
	RunnerImage render(long frame, double time);
	RunnerImage render(long frame) { return render(frame, double(frame) / fps); }

	// The timeline's changes at `frame` (those not sent yet), added to a plain frame's inputs.
	void addChanges(long frame, FrameInputs &inputs);

	// Frames 0 up to `frame` (not included), unwritten, when the program has a buffer pass: as
	// many drawings as the frames would take, so the buffers stand where one run has them.
	void runUpTo(long frame);

	// Music channels' pictures and times, frame by frame (the output frame's for all its subframes).
	void useMusic(MusicChannels *channels) { music = channels && !channels->empty() ? channels : nullptr; }

private:
	FrameInputs inputsAt(long frame, double time, int subframe);
	HeldSurface draw(const FrameInputs *next);

	RenderSession &session;
	const ProgramInputs &program;
	QualityPlan &plan;
	double fps;
	VideoChannels *videos;
	MusicChannels *music = nullptr;
	FrameAccumulator accumulator;
	bool holdBuffers = false;
	// What was last sent of the inputs that frames change, by name.
	std::vector<std::pair<std::string, std::string>> sent;
};

}  // namespace zel::run
