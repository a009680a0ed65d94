// tests/e2e/SharedMachine_test.cc: the real glimra and zelrun on a machine they share with
// other users and with runs killed before them: names planted in /dev/shm, a /dev/shm too
// small, a low limit of open files, a runner or a composition killed outright, and what such
// runs leave behind. Each /dev/shm case has a tmpfs of its own in a private mount namespace.
#include "SignalWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <pwd.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Scratch {
	std::string path;
	Scratch()
	{
		char pattern[] = "/tmp/zel-shared-machine-XXXXXX";
		path = mkdtemp(pattern) ? pattern : "";
		chmod(path.c_str(), 0755);
	}
	~Scratch()
	{
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}
	std::string write(const std::string &name, const std::string &contents) const
	{
		std::ofstream(path + "/" + name) << contents;
		return path + "/" + name;
	}
};

std::string fileText(const std::string &path)
{
	std::ifstream file(path);
	return std::string((std::istreambuf_iterator<char>(file)), {});
}

size_t occurrences(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++count;
	return count;
}

// A process started with its output in a file; `prepare` runs in the child before exec.
struct Started {
	pid_t pid = -1;
	std::string log;
};

Started start(const std::vector<std::string> &arguments, const std::string &log, const std::string &temporary = "",
	const std::function<void()> &prepare = {})
{
	Started started;
	started.log = log;
	started.pid = fork();
	if (started.pid == 0) {
		setpgid(0, 0);
		int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(output, STDOUT_FILENO);
		dup2(output, STDERR_FILENO);
		if (!temporary.empty())
			setenv("TMPDIR", temporary.c_str(), 1);
		if (prepare)
			prepare();
		std::vector<char *> argv;
		for (const std::string &argument : arguments)
			argv.push_back(const_cast<char *>(argument.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	return started;
}

struct Outcome {
	bool finished = false;
	int status = -1;  // the exit status, or -1 when ended by a signal
	double seconds = 0;
	std::string output;
};

// Waits for the process, at most `limit`; then kills its whole group.
Outcome finish(const Started &started, std::chrono::milliseconds limit)
{
	Outcome outcome;
	auto begun = Clock::now();
	int status = 0;
	pid_t reaped = 0;
	while ((reaped = waitpid(started.pid, &status, WNOHANG)) == 0 && Clock::now() - begun < limit)
		std::this_thread::sleep_for(10ms);
	outcome.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
	outcome.finished = reaped == started.pid;
	if (!outcome.finished) {
		kill(-started.pid, SIGKILL);
		waitpid(started.pid, &status, 0);
	}
	outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	outcome.output = fileText(started.log);
	return outcome;
}

Outcome run(const std::vector<std::string> &arguments, const std::string &log, std::chrono::milliseconds limit,
	const std::string &temporary = "", const std::function<void()> &prepare = {})
{
	return finish(start(arguments, log, temporary, prepare), limit);
}

// A tmpfs of its own on /dev/shm, in a mount namespace held by a sleeping process; what runs
// through `inside` sees it, and the test reaches it at `shm`.
struct PrivateShm {
	pid_t holder = -1;
	std::string shm;

	explicit PrivateShm(const std::string &size)
	{
		int ready[2];
		if (pipe(ready) != 0)
			return;
		holder = fork();
		if (holder == 0) {
			close(ready[0]);
			dup2(ready[1], STDOUT_FILENO);
			execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
				("mount -t tmpfs -o size=" + size + ",mode=1777 zel-test-shm /dev/shm && echo ready && exec sleep 600").c_str(),
				static_cast<char *>(nullptr));
			_exit(127);
		}
		close(ready[1]);
		char word[6] = {};
		bool mounted = read(ready[0], word, 5) == 5 && std::string(word) == "ready";
		close(ready[0]);
		if (mounted)
			shm = "/proc/" + std::to_string(holder) + "/root/dev/shm";
	}
	~PrivateShm()
	{
		if (holder > 0) {
			kill(holder, SIGKILL);
			waitpid(holder, nullptr, 0);
		}
	}
	std::vector<std::string> inside(std::vector<std::string> arguments) const
	{
		arguments.insert(arguments.begin(), {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(holder) + "/ns/mnt", "--"});
		return arguments;
	}
	std::vector<std::string> names() const
	{
		std::vector<std::string> found;
		if (DIR *folder = opendir(shm.c_str())) {
			while (dirent *entry = readdir(folder))
				if (entry->d_name[0] != '.')
					found.push_back(entry->d_name);
			closedir(folder);
		}
		return found;
	}
};

uid_t nobody()
{
	passwd *entry = getpwnam("nobody");
	return entry ? entry->pw_uid : 65534;
}

// A process id that no process has now: a child's, once reaped.
pid_t deadProcessId()
{
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	waitpid(child, nullptr, 0);
	return child;
}

// A complete surface header (64 bytes) and a few pixels, as a producer `producer` makes them.
std::string surfaceBytes(uint32_t producer)
{
	std::string bytes(64 + 16, '\0');
	uint32_t fields[] = {2, 2, 8, 0x80E1, producer};
	memcpy(bytes.data(), "ZELSURF1", 8);
	memcpy(bytes.data() + 8, fields, sizeof fields);
	return bytes;
}

// The shared-memory surfaces whose header names `pid` as their producer.
std::vector<std::string> surfacesOf(pid_t pid, const std::string &shm = "/dev/shm")
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(shm)) {
		std::string name = entry.path().filename();
		if (name.rfind("zel-surface-", 0) != 0 || !entry.is_regular_file())
			continue;
		std::string bytes = fileText(entry.path());
		uint32_t producer = 0;
		if (bytes.size() >= 28 && bytes.compare(0, 8, "ZELSURF1") == 0) {
			memcpy(&producer, bytes.data() + 24, sizeof producer);
			if (producer == uint32_t(pid))
				names.push_back(name);
		}
	}
	return names;
}

