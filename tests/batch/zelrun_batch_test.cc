// tests/batch/zelrun_batch_test.cc: zelrun batch as a user runs it: programs of every form,
// the report, a composition that hangs or dies on a program, Ctrl-C, re-runs, and the same
// bytes whatever the jobs.
#include "tests/runner/ZelrunTestSupport.h"

#include <json-c/json.h>

#include <map>
#include <sys/stat.h>

namespace {

using namespace zeltest;
namespace fs = std::filesystem;

// Runs zelrun batch as a child process on small shaders written to a scratch folder, and judges it
// by exit status, printed text, image files and report.jsonl. readReport turns that report into
// entries by id, which the tests compare with what they wrote. For the tests that kill or
// interrupt a running batch, busyComposition finds its drawing child through /proc, so that the
// signal lands in the middle of a draw. The shaders are chosen by outcome: drawn, blank, failing
// to compile, or too slow to finish.
const char *const gradient = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.5 + 0.5 * sin(iTime), 1.0); }\n";
// One colour for every pixel, which the report calls blank rather than rendered.
const char *const flat = "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.2, 0.4, 0.6, 1.0); }\n";
// Reads iDate and iMouse, which the batch sets the same for every run.
const char *const clock = "void mainImage(out vec4 c, in vec2 p) { c = vec4(fract(iDate.w / 7.0), iMouse.x / 64.0, p.y / 32.0, 1.0); }\n";
// An error on the third line of the user's file.
const char *const broken = "void mainImage(out vec4 c, in vec2 p) {\n  c = vec4(1.0);\n  c.x = undefinedThing;\n}\n";
// Minutes a frame on Mesa's llvmpipe, however many processors draw it: every pixel of a
// 128x128 frame runs a loop of 64 sines as many times as llvmpipe lets a loop run.
const char *const slow = R"(#define S4(a) x = sin(x + a); x = sin(x + a + 0.1); x = sin(x + a + 0.2); x = sin(x + a + 0.3);
#define S16(a) S4(a) S4(a + 1.0) S4(a + 2.0) S4(a + 3.0)
void mainImage(out vec4 c, in vec2 p) {
  float x = p.x;
  for (int i = 0; i < 65535; i++) {
    S16(1.0) S16(5.0) S16(9.0) S16(13.0)
  }
  c = vec4(x);
}
)";

// Builds one program as export JSON: an info object with the id, and a renderpass array holding a
// single image pass without inputs. Going through json-c escapes the quotes and line breaks of the
// code.
std::string exportOf(const std::string &id, const std::string &code)
{
	json_object *pass = json_object_new_object();
	json_object_object_add(pass, "type", json_object_new_string("image"));
	json_object_object_add(pass, "code", json_object_new_string(code.c_str()));
	json_object_object_add(pass, "inputs", json_object_new_array());
	json_object_object_add(pass, "outputs", json_object_new_array());
	json_object *passes = json_object_new_array();
	json_object_array_add(passes, pass);
	json_object *info = json_object_new_object();
	json_object_object_add(info, "id", json_object_new_string(id.c_str()));
	json_object *program = json_object_new_object();
	json_object_object_add(program, "info", info);
	json_object_object_add(program, "renderpass", passes);
	std::string text = json_object_to_json_string_ext(program, JSON_C_TO_STRING_PLAIN);
	// Each add handed its child to the parent, so this one put frees the whole tree; the text has
	// been copied by then.
	json_object_put(program);
	return text;
}

// A key that the report line lacks leaves its field empty, or false for restarted.
struct Entry {
	std::string status, message, source;
	std::vector<std::string> log, outputs;
	bool restarted = false;
};

std::vector<std::string> textsOf(json_object *array)
{
	// An absent key arrives here as a null pointer, which is not of array type, so the loop ends
	// at once and the list is empty.
	std::vector<std::string> texts;
	for (size_t i = 0; json_object_is_type(array, json_type_array) && i < json_object_array_length(array); ++i)
		texts.emplace_back(json_object_get_string(json_object_array_get_idx(array, i)));
	return texts;
}

