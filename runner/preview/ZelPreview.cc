// runner/preview/ZelPreview.cc: the preview server's main thread, which owns the Runner: it renders
// frames, applies what the page asked for, and reloads the program file when it changes.
// The HTTP server's threads (ZelPreviewServer.cc) only read the latest frame and state, and
// queue requests for the main thread, which a descriptor (an eventfd) wakes; what the two
// share is in ZelPreviewShared.h.
#include "runner/preview/ZelPreview.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/preview/ZelPreviewRecording.h"
#include "runner/preview/ZelPreviewShared.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/audio/ZelSoundRender.h"
#include "runner/session/ZelRenderSession.h"
#include "runner/shadertoy/ZelShadertoyInputs.h"

#include <json-c/json.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::preview {

namespace detail {

namespace names = zel::shadertoy::inputs;

namespace {

using namespace std::chrono_literals;

// The inputs the render loop sets itself for each frame: the page shows them instead.
const std::set<std::string> drivenByLoop = {std::string(names::time),
	std::string(names::frame), std::string(names::timeDelta),
	std::string(names::frameRate)};
// The inputs of iMouse, driven by the pointer on the image when the composition has all four.
// (The header's constants are literals, so each view's data ends in a zero.)
const char *const mouseInputs[] = {names::mouseX.data(), names::mouseY.data(),
	names::mouseClickX.data(), names::mouseClickY.data()};
// The input that takes the keys held down, as the site's keyboard channel reads them.
constexpr const char *keysInput = "pressedKeys";
// Node times come from event telemetry, a message for every port a value passes, which is
// asked for only for a frame this often: sent for every frame, the messages can outrun a busy
// runner and crowd out the image's own message. Such a frame costs zelrun and the composition
// about 5 ms of processor time; once a second, the preview at 30 fps spends 1.03-1.10 times
// what rendering the same frames to nothing does, against 1.18-1.20 four times a second.
constexpr auto nodeTimeInterval = 1s;

// Watches the folder of the program's files (one file, or a folder's pass files), since
// editors often save by writing a new file and renaming it over the old one.
class ProgramWatch {
public:
	// `paths` are all in one folder.
	explicit ProgramWatch(const std::vector<std::string> &paths)
	{
		std::filesystem::path folder = std::filesystem::absolute(paths.front()).parent_path();
		for (const std::string &path : paths)
			names.insert(std::filesystem::path(path).filename().string());
		fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0)
			throw std::runtime_error("Cannot watch " + folder.string() + " for changes: " + std::strerror(errno));
	}
	~ProgramWatch() { close(fd); }

	int descriptor() const { return fd; }

	// Reads what is waiting; the names of the program's files among it.
	std::set<std::string> changed()
	{
		std::set<std::string> ours;
		alignas(inotify_event) char buffer[8192];
		for (;;) {
			ssize_t got = read(fd, buffer, sizeof buffer);
			if (got <= 0)
				return ours;
			for (char *p = buffer; p < buffer + got;) {
				auto *event = reinterpret_cast<inotify_event *>(p);
				if (event->len && names.count(event->name))
					ours.insert(event->name);
				p += sizeof(inotify_event) + event->len;
			}
		}
	}

private:
	int fd = -1;
	std::set<std::string> names;
};

// Writes `text` to the program file as a whole or not at all, by the rule of every output
// (runner/ZelRunnerFile.h): a new file beside it, on the disk before it is renamed over it,
// with the file's own mode; a link followed only where the kernel would follow it. Only a
// regular file is saved to: a pipe, device or socket is refused and left as it is.
std::optional<std::string> saveProgram(const std::string &path, const std::string &text)
{
	try {
		OutputFile file(path, -1, OutputRules{.regularOnly = true, .durable = true});
		file.write(text.data(), text.size());
		file.commit();
	} catch (const RunnerError &error) {
		return std::string(error.what());
	}
	return std::nullopt;
}

// The recording's file, whole or not at all, as every output is written.
std::optional<std::string> saveRecording(const std::string &path, const std::string &text)
{
	try {
		OutputFile file(path, -1, OutputRules{.durable = true});
		file.write(text.data(), text.size());
		file.commit();
	} catch (const RunnerError &error) {
		return std::string(error.what());
	}
	return std::nullopt;
}

// The telemetry the render loop waits for, taken from the runner's telemetry thread as it
// comes; node executions are timed there, on arrival, and go straight to the panel.
class TelemetryInbox {
public:
	explicit TelemetryInbox(Shared &shared) : shared(shared) {}