std::vector<std::string> endpointFolders(const std::string &folder)
{
	std::vector<std::string> found;
	for (const auto &entry : std::filesystem::directory_iterator(folder))
		if (entry.path().filename().string().rfind("zelrun-", 0) == 0)
			found.push_back(entry.path().filename());
	return found;
}

pid_t childOf(pid_t parent, std::chrono::milliseconds limit = 10s)
{
	auto deadline = Clock::now() + limit;
	while (Clock::now() < deadline) {
		std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
		pid_t child = 0;
		if (children >> child)
			return child;
		std::this_thread::sleep_for(20ms);
	}
	return -1;
}

bool isGone(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(stat, line))
		return true;
	size_t close = line.rfind(')');
	return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// A fragment program that keeps the CPU renderer busy for minutes.
const char *const endlessShader = R"glsl(
void main()
{
	float sum = 0.0;
	int steps = int(iGlobalTime * 1.0e9);
	for (int i = 0; i < steps; ++i) {
		float x = float(i) + sum;
		sum = fract(sum * 1.0001 + sin(x) + sin(x * 1.1) + sin(x * 1.2) + sin(x * 1.3));
	}
	gl_FragColor = vec4(sum, 0.0, 0.0, 1.0);
}
)glsl";

const char *const plainShader = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.5, 1.0); }\n";

#define REQUIRE_ROOT()                                                                           \
	if (geteuid() != 0)                                                                          \
	GTEST_SKIP() << "needs root (a mount namespace, another user's files)"

