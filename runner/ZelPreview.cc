// runner/ZelPreview.cc: the preview server. The main thread owns the Runner: it renders
// frames, applies what the page asked for, and reloads the program file when it changes.
// The HTTP server's threads only read the latest frame and state, and queue requests for
// the main thread, which a descriptor (an eventfd) wakes.
#include "runner/ZelPreview.h"

#include "runner/ZelPreviewControls.h"
#include "runner/ZelPreviewPage.h"
#include "runner/ZelRunner.h"

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <json-c/json.h>
#include <png.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zel::preview {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each stream holds one of the server's threads for as long as the page is open.
constexpr int streamLimit = 8;
// 16,777,216 bytes; readProgram holds the file to it twice, by its reported size and by the bytes
// read.
constexpr size_t largestProgram = 16u << 20;
// The inputs the render loop sets itself for each frame: the page shows them instead.
const std::set<std::string> drivenByLoop = {"time", "frame", "timeDelta", "frameRate"};

// The path of a file in the same folder as the running executable. If the link cannot be read, the
// bare name is returned, which then means the working directory.
std::string besideThisProgram(const char *name)
{
	std::error_code error;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	return error ? std::string(name) : (self.parent_path() / name).string();
}

// Reads the program file: a regular file of text, of a size a program can have.
std::string readProgram(const std::string &path)
{
	// O_NONBLOCK keeps a FIFO from holding up the open until a writer comes, so that fstat can
	// refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("Cannot read the program " + path + ": " + std::strerror(errno));
	// Closes the descriptor on every way out, the throws below included.
	std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *open) { close(*open); });
	struct stat status;
	if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
		throw std::runtime_error("Cannot read the program " + path + ": it is not a regular file");
	if (size_t(status.st_size) > largestProgram)
		throw std::runtime_error("Cannot read the program " + path + ": it is larger than 16 MiB");
	std::string contents;
	char buffer[65536];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			throw std::runtime_error("Cannot read the program " + path + ": " + std::strerror(errno));
		if (got == 0)
			break;
		// The file may grow after fstat, so the limit is checked again on what was really read.
		contents.append(buffer, size_t(got));
		if (contents.size() > largestProgram)
			throw std::runtime_error("Cannot read the program " + path + ": it is larger than 16 MiB");
	}
	if (contents.find('\0') != std::string::npos)
		throw std::runtime_error("Cannot read the program " + path + ": it holds a zero byte, so it is not text");
	return contents;
}

// An 8-bit RGBA PNG in memory, quickly compressed: frames are made many times a second.
std::string encodePng(const RunnerImage &image)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
		png_destroy_write_struct(&png, nullptr);
		throw std::runtime_error("Cannot encode a frame: out of memory");
	}
	std::string bytes;
	// An error inside libpng jumps back to here, where the structures are freed and the jump is
	// turned into an exception.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		throw std::runtime_error("Cannot encode a frame as PNG");
	}
	png_set_write_fn(png, &bytes,
		[](png_structp p, png_bytep data, png_size_t length) {
			static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), length);
		},
		nullptr);
	png_set_compression_level(png, 1);
	// One fixed filter spares libpng from trying several on each row.
	png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
	png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	// Rows are packed without padding: at width 640 row 2 starts at byte 5120. The size_t cast
	// keeps the product from wrapping at 32 bits.
	for (uint32_t y = 0; y < image.height; ++y)
		png_write_row(png, const_cast<png_bytep>(&image.rgba[size_t(y) * image.width * 4]));
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return bytes;
}

// Takes over the caller's reference. The text belongs to the object, so it is copied before the
// object is released.
std::string jsonOf(json_object *object)
{
	std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
	json_object_put(object);
	return text;
}

std::string errorJson(const std::string &message)
{
	json_object *object = json_object_new_object();
	json_object_object_add(object, "error", json_object_new_string(message.c_str()));
	return jsonOf(object);
}

