// bench/PreviewBench.cc: zelrun with the shadertoy composition, seen from outside: a
// sequence of raw frames drained from a pipe (per frame), `zelrun preview` from saving the
// program file to the new program's first frame arriving on the page's stream, and the
// processor time `zelrun preview` spends a frame at 30 fps with one stream client beside
// the same for `zelrun sequence` paced to 30 fps by its reader.
#include "bench/BenchSupport.h"
#include "bench/RawShadertoy.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int width = 640, height = 480;
constexpr size_t frameBytes = size_t(width) * height * 4;

void writeFile(const std::string &path, const std::string &text)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file << text;
}

// A program started with its standard output on a pipe that this process reads and its
// standard error discarded; interrupted (as Ctrl-C would) and waited for when it goes.
class Child
{
public:
	explicit Child(const std::vector<std::string> &arguments)
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			throw std::runtime_error("pipe");
		std::vector<char *> argv;
		for (const std::string &argument : arguments)
			argv.push_back(const_cast<char *>(argument.c_str()));
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
		int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		output = fds[0];
		if (failed)
			throw std::runtime_error("could not start " + arguments[0]);
	}
	~Child()
	{
		close(output);
		if (pid > 0) {
			kill(pid, SIGINT);
			wait();
		}
	}

	// Its exit status, or -1 when it did not exit normally.
	int wait()
	{
		int status = 0;
		pid_t waited = waitpid(pid, &status, 0);
		pid = -1;
		return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// Reads exactly `size` bytes (false at the end of the output or after `timeout`).
	bool read(char *into, size_t size, std::chrono::milliseconds timeout = 60s)
	{
		Clock::time_point deadline = Clock::now() + timeout;
		while (size) {
			pollfd item{output, POLLIN, 0};
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
			if (left <= 0 || poll(&item, 1, int(left)) <= 0)
				return false;
			ssize_t got = ::read(output, into, size);
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return false;
			into += got;
			size -= size_t(got);
		}
		return true;
	}

	// One line of output, without its end.
	std::string readLine()
	{
		std::string line;
		char c;
		while (read(&c, 1) && c != '\n')
			line += c;
		return line;
	}

	// The processor time (user and system) of the program and of the programs it started, so
	// far, in seconds. Threads that ended count; programs that ended do not, so read it while
	// they run.
	double processorSeconds() const
	{
		double seconds = processSeconds(pid);
		for (pid_t child : childrenOf(pid))
			seconds += processSeconds(child);
		return seconds;
	}

	pid_t id() const { return pid; }

private:
	static double processSeconds(pid_t process)
	{
		std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
		std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
		// The name, in parentheses, may hold spaces: the fields are counted after it.
		size_t after = text.rfind(')');
		if (after == std::string::npos)
			return 0;
		std::istringstream fields(text.substr(after + 2));
		std::string field;
		unsigned long long user = 0, system = 0;
		// Fields 3 (state) to 13, then utime (14) and stime (15).
		for (int i = 3; i <= 13 && fields >> field; ++i) {
		}
		fields >> user >> system;
		return double(user + system) / double(sysconf(_SC_CLK_TCK));
	}

	static std::vector<pid_t> childrenOf(pid_t process)
	{
		std::vector<pid_t> children;
		std::error_code error;
		for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
			std::ifstream list(task.path() / "children");
			for (pid_t child; list >> child;)
				children.push_back(child);
		}
		return children;
	}

	pid_t pid = -1;
	int output = -1;
};

// The program file of a run, in a folder of its own (the preview watches the folder).
struct ProgramFile
{
	explicit ProgramFile(const std::string &text) : path(folder.path + "/program.glsl") { writeFile(path, text); }
	zel::bench::TempFolder folder;
	std::string path;
};

