// zelrun --shader-cache DIR against the real shadertoy composition and Mesa: the folders it
// refuses, and two tasks compiling one program into the same fresh folder at once.
#include "ZelrunTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sys/stat.h>

namespace {

using zeltest::runZelrun;

// A program whose compile takes Mesa about a second here: long enough that two tasks started
// together are both compiling it at the same time.
std::string slowProgram()
{
	std::string text = "float h(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }\n"
		"void mainImage(out vec4 o, in vec2 f) {\n\tvec2 uv = f / iResolution.xy;\n\tvec3 c = vec3(0.0);\n";
	for (int k = 1; k < 64; ++k) {
		std::string n = std::to_string(k) + ".0";
		text += "\tc += vec3(h(uv * " + n + " + 0.37), h(uv.yx * " + n + " - 0.11), h(uv + " + n + ")) * sin(" + n
			+ " * uv.x + iTime);\n";
	}
	return text + "\to = vec4(c / 64.0, 1.0);\n}\n";
}

// The cache's entries (not its index) and the time each was last written.
std::map<std::string, std::filesystem::file_time_type> entriesOf(const std::filesystem::path &folder)
{
	std::map<std::string, std::filesystem::file_time_type> entries;
	std::error_code error;
	for (auto &entry : std::filesystem::recursive_directory_iterator(folder, error))
		if (entry.is_regular_file() && entry.path().filename() != "index")
			entries[entry.path().string()] = entry.last_write_time();
	return entries;
}

TEST(ZelrunShaderCache, FoldersThatCannotBeTrustedOrWrittenAreRefusedBeforeRendering)
{
	zeltest::Scratch scratch;
	scratch.write("file", "");
	std::filesystem::create_directories(scratch.folder / "everyone");
	std::filesystem::permissions(scratch.folder / "everyone", std::filesystem::perms(0777));
	std::filesystem::create_directories(scratch.folder / "inner" / "mesa_shader_cache");
	std::filesystem::permissions(scratch.folder / "inner" / "mesa_shader_cache", std::filesystem::perms(0777));
	std::filesystem::create_directories(scratch.folder / "theirs");
	bool asRoot = geteuid() == 0;
	if (asRoot) {
		ASSERT_EQ(chown(scratch.path("theirs").c_str(), 65534, 65534), 0);
	}

	struct Case {
		std::string folder;
		std::string message;
	};
	std::vector<Case> cases = {
		{"''", "--shader-cache needs a folder"},
		{scratch.path("file"), scratch.path("file") + " is not a folder"},
		{scratch.path("file") + "/below", "cannot be made: Not a directory"},
		{scratch.path("everyone"), scratch.path("everyone") + " is writable by every user"},
		{scratch.path("inner"), scratch.path("inner/mesa_shader_cache") + " is writable by every user"},
	};
	if (asRoot)
		cases.push_back({scratch.path("theirs"), scratch.path("theirs") + " belongs to another user"});
	for (const Case &c : cases) {
		auto outcome = runZelrun("render --width 8 --height 8 --shader-cache " + c.folder + " -o " + scratch.path("out.png"));
		EXPECT_EQ(outcome.status, 2) << c.folder << ": " << outcome.output;
		EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.folder << ": " << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png"))) << c.folder;
	}
}

// Two tasks of an array start at once on a program the folder has never seen; both succeed
// with the same bytes, and the entries they leave are what a third task reads: it writes none
// again. Mesa's own switches in the environment, which would turn the cache off, give way to
// the option.
TEST(ZelrunShaderCache, TwoTasksCompilingOneProgramTogetherBothSucceedAndAgree)
{
	zeltest::Scratch scratch;
	std::string program = scratch.write("slow.glsl", slowProgram());
	std::string cache = scratch.path("farm/cache");
	auto render = [&](const std::string &name) {
		return runZelrun("render --width 32 --height 32 --time 0.5 --shader " + program + " --shader-cache " + cache
				+ " -o " + scratch.path(name),
			"MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true");
	};
	auto first = std::async(std::launch::async, render, "a.png");
	auto second = std::async(std::launch::async, render, "b.png");
	auto a = first.get(), b = second.get();
	ASSERT_EQ(a.status, 0) << a.output;
	ASSERT_EQ(b.status, 0) << b.output;
	std::string bytes = zeltest::fileBytes(scratch.path("a.png"));
	EXPECT_FALSE(bytes.empty());
	EXPECT_EQ(bytes, zeltest::fileBytes(scratch.path("b.png")));

	auto written = entriesOf(cache);
	ASSERT_FALSE(written.empty()) << "the compiled program was not written to the cache";
	auto third = render("c.png");
	ASSERT_EQ(third.status, 0) << third.output;
	EXPECT_EQ(zeltest::fileBytes(scratch.path("c.png")), bytes);
	EXPECT_EQ(entriesOf(cache), written) << "the third task compiled the program again";
}

}  // namespace
