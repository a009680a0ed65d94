// bench/FloorBench.cc: the raw floors: what a bare EGL program pays to draw glimra's program
// (with and without read-back), what a bare ZeroMQ request/reply of a control request's part
// sizes costs, and what a bare program pays from process start to a written PNG.
#include "bench/BenchSupport.h"
#include "bench/RawEgl.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using zel::bench::RawEgl;

RawEgl &egl()
{
	static RawEgl instance(zel::bench::glimraFragmentSource());
	return instance;
}

void RawDraw(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	float time = 0;
	egl().draw(width, height, time);
	for (auto _ : state)
		egl().draw(width, height, time += 0.01f);
}
BENCHMARK(RawDraw)->Args({1, 1})->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

void RawDrawReadBack(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	std::vector<uint8_t> pixels;
	float time = 0;
	for (auto _ : state) {
		egl().draw(width, height, time += 0.01f);
		egl().readBack(width, height, pixels);
	}
}
BENCHMARK(RawDrawReadBack)->Args({1, 1})->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// The read-back alone, of a frame already drawn.
void RawReadBack(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	std::vector<uint8_t> pixels;
	egl().draw(width, height, 0);
	for (auto _ : state)
		egl().readBack(width, height, pixels);
}
BENCHMARK(RawReadBack)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// Draw, read back, then a fast PNG encode (zlib level 1), one after the other: the floor
// for a frame of a PNG sequence.
void RawDrawPngFast(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/frame.png";
	std::vector<uint8_t> pixels;
	float time = 0;
	for (auto _ : state) {
		egl().draw(width, height, time += 1.f / 30);
		egl().readBack(width, height, pixels);
		if (!zel::bench::writePng(pixels, width, height, path, 1))
			state.SkipWithError("couldn't write the PNG");
	}
}
BENCHMARK(RawDrawPngFast)->Args({640, 480})->UseRealTime()->Unit(benchmark::kMillisecond);

// A bare request/reply over ipc:// with the part sizes of request 17 (code, flag, port
// name "width") and its reply (code, the value "640").
void RawZmqRequestReply(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string endpoint = "ipc://" + folder.path + "/control";
	void *context = zmq_ctx_new();
	void *reply = zmq_socket(context, ZMQ_REP);
	zmq_bind(reply, endpoint.c_str());
	std::thread server([reply] {
		char buffer[256];
		for (;;) {
			int more = 1, first = -1;
			while (more) {
				if (zmq_recv(reply, buffer, sizeof buffer, 0) < 0)
					return;
				if (first < 0)
					memcpy(&first, buffer, sizeof first);
				size_t moreSize = sizeof more;
				zmq_getsockopt(reply, ZMQ_RCVMORE, &more, &moreSize);
			}
			if (first == -1)
				return;
			zmq_send(reply, &first, sizeof first, ZMQ_SNDMORE);
			zmq_send(reply, "640", 4, 0);
		}
	});
	void *request = zmq_socket(context, ZMQ_REQ);
	zmq_connect(request, endpoint.c_str());
	int32_t code = 17;
	char flag = 0, buffer[256];
	for (auto _ : state) {
		zmq_send(request, &code, sizeof code, ZMQ_SNDMORE);
		zmq_send(request, &flag, 1, ZMQ_SNDMORE);
		zmq_send(request, "width", 6, 0);
		int more = 1;
		while (more) {
			zmq_recv(request, buffer, sizeof buffer, 0);
			size_t moreSize = sizeof more;
			zmq_getsockopt(request, ZMQ_RCVMORE, &more, &moreSize);
		}
	}
	int32_t end = -1;
	zmq_send(request, &end, sizeof end, 0);
	server.join();
	int noLinger = 0;
	zmq_setsockopt(request, ZMQ_LINGER, &noLinger, sizeof noLinger);
	zmq_close(request);
	zmq_close(reply);
	zmq_ctx_term(context);
}
BENCHMARK(RawZmqRequestReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request and reply between two processes, as the runner and the composition are:
// the reply side is zel_bench_zmq_peer, a bare program of its own. One round trip before the
// timing, so that the connection's set-up (the peer binding after the connect) is not timed.
void RawZmqRequestReplyProcesses(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string endpoint = "ipc://" + folder.path + "/control";
	pid_t peer = zel::bench::startProcess({ZEL_BENCH_ZMQ_PEER, endpoint});
	if (peer < 0) {
		state.SkipWithError("the peer could not be started");
		return;
	}
	void *context = zmq_ctx_new();
	void *request = zmq_socket(context, ZMQ_REQ);
	int timeout = 10000;
	zmq_setsockopt(request, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	zmq_connect(request, endpoint.c_str());
	int32_t code = 17;
	char flag = 0, buffer[256];
	auto roundTrip = [&](int32_t sent) {
		zmq_send(request, &sent, sizeof sent, ZMQ_SNDMORE);
		zmq_send(request, &flag, 1, ZMQ_SNDMORE);
		zmq_send(request, "width", 6, 0);
		int more = 1;
		while (more) {
			if (zmq_recv(request, buffer, sizeof buffer, 0) < 0)
				return false;
			size_t moreSize = sizeof more;
			zmq_getsockopt(request, ZMQ_RCVMORE, &more, &moreSize);
		}
		return true;
	};
	bool answered = roundTrip(code);
	if (!answered)
		state.SkipWithError("the peer did not answer");
	for (auto _ : state)
		if (!answered || !roundTrip(code)) {
			state.SkipWithError("the peer stopped answering");
			break;
		}
	roundTrip(-1);
	int noLinger = 0;
	zmq_setsockopt(request, ZMQ_LINGER, &noLinger, sizeof noLinger);
	zmq_close(request);
	zmq_ctx_term(context);
	kill(peer, SIGKILL);
	waitpid(peer, nullptr, 0);
}
BENCHMARK(RawZmqRequestReplyProcesses)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A bare EGL program, from process start to the PNG written (libpng's default compression,
// as zelrun writes).
void RawProgramPng(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/out.png";
	for (auto _ : state)
		if (zel::bench::runProcess({ZEL_BENCH_EGL_PNG, "640", "480", path}) != 0)
			state.SkipWithError("the bare EGL program failed");
}
BENCHMARK(RawProgramPng)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same at zelrun's own compression (zlib level 1, every row filtered by its left
// neighbour), at a small and a large size.
void RawProgramPngFast(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/out.png";
	for (auto _ : state)
		if (zel::bench::runProcess({ZEL_BENCH_EGL_PNG, std::to_string(state.range(0)), std::to_string(state.range(1)), path,
				"1"}) != 0)
			state.SkipWithError("the bare EGL program failed");
}
BENCHMARK(RawProgramPngFast)->Args({64, 64})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
