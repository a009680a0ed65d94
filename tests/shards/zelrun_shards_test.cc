// tests/shards/zelrun_shards_test.cc: zelrun sequence --shard and zelrun join through the real
// command and the real composition: split runs give the bytes of one run, re-runs fill in only
// what is missing, and join checks and encodes the frames with ffmpeg.
#include "tests/runner/ZelrunTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sys/stat.h>

namespace {

using zeltest::runZelrun;

// Buffer A adds 10/255 to its red each frame from its own last frame, and a bit of the time
// and position; Image shows it. Any frame depends on every frame before it.
const char *const feedbackExport = R"({"Shader": {"info": {"name": "count"}, "renderpass": [
	{"inputs": [{"id": "b", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}}],
	 "outputs": [{"id": "b", "channel": 0}], "name": "Buffer A", "type": "buffer",
	 "code": "void mainImage(out vec4 c, in vec2 f) {\n vec4 last = iFrame == 0 ? vec4(0.0) : texelFetch(iChannel0, ivec2(f), 0);\n c = vec4(last.r + 10.0 / 255.0, fract(last.g + f.x / 40.0 + iTime), f.y / 8.0, 1.0);\n}\n"},
	{"inputs": [{"id": "b", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
	             "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}}],
	 "outputs": [{"id": "i", "channel": 0}], "name": "Image", "type": "image",
	 "code": "void mainImage(out vec4 c, in vec2 f) {\n c = texelFetch(iChannel0, ivec2(f), 0);\n}\n"}]}})";

// Each frame depends only on its own time and number, so a shard can draw it without the frames
// before it, the opposite of the feedback program. Blue grows by 1/16 per frame, so no two of the
// frames drawn in these tests (numbers 0 to 12) look the same, and a frame stored under a wrong
// number shows up in the bytes.
const char *const plainShader = "void mainImage(out vec4 c, in vec2 f) { c = vec4(f.x / 8.0, fract(iTime), "
	"float(iFrame) / 16.0, 1.0); }\n";

struct Program {
	const char *name;
	// Begins with a space, because the tests paste it straight after a number or another word of
	// the command line.
	std::string options;
};

// Writes both sources into `scratch`, so the options hold paths that are good only as long as that
// scratch folder exists. The order counts: the --shard auto test takes the plain program as
// element 1.
std::vector<Program> programs(const zeltest::Scratch &scratch)
{
	return {{"feedback", " --width 8 --height 4 --shadertoy " + scratch.write("count.json", feedbackExport)},
		{"plain", " --width 8 --height 4 --shader " + scratch.write("plain.frag", plainShader)}};
}

// Must give the same names as the pattern f%03d.png handed to zelrun: frame 5 in "a" is
// "a/f005.png". The longest long has 20 characters, which with "/f", ".png" and the closing zero
// makes 27, so 32 are enough.
std::string frameName(const std::string &folder, long frame)
{
	char name[32];
	std::snprintf(name, sizeof name, "/f%03ld.png", frame);
	return folder + name;
}

// Every file in `folder` but the frames: what a run left behind.
std::set<std::string> strayFiles(const std::string &folder)
{
	std::set<std::string> stray;
	for (const auto &entry : std::filesystem::directory_iterator(folder)) {
		std::string name = entry.path().filename().string();
		// A name such as f005.png has 8 characters, with ".png" from position 4. The length is
		// tested first, since substr(4) throws on a name shorter than 4 characters.
		if (!(name.size() == 8 && name[0] == 'f' && name.substr(4) == ".png"))
			stray.insert(name);
	}
	return stray;
}