// Another user plants a FIFO, a link, a folder and a file of theirs under surface names. No
// scan or open of a surface name blocks on them or takes them for a surface: the composition
// starts, renders and stops on SIGINT as always, and what was planted is left alone.
TEST(SharedMachine, NamesPlantedInShmBlockNoOneAndAreLeftAlone)
{
	REQUIRE_ROOT();
	Scratch scratch;
	PrivateShm shm("64m");
	ASSERT_FALSE(shm.shm.empty()) << "cannot mount a private /dev/shm";
	uid_t other = nobody();
	std::string fifo = shm.shm + "/zel-surface-4242";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
	ASSERT_EQ(chown(fifo.c_str(), other, other), 0);
	ASSERT_EQ(symlink("zel-surface-4242", (shm.shm + "/zel-surface-4243").c_str()), 0);
	ASSERT_EQ(lchown((shm.shm + "/zel-surface-4243").c_str(), other, other), 0);
	ASSERT_EQ(mkdir((shm.shm + "/zel-surface-4244").c_str(), 0777), 0);
	ASSERT_EQ(chown((shm.shm + "/zel-surface-4244").c_str(), other, other), 0);
	// Another user's surface, complete, of a producer that is gone: not ours to remove.
	std::string theirs = shm.shm + "/zel-surface-4245";
	std::ofstream(theirs) << surfaceBytes(uint32_t(deadProcessId()));
	ASSERT_EQ(chown(theirs.c_str(), other, other), 0);

	Outcome rendered = run(shm.inside({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--width", "32", "--height", "32",
							   "--timeout", "5", "-o", scratch.path + "/out.png"}),
		scratch.path + "/render.log", 30s, scratch.path);
	ASSERT_TRUE(rendered.finished) << "zelrun render --timeout 5 still ran after 30 s: " << rendered.output;
	EXPECT_EQ(rendered.status, 0) << rendered.output;
	EXPECT_TRUE(std::filesystem::exists(scratch.path + "/out.png")) << rendered.output;

	// A frame that outlasts --timeout: zelrun kills the composition and scans for what it left.
	std::string endless = scratch.write("endless.fs", endlessShader);
	Outcome killed = run(shm.inside({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--shader", endless, "--time", "2",
							 "--timeout", "2", "-o", scratch.path + "/slow.png"}),
		scratch.path + "/slow.log", 30s, scratch.path);
	ASSERT_TRUE(killed.finished) << "zelrun render --timeout 2 still ran after 30 s: " << killed.output;
	EXPECT_EQ(killed.status, 1) << killed.output;
	EXPECT_NE(killed.output.find("within 2 s"), std::string::npos) << killed.output;

	Started glimra = start(shm.inside({ZEL_GLIMRA}), scratch.path + "/glimra.log");
	bool catching = zeltest::waitUntilCatching(glimra.pid, SIGINT, 20s);
	if (catching)
		kill(glimra.pid, SIGINT);
	Outcome stopped = finish(glimra, 10s);
	ASSERT_TRUE(catching) << "glimra never took SIGINT: " << stopped.output;
	ASSERT_TRUE(stopped.finished) << "glimra still ran 10 s after SIGINT: " << stopped.output;
	EXPECT_EQ(stopped.status, 0) << stopped.output;

	struct stat status{};
	EXPECT_EQ(lstat(fifo.c_str(), &status), 0);
	EXPECT_TRUE(S_ISFIFO(status.st_mode));
	EXPECT_EQ(lstat((shm.shm + "/zel-surface-4243").c_str(), &status), 0);
	EXPECT_TRUE(S_ISLNK(status.st_mode));
	EXPECT_TRUE(std::filesystem::is_directory(shm.shm + "/zel-surface-4244"));
	EXPECT_EQ(fileText(theirs).size(), surfaceBytes(0).size()) << "another user's surface was removed or changed";
}

// A /dev/shm without room for the image's surface is said as such, once, whichever the
// composition: not as a program that did not compile.
TEST(SharedMachine, AFullShmIsSaidOnceAndNotAsACompileError)
{
	REQUIRE_ROOT();
	Scratch scratch;
	PrivateShm shm("1m");
	ASSERT_FALSE(shm.shm.empty()) << "cannot mount a private /dev/shm";
	std::string shader = scratch.write("plain.fs", plainShader);
	const std::string shortage = "made no image: not enough space in /dev/shm for a 4096×4096 image (67108928 bytes)";
	for (const std::vector<std::string> &program :
		{std::vector<std::string>{"--shader", shader}, std::vector<std::string>{"--composition", ZEL_GLIMRA}}) {
		std::vector<std::string> arguments = {ZELRUN, "render", "--width", "4096", "--height", "4096", "-o",
			scratch.path + "/big.png"};
		arguments.insert(arguments.end(), program.begin(), program.end());
		Outcome outcome = run(shm.inside(arguments), scratch.path + "/log", 60s, scratch.path);
		ASSERT_TRUE(outcome.finished) << program.front() << ": " << outcome.output;
		EXPECT_EQ(outcome.status, 1) << outcome.output;
		EXPECT_EQ(occurrences(outcome.output, "not enough space in /dev/shm"), 1u) << outcome.output;
		EXPECT_NE(outcome.output.find(shortage), std::string::npos) << outcome.output;
		EXPECT_EQ(outcome.output.find("did not compile"), std::string::npos) << outcome.output;
		EXPECT_TRUE(shm.names().empty()) << shm.names().front();
	}
}