// What the server's threads and the render loop share; `mutex` guards all of it.
struct Shared {
	std::mutex mutex;
	std::condition_variable frameReady;
	// Constant once published: readers copy the pointer under the mutex and send the bytes without
	// it, while the render loop may already put a newer frame here.
	std::shared_ptr<const std::string> png;
	// 0 until the first image, then one more for each, so a stream can tell whether it has sent
	// the present one.
	uint64_t pngSerial = 0;
	bool stopping = false;
	bool playing = true;
	double time = 0;
	// Advances only while playing, so redraws in a paused preview keep their number.
	long frame = 0;
	uint32_t width = 0, height = 0;
	std::string programFile;
	std::vector<CompileError> errors;
	// Input names and checked JSON values in order of arrival, until applyRequests takes them.
	std::deque<std::pair<std::string, std::string>> pendingValues;
	// Only the last play or pause request between two passes of the loop counts.
	std::optional<bool> pendingPlaying;
	int streams = 0;
	// Set before the server starts and left alone while it runs, so wake() can be called without
	// holding the mutex.
	int wakeFd = -1;

	// The eventfd adds up what is written, so several wakes before the loop reads it cost only one
	// pass. A write that would overflow the counter fails, but then the descriptor is readable
	// anyway.
	void wake()
	{
		uint64_t one = 1;
		ssize_t ignored = write(wakeFd, &one, sizeof one);
		(void)ignored;
	}
};

// The whole object is built under one lock, so its fields belong to the same moment. With
// `errorsOnly` just the file name and the errors are given.
std::string stateJson(Shared &shared, bool errorsOnly)
{
	std::lock_guard lock(shared.mutex);
	json_object *object = json_object_new_object();
	if (!errorsOnly) {
		json_object_object_add(object, "playing", json_object_new_boolean(shared.playing));
		json_object_object_add(object, "time", json_object_new_double(shared.time));
		json_object_object_add(object, "frame", json_object_new_int64(shared.frame));
		json_object_object_add(object, "width", json_object_new_int64(shared.width));
		json_object_object_add(object, "height", json_object_new_int64(shared.height));
	}
	json_object_object_add(object, "file", json_object_new_string(shared.programFile.c_str()));
	json_object *errors = json_object_new_array();
	for (const CompileError &error : shared.errors) {
		json_object *entry = json_object_new_object();
		json_object_object_add(entry, "line", json_object_new_int(error.line));
		json_object_object_add(entry, "message", json_object_new_string(error.message.c_str()));
		json_object_array_add(errors, entry);
	}
	json_object_object_add(object, "errors", errors);
	return jsonOf(object);
}