// The report's entries by id; every line must be one.
std::map<std::string, Entry> readReport(const std::string &path)
{
	std::map<std::string, Entry> entries;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);) {
		json_object *parsed = json_tokener_parse(line.c_str());
		EXPECT_TRUE(parsed) << "not JSON: " << line;
		if (!parsed)
			continue;
		auto text = [&](const char *name) {
			json_object *value = nullptr;
			return json_object_object_get_ex(parsed, name, &value) ? std::string(json_object_get_string(value)) : "";
		};
		// These point into parsed and are not owned here, so their contents must be copied into
		// the entry before the put below. They stay null when the key is absent.
		json_object *log = nullptr, *outputs = nullptr, *restarted = nullptr;
		json_object_object_get_ex(parsed, "log", &log);
		json_object_object_get_ex(parsed, "outputs", &outputs);
		json_object_object_get_ex(parsed, "restarted", &restarted);
		// A repeated id would silently overwrite the earlier entry in the map, so it is caught
		// before the assignment.
		EXPECT_FALSE(entries.count(text("id"))) << "twice in the report: " << text("id");
		entries[text("id")] = {text("status"), text("message"), text("source"), textsOf(log), textsOf(outputs),
			restarted && json_object_get_boolean(restarted)};
		json_object_put(parsed);
	}
	return entries;
}

// The CPU time a process has used, in clock ticks; -1 once it is gone.
long cpuTicks(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(stat, line))
		return -1;
	// The second field is the command name in parentheses, which may itself hold spaces or
	// parentheses. Reading starts after the last ')' and the space behind it, so the first field
	// read is number 3.
	std::istringstream fields(line.substr(line.rfind(')') + 2));
	std::string field;
	long user = 0;
	for (int i = 3; fields >> field; ++i)
		if (i == 14) {
			// Field 14 of /proc/PID/stat is the time spent in user mode; time in the kernel is not
			// added.
			user = std::stol(field);
			break;
		}
	return user;
}

// The composition a background zelrun started, once it is busy drawing (has used a third of a
// second of CPU time since it was first seen): -1 when none came within the limit.
pid_t busyComposition(pid_t zelrun, std::chrono::seconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	// The ticks at first sight of each child, the base from which its later use is measured.
	std::map<pid_t, long> firstSeen;
	while (std::chrono::steady_clock::now() < deadline) {
		// Linux lists children under the thread that started them, so the folders of all zelrun's
		// threads are searched, not just that of the main one.
		for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(zelrun) + "/task")) {
			std::ifstream children(task.path() / "children");
			for (pid_t child; children >> child;) {
				long ticks = cpuTicks(child);
				// emplace leaves an existing value alone, so the base stays that of the first
				// sight. At 100 ticks a second the limit is 100 / 3 = 33: a child first seen at 5
				// ticks is returned once it reaches 39. One that has exited gives -1, which can't
				// pass the limit.
				auto [seen, first] = firstSeen.emplace(child, ticks);
				if (!first && ticks - seen->second > sysconf(_SC_CLK_TCK) / 3)
					return child;
			}
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return -1;
}

