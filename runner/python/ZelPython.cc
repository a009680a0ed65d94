// runner/python/ZelPython.cc: the Python extension `zelrun._zelrun` over the runner library: a
// render session kept warm (its program swapped in place), its frames as numpy arrays, and
// the batch. The package python/zelrun/ wraps it in the documented API; this file is the
// layer in between, and nothing else calls it.
//
// Every call that waits on the composition runs with the interpreter's lock released, on a
// thread of its own, while the calling thread wakes every few milliseconds to let Python see
// Ctrl-C: KeyboardInterrupt makes the session's interrupt descriptor readable, the wait ends
// within milliseconds, the composition is stopped in a hurry, and the session is closed.
#include "runner/batch/ZelBatch.h"
#include "runner/batch/ZelBatchPrograms.h"
#include "runner/batch/ZelShaderCache.h"
#include "runner/batch/ZelThumbnail.h"
#include "runner/ZelRunnerError.h"
#include "runner/session/ZelRenderSession.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace py = pybind11;

namespace zel::python {

namespace {

using namespace std::chrono_literals;

// How often a waiting call looks for Ctrl-C: well within the second a user waits for.
constexpr auto signalCheckInterval = 20ms;

// The error Python sees: (kind, message); the package turns it into zelrun.Error.
PyObject *runnerErrorType = nullptr;

const char *kindName(RunnerError::Kind kind)
{
	switch (kind) {
	case RunnerError::Kind::launch: return "launch";
	case RunnerError::Kind::timeout: return "timeout";
	case RunnerError::Kind::died: return "died";
	case RunnerError::Kind::protocol: return "protocol";
	case RunnerError::Kind::image: return "image";
	case RunnerError::Kind::file: return "file";
	case RunnerError::Kind::interrupted: return "interrupted";
	case RunnerError::Kind::usage: return "usage";
	case RunnerError::Kind::input: return "input";
	case RunnerError::Kind::missing: return "missing";
	case RunnerError::Kind::readerGone: return "readerGone";
	}
	return "unknown";
}

// A pipe whose read end every wait of a session watches.
class InterruptPipe {
public:
	InterruptPipe()
	{
		if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
			throw RunnerError(RunnerError::Kind::launch, "Cannot make a pipe for interrupts");
	}
	~InterruptPipe()
	{
		close(ends[0]);
		close(ends[1]);
	}
	InterruptPipe(const InterruptPipe &) = delete;
	InterruptPipe &operator=(const InterruptPipe &) = delete;
	int readEnd() const { return ends[0]; }
	void raise()
	{
		ssize_t ignored = write(ends[1], "", 1);
		(void)ignored;
	}

private:
	int ends[2] = {-1, -1};
};

// Runs `work` without the interpreter's lock, on a thread of its own, looking for Ctrl-C
// meanwhile (only the main thread sees it). Returns what it returns; rethrows what it throws;
// KeyboardInterrupt after `interrupt` was raised and the work ended.
template <typename Work>
auto interruptibly(InterruptPipe &interrupt, Work work) -> decltype(work())
{
	using Result = decltype(work());
	std::packaged_task<Result()> task(std::move(work));
	std::future<Result> done = task.get_future();
	bool signalled = false;
	{
		py::gil_scoped_release unlocked;
		std::thread worker(std::move(task));
		while (done.wait_for(signalCheckInterval) != std::future_status::ready) {
			py::gil_scoped_acquire locked;
			if (PyErr_CheckSignals() != 0) {
				signalled = true;
				break;
			}
		}
		if (signalled)
			interrupt.raise();
		worker.join();
	}
	if (signalled)
		throw py::error_already_set();
	return done.get();
}

// A frame on its way to the interpreter: its bytes from an 8bpc render; from a 16bpc or
// 32bpc one, the floats the composition drew (straight RGBA, top row first), above 1 and below
// 0 kept.
struct Pixels {
	RunnerImage bytes;
	std::vector<float> floats;
	uint32_t width = 0, height = 0;
};

// Converts a held surface, without the interpreter's lock: its floats when `deep` and it holds
// floats, else its bytes.
Pixels pixelsOf(const HeldSurface &surface, bool deep)
{
	Pixels made;
	made.width = surface.width();
	made.height = surface.height();
	if (deep && surface.isFloat())
		floatsFromSurfacePixels(surface, made.floats);
	else
		imageFromSurfacePixels(surface, made.bytes);
	return made;
}

template <typename Value>
py::array keptArray(std::vector<Value> &&values, uint32_t width, uint32_t height)
{
	auto *owned = new std::vector<Value>(std::move(values));
	py::capsule keeper(owned, [](void *held) { delete static_cast<std::vector<Value> *>(held); });
	py::ssize_t size = sizeof(Value);
	return py::array_t<Value>({py::ssize_t(height), py::ssize_t(width), py::ssize_t(4)},
		{py::ssize_t(width) * 4 * size, 4 * size, size}, owned->data(), keeper);
}

// What the interpreter owns: the pixels moved into the array's keeper, no copy. A deep render
// whose surface held bytes (none does today) gives floats of those 256 steps.
py::array arrayOf(Pixels &&pixels, bool deep)
{
	if (!pixels.floats.empty())
		return keptArray(std::move(pixels.floats), pixels.width, pixels.height);
	if (deep) {
		std::vector<float> floats(pixels.bytes.rgba.size());
		for (size_t i = 0; i < floats.size(); ++i)
			floats[i] = float(pixels.bytes.rgba[i]) / 255.0f;
		return keptArray(std::move(floats), pixels.bytes.width, pixels.bytes.height);
	}
	return keptArray(std::move(pixels.bytes.rgba), pixels.bytes.width, pixels.bytes.height);
}

py::array arrayOf(RunnerImage &&image)
{
	Pixels pixels;
	pixels.bytes = std::move(image);
	return arrayOf(std::move(pixels), false);
}

batch::ProgramSettings settingsOf(const py::dict &options)
{
	batch::ProgramSettings settings;
	auto text = [&](const char *name, std::string &into) {
		if (options.contains(name) && !options[name].is_none())
			into = py::str(options[name]);
	};
	text("date", settings.date);
	text("mouse", settings.mouse);
	text("alpha", settings.alpha);
	text("media", settings.mediaFolder);
	text("missing_textures", settings.missingTextures);
	if (options.contains("strict_inputs"))
		settings.strictInputs = options["strict_inputs"].cast<bool>();
	if (options.contains("channels") && !options["channels"].is_none()) {
		std::vector<std::optional<std::string>> channels = options["channels"].cast<std::vector<std::optional<std::string>>>();
		if (channels.size() > 4)
			throw usageError("channels: at most four pictures, for iChannel0 to iChannel3");
		for (size_t i = 0; i < channels.size(); ++i)
			settings.channels[i] = channels[i].value_or("");
	}
	return settings;
}

class FrameStream;

// A warm composition and the program it renders.
class Session {
	friend class FrameStream;

public:
	Session(const std::string &composition, double timeout, int width, int height, const std::string &depth,
		const std::optional<std::string> &shaderCache)
		: image{width, height, depth}, timeout(timeout), composition(composition)
	{
		if (width < 1 || width > 16384 || height < 1 || height > 16384)
			throw usageError("width and height must be between 1 and 16384, not " + std::to_string(width) + "×"
				+ std::to_string(height));
		if (depth != "8bpc" && depth != "16bpc" && depth != "32bpc")
			throw usageError("depth must be 8bpc, 16bpc or 32bpc, not " + depth);
		if (!(timeout >= 0.001) || timeout > 86400)
			throw usageError("timeout must be at least 0.001 and at most 86400 seconds");
		// Here, with the interpreter's lock held, before any thread of the session starts.
		if (shaderCache)
			batch::useShaderCache("shader_cache", *shaderCache);
	}

