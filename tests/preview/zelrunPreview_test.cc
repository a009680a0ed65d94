// tests/preview/zelrunPreview_test.cc: `zelrun preview` as a user runs it, on a program file
// written for the test, checked through a real HTTP client: the token, the page, the frame
// stream, the controls, and the program edited while it runs.
#include "runner/ZelRunnerPicture.h"

#include "runner/audio/ZelAudioDecode.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char *movingProgram = "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n"
							"{\n"
							"\tfragColor = vec4(fract(iTime), 0.5, 0.0, 1.0);\n"
							"}\n";
// The mistake is on line 3 of the file.
const char *brokenProgram = "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n"
							"{\n"
							"\tfragColor = vec4(notDeclaredAnywhere, 1.0);\n"
							"}\n";

void writeFile(const std::filesystem::path &path, const std::string &text)
{
	// As an editor saves: a new file renamed over the old one.
	std::filesystem::path temporary = path.string() + ".saving";
	std::ofstream(temporary, std::ios::binary) << text;
	std::filesystem::rename(temporary, path);
}

std::string readFile(const std::filesystem::path &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), {});
}

// A JSON string for `text` (which has no quotes, backslashes or control characters other
// than tabs and line ends).
std::string jsonText(const std::string &text)
{
	std::string json = "\"";
	for (char c : text)
		json += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
	return json + "\"";
}

// The JPEG parts of a multipart stream, as they come.
std::vector<std::string> framesIn(const std::string &stream)
{
	std::vector<std::string> frames;
	static const std::regex header("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: (\\d+)\r\n\r\n");
	for (std::sregex_iterator match(stream.begin(), stream.end(), header), end; match != end; ++match) {
		size_t start = size_t(match->position() + match->length()), size = std::stoul((*match)[1].str());
		if (start + size <= stream.size())
			frames.push_back(stream.substr(start, size));
	}
	return frames;
}

class ZelrunPreview : public testing::Test {
protected:
	void SetUp() override
	{
		folder = std::filesystem::temp_directory_path() / ("zelrun-preview-" + std::to_string(getpid()));
		std::filesystem::create_directories(folder);
		program = folder / "wave.glsl";
		writeFile(program, programText());

		// A connection the server resets fails the request rather than killing the test.
		signal(SIGPIPE, SIG_IGN);
		int out[2];
		ASSERT_EQ(pipe(out), 0);
		child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			// Gone with the test however it ends: left behind, it would hold the runner's output
			// open and keep it waiting for the test at its time limit.
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			dup2(out[1], 1);
			close(out[0]);
			close(out[1]);
			execl(ZELRUN, ZELRUN, "preview", "--shader", program.c_str(), "--port", "0", "--fps", "20", "--width", "32",
				"--height", "24", static_cast<char *>(nullptr));
			_exit(127);
		}
		close(out[1]);
		// The address is the first line printed.
		std::string line;
		char c;
		pollfd item{out[0], POLLIN, 0};
		while (line.find('\n') == std::string::npos && poll(&item, 1, 60000) > 0 && read(out[0], &c, 1) == 1)
			line += c;
		close(out[0]);
		std::smatch match;
		ASSERT_TRUE(std::regex_search(line, match, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})\n$")))
			<< "printed: " << line;
		port = std::stoi(match[1].str());
		token = match[2].str();
	}

	// The program the preview starts with.
	virtual std::string programText() const { return movingProgram; }

	void TearDown() override
	{
		if (child > 0) {
			kill(child, SIGINT);
			int status = 0;
			waitpid(child, &status, 0);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "status " << status;
		}
		std::filesystem::remove_all(folder);
	}

	httplib::Client client() const
	{
		// Every answer here takes milliseconds, the 4 MiB body's too: a server that leaves the
		// client waiting fails the test in seconds rather than at the test runner's limit.
		httplib::Client client("127.0.0.1", port);
		client.set_connection_timeout(5, 0);
		client.set_read_timeout(10, 0);
		client.set_write_timeout(10, 0);
		return client;
	}
	std::string withToken(const std::string &path) const { return path + "?token=" + token; }

	// Reads the stream until it has delivered `count` frames (or 30 s have passed).
	std::vector<std::string> streamFrames(size_t count)
	{
		std::string received;
		std::vector<std::string> frames;
		auto deadline = std::chrono::steady_clock::now() + 30s;
		client().Get(withToken("/stream").c_str(), [&](const char *data, size_t length) {
			received.append(data, length);
			frames = framesIn(received);
			return frames.size() < count && std::chrono::steady_clock::now() < deadline;
		});
		return frames;
	}

	// A picture's pixel as the runner's picture reader decodes it: [r, g, b, a].
	std::array<int, 4> pixelOf(const std::string &picture, uint32_t x, uint32_t y) const
	{
		std::filesystem::path path = folder / "picture";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << picture;
		zel::RunnerImage image = zel::readPicture(path);
		if (x >= image.width || y >= image.height)
			return {-1, -1, -1, -1};
		const uint8_t *pixel = &image.rgba[(size_t(y) * image.width + x) * 4];
		return {pixel[0], pixel[1], pixel[2], pixel[3]};
	}

	// Polls /errors until `done` holds for its body, for up to 30 s; the last body.
	std::string waitForErrors(const std::function<bool(const std::string &)> &done)
	{
		std::string body;
		for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
			auto response = client().Get(withToken("/errors").c_str());
			if (response && response->status == 200 && done(body = response->body))
				break;
			std::this_thread::sleep_for(100ms);
		}
		return body;
	}

	std::filesystem::path folder, program;
	pid_t child = -1;
	int port = 0;
	std::string token;
};

