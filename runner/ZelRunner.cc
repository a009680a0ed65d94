// runner/ZelRunner.cc: launching, driving and stopping a composition.
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerInProcess.h"

#include "base/ZelTelemetry.h"
#include "base/ZelZmq.h"
#include "platform/ZelSurfaceFormat.h"

#include <json-c/json.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel {

using namespace std::chrono_literals;
using runner::Part;
using runner::Request;
using runner::Telemetry;
using Clock = std::chrono::steady_clock;

namespace {

// Enough lines to show what went wrong before a failure, not a whole log.
constexpr size_t keptOutputLines = 200;
constexpr size_t tailLines = 50;
// A composition that prints without line ends must not make the runner hold it all.
constexpr size_t longestLine = 16384;
// Unread telemetry beyond this is dropped, oldest first: a runner that never reads its
// queue must not grow without bound while the heartbeat ticks every millisecond.
constexpr size_t telemetryQueueBound = 20000;
// How often a waiting call looks at whether the composition is still alive.
constexpr auto deathCheckInterval = 20ms;
// ZeroMQ retries a connection every 100 ms by default (plus up to as much again at random);
// the composition binds its endpoints a moment after it starts, and the runner's first
// request waits for that, so retry often. A failed attempt on a Unix socket costs
// microseconds.
constexpr int reconnectIntervalMs = 2;
// A stop in a hurry (after an interrupt, or of a composition that stopped answering) must
// end within about a second: a short chance to stop cleanly, a shorter one after SIGTERM,
// then SIGKILL.
constexpr auto hurriedStopAnswer = 400ms;
constexpr auto hurriedStopExit = 700ms;
constexpr auto hurriedTermExit = 300ms;
// The surfaces the runner remembers, to remove after killing their producer; a composition
// reuses a handful, so this is only a guard against one that never does.
constexpr size_t rememberedSurfaces = 4096;

const char *requestName(Request code)
{
	static const char *const names[] = {"stop", "pause", "unpause", "set port value", "get input port value",
		"get output port value", "get input port summary", "get output port summary", "fire trigger port event",
		"get published input names", "get published output names", "get published input types",
		"get published input details", "get published output types", "get published output details",
		"fire published inputs", "set published input values", "get published input value",
		"get published output value", "slow heartbeat", "subscribe to input port telemetry",
		"subscribe to output port telemetry", "unsubscribe from input port telemetry",
		"unsubscribe from output port telemetry", "subscribe to event telemetry", "unsubscribe from event telemetry",
		"subscribe to all telemetry", "unsubscribe from all telemetry",
		"get updated published output value and fire"};
	auto index = size_t(code);
	return index < std::size(names) ? names[index] : "unknown request";
}

std::string describeWaitStatus(int status)
{
	if (WIFEXITED(status))
		return "exited with status " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status)) {
		int signalNumber = WTERMSIG(status);
		const char *name = sigabbrev_np(signalNumber);
		return "was killed by signal " + std::to_string(signalNumber) + (name ? std::string(" (SIG") + name + ")" : "");
	}
	return "ended with wait status " + std::to_string(status);
}

std::string secondsText(std::chrono::milliseconds duration)
{
	char text[32];
	std::snprintf(text, sizeof text, "%g s", duration.count() / 1000.0);
	return text;
}

// File descriptors 0 to 2 are the child's standard streams; one of ours that landed there
// (a runner started with a stream closed) would be overwritten in the child.
int aboveStandardStreams(int fd)
{
	if (fd > 2)
		return fd;
	int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	close(fd);
	return moved;
}

void setSocketInt(void *socket, int option, int value) { zmq_setsockopt(socket, option, &value, sizeof value); }

// Whether a published output's interprocess value names an image.
bool namesImage(const std::optional<std::string> &json) { return json && !json->empty() && *json != "null"; }

// The endpoint folder of a run is "zelrun-<runner's process id>-XXXXXX", held locked (flock)
// while the run lasts. A runner killed outright leaves it, with the sockets of a composition
// killed too; the next runner of the same user takes it away.
constexpr char endpointFolderPrefix[] = "zelrun-";
const char *const endpointFiles[] = {"control", "telemetry"};

// The process id in an endpoint folder's name; 0 when the name is not one.
pid_t endpointFolderOwner(const char *name)
{
	if (strncmp(name, endpointFolderPrefix, sizeof endpointFolderPrefix - 1) != 0)
		return 0;
	const char *digits = name + sizeof endpointFolderPrefix - 1;
	char *end = nullptr;
	errno = 0;
	long pid = strtol(digits, &end, 10);
	if (end == digits || !isdigit(static_cast<unsigned char>(*digits)) || errno != 0 || pid <= 0 || pid > INT32_MAX
		|| *end != '-' || strlen(end + 1) != 6)
		return 0;
	return pid_t(pid);
}

// Removes the endpoint folder `name` in `parent` when it is a dead run's of this user: a
// folder (not a link) of this user that no one else may enter, its runner's process gone and
// its lock free, holding nothing but the two endpoints' sockets. Anything else stays.
void removeIfLeftover(int parent, const char *name)
{
	pid_t runner = endpointFolderOwner(name);
	if (runner == 0 || runner == getpid() || kill(runner, 0) == 0 || errno != ESRCH)
		return;
	int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (folder < 0)
		return;
	struct stat status{};
	// A process id is reused, and one in another PID namespace looks gone from here: the lock
	// says whether the run still lasts.
	bool leftover = fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid()
		&& (status.st_mode & 077) == 0 && flock(folder, LOCK_EX | LOCK_NB) == 0;
	std::vector<std::string> sockets;
	if (leftover) {
		int listing = fcntl(folder, F_DUPFD_CLOEXEC, 3);
		DIR *entries = listing >= 0 ? fdopendir(listing) : nullptr;
		if (!entries) {
			if (listing >= 0)
				close(listing);
			leftover = false;
		}
		while (leftover && entries)
			if (dirent *entry = readdir(entries)) {
				if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
					continue;
				struct stat file{};
				bool endpoint = std::any_of(std::begin(endpointFiles), std::end(endpointFiles),
					[&](const char *known) { return strcmp(entry->d_name, known) == 0; });
				if (endpoint && fstatat(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(file.st_mode))
					sockets.push_back(entry->d_name);
				else
					leftover = false;
			} else
				break;
		if (entries)
			closedir(entries);
	}
	if (leftover) {
		for (const std::string &socket : sockets)
			unlinkat(folder, socket.c_str(), 0);
		unlinkat(parent, name, AT_REMOVEDIR);
	}
	close(folder);
}

// What dead runs of this user left: endpoint folders in `base`, and surfaces in shared memory
// whose producer is gone (a composition killed from outside, by the OOM killer, say, along
// with its runner). Once a process.
void sweepLeftovers(const std::string &base)
{
	static std::once_flag swept;
	std::call_once(swept, [&] {
		surface::removeSurfacesOfDeadProducers();
		DIR *folder = opendir(base.c_str());
		if (!folder)
			return;
		while (dirent *entry = readdir(folder))
			if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
				removeIfLeftover(dirfd(folder), entry->d_name);
		closedir(folder);
	});
}

}  // namespace