	~Session()
	{
		if (session)
			session->stopNow();
	}

	// Reads the program and swaps it in, starting the composition with the first one.
	void setProgram(const std::string &program, const py::dict &options)
	{
		endStream();
		batch::ProgramSettings settings = settingsOf(options);
		interruptibly(interrupt, [&] {
			usable();
			batch::PreparedProgram prepared = batch::prepareProgram(batch::sourceOf(program), settings, interrupt.readEnd());
			guard([&] {
				if (!session)
					session = std::make_unique<RenderSession>(compositionOptions(composition, "shadertoy", true, timeout,
						interrupt.readEnd()), image, prepared.session);
				else
					session->setProgram(prepared.session);
			});
			feedback = prepared.feedback;
			leftOut = prepared.leftOut;
			nextFrame = 0;
			started.reset();
			return 0;
		});
	}

	// One frame, converted at once. A program with buffers runs from frame 0 up to it when it
	// is not the frame after the last one.
	py::array render(long frame, double time, double fps)
	{
		endStream();
		bool deep = isDeep();
		Pixels pixels = interruptibly(interrupt, [&] {
			return guard([&] {
				needProgram();
				dropStarted();
				if (feedback && frame != nextFrame)
					for (long before = 0; before < frame; ++before)
						session->runUnread(FrameInputs{before, fps, double(before) / fps, {}, {}});
				Pixels made;
				if (deep) {
					// The render's own floats are in its surface, which renderImage rounds to bytes.
					session->start(FrameInputs{frame, fps, time, {}, {}});
					made = pixelsOf(session->finish(), true);
				} else {
					made.bytes = session->renderImage(FrameInputs{frame, fps, time, {}, {}});
				}
				nextFrame = frame + 1;
				return made;
			});
		});
		return arrayOf(std::move(pixels), deep);
	}