	void receive(const TelemetryMessage &message)
	{
		Clock::time_point now = Clock::now();
		switch (message.code) {
		case runner::Telemetry::nodeExecutionStarted:
			started[message.identifier] = now;
			return;
		case runner::Telemetry::nodeExecutionFinished: {
			auto start = started.find(message.identifier);
			if (start == started.end())
				return;
			double milliseconds = std::chrono::duration<double, std::milli>(now - start->second).count();
			started.erase(start);
			std::lock_guard lock(shared.mutex);
			shared.nodes[message.identifier].add(milliseconds);
			return;
		}
		case runner::Telemetry::error:
		case runner::Telemetry::publishedOutputPortsUpdated: {
			std::lock_guard lock(mutex);
			messages.push_back(message);
			arrived.notify_all();
			return;
		}
		default:
			return;
		}
	}

	void clear()
	{
		std::lock_guard lock(mutex);
		messages.clear();
	}

	std::optional<TelemetryMessage> next(std::chrono::milliseconds timeout)
	{
		std::unique_lock lock(mutex);
		if (!arrived.wait_for(lock, timeout, [&] { return !messages.empty(); }))
			return std::nullopt;
		TelemetryMessage message = std::move(messages.front());
		messages.pop_front();
		return message;
	}

private:
	Shared &shared;
	std::map<std::string, Clock::time_point> started;  // only the telemetry thread uses it
	std::mutex mutex;
	std::condition_variable arrived;
	std::deque<TelemetryMessage> messages;
};

// The composition, rendering on request; owned by the main thread.
// The lines of a text, without their ends.
std::vector<std::string> linesOf(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream stream(text);
	for (std::string line; std::getline(stream, line);)
		lines.push_back(line);
	return lines;
}

class RenderLoop {
public:
	// `program` is prepared (shadertoy::prepareProgramInputs): its values and pictures are set
	// as a render session sets them, its passes become the page's.
	RenderLoop(const PreviewOptions &options, const shadertoy::ProgramInputs &program, int interruptFd, Shared &shared)
		: options(options), shared(shared), interruptFd(interruptFd), inbox(shared), runner(runnerOptions(options, interruptFd))
	{
		inputs = runner.publishedInputs();
		imageOutput = findImageOutput(runner);
		hasMouse = std::all_of(std::begin(mouseInputs), std::end(mouseInputs), [&](const char *name) { return hasInput(name); });
		hasKeyboard = hasInput(keysInput);
		{
			std::lock_guard lock(shared.mutex);
			shared.fps = options.fps;
			shared.hasMouse = hasMouse;
			shared.hasKeyboard = hasKeyboard;
			shared.hasProgram = hasInput(names::shader);
		}
		std::vector<std::pair<std::string, std::string>> values;
		for (auto [name, value] : {std::pair{names::width, options.width}, std::pair{names::height, options.height}})
			if (hasInput(name))
				values.emplace_back(name, std::to_string(value));
		setProgramValues(program, values);
		runner.setPublishedInputPortValues(values);
		for (Pass &pass : passes)
			if (!pass.file.empty() && !fileContents.count(pass.name))
				loadPass(pass);
		// Published-output updates sent before the subscription is live would be lost.
		runner.waitForTelemetry();
		runner.slowHeartbeat();
		runner.clearTelemetry();
		runner.setTelemetryCallback([this](const TelemetryMessage &message) { inbox.receive(message); });
		runner.unpause();
		inputs = runner.publishedInputs();
	}

	~RenderLoop() { runner.setTelemetryCallback(nullptr); }

	const std::vector<PublishedPort> &publishedInputs() const { return inputs; }
	// The published inputs that the page gets no control for.
	std::set<std::string> fixedInputs() const
	{
		std::set<std::string> fixed = drivenByLoop;
		if (hasMouse)
			fixed.insert(std::begin(mouseInputs), std::end(mouseInputs));
		// The page's keyboard and its program editor set these; the page shows the whole image.
		fixed.insert(keysInput);
		for (std::string_view tile : {names::tileX, names::tileY, names::tileWidth, names::tileHeight, names::stepBuffers})
			fixed.insert(std::string(tile));
		for (const PassName &pass : passNames)
			fixed.insert(pass.input);
		return fixed;
	}