TEST_F(ZelrunPreview, EveryAddressNeedsTheToken)
{
	std::string wrong = token;
	wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
	for (std::string path : {"/", "/stream", "/state", "/program", "/frame.png", "/preview.js", "/nothing"}) {
		SCOPED_TRACE(path);
		for (std::string query : {std::string(), std::string("?token="), "?token=" + wrong, "?token=" + token.substr(1)}) {
			auto response = client().Get((path + query).c_str());
			ASSERT_TRUE(response);
			EXPECT_EQ(response->status, 403) << query;
		}
	}
	for (auto [path, body] : {std::pair{"/set", R"({"name":"alpha","value":"keep"})"},
			 std::pair{"/mouse", R"({"x":1,"y":1,"down":true})"}, std::pair{"/program", R"({"text":"","save":true})"}}) {
		auto post = client().Post(path, body, "application/json");
		ASSERT_TRUE(post);
		EXPECT_EQ(post->status, 403) << path;
	}
	EXPECT_EQ(readFile(program), movingProgram);
	// Only the embedded files and the endpoints are there, even with the token.
	auto missing = client().Get(withToken("/../../etc/passwd").c_str());
	ASSERT_TRUE(missing);
	EXPECT_NE(missing->status, 200);
}

TEST_F(ZelrunPreview, ThePageLoadsAndTheStreamDeliversFramesThatChange)
{
	auto page = client().Get(withToken("/").c_str());
	ASSERT_TRUE(page);
	EXPECT_EQ(page->status, 200);
	EXPECT_NE(page->body.find("<img id=\"image\""), std::string::npos);
	EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
	// What the page loads, as a browser asks for it: relative to the page, with what the
	// page itself wrote in the address.
	static const std::regex reference(R"re((?:src|href)="([^"]+)")re");
	int references = 0;
	for (std::sregex_iterator match(page->body.begin(), page->body.end(), reference), end; match != end; ++match) {
		std::string path = "/" + (*match)[1].str();
		SCOPED_TRACE(path);
		auto response = client().Get(path.c_str());
		ASSERT_TRUE(response);
		EXPECT_EQ(response->status, 200);
		++references;
	}
	EXPECT_EQ(references, 2);

	std::vector<std::string> frames = streamFrames(4);
	ASSERT_GE(frames.size(), 4u);
	for (const std::string &frame : frames) {
		EXPECT_EQ(frame.substr(0, 3), "\xff\xd8\xff");
		// (fract(iTime), 0.5, 0, 1): nearly so after JPEG, in the right channels.
		std::array<int, 4> middle = pixelOf(frame, 16, 12);
		EXPECT_NEAR(middle[1], 128, 4);
		EXPECT_LE(middle[2], 4);
		EXPECT_EQ(middle[3], 255);
	}
	// fract(iTime) moves between frames at 20 per second.
	EXPECT_NE(frames.front(), frames.back());
	// A still frame is a PNG with the exact pixels.
	auto still = client().Get(withToken("/frame.png").c_str());
	ASSERT_TRUE(still && still->status == 200);
	EXPECT_EQ(still->get_header_value("Content-Type"), "image/png");
	EXPECT_EQ(still->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
	std::array<int, 4> exact = pixelOf(still->body, 16, 12);
	EXPECT_TRUE(exact[1] == 127 || exact[1] == 128) << exact[1];
	EXPECT_EQ(exact[2], 0);
	EXPECT_EQ(exact[3], 255);

	auto controls = client().Get(withToken("/controls").c_str());
	ASSERT_TRUE(controls);
	EXPECT_NE(controls->body.find(R"("name":"alpha")"), std::string::npos);
	EXPECT_EQ(controls->body.find(R"("name":"shader")"), std::string::npos);
	EXPECT_EQ(controls->body.find(R"("name":"channel0")"), std::string::npos);
}

TEST_F(ZelrunPreview, ValuesAreCheckedBeforeTheyAreSetAndPauseStopsTime)
{
	struct Case {
		std::string path, body;
		int status;
	};
	const Case cases[] = {
		{"/set", R"({"name":"alpha","value":"keep"})", 200},
		{"/set", R"({"name":"date","value":800000000.5})", 200},
		{"/set", R"({"name":"date","value":null})", 200},
		{"/set", R"({"name":"date","value":"yesterday"})", 400},
		// The mouse inputs follow the pointer on the image, not values set one by one.
		{"/set", R"({"name":"mouseX","value":4.5})", 400},
		{"/set", R"({"name":"alpha","value":"sideways"})", 400},
		{"/set", R"({"name":"width","value":"wide"})", 400},
		{"/set", R"({"name":"width","value":0})", 400},
		{"/set", R"({"name":"noSuchInput","value":1})", 400},
		{"/set", R"({"name":"shader","value":"void main(){}"})", 400},
		{"/set", R"({"name":"time","value":3})", 400},
		{"/set", R"({"name":"alpha")", 400},
		{"/set", "[1,2]", 400},
		{"/set", "", 400},
		{"/mouse", R"({"x":3,"y":4.5,"down":true})", 200},
		{"/mouse", "{\"x\":3,\"y\":4.5,\"down\":false}\n", 200},
		{"/mouse", R"({"x":3,"y":4.5,"down":false} {})", 400},
		{"/mouse", R"({"x":3,"y":4.5})", 400},
		{"/mouse", R"({"x":"3","y":4.5,"down":true})", 400},
		{"/mouse", R"({"x":1e300,"y":4.5,"down":true})", 400},
		{"/mouse", R"({"x":3,"y":4,"down":1})", 400},
		{"/mouse", "{\"x\":3,", 400},
		{"/program", R"({"text":5})", 400},
		{"/program", R"({"text":"void main(){}","save":"yes"})", 400},
		{"/program", R"({"text":"a\u0000b"})", 400},
		{"/program", R"({"save":true})", 400},
		{"/program", "{\"text\":\"" + std::string((1u << 20) + 1, 'x') + "\"}", 413},
		// More than any request may carry: refused before it is read.
		{"/program", "{\"text\":\"" + std::string(4u << 20, 'x') + "\"}", 413},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path + " " + c.body.substr(0, 80));
		auto response = client().Post(withToken(c.path).c_str(), c.body, "application/json");
		ASSERT_TRUE(response);
		EXPECT_EQ(response->status, c.status) << response->body;
		if (c.status != 200 && c.body.size() < (2u << 20)) {
			EXPECT_NE(response->body.find("\"error\""), std::string::npos) << response->body;
		}
	}

	auto pause = client().Post(withToken("/pause").c_str(), "", "application/json");
	ASSERT_TRUE(pause && pause->status == 200);
	std::this_thread::sleep_for(200ms);
	auto before = client().Get(withToken("/state").c_str());
	std::this_thread::sleep_for(500ms);
	auto after = client().Get(withToken("/state").c_str());
	ASSERT_TRUE(before && after);
	EXPECT_NE(before->body.find(R"("playing":false)"), std::string::npos) << before->body;
	// The measured rate keeps falling while nothing renders; the time and frame stand still.
	static const std::regex measured(R"("measuredFps":[^,]*,)");
	EXPECT_EQ(std::regex_replace(before->body, measured, ""), std::regex_replace(after->body, measured, ""));
	// A stream opened while nothing renders gets the frame there is at once.
	EXPECT_EQ(streamFrames(1).size(), 1u);
	// Still answering after all of that.
	auto frame = client().Get(withToken("/frame.png").c_str());
	ASSERT_TRUE(frame);
	EXPECT_EQ(frame->status, 200);
}

TEST_F(ZelrunPreview, ABrokenSaveShowsItsLineAndAFixedSaveClearsIt)
{
	EXPECT_EQ(waitForErrors([](const std::string &) { return true; }).find("\"errors\":[]") != std::string::npos, true);
	auto good = client().Get(withToken("/frame.png").c_str());
	ASSERT_TRUE(good && good->status == 200);

	writeFile(program, brokenProgram);
	std::string broken = waitForErrors([](const std::string &body) { return body.find("\"line\":") != std::string::npos; });
	EXPECT_NE(broken.find("\"line\":3"), std::string::npos) << broken;
	EXPECT_NE(broken.find("wave.glsl"), std::string::npos) << broken;
	EXPECT_NE(broken.find("notDeclaredAnywhere"), std::string::npos) << broken;
	// The last good image is still there to see.
	auto kept = client().Get(withToken("/frame.png").c_str());
	ASSERT_TRUE(kept);
	EXPECT_EQ(kept->status, 200);

	// A save that is not text at all is said so, and stays said while the frames go on.
	writeFile(program, std::string("void main()\0{}", 14));
	std::string unreadable = waitForErrors([](const std::string &body) { return body.find("zero byte") != std::string::npos; });
	EXPECT_NE(unreadable.find("zero byte"), std::string::npos) << unreadable;
	std::this_thread::sleep_for(300ms);
	EXPECT_NE(waitForErrors([](const std::string &) { return true; }).find("zero byte"), std::string::npos);

	writeFile(program, movingProgram);
	std::string fixed = waitForErrors([](const std::string &body) { return body.find("\"errors\":[]") != std::string::npos; });
	EXPECT_NE(fixed.find("\"errors\":[]"), std::string::npos) << fixed;
	EXPECT_GE(streamFrames(2).size(), 2u);
}

// The page's Save writes the file whole (a new file renamed over it, with its permissions),
// and the watch that then sees the file change neither sets it again nor, once the page has
// applied a newer text, brings the saved one back.
TEST_F(ZelrunPreview, ASaveFromThePageIsWrittenWholeAndTheWatchDoesNotSetItAgain)
{
	std::filesystem::permissions(program, std::filesystem::perms(0640));
	auto save = client().Post(withToken("/program").c_str(), "{\"text\":" + jsonText(brokenProgram) + ",\"save\":true}",
		"application/json");
	ASSERT_TRUE(save);
	EXPECT_EQ(save->status, 200) << save->body;
	EXPECT_EQ(readFile(program), brokenProgram);
	EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms(0640));
	// Nothing is left beside it.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
	auto apply = client().Post(withToken("/program").c_str(), "{\"text\":" + jsonText(movingProgram) + "}", "application/json");
	ASSERT_TRUE(apply);
	EXPECT_EQ(apply->status, 200) << apply->body;

	// Time for the watch to have seen the save.
	std::this_thread::sleep_for(1500ms);
	auto first = client().Get(withToken("/program").c_str());
	ASSERT_TRUE(first);
	EXPECT_NE(first->body.find("fract(iTime)"), std::string::npos) << first->body;
	EXPECT_EQ(readFile(program), brokenProgram);
	std::string errors = waitForErrors([](const std::string &body) { return body.find("\"errors\":[]") != std::string::npos; });
	EXPECT_NE(errors.find("\"errors\":[]"), std::string::npos) << errors;
	auto state = client().Get(withToken("/state").c_str());
	ASSERT_TRUE(state);
	EXPECT_NE(state->body.find("\"source\":\"page\""), std::string::npos) << state->body;
	// And nothing goes round again: the program stays as it is.
	std::this_thread::sleep_for(500ms);
	auto second = client().Get(withToken("/program").c_str());
	ASSERT_TRUE(second);
	EXPECT_EQ(first->body, second->body);
}

// Save writes a regular file only, by the rule of every output: the program file that is (or
// links to) a named pipe or a device is refused with the reason, on the page, and left as it
// is; another user's link in a sticky folder that every user may write is not followed.
TEST_F(ZelrunPreview, SaveWritesOnlyARegularFileAndLeavesAnythingElseAsItIs)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "run as root, to make a device node and another user's link";
	std::filesystem::path victim = folder / "victim.glsl";
	struct Case {
		const char *name;
		std::function<void()> plant;
		const char *said;
		mode_t kind;  // of what the link or name leads to afterwards
	} cases[] = {
		{"a link to a device", [&] {
			 ASSERT_EQ(mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
			 std::filesystem::create_symlink(folder / "null", program);
		 }, "which is a character device; only a regular file is written here", S_IFCHR},
		{"a named pipe", [&] { ASSERT_EQ(mkfifo(program.c_str(), 0644), 0); }, "it is a named pipe; only a regular file",
			S_IFIFO},
		{"a link to a named pipe", [&] {
			 ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
			 std::filesystem::create_symlink(folder / "pipe", program);
		 }, "which is a named pipe; only a regular file", S_IFIFO},
		{"another user's link in a sticky folder", [&] {
			 std::ofstream(victim) << "precious";
			 std::filesystem::create_symlink(victim, program);
			 ASSERT_EQ(lchown(program.c_str(), 65534, 65534), 0);
			 ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
		 }, "is a symbolic link of another user (uid 65534)", S_IFREG},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove(program);
		c.plant();
		auto save = client().Post(withToken("/program").c_str(), "{\"text\":" + jsonText(brokenProgram) + ",\"save\":true}",
			"application/json");
		ASSERT_TRUE(save);
		EXPECT_EQ(save->status, 500) << save->body;
		EXPECT_NE(save->body.find(c.said), std::string::npos) << save->body;
		struct stat status;
		ASSERT_EQ(stat(program.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & S_IFMT, c.kind);
		if (c.kind == S_IFREG) {
			EXPECT_EQ(readFile(victim), "precious");
		}
		ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
		for (const char *name : {"null", "pipe", "victim.glsl"})
			std::filesystem::remove(folder / name);
	}
	// Nothing is left beside it.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
	std::filesystem::remove(program);
	writeFile(program, movingProgram);
}

// Keys and passes the page sends are checked before they reach the render loop: a key code
// from 0 to 255 with a Boolean, a pass the program has.
TEST_F(ZelrunPreview, KeysAndPassesThePageSendsAreChecked)
{
	struct Case {
		const char *path, *body;
		int status;
		const char *said;
	} cases[] = {
		{"/key", R"({"code": 65, "down": true})", 200, ""},
		{"/key", R"({"code": 65, "down": false})", 200, ""},
		{"/key", R"({"code": 256, "down": true})", 400, "from 0 to 255"},
		{"/key", R"({"code": -1, "down": true})", 400, "from 0 to 255"},
		{"/key", R"({"code": 6.5, "down": true})", 400, "key code"},
		{"/key", R"({"code": 65, "down": 1})", 400, "Boolean"},
		{"/key", R"({"code": 65})", 400, "Boolean"},
		{"/key", R"([65, true])", 400, "JSON object"},
		{"/program", R"({"text": "", "pass": "Buffer A"})", 400, "no pass Buffer A"},
		{"/program", R"({"text": "", "pass": 3})", 400, "perhaps a text"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " " + c.body);
		auto response = client().Post(withToken(c.path).c_str(), c.body, "application/json");
		ASSERT_TRUE(response);
		EXPECT_EQ(response->status, c.status) << response->body;
		EXPECT_NE(response->body.find(c.said), std::string::npos) << response->body;
	}
	// The program of one file is one pass, the Image pass, with its file.
	auto program = client().Get(withToken("/program").c_str());
	ASSERT_TRUE(program);
	EXPECT_NE(program->body.find(R"("passes":[{"name":"Image")"), std::string::npos) << program->body;
	EXPECT_NE(program->body.find("wave.glsl"), std::string::npos) << program->body;
}

}  // namespace

// The program's options are read and checked before anything is served, as render checks
// them: a mistake ends the preview with status 2 (usage) or 1 (input) and its reason.
TEST(ZelrunPreviewOptions, AProgramThatCannotBeUsedEndsThePreviewBeforeItServes)
{
	std::filesystem::path folder =
		std::filesystem::temp_directory_path() / ("zelrun-preview-options-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder / "passes");
	std::ofstream(folder / "wave.glsl") << movingProgram;
	std::ofstream(folder / "passes" / "Image.glsl") << movingProgram;
	std::ofstream(folder / "passes" / "channels.json") << R"({"Image": {"0": "missing.png"}})";
	std::string wave = (folder / "wave.glsl").string(), passes = (folder / "passes").string();
	struct Case {
		std::string arguments;
		int status;
		const char *said;
	} cases[] = {
		{"--shader '" + wave + "' --shadertoy '" + passes + "'", 2, "--shader or --shadertoy, not both"},
		{"--shader '" + wave + "' --date yesterday", 2, "--date must be an ISO 8601 date-time"},
		{"--shader '" + wave + "' --alpha sometimes", 2, "--alpha"},
		{"--shader '" + wave + "' --channel0 '" + (folder / "none.png").string() + "'", 1, "cannot use it as a picture"},
		{"--shadertoy '" + passes + "'", 1, "reads the texture missing.png, which is not in"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.arguments);
		std::string command = std::string(ZELRUN) + " preview --port 0 " + c.arguments + " 2>&1";
		FILE *output = popen(command.c_str(), "r");
		ASSERT_NE(output, nullptr);
		std::string text;
		std::array<char, 512> buffer{};
		while (fgets(buffer.data(), int(buffer.size()), output))
			text += buffer.data();
		int status = pclose(output);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), c.status) << text;
		EXPECT_NE(text.find(c.said), std::string::npos) << text;
		EXPECT_EQ(text.find("http://"), std::string::npos) << text;
	}
	std::filesystem::remove_all(folder);
}

