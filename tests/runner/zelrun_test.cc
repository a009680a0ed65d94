// The zelrun command end to end, against the scripted composition: what a user sees for
// each command and for each mistake.
#include "TestPng.h"
#include "ZelrunTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sys/stat.h>

namespace {

using zeltest::runZelrun;

// Drives the zelrun executable from outside, as a shell user would, and judges it by its exit
// status, its printed text and the files it leaves. Arguments are built as a subcommand followed
// by this string, whose leading space lets it be appended directly. Tests that write files do so
// in a Scratch folder and read the results back. Where something must happen while zelrun runs,
// such as a signal or a closed pipe, it is started in the background or from a small shell script.
// Success is expected as 0, a failed run as 1, a mistaken command line as 2, and an interrupt as
// 128 plus the signal number.
const std::string composition = " --composition " ZEL_SCRIPTED_COMPOSITION;

// The start of a shell script that stands in for ffmpeg's encoding: the questions --video
// asks before it renders (which encoders, which pixel formats) go to the real ffmpeg.
std::string fakeFfmpeg(const std::string &encoding)
{
	FILE *found = popen("command -v ffmpeg", "r");
	char path[4096] = "";
	if (!found || !std::fgets(path, sizeof path, found))
		ADD_FAILURE() << "ffmpeg is not installed";
	if (found)
		pclose(found);
	std::string real(path);
	if (!real.empty() && real.back() == '\n')
		real.pop_back();
	return "#!/bin/sh\ncase \"$*\" in *-encoders|*encoder=*) exec " + real + " \"$@\";; esac\n" + encoding;
}

TEST(Zelrun, RenderWritesAPngOfTheRequestedSize)
{
	zeltest::Scratch scratch;
	zeltest::Outcome outcome = runZelrun("render" + composition + " --width 40 --height 30 --time 0.5 -o " + scratch.path("out.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zeltest::readPng(scratch.path("out.png"));
	EXPECT_EQ(image.width, 40u);
	EXPECT_EQ(image.height, 30u);
	EXPECT_FALSE(zeltest::isUniform(image));
	// The composition paints red rising to the right and green rising downwards: so the
	// top row came first.
	EXPECT_EQ(image.rgba[0], 0);
	EXPECT_EQ(image.rgba[1], 0);
	EXPECT_EQ(image.rgba[(29 * 40) * 4 + 1], 255);
}

TEST(Zelrun, AShaderThatPaintsOneColourGivesExactlyThatColour)
{
	zeltest::Scratch scratch;
	struct Case {
		const char *paint;
		std::array<uint8_t, 4> expected;
	};
	for (const Case &c : {Case{"PAINT 255 51 153 255", {255, 51, 153, 255}}, Case{"PAINT 255 0 0 128", {255, 0, 0, 128}}}) {
		SCOPED_TRACE(c.paint);
		std::string shader = scratch.write("paint.fs", std::string("// ") + c.paint + "\n");
		zeltest::Outcome outcome = runZelrun("render" + composition + " --width 5 --height 3 --shader " + shader + " -o " + scratch.path("paint.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zeltest::readPng(scratch.path("paint.png"));
		for (size_t i = 0; i < image.rgba.size(); i += 4)
			ASSERT_EQ((std::array<uint8_t, 4>{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]}), c.expected);
	}
}

TEST(Zelrun, SequenceWritesOneDifferentFilePerFrame)
{
	zeltest::Scratch scratch;
	// Frame numbers run from 2 to 4, and at 4 frames a second their times are 0.5, 0.75 and 1.0.
	// The folder "frames" is not made here, so zelrun has to create it.
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 16 --height 8 --frames 3 --fps 4 --start-frame 2 -o "
		+ scratch.path("frames/frame%04d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string a = zeltest::fileBytes(scratch.path("frames/frame0002.png"));
	std::string b = zeltest::fileBytes(scratch.path("frames/frame0003.png"));
	std::string c = zeltest::fileBytes(scratch.path("frames/frame0004.png"));
	// Rules out an empty first file, which would differ from the others without holding a picture.
	ASSERT_FALSE(a.empty());
	EXPECT_NE(a, b);
	EXPECT_NE(b, c);
	EXPECT_NE(a, c);
	// The count is 3 from frame 2, so 4 is the last number; a frame 5 would mean that the end was
	// counted wrongly.
	EXPECT_FALSE(std::filesystem::exists(scratch.path("frames/frame0005.png")));
	// Progress counts frames from 1 whatever the start frame is: the last file is number 4, but
	// the line says 3 of 3.
	EXPECT_NE(outcome.output.find("frame 3 of 3"), std::string::npos) << outcome.output;
}

// Frames are compressed on a writer thread while the next ones render: each file must still
// hold its own frame (the composition paints the time into blue), and progress must count
// up in order.
TEST(Zelrun, SequenceFramesKeepTheirOwnTimeAndOrder)
{
	zeltest::Scratch scratch;
	const int frames = 12, first = 3;
	const double fps = 8;
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 8 --height 4 --frames 12 --fps 8 --start-frame 3 -o "
		+ scratch.path("f%d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	size_t previous = 0;
	for (int i = 0; i < frames; ++i) {
		SCOPED_TRACE(i);
		zel::RunnerImage image = zeltest::readPng(scratch.path("f" + std::to_string(first + i) + ".png"));
		EXPECT_EQ(image.rgba[2], int(std::fmod((first + i) / fps, 1.0) * 255));
		size_t line = outcome.output.find("frame " + std::to_string(i + 1) + " of 12");
		ASSERT_NE(line, std::string::npos) << outcome.output;
		EXPECT_GE(line, previous);
		previous = line;
	}
}

// A frame that cannot be written ends the run with the reason; later frames are not written.
TEST(Zelrun, SequenceStopsAtAFrameThatCannotBeWritten)
{
	zeltest::Scratch scratch;
	// A folder already has the third frame's name, so no file can take its place. Unlike removed
	// permissions, this also stops a run as root.
	std::filesystem::create_directories(scratch.path("f2.png"));
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 8 --height 4 --frames 6 -o " + scratch.path("f%d.png"));
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("Cannot write " + scratch.path("f2.png")), std::string::npos) << outcome.output;
	// Frames before the failing one are kept: numbering starts at 0 here, so f1.png is the last
	// that could be written.
	EXPECT_TRUE(std::filesystem::exists(scratch.path("f1.png")));
	for (const char *later : {"f3.png", "f4.png", "f5.png"})
		EXPECT_FALSE(std::filesystem::exists(scratch.path(later))) << later;
}

// Every compression level gives the same pixels; level 0 does not compress at all.
TEST(Zelrun, PngCompressionChangesTheFileNotThePixels)
{
	zeltest::Scratch scratch;
	std::vector<zel::RunnerImage> images;
	std::vector<size_t> sizes;
	for (const char *compression : {"0", "fast", "small", "9"}) {
		SCOPED_TRACE(compression);
		std::string path = scratch.path(std::string("out-") + compression + ".png");
		zeltest::Outcome outcome = runZelrun("render" + composition + " --width 40 --height 30 --png-compression "
			+ compression + " -o " + path);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		images.push_back(zeltest::readPng(path));
		sizes.push_back(zeltest::fileBytes(path).size());
		EXPECT_EQ(images.back().rgba, images.front().rgba);
	}
	EXPECT_GT(sizes[0], 40u * 30 * 4);
	EXPECT_LT(sizes[1], sizes[0]);
	EXPECT_LT(sizes[2], sizes[0]);
}

TEST(Zelrun, ABrokenShaderFailsWithTheCompileLog)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("broken.fs", "BROKEN vec5 x;\n");
	zeltest::Outcome outcome = runZelrun("render" + composition + " --shader " + shader + " -o " + scratch.path("out.png"));
	// The failure must show in three ways: a status other than 0, the statement that the shader
	// did not compile, and the compiler's own line naming the bad word. The last line of the test
	// then makes sure that no image was left.
	EXPECT_NE(outcome.status, 0);
	EXPECT_NE(outcome.output.find("did not compile"), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("'vec5' : syntax error"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
}

TEST(Zelrun, MistakesFailWithAClearMessage)
{
	zeltest::Scratch scratch;
	std::string out = " -o " + scratch.path("out.png");
	std::string silent = scratch.write("silent", "#!/bin/sh\nexec sleep 30\n");
	std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
	std::string plain = scratch.write("plain", "#!/bin/sh\n");
	std::filesystem::create_directories(scratch.path("shaders"));
	std::string large = scratch.path("large.fs");
	std::filesystem::resize_file(scratch.write("large.fs", "//"), 17u << 20);
	std::string zero = scratch.write("zero.fs", std::string("void main() {}\0", 15));
	struct Case {
		std::string arguments;
		int status;
		const char *says;
	};
	for (const Case &c : {
			 Case{"render --composition " + scratch.path("missing") + out, 1, "does not exist"},
			 Case{"render --composition " + scratch.path("") + out, 1, "is a folder"},
			 Case{"render --composition " + plain + out, 1, "is not executable"},
			 Case{"render" + composition + " --width 0" + out, 2, "--width must be between 1 and 16384, not 0"},
			 Case{"render" + composition + " --height 16385" + out, 2, "--height must be between 1 and 16384, not 16385"},
			 Case{"render" + composition + " -o /nonexistent-zel-folder/out.png", 1, "Cannot write /nonexistent-zel-folder/out.png"},
			 Case{"render" + composition + " -o " + scratch.path("") + "/", 1, "names a folder"},
			 Case{"render" + composition + " -o ''", 2, "The output name (-o) is empty"},
			 Case{"sequence" + composition + " --frames 2 -o ''", 2, "The output name (-o) is empty"},
			 Case{"sequence" + composition + " --frames 2 -o " + scratch.path("f%d.png") + " --video ''", 2,
				 "The video's name (--video) is empty"},
			 Case{"render" + composition + " --shader " + scratch.path("missing.fs") + out, 1, "Cannot read the shader"},
			 Case{"render --composition " + silent + " --timeout 0.5" + out, 1, "did not answer within 0.5 s"},
			 Case{"sequence" + composition + " --frames 2 -o " + scratch.path("same.png"), 2, "holds no frame number"},
			 Case{"sequence" + composition + " --frames 2 -o " + scratch.path("f%s.png"), 2, "may hold one frame number"},
			 Case{"sequence" + composition + " --frames 0 -o " + scratch.path("f%d.png"), 2, "--frames must be"},
			 // Mistakes that the argument parser finds exit 2 like the others.
			 Case{"render" + composition + " --depth 12bpc" + out, 2, "12bpc"},
			 Case{"render" + composition + " --width wide" + out, 2, "--width"},
			 Case{"render" + composition + " --bogus" + out, 2, "--bogus"},
			 Case{"render" + composition, 2, "--output is required"},
			 Case{"", 2, "subcommand"},
			 Case{"rendr" + out, 2, "rendr is not a zelrun command; give render, sequence, join, ports, monitor, preview or batch"},
			 Case{"--help", 0, "render"},
			 // Numbers whose frame numbers or times would overflow.
			 Case{"sequence" + composition + " --frames 1 --start-frame 9223372036854775807 -o " + scratch.path("f%d.png"), 2,
				 "--start-frame"},
			 Case{"sequence" + composition + " --frames 2 --start-frame 9007199254740992 -o " + scratch.path("f%d.png"), 2,
				 "--start-frame"},
			 Case{"sequence" + composition + " --frames 3 --fps 1e-310 -o " + scratch.path("f%d.png"), 2, "--fps"},
			 // A rate more than 0 whose time between frames, or a frame's time, is no finite
			 // number: the same check in both commands.
			 Case{"render" + composition + " --frame 2 --fps 1e-320" + out, 2, "--fps is too small"},
			 Case{"render" + composition + " --time 1 --fps 1e-320" + out, 2, "--fps is too small"},
			 Case{"sequence" + composition + " --frames 1 --fps 1e-320 -o " + scratch.path("f%d.png"), 2, "--fps is too small"},
			 Case{"render" + composition + " --frame 2 --fps 1e-308" + out, 2, "the time of frame 2 would not"},
			 Case{"render" + composition + " --frame 1 --preroll 1 --fps 1e-308" + out, 2, "the time of frame 2 would not"},
			 Case{"monitor" + composition + " --seconds 1e10", 2, "--seconds"},
			 Case{"render" + composition + " --timeout 1e-9" + out, 2, "--timeout"},
			 // Shader input that is not a program.
			 Case{"render" + composition + " --shader " + scratch.path("shaders") + out, 1, "is a folder"},
			 Case{"render" + composition + " --shader " + large + out, 1, "larger than 16 MiB"},
			 Case{"render" + composition + " --shader /dev/zero" + out, 1, "is a device or socket, not a file"},
			 Case{"render" + composition + " --shader " + zero + out, 1, "holds a zero byte"},
			 Case{"sequence" + composition + " --frames 2 --png-compression huge -o " + scratch.path("f%d.png"), 2,
				 "--png-compression must be fast, small or a level from 0 to 9, not huge"},
		 }) {
		SCOPED_TRACE(c.arguments);
		zeltest::Outcome outcome = runZelrun(c.arguments);
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
	}
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
	for (const char *frame : {"f9223372036854775807.png", "f-9223372036854775808.png", "f0.png", "f1.png"})
		EXPECT_FALSE(std::filesystem::exists(scratch.path(frame))) << frame;
}

// What will be created is checked before the composition starts (a missing one is then never
// reached), and names the temporary file would lengthen past the limit still work.
TEST(Zelrun, OutputsAreCheckedAsTheyWillReallyBeWritten)
{
	zeltest::Scratch scratch;
	std::string missing = " --composition " + scratch.path("missing-composition");
	std::filesystem::create_directories(scratch.path("blocked"));
	scratch.write("blocked/shot01", "a file where a folder of frames would go");
	zeltest::Outcome blocked = runZelrun("sequence" + missing + " --frames 3 -o " + scratch.path("blocked/shot%02d/img.png"));
	EXPECT_EQ(blocked.status, 1) << blocked.output;
	EXPECT_NE(blocked.output.find("Cannot write " + scratch.path("blocked/shot01/img.png")), std::string::npos) << blocked.output;

	// A file name of 250 bytes, within the 255 a name may have.
	std::string longName = scratch.path(std::string(246, 'n') + ".png");
	zeltest::Outcome renderLong = runZelrun("render" + composition + " --width 4 --height 4 -o " + longName);
	EXPECT_EQ(renderLong.status, 0) << renderLong.output;
	EXPECT_EQ(zeltest::readPng(longName).width, 4u);

	// Each frame in a folder of its own: every folder is made.
	zeltest::Outcome folders = runZelrun("sequence" + composition + " --width 4 --height 4 --frames 3 -o "
		+ scratch.path("shot%02d/img.png"));
	EXPECT_EQ(folders.status, 0) << folders.output;
	for (const char *frame : {"shot00/img.png", "shot01/img.png", "shot02/img.png"})
		EXPECT_EQ(zeltest::readPng(scratch.path(frame)).width, 4u) << frame;
}

// A writable file in a folder that takes no new files cannot be replaced: found before the
// composition starts. Needs a user that permissions apply to.
TEST(Zelrun, AWritableFileInAnUnwritableFolderIsRefusedBeforeRendering)
{
	// Giving a file away and changing user both need root, and root itself is not held back by
	// folder permissions.
	if (geteuid() != 0)
		GTEST_SKIP() << "run as root, to test as another user";
	zeltest::Scratch scratch;
	// Other users may enter and list the folder but not create files in it, while the file below
	// is handed to user 65534, who may therefore write to it.
	std::filesystem::permissions(scratch.folder, std::filesystem::perms(0755));
	std::string file = scratch.write("out.png", "");
	ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
	pid_t child = fork();
	if (child == 0) {
		// Opened while the child is still root, because afterwards the folder would refuse the new
		// file. The descriptor stays usable after the change of user.
		int log = open(scratch.path("log").c_str(), O_WRONLY | O_CREAT, 0666);
		// The group has to change first: once the user id is given up, the process no longer has
		// the right to change its group.
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(90);
		// Only standard error goes to the log, which is where the message is looked for.
		dup2(log, 2);
		execl(ZELRUN, ZELRUN, "render", "--composition", scratch.path("missing-composition").c_str(), "-o", file.c_str(),
			static_cast<char *>(nullptr));
		// Reached only if execl fails. This status and the 90 above differ from the 1 expected of
		// zelrun, so a failed setup is not mistaken for a refusal.
		_exit(91);
	}
	int status = 0;
	waitpid(child, &status, 0);
	std::string log = zeltest::fileBytes(scratch.path("log"));
	EXPECT_EQ(WEXITSTATUS(status), 1) << log;
	EXPECT_NE(log.find("Cannot write " + file + ": Permission denied"), std::string::npos) << log;
}

// Standard output that takes nothing more fails the command; a reader that goes away ends it.
TEST(Zelrun, StandardOutputThatFailsEndsTheCommand)
{
	for (const std::string &command : {"ports" + composition, "monitor" + composition + " --seconds 0.5 --fire"}) {
		SCOPED_TRACE(command);
		// The order of the redirections matters: standard error is first pointed at the pipe, then
		// standard output alone at /dev/full, where each write fails for lack of space. The other
		// way round, the error message would be lost too.
		FILE *pipe = popen(("sh -c '" ZELRUN " " + command + " 2>&1 >/dev/full; echo status $?'").c_str(), "r");
		std::string output;
		char buffer[512];
		while (std::fgets(buffer, sizeof buffer, pipe))
			output += buffer;
		pclose(pipe);
		EXPECT_NE(output.find("Cannot write to standard output: No space left on device"), std::string::npos) << output;
		EXPECT_NE(output.find("status 1"), std::string::npos) << output;
	}
	// The monitor prints its first lines, head takes one and leaves; the monitor, now idle,
	// notices and ends quietly.
	FILE *pipe = popen(("bash -c 'timeout 20 " ZELRUN " monitor" + composition + " --fire | head -1 >/dev/null; "
		"echo status ${PIPESTATUS[0]}' 2>&1").c_str(), "r");
	char line[256] = "";
	std::string output;
	while (std::fgets(line, sizeof line, pipe))
		output += line;
	pclose(pipe);
	EXPECT_NE(output.find("status 0"), std::string::npos) << output;
}

// Ctrl-C, at whatever moment it comes, ends zelrun as interrupted, never as a composition
// that died: the terminal's signal goes to zelrun's process group, not to the composition.
TEST(Zelrun, CtrlCAtAnyMomentIsAnInterrupt)
{
	zeltest::Scratch scratch;
	// The delays spread the signal from before zelrun has set itself up to well into the
	// rendering.
	for (int delayMs : {0, 5, 15, 30, 60, 120, 250}) {
		SCOPED_TRACE(delayMs);
		// A pid file for each round, so that a round interrupted before its composition started
		// does not pick up the pid of an earlier one.
		std::string pidFile = scratch.path("pid-" + std::to_string(delayMs));
		// Far more frames than can be rendered in 250 ms, so the run cannot end by itself before
		// the signal.
		zeltest::Background zelrun("sequence" + composition + " --width 8 --height 8 --frames 100000 -o " + scratch.path("f%d.png"),
			scratch.path("log"), {"ZEL_SCRIPTED_PID_FILE=" + pidFile});
		std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
		// The whole process group is signalled, as a terminal does, and not only zelrun.
		zelrun.signalGroup(SIGINT);
		std::optional<int> status = zelrun.wait(std::chrono::seconds(5));
		ASSERT_TRUE(status) << "zelrun still runs 5 s after Ctrl-C";
		std::string log = zeltest::fileBytes(scratch.path("log"));
		// Killed by the signal before its handler was in place, it is still the interrupt.
		bool interrupted = (WIFEXITED(*status) && WEXITSTATUS(*status) == 130)
			|| (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
		EXPECT_TRUE(interrupted) << "wait status " << *status << ": " << log;
		EXPECT_EQ(log.find("was killed by signal"), std::string::npos) << log;
		// From here to the end of the round this name means a process id and hides the argument
		// string at the top of the file.
		pid_t composition = zeltest::pidFromFile(pidFile);
		// An early signal may come before any composition has written its pid, and then there is
		// nothing to look for.
		if (composition > 0) {
			EXPECT_TRUE(zeltest::processGone(composition));
		}
	}
}

// Every wait ends within about a second of Ctrl-C or SIGTERM: a composition that never
// answers, a shader file that is a named pipe nobody writes, an ffmpeg that stops reading.
TEST(Zelrun, EveryWaitEndsSoonAfterASignal)
{
	zeltest::Scratch scratch;
	ASSERT_EQ(mkfifo(scratch.path("fifo.fs").c_str(), 0600), 0);
	// An ffmpeg that never reads its input.
	std::filesystem::create_directories(scratch.path("bin"));
	std::string stall = scratch.write("bin/ffmpeg", fakeFfmpeg("echo $$ > " + scratch.path("ffmpeg-pid") + "\nexec sleep 600\n"));
	std::filesystem::permissions(stall, std::filesystem::perms::owner_all);
	struct Case {
		const char *name;
		std::string arguments;
		std::vector<std::string> environment;
		std::string readyFile;
	};
	std::string pidFile = scratch.path("composition-pid");
	for (int signalNumber : {SIGINT, SIGTERM})
		for (const Case &c : {
				 Case{"deaf composition", "render" + composition + " --timeout 60 -o " + scratch.path("out.png"),
					 {"ZEL_SCRIPTED_MODE=deaf-fire", "ZEL_SCRIPTED_PID_FILE=" + pidFile}, pidFile},
				 Case{"shader from a named pipe", "render" + composition + " --timeout 60 --shader " + scratch.path("fifo.fs")
					 + " -o " + scratch.path("out.png"), {"ZEL_SCRIPTED_PID_FILE=" + pidFile}, pidFile},
				 Case{"stalled ffmpeg", "sequence" + composition + " --width 64 --height 64 --frames 1000 --video "
					 + scratch.path("out.mp4"), {"PATH=" + scratch.path("bin") + ":/usr/bin:/bin", "ZEL_SCRIPTED_PID_FILE=" + pidFile},
					 scratch.path("ffmpeg-pid")},
			 }) {
			SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signalNumber));
			std::filesystem::remove(pidFile);
			std::filesystem::remove(scratch.path("ffmpeg-pid"));
			zeltest::Background zelrun(c.arguments, scratch.path("log"), c.environment);
			ASSERT_TRUE(zeltest::waitForFile(c.readyFile, std::chrono::seconds(10)));
			// Well into the wait.
			std::this_thread::sleep_for(std::chrono::milliseconds(700));
			auto signalled = std::chrono::steady_clock::now();
			zelrun.signal(signalNumber);
			std::optional<int> status = zelrun.wait(std::chrono::seconds(20));
			double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
			std::string log = zeltest::fileBytes(scratch.path("log"));
			ASSERT_TRUE(status) << "still running 20 s after the signal: " << log;
			EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + signalNumber) << *status << ": " << log;
			EXPECT_LT(seconds, 2.5) << log;
			EXPECT_NE(log.find("zelrun: interrupted"), std::string::npos) << log;
			for (const std::string &child : {pidFile, scratch.path("ffmpeg-pid")})
				if (pid_t pid = zeltest::pidFromFile(child); pid > 0) {
					EXPECT_TRUE(zeltest::processGone(pid)) << child;
				}
		}
}

// --timeout bounds the wait: a composition wedged in a frame is ended soon after it, and the
// surfaces it can no longer remove are removed for it.
TEST(Zelrun, ATimeOutEndsTheRunPromptlyAndRemovesTheKilledCompositionsSurfaces)
{
	zeltest::Scratch scratch;
	std::string pidFile = scratch.path("pid");
	auto started = std::chrono::steady_clock::now();
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --timeout 2 --width 8 --height 8 --frames 3 -o "
		+ scratch.path("f%d.png"), "ZEL_SCRIPTED_MODE=wedged-second-fire ZEL_SCRIPTED_PID_FILE=" + pidFile);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	// A frame's request may take --timeout to find the frame drawn and as long again to be
	// answered.
	EXPECT_NE(outcome.output.find("did not answer within 4 s"), std::string::npos) << outcome.output;
	EXPECT_LT(seconds, 4 + 3.0) << outcome.output;
	pid_t composition = zeltest::pidFromFile(pidFile);
	ASSERT_GT(composition, 0);
	EXPECT_TRUE(zeltest::processGone(composition));
	EXPECT_TRUE(std::filesystem::exists(scratch.path("f0.png")));
	std::vector<std::string> left = zeltest::surfacesOf(composition);
	EXPECT_TRUE(left.empty()) << left.size() << " surfaces left, e.g. " << left.front();
	for (const std::string &name : left)
		std::filesystem::remove("/dev/shm/" + name);
}

// A composition that answers but never updates its image: every frame's wait ends at
// --timeout with a message that says so, nothing is written, and the composition is ended.
TEST(Zelrun, ACompositionThatNeverUpdatesItsImageEndsTheRunAtTheTimeOut)
{
	zeltest::Scratch scratch;
	std::string pidFile = scratch.path("pid");
	for (const char *command : {"render", "sequence"}) {
		std::string output = scratch.path(std::string(command) + "%d.png");
		zeltest::Outcome outcome = runZelrun(std::string(command) + composition + " --timeout 1 --width 8 --height 8"
			+ (std::string(command) == "sequence" ? " --frames 3" : "") + " -o " + output,
			"ZEL_SCRIPTED_MODE=no-update ZEL_SCRIPTED_PID_FILE=" + pidFile);
		EXPECT_EQ(outcome.status, 1) << command << ": " << outcome.output;
		EXPECT_NE(outcome.output.find("rendered no image within 1 s"), std::string::npos) << command << ": " << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path(std::string(command) + "0.png"))) << command;
		EXPECT_FALSE(std::filesystem::exists(output)) << command;
		pid_t pid = zeltest::pidFromFile(pidFile);
		ASSERT_GT(pid, 0);
		EXPECT_TRUE(zeltest::processGone(pid)) << command;
	}
}

TEST(Zelrun, VideoSaysSoWhenFfmpegIsMissing)
{
	zeltest::Scratch scratch;
	// The PATH names a folder that does not exist, so ffmpeg cannot be found even on a machine
	// that has it.
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --frames 2 --video " + scratch.path("out.mp4"), "PATH=/nonexistent");
	EXPECT_EQ(outcome.status, 1);
	EXPECT_NE(outcome.output.find("--video needs ffmpeg, which is not installed"), std::string::npos) << outcome.output;
}

TEST(Zelrun, VideoPipesTheFramesToFfmpegWhenItIsInstalled)
{
	if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	zeltest::Scratch scratch;
	// Both sides are odd on purpose: video formats that store colour at half resolution want even
	// ones, and the command must succeed all the same.
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 33 --height 17 --frames 3 --video " + scratch.path("out.mp4"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// An MP4 file opens with its file-type box.
	EXPECT_EQ(zeltest::fileBytes(scratch.path("out.mp4")).substr(4, 4), "ftyp");
}

TEST(Zelrun, InterruptingASequenceEndsItAndSaysSo)
{
	zeltest::Scratch scratch;
	// zelrun in the background, interrupted once its first frame is on disk (or found ended
	// before it, whose status then fails the test rather than the wait going on for ever).
	std::string first = scratch.path("frames/f000000.png");
	std::string command = "sh -c '" ZELRUN " sequence" + composition + " --width 64 --height 64 --frames 1000000 -o "
		+ scratch.path("frames/f%06d.png") + " 2>" + scratch.path("log") + " & pid=$!; while [ ! -e " + first
		+ " ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done; kill -INT $pid; wait $pid; echo status $?'";
	FILE *pipe = popen(command.c_str(), "r");
	char line[64] = "";
	ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
	pclose(pipe);
	EXPECT_STREQ(line, "status 130\n");
	EXPECT_NE(zeltest::fileBytes(scratch.path("log")).find("zelrun: interrupted"), std::string::npos);
}

TEST(Zelrun, PortsListsNamesTypesAndDetails)
{
	zeltest::Outcome outcome = runZelrun("ports" + composition);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// The heading, line break and indentation are part of the match, so "height" must be the first
	// input listed.
	EXPECT_NE(outcome.output.find("Published inputs:\n  height  ZelInteger  value 480  details {}"), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("Published outputs:\n  outputImage  ZelImage  details {}"), std::string::npos) << outcome.output;
}

TEST(Zelrun, MonitorPrintsTelemetryReadablyOrAsJsonLines)
{
	// --seconds makes the monitor end by itself with status 0.
	zeltest::Outcome readable = runZelrun("monitor" + composition + " --seconds 0.7 --heartbeat --fire");
	ASSERT_EQ(readable.status, 0) << readable.output;
	EXPECT_NE(readable.output.find("node started: Top / ImageWithShadertoy"), std::string::npos) << readable.output;
	EXPECT_NE(readable.output.find("published output updated: outputImage (data: an image)"), std::string::npos) << readable.output;
	EXPECT_NE(readable.output.find("heartbeat: user CPU"), std::string::npos) << readable.output;

	zeltest::Outcome json = runZelrun("monitor" + composition + " --seconds 0.7 --json --fire");
	ASSERT_EQ(json.status, 0) << json.output;
	EXPECT_NE(json.output.find("\"type\":\"publishedOutputUpdated\",\"port\":\"outputImage\",\"data\":true"), std::string::npos) << json.output;
	// --heartbeat was not given this time, so no heartbeat may appear.
	EXPECT_EQ(json.output.find("heartbeat"), std::string::npos) << json.output;
}

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// The names in `folder`.
std::set<std::string> namesIn(const std::string &folder)
{
	std::set<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}

// A symbolic link as the output, in a sticky folder that every user may write, is followed
// only as the kernel's fs.protected_symlinks would follow it (whatever this machine's
// setting): when it belongs to this user or to the folder's owner. Another user's link there
// is refused by every writer, and the file it names is left alone.
TEST(Zelrun, AnotherUsersLinkInASharedStickyFolderIsNotFollowed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "run as root, to make another user's link";
	zeltest::Scratch scratch;
	std::filesystem::permissions(scratch.folder, std::filesystem::perms(0755));
	std::string shared = scratch.path("shared");
	std::filesystem::create_directories(shared);
	ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
	std::filesystem::create_directories(scratch.path("frames"));
	for (int i = 0; i < 2; ++i)
		zel::writePng(zel::RunnerImage{4, 4, std::vector<uint8_t>(64, 200)}, scratch.path("frames/f" + std::to_string(i) + ".png"));
	struct Writer {
		const char *name;
		std::string link;  // in the shared folder
		std::string command;
		bool needsFfmpeg;
	};
	const Writer writers[] = {
		{"render", "out.png", "render" + composition + " --width 4 --height 4 -o " + shared + "/out.png", false},
		{"sequence", "f0.png", "sequence" + composition + " --width 4 --height 4 --frames 1 -o " + shared + "/f%d.png", false},
		{"video", "out.mp4", "sequence" + composition + " --width 4 --height 4 --frames 2 --video " + shared + "/out.mp4", true},
		{"join", "out.mp4", "join -i " + scratch.path("frames/f%d.png") + " " + shared + "/out.mp4", true},
	};
	struct Owners {
		uid_t link, folder;
		bool followed;
	};
	const Owners owners[] = {{65534, 0, false}, {0, 0, true}, {65534, 65534, true}};
	for (const Writer &writer : writers) {
		if (writer.needsFfmpeg && !haveFfmpeg())
			continue;
		for (const Owners &owner : owners) {
			SCOPED_TRACE(std::string(writer.name) + ": link of " + std::to_string(owner.link) + ", folder of "
				+ std::to_string(owner.folder));
			std::string victim = scratch.write(std::string("victim-") + writer.name + writer.link.substr(writer.link.rfind('.')),
				"precious");
			ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
			std::string link = shared + "/" + writer.link;
			ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
			ASSERT_EQ(lchown(link.c_str(), owner.link, owner.link), 0);
			ASSERT_EQ(chown(shared.c_str(), owner.folder, owner.folder), 0);
			zeltest::Outcome outcome = runZelrun(writer.command);
			EXPECT_TRUE(std::filesystem::is_symlink(link));
			if (owner.followed) {
				EXPECT_EQ(outcome.status, 0) << outcome.output;
				EXPECT_NE(zeltest::fileBytes(victim), "precious");
				EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0600));
			} else {
				EXPECT_EQ(outcome.status, 1) << outcome.output;
				EXPECT_NE(outcome.output.find("is a symbolic link of another user (uid 65534) in " + shared
					+ ", a sticky folder that every user may write, so it is not followed"), std::string::npos) << outcome.output;
				EXPECT_EQ(zeltest::fileBytes(victim), "precious");
			}
			std::filesystem::remove(link);
			std::filesystem::remove(victim);
			EXPECT_EQ(namesIn(shared), std::set<std::string>{}) << "left in the shared folder";
		}
	}
	// A link on the way, to a folder, is judged the same.
	ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
	std::filesystem::create_directories(scratch.path("private"));
	ASSERT_EQ(symlink(scratch.path("private").c_str(), (shared + "/folder").c_str()), 0);
	ASSERT_EQ(lchown((shared + "/folder").c_str(), 65534, 65534), 0);
	zeltest::Outcome outcome = runZelrun("render" + composition + " --width 4 --height 4 -o " + shared + "/folder/../folder/out.png");
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find(shared + "/folder is a symbolic link of another user (uid 65534)"), std::string::npos)
		<< outcome.output;
	EXPECT_EQ(namesIn(scratch.path("private")), std::set<std::string>{});
}