struct Runner::State {
	RunnerOptions options;
	std::string folder;
	int folderLock = -1;  // the folder, locked while the run lasts
	std::string controlEndpoint;
	std::string telemetryEndpoint;
	void *context = nullptr;

	std::mutex controlMutex;
	void *control = nullptr;

	pid_t pid = -1;
	int runnerPipe = -1;  // write end; the composition sees end of file when we go
	int outputPipe = -1;  // read end of the composition's standard output and error

	std::mutex processMutex;
	bool reaped = false;
	int waitStatus = 0;
	bool stopped = false;
	std::string exitDescription;

	mutable std::mutex outputMutex;
	std::condition_variable outputClosedCondition;
	std::deque<std::string> outputLines;
	size_t outputTotal = 0;
	bool outputClosed = false;
	// False only while the output thread waits in poll, with everything it read handled.
	std::atomic<bool> outputBusy{true};
	std::thread outputThread;

	std::atomic<bool> stopping{false};
	// Readable once stopping is set, so the threads that wait on the composition's streams
	// end at once rather than on their next time-out.
	int stopEvent = -1;
	// Readable once the composition has exited (-1 where the kernel has no pidfd).
	int exitFd = -1;
	// A request went unanswered for the whole answer time-out: waiting for it again is futile.
	std::atomic<bool> unresponsive{false};
	std::mutex surfaceMutex;
	std::set<uint32_t> surfaceIds;
	// In this process (RunnerOptions::inProcessLibrary): the thread that runs the
	// composition's event loop, and whether it has finished (set before exitFd is written).
	struct InProcessRun {
		std::atomic<bool> started{false};
		std::atomic<bool> ended{false};
	};
	bool inProcess = false;
	std::thread compositionThread;
	std::shared_ptr<InProcessRun> compositionRun;
	// The output surfaces read so far, mapped still for the next frame.
	SurfaceMappings surfaceMappings;
	std::thread telemetryThread;
	std::mutex telemetryMutex;
	std::condition_variable telemetryCondition;
	std::deque<TelemetryMessage> telemetryQueue;
	std::mutex callbackMutex;
	std::function<void(const TelemetryMessage &)> telemetryCallback;
	bool telemetrySeen = false;

	~State() { teardown(); }

	void launch();
	void launchInProcess();
	void openControlSocket();
	void readOutput();
	void receiveTelemetry();
	void deliver(TelemetryMessage message);

	bool reap(bool block);
	bool waitForExit(std::chrono::milliseconds limit);
	[[noreturn]] void throwDied();
	void throwIfDied()
	{
		if (reap(false))
			throwDied();
	}
	bool interruptRequested() const
	{
		if (options.interruptFd < 0)
			return false;
		pollfd item = {options.interruptFd, POLLIN, 0};
		return poll(&item, 1, 0) > 0 && (item.revents & (POLLIN | POLLHUP | POLLERR));
	}
	void throwIfInterrupted() const
	{
		if (interruptRequested())
			throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while waiting for the composition "
				+ options.executable);
	}
	runner::Message exchange(Request code, const std::vector<Part> &parts)
	{
		return exchange(code, parts, options.answerTimeout, true);
	}
	runner::Message exchange(Request code, const std::vector<Part> &parts, std::chrono::milliseconds limit,
		bool interruptible)
	{
		return std::move(exchange({{code, parts}}, limit, interruptible).front());
	}
	// Sends the requests one after another and waits for all their replies; `onReply`, when
	// given, sees each reply as it comes, before those after it have.
	std::vector<runner::Message> exchange(const std::vector<RunnerRequest> &batch, std::chrono::milliseconds limit,
		bool interruptible, const std::function<void(size_t, const runner::Message &)> &onReply = {});
	void rememberSurface(const std::string &json);
	// Holds the surface that an image output's interprocess value names; an empty one when
	// the output held no image.
	HeldSurface holdSurface(const std::optional<std::string> &json)
	{
		if (!namesImage(json))
			return {};
		rememberSurface(*json);
		return holdInterprocessSurface(*json, surfaceMappings);
	}
	void killAndRemoveSurfaces();
	// While the composition has ended and is not reaped yet (its process id not free).
	void removeSurfacesOfEnded();
	void teardown();
	std::string stop(bool hurry);

	// Waits for the pixels of a surface announced before they were in; shared by the surfaces
	// held, which may outlive this state (it keeps a descriptor of its own for the exit).
	std::shared_ptr<const HeldSurface::PixelsWait> pixelsWait;
	std::shared_ptr<const HeldSurface::PixelsWait> waitForAnnouncedPixels();
};

std::shared_ptr<const HeldSurface::PixelsWait> Runner::State::waitForAnnouncedPixels()
{
	if (pixelsWait)
		return pixelsWait;
	struct Watch
	{
		int exit = -1;
		int interrupt = -1;
		std::chrono::milliseconds timeout;
		std::string executable;
		~Watch()
		{
			if (exit >= 0)
				close(exit);
		}
	};
	auto watch = std::make_shared<Watch>();
	watch->exit = exitFd >= 0 ? fcntl(exitFd, F_DUPFD_CLOEXEC, 3) : -1;
	watch->interrupt = options.interruptFd;
	watch->timeout = options.answerTimeout;
	watch->executable = options.executable;
	pixelsWait = std::make_shared<const HeldSurface::PixelsWait>([watch](const surface::Header *header, uint32_t mark) {
		auto deadline = std::chrono::steady_clock::now() + watch->timeout;
		for (;;) {
			// In slices, to notice an exit or Ctrl-C between them.
			auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
			if (surface::waitWritten(header, mark, slice))
				return;
			if (surface::writeFailed(header, mark))
				throw RunnerError(RunnerError::Kind::image, "The composition " + watch->executable
					+ " could not read its image into the surface it named");
			pollfd items[2] = {{watch->exit, POLLIN, 0}, {watch->interrupt, POLLIN, 0}};
			if (poll(items, 2, 0) > 0) {
				if (items[0].revents)
					throw RunnerError(RunnerError::Kind::died, "The composition " + watch->executable
						+ " ended before its image's pixels were in the surface it named");
				if (items[1].revents)
					throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while waiting for the composition "
						+ watch->executable);
			}
			if (std::chrono::steady_clock::now() >= deadline)
				throw RunnerError(RunnerError::Kind::timeout, "The composition " + watch->executable
					+ " did not write its image's pixels within " + secondsText(watch->timeout));
		}
	});
	return pixelsWait;
}

