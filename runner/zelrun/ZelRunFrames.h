// runner/zelrun/ZelRunFrames.h: the render session of a command, and the frames it renders
// with the keys held down at each.
#pragma once

#include "base/ZelShadertoyInputs.h"
#include "runner/zelrun/ZelRun.h"
#include "runner/zelrun/ZelRunDeepOutputs.h"
#include "runner/zelrun/ZelRunMusicChannels.h"
#include "runner/zelrun/ZelRunVideoChannels.h"
#include "runner/ZelRunnerJson.h"
#include "runner/session/ZelRenderSession.h"

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel::run {

using shadertoy::pressedKeysAt;

// The session for a command's image settings and program, in the composition that runs it.
// With `inProcess`, the composition we ship is loaded into this process from its library
// beside zelrun (lib<name>.so) rather than launched; another (--composition PATH) never is.
inline std::unique_ptr<RenderSession> startSession(const Common &common, const ImageSettings &settings,
	const ProgramInputs &program, bool inProcess = false)
{
	const char *composition = program.shadertoyFile.empty() ? defaultComposition(&settings) : "shadertoy";
	SessionProgram session = shadertoy::sessionProgram(program, settings.shaderFile);
	// A video channel's picture changes every frame: its input is checked up front.
	for (int i = 0; i < 4; ++i)
		if (!settings.videos.file[i].empty())
			session.changing.push_back("channel" + std::to_string(i));
	// So do a music channel's picture and time.
	for (const ProgramInputs::AudioChannel &channel : program.audioChannels) {
		session.changing.push_back(channel.pictureInput);
		session.changing.emplace_back(shadertoy::inputs::channelTime[channel.channel]);
	}
	// And a program's own video channels' pictures.
	for (const ProgramInputs::Video &video : program.videos)
		session.changing.push_back(video.input);
	// And a video's channel time, once a channel number.
	std::vector<int> timed;
	for (int i = 0; i < 4; ++i)
		if (!settings.videos.file[i].empty())
			timed.push_back(i);
	for (const ProgramInputs::Video &video : program.videos)
		if (video.channel >= 0)
			timed.push_back(video.channel);
	for (int channel : timed) {
		std::string name(shadertoy::inputs::channelTime[channel]);
		if (std::find(session.changing.begin(), session.changing.end(), name) == session.changing.end())
			session.changing.push_back(name);
	}
	zel::RunnerOptions options = runnerOptions(common, true, composition);
	if (inProcess && common.composition.empty())
		options.inProcessLibrary = zel::besideThisProgram(("lib" + std::string(composition) + ".so").c_str());
	return std::make_unique<RenderSession>(std::move(options), SessionImage{settings.width, settings.height, settings.depth},
		session);
}

// Renders frames with the keys held down at each. With a buffer pass each frame carries on
// from the one before, so the frames before the first one wanted are run too, unwritten:
// a run split in two then gives the very frames of one run.
class FrameRunner {
public:
	FrameRunner(RenderSession &renderer, const ProgramInputs &program, double fps, VideoChannels *videos = nullptr)
		: renderer(renderer), program(program), fps(fps), videos(videos)
	{
	}

	// Frame `frame`. With `next`, frame `next` is started as this one is read, and renders
	// while this one is handed on; the next call must be for it.
	zel::HeldSurface render(long frame, std::optional<long> next = std::nullopt)
	{
		if (started != frame)
			renderer.start(inputsAt(frame, double(frame) / fps));
		started.reset();
		if (!next)
			return renderer.finish();
		FrameInputs following = inputsAt(*next, double(*next) / fps);
		started = next;
		return renderer.finish(&following);
	}

	// Music channels' pictures and times, frame by frame.
	void useMusic(MusicChannels *channels) { music = channels && !channels->empty() ? channels : nullptr; }

	// The one frame of a one-shot render, converted as it is read.
	zel::RunnerImage renderImage(long frame, double time)
	{
		return renderer.renderImage(inputsAt(frame, time));
	}

	// Called on each frame's inputs before they go: more inputs that change at the frame (a
	// timeline's), added to `changed`. Empty: none.
	std::function<void(long frame, FrameInputs &inputs)> amend;

	// The same read into `into`, its floats too where the composition gave them (a render
	// deeper than 8 bits a channel), for a deep output.
	void renderFrame(long frame, double time, Frame &into)
	{
		renderer.start(inputsAt(frame, time));
		into.read(renderer.finish(), true, true);
	}

	// Frames 0 up to `frame` (not included), when the program has a buffer pass: each fired
	// once the one before is published, none read back, since their images are not written.
	void runUpTo(long frame)
	{
		if (!program.feedback || frame <= 0)
			return;
		std::fprintf(stderr, "zelrun: running %ld frame%s first, unwritten (the program's buffers carry each frame "
			"into the next)\n", frame, frame == 1 ? "" : "s");
		started.reset();
		for (long i = 0; i < frame; ++i) {
			throwIfInterrupted();
			renderer.runUnread(inputsAt(i, double(i) / fps));
		}
	}

private:
	FrameInputs inputsAt(long frame, double time)
	{
		FrameInputs inputs{frame, fps, time, changesAt(frame), {}};
		if (videos) {
			inputs.pictures = videos->picturesAt(frame, time, fps);
			videos->addChannelTimes(frame, fps, inputs.changed);
		}
		if (music)
			music->at(frame, inputs);
		if (amend)
			amend(frame, inputs);
		return inputs;
	}

	// The keys held down at `frame`, when they differ from the frame before.
	std::vector<std::pair<std::string, std::string>> changesAt(long frame)
	{
		std::vector<std::pair<std::string, std::string>> changed;
		if (!program.keyPresses.empty()) {
			std::string now = pressedKeysAt(program, frame);
			if (first || now != keys)
				changed.emplace_back(shadertoy::inputs::pressedKeys, jsonString(now));
			keys = now;
		}
		first = false;
		return changed;
	}

	RenderSession &renderer;
	const ProgramInputs &program;
	double fps;
	VideoChannels *videos;
	MusicChannels *music = nullptr;
	std::string keys;
	bool first = true;
	// The frame already fired, whose image is still to be read.
	std::optional<long> started;
};

}  // namespace zel::run