// The video's name reaches ffmpeg as a name: a colon is no protocol and a leading dash no
// option. The video is written under a temporary name, so an ffmpeg that fails leaves the
// file that was there as it was.
TEST(Zelrun, VideoNamesAreNamesAndAFailedVideoLeavesTheOldFile)
{
	zeltest::Scratch scratch;
	if (haveFfmpeg())
		for (const char *name : {"take1:2.mp4", "-clip.mp4"}) {
			SCOPED_TRACE(name);
			zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 8 --height 8 --frames 3 --video="
				+ std::string(name), "cd " + scratch.folder.string() + " &&");
			EXPECT_EQ(outcome.status, 0) << outcome.output;
			EXPECT_EQ(zeltest::fileBytes(scratch.path(name)).substr(4, 4), "ftyp");
		}
	std::filesystem::remove_all(scratch.folder);
	std::filesystem::create_directories(scratch.path("bin"));
	// An ffmpeg that writes a little to its output and fails.
	std::string failing = scratch.write("bin/ffmpeg", fakeFfmpeg("for last; do :; done\nprintf junk > \"${last#file:}\"\nexit 1\n"));
	std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
	scratch.write("out.mp4", "the old video");
	zeltest::Outcome outcome = runZelrun("sequence" + composition + " --width 8 --height 8 --frames 3 --video "
		+ scratch.path("out.mp4"), "PATH=" + scratch.path("bin") + ":/usr/bin:/bin");
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("out.mp4")), "the old video");
	EXPECT_EQ(namesIn(scratch.folder.string()), (std::set<std::string>{"bin", "out.mp4"}));
}