	// Frames as `sequence` renders them: each next one started in the same round trip as the
	// read of the one before, and converted while it draws.
	void start(long frame, double time, double fps)
	{
		endStream();
		interruptibly(interrupt, [&] {
			guard([&] {
				needProgram();
				dropStarted();
				if (feedback && frame != nextFrame)
					for (long before = 0; before < frame; ++before)
						session->runUnread(FrameInputs{before, fps, double(before) / fps, {}, {}});
				session->start(FrameInputs{frame, fps, time, {}, {}});
				started = frame;
			});
			return 0;
		});
	}

	py::array finish(std::optional<long> next, double nextTime, double fps)
	{
		endStream();
		bool deep = isDeep();
		Pixels pixels = interruptibly(interrupt, [&] {
			return guard([&] {
				needProgram();
				if (!started)
					throw usageError("No frame was started");
				FrameInputs following{next.value_or(0), fps, nextTime, {}, {}};
				HeldSurface surface = session->finish(next ? &following : nullptr);
				nextFrame = *started + 1;
				started = next;
				return pixelsOf(surface, deep);
			});
		});
		return arrayOf(std::move(pixels), deep);
	}

	std::vector<py::dict> ports()
	{
		endStream();
		std::vector<std::pair<std::string, PublishedPort>> found = interruptibly(interrupt, [&] {
			return guard([&] {
				needProgram();
				std::vector<std::pair<std::string, PublishedPort>> all;
				for (PublishedPort &port : session->composition().publishedInputs())
					all.emplace_back("input", std::move(port));
				for (PublishedPort &port : session->composition().publishedOutputs())
					all.emplace_back("output", std::move(port));
				return all;
			});
		});
		std::vector<py::dict> listed;
		for (auto &[direction, port] : found) {
			py::dict entry;
			entry["direction"] = direction;
			entry["name"] = port.name;
			entry["type"] = port.type;
			entry["details"] = port.details;
			entry["value"] = port.value ? py::object(py::str(*port.value)) : py::object(py::none());
			listed.push_back(entry);
		}
		return listed;
	}

	void close()
	{
		endStream();
		std::unique_ptr<RenderSession> ending = std::move(session);
		closed = true;
		if (ending) {
			py::gil_scoped_release unlocked;
			ending->stop();
		}
	}

	// Frames start … start + count − 1 as a stream (FrameStream), which holds the session
	// until it ends or another call ends it.
	std::shared_ptr<FrameStream> frames(long first, long count, double fps);

