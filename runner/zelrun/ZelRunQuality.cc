// runner/zelrun/ZelRunQuality.cc
#include "runner/zelrun/ZelRunQuality.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerJson.h"
#include "runner/session/ZelRenderSession.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <json-c/json.h>

namespace zel::run {

namespace names = shadertoy::inputs;

namespace {

// Turns a command's quality options into a plan, then makes each output frame from one or more
// drawings, averaged into one image when the plan asks for it. planQuality goes first: it keeps
// the output size in the plan and enlarges the settings and mouse values in place, so the session
// must be opened with the settings it leaves behind. The QualityFrames constructor checks a
// timeline against the composition's published inputs before a frame is drawn. From then on
// inputsAt builds the inputs of each drawing and leaves out values already recorded in sent, so
// its results must reach the session in the order they were made.
const std::string_view mouseInputs[] = {names::mouseX, names::mouseY, names::mouseClickX, names::mouseClickY};

// Inputs every frame sets from its number and clock, the mouse and the keys: a timeline
// gives mouse and key events for the last two, and cannot set the others.
bool setByFrames(std::string_view name)
{
	for (std::string_view frameInput : {names::width, names::height, names::time, names::frame, names::timeDelta,
			 names::frameRate, names::pressedKeys})
		if (name == frameInput)
			return true;
	return std::find(std::begin(mouseInputs), std::end(mouseInputs), name) != std::end(mouseInputs);
}

// Whether a JSON value is one a published input of `type` takes; empty if so, else what it takes.
std::string typeMismatch(const std::string &type, const std::string &value)
{
	// Text that does not parse and a JSON null both give a null pointer here, which counts as
	// json_type_null below and is refused by each type that is named.
	std::unique_ptr<json_object, decltype(&json_object_put)> parsed(json_tokener_parse(value.c_str()), json_object_put);
	json_type kind = parsed ? json_object_get_type(parsed.get()) : json_type_null;
	bool number = kind == json_type_int || kind == json_type_double;
	if (type == "ZelReal")
		return number ? "" : "a number";
	// The value is compared with its own floor, so 3 and 3.0 pass and 3.5 does not. Testing number
	// first keeps text and null from being read as a double.
	if (type == "ZelInteger")
		return number && std::floor(json_object_get_double(parsed.get())) == json_object_get_double(parsed.get())
			? "" : "a whole number";
	if (type == "ZelBoolean")
		return kind == json_type_boolean ? "" : "true or false";
	if (type == "ZelText")
		return kind == json_type_string ? "" : "a text (in double quotes)";
	if (type == "ZelImage")
		return "a picture, which a timeline cannot give";
	// A type not named above takes any value.
	return "";
}

}  // namespace

void addQualityOptions(CLI::App *command, QualityOptions &options)
{
	command->add_option("--supersample", options.quality.supersample, "N (2 to 8): draw every pass N times larger "
		"and box-filter the image down, in linear light")->capture_default_str();
	command->add_option("--subframes", options.quality.subframes, "N (up to 64): average N drawings spread over the "
		"shutter into each frame (motion blur), in linear light")->capture_default_str();
	command->add_option("--shutter", options.quality.shutter, "S (0 to 1): the part of a frame the subframes spread "
		"over")->capture_default_str();
	command->add_flag("--subframe-feedback", options.quality.subframeFeedback, "Buffer passes step at every subframe "
		"(iFrame counts subframes)");
	command->add_option("--timeline", options.timeline, "Replay the mouse, keys and inputs of FILE (JSON lines or "
		"CSV, such as a recording of the preview)");
}

// Changes settings and program as well as returning the plan: after it, settings holds the size
// drawn and the plan the size written. Calling it twice on the same settings would enlarge them
// twice.
QualityPlan planQuality(const QualityOptions &options, ImageSettings &settings, ProgramInputs &program, double fps)
{
	QualityPlan plan;
	plan.quality = options.quality;
	if (std::string error = frameQualityError(plan.quality); !error.empty())
		throw usageError(error);
	if (plan.quality.subframeFeedback && plan.quality.subframes < 2)
		throw usageError("--subframe-feedback goes with --subframes N (2 or more)");
	// Kept before the enlargement below, since the accumulator and the message in draw need the
	// output size.
	plan.width = uint32_t(settings.width);
	plan.height = uint32_t(settings.height);
	int n = plan.quality.supersample;
	if (n > 1) {
		// Both sides are checked before either is changed, and multiplied as long so that a large
		// side cannot overflow int on its way to the comparison. With a factor of 4, a side of
		// 1920 is checked as 7680.
		for (auto [side, name] : {std::pair{settings.width, "--width"}, std::pair{settings.height, "--height"}})
			if (long(side) * n > largestSide)
				throw usageError("--supersample " + std::to_string(n) + " draws " + name + " " + std::to_string(side)
					+ " at " + std::to_string(long(side) * n) + " pixels, more than the " + std::to_string(largestSide)
					+ " one drawing can have; give a smaller factor or image");
		settings.width *= n;
		settings.height *= n;
		// iMouse is in pixels of the drawing.
		for (auto &[name, value] : program.values)
			if (std::find(std::begin(mouseInputs), std::end(mouseInputs), name) != std::end(mouseInputs))
				value = jsonNumber(std::strtod(value.c_str(), nullptr) * n);
	}
	if (!options.timeline.empty()) {
		if (!program.keys.empty())
			throw usageError("Give the keys in the timeline or with --key, not both");
		plan.timeline = InputTimeline::read(options.timeline, interruptFd());
		// The timeline gets the same factor as the mouse values above, because its positions too
		// must end up in pixels of the drawing.
		plan.timeline->place(fps, n);
	}
	return plan;
}

QualityFrames::QualityFrames(RenderSession &session, const ProgramInputs &program, QualityPlan &plan, double fps,
	VideoChannels *videos)
	: session(session), program(program), plan(plan), fps(fps), videos(videos),
	  accumulator(plan.width, plan.height, plan.quality.supersample)
{
	Runner &runner = session.composition();
	std::vector<std::string> inputs = runner.getPublishedInputPortNames();
	// Buffers that step once a frame while its subframes are drawn: the later subframes draw
	// the Image pass alone.
	holdBuffers = program.feedback && plan.quality.subframes > 1 && !plan.quality.subframeFeedback;
	// Looked for only when buffers are to be held: with a single subframe, or with buffers
	// stepping at each one, stepBuffers is never sent.
	if (holdBuffers && std::find(inputs.begin(), inputs.end(), names::stepBuffers) == inputs.end())
		throw usageError("The composition " + runner.executable() + " cannot draw a subframe without stepping the "
			"program's buffers (it has no published input " + std::string(names::stepBuffers) + "): give "
			"--subframe-feedback, so that they step at every subframe");
	if (!plan.timeline)
		return;
	std::vector<std::string> types = runner.getPublishedInputPortTypes();
	auto has = [&](std::string_view name) { return std::find(inputs.begin(), inputs.end(), name) != inputs.end(); };
	const InputTimeline &timeline = *plan.timeline;
	// The line of the first event of a kind, for the messages. The result of the search is
	// dereferenced untested, so call it only once hasMouse or hasKeys has said there is such an
	// event.
	auto first = [&](TimelineEvent::Kind kind) {
		return std::find_if(timeline.events().begin(), timeline.events().end(), [&](const TimelineEvent &e) { return e.kind == kind; })->line;
	};
	std::string where = "--timeline " + timeline.path() + ": line ";
	if (timeline.hasMouse())
		for (std::string_view name : mouseInputs)
			if (!has(name))
				throw usageError(where + std::to_string(first(TimelineEvent::Kind::mouse)) + ": the composition "
					+ runner.executable() + " has no published input " + std::string(name) + " for the mouse");
	if (timeline.hasKeys() && !has(names::pressedKeys))
		throw usageError(where + std::to_string(first(TimelineEvent::Kind::key)) + ": the composition "
			+ runner.executable() + " has no published input " + std::string(names::pressedKeys) + " for the keys");
	for (const TimelineEvent &event : timeline.events()) {
		if (event.kind != TimelineEvent::Kind::input)
			continue;
		std::string line = where + std::to_string(event.line) + ": ";
		auto at = std::find(inputs.begin(), inputs.end(), event.name);
		if (at == inputs.end())
			throw usageError(line + "the composition " + runner.executable() + " has no published input " + event.name);
		if (setByFrames(event.name))
			throw usageError(line + "the input " + event.name + " is set by every frame; give mouse or key events for "
				"the mouse and the keys");
		// Types are matched to names by position; a name with no type at its index goes unchecked.
		size_t index = size_t(at - inputs.begin());
		if (std::string takes = index < types.size() ? typeMismatch(types[index], event.value) : ""; !takes.empty())
			throw usageError(line + "the input " + event.name + " takes " + takes + ", not " + event.value);
	}
}

// For frames drawn elsewhere: adds just the changed values of subframe 0, and leaves the frame
// number, rate, time and pictures of the inputs as they were.
void QualityFrames::addChanges(long frame, FrameInputs &inputs)
{
	FrameInputs changes = inputsAt(frame, inputs.time, 0);
	inputs.changed.insert(inputs.changed.end(), changes.changed.begin(), changes.changed.end());
}

FrameInputs QualityFrames::inputsAt(long frame, double time, int subframe)
{
	const FrameQuality &quality = plan.quality;
	bool stepping = quality.subframeFeedback;
	FrameInputs inputs;
	// When buffers step at each subframe, the drawings are numbered without gaps: with 4
	// subframes, subframe 2 of frame 3 is 3 * 4 + 2 = 14, and a rate of 30 becomes 120.
	inputs.frame = stepping ? frame * quality.subframes + subframe : frame;
	inputs.fps = stepping ? fps * quality.subframes : fps;
	inputs.time = subframeTime(time, fps, quality, subframe);
	std::vector<std::pair<std::string, std::string>> now;
	if (plan.timeline) {
		// Asked by frame, not by subframe, so the mouse, keys and values stay the same throughout
		// a frame's shutter.
		TimelineState state = plan.timeline->at(frame);
		if (state.mousePressed)
			for (size_t i = 0; i < 4; ++i)
				now.emplace_back(mouseInputs[i], jsonNumber(state.mouse[i]));
		if (plan.timeline->hasKeys())
			now.emplace_back(names::pressedKeys, jsonString(state.keys));
		now.insert(now.end(), state.values.begin(), state.values.end());
	} else if (!program.keyPresses.empty())
		now.emplace_back(names::pressedKeys, jsonString(shadertoy::pressedKeysAt(program, frame)));
	// With 4 subframes, true goes out at subframe 0 and false at subframe 1; the last two send
	// nothing, as the value has not changed. The next frame's subframe 0 turns stepping on again.
	if (holdBuffers)
		now.emplace_back(names::stepBuffers, subframe == 0 ? "true" : "false");
	// A value is sent when its name is new or its text differs from the last one sent. It is
	// recorded here, before the drawing starts, so inputs built and then dropped would leave the
	// composition with an old value.
	for (auto &value : now) {
		auto known = std::find_if(sent.begin(), sent.end(), [&](const auto &s) { return s.first == value.first; });
		if (known != sent.end() && known->second == value.second)
			continue;
		inputs.changed.push_back(value);
		if (known == sent.end())
			sent.push_back(value);
		else
			known->second = value.second;
	}
	// A video channel's picture is the output frame's, the same for all its subframes.
	if (videos && subframe == 0) {
		inputs.pictures = videos->picturesAt(frame, time, fps);
		videos->addChannelTimes(frame, fps, inputs.changed);
	}
	// Once a frame: the call sets a worker computing the following frame, and asking again for the
	// same one would throw that work away.
	if (music && subframe == 0)
		music->at(frame, inputs);
	return inputs;
}

// Finishes the drawing under way and, given next, starts that one as this is read. Errors other
// than an image error, and those at a factor of 1, pass through unchanged.
HeldSurface QualityFrames::draw(const FrameInputs *next)
{
	try {
		return session.finish(next);
	} catch (const RunnerError &error) {
		// The buffers' memory is reckoned at the size drawn, which the message names: say why
		// it is that size.
		int n = plan.quality.supersample;
		if (error.kind() != RunnerError::Kind::image || n == 1)
			throw;
		throw RunnerError(error.kind(), std::string(error.what()) + "\n(--supersample " + std::to_string(n) + " draws the "
			+ std::to_string(plan.width) + "×" + std::to_string(plan.height) + " image at "
			+ std::to_string(plan.width * n) + "×" + std::to_string(plan.height * n) + ".)");
	}
}

RunnerImage QualityFrames::render(long frame, double time)
{
	const int subframes = plan.quality.subframes;
	FrameInputs current = inputsAt(frame, time, 0);
	// The one explicit start of a frame; each later subframe is started by the draw before it.
	session.start(current);
	for (int k = 0; k < subframes; ++k) {
		throwIfInterrupted();
		std::optional<FrameInputs> next;
		// The last subframe has no next, so nothing is left started when the frame is done.
		if (k + 1 < subframes)
			next = inputsAt(frame, time, k + 1);
		HeldSurface surface = draw(next ? &*next : nullptr);
		// With no averaging or reduction to do, the first drawing is the frame and is converted
		// without going through the accumulator.
		if (!plan.quality.active()) {
			RunnerImage image;
			imageFromSurfacePixels(surface, image);
			return image;
		}
		accumulator.add(surface.pixels(), surface.bytesPerRow());
		if (next)
			current = std::move(*next);
	}
	return accumulator.take();
}

void QualityFrames::runUpTo(long frame)
{
	if (!program.feedback || frame <= 0)
		return;
	// Held buffers step at subframe 0 alone, so one drawing carries them through a frame.
	// Otherwise the subframes must all be run: 10 frames of 4 make drawings 0 to 39, and
	// render(10) goes on at 40.
	int drawings = plan.quality.subframeFeedback ? plan.quality.subframes : 1;
	std::fprintf(stderr, "zelrun: running %ld frame%s first, unwritten (the program's buffers carry each frame "
		"into the next)\n", frame, frame == 1 ? "" : "s");
	for (long i = 0; i < frame; ++i)
		for (int k = 0; k < drawings; ++k) {
			throwIfInterrupted();
			FrameInputs inputs = inputsAt(i, double(i) / fps, k);
			session.start(inputs);
			// The surface is dropped unread, but the drawing has to finish before the next one
			// starts, as each takes up the buffers the last one left.
			draw(nullptr);
		}
}

}  // namespace zel::run
