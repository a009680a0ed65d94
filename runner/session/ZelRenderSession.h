// runner/session/ZelRenderSession.h: one render session: a composition started paused, its
// image output found, the size, colour depth and program set, the telemetry subscription
// waited for, the heartbeat slowed, unpaused; then frame after frame, each frame's inputs
// set and fired and the image read from the composition's surface. zelrun render and zelrun
// sequence drive one; what a program is (one fragment program, or the passes of a Shadertoy
// export with their channels) comes in as a SessionProgram, so any caller that can describe
// its program to the composition's published inputs can hand it one.
//
// Interruption comes only through RunnerOptions::interruptFd: once it is readable, every
// wait here throws RunnerError (interrupted).
#pragma once

#include "runner/ZelRunner.h"
#include "runner/ZelRunnerImage.h"

#include <chrono>
#include <deque>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// A fragment program larger than this is refused: no program comes near it, and an endless
// source (/dev/zero) must not fill the memory.
constexpr size_t largestProgram = 16u << 20;
// The composition reads requests of at most 64 MiB; the program goes in one, as JSON text.
constexpr size_t largestProgramJson = 60u << 20;

// The image a session renders.
struct SessionImage {
	int width = 640;
	int height = 480;
	std::string depth = "8bpc";  // the colour depth while rendering: 8bpc, 16bpc or 32bpc
};

// What a session sets before the first frame: the program and everything it reads that does
// not change from frame to frame.
struct SessionProgram {
	// A fragment program's file, read by the session and set as the published input "shader"
	// (or, in a composition without one, into glimra's shader node); empty: the values below
	// carry the program, or the composition keeps its own.
	std::string shaderFile;
	// A program kept as a folder of pass files: the message for a program that did not
	// compile names it.
	std::string folder;
	// Maps each line the composition reported about the program back to the user's files
	// (a folder's pass files); none: the lines as they came.
	std::function<std::string(const std::string &line)> compileLine;
	// Published inputs with their JSON values. A name the composition lacks is refused
	// (RunnerError missing), unless it is among `optional`.
	std::vector<std::pair<std::string, std::string>> values;
	std::vector<std::string> optional;
	// Pictures for published image inputs, by input name, handed over as surfaces kept for
	// the whole session.
	std::vector<std::pair<std::string, RunnerImage>> pictures;
	// Published inputs that frames will change (FrameInputs::changed): refused up front when
	// the composition lacks one.
	std::vector<std::string> changing;
};

// What a frame sets: its number, its time and rate, and further published inputs that change
// at it.
struct FrameInputs {
	long frame = 0;
	double fps = 60;
	double time = 0;
	std::vector<std::pair<std::string, std::string>> changed;
	// Pictures that change at this frame (a video channel's), by published image input, used
	// at once: each goes over as a surface of its own, kept until the frames after it are sent.
	std::vector<std::pair<std::string, const RunnerImage *>> pictures;
};

class RenderSession {
public:
	// Starts the composition and sets it up. Throws RunnerError: (launch) and the runner's own
	// kinds, (missing) for a composition without an image output or without an input the
	// program sets, (input) for a shader file that cannot be read.
	RenderSession(const RunnerOptions &options, const SessionImage &image, const SessionProgram &program);

	RenderSession(const RenderSession &) = delete;
	RenderSession &operator=(const RenderSession &) = delete;

	// Sets the frame's inputs and fires them, in one round trip, without waiting for its image.
	void start(const FrameInputs &frame);

	// Waits for the image of the frame started last and holds the composition's surface with
	// its pixels; converting them is left to the caller, so that it can happen while the next
	// frame renders (into another surface). With `next`, that frame is started in the same
	// round trip as the read, so the composition goes on to it at once instead of waiting for
	// this frame to come over. Throws RunnerError: (timeout) when no image came in time,
	// (image) for no image or one of another size, its message saying why (the program's
	// compile errors, /dev/shm full).
	HeldSurface finish(const FrameInputs *next = nullptr);

	// One frame, converted straight from the composition's surface: for an image used at
	// once, one copy of the pixels fewer.
	RunnerImage renderImage(const FrameInputs &frame);

	// Replaces the program in place, in the running composition: every published input of a
	// Shadertoy-form program (all but the size, the depth and the frame's clock) goes back to
	// the value the composition starts from, then the new program's are set; the next frame
	// fires them all, so it draws as a fresh session's first frame would. Only for a
	// composition that takes the program as the published input "shader": RunnerError
	// (missing) otherwise, and for an input the program sets that it lacks; (input) for a
	// shader file that cannot be read.
	void setProgram(const SessionProgram &next);

	// Fires the frame and waits until its image is published, without reading it back: for
	// the frames a program with buffers runs first, whose images no one reads. Throws
	// RunnerError as finish does: (timeout), or (image) when the frame made no image.
	void runUnread(const FrameInputs &frame);

	const std::string &imageOutput() const { return output; }
	// The size the images must have from now on, when it is not the session's (the tiles of
	// an image larger than one draw).
	void expectImageSize(uint32_t width, uint32_t height)
	{
		expectedWidth = width;
		expectedHeight = height;
	}
	Runner &composition() { return runner; }

	void stop();
	void stopNow();

private:
	std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>> inputsToSend(
		const FrameInputs &frame);
	std::vector<std::string> waitForImage();
	std::vector<std::string> errorsOfThisFrame();
	bool errorsUntilImageUpdate(std::chrono::milliseconds limit, std::vector<std::string> &errors);
	RunnerError timedOut();
	void checkSize(uint32_t width, uint32_t height) const;
	void setShaderNode(const std::string &shader);
	void setProgramInputs(const std::string &shader, std::vector<std::pair<std::string, std::string>> &values);
	RunnerError unknownInput(const std::string &name);
	RunnerError noImage(const std::vector<std::string> &errors);

	SessionImage settings;
	SessionProgram program;
	Runner runner;
	int interruptFd;
	std::chrono::milliseconds timeout;
	std::vector<std::string> inputs;
	std::string output;
	size_t firstLine = 0;
	std::vector<std::string> firstFired;
	// What the program's inputs were last set to: a program swapped in sends only what differs.
	std::map<std::string, std::string> programValues;
	// The pictures; the composition copies them when it reads their inputs.
	std::vector<RunnerSurface> surfaces;
	// The last frames' changing pictures: a frame's stay until the composition has drawn it,
	// which it has once two more frames were sent (each is sent once the one before is read).
	std::deque<std::vector<RunnerSurface>> frameSurfaces;
	uint32_t expectedWidth = 0, expectedHeight = 0;  // 0: the session's size
};

// The first published output of type ZelImage. Throws RunnerError (missing) when there is none.
std::string findImageOutput(Runner &runner);

// What the composition said when /dev/shm had no room for an image's surface ("not enough
// space in /dev/shm …"), from the first of `lines` that says it; empty when none does. No
// fault of the program: callers say it instead of a compile error.
std::string surfaceShortage(const std::vector<std::string> &lines);

}  // namespace zel