	bool isClosed() const { return closed; }
	// A render deeper than 8 bits a channel, whose frames the interpreter takes as floats.
	bool isDeep() const { return image.depth != "8bpc"; }
	bool hasBuffers() const { return feedback; }
	const std::vector<std::string> &programLeftOut() const { return leftOut; }
	int width() const { return image.width; }
	int height() const { return image.height; }

private:
	void endStream();

	void usable() const
	{
		if (closed)
			throw RunnerError(RunnerError::Kind::usage, "The session is closed");
	}
	void needProgram() const
	{
		usable();
		if (!session)
			throw RunnerError(RunnerError::Kind::usage, "The session has no program yet: give one with set_program");
	}
	// A frame started and never read is read and dropped, so that the next request is in step.
	void dropStarted()
	{
		if (started)
			session->finish();
		started.reset();
	}

	// A composition that died, hung or was interrupted is of no more use: the next program
	// starts another, and an interrupted session is closed.
	template <typename Work>
	auto guard(Work work) -> decltype(work())
	{
		try {
			return work();
		} catch (const RunnerError &error) {
			using Kind = RunnerError::Kind;
			if (error.kind() == Kind::timeout || error.kind() == Kind::died || error.kind() == Kind::protocol
				|| error.kind() == Kind::interrupted || error.kind() == Kind::launch) {
				if (session)
					session->stopNow();
				session.reset();
				started.reset();
			}
			if (error.kind() == Kind::interrupted)
				closed = true;
			throw;
		}
	}

	SessionImage image;
	double timeout;
	std::string composition;
	InterruptPipe interrupt;
	std::unique_ptr<RenderSession> session;
	bool feedback = false;
	bool closed = false;
	long nextFrame = 0;
	std::optional<long> started;
	std::vector<std::string> leftOut;
	std::weak_ptr<FrameStream> stream;
};

// Frames as zelrun sequence renders them: a thread of its own reads each frame's surface,
// starting the next frame in the same round trip, and keeps up to two held while the caller
// converts the one before (with the interpreter's lock released), so the composition draws
// all the while. Each array is the caller's own, converted once from the surface.
class FrameStream {
public:
	FrameStream(Session &session, long first, long count, double fps)
		: session(session), first(first), end(first + count), fps(fps)
	{
		session.guard([&] {
			session.needProgram();
			session.dropStarted();
			if (session.feedback && first != session.nextFrame)
				for (long before = 0; before < first; ++before)
					session.session->runUnread(FrameInputs{before, fps, double(before) / fps, {}, {}});
			if (count > 0)
				session.session->start(FrameInputs{first, fps, double(first) / fps, {}, {}});
			session.started = first;
		});
		if (count > 0)
			fetcher = std::thread([this] { fetch(); });
		else
			finished = true;
	}

	~FrameStream() { stop(); }

	// Ends the stream; the frame started last, if any, is left for the session to read.
	void stop()
	{
		{
			std::lock_guard<std::mutex> held(lock);
			stopping = true;
		}
		changed.notify_all();
		if (fetcher.joinable()) {
			py::gil_scoped_release unlocked;
			fetcher.join();
		}
	}