// An HTTP GET of `path` on the loopback port, as the answer's whole text ("" when nothing
// answered).
std::string httpGet(int port, const std::string &path)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(uint16_t(port));
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string answer;
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
		std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
		if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
			timeval limit{10, 0};
			setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
			char buffer[4096];
			for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
				answer.append(buffer, size_t(got));
		}
	}
	if (fd >= 0)
		close(fd);
	return answer;
}

// The preview says a /dev/shm without room as zelrun does, once, and not as a program that
// may not have compiled.
TEST(SharedMachine, AFullShmIsSaidInThePreviewAsZelrunSaysIt)
{
	REQUIRE_ROOT();
	Scratch scratch;
	PrivateShm shm("1m");
	ASSERT_FALSE(shm.shm.empty()) << "cannot mount a private /dev/shm";
	std::string shader = scratch.write("plain.fs", plainShader);
	Started preview = start(shm.inside({ZELRUN, "preview", "--shader", shader, "--port", "0", "--width", "4096",
								"--height", "4096", "--fps", "5"}),
		scratch.path + "/preview.log");
	std::smatch address;
	static const std::regex printed("http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})");
	std::string state;
	for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
		 std::this_thread::sleep_for(100ms)) {
		std::string log = fileText(preview.log);
		if (!std::regex_search(log, address, printed))
			continue;
		state = httpGet(std::stoi(address[1].str()), "/state?token=" + address[2].str());
		// The JSON writes its slashes as \/.
		for (size_t at; (at = state.find("\\/")) != std::string::npos;)
			state.erase(at, 1);
		if (state.find("made no image") != std::string::npos)
			break;
	}
	kill(preview.pid, SIGINT);
	Outcome stopped = finish(preview, 20s);
	EXPECT_TRUE(stopped.finished) << stopped.output;
	EXPECT_NE(state.find("made no image: not enough space in /dev/shm for a 4096×4096 image"), std::string::npos)
		<< state << "\n" << stopped.output;
	EXPECT_EQ(occurrences(state, "not enough space in /dev/shm"), 1u) << state;
	EXPECT_EQ(state.find("may not have compiled"), std::string::npos) << state;
}

// With too few open files allowed, zelrun and a composition say what they need and end with
// status 1, leaving no endpoint folder; where the hard limit allows it, they raise the soft one
// and run.
TEST(SharedMachine, ALowOpenFileLimitIsSaidOrRaised)
{
	Scratch scratch;
	struct Case {
		const char *name;
		std::vector<std::string> arguments;
		rlim_t soft, hard;
		int status;
		std::string said;
	};
	const std::string refused = ": Cannot start: it needs at least 64 open files, and may open only 12 (ulimit -n), "
		"which its hard limit of 12 does not let it raise";
	std::string out = scratch.path + "/out.png";
	const Case cases[] = {
		{"zelrun", {ZELRUN, "render", "--width", "16", "--height", "16", "-o", out}, 12, 12, 1, "zelrun" + refused},
		{"glimra", {ZEL_GLIMRA}, 12, 12, 1, std::string(ZEL_GLIMRA) + refused},
		{"zelrun, raised", {ZELRUN, "render", "--width", "16", "--height", "16", "-o", out}, 12, 256, 0,
			"wrote " + out},
	};
	for (const Case &test : cases) {
		SCOPED_TRACE(test.name);
		std::filesystem::remove(out);
		Outcome outcome = run(test.arguments, scratch.path + "/log", 60s, scratch.path, [&] {
			rlimit limit{test.soft, test.hard};
			setrlimit(RLIMIT_NOFILE, &limit);
		});
		ASSERT_TRUE(outcome.finished) << outcome.output;
		EXPECT_EQ(outcome.status, test.status) << outcome.output;
		EXPECT_NE(outcome.output.find(test.said), std::string::npos) << outcome.output;
		EXPECT_EQ(std::filesystem::exists(out), test.status == 0) << outcome.output;
		EXPECT_TRUE(endpointFolders(scratch.path).empty()) << endpointFolders(scratch.path).front();
	}
}

