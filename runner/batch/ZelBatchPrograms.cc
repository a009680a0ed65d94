// runner/batch/ZelBatchPrograms.cc: the programs of a batch, and one program made ready for a
// session.
#include "runner/batch/ZelBatchPrograms.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJson.h"
#include "runner/shadertoy/ZelShadertoyFolder.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::batch {

namespace fs = std::filesystem;

namespace {

using Json = std::unique_ptr<json_object, int (*)(json_object *)>;

// std::tolower is undefined for negative values other than EOF, which a plain char can be for
// bytes above 127; hence the unsigned cast.
std::string lower(std::string text)
{
	for (char &c : text)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

// The extension is lowered before it is compared, so the entries of programExtensions must be
// lower case and start with the dot, as path::extension gives it.
bool isProgramFile(const fs::path &path)
{
	std::string extension = lower(path.extension().string());
	return std::any_of(std::begin(programExtensions), std::end(programExtensions),
		[&](const char *known) { return extension == known; });
}

bool isExportFile(const fs::path &path)
{
	std::string extension = lower(path.extension().string());
	return extension == ".json" || extension == ".jsonl" || extension == ".ndjson";
}

// A folder of pass files: it holds the Image pass.
bool isPassFolder(const fs::path &path)
{
	// An error counts as "not a pass folder"; addPath then lists the folder and reports what goes
	// wrong there.
	std::error_code ignored;
	return fs::is_regular_file(path / "Image.glsl", ignored);
}

// An id fit to name files with: what is not a letter, a digit, '.', '_' or '-' becomes '_', as
// does a leading '.' or '-'; no name at all is "program".
std::string safeId(const std::string &text)
{
	std::string id;
	for (unsigned char c : text.substr(0, 200))
		id += std::isalnum(c) || c == '.' || c == '_' || c == '-' ? char(c) : '_';
	if (id.empty())
		id = "program";
	// A leading '.' would hide the file, a leading '-' read as an option to tools given its name.
	if (id[0] == '-' || id[0] == '.')
		id[0] = '_';
	return id;
}

// Returns null for a null object, one of another type or an absent member, so calls can be nested
// without a test at each step. The value is borrowed and lives as long as the object it came from.
json_object *member(json_object *object, const char *name)
{
	json_object *value = nullptr;
	return json_object_is_type(object, json_type_object) && json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

// The site's id of one program of an export, or empty.
std::string siteId(json_object *program)
{
	// Some entries wrap the program in a "Shader" member and others are the program itself; both
	// end up at info.id. An id that is not a string counts as none.
	if (json_object *inner = member(program, "Shader"))
		program = inner;
	json_object *id = member(member(program, "info"), "id");
	return json_object_is_type(id, json_type_string) ? json_object_get_string(id) : "";
}

// A program with the name proposed for it, which is neither cleaned nor unique yet. findPrograms
// settles it and then sets the program's own id.
struct Found {
	std::string id;
	BatchProgram program;
};

// Reads `length` bytes at `offset` of the file.
std::string readAt(const std::string &path, long long offset, size_t length)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		throw RunnerError(RunnerError::Kind::input, "Cannot read " + path + ": " + std::strerror(errno));
	std::string text(length, '\0');
	size_t got = 0;
	// pread may return less than was asked for, so the rest is read from where it stopped.
	// Reaching the end of the file early means it is shorter than when its lines were indexed.
	while (got < length) {
		ssize_t n = pread(fd, text.data() + got, length - got, off_t(offset) + off_t(got));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			close(fd);
			throw RunnerError(RunnerError::Kind::input, "Cannot read " + path + ": it changed while the batch ran");
		}
		got += size_t(n);
	}
	close(fd);
	return text;
}

// An export file: one program, an array of them, or one a line.
void addExport(const fs::path &path, std::vector<Found> &found, int interruptFd)
{
	std::string file = path.string();
	std::string stem = path.stem().string();
	// JSON lines may hold a whole collection: only where each line starts and ends is kept, and
	// each is read again when it is rendered.
	std::string extension = lower(path.extension().string());
	if (extension == ".jsonl" || extension == ".ndjson") {
		// With O_NONBLOCK, opening a named pipe that has no writer returns at once instead of
		// waiting; the fstat below then refuses it as not a regular file.
		int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
		if (fd < 0)
			throw RunnerError(RunnerError::Kind::input, "Cannot read " + file + ": " + std::strerror(errno));
		struct stat status;
		if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
			close(fd);
			throw RunnerError(RunnerError::Kind::input, "Cannot read " + file + ": it is not a regular file");
		}
		std::vector<char> buffer(1 << 20);
		long long lineStart = 0, position = 0;
		int number = 0;
		bool blank = true;
		auto endLine = [&](long long end) {
			++number;
			if (!blank) {
				BatchProgram program;
				program.where = file + "#" + std::to_string(number);
				program.source = {ProgramSource::Form::exportText, file, "", lineStart, size_t(end - lineStart)};
				// A line too long is kept as an entry with its reason, so that it appears in the
				// report as refused; the pass below does not read it.
				if (end - lineStart > (long long)largestExportLine)
					program.unreadable = "the line is longer than " + std::to_string(largestExportLine >> 20)
						+ " MiB, more than a program's export may be";
				found.push_back({stem + "-" + std::to_string(number), std::move(program)});
			}
			lineStart = end + 1;
			blank = true;
		};
		for (;;) {
			ssize_t n = read(fd, buffer.data(), buffer.size());
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0) {
				// Saved first, because close may change errno.
				int error = errno;
				close(fd);
				throw RunnerError(RunnerError::Kind::input, "Cannot read " + file + ": " + std::strerror(error));
			}
			if (n == 0)
				break;
			throwIfInterrupted(interruptFd);
			for (ssize_t i = 0; i < n; ++i, ++position) {
				if (buffer[size_t(i)] == '\n')
					endLine(position);
				else if (!std::isspace(static_cast<unsigned char>(buffer[size_t(i)])))
					blank = false;
			}
		}
		close(fd);
		// Ends a last line that has no newline. After a final newline the line is blank and
		// nothing is added.
		endLine(position);
		// The site's id, where a line has one, names it; read once here, a line at a time.
		for (Found &each : found)
			if (each.program.source.path == file && each.program.unreadable.empty() && each.program.source.offset >= 0) {
				std::string text = readAt(file, each.program.source.offset, each.program.source.length);
				Json root(json_tokener_parse(text.c_str()), json_object_put);
				if (!root)
					each.program.unreadable = "the line is not JSON";
				else if (std::string id = siteId(root.get()); !id.empty())
					each.id = id;
			}
		return;
	}
	std::string text = readInputText(file, shadertoy::largestShadertoyJson, "program", interruptFd);
	json_tokener *tokener = json_tokener_new();
	// The parser returns null for input that is cut short or wrong, and its error state tells
	// whether a whole value was read. That state must be asked for before the tokener is freed;
	// the parsed object does not depend on it.
	Json root(json_tokener_parse_ex(tokener, text.c_str(), int(text.size())), json_object_put);
	bool complete = json_tokener_get_error(tokener) == json_tokener_success;
	json_tokener_free(tokener);
	if (!root || !complete) {
		BatchProgram program;
		program.where = file;
		program.source = {ProgramSource::Form::exportFile, file, "", -1, 0};
		// Like a bad line, a bad file becomes a refused entry rather than an error that stops the
		// others.
		program.unreadable = "the file is not JSON";
		found.push_back({stem, std::move(program)});
		return;
	}
	if (!json_object_is_type(root.get(), json_type_array)) {
		BatchProgram program;
		program.where = file;
		// The text is already in memory, so it goes along with the program; offset -1 tells
		// prepareProgram to use it instead of reading a part of the file.
		program.source = {ProgramSource::Form::exportText, file, std::move(text), -1, 0};
		std::string id = siteId(root.get());
		found.push_back({id.empty() ? stem : id, std::move(program)});
		return;
	}
	size_t count = json_object_array_length(root.get());
	for (size_t i = 0; i < count; ++i) {
		json_object *element = json_object_array_get_idx(root.get(), i);
		BatchProgram program;
		program.where = file + "#" + std::to_string(i + 1);
		// Each element is written out again as JSON of its own, so that from here on it is handled
		// like a file holding a single program.
		program.source = {ProgramSource::Form::exportText, file,
			json_object_to_json_string_ext(element, JSON_C_TO_STRING_PLAIN), -1, 0};
		std::string id = siteId(element);
		found.push_back({id.empty() ? stem + "-" + std::to_string(i + 1) : id, std::move(program)});
	}
}