// The feedback program is the hard case: a shard that starts at frame 5 can match the whole run
// only if its buffer holds what frames 2 to 4 would have left in it.
TEST(ZelrunShards, TheShardsTogetherGiveTheBytesOfOneRun)
{
	zeltest::Scratch scratch;
	// The command lines below spell the same number out as --frames 6, so the two have to change
	// together.
	constexpr long frames = 6;
	for (const Program &program : programs(scratch)) {
		SCOPED_TRACE(program.name);
		std::string whole = scratch.path(std::string(program.name) + "-whole");
		zeltest::Outcome one = runZelrun("sequence --frames 6 --start-frame 2" + program.options + " -o " + whole
			+ "/f%03d.png");
		ASSERT_EQ(one.status, 0) << one.output;
		// Six frames do not divide evenly by 4, so the shards differ in length; with 6 shards each
		// one draws a single frame.
		for (long count : {4L, frames}) {
			SCOPED_TRACE(count);
			std::string split = scratch.path(std::string(program.name) + "-" + std::to_string(count));
			for (long index = 0; index < count; ++index) {
				zeltest::Outcome shard = runZelrun("sequence --frames 6 --start-frame 2 --shard " + std::to_string(index)
					+ "/" + std::to_string(count) + program.options + " -o " + split + "/f%03d.png");
				ASSERT_EQ(shard.status, 0) << shard.output;
			}
			// Frame numbers stay those of the whole sequence.
			for (long frame = 2; frame < 2 + frames; ++frame)
				EXPECT_EQ(zeltest::fileBytes(frameName(split, frame)), zeltest::fileBytes(frameName(whole, frame)))
					<< frame;
			// The sequence covers frames 2 to 7, so 1 and 8 are the nearest numbers outside it.
			// They need checks of their own, because strayFiles passes over anything named like a
			// frame.
			EXPECT_FALSE(std::filesystem::exists(frameName(split, 1)));
			EXPECT_FALSE(std::filesystem::exists(frameName(split, 8)));
			EXPECT_EQ(strayFiles(split), std::set<std::string>{});
		}
	}
}

// The steps build on one another in a single folder: a partial shard is filled in, found complete,
// forced, and at last overwritten by a run without --shard.
TEST(ZelrunShards, ARerunWritesOnlyTheMissingFramesAndForceWritesAll)
{
	zeltest::Scratch scratch;
	for (const Program &program : programs(scratch)) {
		SCOPED_TRACE(program.name);
		std::string whole = scratch.path(std::string(program.name) + "-whole");
		std::string retried = scratch.path(std::string(program.name) + "-retried");
		// Frames 0 to 7; shard 1 of 2 is the second half, frames 4 to 7, which is why the messages
		// below count out of 4.
		std::string options = " --frames 8" + program.options;
		ASSERT_EQ(runZelrun("sequence" + options + " -o " + whole + "/f%03d.png").status, 0);
		std::string shard = "sequence --shard 1/2" + options + " -o " + retried + "/f%03d.png";
		ASSERT_EQ(runZelrun(shard).status, 0);
		// A task that died after frames 4 and 6: 5 and 7 are missing. Frame 4's file is kept
		// as it is (this marker shows it is not written again).
		std::filesystem::remove(frameName(retried, 5));
		std::filesystem::remove(frameName(retried, 7));
		std::ofstream(frameName(retried, 4), std::ios::trunc) << "kept";
		// Frame 5 of the feedback program builds on frame 4, whose file now holds only the marker.
		// The run can therefore give the right bytes only by working out the earlier frames again,
		// not by reading them back from the folder.
		zeltest::Outcome rerun = runZelrun(shard);
		ASSERT_EQ(rerun.status, 0) << rerun.output;
		// Frames 4 and 6 are the two. The marker is no picture and still counts, so a file's
		// presence decides here, not its contents.
		EXPECT_NE(rerun.output.find("2 of 4 frame files are already there"), std::string::npos) << rerun.output;
		EXPECT_EQ(zeltest::fileBytes(frameName(retried, 4)), "kept");
		// Frame 6 was not removed; it is compared too, to show that the rerun left it intact
		// between the two frames it filled in.
		for (long frame : {5L, 6L, 7L})
			EXPECT_EQ(zeltest::fileBytes(frameName(retried, frame)), zeltest::fileBytes(frameName(whole, frame))) << frame;

		// Nothing missing: nothing is started.
		zeltest::Outcome complete = runZelrun(shard);
		ASSERT_EQ(complete.status, 0) << complete.output;
		EXPECT_NE(complete.output.find("4 of 4 frame files are already there"), std::string::npos) << complete.output;

		zeltest::Outcome forced = runZelrun(shard + " --force");
		ASSERT_EQ(forced.status, 0) << forced.output;
		// Frame 4 held the marker until now, so equal bytes mean that --force replaced a file the
		// two runs before had kept.
		EXPECT_EQ(zeltest::fileBytes(frameName(retried, 4)), zeltest::fileBytes(frameName(whole, 4)));
		EXPECT_EQ(strayFiles(retried), std::set<std::string>{});

		// Without --shard, a sequence writes every frame, as after a change to the program.
		std::ofstream(frameName(retried, 6), std::ios::trunc) << "old";
		ASSERT_EQ(runZelrun("sequence" + options + " -o " + retried + "/f%03d.png").status, 0);
		EXPECT_EQ(zeltest::fileBytes(frameName(retried, 6)), zeltest::fileBytes(frameName(whole, 6)));
	}
}

