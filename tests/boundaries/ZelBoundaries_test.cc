// tests/boundaries/ZelBoundaries_test.cc: the module rules, held against the sources. Every
// module gets the whole tree as its include path (includes are written "folder/Thing.h"), so
// the compiler alone would let values/ include a graphics header or GL; this test is what
// refuses it. The rules are written once, in `modules` and `libraries` below, and checked to
// say what CONTRIBUTING.md's table says and what each module links in the build.
//
// A file belongs to the module whose source list (as CMake has it) holds it or, for a header,
// holds the source of the same name; else to the first module of its top-level folder. New
// files in a folder are so checked with no change here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Module
{
	std::string_view folder;  // top-level folder, with its slash
	std::string_view name;    // CMake target, or the folder's name for composition/ and runner/
	std::vector<std::string_view> uses;       // modules whose headers it may include
	std::vector<std::string_view> libraries;  // names from `libraries`
	std::vector<std::string_view> headers;    // single headers of other modules it may include
};

// CONTRIBUTING.md's table, row by row and in its order.
const std::vector<Module> modules = {
	{"platform/", "zel_platform", {}, {}, {}},
	{"platform/", "zel_platform_gl", {"zel_platform"}, {"EGL", "GL"}, {}},
	{"base/", "zel_base", {"zel_platform"}, {"ZeroMQ"}, {}},
	{"values/", "zel_values", {"zel_platform"}, {"JSON-C", "ICU"}, {}},
	{"graphics/", "zel_graphics", {"zel_platform", "zel_platform_gl", "zel_values"}, {"JSON-C", "GL"}, {}},
	{"runtime/", "zel_runtime_structures", {"zel_platform"}, {"JSON-C"}, {}},
	{"runtime/", "zel_runtime_lifecycle", {"zel_platform", "zel_base", "zel_runtime_structures"}, {"ZeroMQ", "JSON-C"}, {}},
	{"runtime/", "zel_runtime_main", {"zel_platform", "zel_base", "zel_runtime_lifecycle"}, {}, {}},
	{"node/", "zel_node", {"zel_platform", "zel_platform_gl", "zel_values", "zel_graphics", "zel_node_text"}, {}, {}},
	{"node/", "zel_node_text", {"zel_platform"}, {"glslang"}, {}},
	{"composition/", "composition", {"zel_platform", "zel_values", "zel_graphics", "zel_node"}, {"JSON-C"},
		{"runtime/ZelRuntimeEntryPoints.h", "runtime/ZelRuntimeContext.h", "runtime/ZelCompositionSymbols.h",
			"base/ZelShadertoyInputs.h"}},
	{"runner/", "runner", {"zel_platform", "zel_base"},
		{"ZeroMQ", "libpng", "libdeflate", "ISA-L", "zlib", "libjpeg-turbo", "JSON-C", "CLI11", "cpp-httplib", "FFmpeg",
			"libsndfile", "OpenEXR", "pybind11"},
		{}},
};

struct Library
{
	std::string_view name;                  // as the table names it
	std::vector<std::string_view> headers;  // a header, or a folder of them (ending in '/')
	std::vector<std::string_view> onlyIn;   // paths it is kept to ("folder/*.cc", a prefix); empty: its modules
	std::string_view target;                // the imported target that links it, if any
};

// The system headers behind narrow modules. GLX and X11 are no library here: their headers
// are refused everywhere.
const std::vector<Library> libraries = {
	{"EGL", {"EGL/", "KHR/"}, {"platform/ZelGlContext.cc"}, "PkgConfig::EGL"},
	{"GL", {"GL/gl.h", "GL/glext.h", "GL/glcorearb.h"}, {}, "PkgConfig::GL"},
	{"ZeroMQ", {"zmq.h", "zmq_utils.h"},
		{"base/*.cc", "runtime/ZelRuntimeCommunicator.cc", "runtime/ZelTelemetryPublisher.cc", "runner/"}, "zel_zmq"},
	{"ICU", {"unicode/"}, {"values/ZelText.", "values/ZelTime."}, "PkgConfig::ICU"},
	{"JSON-C", {"json-c/"}, {}, "PkgConfig::JSONC"},
	{"libpng", {"png.h", "pngconf.h"}, {}, ""},
	{"libdeflate", {"libdeflate.h"}, {}, ""},
	{"ISA-L", {"isa-l/", "isa-l.h"}, {}, ""},
	{"zlib", {"zlib.h", "zconf.h"}, {}, ""},
	{"libjpeg-turbo", {"jpeglib.h", "jerror.h", "jmorecfg.h", "turbojpeg.h"}, {}, ""},
	{"CLI11", {"CLI/"}, {}, ""},
	{"cpp-httplib", {"httplib.h"}, {}, ""},
	{"glslang", {"glslang/"}, {}, "glslang::glslang"},
	{"FFmpeg", {"libavformat/", "libavcodec/", "libavutil/", "libswresample/", "libswscale/"}, {"runner/audio/", "runner/media/"}, ""},
	{"libsndfile", {"sndfile.h", "sndfile.hh"}, {"runner/audio/"}, ""},
	{"OpenEXR", {"OpenEXR/", "Imath/"}, {"runner/media/"}, ""},
	{"pybind11", {"pybind11/"}, {"runner/python/"}, ""},
};

