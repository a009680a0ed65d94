// runner/preview/ZelPreview.cc: the preview server. The main thread owns the Runner: it renders
// frames, applies what the page asked for, and reloads the program file when it changes.
// The HTTP server's threads only read the latest frame and state, and queue requests for
// the main thread, which a descriptor (an eventfd) wakes.
#include "runner/preview/ZelPreview.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/preview/ZelPreviewControls.h"
#include "runner/preview/ZelPreviewListener.h"
#include "runner/preview/ZelPreviewPage.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJpeg.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/session/ZelRenderSession.h"
#include "runner/shadertoy/ZelShadertoyInputs.h"

#include <httplib.h>
#include <json-c/json.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zel::preview {

namespace names = zel::shadertoy::inputs;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each stream holds one of the server's threads for as long as the page is open.
constexpr int streamLimit = 8;
// What the page may send as a program, and any request's body (the program as JSON, whose
// escapes can make it longer).
constexpr size_t largestPageProgram = 1u << 20;
constexpr size_t largestRequest = 3u << 20;
// The inputs the render loop sets itself for each frame: the page shows them instead.
const std::set<std::string> drivenByLoop = {std::string(names::time),
	std::string(names::frame), std::string(names::timeDelta),
	std::string(names::frameRate)};
// The inputs of iMouse, driven by the pointer on the image when the composition has all four.
// (The header's constants are literals, so each view's data ends in a zero.)
const char *const mouseInputs[] = {names::mouseX.data(), names::mouseY.data(),
	names::mouseClickX.data(), names::mouseClickY.data()};