TEST(ZelrunShards, ShardAutoReadsTheSchedulersEnvironmentAndRefusesWhatIsWrong)
{
	zeltest::Scratch scratch;
	// All cases write into the same folder. The three that succeed draw frames 7 to 9, 0 to 1 and
	// 3 to 5, which do not overlap, so none of them finds its frames already there.
	std::string options = " --frames 10" + programs(scratch)[1].options + " -o " + scratch.path("f%03d.png");
	// Worked ranges for 10 frames: task 3 with a minimum of 1 is index 2 of 3, and the split 4, 3,
	// 3 gives it frames 7 to 9. Index 1 of 4 with the split 3, 3, 2, 2 gets frames 3 to 5: the
	// longer shards come first. Status 2 stands for a refused command line.
	struct Case {
		const char *environment;
		std::string arguments;
		int status;
		const char *said;
	} cases[] = {
		{"SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_COUNT=3", "--shard auto", 0, "frames 7 to 9"},
		{"JOB_COMPLETION_INDEX=0 SHARDS=5", "--shard auto --shards-from SHARDS", 0, "frames 0 to 1"},
		{"JOB_COMPLETION_INDEX=1", "--shard auto --shards 4", 0, "frames 3 to 5"},
		{"", "--shard auto", 2, "neither SLURM_ARRAY_TASK_ID"},
		{"JOB_COMPLETION_INDEX=1", "--shard auto", 2, "--shards N"},
		{"SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_COUNT=4", "--shard auto --shards 2", 2,
			"contradicts"},
		{"SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0", "--shard auto", 2, "SLURM_ARRAY_TASK_COUNT is not set"},
		{"", "--shard 0/11", 2, "at most 10 shards"},
		{"", "--shard 2/2", 2, "outside 0 to 1"},
		{"", "--shard half", 2, "K/N"},
		{"", "--shard 0/2 --shards 2", 2, "go with --shard auto"},
		{"", "--shards 2", 2, "go with --shard"},
		{"", "--force", 2, "go with --shard"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.environment) + " " + c.arguments);
		// The caller's own scheduler variables must not leak in.
		zeltest::Outcome outcome = runZelrun("sequence " + c.arguments + options,
			std::string("env -u SLURM_ARRAY_TASK_ID -u JOB_COMPLETION_INDEX ") + c.environment);
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		EXPECT_NE(outcome.output.find(c.said), std::string::npos) << outcome.output;
	}
}

// Every name in `folder`.
std::set<std::string> strayFilesIn(const std::filesystem::path &folder)
{
	std::set<std::string> names;
	// Unlike strayFiles this leaves nothing out, and it does not descend: a folder counts as one
	// name, whatever it holds.
	for (const auto &entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}

// The shell's exit status is 0 only when both programs are found, so tests that need just ffmpeg
// are skipped as well when ffprobe is absent.
bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0; }