// The C library and the system's own interfaces, open to every module (the C++ library's
// headers, which have no extension, are too).
const std::set<std::string_view> cLibraryHeaders = {
	"assert.h", "complex.h", "ctype.h", "dirent.h", "dlfcn.h", "endian.h", "errno.h", "execinfo.h", "fcntl.h",
	"fenv.h", "float.h", "fnmatch.h", "getopt.h", "glob.h", "grp.h", "inttypes.h", "langinfo.h", "libgen.h",
	"limits.h", "locale.h", "malloc.h", "math.h", "netdb.h", "poll.h", "pthread.h", "pwd.h", "sched.h",
	"semaphore.h", "setjmp.h", "signal.h", "spawn.h", "stdarg.h", "stdatomic.h", "stdbool.h", "stddef.h",
	"stdint.h", "stdio.h", "stdlib.h", "string.h", "strings.h", "syslog.h", "termios.h", "time.h", "ucontext.h",
	"unistd.h", "wchar.h", "wctype.h",
};
const std::vector<std::string_view> systemFolders = {"sys/", "linux/", "arpa/", "netinet/", "asm/"};

// Folders of the tree that hold no module: their code links modules directly on purpose.
const std::set<std::string> unscannedFolders = {"tests", "bench", "fuzz", "scripts", "deploy", "cmake", "docs"};

bool isSource(const fs::path &path)
{
	std::string extension = path.extension().string();
	return extension == ".cc" || extension == ".h" || extension == ".cpp" || extension == ".hpp" || extension == ".c";
}

struct Include
{
	int line;
	bool quoted;
	std::string name;
};

std::vector<Include> includesOf(const std::string &text)
{
	static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
	std::vector<Include> found;
	std::istringstream lines(text);
	std::string line;
	for (int number = 1; std::getline(lines, line); ++number) {
		std::smatch match;
		if (std::regex_search(line, match, include))
			found.push_back({number, match[1] == "\"", match[2]});
	}
	return found;
}

bool matchesHeader(std::string_view header, std::string_view pattern)
{
	return pattern.ends_with('/') ? header.starts_with(pattern) : header == pattern;
}

const Library *libraryOf(std::string_view header)
{
	for (const Library &library : libraries)
		for (std::string_view pattern : library.headers)
			if (matchesHeader(header, pattern))
				return &library;
	return nullptr;
}

bool isCOrCxxLibrary(std::string_view header)
{
	if (header.find('.') == std::string_view::npos && header.find('/') == std::string_view::npos)
		return true;
	if (cLibraryHeaders.count(header))
		return true;
	return std::any_of(systemFolders.begin(), systemFolders.end(), [&](std::string_view folder) {
		return header.starts_with(folder);
	});
}

// Whether `path` is one of the paths `place` names: a prefix, or "prefix*suffix".
bool isIn(std::string_view path, std::string_view place)
{
	size_t star = place.find('*');
	if (star == std::string_view::npos)
		return path.starts_with(place);
	return path.size() >= place.size() - 1 && path.starts_with(place.substr(0, star))
		&& path.ends_with(place.substr(star + 1));
}

const Module *moduleNamed(std::string_view name)
{
	for (const Module &module : modules)
		if (module.name == name)
			return &module;
	return nullptr;
}

template <typename Range>
bool contains(const Range &range, std::string_view value)
{
	return std::find(range.begin(), range.end(), value) != range.end();
}