// The server is a module beside zelrun: a zelrun copied without it says what is missing.
TEST(ZelrunPreviewModule, AZelrunWithoutItsPreviewModuleSaysWhatIsMissing)
{
	std::filesystem::path folder =
		std::filesystem::temp_directory_path() / ("zelrun-no-module-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder);
	std::filesystem::copy_file(ZELRUN, folder / "zelrun");
	std::string command = (folder / "zelrun").string() + " preview --port 0 2>&1";
	FILE *output = popen(command.c_str(), "r");
	ASSERT_NE(output, nullptr);
	std::string text;
	std::array<char, 512> buffer{};
	while (fgets(buffer.data(), int(buffer.size()), output))
		text += buffer.data();
	int status = pclose(output);
	std::filesystem::remove_all(folder);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_NE(text.find("The preview needs zelrun-preview.so beside zelrun"), std::string::npos) << text;
}

// A program with a Sound pass: the page gets its sound, the site's 180 s of it, to play from the
// frames' time; a program without one has none to get.
class ZelrunPreviewSound : public ZelrunPreview {
protected:
	std::string programText() const override
	{
		return "void mainImage(out vec4 c, in vec2 f) { c = vec4(fract(iTime), 0.0, 0.0, 1.0); }\n"
			   "vec2 mainSound(int samp, float time) { return vec2(0.5 * sin(6.2831853 * 440.0 * time)); }\n";
	}
};

TEST_F(ZelrunPreviewSound, ThePageGetsTheSoundPassToPlayWithTheFrames)
{
	auto state = client().Get(withToken("/state").c_str());
	ASSERT_TRUE(state);
	EXPECT_NE(state->body.find("\"sound\":true"), std::string::npos) << state->body;
	auto page = client().Get(withToken("/").c_str());
	ASSERT_TRUE(page);
	EXPECT_NE(page->body.find("<audio id=\"sound\""), std::string::npos);
	EXPECT_NE(page->body.find("id=\"mute\""), std::string::npos);
	httplib::Client slow = client();
	slow.set_read_timeout(60, 0);
	auto wav = slow.Get(withToken("/sound.wav").c_str());
	ASSERT_TRUE(wav);
	ASSERT_EQ(wav->status, 200) << wav->body;
	EXPECT_EQ(wav->get_header_value("Content-Type"), "audio/wav");
	std::filesystem::path file = folder / "sound.wav";
	std::ofstream(file, std::ios::binary) << wav->body;
	zel::DecodedAudio sound = zel::decodeAudioFile(file, 44100, 2);
	EXPECT_EQ(sound.frames(), 7938000);
	// 440 Hz: 880 crossings of zero a second, either way.
	int crossings = 0;
	for (size_t n = 1; n < 44100; ++n)
		crossings += (sound.samples[2 * n - 2] < 0) != (sound.samples[2 * n] < 0);
	EXPECT_NEAR(crossings, 880, 2);
}

TEST_F(ZelrunPreview, AProgramWithoutSoundHasNoneToGet)
{
	auto state = client().Get(withToken("/state").c_str());
	ASSERT_TRUE(state);
	EXPECT_EQ(state->body.find("\"sound\""), std::string::npos) << state->body;
	auto wav = client().Get(withToken("/sound.wav").c_str());
	ASSERT_TRUE(wav);
	EXPECT_EQ(wav->status, 404);
}