// Eight programs from three arguments: the folder gives gradient, broken and prog, the export
// array gives three, and the .jsonl file two, one of them unreadable. Every one must get an entry,
// even those that could not be drawn.
TEST(ZelrunBatch, EveryFormOfProgramEachWithItsLineInTheReport)
{
	Scratch scratch;
	fs::create_directories(scratch.folder / "in" / "nested" / "prog");
	scratch.write("in/gradient.glsl", gradient);
	scratch.write("in/nested/broken.glsl", broken);
	// A folder with an Image.glsl is one program and takes the folder's name, hence the id prog
	// below.
	scratch.write("in/nested/prog/Image.glsl", flat);
	scratch.write("in/nested/notes.txt", "not a program: passed over");
	// What another user may leave in a shared folder: a pipe that nobody writes to, and a link
	// back up that would loop.
	ASSERT_EQ(mkfifo(scratch.path("in/nested/trap.json").c_str(), 0644), 0);
	fs::create_directory_symlink("..", scratch.folder / "in" / "nested" / "loop");
	scratch.write("exports.json", "[" + exportOf("Site01", gradient) + ",\n" + exportOf("../../up", clock) + ",\n"
		+ R"({"info":{"id":"cubic"},"renderpass":[{"type":"cubemap","code":"","inputs":[],"outputs":[]}]}])");
	scratch.write("more.jsonl", exportOf("Line01", clock) + "\n\n{ not json\n");
	std::string out = scratch.path("out");
	Outcome run = runZelrun("batch " + scratch.path("in") + " " + scratch.path("exports.json") + " "
		+ scratch.path("more.jsonl") + " -o " + out + " --width 64 --height 32 --jobs 2");
	// The compile error and the two refusals make the status 1, though the other five programs
	// were drawn.
	EXPECT_EQ(run.status, 1) << run.output;
	EXPECT_NE(run.output.find("zelrun: batch: 8 programs: 4 rendered, 1 blank, 1 compile-error, 2 refused"), std::string::npos)
		<< run.output;

	std::map<std::string, Entry> report = readReport(out + "/report.jsonl");
	struct Expected {
		const char *id, *status, *output;
	};
	for (const Expected &expected : std::initializer_list<Expected>{
			 {"gradient", "rendered", "gradient.png"},
			 {"prog", "blank", "prog.png"},
			 {"Site01", "rendered", "Site01.png"},
			 {"_._.._up", "rendered", "_._.._up.png"},  // the site's id made a plain file name
			 {"Line01", "rendered", "Line01.png"},
			 {"broken", "compile-error", nullptr},
			 {"cubic", "refused", nullptr},
			 {"more-3", "refused", nullptr},
		 }) {
		SCOPED_TRACE(expected.id);
		ASSERT_TRUE(report.count(expected.id));
		const Entry &entry = report[expected.id];
		EXPECT_EQ(entry.status, expected.status) << entry.message;
		if (expected.output) {
			EXPECT_EQ(entry.outputs, std::vector<std::string>{expected.output});
			EXPECT_TRUE(fs::is_regular_file(out + "/" + expected.output));
		} else {
			// A program without an image must say why in its message.
			EXPECT_TRUE(entry.outputs.empty());
			EXPECT_FALSE(entry.message.empty());
		}
	}
	EXPECT_EQ(report.size(), 8u);
	ASSERT_EQ(report["broken"].log.size(), 1u);
	EXPECT_NE(report["broken"].log[0].find("Line 3: error: 'undefinedThing'"), std::string::npos) << report["broken"].log[0];
	EXPECT_NE(report["cubic"].message.find("no Image pass"), std::string::npos) << report["cubic"].message;
	EXPECT_NE(report["more-3"].message.find("not JSON"), std::string::npos);
	// Nothing written outside the output folder, whatever the ids said.
	EXPECT_FALSE(fs::exists(scratch.folder / "up.png"));

	// A re-run skips every program the report holds; a line that is no entry is said and passed over.
	std::ofstream(out + "/report.jsonl", std::ios::app) << "half a line from a batch that was killed\n";
	auto before = fs::last_write_time(out + "/gradient.png");
	Outcome again = runZelrun("batch " + scratch.path("in") + " -o " + out + " --width 64 --height 32");
	// Status 0 although broken failed the first time: skipped programs don't count as failures.
	EXPECT_EQ(again.status, 0) << again.output;
	EXPECT_NE(again.output.find("3 skipped, already in the report"), std::string::npos) << again.output;
	EXPECT_NE(again.output.find("report.jsonl line 9 is not a report entry"), std::string::npos) << again.output;
	EXPECT_EQ(fs::last_write_time(out + "/gradient.png"), before);

	// --force renders them again, into a report started anew.
	Outcome forced = runZelrun("batch " + scratch.path("in") + " -o " + out + " --width 64 --height 32 --force");
	EXPECT_EQ(forced.status, 1) << forced.output;
	// Only the folder's three programs are given this time, so three entries show that the old
	// report was replaced; appending to it would have kept the other five.
	EXPECT_EQ(readReport(out + "/report.jsonl").size(), 3u);
	EXPECT_NE(fs::last_write_time(out + "/gradient.png"), before);
}

