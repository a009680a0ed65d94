// runner/shadertoy/ZelShadertoyFolder.cc
#include "runner/shadertoy/ZelShadertoyFolder.h"

#include "runner/cube/ZelCubeFolderForm.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace zel::shadertoy {

namespace {

namespace fs = std::filesystem;
using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Buffer A … D, then Image and Cube A, as the files are called.
const char *const passNames[] = {"Buffer A", "Buffer B", "Buffer C", "Buffer D", "Image", "Cube A"};
// The order of passNames carries meaning. An index below imagePass is a buffer and also its slot
// in hasBuffer and Program::buffers, so "Buffer C" is 2 in all three. Moving a name means changing
// these two constants as well.
constexpr size_t imagePass = 4;
constexpr size_t cubePass = 5;
// As large as a program the composition takes in one published input.
constexpr uintmax_t largestFile = 16u << 20;

std::string display(const fs::path &path)
{
	return path.string();
}

// The file's text, or nothing with `error` saying why.
std::optional<std::string> readText(const fs::path &path, std::string &error)
{
	std::error_code failed;
	// With the error_code overload, a path that is missing or cannot be examined gives false here
	// instead of throwing.
	if (!fs::is_regular_file(path, failed)) {
		error = "Cannot read " + display(path) + ": it is " + (fs::is_directory(path, failed) ? "a folder" : "no file");
		return std::nullopt;
	}
	if (fs::file_size(path, failed) > largestFile) {
		error = "Cannot read " + display(path) + ": it is larger than 16 MiB, too large for a program";
		return std::nullopt;
	}
	std::ifstream file(path, std::ios::binary);
	std::stringstream text;
	if (file)
		text << file.rdbuf();
	// The test is on file, not on text. Inserting the buffer of an empty file sets the fail bit of
	// text alone, so an empty pass file still comes back as an empty string, not as an error.
	if (!file || file.bad()) {
		error = "Cannot read " + display(path) + ": " + std::strerror(errno);
		return std::nullopt;
	}
	return text.str();
}

// The name with letters lower-cased and spaces, dashes and underscores gone, to catch a pass
// file named nearly right ("BufferA.glsl", "image.glsl").
std::string folded(const std::string &name)
{
	std::string out;
	// tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
	for (char c : name)
		if (c != ' ' && c != '_' && c != '-')
			out += char(std::tolower(static_cast<unsigned char>(c)));
	return out;
}

// Refuses files that look meant as passes but are named otherwise, and passes of kinds the
// composition cannot draw, so that none is left out without a word.
bool checkPassFiles(const fs::path &folder, std::string &error, std::vector<std::string> *leftOut)
{
	std::error_code failed;
	fs::directory_iterator entries(folder, failed);
	if (failed) {
		error = "Cannot read the folder " + display(folder) + ": " + failed.message();
		return false;
	}
	for (const fs::directory_entry &entry : entries) {
		fs::path path = entry.path();
		if (path.extension() != ".glsl")
			continue;
		std::string stem = path.stem().string();
		// Sound is compared in folded form only, so "sound.glsl" is treated just as "Sound.glsl"
		// is. The caller's leftOut decides between a noted omission and a refusal.
		if (folded(stem) == "sound") {
			if (leftOut) {
				leftOut->push_back("the Sound pass (" + display(path) + ") is left out: no sound is rendered");
				continue;
			}
			error = display(path) + ": the Sound pass is not supported.";
			return false;
		}
		// A file is refused only when its folded name matches and its exact name does not.
		// "BufferA" folds to "buffera", as "Buffer A" does, but differs from it, so it is an
		// error. A helper such as "noise.glsl" matches nothing and is ignored.
		for (const char *name : {"Common", "Buffer A", "Buffer B", "Buffer C", "Buffer D", "Image", "Cube A"})
			if (stem != name && folded(stem) == folded(name)) {
				error = display(path) + ": a pass file must be named exactly \"" + name + ".glsl\".";
				return false;
			}
	}
	return true;
}

// A null value or one of another type gives an empty string, so callers turn down a missing value
// and a wrongly typed one with the same test.
std::string textOf(json_object *value)
{
	return json_object_is_type(value, json_type_string) ? json_object_get_string(value) : std::string();
}

// 0 … 3 for "0" … "3" or "iChannel0" … "iChannel3", else -1.
int channelIndex(const std::string &key)
{
	// "iChannel2" is cut to "2" and gives 2. A bare "iChannel" leaves an empty text, and "12" or
	// "02" is too long, so all three give -1.
	std::string number = key.rfind("iChannel", 0) == 0 ? key.substr(8) : key;
	return number.size() == 1 && number[0] >= '0' && number[0] <= '3' ? number[0] - '0' : -1;
}

// One channel's binding from its entry in channels.json; false with `error` for a mistake.
bool readChannel(json_object *entry, const std::string &where, const fs::path &folder,
	const std::array<bool, 4> &hasBuffer, bool hasCube, ChannelBinding &binding, std::string &error)
{
	// A plain value is itself the input. For an object, input is cleared and set again only by an
	// "input" or "video" key, so afterwards a null input means that neither was given.
	json_object *input = entry, *cubeValue = nullptr, *volumeValue = nullptr;
	json_object *music = nullptr, *loop = nullptr;
	// {"video": "clip.mp4"}: a video file in the folder, read frame by frame.
	bool video = false;
	if (json_object_is_type(entry, json_type_object)) {
		input = nullptr;
		int kinds = 0;
		// This pass only sorts the keys and counts those that name something to read. "loop" is
		// not counted, since it goes along with "music", and "filter", "wrap" and "vflip" are
		// merely let through here and read at the end.
		json_object_object_foreach(entry, key, value) {
			if (strcmp(key, "input") == 0)
				input = value, ++kinds;
			else if (strcmp(key, "video") == 0) {
				input = value, ++kinds;
				video = true;
			} else if (strcmp(key, "cube") == 0)
				cubeValue = value, ++kinds;
			else if (strcmp(key, "volume") == 0)
				volumeValue = value, ++kinds;
			else if (strcmp(key, "music") == 0)
				music = value, ++kinds;
			else if (strcmp(key, "loop") == 0)
				loop = value;
			else if (strcmp(key, "filter") != 0 && strcmp(key, "wrap") != 0 && strcmp(key, "vflip") != 0) {
				error = where + " has \"" + key + "\", which is none of \"input\", \"video\", \"cube\", \"volume\", \"music\", \"loop\", "
					"\"filter\", \"wrap\" and \"vflip\".";
				return false;
			}
		}
		if (kinds > 1) {
			error = where + " gives more than one of \"input\", \"video\", \"cube\", \"volume\" and \"music\"; a channel reads one thing.";
			return false;
		}
	}
	// A cube map's faces and a volume's file are named relative to the folder, as pictures are.
	auto inside = [&](const std::string &name) {
		if (staysInside(folder, name))
			return true;
		error = where + " reads " + name + ", which is outside the folder; name a file in it, relative to it.";
		return false;
	};
	if (music || loop) {
		// A music channel: an audio file of the folder, its spectrum and waveform read as the
		// site reads a track's (linear, clamped, not flipped), looping unless "loop" is false.
		std::string track = textOf(music);
		// "loop" alone also leads here. {"input": "a.png", "loop": false} has no music value, so
		// track is empty and the entry is refused rather than the "loop" being dropped.
		if (input || track.empty()) {
			error = where + ": \"music\" names an audio file in the folder, and goes without \"input\".";
			return false;
		}
		if (!staysInside(folder, track)) {
			error = where + " reads " + track + ", which is outside the folder; name a file in it, relative to it.";
			return false;
		}
		if (loop && !json_object_is_type(loop, json_type_boolean)) {
			error = where + ": \"loop\" must be true or false.";
			return false;
		}
		binding.source = "music";
		binding.audioKind = "music";
		binding.file = fs::path(track).lexically_normal().string();
		binding.loop = !loop || json_object_get_boolean(loop);
		binding.filter = "linear";
		binding.wrap = "clamp";
		binding.vFlip = false;
		// This return comes before the overrides at the end, so "filter", "wrap" or "vflip" beside
		// "music" is accepted but changes nothing.
		return true;
	}
	if (cubeValue) {
		// The helper fills cubeFaces and returns an empty string on success, else the reason,
		// which gets the pass and channel put in front of it.
		std::string why = cube::readCubeValue(cubeValue, binding.cubeFaces);
		if (!why.empty()) {
			error = where + ": " + why + ".";
			return false;
		}
		for (const std::string &face : binding.cubeFaces)
			if (!inside(face))
				return false;
		binding.source = "cubemap";
		// For a folder, preparePasses takes all six names from cubeFaces; file holds just the
		// first of them.
		binding.file = binding.cubeFaces[0];
	} else if (volumeValue) {
		std::string why = cube::readVolumeValue(volumeValue, binding.volume);
		if (!why.empty()) {
			error = where + ": " + why + ".";
			return false;
		}
		if (!inside(binding.volume.file))
			return false;
		binding.source = "volume";
		binding.file = binding.volume.file;
	} else if (!json_object_is_type(input, json_type_string)) {
		// An object without any source, such as {"filter": "linear"}, ends here too, because its
		// input is still null. Past this point input is null only for a cube map or a volume.
		error = where + " must be \"none\", \"keyboard\", \"webcam\", \"Buffer A\" … \"Buffer D\", \"Cube A\", a picture "
			"file's name, or an object with one of them as \"input\" (or a \"video\", \"cube\", \"volume\" or \"music\").";
		return false;
	}
	std::string source = input ? json_object_get_string(input) : std::string();
	// The site's defaults for each kind of input.
	if (!input) {
		// A cube map or a volume, read above.
	} else if (video || source == "webcam") {
		// The video flag is tested ahead of the reserved words, so {"video": "none"} means a file
		// called "none". An empty name must be caught here, as the later test for an empty source
		// is not reached.
		if (video && (source.empty() || !staysInside(folder, source))) {
			error = where + " reads the video \"" + source + "\", which is no file in the folder; name one, relative to it.";
			return false;
		}
		binding.source = video ? "video" : "webcam";
		if (video)
			binding.file = fs::path(source).lexically_normal().string();
		binding.filter = "linear";
		binding.wrap = "clamp";
	} else if (source == "none") {
		binding.source = "none";
	} else if (source == "keyboard") {
		binding.source = "keyboard";
		binding.filter = "nearest";
		binding.wrap = "clamp";
	} else if (source.rfind("Buffer ", 0) == 0 && source.size() == 8 && source[7] >= 'A' && source[7] <= 'D') {
		// "Buffer C" has 'C' at position 7, which gives index 2 and the source "bufferC". "Buffer
		// E" does not match this branch and is taken as a file name further down.
		size_t index = size_t(source[7] - 'A');
		// The caller has looked for every buffer file before it reads any channel, so a buffer may
		// read itself or one whose channels come later in channels.json.
		if (!hasBuffer[index]) {
			error = where + " reads " + source + ", but the folder has no \"" + source + ".glsl\".";
			return false;
		}
		binding.source = std::string("buffer") + source[7];
		binding.filter = "linear";
		binding.wrap = "clamp";
	} else if (source == "Cube A") {
		if (!hasCube) {
			error = where + " reads Cube A, but the folder has no \"Cube A.glsl\".";
			return false;
		}
		binding.source = "cubeA";
		binding.filter = "linear";
		binding.wrap = "clamp";
	} else if (source.empty()) {
		error = where + " is empty; name \"none\", \"keyboard\", a buffer or a picture file in the folder.";
		return false;
	} else {
		// Whatever is no reserved word counts as a file name, so "Keyboard" with a capital is
		// looked for as a picture. Whether the file exists is not checked here; preparePasses
		// reports a missing one.
		if (!staysInside(folder, source)) {
			error = where + " reads " + source + ", which is outside the folder; name a file in it, relative to it.";
			return false;
		}
		binding.source = "file";
		binding.file = fs::path(source).lexically_normal().string();
	}

	if (!json_object_is_type(entry, json_type_object))
		return true;
	json_object *value = nullptr;
	// The overrides must follow the defaults set above: {"input": "keyboard", "filter": "linear"}
	// first gets "nearest" and ends as "linear". A key that is present with null reads as an empty
	// text and is refused.
	if (json_object_object_get_ex(entry, "filter", &value)) {
		std::string filter = textOf(value);
		if (filter != "nearest" && filter != "linear" && filter != "mipmap") {
			error = where + ": \"filter\" must be \"nearest\", \"linear\" or \"mipmap\".";
			return false;
		}
		binding.filter = filter;
	}
	if (json_object_object_get_ex(entry, "wrap", &value)) {
		std::string wrap = textOf(value);
		if (wrap != "clamp" && wrap != "repeat") {
			error = where + ": \"wrap\" must be \"clamp\" or \"repeat\".";
			return false;
		}
		binding.wrap = wrap;
	}
	if (json_object_object_get_ex(entry, "vflip", &value)) {
		// The flag may be a JSON boolean or the strings "true" and "false"; a number is refused.
		std::string text = textOf(value);
		if (json_object_is_type(value, json_type_boolean))
			binding.vFlip = json_object_get_boolean(value);
		else if (text == "true" || text == "false")
			binding.vFlip = text == "true";
		else {
			error = where + ": \"vflip\" must be true or false.";
			return false;
		}
	}
	return true;
}

}  // namespace