// Mouse events waiting for the render loop; past this, moves are merged.
constexpr size_t mouseQueueLimit = 32;
// Key presses and releases waiting for the render loop; past this, the page is typing faster
// than frames come, and more are refused.
constexpr size_t keyQueueLimit = 256;
// The input that takes the keys held down, as the site's keyboard channel reads them.
constexpr const char *keysInput = "pressedKeys";
// Node times are averaged over this many executions; frame rates over this long.
constexpr size_t nodeSamples = 100;
constexpr auto frameRateWindow = 2s;
// Node times come from event telemetry, a message for every port a value passes, which is
// asked for only for a frame this often: sent for every frame, the messages can outrun a busy
// runner and crowd out the image's own message. Such a frame costs zelrun and the composition
// about 5 ms of processor time; once a second, the preview at 30 fps spends 1.03-1.10 times
// what rendering the same frames to nothing does, against 1.18-1.20 four times a second.
constexpr auto nodeTimeInterval = 1s;
// The stream's frames are JPEG of this quality, colour at half resolution. As PNG (zlib
// level 1), a 640x480 frame cost 13.7 ms of processor time to make, as much as rendering it,
// and the preview at 30 fps with a page open spent 28.4 ms a frame against 14.7 ms for
// rendering the same frames to nothing; as this JPEG it costs 1.0 ms (1.9 ms with colour at
// full resolution, in a picture 70 % larger, with no difference to see on a smooth image)
// and the preview 13.7 ms a frame. /frame.png still gives the exact pixels, as PNG.
constexpr int streamQuality = 90;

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

	// The panel: when the last frames came, how long the last one took, and each node's times.
	std::deque<Clock::time_point> frameTimes;
	double frameMilliseconds = 0;
	std::map<std::string, NodeTimes> nodes;

	void wake()
	{
		uint64_t one = 1;
		ssize_t ignored = write(wakeFd, &one, sizeof one);
		(void)ignored;
	}
};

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
		json_object_object_add(object, "fps", json_object_new_double(shared.fps));
		json_object_object_add(object, "mouse", json_object_new_boolean(shared.hasMouse));
		json_object_object_add(object, "program", json_object_new_boolean(shared.hasProgram));
		json_object_object_add(object, "keyboard", json_object_new_boolean(shared.hasKeyboard));
		json_object *passes = json_object_new_array();
		for (const Shared::Pass &pass : shared.passes) {
			json_object *entry = json_object_new_object();
			json_object_object_add(entry, "name", json_object_new_string(pass.name.c_str()));
			json_object_object_add(entry, "file", json_object_new_string(pass.file.c_str()));
			json_object_array_add(passes, entry);
		}
		json_object_object_add(object, "passes", passes);
		json_object_object_add(object, "programSerial", json_object_new_int64(int64_t(shared.programSerial)));
		json_object_object_add(object, "source", json_object_new_string(shared.programFromPage ? "page" : "file"));

		// Frames a second over the last frames that came, none once they stop coming.
		Clock::time_point now = Clock::now();
		while (!shared.frameTimes.empty() && now - shared.frameTimes.front() > frameRateWindow)
			shared.frameTimes.pop_front();
		double measured = 0;
		if (shared.frameTimes.size() >= 2) {
			double span = std::chrono::duration<double>(shared.frameTimes.back() - shared.frameTimes.front()).count();
			if (span > 0)
				measured = double(shared.frameTimes.size() - 1) / span;
		}
		json_object_object_add(object, "measuredFps", json_object_new_double(measured));
		json_object_object_add(object, "frameMilliseconds", json_object_new_double(shared.frameMilliseconds));
		json_object *nodes = json_object_new_array();
		for (const auto &[identifier, times] : shared.nodes) {
			json_object *entry = json_object_new_object();
			json_object_object_add(entry, "id", json_object_new_string(identifier.c_str()));
			json_object_object_add(entry, "lastMilliseconds", json_object_new_double(times.lastMilliseconds));
			json_object_object_add(entry, "averageMilliseconds",
				json_object_new_double(times.recent.empty() ? 0 : times.recentSum / double(times.recent.size())));
			json_object_object_add(entry, "count", json_object_new_int64(int64_t(times.count)));
			json_object_array_add(nodes, entry);
		}
		json_object_object_add(object, "nodes", nodes);
	}
	json_object_object_add(object, "file", json_object_new_string(shared.programFile.c_str()));
	json_object *errors = json_object_new_array();
	for (const CompileError &error : shared.errors) {
		json_object *entry = json_object_new_object();
		json_object_object_add(entry, "line", json_object_new_int(error.line));
		json_object_object_add(entry, "message", json_object_new_string(error.message.c_str()));
		json_object_object_add(entry, "pass", json_object_new_string(error.pass.c_str()));
		json_object_array_add(errors, entry);
	}
	json_object_object_add(object, "errors", errors);
	return jsonOf(object);
}

