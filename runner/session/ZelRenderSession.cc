// runner/session/ZelRenderSession.cc: a composition set up for rendering, frame after frame.
#include "runner/session/ZelRenderSession.h"

#include "base/ZelShadertoyInputs.h"

#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJson.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <string_view>

namespace zel {

namespace names = zel::shadertoy::inputs;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The ports of glimra's shader node that a session sets directly: they are not published.
constexpr const char *shaderPort = "ImageWithShadertoy__fragmentShader";
constexpr const char *depthPort = "ImageWithShadertoy__colorDepth";

bool contains(const std::vector<std::string> &names, std::string_view name)
{
	return std::find(names.begin(), names.end(), name) != names.end();
}

RunnerError shaderError(const std::string &path, const std::string &reason)
{
	return RunnerError(RunnerError::Kind::input, "Cannot read the shader " + path + ": " + reason);
}

// How the composition says that /dev/shm had no room for an image's surface.
constexpr std::string_view shmShortage = "not enough space in /dev/shm";

// The lines without those that repeat an earlier one but for the log's time stamp: a
// composition that tries twice says the same twice.
std::vector<std::string> withoutRepeats(const std::vector<std::string> &lines)
{
	auto untimed = [](const std::string &line) {
		size_t end = line.rfind('[', 0) == 0 ? line.find("] ") : std::string::npos;
		return end == std::string::npos ? line : line.substr(end + 2);
	};
	std::vector<std::string> kept;
	std::set<std::string> seen;
	for (const std::string &line : lines)
		if (seen.insert(untimed(line)).second)
			kept.push_back(line);
	return kept;
}

}  // namespace

std::string findImageOutput(Runner &runner)
{
	std::vector<std::string> outputs = runner.getPublishedOutputPortNames();
	std::vector<std::string> types = runner.getPublishedOutputPortTypes();
	for (size_t i = 0; i < outputs.size() && i < types.size(); ++i)
		if (types[i] == "ZelImage")
			return outputs[i];
	throw RunnerError(RunnerError::Kind::missing, "The composition " + runner.executable()
		+ " publishes no image output, so there is nothing to render");
}

std::string surfaceShortage(const std::vector<std::string> &lines)
{
	for (const std::string &line : lines)
		if (size_t at = line.find(shmShortage); at != std::string::npos)
			return line.substr(at);
	return "";
}

RenderSession::RenderSession(const RunnerOptions &options, const SessionImage &image, const SessionProgram &program)
	: settings(image), program(program), runner(options), interruptFd(options.interruptFd), timeout(options.answerTimeout)
{
	inputs = runner.getPublishedInputPortNames();
	// A composition that takes the program as an input draws each frame from the size, the
	// clock and the depth: one that lacks any of them would draw every frame alike, unasked.
	if (contains(inputs, names::shader))
		for (std::string_view name : names::frameInputs)
			if (!contains(inputs, name))
				throw RunnerError(RunnerError::Kind::missing, "The composition " + runner.executable()
					+ " takes a Shadertoy-form program (its published input " + std::string(names::shader)
					+ ") but has no published input " + std::string(name) + ", which every frame of one sets");
	output = findImageOutput(runner);

	firstLine = runner.outputLineCount();
	std::string shader;
	if (!program.shaderFile.empty()) {
		shader = jsonString(readInputText(program.shaderFile, largestProgram, "shader", options.interruptFd));
		throwIfInterrupted(options.interruptFd);
		if (shader.size() > largestProgramJson)
			throw shaderError(program.shaderFile, "written as a request it would take more than "
				+ std::to_string(largestProgramJson >> 20) + " MiB, more than the composition reads");
	}
	std::vector<std::pair<std::string, std::string>> values;
	for (auto [name, value] : {std::pair{names::width, settings.width}, std::pair{names::height, settings.height}})
		if (contains(inputs, name))
			values.emplace_back(name, std::to_string(value));
	if (contains(inputs, names::shader))
		setProgramInputs(shader, values);
	else
		setShaderNode(shader);
	for (const std::string &name : program.changing)
		if (!contains(inputs, name))
			throw unknownInput(name);
	runner.setPublishedInputPortValues(values);
	// What a Shadertoy-form composition starts from, as its inputs' contract says.
	for (const names::Input &input : names::all)
		if (!input.initialValue.empty() && contains(inputs, input.name))
			programValues[std::string(input.name)] = input.initialValue;
	for (const auto &value : values) {
		firstFired.push_back(value.first);
		programValues[value.first] = value.second;
	}
	// Published-output updates sent before the subscription is live would be lost.
	runner.waitForTelemetry();
	runner.slowHeartbeat();
	runner.unpause();
}