TEST(ZelrunJoin, NamesMissingFramesAndEncodesWhenAllAreThere)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg (and ffprobe) are not installed: apt-get install ffmpeg";
	zeltest::Scratch scratch;
	std::string frames = scratch.path("frames");
	// Frames 3 to 12, in two shards, with an odd width that the encoder pads.
	for (const char *shard : {"0/2", "1/2"})
		ASSERT_EQ(runZelrun("sequence --frames 10 --start-frame 3 --width 9 --height 6 --shader "
			+ scratch.write("plain.frag", plainShader) + " --shard " + shard + " -o " + frames + "/f%03d.png").status, 0);

	// Used twice, first with gaps and then with all frames there. The command gives no frame
	// count, so the gaps made below lie between the first frame, 3, and the last, 12, where the
	// files themselves reveal them.
	std::string join = "join -i " + frames + "/f%03d.png --fps 24 " + scratch.path("out.mp4");
	// Shard 0 holds frames 3 to 7 and shard 1 frames 8 to 12, so both lose something. Frame 5 is a
	// gap by itself, while 8 and 9 adjoin and must be reported as a range, "f008.png to" f009.png.
	std::filesystem::rename(frameName(frames, 5), scratch.path("away5.png"));
	std::filesystem::remove(frameName(frames, 8));
	std::filesystem::remove(frameName(frames, 9));
	zeltest::Outcome missing = runZelrun(join);
	// Status 1 is a failure in the work itself; a command line that is refused gives 2.
	EXPECT_EQ(missing.status, 1);
	for (const char *part : {"3 frames are missing", "f005.png", "f008.png to ", "f009.png"})
		EXPECT_NE(missing.output.find(part), std::string::npos) << part << "\n" << missing.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.mp4")));

	// Frame 5 has to be back before the shards run again, so that only 8 and 9 are left to draw.
	// Left outside, it would also appear in the list of names at the end.
	std::filesystem::rename(scratch.path("away5.png"), frameName(frames, 5));
	for (const char *shard : {"0/2", "1/2"})
		ASSERT_EQ(runZelrun("sequence --frames 10 --start-frame 3 --width 9 --height 6 --shader "
			+ scratch.path("plain.frag") + " --shard " + shard + " -o " + frames + "/f%03d.png").status, 0);
	zeltest::Outcome joined = runZelrun(join);
	ASSERT_EQ(joined.status, 0) << joined.output;
	EXPECT_NE(joined.output.find("encoded 10 of 10 frames"), std::string::npos) << joined.output;
	zeltest::Outcome probe{};
	// With -count_frames, ffprobe decodes the stream and counts what it gets, so the number comes
	// from the pictures and not from the file's header.
	FILE *pipe = popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
		"stream=nb_read_frames,width,height,r_frame_rate -of csv=p=0 " + scratch.path("out.mp4")).c_str(), "r");
	char line[256] = {};
	ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
	pclose(pipe);
	// ffprobe prints the fields in its own order, not the requested one: width, height, rate,
	// frames. The width of 9 has been padded to 10, the height of 6 is already even and stays.
	EXPECT_EQ(std::string(line), "10,6,24/1,10\n");
	// Only the video is left beside it, under its own name.
	std::set<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(scratch.folder))
		names.insert(entry.path().filename().string());
	EXPECT_EQ(names, (std::set<std::string>{"frames", "out.mp4", "plain.frag"}));
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent)
{
	std::vector<pid_t> children;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		std::string name = entry.path().filename().string();
		// Processes are the entries of /proc made of digits alone; others, such as "self" or
		// "meminfo", are passed over.
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::ifstream stat(entry.path() / "stat");
		std::string line;
		// A process can end between the listing and the reading of its file, which then gives no
		// line; it is simply skipped.
		if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
			continue;
		// The line reads "pid (name) state ppid …", and the name may itself hold spaces and
		// brackets. Only the last ')' surely ends it: "41 (a) b) S 7" leaves "S 7", and so the
		// parent 7.
		std::istringstream fields(line.substr(line.rfind(')') + 2));
		std::string state;
		pid_t ppid = 0;
		fields >> state >> ppid;
		if (ppid == parent)
			children.push_back(pid_t(std::stol(name)));
	}
	return children;
}