void Runner::State::launch()
{
	// ZeroMQ opens while the composition is spawned and starts, which a one-shot render waits on.
	ZelZmq_preload();
	inProcess = !options.inProcessLibrary.empty();
	const std::string &path = inProcess ? options.inProcessLibrary : options.executable;
	struct stat status;
	if (path.empty())
		throw RunnerError(RunnerError::Kind::launch, "No composition was given");
	if (stat(path.c_str(), &status) != 0 && errno == ENOENT)
		throw RunnerError(RunnerError::Kind::launch, "The composition " + path + " does not exist");
	if (stat(path.c_str(), &status) != 0)
		throw RunnerError(RunnerError::Kind::launch,
			"The composition " + path + " cannot be used: " + std::strerror(errno));
	if (S_ISDIR(status.st_mode))
		throw RunnerError(RunnerError::Kind::launch, "The composition " + path + " is a folder, not an executable");
	if (!S_ISREG(status.st_mode) || (!inProcess && access(path.c_str(), X_OK) != 0))
		throw RunnerError(RunnerError::Kind::launch, "The composition " + path + " is not executable");

	// The endpoints live in a folder only this user can enter, so no other user can connect
	// to the composition or listen to it.
	const char *temporary = std::getenv("TMPDIR");
	std::string base = temporary && *temporary ? temporary : "/tmp";
	// A Unix socket path has room for 107 bytes (the process id takes up to 10).
	if (base.size() + sizeof("/zelrun-4294967295-XXXXXX/telemetry") > sizeof(sockaddr_un::sun_path))
		base = "/tmp";
	sweepLeftovers(base);
	std::string pattern = base + "/" + endpointFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
	if (!mkdtemp(pattern.data()))
		throw RunnerError(RunnerError::Kind::launch,
			"Cannot make a private folder for the composition's endpoints in " + base + ": " + std::strerror(errno));
	folder = pattern;
	folderLock = aboveStandardStreams(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (folderLock >= 0)
		flock(folderLock, LOCK_EX | LOCK_NB);
	controlEndpoint = "ipc://" + folder + "/control";
	telemetryEndpoint = "ipc://" + folder + "/telemetry";
	if (inProcess) {
		launchInProcess();
		return;
	}

	int runnerFds[2], outputFds[2];
	if (pipe2(runnerFds, O_CLOEXEC) != 0 || pipe2(outputFds, O_CLOEXEC) != 0)
		throw RunnerError(RunnerError::Kind::launch, std::string("Cannot make pipes for the composition: ") + std::strerror(errno));
	for (int *fd : {&runnerFds[0], &runnerFds[1], &outputFds[0], &outputFds[1]})
		*fd = aboveStandardStreams(*fd);
	int nullFd = aboveStandardStreams(open("/dev/null", O_RDONLY | O_CLOEXEC));

	std::vector<std::string> arguments = {path, "--zel-control", controlEndpoint, "--zel-telemetry", telemetryEndpoint,
		"--zel-runner-pipe", std::to_string(runnerFds[0]), "--zel-runner-pid", std::to_string(getpid())};
	if (options.startPaused)
		arguments.push_back("--zel-pause");
	std::vector<char *> argv;
	for (std::string &argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);

	// Spawned rather than forked: the child shares the runner's memory until it executes,
	// instead of copying its page tables first (a one-shot render waits for this). A group of
	// its own: a Ctrl-C at the terminal goes to the runner's group, and the runner stops the
	// composition itself. An ignored SIGPIPE would stay ignored across exec; the composition
	// starts with the default. The runner pipe's read end is the one descriptor it keeps.
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attributes;
	posix_spawn_file_actions_init(&actions);
	posix_spawnattr_init(&attributes);
	if (nullFd >= 0)
		posix_spawn_file_actions_adddup2(&actions, nullFd, 0);
	posix_spawn_file_actions_adddup2(&actions, outputFds[1], 1);
	posix_spawn_file_actions_adddup2(&actions, outputFds[1], 2);
	// Onto itself: the descriptor loses its close-on-exec flag in the child alone.
	posix_spawn_file_actions_adddup2(&actions, runnerFds[0], runnerFds[0]);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	posix_spawnattr_setsigdefault(&attributes, &defaults);
	posix_spawnattr_setpgroup(&attributes, 0);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
	pid_t child = -1;
	int spawnError = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(runnerFds[0]);
	close(outputFds[1]);
	if (nullFd >= 0)
		close(nullFd);
	runnerPipe = runnerFds[1];
	outputPipe = outputFds[0];
	if (spawnError != 0)
		throw RunnerError(RunnerError::Kind::launch, "Cannot start the composition " + path + ": " + std::strerror(spawnError));
	pid = child;
	// Made once the composition is on its way: making a context starts ZeroMQ's threads. The
	// composition binds its endpoints well after this, and the socket connects as it does.
	context = zmq_ctx_new();
	openControlSocket();
	exitFd = int(syscall(SYS_pidfd_open, child, 0));
	if (exitFd >= 0)
		exitFd = aboveStandardStreams(exitFd);

	stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (stopEvent >= 0)
		stopEvent = aboveStandardStreams(stopEvent);
	outputThread = std::thread([this] { readOutput(); });
	telemetryThread = std::thread([this] { receiveTelemetry(); });
}

namespace {
// The runtime's state is the process's own: one composition runs inside a process at a time.
std::atomic<bool> compositionInThisProcess{false};
}

void Runner::State::launchInProcess()
{
	const std::string &path = options.inProcessLibrary;
	if (compositionInThisProcess.exchange(true))
		throw RunnerError(RunnerError::Kind::launch,
			"A composition already runs inside this process: " + path + " cannot start beside it");
	struct Release {
		bool keep = false;
		~Release()
		{
			if (!keep)
				compositionInThisProcess = false;
		}
	} release;
	// Never closed: threads the composition started may run its code until the process ends.
	void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
	if (!library) {
		const char *reason = dlerror();
		throw RunnerError(RunnerError::Kind::launch,
			"Cannot load the composition " + path + ": " + (reason ? reason : "unknown reason"));
	}
	using Init = void (*)(void *, const char *, const char *, bool, int, int, bool, const char *, void *, void *, bool);
	auto init = reinterpret_cast<Init>(dlsym(library, "zelInitInProcess"));
	auto isStopped = reinterpret_cast<bool (*)()>(dlsym(library, "zelIsCurrentCompositionStopped"));
	auto processEvent = reinterpret_cast<void (*)(int)>(dlsym(library, "ZelEventLoop_processEvent"));
	auto fini = reinterpret_cast<void *(*)()>(dlsym(library, "zelFini"));
	auto finiState = reinterpret_cast<void (*)(void *)>(dlsym(library, "zelFiniRuntimeState"));
	if (!init || !isStopped || !processEvent || !fini || !finiState)
		throw RunnerError(RunnerError::Kind::launch,
			"The library " + path + " is not a composition: it lacks the runtime's in-process entry points");
	exitFd = aboveStandardStreams(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	stopEvent = aboveStandardStreams(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	// The thread's own, so that the state may go while it still runs.
	int endedFd = exitFd >= 0 ? fcntl(exitFd, F_DUPFD_CLOEXEC, 3) : -1;
	if (exitFd < 0 || stopEvent < 0 || endedFd < 0)
		throw RunnerError(RunnerError::Kind::launch, std::string("Cannot make the events to run a composition in this process: ")
			+ std::strerror(errno));
	reportCrashesOfCompositionInProcess(options.executable);
	compositionRun = std::make_shared<InProcessRun>();
	// Its lines go to this process's own standard error as they are printed.
	outputClosed = true;
	context = zmq_ctx_new();
	openControlSocket();
	// The event loop runs where the composition starts; no runner pipe, as the runner never
	// goes before it; the working directory is this process's.
	compositionThread = std::thread([init, isStopped, processEvent, fini, finiState, library, endedFd,
										run = compositionRun, control = controlEndpoint, telemetry = telemetryEndpoint,
										paused = options.startPaused] {
		init(nullptr, control.c_str(), telemetry.c_str(), paused, getpid(), -1, false, "", library, nullptr, false);
		run->started = !isStopped();
		while (!isStopped())
			processEvent(0);
		finiState(fini());
		compositionInThisProcess = false;
		run->ended = true;
		uint64_t one = 1;
		ssize_t ignored = write(endedFd, &one, sizeof one);
		(void)ignored;
		close(endedFd);
	});
	release.keep = true;
	telemetryThread = std::thread([this] { receiveTelemetry(); });
}

void Runner::State::openControlSocket()
{
	control = zmq_socket(context, ZMQ_DEALER);
	setSocketInt(control, ZMQ_LINGER, 0);
	setSocketInt(control, ZMQ_RECONNECT_IVL, reconnectIntervalMs);
	setSocketInt(control, ZMQ_SNDTIMEO, int(options.answerTimeout.count()));
	zmq_connect(control, controlEndpoint.c_str());
}

void Runner::State::readOutput()
{
	std::string pending;
	char buffer[4096];
	for (;;) {
		pollfd items[2] = {{outputPipe, POLLIN, 0}, {stopEvent, POLLIN, 0}};
		outputBusy = false;
		int ready = poll(items, stopEvent >= 0 ? 2 : 1, stopEvent >= 0 ? -1 : 100);
		outputBusy = true;
		// Stopping does not wait for end of file: something the composition started may
		// keep the pipe open after it is gone. What is already in the pipe is still read.
		bool outputReady = ready > 0 && items[0].revents;
		if (!outputReady && stopping)
			break;
		if (ready < 0 && errno != EINTR)
			break;
		if (!outputReady)
			continue;
		ssize_t got = read(outputPipe, buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		pending.append(buffer, size_t(got));
		size_t end;
		while ((end = pending.find('\n')) != std::string::npos || pending.size() >= longestLine) {
			if (end == std::string::npos || end > longestLine)
				end = longestLine;
			std::string line = pending.substr(0, end);
			pending.erase(0, end < pending.size() && pending[end] == '\n' ? end + 1 : end);
			if (options.outputLine)
				options.outputLine(line);
			std::lock_guard lock(outputMutex);
			outputLines.push_back(std::move(line));
			if (outputLines.size() > keptOutputLines)
				outputLines.pop_front();
			++outputTotal;
		}
	}
	std::lock_guard lock(outputMutex);
	if (!pending.empty()) {
		if (options.outputLine)
			options.outputLine(pending);
		outputLines.push_back(pending);
		++outputTotal;
	}
	outputClosed = true;
	outputClosedCondition.notify_all();
}

namespace {

std::optional<TelemetryMessage> decodeTelemetry(const runner::Message &received)
{
	TelemetryMessage message;
	const std::vector<Part> &parts = received.parts;
	auto text = [&](size_t index, std::string &into) {
		if (index >= parts.size())
			return false;
		into = runner::textFromPart(parts[index]).value_or("");
		return true;
	};
	auto flag = [&](size_t index, bool &into) {
		std::optional<bool> value = index < parts.size() ? runner::boolFromPart(parts[index]) : std::nullopt;
		into = value.value_or(false);
		return value.has_value();
	};
	bool ok = true;
	switch (received.code) {
	case int32_t(Telemetry::stats): {
		std::optional<uint64_t> user = parts.size() == 2 ? runner::unsignedInt64FromPart(parts[0]) : std::nullopt;
		std::optional<uint64_t> system = parts.size() == 2 ? runner::unsignedInt64FromPart(parts[1]) : std::nullopt;
		ok = user && system;
		message.userMicroseconds = user.value_or(0);
		message.systemMicroseconds = system.value_or(0);
		break;
	}
	case int32_t(Telemetry::nodeExecutionStarted):
	case int32_t(Telemetry::nodeExecutionFinished):
	case int32_t(Telemetry::eventDropped):
		ok = parts.size() == 2 && text(0, message.compositionIdentifier) && text(1, message.identifier);
		break;
	case int32_t(Telemetry::inputPortsUpdated):
	case int32_t(Telemetry::outputPortsUpdated):
		ok = parts.size() == 5 && text(0, message.compositionIdentifier) && text(1, message.identifier)
			&& flag(2, message.event) && flag(3, message.data) && text(4, message.summary);
		break;
	case int32_t(Telemetry::publishedOutputPortsUpdated):
		ok = parts.size() == 3 && text(0, message.identifier) && flag(1, message.data) && text(2, message.summary);
		break;
	case int32_t(Telemetry::error):
		ok = parts.size() == 1 && text(0, message.message);
		break;
	case int32_t(Telemetry::stopRequested):
		ok = parts.empty();
		break;
	default:
		ok = false;
	}
	if (!ok)
		return std::nullopt;
	message.code = Telemetry(received.code);
	return message;
}

}  // namespace

void Runner::State::receiveTelemetry()
{
	void *socket = zmq_socket(context, ZMQ_SUB);
	setSocketInt(socket, ZMQ_LINGER, 0);
	setSocketInt(socket, ZMQ_RECONNECT_IVL, reconnectIntervalMs);
	setSocketInt(socket, ZMQ_RCVHWM, ZelTelemetryHighWaterMark);
	zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
	zmq_connect(socket, telemetryEndpoint.c_str());
	while (!stopping) {
		zmq_pollitem_t items[2] = {{socket, 0, ZMQ_POLLIN, 0}, {nullptr, stopEvent, ZMQ_POLLIN, 0}};
		if (zmq_poll(items, stopEvent >= 0 ? 2 : 1, stopEvent >= 0 ? -1 : 50) <= 0 || !(items[0].revents & ZMQ_POLLIN))
			continue;
		while (std::optional<runner::Message> received = runner::receiveWaitingMessage(socket)) {
			// A malformed message is dropped: telemetry is information, and one bad message
			// must not end the stream.
			if (std::optional<TelemetryMessage> message = decodeTelemetry(*received))
				deliver(std::move(*message));
		}
	}
	zmq_close(socket);
}

void Runner::State::deliver(TelemetryMessage message)
{
	{
		// Held while the callback runs, so that once setTelemetryCallback returns the old
		// callback is neither running nor called again.
		std::lock_guard callbackLock(callbackMutex);
		if (telemetryCallback) {
			{
				std::lock_guard lock(telemetryMutex);
				telemetrySeen = true;
			}
			telemetryCondition.notify_all();
			telemetryCallback(message);
			return;
		}
	}
	{
		std::lock_guard lock(telemetryMutex);
		telemetrySeen = true;
		telemetryQueue.push_back(std::move(message));
		if (telemetryQueue.size() > telemetryQueueBound)
			telemetryQueue.pop_front();
	}
	telemetryCondition.notify_all();
}

bool Runner::State::reap(bool block)
{
	std::lock_guard lock(processMutex);
	if (inProcess && !reaped) {
		// Nothing to wait for beyond its own end: it cannot be killed. Without a run its
		// launch failed before it began.
		if (compositionRun && !compositionRun->ended)
			return false;
		if (compositionThread.joinable())
			compositionThread.join();
		reaped = true;
		exitDescription = compositionRun && compositionRun->started ? "stopped" : "did not start (the lines above say why)";
		return true;
	}
	if (reaped || pid <= 0)
		return true;
	// Ended but not reaped yet, its process id can't be taken by another process: the
	// surfaces whose header names it are surely its own. A composition that stops removes
	// them itself; one killed from outside (the OOM killer, say) leaves them.
	siginfo_t ended{};
	int found;
	do
		found = waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
	while (found < 0 && errno == EINTR);
	if (found == 0 && ended.si_pid == pid)
		removeSurfacesOfEnded();
	int status = 0;
	pid_t result;
	do
		result = waitpid(pid, &status, block ? 0 : WNOHANG);
	while (result < 0 && errno == EINTR);
	if (result == pid || (result < 0 && errno == ECHILD)) {
		reaped = true;
		waitStatus = status;
		exitDescription = result == pid ? describeWaitStatus(status) : "was already reaped elsewhere";
		return true;
	}
	return false;
}

bool Runner::State::waitForExit(std::chrono::milliseconds limit)
{
	Clock::time_point deadline = Clock::now() + limit;
	while (!reap(false)) {
		auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
		if (left.count() <= 0)
			return false;
		if (exitFd < 0) {
			// Without a pidfd nothing wakes us at the exit: look again shortly.
			std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 5ms));
			continue;
		}
		pollfd item = {exitFd, POLLIN, 0};
		if (poll(&item, 1, int(std::min<long long>(left.count(), INT32_MAX))) < 0 && errno != EINTR)
			std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 5ms));
	}
	return true;
}