// The tree as the check sees it: file texts by path from the top, and each module's sources as
// the build lists them.
struct Tree
{
	std::map<std::string, std::string> files;
	std::map<std::string, std::string> sourceModule;  // "platform/ZelGlPool.cc" -> "zel_platform_gl"

	// The module a file belongs to, or null when its folder has none.
	const Module *moduleOf(const std::string &path) const
	{
		if (auto found = sourceModule.find(path); found != sourceModule.end())
			return moduleNamed(found->second);
		fs::path file(path);
		if (file.extension() == ".h" || file.extension() == ".hpp")
			for (std::string_view extension : {".cc", ".cpp", ".c"})
				if (auto found = sourceModule.find(fs::path(file).replace_extension(extension).string());
					found != sourceModule.end())
					return moduleNamed(found->second);
		std::string folder = path.substr(0, path.find('/') + 1);
		for (const Module &module : modules)
			if (module.folder == folder)
				return &module;
		return nullptr;
	}
};

// What the rules refuse in `tree`, one line each: "file:line: what".
std::vector<std::string> violations(const Tree &tree)
{
	std::vector<std::string> found;
	for (const auto &[path, text] : tree.files) {
		const Module *module = tree.moduleOf(path);
		if (!module) {
			found.push_back(path + ": belongs to no module of the table (a new folder needs its row)");
			continue;
		}
		for (const Include &include : includesOf(text)) {
			std::string where = path + ":" + std::to_string(include.line) + ": ";
			if (include.quoted) {
				if (!tree.files.count(include.name))
					continue;
				const Module *used = tree.moduleOf(include.name);
				if (used && used != module && !contains(module->uses, used->name)
					&& !contains(module->headers, include.name))
					found.push_back(where + std::string(module->name) + " may not use " + std::string(used->name)
						+ " (\"" + include.name + "\")");
			}
		}
		// The system headers a file reaches, through the project's headers too: a header that
		// includes one hands it to every file that includes the header.
		std::map<std::string, std::string> reached;  // system header -> the chain to it
		std::set<std::string> seen{path};
		std::vector<std::pair<std::string, std::string>> pending{{path, ""}};
		while (!pending.empty()) {
			auto [current, chain] = pending.back();
			pending.pop_back();
			for (const Include &include : includesOf(tree.files.at(current))) {
				std::string through = chain.empty() ? "" : " through " + chain;
				if (!include.quoted)
					reached.emplace(include.name, through);
				else if (tree.files.count(include.name) && seen.insert(include.name).second)
					pending.push_back({include.name, chain.empty() ? include.name : chain + ", " + include.name});
			}
		}
		for (const auto &[header, through] : reached) {
			std::string what = path + ": <" + header + ">" + through + ": ";
			const Library *library = libraryOf(header);
			if (!library) {
				if (!isCOrCxxLibrary(header))
					found.push_back(what + "not a header of the C or C++ library nor of a library in the table");
				continue;
			}
			if (!contains(module->libraries, library->name))
				found.push_back(what + std::string(module->name) + " may not use " + std::string(library->name));
			else if (!library->onlyIn.empty()
				&& std::none_of(library->onlyIn.begin(), library->onlyIn.end(),
					[&](std::string_view place) { return isIn(path, place); }))
				found.push_back(what + std::string(library->name) + " stays in its own files");
		}
		// A weak declaration is a call into a layer the file may not name: the lower layer
		// keeps a table of hooks that the upper one fills instead.
		static const std::regex weak(R"(\[\[\s*gnu::weak\s*\]\]|__attribute__\s*\(\(\s*weak\s*\)\))");
		std::istringstream lines(text);
		std::string line;
		for (int number = 1; std::getline(lines, line); ++number)
			if (std::regex_search(line, weak))
				found.push_back(path + ":" + std::to_string(number) + ": a weak declaration (register a hook instead)");
	}
	return found;
}