	// The next frame: StopIteration after the last; what the composition threw, once the frames
	// before it are taken.
	py::array next()
	{
		HeldSurface surface;
		bool signalled = false, have = false;
		std::exception_ptr error;
		{
			py::gil_scoped_release unlocked;
			for (;;) {
				{
					std::unique_lock<std::mutex> held(lock);
					changed.wait_for(held, signalCheckInterval, [&] { return !ready.empty() || finished; });
					if (!ready.empty()) {
						surface = std::move(ready.front());
						ready.pop_front();
						have = true;
					} else if (finished) {
						error = failure;
						failure = nullptr;
					}
				}
				if (have || finished)
					break;
				py::gil_scoped_acquire locked;
				if (PyErr_CheckSignals() != 0) {
					signalled = true;
					break;
				}
			}
			changed.notify_all();
			if (signalled) {
				session.interrupt.raise();
				if (fetcher.joinable())
					fetcher.join();
			}
		}
		if (signalled)
			throw py::error_already_set();
		if (!have) {
			if (error)
				std::rethrow_exception(error);
			throw py::stop_iteration();
		}
		bool deep = session.isDeep();
		Pixels pixels;
		{
			py::gil_scoped_release unlocked;
			pixels = pixelsOf(surface, deep);
			surface.release();
		}
		return arrayOf(std::move(pixels), deep);
	}

private:
	void fetch()
	{
		try {
			for (long frame = first; frame < end; ++frame) {
				std::optional<long> following = frame + 1 < end ? std::optional<long>(frame + 1) : std::nullopt;
				FrameInputs next{following.value_or(0), fps, double(following.value_or(0)) / fps, {}, {}};
				HeldSurface surface = session.guard([&] { return session.session->finish(following ? &next : nullptr); });
				session.nextFrame = frame + 1;
				session.started = following;
				std::unique_lock<std::mutex> held(lock);
				// Two frames waiting cover the caller's jitter, as zelrun sequence keeps two.
				changed.wait(held, [&] { return ready.size() < 2 || stopping; });
				ready.push_back(std::move(surface));
				changed.notify_all();
				if (stopping)
					break;
			}
		} catch (...) {
			std::lock_guard<std::mutex> held(lock);
			failure = std::current_exception();
		}
		{
			std::lock_guard<std::mutex> held(lock);
			finished = true;
		}
		changed.notify_all();
	}

	Session &session;
	long first, end;
	double fps;
	std::thread fetcher;
	std::mutex lock;
	std::condition_variable changed;
	std::deque<HeldSurface> ready;
	std::exception_ptr failure;
	bool stopping = false, finished = false;
};

void Session::endStream()
{
	if (std::shared_ptr<FrameStream> running = stream.lock())
		running->stop();
	stream.reset();
}

std::shared_ptr<FrameStream> Session::frames(long first, long count, double fps)
{
	endStream();
	auto made = std::make_shared<FrameStream>(*this, first, count, fps);
	stream = made;
	return made;
}

// The batch, calling `onEntry` with each report line (JSON text) as it comes, on one of its
// threads with the interpreter's lock taken. Returns the summary: (describe, failed, interrupted).
py::tuple runBatch(const std::vector<std::string> &inputs, const py::dict &options, const py::dict &programOptions,
	const std::function<void(const std::string &)> &onEntry, const std::function<void(const std::string &)> &note,
	InterruptPipe &interrupt)
{
	batch::BatchSettings settings;
	settings.outputFolder = options["output"].cast<std::string>();
	settings.width = options["width"].cast<int>();
	settings.height = options["height"].cast<int>();
	settings.depth = options["depth"].cast<std::string>();
	settings.fps = options["fps"].cast<double>();
	settings.frames = options["frames"].cast<long>();
	if (!options["time"].is_none()) {
		settings.time = options["time"].cast<double>();
		settings.timeGiven = true;
	}
	if (!options["frame"].is_none())
		settings.frame = options["frame"].cast<long>();
	if (!options["thumbnail"].is_none()) {
		auto [width, height] = options["thumbnail"].cast<std::pair<uint32_t, uint32_t>>();
		settings.thumbnailWidth = width;
		settings.thumbnailHeight = height;
	}
	settings.jobs = options["jobs"].is_none() ? std::min(batch::mostJobs, batch::availableProcessors()) : options["jobs"].cast<int>();
	settings.timeout = options["timeout"].cast<double>();
	settings.force = options["force"].cast<bool>();
	settings.pngLevel = options["png_level"].cast<int>();
	settings.composition = options["composition"].cast<std::string>();
	settings.program = settingsOf(programOptions);
	settings.interruptFd = interrupt.readEnd();
	batch::checkSettings(settings);
	if (!options["shader_cache"].is_none())
		batch::useShaderCache("shader_cache", options["shader_cache"].cast<std::string>());
	auto locked = [](const std::function<void(const std::string &)> &call) {
		return [&call](const std::string &text) {
			py::gil_scoped_acquire held;
			call(text);
		};
	};
	auto entries = locked(onEntry), notes = locked(note);
	// Called from a thread of the caller's, which ends it through `interrupt`.
	batch::BatchSummary summary;
	{
		py::gil_scoped_release unlocked;
		std::vector<batch::BatchProgram> programs = batch::findPrograms(inputs, settings.interruptFd);
		summary = batch::runBatch(settings, programs, [&](const batch::BatchEntry &entry) { entries(entry.toJson()); }, notes);
	}
	return py::make_tuple(summary.describe(), summary.failed(), summary.interrupted);
}

py::array scaleDown(py::array_t<uint8_t, py::array::c_style | py::array::forcecast> pixels, uint32_t width, uint32_t height)
{
	if (pixels.ndim() != 3 || pixels.shape(2) != 4)
		throw usageError("The image must be an H×W×4 array of 8-bit RGBA");
	RunnerImage image;
	image.height = uint32_t(pixels.shape(0));
	image.width = uint32_t(pixels.shape(1));
	image.rgba.assign(pixels.data(), pixels.data() + pixels.size());
	RunnerImage scaled;
	{
		py::gil_scoped_release unlocked;
		scaled = batch::scaleDown(image, width, height);
	}
	return arrayOf(std::move(scaled));
}

}  // namespace

}  // namespace zel::python