bool staysInside(const fs::path &folder, const std::string &relative)
{
	fs::path path(relative);
	if (relative.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory())
		return false;
	// Normalising moves any ".." that remains to the front, so testing the first component is
	// enough. "tex/../a.png" becomes "a.png" and passes, "tex/../../a.png" becomes "../a.png" and
	// fails, and "tex/.." is the folder itself and fails.
	fs::path normal = path.lexically_normal();
	if (normal.empty() || normal == "." || *normal.begin() == "..")
		return false;
	// A link inside may still point out of it.
	std::error_code failed;
	// weakly_canonical resolves links in the part of a path that exists and keeps the rest, so a
	// file not yet there can be judged too. The folder is resolved as well; otherwise one reached
	// through a link would make its own files look outside.
	fs::path base = fs::weakly_canonical(folder, failed);
	if (failed)
		return false;
	fs::path target = fs::weakly_canonical(folder / normal, failed);
	if (failed)
		return false;
	// The comparison goes by whole components: seen from /a/prog, /a/prog2/x is "../prog2/x" and
	// is refused, though the texts begin alike.
	fs::path inside = target.lexically_relative(base);
	return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

std::optional<Program> readShadertoyFolder(const fs::path &folder, std::string &error, std::vector<std::string> *leftOut)
{
	// The names are checked first, so a folder with only "image.glsl" is told the right spelling
	// instead of that it has no Image.glsl.
	if (!checkPassFiles(folder, error, leftOut))
		return std::nullopt;
	Program program;
	std::error_code failed;
	if (!fs::exists(folder / "Image.glsl", failed)) {
		error = "The folder " + display(folder) + " has no Image.glsl; a program needs its Image pass.";
		return std::nullopt;
	}
	std::array<bool, 4> hasBuffer{};
	for (size_t p = 0; p < 6; ++p) {
		fs::path path = folder / (std::string(passNames[p]) + ".glsl");
		// Image was found above and is always read; the other passes are optional.
		if (p != imagePass && !fs::exists(path, failed))
			continue;
		std::optional<std::string> code = readText(path, error);
		if (!code)
			return std::nullopt;
		if (p < imagePass) {
			hasBuffer[p] = true;
			// The empty braces leave the pass's channels at their defaults until channels.json
			// sets them.
			program.buffers[p] = Pass{*code, {}};
		} else if (p == imagePass)
			program.image.code = *code;
		else
			program.cubeA = Pass{*code, {}};
	}
	if (fs::exists(folder / "Common.glsl", failed)) {
		std::optional<std::string> common = readText(folder / "Common.glsl", error);
		if (!common)
			return std::nullopt;
		program.common = *common;
	}

	// The Sound pass, for the commands that render sound (the frames leave it out).
	if (fs::exists(folder / "Sound.glsl", failed)) {
		// Without leftOut, checkPassFiles has already refused such a file, so the sound code is
		// filled only for callers that pass leftOut.
		std::optional<std::string> sound = readText(folder / "Sound.glsl", error);
		if (!sound)
			return std::nullopt;
		program.sound = *sound;
	}

	fs::path channelsPath = folder / channelsFileName;
	if (!fs::exists(channelsPath, failed))
		return program;
	std::optional<std::string> text = readText(channelsPath, error);
	if (!text)
		return std::nullopt;
	json_tokener *tokener = json_tokener_new();
	// The cast to int cannot overflow, as readText stops at 16 MiB. root owns the whole tree, and
	// the json_object pointers used below and in readChannel are borrowed from it.
	Json root(json_tokener_parse_ex(tokener, text->c_str(), static_cast<int>(text->size())), json_object_put);
	// The state must be read before the tokener is freed. Text that breaks off early leaves it at
	// "continue", not success, and is refused.
	bool complete = json_tokener_get_error(tokener) == json_tokener_success;
	json_tokener_free(tokener);
	if (!root || !complete || !json_object_is_type(root.get(), json_type_object)) {
		error = display(channelsPath) + ": it is not a JSON object of passes.";
		return std::nullopt;
	}
	json_object_object_foreach(root.get(), passName, channels) {
		const char *const *found = std::find_if(std::begin(passNames), std::end(passNames),
			[&](const char *name) { return strcmp(name, passName) == 0; });
		if (found == std::end(passNames)) {
			error = display(channelsPath) + ": \"" + passName + "\" is none of the passes with channels, \"Buffer A\" … "
				"\"Buffer D\", \"Image\" and \"Cube A\".";
			return std::nullopt;
		}
		size_t p = size_t(found - std::begin(passNames));
		// This test is what allows the optionals to be dereferenced when pass is chosen below.
		// Image needs none, since it is no optional and its file is required.
		if ((p < imagePass && !hasBuffer[p]) || (p == cubePass && !program.cubeA)) {
			error = display(channelsPath) + ": it gives channels to " + passName + ", but the folder has no \"" + passName
				+ ".glsl\".";
			return std::nullopt;
		}
		if (!json_object_is_type(channels, json_type_object)) {
			error = display(channelsPath) + ": " + passName + " must be an object of channels, \"0\" … \"3\".";
			return std::nullopt;
		}
		Pass &pass = p < imagePass ? *program.buffers[p] : p == imagePass ? program.image : *program.cubeA;
		json_object_object_foreach(channels, key, entry) {
			int channel = channelIndex(key);
			if (channel < 0) {
				error = display(channelsPath) + ": " + passName + " has \"" + key + "\", which is no channel \"0\" … \"3\".";
				return std::nullopt;
			}
			std::string where = display(channelsPath) + ": " + passName + " channel " + std::to_string(channel);
			// The binding is filled in place and may be half set on failure, but then the whole
			// program is dropped.
			if (!readChannel(entry, where, folder, hasBuffer, program.cubeA.has_value(), pass.channels[size_t(channel)], error))
				return std::nullopt;
		}
	}
	return program;
}

std::string folderCompileLine(const std::string &line, const fs::path &folder)
{
	for (const char *name : {"Common", "Buffer A", "Buffer B", "Buffer C", "Buffer D", "Image", "Cube A"}) {
		std::string prefix = std::string(name) + ": Line ";
		if (line.rfind(prefix, 0) != 0)
			continue;
		size_t digits = prefix.size();
		size_t end = digits;
		while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
			++end;
		if (end == digits || line.compare(end, 2, ": ") != 0)
			return line;
		return (folder / (std::string(name) + ".glsl")).string() + ":" + line.substr(digits, end - digits) + ": "
			+ line.substr(end + 2);
	}
	return line;
}

}  // namespace zel::shadertoy