// Serves the page, the stream and the requests. Every request must carry the token.
class PreviewServer {
public:
	// The parameters are moved into members of the same name, so the body has to write
	// `this->token` and the like to get the values. All routes are registered here, before bind()
	// starts the listening thread.
	PreviewServer(Shared &shared, std::vector<PublishedPort> inputs, std::string controls, std::string token)
		: shared(shared), inputs(std::move(inputs)), controls(std::move(controls)), token(std::move(token))
	{
		// A stream holds its thread; the others must still find one free.
		server.new_task_queue = [] { return new httplib::ThreadPool(streamLimit + 8); };
		// An idle connection gives its thread back after a second, which matters with a pool of
		// 16.
		server.set_keep_alive_timeout(1);
		server.set_payload_max_length(1u << 20);
		// The token is in the page's address: no referrer carries it elsewhere, nothing is
		// cached, and the page loads nothing from other sites.
		server.set_default_headers({{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"},
			{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"},
			{"Content-Security-Policy", "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'"}});
		// Runs ahead of every route, so no handler below has to check the token itself. A request
		// without one is compared as an empty string.
		server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
			if (tokenMatches(this->token, request.get_param_value("token")))
				return httplib::Server::HandlerResponse::Unhandled;
			response.status = 403;
			response.set_content("This address needs the token that zelrun printed with it.\n", "text/plain");
			return httplib::Server::HandlerResponse::Handled;
		});
		for (size_t i = 0; i < embeddedFileCount; ++i) {
			const EmbeddedFile &file = embeddedFiles[i];
			// The page names its script and style sheet with the token, as every address
			// must carry it.
			std::string contents(reinterpret_cast<const char *>(file.data), file.size);
			// Each round searches again from the start, so this ends only if the token does not
			// contain the marker itself. 7 is the marker's length.
			for (size_t at; (at = contents.find("@TOKEN@")) != std::string::npos;)
				contents.replace(at, 7, this->token);
			server.Get(file.path, [&file, contents](const httplib::Request &, httplib::Response &response) {
				response.set_content(contents, file.contentType);
			});
		}
		server.Get("/controls", [this](const httplib::Request &, httplib::Response &response) {
			response.set_content(this->controls, "application/json");
		});
		server.Get("/state", [this](const httplib::Request &, httplib::Response &response) {
			response.set_content(stateJson(this->shared, false), "application/json");
		});
		server.Get("/errors", [this](const httplib::Request &, httplib::Response &response) {
			response.set_content(stateJson(this->shared, true), "application/json");
		});
		server.Get("/frame.png", [this](const httplib::Request &, httplib::Response &response) {
			std::shared_ptr<const std::string> png;
			{
				std::lock_guard lock(this->shared.mutex);
				png = this->shared.png;
			}
			// The server starts after the first render, but that render may have made no image, so
			// there can still be nothing to send.
			if (!png) {
				response.status = 503;
				response.set_content("No frame has been rendered yet.\n", "text/plain");
				return;
			}
			response.set_content(*png, "image/png");
		});
		server.Get("/stream", [this](const httplib::Request &, httplib::Response &response) { stream(response); });
		server.Post("/play", [this](const httplib::Request &, httplib::Response &response) { setPlaying(true, response); });
		server.Post("/pause", [this](const httplib::Request &, httplib::Response &response) { setPlaying(false, response); });
		server.Post("/set", [this](const httplib::Request &request, httplib::Response &response) { set(request, response); });
	}

	// Returns the port bound; throws when the address cannot be listened on.
	int bind(const std::string &host, int port)
	{
		// With port 0 the system picks a free port and the library returns its number; a failure
		// of either call ends up as -1.
		int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
		if (bound <= 0)
			throw std::runtime_error("Cannot listen on " + host + " port " + std::to_string(port)
				+ " (in use, or not an address of this machine)");
		// The address is bound before the thread starts, so a failure reaches the caller as an
		// exception instead of being lost in the thread.
		thread = std::thread([this] { server.listen_after_bind(); });
		return bound;
	}

	~PreviewServer()
	{
		{
			std::lock_guard lock(shared.mutex);
			// Set before the notification, so that each waiting stream wakes, sees it and ends;
			// the join below can then finish without waiting for another frame.
			shared.stopping = true;
		}
		shared.frameReady.notify_all();
		server.stop();
		if (thread.joinable())
			thread.join();
	}

private:
	// A multipart/x-mixed-replace stream of PNG frames: an <img> shows it as it comes with no
	// script, every browser decodes PNG natively, and a frame is sent only when there is a
	// new one. Server-sent events would need script to draw each frame and base64 for the
	// bytes, a third more to send.
	void stream(httplib::Response &response)
	{
		{
			std::lock_guard lock(shared.mutex);
			// The check and the increment share one lock, so two requests cannot both take the
			// last place.
			if (shared.streams >= streamLimit) {
				response.status = 503;
				response.set_content("Too many streams are open; close another preview page.\n", "text/plain");
				return;
			}
			++shared.streams;
		}
		// The provider is called again and again after stream() has returned, so what it remembers
		// lives on the heap. Starting from 0, it sends the present frame at once if there is one.
		auto lastSent = std::make_shared<uint64_t>(0);
		response.set_chunked_content_provider(
			"multipart/x-mixed-replace; boundary=frame",
			[this, lastSent](size_t, httplib::DataSink &sink) {
				std::shared_ptr<const std::string> png;
				{
					std::unique_lock lock(shared.mutex);
					// The wait is cut after a second, so that a closed connection is noticed even
					// when a paused preview makes no new frames.
					shared.frameReady.wait_for(lock, 1s, [&] { return shared.stopping || shared.pngSerial != *lastSent; });
					if (shared.stopping) {
						// Ending the response writes to the network, which must not happen while
						// the render loop may want the mutex.
						lock.unlock();
						sink.done();
						return true;
					}
					// Nothing new: returning true without writing keeps the stream open, and
					// false, once the client is gone, ends it.
					if (shared.pngSerial == *lastSent || !shared.png)
						return sink.is_writable();
					// Only the newest frame is taken: a client that was slow from serial 5 to 9
					// gets 9 next and never sees 6 to 8.
					png = shared.png;
					*lastSent = shared.pngSerial;
				}
				std::string header = "--frame\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png->size()) + "\r\n\r\n";
				// Written without the lock, so a slow client holds up its own thread but not the
				// rendering.
				return sink.write(header.data(), header.size()) && sink.write(png->data(), png->size()) && sink.write("\r\n", 2);
			},
			[this](bool) {
				// The library calls this when it lets go of the provider, whether the stream ended
				// well or not, so the place taken above is given back.
				std::lock_guard lock(shared.mutex);
				--shared.streams;
			});
	}