void Runner::State::throwDied()
{
	{
		// The last lines are usually the reason; give the pipe a moment to deliver them.
		std::unique_lock lock(outputMutex);
		outputClosedCondition.wait_for(lock, 500ms, [this] { return outputClosed; });
	}
	std::string message = "The composition " + options.executable + " " + exitDescription;
	std::vector<std::string> lines;
	{
		std::lock_guard lock(outputMutex);
		size_t first = outputLines.size() > tailLines ? outputLines.size() - tailLines : 0;
		lines.assign(outputLines.begin() + long(first), outputLines.end());
	}
	if (lines.empty())
		message += ", printing nothing.";
	else {
		message += ". The last lines it printed:";
		for (const std::string &line : lines)
			message += "\n  " + line;
	}
	throw RunnerError(RunnerError::Kind::died, message);
}

std::vector<runner::Message> Runner::State::exchange(const std::vector<RunnerRequest> &batch,
	std::chrono::milliseconds limit, bool interruptible, const std::function<void(size_t, const runner::Message &)> &onReply)
{
	std::lock_guard lock(controlMutex);
	throwIfDied();
	if (interruptible)
		throwIfInterrupted();
	if (!control)
		throw RunnerError(RunnerError::Kind::protocol, "The composition has been stopped");
	// A reply still on its way after this would be taken for the answer to a later request:
	// a fresh socket leaves it behind.
	auto abandon = [&] {
		zmq_close(control);
		openControlSocket();
	};
	std::vector<runner::Message> replies;
	auto timedOut = [&] {
		abandon();
		throwIfDied();
		unresponsive = true;
		return RunnerError(RunnerError::Kind::timeout, "The composition " + options.executable + " did not answer within "
			+ secondsText(limit) + " (request: " + requestName(batch[replies.size()].code) + ")");
	};
	// Each request goes without waiting for the reply to the one before; the composition
	// answers them in order.
	for (const RunnerRequest &request : batch)
		if (runner::sendRequest(control, int32_t(request.code), request.parts))
			throw timedOut();
	Clock::time_point deadline = Clock::now() + limit;
	bool watchInterrupt = interruptible && options.interruptFd >= 0;
	while (replies.size() < batch.size()) {
		zmq_pollitem_t items[2] = {{control, 0, ZMQ_POLLIN, 0}, {nullptr, options.interruptFd, ZMQ_POLLIN, 0}};
		auto wait = std::min<Clock::duration>(deathCheckInterval, std::max<Clock::duration>(deadline - Clock::now(), 0ms));
		int ready = zmq_poll(items, watchInterrupt ? 2 : 1,
			long(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
		if (watchInterrupt && ready > 0 && (items[1].revents & ZMQ_POLLIN) && !(items[0].revents & ZMQ_POLLIN)) {
			abandon();
			throwIfInterrupted();
		}
		zmq_pollitem_t &item = items[0];
		if (ready > 0 && (item.revents & ZMQ_POLLIN)) {
			// Replies that came together are taken together.
			std::optional<runner::Message> reply;
			while (replies.size() < batch.size() && runner::receiveWaitingReply(control, reply)) {
				Request code = batch[replies.size()].code;
				if (reply && reply->code == int32_t(code)) {
					replies.push_back(std::move(*reply));
					if (onReply)
						onReply(replies.size() - 1, replies.back());
					continue;
				}
				abandon();
				throw RunnerError(RunnerError::Kind::protocol,
					"The composition " + options.executable + " answered the request '" + requestName(code)
						+ (reply ? "' with a reply of code " + std::to_string(reply->code) : "' with a malformed reply"));
			}
			continue;
		}
		throwIfDied();
		if (Clock::now() >= deadline)
			throw timedOut();
	}
	return replies;
}

std::string Runner::State::stop(bool hurry)
{
	{
		std::lock_guard lock(processMutex);
		if (stopped)
			return exitDescription;
	}
	hurry = hurry || unresponsive || interruptRequested();
	if ((pid > 0 || inProcess) && !reap(false)) {
		auto waitFor = [this](std::chrono::milliseconds limit) { return waitForExit(limit); };
		auto closeRunnerPipe = [this] {
			if (runnerPipe >= 0) {
				close(runnerPipe);
				runnerPipe = -1;
			}
		};
		// The stop request lets it finish cleanly; the end of the runner pipe asks again;
		// SIGTERM asks once more; SIGKILL does not ask.
		bool ended = false;
		if (!unresponsive) {
			try {
				auto limit = hurry ? std::chrono::milliseconds(hurriedStopAnswer) : options.answerTimeout;
				// The composition's own forced quit comes after this many seconds.
				int seconds = std::max(1, int(std::ceil(limit.count() / 1000.0)));
				exchange(Request::stopComposition, {runner::intPart(seconds), runner::boolPart(false), runner::boolPart(true)},
					limit, false);
			} catch (const RunnerError &) {
				// It may be gone or deaf; the escalation below ends it either way.
			}
			ended = waitFor(hurry ? std::chrono::milliseconds(hurriedStopExit) : options.answerTimeout);
		}
		if (!ended && inProcess) {
			// It shares this process: nothing to kill. Its surfaces, which this process
			// made, are taken out of the system (their mappings stay valid while it runs).
			for (uint32_t id : zel::surfacesOfProcess(uint32_t(getpid())))
				surface::unlink(id);
			std::lock_guard lock(processMutex);
			exitDescription = "did not stop when asked, and is left running inside this process";
		} else if (!ended && hurry) {
			closeRunnerPipe();
			kill(pid, SIGTERM);
			ended = waitFor(std::chrono::milliseconds(hurriedTermExit));
		} else if (!ended) {
			closeRunnerPipe();
			if (!(ended = waitFor(1000ms))) {
				kill(pid, SIGTERM);
				ended = waitFor(2000ms);
			}
		}
		if (!ended)
			killAndRemoveSurfaces();
	}
	teardown();
	std::lock_guard lock(processMutex);
	stopped = true;
	return exitDescription;
}

void Runner::State::rememberSurface(const std::string &json)
{
	json_object *parsed = json_tokener_parse(json.c_str());
	json_object *member = nullptr;
	if (parsed && json_object_object_get_ex(parsed, "ioSurface", &member) && json_object_is_type(member, json_type_int)) {
		int64_t id = json_object_get_int64(member);
		std::lock_guard lock(surfaceMutex);
		if (id > 0 && id <= UINT32_MAX && surfaceIds.size() < rememberedSurfaces)
			surfaceIds.insert(uint32_t(id));
	}
	json_object_put(parsed);
}

void Runner::State::killAndRemoveSurfaces()
{
	if (pid <= 0 || reap(false))
		return;
	kill(pid, SIGKILL);
	// Which removes its surfaces.
	reap(true);
}

void Runner::State::removeSurfacesOfEnded()
{
	std::set<uint32_t> ids;
	{
		std::lock_guard lock(surfaceMutex);
		ids.swap(surfaceIds);
	}
	// Besides those it announced, the frame it was drawing when it ended had a surface too;
	// where shared memory is a folder, it is found there.
	for (uint32_t id : zel::surfacesOfProcess(uint32_t(pid))) {
		surface::unlink(id);
		ids.erase(id);
	}
	// Of the announced ones left, only this user's whose header names the ended process as
	// their producer: an identifier the composition sent proves nothing about what the name
	// holds now.
	for (uint32_t id : ids) {
		int fd = surface::openObject(id, O_RDONLY);
		if (fd < 0)
			continue;
		surface::Header header{};
		size_t size = 0;
		surface::Problem problem = surface::inspect(fd, header, size);
		close(fd);
		bool ours = problem != surface::Problem::notAFile && problem != surface::Problem::unreadable
			&& problem != surface::Problem::anotherUser && problem != surface::Problem::noMagic;
		if (ours && header.producerPid == uint32_t(pid))
			surface::unlink(id);
	}
}

void Runner::State::teardown()
{
	killAndRemoveSurfaces();
	{
		std::lock_guard lock(processMutex);
		if (compositionThread.joinable()) {
			// One that did not stop is left to run on: the thread holds nothing of this state.
			if (compositionRun->ended)
				compositionThread.join();
			else
				compositionThread.detach();
		}
	}
	surfaceMappings.clear();
	stopping = true;
	if (stopEvent >= 0) {
		uint64_t one = 1;
		ssize_t ignored = write(stopEvent, &one, sizeof one);
		(void)ignored;
	}
	if (telemetryThread.joinable())
		telemetryThread.join();
	if (outputThread.joinable())
		outputThread.join();
	{
		std::lock_guard lock(controlMutex);
		if (control) {
			zmq_close(control);
			control = nullptr;
		}
	}
	if (context) {
		zmq_ctx_term(context);
		context = nullptr;
	}
	for (int *fd : {&runnerPipe, &outputPipe, &stopEvent, &exitFd}) {
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
	}
	if (!folder.empty()) {
		// The composition removes its socket files when it unbinds; not when it is killed.
		// Nothing else can be in the folder: only this user may enter it.
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
		folder.clear();
	}
	if (folderLock >= 0) {
		close(folderLock);
		folderLock = -1;
	}
}

Runner::Runner(RunnerOptions options) : state(std::make_unique<State>())
{
	state->options = std::move(options);
	state->launch();
	// It is up once it answers; a request harmless in any state shows that.
	request(Request::getPublishedInputPortNames, {});
}

Runner::~Runner()
{
	try {
		state->stop(false);
	} catch (...) {
	}
}

pid_t Runner::pid() const { return state->pid; }
const std::string &Runner::executable() const { return state->options.executable; }
std::string Runner::stop() { return state->stop(false); }
std::string Runner::stopNow() { return state->stop(true); }
bool Runner::isRunning() { return !state->reap(false); }
void Runner::throwIfDied() { state->throwIfDied(); }

std::string Runner::outputTail() const
{
	std::lock_guard lock(state->outputMutex);
	std::string tail;
	size_t first = state->outputLines.size() > tailLines ? state->outputLines.size() - tailLines : 0;
	for (size_t i = first; i < state->outputLines.size(); ++i)
		tail += state->outputLines[i] + "\n";
	return tail;
}

void Runner::waitForOutput(std::chrono::milliseconds limit)
{
	Clock::time_point deadline = Clock::now() + limit;
	while (Clock::now() < deadline) {
		{
			std::lock_guard lock(state->outputMutex);
			if (state->outputClosed)
				return;
		}
		int unread = 0;
		if (state->outputPipe < 0 || (ioctl(state->outputPipe, FIONREAD, &unread) == 0 && unread == 0 && !state->outputBusy))
			return;
		std::this_thread::sleep_for(1ms);
	}
}

size_t Runner::outputLineCount() const
{
	std::lock_guard lock(state->outputMutex);
	return state->outputTotal;
}

std::vector<std::string> Runner::outputLinesSince(size_t count) const
{
	std::lock_guard lock(state->outputMutex);
	size_t firstKept = state->outputTotal - state->outputLines.size();
	size_t first = std::max(count, firstKept) - firstKept;
	if (first >= state->outputLines.size())
		return {};
	return std::vector<std::string>(state->outputLines.begin() + long(first), state->outputLines.end());
}

std::vector<Part> Runner::request(Request code, const std::vector<Part> &parts)
{
	return state->exchange(code, parts).parts;
}

std::vector<std::vector<Part>> Runner::requests(const std::vector<RunnerRequest> &batch)
{
	std::vector<std::vector<Part>> replies;
	if (batch.empty())
		return replies;
	for (runner::Message &reply : state->exchange(batch, state->options.answerTimeout, true))
		replies.push_back(std::move(reply.parts));
	return replies;
}

namespace {

std::vector<std::string> textsOf(const std::vector<Part> &parts)
{
	std::vector<std::string> texts;
	for (const Part &part : parts)
		texts.push_back(runner::textFromPart(part).value_or(""));
	return texts;
}

std::optional<std::string> firstText(const std::vector<Part> &parts)
{
	return parts.empty() ? std::nullopt : runner::textFromPart(parts.front());
}

RunnerRequest firePublishedInputsRequest(const std::vector<std::string> &names)
{
	std::vector<Part> parts = {runner::intPart(int32_t(names.size()))};
	for (const std::string &name : names)
		parts.push_back(runner::textPart(name));
	return {Request::firePublishedInputPortEvent, std::move(parts)};
}

RunnerRequest setPublishedInputsRequest(const std::vector<std::pair<std::string, std::string>> &namesAndJson)
{
	std::vector<Part> parts;
	for (const auto &[name, json] : namesAndJson) {
		parts.push_back(runner::textPart(name));
		parts.push_back(runner::textPart(json));
	}
	return {Request::setPublishedInputPortValue, std::move(parts)};
}

RunnerRequest getPublishedOutputRequest(const std::string &name, bool interprocess)
{
	return {Request::getPublishedOutputPortValue, {runner::boolPart(interprocess), runner::textPart(name)}};
}

}  // namespace

void Runner::stopComposition(int timeoutSeconds, bool isBeingReplaced, bool isLastInProcess)
{
	request(Request::stopComposition,
		{runner::intPart(timeoutSeconds), runner::boolPart(isBeingReplaced), runner::boolPart(isLastInProcess)});
}

void Runner::pause() { request(Request::pauseComposition, {}); }
void Runner::unpause() { request(Request::unpauseComposition, {}); }

void Runner::setPortValue(const std::string &compositionIdentifier, const std::string &portIdentifier, const std::string &json)
{
	request(Request::setPortValue, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier), runner::textPart(json)});
}

