// tests/runner/ScriptedComposition.cc: a small composition process for the runner's tests.
// It speaks the control and telemetry protocol over the endpoints it is given and exports
// images through shared-memory surfaces, like a real composition, and misbehaves on
// purpose when ZEL_SCRIPTED_MODE asks it to:
//   (unset)     answers everything; an image shows a gradient over x and y, and time in blue
//   deaf-fire   answers until the published inputs are fired, then never again
//   slow-get    waits 1.5 s before answering a published-input value request
//   garbled     answers a published-input value request with the wrong code, and sends
//               malformed telemetry before every heartbeat
//   wedged-second-fire
//               renders the first frame, then on the next firing hangs for good, deaf to
//               requests, to its runner pipe and to SIGTERM and SIGINT, as a composition stuck
//               in a draw would be; only SIGKILL ends it, and its surfaces stay behind
//   no-update   answers everything, but a firing never updates the output
// With ZEL_SCRIPTED_PID_FILE set, it writes its process id to that file when it starts.
// A fragment program containing "PAINT r g b a" (0-255, straight alpha) paints one colour;
// one containing "BROKEN" makes no image and prints a compile log, as a failed compile does.
#include "runner/ZelRunnerWire.h"

#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zel::runner;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> surfaces;

void removeSurfaces()
{
	for (const std::string &name : surfaces)
		shm_unlink(name.c_str());
	surfaces.clear();
}

// Writes a surface in the exported layout: header, then BGRA premultiplied rows, bottom first.
uint32_t exportImage(int width, int height, double time, const std::string &shader)
{
	static uint32_t counter = 0;
	uint32_t id = uint32_t(getpid()) * 1000u + ++counter;
	std::string name = "/zel-surface-" + std::to_string(id);
	int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
	if (fd < 0)
		return 0;
	size_t size = 64 + size_t(width) * 4 * size_t(height);
	if (ftruncate(fd, off_t(size)) != 0) {
		close(fd);
		return 0;
	}
	auto *bytes = static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
	close(fd);
	surfaces.push_back(name);
	std::memcpy(bytes, "ZELSURF1", 8);
	uint32_t header[6] = {uint32_t(width), uint32_t(height), uint32_t(width) * 4, 0x80E1, uint32_t(getpid()), 0};
	std::memcpy(bytes + 8, header, sizeof header);
	int paint[4];
	bool painted = false;
	if (size_t at = shader.find("PAINT"); at != std::string::npos)
		painted = std::sscanf(shader.c_str() + at, "PAINT %d %d %d %d", &paint[0], &paint[1], &paint[2], &paint[3]) == 4;
	for (int row = 0; row < height; ++row)
		for (int x = 0; x < width; ++x) {
			// Rows are stored bottom first, so stored row 0 is the image's lowest row.
			int y = height - 1 - row;
			uint8_t *pixel = bytes + 64 + (size_t(row) * width + x) * 4;
			int r = x * 255 / std::max(1, width - 1), g = y * 255 / std::max(1, height - 1);
			int b = int(std::fmod(time, 1.0) * 255), a = 255;
			if (painted)
				r = paint[0], g = paint[1], b = paint[2], a = paint[3];
			auto premultiply = [a](int c) { return uint8_t((c * a + 127) / 255); };
			pixel[0] = premultiply(b);
			pixel[1] = premultiply(g);
			pixel[2] = premultiply(r);
			pixel[3] = uint8_t(a);
		}
	munmap(bytes, size);
	return id;
}

}  // namespace