TEST(ZelrunBatch, TheSameBytesWhateverTheJobsAndTheOrder)
{
	Scratch scratch;
	std::string a = scratch.write("a.glsl", gradient), b = scratch.write("b.glsl", clock), c = scratch.write("c.glsl", flat);
	std::string d = scratch.write("d.json", exportOf("d", clock));
	std::string options = " --width 48 --height 32 --frames 2 --mouse 20,10 --thumbnail 24x16";
	Outcome one = runZelrun("batch " + a + " " + b + " " + c + " " + d + " -o " + scratch.path("one") + " --jobs 1" + options);
	// The same four programs in reverse order on four jobs, so both the order and the sharing out
	// of the work differ from the first run.
	Outcome four = runZelrun("batch " + d + " " + c + " " + b + " " + a + " -o " + scratch.path("four") + " --jobs 4" + options);
	// Status 0 with the flat program among the four: a blank image is not a failure.
	ASSERT_EQ(one.status, 0) << one.output;
	ASSERT_EQ(four.status, 0) << four.output;
	int files = 0;
	for (const auto &entry : fs::directory_iterator(scratch.path("one"))) {
		if (entry.path().extension() != ".png")
			continue;
		++files;
		EXPECT_EQ(fileBytes(entry.path()), fileBytes(scratch.path("four/" + entry.path().filename().string())))
			<< entry.path().filename();
	}
	// Two images for each of the four programs. Without this count the loop would also pass if
	// there were nothing to compare.
	EXPECT_EQ(files, 8);

	// A warm composition draws a program as a fresh one does: the batch's frame is the one-shot
	// render's, byte for byte, the program before it notwithstanding.
	Outcome single = runZelrun("render --shader " + b + " --width 48 --height 32 --frame 1 --mouse 20,10 --date "
		"2001-01-01T00:00:00Z -o " + scratch.path("b.png"));
	ASSERT_EQ(single.status, 0) << single.output;
	// No --date here, unlike the render above: the clock shader draws from iDate, so the bytes
	// agree only if the batch's default date gives the same colour. With one job, a is drawn
	// before b.
	Outcome full = runZelrun("batch " + a + " " + b + " -o " + scratch.path("full") + " --jobs 1 --width 48 --height 32 "
		"--frame 1 --mouse 20,10");
	ASSERT_EQ(full.status, 0) << full.output;
	EXPECT_EQ(fileBytes(scratch.path("full/b.png")), fileBytes(scratch.path("b.png")));
}