	void stop()
	{
		runner.setTelemetryCallback(nullptr);
		runner.stop();
	}

	// The program's files, for the watch: the --shader file, or a folder's pass files.
	std::vector<std::string> programFiles() const
	{
		std::vector<std::string> files;
		for (const Pass &pass : passes)
			if (!pass.file.empty())
				files.push_back(pass.file);
		return files;
	}

	// Reads the passes whose files are among `names` (file names, without their folder).
	void loadPrograms(const std::set<std::string> &names)
	{
		for (Pass &pass : passes)
			if (!pass.file.empty() && names.count(std::filesystem::path(pass.file).filename().string()))
				loadPass(pass);
	}

	void applyRequests()
	{
		std::optional<bool> record;
		bool shownAsRecording;
		{
			std::lock_guard lock(shared.mutex);
			record.swap(shared.pendingRecording);
			shownAsRecording = shared.recording;
		}
		if (record && *record)
			startRecording();
		// Stopped, or stopped by itself for its length.
		else if ((record && recording.recording()) || (shownAsRecording && !recording.recording()))
			finishRecording();
		std::deque<std::shared_ptr<ProgramRequest>> programs;
		{
			std::lock_guard lock(shared.mutex);
			if (shared.pendingPlaying && *shared.pendingPlaying != shared.playing) {
				shared.playing = *shared.pendingPlaying;
				if (shared.playing)
					playStart = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shared.time));
			}
			shared.pendingPlaying.reset();
			std::vector<std::pair<std::string, std::string>> values(shared.pendingValues.begin(), shared.pendingValues.end());
			shared.pendingValues.clear();
			for (const auto &value : values) {
				changed.insert(value.first);
				auto known = std::find_if(pageValues.begin(), pageValues.end(), [&](const auto &v) { return v.first == value.first; });
				if (known == pageValues.end())
					pageValues.push_back(value);
				else
					known->second = value.second;
				recording.input(shared.frame, value.first, value.second);
			}
			if (!values.empty())
				runner.setPublishedInputPortValues(values);
			// Events up to the next press: a press has a frame of its own, even when the
			// release follows before the frame is made.
			while (!shared.pendingMouse.empty() && !mouse.pressed()) {
				recording.mouse(shared.frame, shared.pendingMouse.front());
				mouse.apply(shared.pendingMouse.front());
				shared.pendingMouse.pop_front();
				mouseMoved = true;
			}
			programs.swap(shared.pendingPrograms);
		}
		for (const std::shared_ptr<ProgramRequest> &request : programs) {
			std::optional<std::string> problem;
			auto pass = std::find_if(passes.begin(), passes.end(), [&](const Pass &known) { return known.name == request->pass; });
			if (pass == passes.end())
				problem = "The program has no pass " + request->pass;
			else if (request->save && pass->file.empty())
				problem = !options.program.shadertoyFile.empty()
					? "The program came from " + options.program.shadertoyFile + ", one file for all its passes; give its "
					  "passes as a folder (--shadertoy FOLDER) to save each to its own file"
					: "zelrun was started without --shader FILE, so there is no file to save to";
			else if (request->save && (problem = saveProgram(pass->file, request->text)))
				;
			else {
				if (request->save) {
					fileContents[pass->name] = request->text;
					fileProblems.erase(pass->name);
				}
				setPass(*pass, request->text, !request->save, true);
			}
			request->done.set_value(problem);
		}
		keysChanged = applyKeys() || keysChanged;
	}

	bool playing()
	{
		std::lock_guard lock(shared.mutex);
		return shared.playing;
	}
	bool hasChanges() const { return !changed.empty() || mouseMoved || keysChanged; }
	// While a recording plays, frames come only when due: each number is drawn once, at its
	// time on the recording's clock, as a replay draws it.
	bool recordingWhilePlaying()
	{
		std::lock_guard lock(shared.mutex);
		return recording.recording() && shared.playing;
	}

	// Record: the frames start again from 0 (the buffers with them), on a steady clock, iMouse
	// as before any press; the keys held and the values set from the page so far are where the
	// recording starts from.
	void startRecording()
	{
		std::lock_guard lock(shared.mutex);
		shared.frame = 0;
		shared.time = 0;
		playStart = Clock::now();
		mouse = MouseState();
		mouseMoved = true;
		recording.start(options.fps, std::vector<int>(keysHeld.begin(), keysHeld.end()), pageValues);
		shared.recording = true;
		++shared.recordingNumber;
		shared.recordingProblem.clear();
	}

	// Stop: the recording is offered to the page and written to the --record file, whole.
	void finishRecording()
	{
		recording.stop();
		auto text = std::make_shared<const std::string>(recording.text());
		std::string problem = recording.problem();
		std::string file;
		{
			std::lock_guard lock(shared.mutex);
			file = shared.recordFile;
		}
		if (!file.empty()) {
			std::optional<std::string> failed = saveRecording(file, *text);
			if (failed)
				problem = *failed;
			else
				std::fprintf(stderr, "zelrun: wrote the recording to %s\n", file.c_str());
		}
		std::lock_guard lock(shared.mutex);
		shared.recording = false;
		shared.recorded = text;
		++shared.recordingSerial;
		shared.recordingProblem = problem;
	}
	bool isRecording() const { return recording.recording(); }

	void renderFrame()
	{
		double time;
		long frame;
		{
			std::lock_guard lock(shared.mutex);
			if (shared.playing)
				shared.time = std::chrono::duration<double>(Clock::now() - playStart).count();
			// A recording's frames are at frame / fps, as a replay draws them.
			if (recording.recording())
				shared.time = double(shared.frame) / options.fps;
			time = shared.time;
			frame = shared.frame;
		}
		std::vector<std::pair<std::string, std::string>> values;
		char number[64];
		std::snprintf(number, sizeof number, "%.17g", time);
		values.emplace_back(names::time, number);
		values.emplace_back(names::frame, std::to_string(frame));
		std::snprintf(number, sizeof number, "%.17g", options.fps);
		values.emplace_back(names::frameRate, number);
		std::snprintf(number, sizeof number, "%.17g", 1 / options.fps);
		values.emplace_back(names::timeDelta, number);
		if (hasMouse) {
			std::array<double, 4> now = mouse.takeFrameValues();
			for (size_t i = 0; i < now.size(); ++i)
				if (now[i] != mouseSent[i] || std::signbit(now[i]) != std::signbit(mouseSent[i])) {
					std::snprintf(number, sizeof number, "%.17g", now[i]);
					values.emplace_back(mouseInputs[i], number);
				}
			mouseSent = now;
			mouseMoved = false;
		}
		if (keysChanged) {
			std::string held;
			for (int code : keysHeld)
				held += (held.empty() ? "" : ", ") + std::to_string(code);
			values.emplace_back(keysInput, jsonString(held));
			keysChanged = false;
			keyPressWaits = false;
		}
		std::vector<std::pair<std::string, std::string>> present;
		std::vector<std::string> fired(changed.begin(), changed.end());
		for (const auto &value : values)
			if (hasInput(value.first)) {
				present.push_back(value);
				fired.push_back(value.first);
			}
		// Node executions, for the panel's times, in a frame now and then.
		bool timed = Clock::now() - lastTimedFrame >= nodeTimeInterval;
		if (timed) {
			runner.subscribeToEventTelemetry("");
			lastTimedFrame = Clock::now();
		}
		inbox.clear();
		changed.clear();
		size_t firstLine = runner.outputLineCount();
		Clock::time_point firedAt = Clock::now();
		runner.setAndFirePublishedInputPorts(present, fired);

		std::string errorText;
		Clock::time_point deadline = firedAt + std::chrono::milliseconds(long(options.timeout * 1000));
		for (;;) {
			if (Clock::now() >= deadline)
				throw RunnerError(RunnerError::Kind::timeout, "The composition " + runner.executable()
					+ " rendered no frame within " + std::to_string(long(options.timeout)) + " s");
			std::optional<TelemetryMessage> message = inbox.next(100ms);
			if (!message) {
				throwIfInterrupted();
				runner.throwIfDied();
				continue;
			}
			if (message->code == runner::Telemetry::error)
				errorText += message->message + "\n";
			if (message->code == runner::Telemetry::publishedOutputPortsUpdated && message->identifier == imageOutput)
				break;
		}
		Clock::time_point arrived = Clock::now();
		if (timed)
			runner.unsubscribeFromEventTelemetry("");
		// The frame is kept as it came, in the composition's surface, which draws the next
		// frames into others meanwhile: the clients that want it encode it from there.
		HeldSurface held = runner.holdPublishedOutputSurface(imageOutput);
		std::shared_ptr<const HeldSurface> pixels;
		if (held)
			pixels = std::make_shared<const HeldSurface>(std::move(held));
		// A surface that could not be made is no fault of the program: said as zelrun says it,
		// once, from what the composition reported or else printed.
		std::string shortage;
		if (!pixels) {
			shortage = surfaceShortage(linesOf(errorText));
			if (shortage.empty()) {
				runner.waitForOutput(500ms);
				shortage = surfaceShortage(runner.outputLinesSince(firstLine));
			}
		}
		{
			std::lock_guard lock(shared.mutex);
			shared.frameMilliseconds = std::chrono::duration<double, std::milli>(arrived - firedAt).count();
			shared.frameTimes.push_back(arrived);
			if (pixels) {
				// A good frame: whatever failed before is mended.
				shared.pixels = pixels;
				shared.pixelsFrame = frame;
				shared.pixelsRecording = recording.recording() ? shared.recordingNumber : 0;
				++shared.frameSerial;
				shared.width = pixels->width();
				shared.height = pixels->height();
				shared.errors.clear();
				for (const auto &[name, problem] : fileProblems)
					shared.errors.push_back(problem);
			} else if (!shortage.empty()) {
				shared.errors = {{0, "The composition " + runner.executable() + " made no image: " + shortage + ".", ""}};
				addFileProblems(shared.errors);
			} else if (!errorText.empty()) {
				// The last good frame stays on the page, with the reasons beside it.
				shared.errors = parseCompileErrors(errorText);
				addFileProblems(shared.errors);
			} else if (shared.errors.empty()) {
				shared.errors = {{0, "The composition made no image (the program may not have compiled)", ""}};
			}
			if (shared.playing)
				++shared.frame;
		}
		if (pixels)
			shared.frameReady.notify_all();
	}