	// Only queues the request: the answer goes out before the loop has acted on it, so /state may
	// show the old value for a moment.
	void setPlaying(bool playing, httplib::Response &response)
	{
		{
			std::lock_guard lock(shared.mutex);
			shared.pendingPlaying = playing;
		}
		shared.wake();
		response.set_content("{}", "application/json");
	}

	// Body: {"name": input, "value": JSON value}. The value is checked here, against the
	// input's type and details, and set by the render loop.
	void set(const httplib::Request &request, httplib::Response &response)
	{
		auto fail = [&](const std::string &message) {
			response.status = 400;
			response.set_content(errorJson(message), "application/json");
		};
		json_tokener *tokener = json_tokener_new();
		json_object *body = json_tokener_parse_ex(tokener, request.body.c_str(), int(request.body.size()));
		// Text that stops too early, such as an object without its closing brace, leaves the
		// parser waiting for more rather than successful, and is refused as well.
		bool complete = json_tokener_get_error(tokener) == json_tokener_success;
		json_tokener_free(tokener);
		// `name` and `value` below are borrowed from the body, so it has to live until the end of
		// the function.
		std::unique_ptr<json_object, int (*)(json_object *)> owner(body, json_object_put);
		json_object *name = nullptr, *value = nullptr;
		if (!complete || !json_object_is_type(body, json_type_object) || !json_object_object_get_ex(body, "name", &name)
			|| !json_object_is_type(name, json_type_string) || !json_object_object_get_ex(body, "value", &value))
			return fail("The request must be a JSON object with \"name\" and \"value\"");
		std::string inputName = json_object_get_string(name);
		auto input = std::find_if(inputs.begin(), inputs.end(), [&](const PublishedPort &port) { return port.name == inputName; });
		// Inputs the loop drives are refused, because renderFrame would overwrite them with its
		// own values. The name is cut to 80 bytes for the message.
		if (input == inputs.end() || drivenByLoop.count(inputName))
			return fail("There is no input " + inputName.substr(0, 80) + " to set");
		// json-c represents a JSON null as a null pointer, so it is spelled out here.
		std::string valueJson = value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "null";
		if (std::optional<std::string> problem = checkControlValue(*input, valueJson))
			return fail(*problem);
		{
			std::lock_guard lock(shared.mutex);
			shared.pendingValues.emplace_back(inputName, valueJson);
		}
		shared.wake();
		response.set_content("{}", "application/json");
	}

	Shared &shared;
	// This and the two members after it are const, so the server's threads read them without a
	// lock.
	const std::vector<PublishedPort> inputs;
	const std::string controls;
	const std::string token;
	httplib::Server server;
	std::thread thread;
};