TEST(ZelrunJoin, CtrlCStopsFfmpegAndLeavesNoVideo)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed: apt-get install ffmpeg";
	zeltest::Scratch scratch;
	// Noise encodes slowly: 300 full-HD frames (links to one file) keep ffmpeg busy for a while.
	std::vector<uint8_t> noise(size_t(1920) * 1080 * 4);
	// A fixed start value gives the same noise in every run. The arithmetic wraps at 32 bits, as
	// unsigned types do, and the top 8 bits are taken because the low bits of such a generator
	// repeat after a short while.
	uint32_t state = 12345;
	for (uint8_t &byte : noise)
		byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
	std::filesystem::create_directories(scratch.path("frames"));
	zel::writePng(zel::RunnerImage{1920, 1080, noise}, scratch.path("frames/f000.png"), 0);
	// One picture is 1920 × 1080 × 4 = 8,294,400 bytes of pixels that hardly compress, so 300
	// copies would take over 2 GB of disk. The links take the place of one file.
	for (long frame = 1; frame < 300; ++frame)
		std::filesystem::create_hard_link(scratch.path("frames/f000.png"), frameName(scratch.path("frames"), frame));

	zeltest::Background join("join -i " + scratch.path("frames") + "/f%03d.png " + scratch.path("out.mp4"),
		scratch.path("log"));
	std::vector<pid_t> ffmpeg;
	// Looks every 10 ms, up to 500 times, so it gives up after a little more than 5 s; the check
	// that follows then fails and shows the log.
	for (int i = 0; i < 500 && ffmpeg.empty(); ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ffmpeg = childrenOf(join.pid);
	}
	ASSERT_EQ(ffmpeg.size(), 1u) << zeltest::fileBytes(scratch.path("log"));
	// Gives ffmpeg time to get into its encoding, so that the signal arrives in the middle of the
	// work and not during start-up.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	// A terminal sends Ctrl-C to the whole foreground process group, and the test does likewise.
	join.signalGroup(SIGINT);
	std::optional<int> status = join.wait(std::chrono::seconds(5));
	ASSERT_TRUE(status) << "zelrun join still ran 5 s after Ctrl-C";
	// 130 is 128 + 2, the number of SIGINT. zelrun must exit with it by itself: a process that the
	// signal killed has not "exited" and would give -1 here.
	EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 130) << zeltest::fileBytes(scratch.path("log"));
	EXPECT_TRUE(zeltest::processGone(ffmpeg[0]));
	std::set<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(scratch.folder))
		names.insert(entry.path().filename().string());
	// No half-written video may stay, neither under its final name nor under a temporary one.
	EXPECT_EQ(names, (std::set<std::string>{"frames", "log"}));
}

// Not skipped without ffmpeg: every case must fail before a video is encoded, and the complaints
// about arguments, folder and frames must come before ffmpeg is looked for.
TEST(ZelrunJoin, RefusesBadPatternsAndSaysWhenFfmpegIsMissing)
{
	zeltest::Scratch scratch;
	std::filesystem::create_directories(scratch.path("frames"));
	// 2 × 2 pixels of 4 bytes make 16. This one good frame lets the last case get past all other
	// checks, with ffmpeg as the only thing it lacks.
	zel::writePng(zel::RunnerImage{2, 2, std::vector<uint8_t>(16, 255)}, scratch.path("frames/f1.png"));
	struct Case {
		std::string arguments;
		std::string environment;
		int status;
		const char *said;
	} cases[] = {
		{"-i " + scratch.path("frames/f.png") + " out.mp4", "", 2, "holds no frame number"},
		{"-i " + scratch.path("frames/f%5d.png") + " out.mp4", "", 2, "padded with zeros"},
		{"-i " + scratch.path("frames/f%d.png") + " --fps 0 out.mp4", "", 2, "--fps"},
		{"-i " + scratch.path("nowhere/f%d.png") + " " + scratch.path("out.mp4"), "", 1, "Cannot read the folder"},
		{"-i " + scratch.path("frames/g%d.png") + " " + scratch.path("out.mp4"), "", 1, "no frame files match"},
		{"-i " + scratch.path("frames/f%d.png") + " " + scratch.path("out.mp4"), "PATH=" + scratch.path("frames"), 1,
			"needs ffmpeg, which is not installed"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.arguments);
		zeltest::Outcome outcome = runZelrun("join " + c.arguments, c.environment);
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		EXPECT_NE(outcome.output.find(c.said), std::string::npos) << outcome.output;
	}
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.mp4")));
	// The empty braces are the end iterator, so this counts the entries: the frames folder and
	// nothing else.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.folder), {}), 1);
}