// Sets the frame's inputs and fires them, in one round trip, without waiting for its image.
void RenderSession::start(const FrameInputs &frame)
{
	auto [values, fired] = inputsToSend(frame);
	runner.clearTelemetry();
	runner.setAndFirePublishedInputPorts(values, fired);
}

// Waits for the image of the frame started last and holds the composition's surface with
// its pixels; converting them is left to the caller, so that it can happen while the next
// frame renders (into another surface). With `next`, that frame is started in the same
// round trip as the read, so the composition goes on to it at once instead of waiting for
// this frame to come over.
HeldSurface RenderSession::finish(const FrameInputs *next)
{
	std::vector<std::pair<std::string, std::string>> values;
	std::vector<std::string> fired;
	if (next)
		std::tie(values, fired) = inputsToSend(*next);
	// The composition waits for the image itself, so the request goes before the image is
	// drawn and no telemetry need come first.
	bool updated = false;
	HeldSurface surface =
		runner.holdUpdatedPublishedOutputSurfaceThenFire(output, values, fired, timeout, updated);
	if (!updated)
		throw timedOut();
	if (!surface)
		throw noImage(errorsOfThisFrame());
	// What the frame's telemetry said is of no use once it has its image.
	runner.clearTelemetry();
	checkSize(surface.width(), surface.height());
	return surface;
}

// One frame, converted straight from the composition's surface: for an image used at
// once, one copy of the pixels fewer.
RunnerImage RenderSession::renderImage(const FrameInputs &frame)
{
	start(frame);
	std::vector<std::string> errors = waitForImage();
	if (std::optional<zel::RunnerImage> image = runner.readPublishedOutputImage(output)) {
		checkSize(image->width, image->height);
		return std::move(*image);
	}
	throw noImage(errors);
}

void RenderSession::setProgram(const SessionProgram &next)
{
	if (!contains(inputs, names::shader))
		throw RunnerError(RunnerError::Kind::missing, "The composition " + runner.executable()
			+ " takes no program as the published input " + std::string(names::shader) + ", so its program cannot be replaced");
	std::string shader;
	if (!next.shaderFile.empty()) {
		shader = jsonString(readInputText(next.shaderFile, largestProgram, "shader", interruptFd));
		throwIfInterrupted(interruptFd);
		if (shader.size() > largestProgramJson)
			throw shaderError(next.shaderFile, "written as a request it would take more than "
				+ std::to_string(largestProgramJson >> 20) + " MiB, more than the composition reads");
	}
	for (const std::string &name : next.changing)
		if (!contains(inputs, name))
			throw unknownInput(name);
	program = next;
	// What the last program set must not reach this one: each input starts again from the
	// composition's own value, but those a session sets itself.
	std::vector<std::pair<std::string, std::string>> values;
	for (const names::Input &input : names::all) {
		bool own = input.name == names::width || input.name == names::height || input.name == names::colorDepth
			|| std::find(std::begin(names::frameInputs), std::end(names::frameInputs), input.name) != std::end(names::frameInputs);
		if (!own && !input.initialValue.empty() && contains(inputs, input.name))
			values.emplace_back(input.name, input.initialValue);
	}
	std::vector<RunnerSurface> previous = std::move(surfaces);
	surfaces.clear();
	setProgramInputs(shader, values);
	// A value the program sets replaces the starting one rather than follow it in the request.
	std::vector<std::pair<std::string, std::string>> kept;
	for (size_t i = 0; i < values.size(); ++i)
		if (std::none_of(values.begin() + long(i) + 1, values.end(), [&](const auto &later) { return later.first == values[i].first; }))
			kept.push_back(std::move(values[i]));
	values = std::move(kept);
	// The composition holds the rest already: setting them again would only make it work them
	// through again.
	std::erase_if(values, [&](const auto &value) {
		auto last = programValues.find(value.first);
		return last != programValues.end() && last->second == value.second;
	});
	for (const auto &value : values)
		programValues[value.first] = value.second;
	firstLine = runner.outputLineCount();
	runner.setPublishedInputPortValues(values);
	// The composition has its own copy of the last program's pictures once the request that
	// replaced them is answered.
	previous.clear();
	frameSurfaces.clear();
	firstFired.clear();
	for (const auto &value : values)
		if (!contains(firstFired, value.first))
			firstFired.push_back(value.first);
	runner.clearTelemetry();
}