// Render the shadertoy composition's default program, raw frames to a pipe that this process
// drains as fast as they come. With 100 frames: the time from the first frame's arrival to the
// last's, divided by the frames between, which is what each further frame of a long sequence
// costs; the start (process, connection, compile) is a one-off that the 1-frame run shows
// whole, and that the one-shot render rows hold to their own floor.
void ZelrunShadertoySequence(benchmark::State &state)
{
	const int frames = static_cast<int>(state.range(0));
	ProgramFile program(zel::bench::shadertoyDefaultProgram());
	std::vector<char> frame(frameBytes);
	for (auto _ : state) {
		auto start = Clock::now();
		Child zelrun({ZELRUN, "sequence", "--shader", program.path, "--width", std::to_string(width), "--height",
			std::to_string(height), "--frames", std::to_string(frames), "--pixel-format", "rgba", "-o", "-"});
		int got = 0;
		auto first = start;
		auto last = start;
		while (got < frames && zelrun.read(frame.data(), frame.size())) {
			last = Clock::now();
			if (got++ == 0)
				first = last;
		}
		if (zelrun.wait() != 0 || got != frames) {
			state.SkipWithError("zelrun sequence failed");
			break;
		}
		std::chrono::duration<double> elapsed = frames > 1 ? last - first : last - start;
		state.SetIterationTime(elapsed.count() / std::max(frames - 1, 1));
	}
}
BENCHMARK(ZelrunShadertoySequence)->Arg(100)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The heavy ray-marcher at 1920x1080 through `zelrun sequence`, per frame once it runs (the
// start is a one-off, held by the one-shot render rows): as PNG files at the fast compression
// (range 0 = 0), timed from the first file's appearance to the last's (each is written under
// another name and renamed into place), or as raw frames into a pipe drained here (1), from the
// first frame's arrival to the last's.
void ZelrunShadertoyHeavySequence(benchmark::State &state)
{
	constexpr int frames = 12, wide = 1920, high = 1080;
	const bool raw = state.range(0) != 0;
	ProgramFile program(zel::bench::heavyRayMarcher());
	std::vector<char> frame(size_t(wide) * high * 4);
	for (auto _ : state) {
		zel::bench::TempFolder output;
		int watch = inotify_init1(IN_CLOEXEC);
		if (watch < 0 || inotify_add_watch(watch, output.path.c_str(), IN_MOVED_TO) < 0) {
			state.SkipWithError("inotify");
			break;
		}
		Child zelrun({ZELRUN, "sequence", "--shader", program.path, "--width", std::to_string(wide), "--height",
			std::to_string(high), "--frames", std::to_string(frames), "-o", raw ? "-" : output.path + "/f%03d.png"});
		int got = 0;
		Clock::time_point first, last;
		if (raw)
			while (got < frames && zelrun.read(frame.data(), frame.size())) {
				last = Clock::now();
				if (got++ == 0)
					first = last;
			}
		else {
			alignas(inotify_event) char events[4096];
			pollfd item{watch, POLLIN, 0};
			while (got < frames && poll(&item, 1, 120000) > 0) {
				ssize_t length = ::read(watch, events, sizeof events);
				Clock::time_point now = Clock::now();
				for (ssize_t at = 0; at < length;) {
					auto *event = reinterpret_cast<inotify_event *>(events + at);
					if (event->len && std::strncmp(event->name, "f", 1) == 0 && std::strstr(event->name, ".png")) {
						last = now;
						if (got++ == 0)
							first = now;
					}
					at += ssize_t(sizeof(inotify_event) + event->len);
				}
			}
		}
		close(watch);
		if (zelrun.wait() != 0 || got != frames) {
			state.SkipWithError("zelrun sequence failed");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(last - first).count() / (frames - 1));
	}
}
BENCHMARK(ZelrunShadertoyHeavySequence)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// zelrun preview on a program file, and a client of its page's frame stream (a
// multipart/x-mixed-replace of PNG frames) that counts whole frames as they arrive.
class Preview
{
public:
	explicit Preview(const std::string &programPath)
		: zelrun({ZELRUN, "preview", "--shader", programPath, "--port", "0", "--fps", "30", "--width",
			  std::to_string(width), "--height", std::to_string(height)})
	{
		// "http://127.0.0.1:PORT/?token=TOKEN"
		std::string address = zelrun.readLine();
		size_t colon = address.rfind(':'), slash = address.find('/', colon), equals = address.find("token=");
		if (colon == std::string::npos || slash == std::string::npos || equals == std::string::npos)
			throw std::runtime_error("zelrun preview printed no address");
		port = std::stoi(address.substr(colon + 1, slash - colon - 1));
		token = address.substr(equals + 6);
		reader = std::thread([this] { readStream(); });
	}
	~Preview()
	{
		// The stream ends when the server goes.
		kill(zelrun.id(), SIGINT);
		zelrun.wait();
		if (reader.joinable())
			reader.join();
	}

	void pause()
	{
		httplib::Client client("127.0.0.1", port);
		client.Post("/pause?token=" + token);
	}

	long frames()
	{
		std::lock_guard lock(mutex);
		return frameCount;
	}

	// Waits until `count` frames have arrived in all: when the last of them did, or nothing
	// when they did not come in time.
	std::optional<Clock::time_point> waitForFrames(long count, std::chrono::seconds timeout = 60s)
	{
		std::unique_lock lock(mutex);
		if (!arrived.wait_for(lock, timeout, [&] { return frameCount >= count || ended; }) || frameCount < count)
			return std::nullopt;
		return lastArrival;
	}

	double processorSeconds() const { return zelrun.processorSeconds(); }

private:
	void readStream()
	{
		httplib::Client client("127.0.0.1", port);
		client.set_read_timeout(120, 0);
		std::string buffer;
		size_t needed = 0;  // the bytes of the frame being read, once its header is in
		client.Get("/stream?token=" + token, [&](const char *data, size_t size) {
			buffer.append(data, size);
			for (;;) {
				if (!needed) {
					size_t headerEnd = buffer.find("\r\n\r\n");
					size_t length = buffer.find("Content-Length: ");
					if (headerEnd == std::string::npos || length == std::string::npos || length > headerEnd)
						return true;
					size_t bodySize = std::stoul(buffer.substr(length + 16, headerEnd - length - 16));
					buffer.erase(0, headerEnd + 4);
					needed = bodySize + 2;  // the frame and its line end
				}
				if (buffer.size() < needed)
					return true;
				buffer.erase(0, needed);
				needed = 0;
				std::lock_guard lock(mutex);
				++frameCount;
				lastArrival = Clock::now();
				arrived.notify_all();
			}
		});
		std::lock_guard lock(mutex);
		ended = true;
		arrived.notify_all();
	}

	Child zelrun;
	int port = 0;
	std::string token;
	std::thread reader;
	std::mutex mutex;
	std::condition_variable arrived;
	long frameCount = 0;
	bool ended = false;
	Clock::time_point lastArrival;
};

// A preview of the program file, or none (and the benchmark told why) when it did not start.
std::unique_ptr<Preview> startPreview(benchmark::State &state, const std::string &programPath)
{
	try {
		return std::make_unique<Preview>(programPath);
	} catch (const std::exception &error) {
		state.SkipWithError(error.what());
		return nullptr;
	}
}

// From saving a new program over the previewed one to that program's first frame arriving
// on the stream. The preview is paused, so that the only frame that comes is the new
// program's and no frame being drawn when the file is saved stands in the way; while playing,
// a save can also wait for the frame then in hand (up to one frame, 33 ms at 30 fps).
void PreviewSaveToFrame(benchmark::State &state)
{
	ProgramFile program(zel::bench::neverSeenProgram());
	std::unique_ptr<Preview> started = startPreview(state, program.path);
	if (!started)
		return;
	Preview &preview = *started;
	if (!preview.waitForFrames(1)) {
		state.SkipWithError("no frame on the stream");
		return;
	}
	preview.pause();
	// Frames already on their way when the pause came.
	std::this_thread::sleep_for(300ms);
	for (auto _ : state) {
		long before = preview.frames();
		std::string text = zel::bench::neverSeenProgram();
		Clock::time_point saved = Clock::now();
		writeFile(program.path, text);
		std::optional<Clock::time_point> arrived = preview.waitForFrames(before + 1);
		if (!arrived) {
			state.SkipWithError("the new program's frame did not come");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(*arrived - saved).count());
	}
}
BENCHMARK(PreviewSaveToFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frames the processor time is measured over, after frames that let the programs settle.
constexpr int settleFrames = 15, measuredFrames = 90;

// The processor time of zelrun preview and its composition for each frame, playing at 30
// fps with one client taking the stream (the composition's default program, 640x480).
void PreviewCpu(benchmark::State &state)
{
	ProgramFile program(zel::bench::shadertoyDefaultProgram());
	for (auto _ : state) {
		std::unique_ptr<Preview> started = startPreview(state, program.path);
		if (!started)
			break;
		Preview &preview = *started;
		std::optional<Clock::time_point> start = preview.waitForFrames(settleFrames);
		double before = preview.processorSeconds();
		std::optional<Clock::time_point> end = preview.waitForFrames(settleFrames + measuredFrames);
		double after = preview.processorSeconds();
		if (!start || !end) {
			state.SkipWithError("the stream stopped");
			break;
		}
		state.SetIterationTime((after - before) / measuredFrames);
		state.counters["fps"] = measuredFrames / std::chrono::duration<double>(*end - *start).count();
	}
}
BENCHMARK(PreviewCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Its baseline: the same frames rendered to nothing at the same rate. zelrun sequence of the
// same program writes raw frames to a pipe that this process reads at 30 frames a second and
// throws away, so zelrun and the same composition render, read back and hand over every frame
// as the preview does, paced by its reader as the preview is by its clock; what the preview
// does besides (a fast PNG encode of each frame, the HTTP stream, its page's server and its
// render loop) is what the ratio shows.
void ZelrunSequenceCpu(benchmark::State &state)
{
	ProgramFile program(zel::bench::shadertoyDefaultProgram());
	const int frames = settleFrames + measuredFrames + 2;
	std::vector<char> frame(frameBytes);
	auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30));
	for (auto _ : state) {
		Child zelrun({ZELRUN, "sequence", "--shader", program.path, "--width", std::to_string(width), "--height",
			std::to_string(height), "--frames", std::to_string(frames), "--fps", "30", "--pixel-format", "rgba", "-o", "-"});
		double before = 0, after = 0;
		Clock::time_point start, end, next = Clock::now();
		int got = 0;
		for (; got < frames; ++got) {
			std::this_thread::sleep_until(next);
			if (!zelrun.read(frame.data(), frame.size()))
				break;
			next = std::max(next + interval, Clock::now());
			if (got + 1 == settleFrames) {
				before = zelrun.processorSeconds();
				start = Clock::now();
			} else if (got + 1 == settleFrames + measuredFrames) {
				after = zelrun.processorSeconds();
				end = Clock::now();
			}
		}
		if (zelrun.wait() != 0 || got != frames) {
			state.SkipWithError("zelrun sequence failed");
			break;
		}
		state.SetIterationTime((after - before) / measuredFrames);
		state.counters["fps"] = measuredFrames / std::chrono::duration<double>(end - start).count();
	}
}
BENCHMARK(ZelrunSequenceCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