int main(int argc, char **argv)
{
	std::string controlEndpoint, telemetryEndpoint;
	int runnerPipe = -1;
	for (int i = 1; i + 1 < argc; ++i) {
		if (!std::strcmp(argv[i], "--zel-control"))
			controlEndpoint = argv[++i];
		else if (!std::strcmp(argv[i], "--zel-telemetry"))
			telemetryEndpoint = argv[++i];
		else if (!std::strcmp(argv[i], "--zel-runner-pipe"))
			runnerPipe = std::atoi(argv[++i]);
	}
	const char *modeVariable = std::getenv("ZEL_SCRIPTED_MODE");
	std::string mode = modeVariable ? modeVariable : "";
	std::fprintf(stderr, "scripted composition starting\n");
	if (const char *pidFile = std::getenv("ZEL_SCRIPTED_PID_FILE")) {
		if (FILE *file = std::fopen(pidFile, "w")) {
			std::fprintf(file, "%d\n", int(getpid()));
			std::fclose(file);
		}
	}
	int firings = 0;

	void *context = zmq_ctx_new();
	void *control = zmq_socket(context, ZMQ_REP);
	void *telemetry = zmq_socket(context, ZMQ_PUB);
	if (zmq_bind(control, controlEndpoint.c_str()) != 0 || zmq_bind(telemetry, telemetryEndpoint.c_str()) != 0) {
		std::fprintf(stderr, "cannot bind: %s\n", zmq_strerror(errno));
		return 3;
	}
	auto publish = [&](Telemetry code, std::vector<Part> parts) { sendMessage(telemetry, int32_t(code), parts, true); };

	std::map<std::string, std::string> inputs = {{"width", "640"}, {"height", "480"}, {"time", "0"}};
	std::string shader, outputJson = "null";
	bool allTelemetry = false, deaf = false, updatedSinceFiring = false;
	auto heartbeat = std::chrono::milliseconds(1);
	Clock::time_point nextBeat = Clock::now();

	for (;;) {
		if (Clock::now() >= nextBeat) {
			if (mode == "garbled") {
				publish(Telemetry::stats, {Part("abc")});
				publish(Telemetry(42), {});
				publish(Telemetry::inputPortsUpdated, {textPart("Top")});
				zmq_send(telemetry, "x", 1, ZMQ_DONTWAIT);
			}
			rusage usage;
			getrusage(RUSAGE_SELF, &usage);
			publish(Telemetry::stats, {unsignedInt64Part(uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec)),
				unsignedInt64Part(uint64_t(usage.ru_stime.tv_sec) * 1000000 + uint64_t(usage.ru_stime.tv_usec))});
			nextBeat = Clock::now() + heartbeat;
		}
		if (runnerPipe >= 0) {
			pollfd watch = {runnerPipe, POLLIN, 0};
			if (poll(&watch, 1, 0) > 0) {
				std::fprintf(stderr, "runner gone\n");
				break;
			}
		}
		zmq_pollitem_t item = {control, 0, ZMQ_POLLIN, 0};
		if (zmq_poll(&item, 1, 1) <= 0 || deaf)
			continue;
		std::optional<Message> request = receiveWaitingMessage(control);
		if (!request)
			continue;
		auto text = [&](size_t i) { return i < request->parts.size() ? textFromPart(request->parts[i]).value_or("") : ""; };
		std::vector<Part> reply;
		bool stopping = false, firing = Request(request->code) == Request::firePublishedInputPortEvent;
		switch (Request(request->code)) {
		case Request::stopComposition:
			stopping = true;
			break;
		case Request::setPortValue:
			if (text(1) == "ImageWithShadertoy__fragmentShader")
				shader = text(2);
			break;
		case Request::getPublishedInputPortNames:
			reply = {textPart("height"), textPart("time"), textPart("width")};
			break;
		case Request::getPublishedInputPortTypes:
			reply = {textPart("ZelInteger"), textPart("ZelReal"), textPart("ZelInteger")};
			break;
		case Request::getPublishedInputPortDetails:
			reply = {textPart("{}"), textPart("{}"), textPart("{}")};
			break;
		case Request::getPublishedOutputPortNames:
			reply = {textPart("outputImage")};
			break;
		case Request::getPublishedOutputPortTypes:
			reply = {textPart("ZelImage")};
			break;
		case Request::getPublishedOutputPortDetails:
			reply = {textPart("{}")};
			break;
		case Request::setPublishedInputPortValue:
			for (size_t i = 0; i + 1 < request->parts.size(); i += 2)
				inputs[text(i)] = text(i + 1);
			break;
		case Request::getPublishedInputPortValue:
			if (mode == "slow-get")
				std::this_thread::sleep_for(std::chrono::milliseconds(1500));
			reply = {textPart(inputs.count(text(1)) ? std::optional<std::string>(inputs[text(1)]) : std::nullopt)};
			break;
		case Request::getPublishedOutputPortValue:
			reply = {textPart(outputJson)};
			break;
		case Request::slowHeartbeat:
			heartbeat = std::chrono::milliseconds(500);
			break;
		case Request::subscribeToAllTelemetry:
			allTelemetry = true;
			break;
		case Request::getUpdatedPublishedOutputPortValueAndFire: {
			// Each firing draws its image at once, so the output is always up to date after one;
			// the firing comes after the answer, as a real composition's event runs after it.
			std::optional<int32_t> count = request->parts.size() > 3 ? intFromPart(request->parts[3]) : std::nullopt;
			firing = count && *count > 0;
			reply = {boolPart(updatedSinceFiring),
				textPart(updatedSinceFiring ? std::optional<std::string>(outputJson) : std::nullopt)};
			break;
		}
		case Request::firePublishedInputPortEvent:
			break;
		default:
			break;
		}
		int32_t replyCode = request->code;
		if (mode == "garbled" && Request(request->code) == Request::getPublishedInputPortValue)
			replyCode = 99;
		if (firing && mode == "deaf-fire") {
			deaf = true;
			continue;
		}
		// A stuck draw: the request that fired is answered by a real composition (its event
		// runs on), the plain firing here is not.
		if (firing && mode == "wedged-second-fire" && firings == 1) {
			if (Request(request->code) != Request::firePublishedInputPortEvent)
				sendMessage(control, replyCode, reply, false);
			std::signal(SIGTERM, SIG_IGN);
			std::signal(SIGINT, SIG_IGN);
			for (;;)
				pause();
		}
		sendMessage(control, replyCode, reply, false);
		if (stopping)
			break;
		if (firing) {
			++firings;
			updatedSinceFiring = false;
			if (mode == "no-update")
				continue;
			if (allTelemetry)
				publish(Telemetry::nodeExecutionStarted, {textPart("Top"), textPart("ImageWithShadertoy")});
			if (shader.find("BROKEN") != std::string::npos) {
				std::fprintf(stderr, "ERROR: 0:3: 'vec5' : syntax error: syntax error\n");
				outputJson = "null";
			} else {
				int width = std::atoi(inputs["width"].c_str()), height = std::atoi(inputs["height"].c_str());
				uint32_t id = exportImage(width, height, std::atof(inputs["time"].c_str()), shader);
				char json[160];
				std::snprintf(json, sizeof json, "{\"ioSurface\":%u,\"pixelsWide\":%d,\"pixelsHigh\":%d,\"scaleFactor\":1.0}",
					id, width, height);
				outputJson = json;
			}
			if (allTelemetry)
				publish(Telemetry::nodeExecutionFinished, {textPart("Top"), textPart("ImageWithShadertoy")});
			publish(Telemetry::publishedOutputPortsUpdated, {textPart("outputImage"), boolPart(true), textPart("an image")});
			updatedSinceFiring = true;
		}
	}
	removeSurfaces();
	zmq_close(control);
	zmq_close(telemetry);
	zmq_ctx_term(context);
	return 0;
}