// Adds what a path holds to `found`, calling itself for folders. `named` marks an input given by
// the user: if it does not exist that is an error, while an entry that vanished since its folder
// was listed is passed over.
void addPath(const fs::path &path, bool named, int depth, std::vector<Found> &found, int interruptFd)
{
	throwIfInterrupted(interruptFd);
	std::error_code error;
	// Follows links, so a link to a folder works when it is named as an input, though one met
	// inside a folder is not followed.
	fs::file_status status = fs::status(path, error);
	if (error || !fs::exists(status)) {
		if (named)
			throw RunnerError(RunnerError::Kind::input, "Cannot read " + path.string() + ": there is no such file or folder");
		return;
	}
	if (fs::is_directory(status)) {
		// Tested before the folder is listed, as its pass files are parts of one program and would
		// otherwise each be taken as a program. It also comes before the depth limit, so a pass
		// folder at the deepest level is still found.
		if (isPassFolder(path)) {
			BatchProgram program;
			program.where = path.string();
			program.source = {ProgramSource::Form::folder, path.string(), "", -1, 0};
			// A path ending in a slash, such as "shaders/x/", has an empty file name; its parent
			// path then gives "x".
			fs::path name = path.filename().empty() ? path.parent_path().filename() : path.filename();
			found.push_back({name.string(), std::move(program)});
			return;
		}
		if (depth >= deepestFolder)
			return;
		std::vector<fs::path> entries;
		// Uses increment(error) because the ++ operator would throw a filesystem_error instead of
		// leaving the error to be reported as a RunnerError.
		for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end; !error && it != end;
			it.increment(error))
			entries.push_back(it->path());
		if (error)
			throw RunnerError(RunnerError::Kind::input, "Cannot read the folder " + path.string() + ": " + error.message());
		// The order in which a directory lists its entries is unspecified; sorting makes it the
		// same from run to run.
		std::sort(entries.begin(), entries.end());
		for (const fs::path &entry : entries) {
			std::string name = entry.filename().string();
			// Hidden files, and the batch's own report should an output folder be read back.
			if (name.empty() || name[0] == '.' || name == "report.jsonl")
				continue;
			// A link to a folder is not followed (links to each other would loop), and only
			// regular files are read: a named pipe or a device found here would block or never end.
			std::error_code ignored;
			// symlink_status looks at the link itself, so a link to a folder is no directory here,
			// and the regular-file test below, which does follow links, turns it away. A link to a
			// program file passes.
			fs::file_status own = fs::symlink_status(entry, ignored);
			if (fs::is_directory(own))
				addPath(entry, false, depth + 1, found, interruptFd);
			else if ((isProgramFile(entry) || isExportFile(entry)) && fs::is_regular_file(entry, ignored))
				addPath(entry, false, depth + 1, found, interruptFd);
		}
		return;
	}
	if (isExportFile(path)) {
		addExport(path, found, interruptFd);
		return;
	}
	// A file named by the user is taken as a program whatever its extension or kind; in a folder,
	// both were checked before the call.
	if (!fs::is_regular_file(status) && !named)
		return;
	BatchProgram program;
	program.where = path.string();
	program.source = {ProgramSource::Form::shaderFile, path.string(), "", -1, 0};
	found.push_back({path.stem().string(), std::move(program)});
}

}  // namespace