std::optional<std::string> Runner::getInputPortValue(const std::string &compositionIdentifier, const std::string &portIdentifier, bool interprocess)
{
	return firstText(request(Request::getInputPortValue,
		{runner::boolPart(interprocess), runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)}));
}

std::optional<std::string> Runner::getOutputPortValue(const std::string &compositionIdentifier, const std::string &portIdentifier, bool interprocess)
{
	return firstText(request(Request::getOutputPortValue,
		{runner::boolPart(interprocess), runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)}));
}

std::optional<std::string> Runner::getInputPortSummary(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	return firstText(request(Request::getInputPortSummary, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)}));
}

std::optional<std::string> Runner::getOutputPortSummary(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	return firstText(request(Request::getOutputPortSummary, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)}));
}

void Runner::fireTriggerPortEvent(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	request(Request::fireTriggerPortEvent, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)});
}

std::vector<std::string> Runner::getPublishedInputPortNames() { return textsOf(request(Request::getPublishedInputPortNames, {})); }
std::vector<std::string> Runner::getPublishedOutputPortNames() { return textsOf(request(Request::getPublishedOutputPortNames, {})); }
std::vector<std::string> Runner::getPublishedInputPortTypes() { return textsOf(request(Request::getPublishedInputPortTypes, {})); }
std::vector<std::string> Runner::getPublishedInputPortDetails() { return textsOf(request(Request::getPublishedInputPortDetails, {})); }
std::vector<std::string> Runner::getPublishedOutputPortTypes() { return textsOf(request(Request::getPublishedOutputPortTypes, {})); }
std::vector<std::string> Runner::getPublishedOutputPortDetails() { return textsOf(request(Request::getPublishedOutputPortDetails, {})); }