private:
	static RunnerOptions runnerOptions(const PreviewOptions &options, int interruptFd)
	{
		return compositionOptions(options.composition, "shadertoy", true, options.timeout, interruptFd);
	}

	bool hasInput(std::string_view name) const
	{
		return std::any_of(inputs.begin(), inputs.end(), [&](const PublishedPort &port) { return port.name == name; });
	}

	struct Pass {
		std::string name, input, file;
		std::string lastSet;  // what was last set into the composition
	};

	// The files that cannot be read, before the compiler's errors: shown until they can be.
	void addFileProblems(std::vector<CompileError> &errors) const
	{
		std::vector<CompileError> problems;
		for (const auto &[name, problem] : fileProblems)
			problems.push_back(problem);
		errors.insert(errors.begin(), problems.begin(), problems.end());
	}

	RunnerError unknownInput(const std::string &name) const
	{
		return RunnerError(RunnerError::Kind::missing, "The composition " + runner.executable() + " has no published input "
			+ name + ", so the option that sets it cannot be used with it");
	}

	// The program's settings as a render session sets them (shadertoy::sessionProgram, whose
	// values and pictures these are), into `values`, but its passes' texts, which become the
	// page's passes and are set by setPass.
	void setProgramValues(const shadertoy::ProgramInputs &prepared, std::vector<std::pair<std::string, std::string>> &values)
	{
		SessionProgram program = shadertoy::sessionProgram(prepared, options.shaderFile);
		std::map<std::string, std::string> texts;
		for (const auto &[name, value] : program.values) {
			auto pass = std::find_if(std::begin(passNames), std::end(passNames), [&](const PassName &known) { return name == known.input; });
			if (pass != std::end(passNames)) {
				json_object *text = json_tokener_parse(value.c_str());
				texts[name] = json_object_is_type(text, json_type_string)
					? std::string(json_object_get_string(text), size_t(json_object_get_string_len(text))) : "";
				json_object_put(text);
			}
			// The date of the run's start is the composition's own when none is given: the
			// page's picker then shows none.
			if (pass != std::end(passNames) || (name == "date" && prepared.date.empty()))
				continue;
			if (!hasInput(name)) {
				if (std::find(program.optional.begin(), program.optional.end(), name) != program.optional.end())
					continue;
				throw unknownInput(name);
			}
			values.emplace_back(name, value);
		}
		for (const auto &[name, picture] : program.pictures) {
			if (!hasInput(name))
				throw unknownInput(name);
			// Straight, as the site uploads a picture: a program samples its own colours.
			surfaces.push_back(makeInterprocessImage(picture, false));
			values.emplace_back(name, surfaces.back().json());
		}
		bool given = !options.shaderFile.empty() || !prepared.shadertoyFile.empty();
		if (given && !hasInput(names::shader))
			throw RunnerError(RunnerError::Kind::missing, "The composition " + runner.executable() + " has no input \"shader\" for "
				+ (options.shaderFile.empty() ? prepared.shadertoyFile : options.shaderFile));
		if (!hasInput(names::shader))
			return;
		std::error_code ignored;
		const bool folder = !prepared.shadertoyFile.empty() && std::filesystem::is_directory(prepared.shadertoyFile, ignored);
		for (const PassName &name : passNames) {
			std::string file;
			if (folder)
				file = (std::filesystem::path(prepared.shadertoyFile) / (std::string(name.name) + ".glsl")).string();
			else if (name.input == names::shader)
				file = options.shaderFile;
			bool present = name.input == names::shader
				// A buffer pass has its channels set; Common, a text or a file.
				|| std::any_of(program.values.begin(), program.values.end(),
					   [&](const auto &value) { return value.first == std::string(name.input) + "Channel0"; })
				|| (name.input == std::string("common") && (!texts["common"].empty() || (folder && std::filesystem::exists(file, ignored))));
			if (!present)
				continue;
			passes.push_back({name.name, name.input, file, {}});
			{
				std::lock_guard lock(shared.mutex);
				shared.passes.push_back({name.name, name.input, file, {}});
				if (name.name == std::string("Image"))
					shared.programFile = file;
			}
			if (texts.count(name.input)) {
				// As read from its file a moment ago, when it has one.
				if (!file.empty())
					fileContents[name.name] = texts[name.input];
				setPass(passes.back(), texts[name.input], false, true);
			} else if (file.empty()) {
				// The composition's own program, for the page to show and edit.
				std::optional<std::string> value = runner.getPublishedInputPortValue(std::string(names::shader), false);
				json_object *text = value ? json_tokener_parse(value->c_str()) : nullptr;
				if (json_object_is_type(text, json_type_string))
					setPass(passes.back(), std::string(json_object_get_string(text), size_t(json_object_get_string_len(text))), false, false);
				json_object_put(text);
			}
		}
	}

	// Reads a pass's file and sets it, when it differs from what was last read from it or
	// saved to it: so a save from the page is not set once more, nor an older copy after a
	// newer one from the page. A file that cannot be read shows as an error.
	void loadPass(Pass &pass)
	{
		std::string program;
		try {
			// As zelrun reads --shader (never a folder, a device or more than a program may be,
			// giving way to Ctrl-C), but never a named pipe: the file is read again at each change,
			// and the frames must not wait for a writer.
			program = readInputText(pass.file, largestProgram, "program", interruptFd, false);
		} catch (const std::exception &error) {
			if (auto *failure = dynamic_cast<const RunnerError *>(&error); failure && failure->kind() == RunnerError::Kind::interrupted)
				throw;
			// Shown until the file can be read again: the old program's frames do not clear it.
			fileProblems[pass.name] = CompileError{0, error.what(), pass.name};
			std::lock_guard lock(shared.mutex);
			shared.errors.clear();
			addFileProblems(shared.errors);
			return;
		}
		fileProblems.erase(pass.name);
		auto contents = fileContents.find(pass.name);
		if (contents != fileContents.end() && program == contents->second)
			return;
		fileContents[pass.name] = program;
		setPass(pass, program, false, true);
	}

	// Makes `program` the pass's text in effect (setting it into the composition when
	// `apply`), and tells the page, which fetches it again when it has no edits of its own.
	void setPass(Pass &pass, const std::string &program, bool fromPage, bool apply)
	{
		if (apply && program != pass.lastSet) {
			runner.setPublishedInputPortValues({{pass.input, jsonString(program)}});
			changed.insert(pass.input);
		}
		pass.lastSet = program;
		std::lock_guard lock(shared.mutex);
		for (Shared::Pass &shown : shared.passes)
			if (shown.name == pass.name)
				shown.text = program;
		shared.programFromPage = fromPage;
		++shared.programSerial;
	}

	// The page's key events, in order, up to the next press: a press has a frame of its own,
	// so that a key let go before the frame came is still seen down in one, as on the site.
	// A key already down that goes down again is the keyboard repeating, and changes nothing.
	// Whether the keys held changed.
	bool applyKeys()
	{
		std::lock_guard lock(shared.mutex);
		// A press not drawn yet keeps its frame to itself.
		if (keyPressWaits)
			return false;
		bool any = false;
		while (!shared.pendingKeys.empty()) {
			auto [code, down] = shared.pendingKeys.front();
			shared.pendingKeys.pop_front();
			bool wasDown = keysHeld.count(code) > 0;
			if (down == wasDown)
				continue;
			any = true;
			recording.key(shared.frame, code, down);
			if (down)
				keysHeld.insert(code);
			else
				keysHeld.erase(code);
			if (down) {
				keyPressWaits = true;
				break;
			}
		}
		// What is left waits for the next frame, which the loop is woken for.
		if (!shared.pendingKeys.empty())
			shared.wake();
		return any;
	}

	void throwIfInterrupted() const
	{
		pollfd item{interruptFd, POLLIN, 0};
		if (interruptFd >= 0 && poll(&item, 1, 0) > 0)
			throw RunnerError(RunnerError::Kind::interrupted, "Interrupted");
	}

	const PreviewOptions &options;
	Shared &shared;
	int interruptFd;
	// Before the runner, whose telemetry thread feeds it until the runner is gone.
	TelemetryInbox inbox;
	Runner runner;
	std::vector<PublishedPort> inputs;
	std::string imageOutput;
	std::vector<Pass> passes;
	// Each pass's file as last read or saved, by pass; none before the first read.
	std::map<std::string, std::string> fileContents;
	std::set<std::string> changed;
	std::map<std::string, CompileError> fileProblems;
	// The pictures; the composition copies them when it reads their inputs.
	std::vector<RunnerSurface> surfaces;
	bool hasKeyboard = false;
	std::set<int> keysHeld;
	bool keysChanged = false;
	bool keyPressWaits = false;
	Clock::time_point playStart = Clock::now();
	Clock::time_point lastTimedFrame;
	bool hasMouse = false;
	MouseState mouse;
	bool mouseMoved = false;
	std::array<double, 4> mouseSent = {0, 0, 0, 0};
	// The values the page set, by input, latest last; and the recording, when one runs.
	std::vector<std::pair<std::string, std::string>> pageValues;
	Recording recording;
};