// A run killed outright leaves its temporary file; the next run that writes into the folder
// removes it, and of the others only those of this user and machine whose writer is gone:
// never a live writer's, another user's, a pipe or a link.
TEST(Zelrun, WhatAKilledRunLeftIsSweptByTheNextRun)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("bin"));
	std::filesystem::create_directories(scratch.path("out"));
	std::string stall = scratch.write("bin/ffmpeg", fakeFfmpeg("echo $$ > " + scratch.path("ffmpeg-pid") + "\nexec sleep 600\n"));
	std::filesystem::permissions(stall, std::filesystem::perms::owner_all);
	{
		zeltest::Background zelrun("sequence" + composition + " --width 8 --height 8 --frames 1000 --video "
			+ scratch.path("out/out.mp4"), scratch.path("log"), {"PATH=" + scratch.path("bin") + ":/usr/bin:/bin"});
		pid_t ffmpeg = -1;
		for (int i = 0; i < 1000 && ffmpeg <= 0; ++i) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			ffmpeg = zeltest::pidFromFile(scratch.path("ffmpeg-pid"));
		}
		ASSERT_GT(ffmpeg, 0) << zeltest::fileBytes(scratch.path("log"));
		zelrun.signal(SIGKILL);
		ASSERT_TRUE(zelrun.wait(std::chrono::seconds(5)));
		kill(ffmpeg, SIGKILL);
	}
	std::set<std::string> left = namesIn(scratch.path("out"));
	ASSERT_EQ(left.size(), 1u) << "the killed run's video is written under a temporary name";
	std::string killed = *left.begin();
	// ".out.mp4.TAG-PID-RANDOM.partial.mp4": the others are made with the same tag.
	ASSERT_EQ(killed.rfind(".out.mp4.", 0), 0u) << killed;
	std::string tag = killed.substr(9, 8);
	pid_t dead = fork();
	if (dead == 0)
		_exit(0);
	waitpid(dead, nullptr, 0);
	auto partial = [&](const std::string &name, const std::string &withTag, pid_t pid) {
		return scratch.path("out/." + name + "." + withTag + "-" + std::to_string(pid) + "-abcdefABCDEF.partial");
	};
	std::string deadOne = partial("a.png", tag, dead), alive = partial("b.png", tag, getpid());
	std::string elsewhere = partial("c.png", tag == "00000000" ? "11111111" : "00000000", dead);
	std::string pipe = partial("d.png", tag, dead), link = partial("e.png", tag, dead);
	for (const std::string &file : {deadOne, alive, elsewhere})
		std::ofstream(file) << "x";
	ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
	std::string victim = scratch.write("victim", "precious");
	ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
	std::set<std::string> kept = {"new.png", "." + alive.substr(alive.rfind("/.") + 2), "." + elsewhere.substr(elsewhere.rfind("/.") + 2),
		"." + pipe.substr(pipe.rfind("/.") + 2), "." + link.substr(link.rfind("/.") + 2)};
	if (geteuid() == 0) {
		std::string others = partial("f.png", tag, dead);
		std::ofstream(others) << "x";
		ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
		kept.insert("." + others.substr(others.rfind("/.") + 2));
	}
	zeltest::Outcome outcome = runZelrun("render" + composition + " --width 4 --height 4 -o " + scratch.path("out/new.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_EQ(namesIn(scratch.path("out")), kept);
	EXPECT_EQ(zeltest::fileBytes(victim), "precious");
}

}  // namespace
