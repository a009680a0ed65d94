// runner/preview/ZelPreviewServer.cc: the preview's web server: the page, the stream of frames,
// and the requests, which it queues for the render loop (ZelPreview.cc) and waits for.
#include "runner/preview/ZelPreviewShared.h"

#include "runner/preview/ZelPreviewPage.h"
#include "runner/ZelRunnerJpeg.h"
#include "runner/ZelRunnerPicture.h"

#include <httplib.h>
#include <json-c/json.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace zel::preview::detail {

namespace {

using namespace std::chrono_literals;

// Each stream holds one of the server's threads for as long as the page is open.
constexpr int streamLimit = 8;
// What the page may send as a program, and any request's body (the program as JSON, whose
// escapes can make it longer).
constexpr size_t largestPageProgram = 1u << 20;
constexpr size_t largestRequest = 3u << 20;
// Mouse events waiting for the render loop; past this, moves are merged.
constexpr size_t mouseQueueLimit = 32;
// Key presses and releases waiting for the render loop; past this, the page is typing faster
// than frames come, and more are refused.
constexpr size_t keyQueueLimit = 256;
// The stream's frames are JPEG of this quality, colour at half resolution. As PNG (zlib
// level 1), a 640x480 frame cost 13.7 ms of processor time to make, as much as rendering it,
// and the preview at 30 fps with a page open spent 28.4 ms a frame against 14.7 ms for
// rendering the same frames to nothing; as this JPEG it costs 1.0 ms (1.9 ms with colour at
// full resolution, in a picture 70 % larger, with no difference to see on a smooth image)
// and the preview 13.7 ms a frame. /frame.png still gives the exact pixels, as PNG.
constexpr int streamQuality = 90;
// The panel's frame rate is measured over this long.
constexpr auto frameRateWindow = 2s;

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
		json_object_object_add(object, "recording", json_object_new_boolean(shared.recording));
		json_object_object_add(object, "recordFile", json_object_new_string(shared.recordFile.c_str()));
		json_object_object_add(object, "recordingSerial", json_object_new_int64(int64_t(shared.recordingSerial)));
		json_object_object_add(object, "recordingNumber", json_object_new_int64(int64_t(shared.recordingNumber)));
		json_object_object_add(object, "recordingProblem", json_object_new_string(shared.recordingProblem.c_str()));
		if (shared.sound) {
			json_object_object_add(object, "sound", json_object_new_boolean(true));
			json_object_object_add(object, "soundLoops", json_object_new_boolean(shared.soundLoops));
		}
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

}  // namespace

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
			long frame = 0;
			uint64_t recording = 0;
			{
				std::lock_guard lock(this->shared.mutex);
				pixels = this->shared.pixels;
				frame = this->shared.pixelsFrame;
				recording = this->shared.pixelsRecording;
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
			// Which frame it is, for a replay of a recording to be set beside.
			response.set_header("X-Frame", std::to_string(frame));
			response.set_header("X-Recording", std::to_string(recording));
			response.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
		});
		server.Get("/sound.wav", [this](const httplib::Request &, httplib::Response &response) {
			if (!this->shared.sound) {
				response.status = 404;
				response.set_content("The program makes no sound: it has no Sound pass and reads no music.\n", "text/plain");
				return;
			}
			try {
				std::shared_ptr<const std::string> wav = this->shared.sound();
				response.set_content(wav->data(), wav->size(), "audio/wav");
			} catch (const std::exception &error) {
				response.status = 500;
				response.set_content(std::string("Cannot make the sound: ") + error.what() + "\n", "text/plain");
			}
		});
		server.Get("/stream", [this](const httplib::Request &, httplib::Response &response) { stream(response); });
		server.Post("/play", [this](const httplib::Request &, httplib::Response &response) { setPlaying(true, response); });
		server.Post("/pause", [this](const httplib::Request &, httplib::Response &response) { setPlaying(false, response); });
		server.Post("/set", [this](const httplib::Request &request, httplib::Response &response) { set(request, response); });
		server.Post("/mouse", [this](const httplib::Request &request, httplib::Response &response) { mouse(request, response); });
		server.Post("/key", [this](const httplib::Request &request, httplib::Response &response) { key(request, response); });
		server.Post("/record", [this](const httplib::Request &request, httplib::Response &response) { record(request, response); });
		server.Get("/recording", [this](const httplib::Request &, httplib::Response &response) {
			std::shared_ptr<const std::string> text;
			{
				std::lock_guard lock(this->shared.mutex);
				text = this->shared.recorded;
			}
			if (!text) {
				response.status = 404;
				response.set_content(errorJson("Nothing has been recorded yet: press Record, then Stop"), "application/json");
				return;
			}
			response.set_header("Content-Disposition", "attachment; filename=\"recording.jsonl\"");
			response.set_content(*text, "application/x-ndjson");
		});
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

	// Body: {"recording": true to start recording from frame 0, false to stop and write it}.
	void record(const httplib::Request &request, httplib::Response &response)
	{
		JsonBody body(request.body);
		json_object *recording = body.member("recording");
		if (!json_object_is_type(recording, json_type_boolean)) {
			response.status = 400;
			response.set_content(errorJson("The request must be a JSON object with a Boolean \"recording\""), "application/json");
			return;
		}
		{
			std::lock_guard lock(shared.mutex);
			shared.pendingRecording = bool(json_object_get_boolean(recording));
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

void PreviewServerStop::operator()(PreviewServer *server) const
{
	delete server;
}

PreviewServerHandle startPreviewServer(GuardedServer &listener, Shared &shared, std::vector<PublishedPort> inputs,
	std::set<std::string> fixed, std::string token, std::chrono::milliseconds answerWait)
{
	PreviewServerHandle server(new PreviewServer(listener, shared, std::move(inputs), std::move(fixed), std::move(token), answerWait));
	server->start();
	return server;
}

}  // namespace zel::preview::detail