// Frames 0 to 3 of 6×4 in `folder`, as f0.png to f3.png.
void writeFrames(const std::string &folder)
{
	std::filesystem::create_directories(folder);
	// 6 × 4 pixels of 4 bytes make 96. Each frame is filled with one value, 0, 40, 80 or 120, and
	// the names carry no zeros, to fit the pattern f%d.png.
	for (int i = 0; i < 4; ++i)
		zel::writePng(zel::RunnerImage{6, 4, std::vector<uint8_t>(96, uint8_t(40 * i))}, folder + "/f" + std::to_string(i) + ".png");
}

// A frame that is damaged or of another size is named, and nothing is written: the damage
// found in the frame's own first and last bytes before ffmpeg starts, a frame that does not
// decode when ffmpeg meets it.
TEST(ZelrunJoin, ADamagedFrameOrOneOfAnotherSizeIsNamedAndNothingIsWritten)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed: apt-get install ffmpeg";
	struct Case {
		const char *name;
		// Is given the path of frame 2, the third of four, and spoils it in place. Good frames
		// come before it, so there is a size and a format for it to differ from.
		std::function<void(const std::string &file)> damage;
		const char *said;
	} cases[] = {
		{"cut short", [](const std::string &file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); },
			"cut short: the PNG has no IEND chunk at its end"},
		{"another size", [](const std::string &file) {
			 // 8 × 4 pixels of 4 bytes make 128: a sound PNG that is wrong only beside its
			 // neighbours.
			 zel::writePng(zel::RunnerImage{8, 4, std::vector<uint8_t>(128, 9)}, file);
		 }, "8×4, not 6×4 as the frames before it"},
		{"not a picture", [](const std::string &file) { std::ofstream(file) << "this is no picture at all"; },
			"neither a PNG nor a JPEG file"},
		{"a JPEG among PNGs", [](const std::string &file) {
			 // The file is named .png, so -f mjpeg has to force the JPEG format, and -y lets
			 // ffmpeg replace the frame. A failed ASSERT leaves only this lambda; the test goes on
			 // with its own checks.
			 ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=s=6x4 -frames:v 1 -f mjpeg file:" + file).c_str()), 0);
		 }, "a JPEG, not a PNG as the frames before it"},
		{"a JPEG cut short", [](const std::string &file) {
			 ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=s=6x4 -frames:v 1 -f mjpeg file:" + file).c_str()), 0);
			 // A JPEG ends with its two-byte end-of-image marker, so taking off 2 bytes removes
			 // exactly that and leaves the picture data whole.
			 std::filesystem::resize_file(file, std::filesystem::file_size(file) - 2);
		 }, "cut short: the JPEG has no end-of-image marker"},
		// Whole, of the right size, but its compressed pixels do not start as a zlib stream.
		{"undecodable", [](const std::string &file) {
			 std::string bytes = zeltest::fileBytes(file);
			 // In a PNG chunk the data follows the four letters of its type, so this is the first
			 // byte of the zlib stream.
			 size_t data = bytes.find("IDAT") + 4;
			 // A zlib header must have 8 in the low four bits of its first byte, and its two bytes
			 // read as one number must divide by 31. 0xFF has 15 there, and 65535 leaves 1. The
			 // length and the IEND chunk do not change, so only decoding can find this.
			 bytes[data] = char(0xff);
			 bytes[data + 1] = char(0xff);
			 std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
		 }, "ffmpeg could not decode the frame"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new folder for each case, so that the damage of one does not reach the next.
		zeltest::Scratch scratch;
		writeFrames(scratch.path("frames"));
		c.damage(scratch.path("frames/f2.png"));
		zeltest::Outcome outcome = runZelrun("join -i " + scratch.path("frames/f%d.png") + " " + scratch.path("out.mp4"));
		EXPECT_EQ(outcome.status, 1) << outcome.output;
		EXPECT_NE(outcome.output.find(scratch.path("frames/f2.png")), std::string::npos) << outcome.output;
		EXPECT_NE(outcome.output.find(c.said), std::string::npos) << outcome.output;
		EXPECT_EQ(outcome.output.find("wrote"), std::string::npos) << outcome.output;
		EXPECT_EQ(strayFilesIn(scratch.folder), (std::set<std::string>{"frames"}));
	}
}