bool isLoopback(const std::string &host)
{
	return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

}  // namespace detail

namespace detail {

// The page's sound: the program's Sound pass (the site's 180 s at its rate, in a composition of
// its own, once), or else the track the Image pass's music channel reads; none: unset.
std::function<std::shared_ptr<const std::string>()> soundOf(const PreviewOptions &options,
	const shadertoy::ProgramInputs &program, int interruptFd, bool &loops)
{
	std::optional<SoundProgram> pass;
	if (program.soundCode)
		pass = SoundProgram{*program.soundCode, program.soundCommon, program.shadertoyFile};
	else if (!options.shaderFile.empty()) {
		std::string text = readInputText(options.shaderFile, largestProgram, "program", interruptFd);
		if (namesMainSound(text))
			pass = SoundProgram{text, "", options.shaderFile};
	}
	std::string track;
	for (const shadertoy::ProgramInputs::AudioChannel &channel : program.audioChannels)
		if (!pass && track.empty() && channel.readByImage && !channel.file.empty()) {
			track = channel.file;
			loops = channel.loop;
		}
	if (!pass && track.empty())
		return {};
	auto made = std::make_shared<std::pair<std::mutex, std::shared_ptr<const std::string>>>();
	RunnerOptions runner = compositionOptions(options.composition, "shadertoy", true, options.timeout, interruptFd);
	return [made, pass, track, runner] {
		std::lock_guard lock(made->first);
		if (!made->second) {
			if (pass) {
				SoundTrack sound = renderSound(runner, *pass, soundSampleCount(soundSiteSeconds, soundSiteRate),
					soundSiteRate, SampleFormat::s16);
				made->second = std::make_shared<const std::string>(
					encodeWav(soundSiteRate, 2, sound.s16().data(), size_t(sound.frames())));
			} else {
				DecodedAudio decoded = decodeAudioFile(track, soundSiteRate, 2);
				made->second = std::make_shared<const std::string>(
					encodeWav(soundSiteRate, 2, decoded.samples.data(), size_t(decoded.frames())));
			}
		}
		return made->second;
	};
}

}  // namespace detail