// Watches the program file's folder, since editors often save by writing a new file and
// renaming it over the old one.
class ProgramWatch {
public:
	explicit ProgramWatch(const std::string &path)
	{
		// Made absolute so that a bare file name also has a parent folder to watch.
		std::filesystem::path file = std::filesystem::absolute(path);
		name = file.filename().string();
		fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		// Covers a save in place (closed after writing), a rename over the old file, and a file
		// newly created.
		if (fd < 0 || inotify_add_watch(fd, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0)
			throw std::runtime_error("Cannot watch " + path + " for changes: " + std::strerror(errno));
	}
	~ProgramWatch() { close(fd); }

	int descriptor() const { return fd; }

	// Reads what is waiting; whether the program file was among it.
	bool changed()
	{
		bool ours = false;
		// Events are read in place through a cast pointer, hence the alignment. The buffer must
		// hold at least one event with the longest file name, or read fails.
		alignas(inotify_event) char buffer[8192];
		for (;;) {
			ssize_t got = read(fd, buffer, sizeof buffer);
			// The descriptor is non-blocking, so the loop ends here once the queue is empty.
			// Emptying it fully matters: anything left would make the next poll return at once.
			if (got <= 0)
				return ours;
			for (char *p = buffer; p < buffer + got;) {
				auto *event = reinterpret_cast<inotify_event *>(p);
				// An event about the folder itself carries no name, so its length is tested before
				// the name is read.
				if (event->len && name == event->name)
					ours = true;
				// `len` includes the zero bytes that pad the name, so this lands exactly on the
				// next event.
				p += sizeof(inotify_event) + event->len;
			}
		}
	}

private:
	int fd = -1;
	std::string name;
};

// The composition, rendering on request; owned by the main thread.
class RenderLoop {
public:
	// Starts the composition paused, finds its first image output, sets the program and the size,
	// and only then waits for the telemetry and unpauses, so that the first frame is made with all
	// of it in place.
	RenderLoop(const PreviewOptions &options, int interruptFd, Shared &shared) : options(options), shared(shared),
		runner(runnerOptions(options, interruptFd))
	{
		// hasInput searches this list, so it has to be filled before the steps below.
		inputs = runner.publishedInputs();
		for (const PublishedPort &output : runner.publishedOutputs())
			if (output.type == "ZelImage") {
				imageOutput = output.name;
				break;
			}
		if (imageOutput.empty())
			throw RunnerError(RunnerError::Kind::protocol, "The composition " + runner.executable()
				+ " publishes no image output, so there is nothing to preview");
		if (!options.shaderFile.empty()) {
			if (!hasInput("shader"))
				throw std::runtime_error("The composition " + runner.executable() + " has no input \"shader\" for " + options.shaderFile);
			// Written without the mutex: the server, whose threads also read it, is created only
			// after this constructor is done.
			shared.programFile = options.shaderFile;
			loadProgram();
		}
		std::vector<std::pair<std::string, std::string>> size;
		// Both are optional: a composition without these inputs keeps its own size.
		for (auto [name, value] : {std::pair{"width", options.width}, std::pair{"height", options.height}})
			if (hasInput(name))
				size.emplace_back(name, std::to_string(value));
		runner.setPublishedInputPortValues(size);
		// Published-output updates sent before the subscription is live would be lost.
		runner.waitForTelemetry();
		runner.slowHeartbeat();
		runner.unpause();
		// Read once more after the program is set and the composition runs; this is the list the
		// server and its controls are built from.
		inputs = runner.publishedInputs();
	}

	const std::vector<PublishedPort> &publishedInputs() const { return inputs; }

	void stop() { runner.stop(); }

	// Reads the program file and sets it; a file that cannot be read shows as an error.
	void loadProgram()
	{
		std::string program;
		try {
			program = readProgram(options.shaderFile);
		} catch (const std::exception &error) {
			// Shown until the file can be read again: the old program's frames do not clear it.
			fileProblem = CompileError{0, error.what()};
			std::lock_guard lock(shared.mutex);
			shared.errors = {*fileProblem};
			return;
		}
		fileProblem.reset();
		// One save can raise several events in separate passes; the same text is neither set nor
		// rendered again.
		if (program == lastProgram)
			return;
		lastProgram = program;
		runner.setPublishedInputPortValues({{"shader", jsonString(program)}});
		// Marks the input as changed, so that a new program is rendered even while paused.
		changed.insert("shader");
	}