void Runner::firePublishedInputPortEvent(const std::vector<std::string> &names)
{
	RunnerRequest fire = firePublishedInputsRequest(names);
	request(fire.code, fire.parts);
}

void Runner::setPublishedInputPortValues(const std::vector<std::pair<std::string, std::string>> &namesAndJson)
{
	RunnerRequest set = setPublishedInputsRequest(namesAndJson);
	request(set.code, set.parts);
}

void Runner::setAndFirePublishedInputPorts(const std::vector<std::pair<std::string, std::string>> &namesAndJson,
	const std::vector<std::string> &names)
{
	requests({setPublishedInputsRequest(namesAndJson), firePublishedInputsRequest(names)});
}

std::optional<std::string> Runner::getPublishedInputPortValue(const std::string &name, bool interprocess)
{
	return firstText(request(Request::getPublishedInputPortValue, {runner::boolPart(interprocess), runner::textPart(name)}));
}

std::optional<std::string> Runner::getPublishedOutputPortValue(const std::string &name, bool interprocess)
{
	RunnerRequest get = getPublishedOutputRequest(name, interprocess);
	return firstText(request(get.code, get.parts));
}

void Runner::slowHeartbeat() { request(Request::slowHeartbeat, {}); }

std::optional<std::string> Runner::subscribeToInputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	return firstText(request(Request::subscribeToInputPortTelemetry, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)}));
}