TEST(ZelrunBatch, AHangingProgramTimesOutAndTheNextOneRendersInAFreshComposition)
{
	Scratch scratch;
	fs::create_directories(scratch.folder / "in");
	// The tests with one job rely on programs being taken in the order of their names, so the
	// prefixes a_ and b_ put the slow program first.
	scratch.write("in/a_slow.glsl", slow);
	scratch.write("in/b_after.glsl", gradient);
	Outcome run = runZelrun("batch " + scratch.path("in") + " -o " + scratch.path("out")
		+ " --width 128 --height 128 --jobs 1 --timeout 5");
	EXPECT_EQ(run.status, 1) << run.output;
	std::map<std::string, Entry> report = readReport(scratch.path("out/report.jsonl"));
	EXPECT_EQ(report["a_slow"].status, "timed-out") << report["a_slow"].message;
	// The restart is noted on the program that brought it about.
	EXPECT_TRUE(report["a_slow"].restarted);
	EXPECT_EQ(report["b_after"].status, "rendered") << report["b_after"].message;
	// --keep-going: the same failures, exit 0.
	Outcome kept = runZelrun("batch " + scratch.path("in") + " -o " + scratch.path("kept")
		+ " --width 128 --height 128 --jobs 1 --timeout 5 --keep-going");
	// A new output folder, since in the old one both programs would be skipped as already reported
	// and the status would be 0 for that reason.
	EXPECT_EQ(kept.status, 0) << kept.output;
}

TEST(ZelrunBatch, ACompositionThatDiesIsReportedAndStartedAgain)
{
	Scratch scratch;
	fs::create_directories(scratch.folder / "in");
	scratch.write("in/a_slow.glsl", slow);
	scratch.write("in/b_after.glsl", gradient);
	// The timeout of 120 seconds is longer than the 60 allowed for finding the composition, so the
	// kill ends the draw and not the timeout.
	Background batch("batch " + scratch.path("in") + " -o " + scratch.path("out") + " --width 128 --height 128 --jobs 1 "
		"--timeout 120", scratch.path("log"));
	pid_t composition = busyComposition(batch.pid, std::chrono::seconds(60));
	// This must stop the test: kill with a pid of -1 would signal every process that the user may
	// signal.
	ASSERT_GT(composition, 0);
	kill(composition, SIGKILL);
	std::optional<int> status = batch.wait(std::chrono::seconds(60));
	// An empty status means that the batch did not end in time; stopping here keeps the
	// dereference below valid.
	ASSERT_TRUE(status);
	EXPECT_EQ(WEXITSTATUS(*status), 1) << fileBytes(scratch.path("log"));
	std::map<std::string, Entry> report = readReport(scratch.path("out/report.jsonl"));
	EXPECT_EQ(report["a_slow"].status, "crashed");
	// Signal 9 is SIGKILL, so the message names the signal sent above and not some other failure.
	EXPECT_NE(report["a_slow"].message.find("killed by signal 9"), std::string::npos) << report["a_slow"].message;
	EXPECT_TRUE(report["a_slow"].restarted);
	EXPECT_EQ(report["b_after"].status, "rendered") << report["b_after"].message;
}

TEST(ZelrunBatch, CtrlCStopsPromptlyWithTheReportCompleteSoFar)
{
	Scratch scratch;
	fs::create_directories(scratch.folder / "in");
	scratch.write("in/a_quick.glsl", gradient);
	scratch.write("in/b_slow.glsl", slow);
	scratch.write("in/c_never.glsl", flat);
	Background batch("batch " + scratch.path("in") + " -o " + scratch.path("out") + " --width 128 --height 128 --jobs 1 "
		"--timeout 120", scratch.path("log"));
	// Waits until the quick program has its image, so that the composition found busy next is
	// working on b_slow.
	ASSERT_TRUE(waitForFile(scratch.path("out/a_quick.png"), std::chrono::seconds(60)));
	ASSERT_GT(busyComposition(batch.pid, std::chrono::seconds(60)), 0);
	auto interrupted = std::chrono::steady_clock::now();
	// Signals the whole process group, as a terminal does on Ctrl-C, so the signal is not zelrun's
	// alone.
	batch.signalGroup(SIGINT);
	std::optional<int> status = batch.wait(std::chrono::seconds(20));
	ASSERT_TRUE(status);
	// Not the program's timeout: the hurried stop of a composition busy in a draw.
	EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));
	// The shell's convention for a process ended by a signal: 128 + 2 for SIGINT.
	EXPECT_EQ(WEXITSTATUS(*status), 130);
	std::string log = fileBytes(scratch.path("log"));
	EXPECT_NE(log.find("interrupted, the rest not rendered"), std::string::npos) << log;
	std::map<std::string, Entry> report = readReport(scratch.path("out/report.jsonl"));
	// Neither the interrupted b_slow nor the unstarted c_never has an entry, so a later run into
	// the same folder would not skip them.
	EXPECT_EQ(report.size(), 1u);
	EXPECT_EQ(report["a_quick"].status, "rendered");
}