// join writes its video as render writes a PNG: through a symbolic link (which stays), and
// into a named pipe in place.
TEST(ZelrunJoin, WritesThroughALinkAndIntoANamedPipeAsRenderDoes)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed: apt-get install ffmpeg";
	zeltest::Scratch scratch;
	writeFrames(scratch.path("frames"));
	std::filesystem::create_directories(scratch.path("real"));
	// A relative target is resolved from the link's own folder, so this points to real/video.mkv
	// inside the scratch folder. That file does not exist yet; only its folder does.
	std::filesystem::create_symlink("real/video.mkv", scratch.path("link.mkv"));
	zeltest::Outcome linked = runZelrun("join -i " + scratch.path("frames/f%d.png") + " " + scratch.path("link.mkv"));
	EXPECT_EQ(linked.status, 0) << linked.output;
	// A finished file renamed onto this path would take the link's place, so the video has to go
	// to the link's target.
	EXPECT_TRUE(std::filesystem::is_symlink(scratch.path("link.mkv")));
	// Matroska files start with these four bytes, so a video in another format, or an empty file,
	// fails here.
	EXPECT_EQ(zeltest::fileBytes(scratch.path("real/video.mkv")).substr(0, 4), "\x1a\x45\xdf\xa3");

	ASSERT_EQ(mkfifo(scratch.path("pipe.mkv").c_str(), 0600), 0);
	std::string received;
	// Opening a named pipe waits for the other end, so the reader needs a thread of its own,
	// started before zelrun; otherwise each side would wait for the other.
	std::thread reader([&] { received = zeltest::fileBytes(scratch.path("pipe.mkv")); });
	zeltest::Outcome piped = runZelrun("join -i " + scratch.path("frames/f%d.png") + " " + scratch.path("pipe.mkv"));
	// `received` may be read only after this: the thread writes it, and its read ends when the
	// writer closes the pipe.
	reader.join();
	EXPECT_EQ(piped.status, 0) << piped.output;
	EXPECT_EQ(received.substr(0, 4), "\x1a\x45\xdf\xa3");
	struct stat status;
	// lstat looks at the path itself. It must still be the pipe, not an ordinary file put in its
	// place.
	ASSERT_EQ(lstat(scratch.path("pipe.mkv").c_str(), &status), 0);
	EXPECT_TRUE(S_ISFIFO(status.st_mode));
	EXPECT_EQ(strayFilesIn(scratch.folder), (std::set<std::string>{"frames", "link.mkv", "pipe.mkv", "real"}));
	// The link's target folder is checked too, as a temporary file could have been left beside the
	// real video.
	EXPECT_EQ(strayFilesIn(scratch.path("real")), std::set<std::string>{"video.mkv"});
}

}  // namespace