// Serves the page, the stream and the requests. Every request must carry the token.
class PreviewServer {
public:
	// `fixed` names the inputs that the page has no control for, though they are published.
	// `server` is bound, and serves from `start` until this is destroyed.
	PreviewServer(GuardedServer &server, Shared &shared, std::vector<PublishedPort> inputs, std::set<std::string> fixed,
		std::string token, std::chrono::milliseconds answerWait)
		: server(server), shared(shared), inputs(std::move(inputs)), fixed(std::move(fixed)),
		  controls(describeControls(this->inputs, this->fixed)), token(std::move(token)), answerWait(answerWait)
	{
		// Each connection has a thread of its own (ZelPreviewListener.h), streams among them.
		server.set_keep_alive_timeout(1);
		server.set_keep_alive_max_count(100);
		server.set_payload_max_length(largestRequest);
		// The token is in the page's address: no referrer carries it elsewhere, nothing is
		// cached, and the page loads nothing from other sites.
		server.set_default_headers({{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"},
			{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"},
			{"Content-Security-Policy", "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'"}});
		server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
			if (tokenMatches(this->token, request.get_param_value("token"))) {
				GuardedServer::markTrusted();
				return httplib::Server::HandlerResponse::Unhandled;
			}
			response.status = 403;
			// The server ends a connection after a request without the token.
			response.set_header("Connection", "close");
			response.set_content("This address needs the token that zelrun printed with it.\n", "text/plain");
			return httplib::Server::HandlerResponse::Handled;
		});
		for (size_t i = 0; i < embeddedFileCount; ++i) {
			const EmbeddedFile &file = embeddedFiles[i];
			// The page names its script and style sheet with the token, as every address
			// must carry it.
			std::string contents(reinterpret_cast<const char *>(file.data), file.size);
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
			std::shared_ptr<const HeldSurface> pixels;
			{
				std::lock_guard lock(this->shared.mutex);
				pixels = this->shared.pixels;
			}
			if (!pixels) {
				response.status = 503;
				response.set_content("No frame has been rendered yet.\n", "text/plain");
				return;
			}
			RunnerImage image;
			imageFromSurfacePixels(*pixels, image);
			// Quickly compressed: a still frame with its exact pixels.
			std::vector<uint8_t> png = encodePngQuickly(image, 1);
			response.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
		});
		server.Get("/stream", [this](const httplib::Request &, httplib::Response &response) { stream(response); });
		server.Post("/play", [this](const httplib::Request &, httplib::Response &response) { setPlaying(true, response); });
		server.Post("/pause", [this](const httplib::Request &, httplib::Response &response) { setPlaying(false, response); });
		server.Post("/set", [this](const httplib::Request &request, httplib::Response &response) { set(request, response); });
		server.Post("/mouse", [this](const httplib::Request &request, httplib::Response &response) { mouse(request, response); });
		server.Post("/key", [this](const httplib::Request &request, httplib::Response &response) { key(request, response); });
		// {"passes": [{"name", "text", "file"}], "serial"}, and the Image pass's "text" and "file".
		server.Get("/program", [this](const httplib::Request &, httplib::Response &response) {
			std::lock_guard lock(this->shared.mutex);
			json_object *object = json_object_new_object();
			json_object *passes = json_object_new_array();
			for (const Shared::Pass &pass : this->shared.passes) {
				json_object *entry = json_object_new_object();
				json_object_object_add(entry, "name", json_object_new_string(pass.name.c_str()));
				json_object_object_add(entry, "text", json_object_new_string_len(pass.text.data(), int(pass.text.size())));
				json_object_object_add(entry, "file", json_object_new_string(pass.file.c_str()));
				json_object_array_add(passes, entry);
				if (pass.name == "Image")
					json_object_object_add(object, "text", json_object_new_string_len(pass.text.data(), int(pass.text.size())));
			}
			json_object_object_add(object, "passes", passes);
			json_object_object_add(object, "serial", json_object_new_int64(int64_t(this->shared.programSerial)));
			json_object_object_add(object, "file", json_object_new_string(this->shared.programFile.c_str()));
			response.set_content(jsonOf(object), "application/json");
		});
		server.Post("/program", [this](const httplib::Request &request, httplib::Response &response) { program(request, response); });
	}

	void start() { server.start(); }

	~PreviewServer()
	{
		{
			std::lock_guard lock(shared.mutex);
			shared.stopping = true;
			// Requests that wait for the render loop are answered now: it will not get to them.
			for (const std::shared_ptr<ProgramRequest> &waiting : shared.pendingPrograms)
				waiting->done.set_value("zelrun is stopping");
			shared.pendingPrograms.clear();
		}
		shared.frameReady.notify_all();
		server.stopServing();
	}