TEST(ZelrunBatch, TheShaderCacheFolderIsMadeAndFilledByTheCompositions)
{
	Scratch scratch;
	std::string program = scratch.write("p.glsl", gradient);
	// Neither of the two levels exists yet, so the batch has to make the parent as well.
	std::string cache = scratch.path("cache/nested");
	Outcome run = runZelrun("batch " + program + " -o " + scratch.path("out") + " --width 16 --height 8 --shader-cache " + cache);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(readReport(scratch.path("out/report.jsonl"))["p"].status, "rendered");
	size_t entries = 0;
	// The search goes through all subfolders and counts regular files only, so it doesn't depend
	// on how the driver lays out its cache. It throws if the folder was not made.
	for (auto &entry : fs::recursive_directory_iterator(cache))
		entries += entry.is_regular_file();
	EXPECT_GT(entries, 0u) << "the driver kept nothing in " << cache;
}

TEST(ZelrunBatch, MistakesAreRefusedBeforeAnythingRenders)
{
	Scratch scratch;
	std::string program = scratch.write("p.glsl", flat);
	fs::create_directories(scratch.path("empty"));
	scratch.write("empty/notes.txt", "no program here");
	std::string out = " -o " + scratch.path("out");
	fs::create_directories(scratch.path("everyone"));
	// Set separately because the umask applies when a folder is created, and would usually take
	// away the write permission for others that this case needs.
	fs::permissions(scratch.path("everyone"), fs::perms(0777));
	struct Case {
		std::string arguments;
		int status;
		const char *says;
	};
	// Status 2 goes with an option whose value is refused, status 1 with paths that fail: an input
	// that is missing or holds no program, or an output folder that can't be written. In the case
	// with -o set to the program, a file stands where the folder should be.
	for (const Case &mistake : std::vector<Case>{
			 {"batch " + scratch.path("missing.glsl") + out, 1, "there is no such file or folder"},
			 {"batch " + scratch.path("empty") + out, 1, "No program was found"},
			 {"batch " + program + out + " --thumbnail 10", 2, "--thumbnail must be WxH"},
			 {"batch " + program + out + " --thumbnail 900x10", 2, "no larger than the rendered image"},
			 {"batch " + program + out + " --jobs 0", 2, "--jobs must be between 1 and"},
			 {"batch " + program + out + " --frames 0", 2, "--frames must be between 1 and"},
			 {"batch " + program + out + " --date yesterday", 2, "--date must be an ISO 8601 date-time"},
			 {"batch " + program + out + " --mouse 1,2,3", 2, "--mouse must be X,Y or X,Y,CX,CY"},
			 {"batch " + program + " -o " + program, 1, "Cannot write in the output folder"},
			 {"batch " + program + out + " --shader-cache " + scratch.path("everyone"), 2, "is writable by every user"},
			 {"batch " + program + out + " --shader-cache " + program, 2, "is not a folder"},
		 }) {
		SCOPED_TRACE(mistake.arguments);
		Outcome run = runZelrun(mistake.arguments);
		EXPECT_EQ(run.status, mistake.status) << run.output;
		EXPECT_NE(run.output.find(mistake.says), std::string::npos) << run.output;
	}
	// Most cases name a valid program beside the mistake, so an image here would mean that drawing
	// began before the arguments had been checked.
	EXPECT_FALSE(fs::exists(scratch.path("out/p.png")));
}

}  // namespace