void runPreview(const PreviewOptions &options, int interruptFd)
{
	using namespace detail;
	// The program is read and checked before anything starts, as zelrun render does: a
	// mistake in it ends the preview with nothing served.
	if (!options.shaderFile.empty() && !options.program.shadertoyFile.empty())
		throw usageError("Give the program with --shader or --shadertoy, not both");
	shadertoy::ProgramInputs program = options.program;
	shadertoy::prepareProgramInputs(program, interruptFd);

	Shared shared;
	shared.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (shared.wakeFd < 0)
		throw std::runtime_error(std::string("Cannot make an eventfd: ") + std::strerror(errno));
	std::unique_ptr<int, void (*)(int *)> closer(&shared.wakeFd, [](int *fd) { close(*fd); });

	// The port first: a preview whose port is taken says so ("port P is in use") before it
	// starts a composition.
	GuardedServer listener;
	int port = listener.bindExclusively(options.host, options.port);

	// The recording's file is checked before anything starts, as every output is.
	if (!options.recordFile.empty()) {
		checkOutputWritable(options.recordFile);
		shared.recordFile = options.recordFile;
	}
	shared.sound = soundOf(options, program, interruptFd, shared.soundLoops);
	RenderLoop loop(options, program, interruptFd, shared);
	// --record: recording from the first frame.
	if (!options.recordFile.empty())
		loop.startRecording();
	std::unique_ptr<ProgramWatch> watch;
	if (!loop.programFiles().empty())
		watch = std::make_unique<ProgramWatch>(loop.programFiles());
	loop.renderFrame();

	std::string token = makeToken();
	// A request waits for the render loop, which may be waiting for a frame.
	auto answerWait = std::chrono::milliseconds(long(options.timeout * 2000) + 5000);
	PreviewServerHandle server = startPreviewServer(listener, shared, loop.publishedInputs(), loop.fixedInputs(), token, answerWait);
	std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
	if (!isLoopback(options.host))
		std::fprintf(stderr, "zelrun: listening on %s, not only on this machine: anyone who can reach it and has the "
			"address below (with its token) can watch and change the composition\n", options.host.c_str());
	std::printf("http://%s:%d/?token=%s\n", host.c_str(), port, token.c_str());
	std::fflush(stdout);
	std::fprintf(stderr, "zelrun: previewing; open the address above in a browser, Ctrl-C to stop\n");

	auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / options.fps));
	Clock::time_point next = Clock::now() + interval;
	for (;;) {
		// To the nanosecond: a wait in whole milliseconds, rounded down, came back early and
		// then went round without waiting at all until the frame was due, up to a millisecond
		// of spinning a frame.
		auto wait = loop.playing() ? std::max<Clock::duration>(next - Clock::now(), Clock::duration::zero())
								   : Clock::duration(500ms);
		auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
		timespec timeout{time_t(seconds.count()), long(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
		pollfd items[3] = {{interruptFd, POLLIN, 0}, {shared.wakeFd, POLLIN, 0}, {watch ? watch->descriptor() : -1, POLLIN, 0}};
		if (ppoll(items, 3, &timeout, nullptr) < 0 && errno != EINTR)
			throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
		if (items[0].revents)
			break;
		if (items[1].revents) {
			uint64_t count;
			ssize_t ignored = read(shared.wakeFd, &count, sizeof count);
			(void)ignored;
		}
		if (watch && items[2].revents)
			loop.loadPrograms(watch->changed());
		loop.applyRequests();
		bool due = loop.playing() && Clock::now() >= next;
		if (!due && (!loop.hasChanges() || loop.recordingWhilePlaying()))
			continue;
		try {
			loop.renderFrame();
		} catch (const RunnerError &error) {
			if (error.kind() == RunnerError::Kind::interrupted)
				break;
			throw;
		}
		next = std::max(next + interval, Clock::now());
	}
	// The server goes first, so that no request reaches a composition that is stopping.
	server.reset();
	// A recording still running at Ctrl-C is kept, as Stop keeps it.
	if (loop.isRecording())
		loop.finishRecording();
	loop.stop();
}

}  // namespace zel::preview