std::optional<std::string> Runner::subscribeToOutputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	return firstText(request(Request::subscribeToOutputPortTelemetry, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)}));
}

void Runner::unsubscribeFromInputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	request(Request::unsubscribeFromInputPortTelemetry, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)});
}

void Runner::unsubscribeFromOutputPortTelemetry(const std::string &compositionIdentifier, const std::string &portIdentifier)
{
	request(Request::unsubscribeFromOutputPortTelemetry, {runner::textPart(compositionIdentifier), runner::textPart(portIdentifier)});
}

void Runner::subscribeToEventTelemetry(const std::string &compositionIdentifier)
{
	request(Request::subscribeToEventTelemetry, {runner::textPart(compositionIdentifier)});
}

void Runner::unsubscribeFromEventTelemetry(const std::string &compositionIdentifier)
{
	request(Request::unsubscribeFromEventTelemetry, {runner::textPart(compositionIdentifier)});
}

void Runner::subscribeToAllTelemetry(const std::string &compositionIdentifier)
{
	request(Request::subscribeToAllTelemetry, {runner::textPart(compositionIdentifier)});
}

void Runner::unsubscribeFromAllTelemetry(const std::string &compositionIdentifier)
{
	request(Request::unsubscribeFromAllTelemetry, {runner::textPart(compositionIdentifier)});
}

std::vector<PublishedPort> Runner::publishedInputs()
{
	std::vector<std::string> names = getPublishedInputPortNames();
	std::vector<std::string> types = getPublishedInputPortTypes();
	std::vector<std::string> details = getPublishedInputPortDetails();
	std::vector<PublishedPort> ports;
	for (size_t i = 0; i < names.size(); ++i)
		ports.push_back({names[i], i < types.size() ? types[i] : "", i < details.size() ? details[i] : "",
			getPublishedInputPortValue(names[i], false)});
	return ports;
}

std::vector<PublishedPort> Runner::publishedOutputs()
{
	std::vector<std::string> names = getPublishedOutputPortNames();
	std::vector<std::string> types = getPublishedOutputPortTypes();
	std::vector<std::string> details = getPublishedOutputPortDetails();
	std::vector<PublishedPort> ports;
	for (size_t i = 0; i < names.size(); ++i)
		ports.push_back({names[i], i < types.size() ? types[i] : "", i < details.size() ? details[i] : "", std::nullopt});
	return ports;
}

void Runner::setTelemetryCallback(std::function<void(const TelemetryMessage &)> callback)
{
	std::lock_guard lock(state->callbackMutex);
	state->telemetryCallback = std::move(callback);
}

std::optional<TelemetryMessage> Runner::nextTelemetry(std::chrono::milliseconds timeout)
{
	std::unique_lock lock(state->telemetryMutex);
	Clock::time_point deadline = Clock::now() + timeout;
	while (state->telemetryQueue.empty()) {
		if (state->telemetryCondition.wait_until(lock, std::min(deadline, Clock::now() + deathCheckInterval)) == std::cv_status::timeout) {
			if (Clock::now() >= deadline)
				return std::nullopt;
			lock.unlock();
			state->throwIfDied();
			state->throwIfInterrupted();
			lock.lock();
		}
	}
	TelemetryMessage message = std::move(state->telemetryQueue.front());
	state->telemetryQueue.pop_front();
	return message;
}

void Runner::clearTelemetry()
{
	std::lock_guard lock(state->telemetryMutex);
	state->telemetryQueue.clear();
}