std::string readFile(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

struct Build
{
	std::map<std::string, std::string> sourceModule;
	std::map<std::string, std::set<std::string>> links;
};

Build readBuild()
{
	Build build;
	std::ifstream in(ZEL_MODULES_FILE);
	std::string kind, module, value;
	while (in >> kind >> module >> value) {
		if (kind == "source")
			build.sourceModule[value] = module;
		else if (kind == "link")
			build.links[module].insert(value);
	}
	return build;
}

Tree realTree()
{
	Tree tree;
	tree.sourceModule = readBuild().sourceModule;
	fs::path root(ZEL_SOURCE_DIR);
	for (const fs::directory_entry &top : fs::directory_iterator(root)) {
		std::string name = top.path().filename().string();
		if (!top.is_directory() || name.starts_with('.') || unscannedFolders.count(name)
			|| fs::exists(top.path() / "CMakeCache.txt"))
			continue;
		for (auto entry = fs::recursive_directory_iterator(top.path()); entry != fs::recursive_directory_iterator();
			++entry) {
			if (entry->is_directory()
				&& (entry->path().filename() == "node_modules" || fs::exists(entry->path() / "CMakeCache.txt"))) {
				entry.disable_recursion_pending();
				continue;
			}
			if (entry->is_regular_file() && isSource(entry->path()))
				tree.files[fs::relative(entry->path(), root).string()] = readFile(entry->path());
		}
	}
	return tree;
}

std::string joined(const std::vector<std::string> &lines)
{
	std::string text;
	for (const std::string &line : lines)
		text += "  " + line + "\n";
	return text;
}

TEST(Boundaries, TheSourcesKeepTheModuleRules)
{
	Tree tree = realTree();
	ASSERT_GT(tree.files.size(), 100u) << "the sources were not found under " << ZEL_SOURCE_DIR;
	ASSERT_FALSE(tree.sourceModule.empty()) << "the build's module list was not read from " << ZEL_MODULES_FILE;
	std::vector<std::string> found = violations(tree);
	EXPECT_TRUE(found.empty()) << "includes across the module rules (CONTRIBUTING.md, Layout):\n" << joined(found);
}

// The example the rules exist for, and its kin: each must be refused with its own reason.
TEST(Boundaries, RefusesAnIncludeAcrossAForbiddenArrow)
{
	struct Case
	{
		const char *file;
		const char *text;
		const char *reason;
	};
	const Case cases[] = {
		{"values/ZelText.cc", "#include \"graphics/ZelImage.h\"\n", "zel_values may not use zel_graphics"},
		{"values/ZelText.cc", "#include <GL/gl.h>\n", "zel_values may not use GL"},
		{"values/ZelReal.cc", "#include <unicode/uchar.h>\n", "ICU stays in its own files"},
		{"runtime/ZelNodeRegistry.h", "#include \"runtime/ZelRuntimeState.h\"\n",
			"zel_runtime_structures may not use zel_runtime_lifecycle"},
		{"runtime/ZelRuntimeState.cc", "#include \"base/ZelTelemetry.h\"\n", "<zmq.h> through base/ZelTelemetry.h"},
		{"base/ZelTelemetry.h", "", "base/ZelTelemetry.h: <zmq.h>: ZeroMQ stays in its own files"},
		{"platform/ZelGlPool.cc", "#include <EGL/egl.h>\n", "EGL stays in its own files"},
		{"graphics/ZelImage.cc", "#include <GL/glx.h>\n", "not a header of the C or C++ library"},
		{"composition/glimraGraph.cc", "#include \"runtime/ZelRuntimeState.h\"\n", "composition may not use"},
		{"runner/ZelRunner.cc", "#include \"platform/ZelGlContext.h\"\n", "runner may not use zel_platform_gl"},
		{"runner/ZelRunnerImage.cc", "#include <libavcodec/avcodec.h>\n", "FFmpeg stays in its own files"},
		{"runner/batch/ZelBatch.cc", "#include <pybind11/pybind11.h>\n", "pybind11 stays in its own files"},
		{"newfolder/Thing.cc", "", "belongs to no module"},
		{"graphics/ZelImage.cc", "[[gnu::weak]] void later();\n", "a weak declaration"},
	};
	for (const Case &c : cases) {
		Tree tree;
		tree.sourceModule = {{"platform/ZelGlPool.cc", "zel_platform_gl"}, {"platform/ZelGlContext.cc", "zel_platform_gl"},
			{"runtime/ZelNodeRegistry.cc", "zel_runtime_structures"}, {"runtime/ZelRuntimeState.cc", "zel_runtime_lifecycle"}};
		tree.files = {{"graphics/ZelImage.h", ""}, {"runtime/ZelRuntimeState.h", ""}, {"platform/ZelGlContext.h", ""},
			{"base/ZelTelemetry.h", "#include <zmq.h>\n"}};
		tree.files[c.file] += c.text;
		std::vector<std::string> found = violations(tree);
		std::string all = joined(found);
		EXPECT_NE(all.find(c.reason), std::string::npos) << c.file << " with " << c.text << "gave:\n" << all;
	}
	Tree allowed;
	allowed.files = {{"graphics/ZelImage.cc", "#include <GL/gl.h>\n#include \"values/ZelReal.h\"\n#include <vector>\n"},
		{"values/ZelReal.h", "#include <stdint.h>\n"}, {"node/zel.new.node.cc", "#include \"graphics/ZelImage.h\"\n"},
		{"graphics/ZelImage.h", ""}};
	EXPECT_TRUE(violations(allowed).empty()) << joined(violations(allowed));
}

// The columns of CONTRIBUTING.md's table: "| `folder/` | `module` | what | may use |".
struct Row
{
	std::string folder;
	std::string name;
	std::set<std::string> uses, libraries, headers;
};

std::vector<Row> contributingTable()
{
	std::vector<Row> rows;
	std::istringstream lines(readFile(fs::path(ZEL_SOURCE_DIR) / "CONTRIBUTING.md"));
	std::string line;
	static const std::regex quoted("`([^`]+)`");
	while (std::getline(lines, line)) {
		if (!line.starts_with("| `"))
			continue;
		std::vector<std::string> cells;
		std::string cell;
		std::istringstream parts(line.substr(1));
		while (std::getline(parts, cell, '|'))
			cells.push_back(cell);
		if (cells.size() < 4)
			continue;
		Row row;
		std::smatch match;
		if (std::regex_search(cells[0], match, quoted))
			row.folder = match[1];
		row.name = std::regex_search(cells[1], match, quoted) && std::string(match[1]).starts_with("zel_")
			? std::string(match[1]) : row.folder.substr(0, row.folder.size() - 1);
		// What follows "never" is what the module may not use.
		std::string mayUse = cells[3].substr(0, cells[3].find("never"));
		for (auto word = std::sregex_iterator(mayUse.begin(), mayUse.end(), quoted); word != std::sregex_iterator();
			++word) {
			std::string name = (*word)[1];
			if (name.starts_with("zel_"))
				row.uses.insert(name);
			else if (name.ends_with(".h"))
				row.headers.insert(name);
		}
		static const std::regex word("[A-Za-z0-9+-]+");
		for (auto token = std::sregex_iterator(mayUse.begin(), mayUse.end(), word); token != std::sregex_iterator();
			++token)
			for (const Library &library : libraries)
				if ((*token).str() == library.name)
					row.libraries.insert(std::string(library.name));
		rows.push_back(row);
	}
	return rows;
}

std::string listed(const std::set<std::string> &names)
{
	std::string text;
	for (const std::string &name : names)
		text += (text.empty() ? "" : ", ") + name;
	return "{" + text + "}";
}

template <typename Range>
std::set<std::string> asSet(const Range &range)
{
	return {range.begin(), range.end()};
}

TEST(Boundaries, TheRulesAreContributingsTable)
{
	std::vector<Row> rows = contributingTable();
	ASSERT_EQ(rows.size(), modules.size()) << "CONTRIBUTING.md's table has a row per module";
	for (size_t i = 0; i < rows.size(); ++i) {
		const Row &row = rows[i];
		const Module &module = modules[i];
		SCOPED_TRACE(row.folder + " " + row.name);
		EXPECT_EQ(row.folder, module.folder);
		EXPECT_EQ(row.name, module.name);
		EXPECT_EQ(listed(row.uses), listed(asSet(module.uses)));
		EXPECT_EQ(listed(row.libraries), listed(asSet(module.libraries)));
		EXPECT_EQ(listed(row.headers), listed(asSet(module.headers)));
	}
}

// What a module links in the build is what it may use: the modules, and the libraries that
// come as imported targets.
TEST(Boundaries, EachModuleLinksWhatTheTableAllows)
{
	Build build = readBuild();
	for (const Module &module : modules) {
		if (!module.name.starts_with("zel_"))
			continue;
		SCOPED_TRACE(std::string(module.name));
		std::set<std::string> linkedModules, linkedLibraries;
		for (const std::string &link : build.links[std::string(module.name)]) {
			if (moduleNamed(link))
				linkedModules.insert(link);
			for (const Library &library : libraries)
				if (!library.target.empty() && link == library.target)
					linkedLibraries.insert(std::string(library.name));
		}
		EXPECT_EQ(listed(linkedModules), listed(asSet(module.uses)));
		EXPECT_EQ(listed(linkedLibraries), listed(asSet(module.libraries)));
	}
}

}