// Gathers the programs of all inputs and gives each a unique id fit for a file name. The ids
// follow from the names and places alone, not from the order of the inputs, which matters because
// runBatch skips programs by comparing ids with those an earlier run wrote.
std::vector<BatchProgram> findPrograms(const std::vector<std::string> &inputs, int interruptFd)
{
	if (inputs.empty())
		throw usageError("Name the programs to render: program files, folders or the site's exports");
	std::vector<Found> found;
	for (const std::string &input : inputs) {
		if (input.empty())
			throw usageError("An input's name is empty: name a program file, a folder or an export");
		addPath(input, true, 0, found, interruptFd);
	}
	for (Found &each : found)
		each.id = safeId(each.id);
	// The same id for two programs: the first by place keeps it.
	std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
		return a.id != b.id ? a.id < b.id : a.program.where < b.program.where;
	});
	std::vector<BatchProgram> programs;
	std::map<std::string, int> used;
	for (Found &each : found) {
		std::string id = each.id;
		// Tries suffixes until one is free: "a", "a" and "a-2" become "a", "a-2" and "a-2-2",
		// since the second has taken the third one's name.
		for (int n = 2; used.count(id); ++n)
			id = each.id + "-" + std::to_string(n);
		used[id];
		each.program.id = id;
		programs.push_back(std::move(each.program));
	}
	// Sorted again because suffixes can upset the order: "a", "a", "a-1" came out as "a", "a-2",
	// "a-1".
	std::sort(programs.begin(), programs.end(), [](const BatchProgram &a, const BatchProgram &b) { return a.id < b.id; });
	if (programs.empty())
		throw RunnerError(RunnerError::Kind::input, "No program was found in what was named: give program files ("
			".glsl, .frag …), folders of pass files (with Image.glsl), or the site's exports (.json, .jsonl)");
	return programs;
}