void RenderSession::runUnread(const FrameInputs &frame)
{
	start(frame);
	std::vector<std::string> errors = waitForImage();
	// An error with the update may mean the frame drew nothing (a program that did not
	// compile): the output's in-process form, which is not read back, says whether it holds
	// an image.
	if (errors.empty())
		return;
	std::optional<std::string> value = runner.getPublishedOutputPortValue(output, false);
	if (!value || value->empty() || *value == "null")
		throw noImage(errors);
}

void RenderSession::stop() { runner.stop(); }
void RenderSession::stopNow() { runner.stopNow(); }

// The values a frame sets and the inputs it fires. The first frame fires every input set
// (the program is built then); the others only what changes from frame to frame.
std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>> RenderSession::inputsToSend(
	const FrameInputs &frame)
{
	std::vector<std::pair<std::string, std::string>> values = frame.changed;
	for (auto [name, value] : {std::pair{names::time, jsonNumber(frame.time)}, std::pair{names::frame, std::to_string(frame.frame)},
			 std::pair{names::timeDelta, jsonNumber(1 / frame.fps)}, std::pair{names::frameRate, jsonNumber(frame.fps)}})
		if (contains(inputs, name))
			values.emplace_back(name, value);
	std::vector<std::string> fired = std::move(firstFired);
	firstFired.clear();
	for (std::string_view name : {names::width, names::height, names::time, names::frame, names::timeDelta, names::frameRate})
		if (contains(inputs, name) && !contains(fired, name))
			fired.emplace_back(name);
	for (const auto &value : frame.changed)
		if (!contains(fired, value.first))
			fired.push_back(value.first);
	if (!frame.pictures.empty()) {
		std::vector<RunnerSurface> made;
		for (const auto &[name, picture] : frame.pictures) {
			// Straight, as the channels' pictures go.
			made.push_back(makeInterprocessImage(*picture, false));
			values.emplace_back(name, made.back().json());
			if (!contains(fired, name))
				fired.push_back(name);
		}
		frameSurfaces.push_back(std::move(made));
		while (frameSurfaces.size() > 3)
			frameSurfaces.pop_front();
	}
	return {std::move(values), std::move(fired)};
}

// Waits for the image output to be updated: the errors the composition sent meanwhile.
std::vector<std::string> RenderSession::waitForImage()
{
	std::vector<std::string> errors;
	if (!errorsUntilImageUpdate(timeout, errors))
		throw timedOut();
	return errors;
}

// The errors the composition sent up to its telemetry of the image output's update, which
// may come a little after the reply that found no image in the output.
std::vector<std::string> RenderSession::errorsOfThisFrame()
{
	std::vector<std::string> errors;
	errorsUntilImageUpdate(500ms, errors);
	return errors;
}

// Reads telemetry until the image output is said to be updated, at most `limit`, keeping the
// errors; false when the update did not come in time.
bool RenderSession::errorsUntilImageUpdate(std::chrono::milliseconds limit, std::vector<std::string> &errors)
{
	Clock::time_point deadline = Clock::now() + limit;
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
		std::optional<zel::TelemetryMessage> message = left.count() > 0 ? runner.nextTelemetry(std::min(left, 100ms)) : std::nullopt;
		throwIfInterrupted(interruptFd);
		if (!message && left > 100ms)
			continue;
		if (!message)
			return false;
		if (message->code == zel::runner::Telemetry::error)
			errors.push_back(message->message);
		if (message->code == zel::runner::Telemetry::publishedOutputPortsUpdated && message->identifier == output)
			return true;
	}
}

RunnerError RenderSession::timedOut()
{
	// It had its time: stopping it must not take that long again.
	runner.stopNow();
	char seconds[32];
	std::snprintf(seconds, sizeof seconds, "%g", timeout.count() / 1000.0);
	return RunnerError(RunnerError::Kind::timeout, "The composition " + runner.executable()
		+ " rendered no image within " + seconds + " s (raise --timeout for large images)");
}