PYBIND11_MODULE(_zelrun, module)
{
	using namespace zel::python;
	module.doc() = "The runner library under the zelrun package: sessions, frames and the batch.";
	static py::exception<zel::RunnerError> error(module, "RunnerError");
	runnerErrorType = error.ptr();
	py::register_exception_translator([](std::exception_ptr raised) {
		try {
			if (raised)
				std::rethrow_exception(raised);
		} catch (const zel::RunnerError &failure) {
			py::object value = py::make_tuple(kindName(failure.kind()), failure.what());
			PyErr_SetObject(runnerErrorType, value.ptr());
		}
	});
	py::class_<Session>(module, "Session")
		.def(py::init<const std::string &, double, int, int, const std::string &, const std::optional<std::string> &>(),
			py::arg("composition"), py::arg("timeout"), py::arg("width"), py::arg("height"), py::arg("depth"),
			py::arg("shader_cache") = py::none())
		.def("set_program", &Session::setProgram, py::arg("program"), py::arg("options"))
		.def("render", &Session::render, py::arg("frame"), py::arg("time"), py::arg("fps"))
		.def("start", &Session::start, py::arg("frame"), py::arg("time"), py::arg("fps"))
		.def("finish", &Session::finish, py::arg("next"), py::arg("next_time"), py::arg("fps"))
		.def("frames", &Session::frames, py::arg("first"), py::arg("count"), py::arg("fps"), py::keep_alive<0, 1>())
		.def("ports", &Session::ports)
		.def("close", &Session::close)
		.def_property_readonly("closed", &Session::isClosed)
		.def_property_readonly("has_buffers", &Session::hasBuffers)
		.def_property_readonly("left_out", &Session::programLeftOut)
		.def_property_readonly("width", &Session::width)
		.def_property_readonly("height", &Session::height);
	py::class_<FrameStream, std::shared_ptr<FrameStream>>(module, "FrameStream")
		.def("__iter__", [](py::object self) { return self; })
		.def("__next__", &FrameStream::next)
		.def("stop", &FrameStream::stop);
	py::class_<InterruptPipe>(module, "Interrupt")
		.def(py::init<>())
		.def("set", &InterruptPipe::raise);
	module.def("batch", &runBatch, py::arg("inputs"), py::arg("options"), py::arg("program_options"), py::arg("on_entry"),
		py::arg("note"), py::arg("interrupt"));
	module.def("scale_down", &scaleDown, py::arg("pixels"), py::arg("width"), py::arg("height"));
	module.def("explain_no_image", [](const std::string &what) {
		zel::batch::BatchEntry entry;
		zel::batch::explainNoImage(what, entry);
		return py::make_tuple(entry.status, entry.message, entry.log);
	});
	module.attr("fixed_date") = zel::batch::fixedDate;
#ifdef ZELRUN_BUILD_COMPOSITION
	module.attr("built_composition") = ZELRUN_BUILD_COMPOSITION;
#else
	module.attr("built_composition") = py::none();
#endif
}