// zelrun killed outright while its composition draws a frame of minutes, on two processors
// (where the frame's read holds the composition's control queue): no one will read that
// frame, so the composition ends within seconds, not when the draw does, taking its surfaces.
TEST(SharedMachine, ACompositionWhoseRunnerWasKilledEndsDuringALongDraw)
{
	Scratch scratch;
	std::string shader = scratch.write("endless.fs", endlessShader);
	Started zelrun = start({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--shader", shader, "--time", "2",
							   "--timeout", "120", "-o", scratch.path + "/out.png"},
		scratch.path + "/log", scratch.path, [] {
			cpu_set_t two;
			CPU_ZERO(&two);
			CPU_SET(0, &two);
			CPU_SET(1, &two);
			sched_setaffinity(0, sizeof two, &two);
		});
	pid_t composition = childOf(zelrun.pid);
	ASSERT_GT(composition, 0);
	// Well into the frame: its surface is made.
	auto deadline = Clock::now() + 20s;
	while (surfacesOf(composition).empty() && Clock::now() < deadline)
		std::this_thread::sleep_for(50ms);
	std::this_thread::sleep_for(1s);
	ASSERT_FALSE(surfacesOf(composition).empty()) << fileText(zelrun.log);
	kill(zelrun.pid, SIGKILL);
	finish(zelrun, 5s);
	auto killed = Clock::now();
	while (!isGone(composition) && Clock::now() - killed < 30s)
		std::this_thread::sleep_for(20ms);
	double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
	bool gone = isGone(composition);
	if (!gone)
		kill(composition, SIGKILL);
	ASSERT_TRUE(gone) << "the composition still draws 30 s after its runner was killed";
	EXPECT_LT(seconds, 8) << "it ran on after its runner was killed";
	std::vector<std::string> left = surfacesOf(composition);
	EXPECT_TRUE(left.empty()) << left.size() << " surfaces left, e.g. /dev/shm/" << left.front();
	printf("[ figures  ] the composition ended %.2f s after its runner was killed mid-draw\n", seconds);
}

// A folder made under the given name in `parent`, of mode 0700, owned by `owner`.
void makeFolder(const std::string &path, uid_t owner, const std::vector<std::string> &files = {})
{
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
	for (const std::string &file : files)
		std::ofstream(path + "/" + file) << "kept";
	ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

// A run killed outright (zelrun and its composition both) leaves its endpoint folder; the next
// run of the same user removes it, and nothing that is not a dead run's of this user: another
// user's, one with other files in it, one whose runner still runs.
TEST(SharedMachine, AKilledRunsEndpointFolderIsSweptByTheNextRun)
{
	REQUIRE_ROOT();
	Scratch scratch;
	std::string shader = scratch.write("endless.fs", endlessShader);
	Started killed = start({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--shader", shader, "--time", "2",
							   "--timeout", "120", "-o", scratch.path + "/out.png"},
		scratch.path + "/killed.log", scratch.path);
	pid_t composition = childOf(killed.pid);
	ASSERT_GT(composition, 0);
	// Once the composition has bound its endpoints.
	auto deadline = Clock::now() + 20s;
	std::vector<std::string> folders;
	while (Clock::now() < deadline) {
		folders = endpointFolders(scratch.path);
		if (folders.size() == 1 && std::filesystem::exists(scratch.path + "/" + folders[0] + "/telemetry"))
			break;
		std::this_thread::sleep_for(20ms);
	}
	ASSERT_EQ(folders.size(), 1u);
	kill(composition, SIGSTOP);
	kill(killed.pid, SIGKILL);
	finish(killed, 5s);
	kill(composition, SIGKILL);
	while (!isGone(composition))
		std::this_thread::sleep_for(20ms);
	std::string left = folders[0];
	ASSERT_TRUE(std::filesystem::exists(scratch.path + "/" + left)) << "nothing was left to sweep";

	std::string dead = std::to_string(deadProcessId());
	const std::string kept[] = {"zelrun-" + dead + "-others", "zelrun-" + dead + "-extras",
		"zelrun-" + std::to_string(getpid()) + "-living"};
	makeFolder(scratch.path + "/" + kept[0], nobody());
	makeFolder(scratch.path + "/" + kept[1], 0, {"notes"});
	makeFolder(scratch.path + "/" + kept[2], 0);

	Outcome next = run({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--width", "16", "--height", "16", "-o",
						   scratch.path + "/next.png"},
		scratch.path + "/next.log", 60s, scratch.path);
	ASSERT_TRUE(next.finished) << next.output;
	EXPECT_EQ(next.status, 0) << next.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path + "/" + left)) << "the killed run's folder is still there";
	for (const std::string &name : kept)
		EXPECT_TRUE(std::filesystem::exists(scratch.path + "/" + name)) << name << " was removed";
	EXPECT_EQ(endpointFolders(scratch.path).size(), std::size(kept));
}