private:
	// A multipart/x-mixed-replace stream of JPEG frames: an <img> shows it as it comes with no
	// script, every browser decodes JPEG natively, and a frame is sent only when there is a
	// new one. Server-sent events would need script to draw each frame and base64 for the
	// bytes, a third more to send.
	void stream(httplib::Response &response)
	{
		{
			std::lock_guard lock(shared.mutex);
			if (shared.streams >= streamLimit) {
				response.status = 503;
				response.set_content("Too many streams are open; close another preview page.\n", "text/plain");
				return;
			}
			++shared.streams;
		}
		auto lastSent = std::make_shared<uint64_t>(0);
		response.set_chunked_content_provider(
			"multipart/x-mixed-replace; boundary=frame",
			[this, lastSent](size_t, httplib::DataSink &sink) {
				std::shared_ptr<const HeldSurface> pixels;
				uint64_t serial;
				{
					std::unique_lock lock(shared.mutex);
					shared.frameReady.wait_for(lock, 1s, [&] { return shared.stopping || shared.frameSerial != *lastSent; });
					if (shared.stopping) {
						lock.unlock();
						sink.done();
						return true;
					}
					if (shared.frameSerial == *lastSent || !shared.pixels)
						return sink.is_writable();
					pixels = shared.pixels;
					serial = shared.frameSerial;
				}
				std::shared_ptr<const std::string> jpeg;
				try {
					jpeg = jpegOf(pixels, serial);
				} catch (const std::exception &) {
					// Not a frame that can be shown: the stream waits for the next one.
					*lastSent = serial;
					return sink.is_writable();
				}
				*lastSent = serial;
				std::string header = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg->size()) + "\r\n\r\n";
				return sink.write(header.data(), header.size()) && sink.write(jpeg->data(), jpeg->size()) && sink.write("\r\n", 2);
			},
			[this](bool) {
				std::lock_guard lock(shared.mutex);
				--shared.streams;
			});
	}

	// The frame numbered `serial` as JPEG: the one already made for another stream, or made now.
	std::shared_ptr<const std::string> jpegOf(const std::shared_ptr<const HeldSurface> &pixels, uint64_t serial)
	{
		std::lock_guard encoding(shared.encoding);
		{
			std::lock_guard lock(shared.mutex);
			if (shared.jpeg && shared.jpegSerial == serial)
				return shared.jpeg;
		}
		auto jpeg = std::make_shared<const std::string>(encodeJpeg(*pixels, streamQuality));
		std::lock_guard lock(shared.mutex);
		shared.jpeg = jpeg;
		shared.jpegSerial = serial;
		return jpeg;
	}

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
		bool complete = json_tokener_get_error(tokener) == json_tokener_success;
		json_tokener_free(tokener);
		std::unique_ptr<json_object, int (*)(json_object *)> owner(body, json_object_put);
		json_object *name = nullptr, *value = nullptr;
		if (!complete || !json_object_is_type(body, json_type_object) || !json_object_object_get_ex(body, "name", &name)
			|| !json_object_is_type(name, json_type_string) || !json_object_object_get_ex(body, "value", &value))
			return fail("The request must be a JSON object with \"name\" and \"value\"");
		std::string inputName = json_object_get_string(name);
		auto input = std::find_if(inputs.begin(), inputs.end(), [&](const PublishedPort &port) { return port.name == inputName; });
		if (input == inputs.end() || fixed.count(inputName))
			return fail("There is no input " + inputName.substr(0, 80) + " to set");
		std::string valueJson = value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "null";
		if (std::optional<std::string> problem = checkControlValue(*input, valueJson))
			return fail(*problem);
		{
			std::lock_guard lock(shared.mutex);
			shared.pendingValues.emplace_back(inputName, valueToSet(*input, valueJson));
		}
		shared.wake();
		response.set_content("{}", "application/json");
	}

	// Body: {"x": pixels from the left, "y": pixels from the bottom, "down": whether the
	// button is held}. Moves are merged when they come faster than the frames use them.
	void mouse(const httplib::Request &request, httplib::Response &response)
	{
		auto fail = [&](int status, const std::string &message) {
			response.status = status;
			response.set_content(errorJson(message), "application/json");
		};
		JsonBody body(request.body);
		json_object *x = body.member("x"), *y = body.member("y"), *down = body.member("down");
		auto isNumber = [](json_object *value) {
			return json_object_is_type(value, json_type_int) || json_object_is_type(value, json_type_double);
		};
		if (!isNumber(x) || !isNumber(y) || !json_object_is_type(down, json_type_boolean))
			return fail(400, "The request must be a JSON object with numbers \"x\" and \"y\" and a Boolean \"down\"");
		MouseEvent event{json_object_get_double(x), json_object_get_double(y), bool(json_object_get_boolean(down))};
		// Far outside any image the composition can make, or not a number at all.
		if (!(std::fabs(event.x) <= 1e6) || !(std::fabs(event.y) <= 1e6))
			return fail(400, "The mouse position must be within a million pixels of the image");
		{
			std::lock_guard lock(shared.mutex);
			if (!shared.hasMouse)
				return fail(409, "The composition has no mouse inputs");
			std::deque<MouseEvent> &queue = shared.pendingMouse;
			// A move after a move: only the latest place counts. Presses and releases are kept.
			bool moveAfterMove = queue.size() >= 2 && queue.back().down == event.down && queue[queue.size() - 2].down == event.down;
			if (moveAfterMove || queue.size() >= mouseQueueLimit)
				queue.back() = event;
			else
				queue.push_back(event);
		}
		shared.wake();
		response.set_content("{}", "application/json");
	}

	// Body: {"code": the key's code as the site numbers keys (the browser's keyCode, 0 to
	// 255), "down": whether it went down or up}. Each goes to the render loop in order.
	void key(const httplib::Request &request, httplib::Response &response)
	{
		auto fail = [&](int status, const std::string &message) {
			response.status = status;
			response.set_content(errorJson(message), "application/json");
		};
		JsonBody body(request.body);
		json_object *code = body.member("code"), *down = body.member("down");
		if (!json_object_is_type(code, json_type_int) || !json_object_is_type(down, json_type_boolean)
			|| json_object_get_int64(code) < 0 || json_object_get_int64(code) > 255)
			return fail(400, "The request must be a JSON object with a key code \"code\" from 0 to 255 and a Boolean \"down\"");
		{
			std::lock_guard lock(shared.mutex);
			if (!shared.hasKeyboard)
				return fail(409, "The composition has no keyboard input");
			if (shared.pendingKeys.size() >= keyQueueLimit)
				return fail(503, "Too many keys wait for a frame");
			shared.pendingKeys.emplace_back(int(json_object_get_int64(code)), bool(json_object_get_boolean(down)));
		}
		shared.wake();
		response.set_content("{}", "application/json");
	}

	// Body: {"text": the program, "pass": the pass it is for (default: Image), "save": whether
	// to write it to the pass's file too}. Answers once
	// the render loop has set it (and saved it), so that a failed save is reported here;
	// whether it compiles shows in the state, as for a save in an editor.
	void program(const httplib::Request &request, httplib::Response &response)
	{
		auto fail = [&](int status, const std::string &message) {
			response.status = status;
			response.set_content(errorJson(message), "application/json");
		};
		JsonBody body(request.body);
		json_object *text = body.member("text"), *save = body.member("save"), *pass = body.member("pass");
		if (!json_object_is_type(text, json_type_string) || (save && !json_object_is_type(save, json_type_boolean))
			|| (pass && !json_object_is_type(pass, json_type_string)))
			return fail(400, "The request must be a JSON object with a text \"text\" and perhaps a text \"pass\" and a "
				"Boolean \"save\"");
		auto waiting = std::make_shared<ProgramRequest>();
		waiting->pass = pass ? json_object_get_string(pass) : "Image";
		waiting->text.assign(json_object_get_string(text), size_t(json_object_get_string_len(text)));
		waiting->save = save && json_object_get_boolean(save);
		if (waiting->text.size() > largestPageProgram)
			return fail(413, "The program is larger than 1 MiB, more than the page may send");
		if (waiting->text.find('\0') != std::string::npos)
			return fail(400, "The program holds a zero byte, so it is not text");
		std::future<std::optional<std::string>> done = waiting->done.get_future();
		{
			std::lock_guard lock(shared.mutex);
			if (!shared.hasProgram)
				return fail(409, "The composition has no program input");
			if (std::none_of(shared.passes.begin(), shared.passes.end(), [&](const Shared::Pass &known) { return known.name == waiting->pass; }))
				return fail(400, "The program has no pass " + waiting->pass.substr(0, 80));
			if (shared.stopping)
				return fail(503, "zelrun is stopping");
			shared.pendingPrograms.push_back(waiting);
		}
		shared.wake();
		if (done.wait_for(answerWait) != std::future_status::ready)
			return fail(503, "The composition did not take the program in time");
		if (std::optional<std::string> problem = done.get())
			return fail(500, *problem);
		response.set_content("{}", "application/json");
	}

	// A request body parsed as one JSON object; members of any other body are null.
	class JsonBody {
	public:
		explicit JsonBody(const std::string &text)
		{
			json_tokener *tokener = json_tokener_new();
			object = json_tokener_parse_ex(tokener, text.c_str(), int(text.size()));
			// One object, perhaps with white space after it, and nothing else.
			bool complete = json_tokener_get_error(tokener) == json_tokener_success
				&& text.find_first_not_of(" \t\r\n", json_tokener_get_parse_end(tokener)) == std::string::npos;
			json_tokener_free(tokener);
			if (!complete || !json_object_is_type(object, json_type_object)) {
				json_object_put(object);
				object = nullptr;
			}
		}
		~JsonBody() { json_object_put(object); }
		JsonBody(const JsonBody &) = delete;
		JsonBody &operator=(const JsonBody &) = delete;

		json_object *member(const char *name) const
		{
			json_object *value = nullptr;
			return object && json_object_object_get_ex(object, name, &value) ? value : nullptr;
		}

	private:
		json_object *object = nullptr;
	};

	GuardedServer &server;
	Shared &shared;
	const std::vector<PublishedPort> inputs;
	const std::set<std::string> fixed;
	const std::string controls;
	const std::string token;
	const std::chrono::milliseconds answerWait;
};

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
		// The page's keyboard and its program editor set these.
		fixed.insert(keysInput);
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
			for (const auto &value : values)
				changed.insert(value.first);
			if (!values.empty())
				runner.setPublishedInputPortValues(values);
			// Events up to the next press: a press has a frame of its own, even when the
			// release follows before the frame is made.
			while (!shared.pendingMouse.empty() && !mouse.pressed()) {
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

	void renderFrame()
	{
		double time;
		long frame;
		{
			std::lock_guard lock(shared.mutex);
			if (shared.playing)
				shared.time = std::chrono::duration<double>(Clock::now() - playStart).count();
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
		bool any = false;
		while (!shared.pendingKeys.empty()) {
			auto [code, down] = shared.pendingKeys.front();
			shared.pendingKeys.pop_front();
			bool wasDown = keysHeld.count(code) > 0;
			if (down == wasDown)
				continue;
			any = true;
			if (down)
				keysHeld.insert(code);
			else
				keysHeld.erase(code);
			if (down)
				break;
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
	Clock::time_point playStart = Clock::now();
	Clock::time_point lastTimedFrame;
	bool hasMouse = false;
	MouseState mouse;
	bool mouseMoved = false;
	std::array<double, 4> mouseSent = {0, 0, 0, 0};
};

bool isLoopback(const std::string &host)
{
	return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

void runPreview(const PreviewOptions &options, int interruptFd)
{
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

	RenderLoop loop(options, program, interruptFd, shared);
	std::unique_ptr<ProgramWatch> watch;
	if (!loop.programFiles().empty())
		watch = std::make_unique<ProgramWatch>(loop.programFiles());
	loop.renderFrame();

	std::string token = makeToken();
	// A request waits for the render loop, which may be waiting for a frame.
	auto answerWait = std::chrono::milliseconds(long(options.timeout * 2000) + 5000);
	auto server = std::make_unique<PreviewServer>(listener, shared, loop.publishedInputs(), loop.fixedInputs(), token, answerWait);
	server->start();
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
		if (!due && !loop.hasChanges())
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
	loop.stop();
}

}  // namespace zel::preview
