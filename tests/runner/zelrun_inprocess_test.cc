// zelrun render with the composition we ship loaded into zelrun's own process
// (ZELRUN_IN_PROCESS=1): the same bytes as the launched form, and the same ends to a run
// (Ctrl-C, --timeout, a crash), each leaving nothing in /dev/shm.
#include "ZelrunTestSupport.h"

#include "runner/ZelRunner.h"
#include "runner/ZelRunnerError.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using zeltest::runZelrun;

const std::string inProcess = "ZELRUN_IN_PROCESS=1";

std::string corpus(const std::string &name) { return std::string(ZEL_SHADERTOY_CORPUS) + "/" + name; }

// A draw of minutes on a large image: the renderer ends a loop after 65 535 steps, so the
// work lies in the size and in four sines a step, on a count the compiler cannot fold.
const char *const endlessProgram = R"glsl(
void mainImage(out vec4 colour, in vec2 position)
{
	float sum = 0.0;
	int steps = int(iTime * 1.0e9 + 1.0e9);
	for (int i = 0; i < steps; ++i) {
		float x = float(i) + sum;
		sum = fract(sum * 1.0001 + sin(x) + sin(x * 1.1) + sin(x * 1.2) + sin(x * 1.3));
	}
	colour = vec4(sum, 0.0, 0.0, 1.0);
}
)glsl";

std::vector<pid_t> childrenOf(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	std::vector<pid_t> children;
	for (pid_t child; file >> child;)
		children.push_back(child);
	return children;
}

TEST(ZelrunInProcess, WritesTheBytesOfTheLaunchedForm)
{
	zeltest::Scratch scratch;
	const std::string size = " --width 64 --height 64";
	const std::string fixed = size + " --date 2026-03-15T10:20:30Z";
	struct Case
	{
		std::string name;
		std::string arguments;  // before -o
		std::string output;     // file name, or - for raw frames
	};
	const Case cases[] = {
		{"glimra, no program", size + " --time 1.25", "glimra.png"},
		{"the frame inputs", fixed + " --shader " + corpus("uniforms.glsl"), "uniforms.png"},
		{"integers", fixed + " --shader " + corpus("integers.glsl"), "integers.png"},
		{"the older form", fixed + " --shader " + corpus("older.glsl"), "older.png"},
		{"alpha kept, 16 bits", fixed + " --alpha keep --bit-depth 16 --shader " + corpus("alpha.glsl"), "alpha.png"},
		{"raw frames", fixed + " --shader " + corpus("probe.glsl"), "-"},
		{"a later frame", fixed + " --frame 5 --shader " + corpus("uniforms.glsl"), "frame.png"},
		{"a time", fixed + " --time 2.5 --shader " + corpus("uniforms.glsl"), "time.png"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string bytes[2];
		for (int form = 0; form < 2; ++form) {
			std::string file = scratch.path(std::to_string(form) + "-" + (c.output == "-" ? "raw" : c.output));
			zeltest::Outcome outcome = c.output == "-"
				? runZelrun("render" + c.arguments + " -o -", form ? inProcess : "", "2>/dev/null >" + file)
				: runZelrun("render" + c.arguments + " -o " + file, form ? inProcess : "");
			ASSERT_EQ(outcome.status, 0) << outcome.output;
			bytes[form] = zeltest::fileBytes(file);
		}
		EXPECT_FALSE(bytes[0].empty());
		EXPECT_TRUE(bytes[0] == bytes[1]) << "the in-process render wrote other bytes";
	}
	// A program that does not compile says why in either form.
	zeltest::Outcome outcome = runZelrun("render" + fixed + " --shader " + corpus("error.glsl") + " -o "
		+ scratch.path("error.png"), inProcess);
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("'undeclaredColour' : undeclared identifier"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("error.png")));
}