	// Called by the main thread on each pass. Takes over everything the server has queued since
	// the last one and leaves the queues empty.
	void applyRequests()
	{
		std::lock_guard lock(shared.mutex);
		if (shared.pendingPlaying && *shared.pendingPlaying != shared.playing) {
			shared.playing = *shared.pendingPlaying;
			// Moves the start back by the time already shown, so play goes on from there: paused
			// at 12.5 s, the start becomes 12.5 s ago.
			if (shared.playing)
				playStart = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shared.time));
		}
		shared.pendingPlaying.reset();
		std::vector<std::pair<std::string, std::string>> values(shared.pendingValues.begin(), shared.pendingValues.end());
		shared.pendingValues.clear();
		// The names are kept until renderFrame fires their events; setting a value alone does not
		// do that here.
		for (const auto &value : values)
			changed.insert(value.first);
		if (!values.empty())
			runner.setPublishedInputPortValues(values);
	}

	bool playing()
	{
		std::lock_guard lock(shared.mutex);
		return shared.playing;
	}
	// Makes the loop render while paused, or before the next frame is due, when a value or the
	// program has changed.
	bool hasChanges() const { return !changed.empty(); }

	// Makes one frame: sets the time inputs, fires the events of all changed inputs, waits for the
	// image output's update, then publishes the picture or the errors. Throws when the composition
	// does not answer in time.
	void renderFrame()
	{
		double time;
		long frame;
		{
			std::lock_guard lock(shared.mutex);
			// While paused the time stands still, so a changed input redraws the same moment.
			if (shared.playing)
				shared.time = std::chrono::duration<double>(Clock::now() - playStart).count();
			time = shared.time;
			frame = shared.frame;
		}
		std::vector<std::pair<std::string, std::string>> values;
		char number[64];
		// 17 significant digits bring any double back exactly when it is read again.
		std::snprintf(number, sizeof number, "%.17g", time);
		values.emplace_back("time", number);
		values.emplace_back("frame", std::to_string(frame));
		std::snprintf(number, sizeof number, "%.17g", options.fps);
		values.emplace_back("frameRate", number);
		// The nominal step, not the time measured since the last frame: 0.02 at 50 frames a
		// second.
		std::snprintf(number, sizeof number, "%.17g", 1 / options.fps);
		values.emplace_back("timeDelta", number);
		std::vector<std::pair<std::string, std::string>> present;
		std::vector<std::string> fired(changed.begin(), changed.end());
		// A composition need not publish all four; those it lacks are neither set nor fired.
		for (const auto &value : values)
			if (hasInput(value.first)) {
				present.push_back(value);
				fired.push_back(value.first);
			}
		runner.setPublishedInputPortValues(present);
		// Must come before the events are fired: an output update left over from an earlier frame
		// would otherwise be taken for this one's.
		runner.clearTelemetry();
		changed.clear();
		runner.firePublishedInputPortEvent(fired);

		std::string errorText;
		Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(long(options.timeout * 1000));
		for (;;) {
			if (Clock::now() >= deadline)
				throw RunnerError(RunnerError::Kind::timeout, "The composition " + runner.executable()
					+ " rendered no frame within " + std::to_string(long(options.timeout)) + " s");
			// Waits in slices of 100 ms, so that the deadline above is looked at even when no
			// message comes.
			std::optional<TelemetryMessage> message = runner.nextTelemetry(100ms);
			if (!message)
				continue;
			// Errors are only collected here; the wait goes on until the output update, which
			// marks the end of the frame.
			if (message->code == runner::Telemetry::error)
				errorText += message->message + "\n";
			if (message->code == runner::Telemetry::publishedOutputPortsUpdated && message->identifier == imageOutput)
				break;
		}
		std::optional<SurfacePixels> pixels = runner.readPublishedOutputSurface(imageOutput);
		std::shared_ptr<const std::string> png;
		RunnerImage image;
		if (pixels) {
			image = imageFromSurfacePixels(*pixels);
			// Reading and encoding happen before the mutex is taken, so the server's threads are
			// not held up by them.
			png = std::make_shared<const std::string>(encodePng(image));
		}
		{
			std::lock_guard lock(shared.mutex);
			if (png) {
				// A good frame: whatever failed before is mended.
				shared.png = png;
				++shared.pngSerial;
				shared.width = image.width;
				shared.height = image.height;
				shared.errors.clear();
				if (fileProblem)
					shared.errors.push_back(*fileProblem);
			} else if (!errorText.empty()) {
				// The last good frame stays on the page, with the reasons beside it.
				shared.errors = parseCompileErrors(errorText);
				if (fileProblem)
					shared.errors.insert(shared.errors.begin(), *fileProblem);
			} else if (shared.errors.empty()) {
				// Used only when nothing is shown yet, so this general message does not replace a
				// more exact one from before.
				shared.errors = {{0, "The composition made no image (the program may not have compiled)"}};
			}
			// Counts a frame that made no image too, but not a redraw while paused.
			if (shared.playing)
				++shared.frame;
		}
		if (png)
			shared.frameReady.notify_all();
	}