// Tells a program's text from a path by its characters. Text opening with a brace or bracket is
// JSON; otherwise a newline, semicolon, parenthesis or brace anywhere makes it shader text.
// "image.glsl" has none of these and is looked up on disk.
ProgramSource sourceOf(const std::string &programOrPath)
{
	size_t first = programOrPath.find_first_not_of(" \t\r\n");
	if (first != std::string::npos && (programOrPath[first] == '{' || programOrPath[first] == '['))
		return {ProgramSource::Form::exportText, "", programOrPath, -1, 0};
	if (programOrPath.find_first_of("\n;(){}") != std::string::npos)
		return {ProgramSource::Form::shaderText, "", programOrPath, -1, 0};
	std::error_code error;
	fs::file_status status = fs::status(programOrPath, error);
	if (programOrPath.empty() || error || !fs::exists(status))
		throw RunnerError(RunnerError::Kind::input, "Cannot read the program " + programOrPath
			+ ": there is no such file or folder (a program's text holds a mainImage function)");
	if (fs::is_directory(status))
		return {ProgramSource::Form::folder, programOrPath, "", -1, 0};
	if (isExportFile(programOrPath))
		return {ProgramSource::Form::exportFile, programOrPath, "", -1, 0};
	return {ProgramSource::Form::shaderFile, programOrPath, "", -1, 0};
}

// Turns a source of whichever form, with the shared settings, into what a session takes. One of
// three carries the program: shaderFile for a file, shadertoyFile with or without shadertoyText
// for passes, and a session value added at the end for plain shader text.
PreparedProgram prepareProgram(const ProgramSource &source, const ProgramSettings &settings, int interruptFd)
{
	shadertoy::ProgramInputs inputs;
	inputs.date = settings.date.empty() ? fixedDate : settings.date;
	inputs.mouse = settings.mouse;
	inputs.alpha = settings.alpha;
	inputs.mediaFolder = settings.mediaFolder;
	inputs.missingTextures = settings.missingTextures;
	inputs.strictInputs = settings.strictInputs;
	std::string shaderFile;
	switch (source.form) {
	case ProgramSource::Form::shaderFile:
		shaderFile = source.path;
		break;
	case ProgramSource::Form::shaderText:
		// Shifting by 20 bits turns bytes into MiB for the message.
		if (source.text.size() > largestProgram)
			throw RunnerError(RunnerError::Kind::input, "The program is larger than " + std::to_string(largestProgram >> 20)
				+ " MiB, more than a fragment program may be");
		break;
	case ProgramSource::Form::folder:
	case ProgramSource::Form::exportFile:
		inputs.shadertoyFile = source.path;
		break;
	case ProgramSource::Form::exportText:
		// Must not be empty even when the text came without a file: a filled shadertoyFile is what
		// marks a program with passes below, and it names the program in error messages.
		inputs.shadertoyFile = source.path.empty() ? "the program's JSON" : source.path;
		if (source.path.empty() && settings.mediaFolder.empty())
			inputs.mediaFolder = ".";
		// An offset of 0 or more means a line of a JSON lines file, read again now so that a large
		// collection is not held in memory.
		inputs.shadertoyText = source.offset >= 0 ? readAt(source.path, source.offset, source.length) : source.text;
		if (inputs.shadertoyText.empty())
			throw RunnerError(RunnerError::Kind::input, inputs.shadertoyFile + ": the text is empty, not a program's JSON");
		break;
	}
	bool passes = !inputs.shadertoyFile.empty();
	// In a batch this error refuses the program with passes alone; checkSettings tries the same
	// settings with a plain shader, for which channels are allowed.
	for (int i = 0; i < 4; ++i)
		if (!settings.channels[i].empty()) {
			if (passes)
				throw usageError("A program with its passes names its own textures: its channels cannot be given");
			inputs.channels[i].file = settings.channels[i];
		}
	// Must come before sessionProgram, which is built from these inputs, and before `feedback` and
	// `leftOut` are copied from them.
	shadertoy::prepareProgramInputs(inputs, interruptFd);
	PreparedProgram prepared;
	prepared.session = shadertoy::sessionProgram(inputs, shaderFile);
	// shaderFile was left empty for this form, so the text itself goes to the session, quoted as a
	// JSON string.
	if (source.form == ProgramSource::Form::shaderText)
		prepared.session.values.emplace_back(shadertoy::inputs::shader, jsonString(source.text));
	prepared.feedback = inputs.feedback;
	prepared.leftOut = inputs.leftOut;
	return prepared;
}

}  // namespace zel::batch