// Each end of a run that draws for minutes, in either form where both apply: how it ends, in
// time, and what it leaves in /dev/shm (nothing of the process that drew).
TEST(ZelrunInProcess, EndsOnCtrlCTimeOutAndCrashLeavingNoSurface)
{
	zeltest::Scratch scratch;
	std::string program = scratch.write("endless.glsl", endlessProgram);
	struct Case
	{
		std::string name;
		bool inProcess;
		std::string options;
		int signal;          // sent once it draws; 0: none
		int status;          // exit status, or -signal for death by that signal
		std::string said;    // in its output
	};
	const Case cases[] = {
		{"Ctrl-C", true, "", SIGINT, 130, "interrupted"},
		{"Ctrl-C, launched", false, "", SIGINT, 130, "interrupted"},
		{"--timeout", true, " --timeout 2", 0, 1, "did not answer within 2 s"},
		{"a crash", true, "", SIGSEGV, -SIGSEGV, "crashed inside this process"},
		{"--composition PATH is launched", false, " --composition " ZEL_SHADERTOY, SIGINT, 130, "interrupted"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
		// The address sanitizer takes a fatal signal for its own report, before any handler of
		// zelrun's: the crash is for builds without it.
		if (c.signal == SIGSEGV)
			continue;
#endif
		std::string log = scratch.path("log");
		std::vector<std::string> environment;
		if (c.inProcess || c.options.find("--composition") != std::string::npos)
			environment.push_back(inProcess);
		zeltest::Background run("render --width 1024 --height 1024 --shader " + program + c.options + " -o "
			+ scratch.path("out.png"), log, environment);
		// Drawing: the surface for the frame is made (by zelrun itself when in process).
		std::vector<pid_t> drawers;
		auto deadline = std::chrono::steady_clock::now() + 30s;
		while (std::chrono::steady_clock::now() < deadline) {
			drawers = childrenOf(run.pid);
			drawers.push_back(run.pid);
			size_t surfaces = 0;
			for (pid_t pid : drawers)
				surfaces += zeltest::surfacesOf(pid).size();
			if (surfaces > 0)
				break;
			std::this_thread::sleep_for(20ms);
		}
		ASSERT_EQ(drawers.size() == 1, c.inProcess) << "zelrun's children: " << drawers.size() - 1;
		auto sent = std::chrono::steady_clock::now();
		if (c.signal)
			run.signal(c.signal);
		std::optional<int> status = run.wait(c.signal ? 5s : 15s);
		ASSERT_TRUE(status) << zeltest::fileBytes(log);
		if (c.signal) {
			EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << "a second is the promise, loaded machines aside";
		}
		if (c.status < 0) {
			EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == -c.status) << zeltest::fileBytes(log);
		} else {
			EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, c.status) << zeltest::fileBytes(log);
		}
		EXPECT_NE(zeltest::fileBytes(log).find(c.said), std::string::npos) << zeltest::fileBytes(log);
		for (pid_t pid : drawers) {
			// A launched composition ends a moment after zelrun has.
			for (int i = 0; i < 100 && !zeltest::processGone(pid); ++i)
				std::this_thread::sleep_for(20ms);
			EXPECT_TRUE(zeltest::surfacesOf(pid).empty()) << "left by " << pid;
		}
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	}
}

// The library's in-process form directly: a start, a request and a stop; a second beside it
// refused; a path that is no composition's library refused with the reason.
TEST(RunnerInProcess, RunsOneCompositionAtATimeAndRefusesWhatIsNoCompositionLibrary)
{
	auto options = [](const std::string &library) {
		zel::RunnerOptions options;
		options.executable = ZEL_SHADERTOY;
		options.inProcessLibrary = library;
		options.answerTimeout = 20s;
		return options;
	};
	for (int run = 0; run < 2; ++run) {
		SCOPED_TRACE(run);
		zel::Runner runner(options(ZEL_SHADERTOY_LIBRARY));
		EXPECT_EQ(runner.pid(), -1);
		std::vector<std::string> names = runner.getPublishedInputPortNames();
		EXPECT_NE(std::find(names.begin(), names.end(), "width"), names.end());
		try {
			zel::Runner second(options(ZEL_SHADERTOY_LIBRARY));
			ADD_FAILURE() << "a second composition started beside the first";
		} catch (const zel::RunnerError &error) {
			EXPECT_EQ(error.kind(), zel::RunnerError::Kind::launch);
			EXPECT_NE(std::string(error.what()).find("already runs inside this process"), std::string::npos) << error.what();
		}
		EXPECT_EQ(runner.stop(), "stopped");
	}
	zeltest::Scratch scratch;
	const std::pair<std::string, std::string> refused[] = {
		{scratch.path("missing.so"), "does not exist"},
		{scratch.folder.string(), "is a folder"},
		{scratch.write("text.so", "not a library\n"), "Cannot load the composition"},
		{ZEL_SHADERTOY, "Cannot load the composition"},
	};
	for (const auto &[path, said] : refused) {
		SCOPED_TRACE(path);
		try {
			zel::Runner runner(options(path));
			ADD_FAILURE() << "started";
		} catch (const zel::RunnerError &error) {
			EXPECT_EQ(error.kind(), zel::RunnerError::Kind::launch);
			EXPECT_NE(std::string(error.what()).find(said), std::string::npos) << error.what();
		}
	}
}

}  // namespace