private:
	static RunnerOptions runnerOptions(const PreviewOptions &options, int interruptFd)
	{
		RunnerOptions runnerOptions;
		runnerOptions.executable = options.composition.empty() ? besideThisProgram("shadertoy") : options.composition;
		// Checked before launching, so the message can say where the default was looked for. A
		// composition named by the user is passed on as it is.
		if (options.composition.empty() && access(runnerOptions.executable.c_str(), F_OK) != 0)
			throw RunnerError(RunnerError::Kind::launch, "There is no composition shadertoy beside zelrun (looked for "
				+ runnerOptions.executable + "); build it, or name a composition with --composition PATH");
		// The constructor unpauses it once the program and size are set.
		runnerOptions.startPaused = true;
		runnerOptions.answerTimeout = std::chrono::milliseconds(long(options.timeout * 1000));
		runnerOptions.interruptFd = interruptFd;
		return runnerOptions;
	}

	bool hasInput(const std::string &name) const
	{
		return std::any_of(inputs.begin(), inputs.end(), [&](const PublishedPort &port) { return port.name == name; });
	}

	// Held by reference, like `shared`, so both must outlive the loop.
	const PreviewOptions &options;
	Shared &shared;
	Runner runner;
	std::vector<PublishedPort> inputs;
	std::string imageOutput;
	// The text last set, to tell a real change from a save without one.
	std::string lastProgram;
	// Inputs set since the last frame. Only the main thread touches it, so it needs no lock.
	std::set<std::string> changed;
	// Kept apart from shared.errors because a good frame clears those, while this stays until the
	// file can be read.
	std::optional<CompileError> fileProblem;
	Clock::time_point playStart = Clock::now();
};