// Surfaces of this user whose producer is gone (a composition killed with its runner) are
// swept by the next zelrun, whatever the composition it starts (here one that sweeps nothing);
// another user's stay.
TEST(SharedMachine, ADeadProducersSurfacesAreSweptByTheNextZelrun)
{
	REQUIRE_ROOT();
	Scratch scratch;
	PrivateShm shm("16m");
	ASSERT_FALSE(shm.shm.empty()) << "cannot mount a private /dev/shm";
	uint32_t dead = uint32_t(deadProcessId());
	std::string ours = shm.shm + "/zel-surface-5151", theirs = shm.shm + "/zel-surface-5152";
	std::ofstream(ours) << surfaceBytes(dead);
	std::ofstream(theirs) << surfaceBytes(dead);
	ASSERT_EQ(chmod(ours.c_str(), 0600), 0);
	ASSERT_EQ(chown(theirs.c_str(), nobody(), nobody()), 0);
	Outcome outcome = run(shm.inside({ZELRUN, "ports", "--composition", "/bin/true"}), scratch.path + "/log", 30s,
		scratch.path);
	ASSERT_TRUE(outcome.finished) << outcome.output;
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(ours)) << "a dead producer's surface of this user is still there";
	EXPECT_TRUE(std::filesystem::exists(theirs)) << "another user's surface was removed";
}

// A composition killed from outside (as the OOM killer does) while zelrun waits for its frame:
// zelrun says so and removes the surfaces it left, the unfinished frame's among them.
TEST(SharedMachine, ACompositionKilledFromOutsideLeavesNoSurface)
{
	Scratch scratch;
	std::string shader = scratch.write("endless.fs", endlessShader);
	Started zelrun = start({ZELRUN, "render", "--composition", ZEL_GLIMRA, "--shader", shader, "--time", "2",
							   "--timeout", "120", "-o", scratch.path + "/out.png"},
		scratch.path + "/log", scratch.path);
	pid_t composition = childOf(zelrun.pid);
	ASSERT_GT(composition, 0);
	auto deadline = Clock::now() + 20s;
	while (surfacesOf(composition).empty() && Clock::now() < deadline)
		std::this_thread::sleep_for(50ms);
	ASSERT_FALSE(surfacesOf(composition).empty()) << fileText(zelrun.log);
	kill(composition, SIGKILL);
	Outcome outcome = finish(zelrun, 20s);
	ASSERT_TRUE(outcome.finished) << outcome.output;
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("was killed by signal 9 (SIGKILL)"), std::string::npos) << outcome.output;
	std::vector<std::string> left = surfacesOf(composition);
	EXPECT_TRUE(left.empty()) << left.size() << " surfaces left, e.g. /dev/shm/" << left.front();
	EXPECT_TRUE(endpointFolders(scratch.path).empty());
}

}  // namespace
