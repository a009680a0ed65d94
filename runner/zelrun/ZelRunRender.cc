// runner/zelrun/ZelRunRender.cc: zelrun render: one frame to a PNG or EXR file, or standard output.
#include "runner/zelrun/ZelRun.h"
#include "runner/zelrun/ZelRunDeepOutputs.h"
#include "runner/zelrun/ZelRunFrames.h"
#include "runner/zelrun/ZelRunQuality.h"
#include "runner/zelrun/ZelRunTiles.h"
#include "runner/zelrun/ZelRunRawFrames.h"

#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerPicture.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <optional>
#include <thread>

namespace zel::run {

namespace {

// ZELRUN_IN_PROCESS=1 loads the composition we ship into zelrun's own process for a one-shot
// render, which saves the second process's start and hand-shake. Off unless asked for: a
// crash in the GL driver then ends zelrun too (reported by the handler below), and what the
// composition prints goes straight to standard error instead of into zelrun's messages.
bool inProcessWanted(const Common &common)
{
	const char *wanted = std::getenv("ZELRUN_IN_PROCESS");
	return common.composition.empty() && wanted && std::string_view(wanted) == "1";
}

}  // namespace

int render(const Common &common, ImageSettings settings, ProgramInputs &program, FrameTime at, double fps,
	const std::string &output, const QualityOptions *quality)
{
	if (drawsInTiles(settings, program, quality))
		return renderTiles(common, settings, program, at, fps, output, *quality);
	if (quality && quality->tileSize != 0)
		throw usageError("--tile-size goes with a Shadertoy-form program (--shader or --shadertoy)");
	validate(common, &settings);
	if (output.empty())
		throw usageError(emptyOutputName);
	FrameFileFormat format = checkFrameFileFormat(settings, output);
	std::optional<RawFrames> raw;
	if (output == "-")
		raw.emplace(settings.pixelFormat);
	else
		zel::checkOutputWritable(output);
	VideoChannels videos(settings.videos, program);
	prepareProgram(program);
	QualityPlan plan = planQuality(quality ? *quality : QualityOptions{}, settings, program, fps);
	MusicChannels music(program, settings.videos, fps);
	videos.addProgramVideos(program);
	std::unique_ptr<RenderSession> session = startSession(common, settings, program, inProcessWanted(common));
	RenderSession &renderer = *session;
	long frame = at.frame + program.preroll;
	double time = at.time + double(program.preroll) / fps;
	Frame image;
	if (plan.needed()) {
		// Several drawings summed here, in 8 bits a channel.
		QualityFrames frames(renderer, program, plan, fps, videos.empty() ? nullptr : &videos);
		frames.useMusic(&music);
		frames.runUpTo(frame);
		image.bytes = frames.render(frame, time);
	} else {
		FrameRunner frames(renderer, program, fps, videos.empty() ? nullptr : &videos);
		frames.useMusic(&music);
		std::optional<QualityFrames> timeline;
		if (plan.timeline) {
			timeline.emplace(renderer, program, plan, fps, nullptr);
			frames.amend = [&timeline](long at, FrameInputs &inputs) { timeline->addChanges(at, inputs); };
		}
		frames.runUpTo(frame);
		if (wantsFloats(format, settings))
			frames.renderFrame(frame, time, image);
		else
			image.bytes = frames.renderImage(frame, time);
	}
	{
		// The image is zelrun's own now: the composition stops, and its process ends, while
		// the image is compressed and written rather than after. Stopping throws nothing, and
		// is waited for on the way out, written or not.
		std::jthread stopping([&renderer] { renderer.stop(); });
		if (raw)
			raw->write(image);
		else
			writeFrameFile(image, output, format, settings);
	}
	std::fprintf(stderr, "zelrun: wrote %s (%u×%u)\n", raw ? "a frame to standard output" : output.c_str(), image.width(),
		image.height());
	return 0;
}

}  // namespace zel::run