void Runner::waitForTelemetry()
{
	std::unique_lock lock(state->telemetryMutex);
	Clock::time_point deadline = Clock::now() + state->options.answerTimeout;
	while (!state->telemetrySeen) {
		state->telemetryCondition.wait_for(lock, deathCheckInterval);
		if (state->telemetrySeen)
			break;
		lock.unlock();
		state->throwIfDied();
		state->throwIfInterrupted();
		if (Clock::now() >= deadline)
			throw RunnerError(RunnerError::Kind::timeout, "The composition " + state->options.executable
				+ " sent no telemetry within " + secondsText(state->options.answerTimeout));
		lock.lock();
	}
}

std::optional<RunnerImage> Runner::readPublishedOutputImage(const std::string &name)
{
	std::optional<std::string> json = getPublishedOutputPortValue(name, true);
	if (!namesImage(json))
		return std::nullopt;
	state->rememberSurface(*json);
	return readInterprocessImage(*json);
}

std::optional<SurfacePixels> Runner::readPublishedOutputSurface(const std::string &name)
{
	SurfacePixels pixels;
	if (!readPublishedOutputSurface(name, pixels))
		return std::nullopt;
	return pixels;
}

bool Runner::readPublishedOutputSurface(const std::string &name, SurfacePixels &into)
{
	std::optional<std::string> json = getPublishedOutputPortValue(name, true);
	if (!namesImage(json))
		return false;
	state->rememberSurface(*json);
	readInterprocessSurface(*json, into, state->surfaceMappings);
	return true;
}

HeldSurface Runner::holdPublishedOutputSurface(const std::string &name)
{
	return state->holdSurface(getPublishedOutputPortValue(name, true));
}

HeldSurface Runner::holdUpdatedPublishedOutputSurfaceThenFire(const std::string &name,
	const std::vector<std::pair<std::string, std::string>> &namesAndJson, const std::vector<std::string> &names,
	std::chrono::milliseconds wait, bool &updated)
{
	updated = false;
	auto waitMilliseconds = int32_t(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 3'600'000));
	std::vector<Part> parts = {runner::boolPart(true), runner::textPart(name), runner::intPart(waitMilliseconds),
		runner::intPart(int32_t(names.size()))};
	for (const std::string &fired : names)
		parts.push_back(runner::textPart(fired));
	// The reply may come before the pixels are in the surface: its third part is then the mark
	// the surface will hold once they are (a composition that knows nothing of it ignores this).
	parts.push_back(runner::boolPart(true));
	std::vector<RunnerRequest> batch;
	if (!namesAndJson.empty())
		batch.push_back(setPublishedInputsRequest(namesAndJson));
	batch.push_back({Request::getUpdatedPublishedOutputPortValueAndFire, std::move(parts)});
	// The composition may wait as long as it was told to before it answers.
	std::vector<runner::Message> replies =
		state->exchange(batch, state->options.answerTimeout + std::chrono::milliseconds(waitMilliseconds), true);
	const runner::Message &reply = replies.back();
	std::optional<bool> came = reply.parts.empty() ? std::nullopt : runner::boolFromPart(reply.parts[0]);
	if (!came || reply.parts.size() < 2)
		throw RunnerError(RunnerError::Kind::protocol, "The composition " + state->options.executable
			+ " answered the request 'get updated published output value and fire' with a malformed reply");
	updated = *came;
	HeldSurface held = state->holdSurface(runner::textFromPart(reply.parts[1]));
	std::optional<int32_t> mark = reply.parts.size() > 2 ? runner::intFromPart(reply.parts[2]) : std::nullopt;
	if (held && mark && *mark > 0)
		held.pixelsToCome(uint32_t(*mark), state->waitForAnnouncedPixels());
	return held;
}

std::string TelemetryMessage::describe() const
{
	auto port = [this] { return compositionIdentifier + " / " + identifier; };
	auto flags = [this] {
		std::string text;
		if (event)
			text = "event";
		if (data)
			text += std::string(text.empty() ? "" : ", ") + "data" + (summary.empty() ? "" : ": " + summary);
		return text.empty() ? std::string() : " (" + text + ")";
	};
	char cpu[96];
	switch (code) {
	case Telemetry::stats:
		std::snprintf(cpu, sizeof cpu, "heartbeat: user CPU %.3f s, system CPU %.3f s", userMicroseconds / 1e6,
			systemMicroseconds / 1e6);
		return cpu;
	case Telemetry::nodeExecutionStarted:
		return "node started: " + port();
	case Telemetry::nodeExecutionFinished:
		return "node finished: " + port();
	case Telemetry::inputPortsUpdated:
		return "input port updated: " + port() + flags();
	case Telemetry::outputPortsUpdated:
		return "output port updated: " + port() + flags();
	case Telemetry::publishedOutputPortsUpdated:
		return "published output updated: " + identifier + flags();
	case Telemetry::eventDropped:
		return "event dropped: " + port();
	case Telemetry::error:
		return "error: " + message;
	case Telemetry::stopRequested:
		return "stop requested";
	}
	return "unknown telemetry";
}

std::string TelemetryMessage::toJson(double elapsedSeconds) const
{
	static const char *const types[] = {"heartbeat", "nodeExecutionStarted", "nodeExecutionFinished",
		"inputPortUpdated", "outputPortUpdated", "publishedOutputUpdated", "eventDropped", "error", "stopRequested"};
	json_object *object = json_object_new_object();
	// Milliseconds are enough, and keep the line short.
	char elapsed[32];
	std::snprintf(elapsed, sizeof elapsed, "%.3f", elapsedSeconds);
	json_object_object_add(object, "elapsed", json_object_new_double_s(elapsedSeconds, elapsed));
	json_object_object_add(object, "type", json_object_new_string(types[size_t(code)]));
	auto add = [object](const char *key, const std::string &value) {
		json_object_object_add(object, key, json_object_new_string_len(value.data(), int(value.size())));
	};
	switch (code) {
	case Telemetry::stats:
		json_object_object_add(object, "userMicroseconds", json_object_new_uint64(userMicroseconds));
		json_object_object_add(object, "systemMicroseconds", json_object_new_uint64(systemMicroseconds));
		break;
	case Telemetry::nodeExecutionStarted:
	case Telemetry::nodeExecutionFinished:
		add("composition", compositionIdentifier);
		add("node", identifier);
		break;
	case Telemetry::inputPortsUpdated:
	case Telemetry::outputPortsUpdated:
		add("composition", compositionIdentifier);
		add("port", identifier);
		json_object_object_add(object, "event", json_object_new_boolean(event));
		json_object_object_add(object, "data", json_object_new_boolean(data));
		add("summary", summary);
		break;
	case Telemetry::publishedOutputPortsUpdated:
		add("port", identifier);
		json_object_object_add(object, "data", json_object_new_boolean(data));
		add("summary", summary);
		break;
	case Telemetry::eventDropped:
		add("composition", compositionIdentifier);
		add("port", identifier);
		break;
	case Telemetry::error:
		add("message", message);
		break;
	case Telemetry::stopRequested:
		break;
	}
	std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
	json_object_put(object);
	return text;
}

}  // namespace zel