// Compares the text only, without resolving names. It decides whether the notice about other
// machines is printed, not what is listened on.
bool isLoopback(const std::string &host)
{
	return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

// The parser keeps references to the fields of `options`, which therefore has to live until the
// command line is parsed.
CLI::App *addPreviewCommand(CLI::App &app, PreviewOptions &options)
{
	CLI::App *command = app.add_subcommand("preview", "Show the composition's image live on a web page, with a control for each input");
	command->add_option("--composition", options.composition, "The composition executable (default: shadertoy beside zelrun)");
	command->add_option("--shader", options.shaderFile, "A file holding the fragment program; saving it sets the new program")
		->check(CLI::ExistingFile);
	command->add_option("--port", options.port, "The port to listen on (0: any free one)")->capture_default_str()
		->check(CLI::Range(0, 65535));
	command->add_option("--host", options.host,
		"The address to listen on; anything but 127.0.0.1 lets other machines reach the page (with its token)")
		->capture_default_str();
	// The lower bound also keeps 1 / fps finite: 0.1 gives at most 10 s between frames.
	command->add_option("--fps", options.fps, "Frames per second while playing")->capture_default_str()->check(CLI::Range(0.1, 240.0));
	command->add_option("--width", options.width, "Image width in pixels")->capture_default_str()->check(CLI::Range(1, 16384));
	command->add_option("--height", options.height, "Image height in pixels")->capture_default_str()->check(CLI::Range(1, 16384));
	command->add_option("--timeout", options.timeout, "Seconds to wait for the composition to answer or render")
		->capture_default_str()->check(CLI::Range(0.001, 86400.0));
	return command;
}

void runPreview(const PreviewOptions &options, int interruptFd)
{
	// Declared first so that it is destroyed last: the server and the loop both refer to it.
	Shared shared;
	shared.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (shared.wakeFd < 0)
		throw std::runtime_error(std::string("Cannot make an eventfd: ") + std::strerror(errno));
	std::unique_ptr<int, void (*)(int *)> closer(&shared.wakeFd, [](int *fd) { close(*fd); });

	// Watching starts before the loop first reads the program, so a save in between is not missed.
	std::unique_ptr<ProgramWatch> watch;
	if (!options.shaderFile.empty())
		watch = std::make_unique<ProgramWatch>(options.shaderFile);
	RenderLoop loop(options, interruptFd, shared);
	// Done before the server exists, so a composition that cannot render ends the command before
	// any address is printed.
	loop.renderFrame();

	std::string token = makeToken();
	auto server = std::make_unique<PreviewServer>(shared, loop.publishedInputs(),
		describeControls(loop.publishedInputs(), drivenByLoop), token);
	int port = server->bind(options.host, options.port);
	// An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
	// [::1].
	std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
	if (!isLoopback(options.host))
		std::fprintf(stderr, "zelrun: listening on %s, not only on this machine: anyone who can reach it and has the "
			"address below (with its token) can watch and change the composition\n", options.host.c_str());
	std::printf("http://%s:%d/?token=%s\n", host.c_str(), port, token.c_str());
	// Output to a pipe is buffered, so without this a program waiting for the address would not
	// get it.
	std::fflush(stdout);
	std::fprintf(stderr, "zelrun: previewing; open the address above in a browser, Ctrl-C to stop\n");

	auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / options.fps));
	Clock::time_point next = Clock::now() + interval;
	for (;;) {
		auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
		// Without a program file the third descriptor is -1, which poll skips and reports nothing
		// for.
		pollfd items[3] = {{interruptFd, POLLIN, 0}, {shared.wakeFd, POLLIN, 0}, {watch ? watch->descriptor() : -1, POLLIN, 0}};
		bool paused = !loop.playing();
		// While paused, `next` falls into the past and would give a wait of 0 over and over, so a
		// fixed 500 ms is used; requests and saves still end it early. While playing, a late frame
		// gives 0.
		if (poll(items, 3, paused ? 500 : int(std::max<long>(0, wait.count()))) < 0 && errno != EINTR)
			throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
		if (items[0].revents)
			break;
		if (items[1].revents) {
			uint64_t count;
			// Resets the counter; otherwise every later poll would return at once.
			ssize_t ignored = read(shared.wakeFd, &count, sizeof count);
			(void)ignored;
		}
		if (watch && items[2].revents && watch->changed())
			loop.loadProgram();
		loop.applyRequests();
		bool due = loop.playing() && Clock::now() >= next;
		if (!due && !loop.hasChanges())
			continue;
		try {
			loop.renderFrame();
		} catch (const RunnerError &error) {
			// Ctrl-C during a render is a normal end, so the shutdown below still runs; other
			// errors go to the caller.
			if (error.kind() == RunnerError::Kind::interrupted)
				break;
			throw;
		}
		// A late frame is not made up for by a burst. With 20 ms steps and a frame due at 100,
		// finishing at 110 makes the next due at 120, but finishing at 150 makes it due at 150.
		next = std::max(next + interval, Clock::now());
	}
	// The server goes first, so that no request reaches a composition that is stopping.
	server.reset();
	loop.stop();
}

}  // namespace zel::preview