void RenderSession::checkSize(uint32_t width, uint32_t height) const
{
	uint32_t wide = expectedWidth ? expectedWidth : uint32_t(settings.width);
	uint32_t high = expectedHeight ? expectedHeight : uint32_t(settings.height);
	if (width != wide || height != high)
		throw RunnerError(RunnerError::Kind::image, "The composition made a " + std::to_string(width) + "×"
			+ std::to_string(height) + " image instead of " + std::to_string(wide) + "×" + std::to_string(high));
}

// glimra: its shader node's own ports, set before the first unpause initialises the node
// and builds the program. The inputs it has no published port for are refused.
void RenderSession::setShaderNode(const std::string &shader)
{
	if (!shader.empty())
		runner.setPortValue("", shaderPort, shader);
	runner.setPortValue("", depthPort, jsonString(settings.depth));
	for (const auto &[name, value] : program.values)
		if (!contains(inputs, name) && !contains(program.optional, name))
			throw unknownInput(name);
	if (!program.pictures.empty())
		throw unknownInput(program.pictures.front().first);
}

// A composition that takes the program as the published input "shader" (shadertoy): every
// setting goes through the published inputs, pictures as surfaces kept until the end.
void RenderSession::setProgramInputs(const std::string &shader, std::vector<std::pair<std::string, std::string>> &values)
{
	if (!shader.empty())
		values.emplace_back(names::shader, shader);
	values.emplace_back(names::colorDepth, jsonString(settings.depth));
	for (const auto &value : program.values) {
		if (!contains(inputs, value.first)) {
			// Such as the date of the run's start, which goes only where it is taken.
			if (contains(program.optional, value.first))
				continue;
			throw unknownInput(value.first);
		}
		values.push_back(value);
	}
	for (const auto &[name, picture] : program.pictures) {
		if (!contains(inputs, name))
			throw unknownInput(name);
		// Straight, as the site uploads a picture: a program samples its own colours.
		surfaces.push_back(makeInterprocessImage(picture, false));
		values.emplace_back(name, surfaces.back().json());
	}
}

RunnerError RenderSession::unknownInput(const std::string &name)
{
	return RunnerError(RunnerError::Kind::missing, "The composition " + runner.executable()
		+ " has no published input " + name + ", so the option that sets it cannot be used with it");
}

RunnerError RenderSession::noImage(const std::vector<std::string> &errors)
{
	// The compile log was printed before the output was updated; only reading it may lag.
	runner.waitForOutput(500ms);
	bool notCompiled = std::any_of(errors.begin(), errors.end(),
		[](const std::string &error) { return error.rfind("The program did not compile", 0) == 0; });
	// What the composition reported as errors already names the pass and the lines of the
	// user's file; its raw log, with the lines of the wrapped text, is the fallback.
	std::vector<std::string> lines;
	for (const std::string &error : errors) {
		size_t start = 0;
		for (size_t end; (end = error.find('\n', start)) != std::string::npos; start = end + 1)
			lines.push_back(error.substr(start, end - start));
		lines.push_back(error.substr(start));
	}
	// A folder's passes are files: each line names the file and its line there.
	if (program.compileLine)
		for (std::string &line : lines)
			line = program.compileLine(line);
	if (lines.empty())
		lines = runner.outputLinesSince(firstLine);
	lines = withoutRepeats(lines);
	// A surface that could not be made is no fault of the program, whichever it is.
	// It is said once, in the first line; what else the composition said follows.
	std::string shortage = surfaceShortage(lines);
	std::erase_if(lines, [](const std::string &line) { return line.find(shmShortage) != std::string::npos; });
	std::string message = !shortage.empty() ? "The composition " + runner.executable() + " made no image: " + shortage + "."
		: !program.folder.empty() && notCompiled ? "The program in " + program.folder + " did not compile, so no image was made."
		: program.shaderFile.empty() ? "The composition " + runner.executable() + " made no image."
		: "The shader in " + program.shaderFile + " did not compile, so no image was made.";
	if (lines.empty() && shortage.empty())
		message += " The composition printed nothing about it.";
	else if (!lines.empty()) {
		message += " The composition said:";
		for (const std::string &line : lines)
			message += "\n  " + line;
	}
	return RunnerError(RunnerError::Kind::image, message);
}

}  // namespace zel
