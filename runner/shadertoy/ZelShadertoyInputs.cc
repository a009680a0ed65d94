// runner/shadertoy/ZelShadertoyInputs.cc: a Shadertoy-form program's settings as a
// composition's published inputs.
#include "runner/shadertoy/ZelShadertoyInputs.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJson.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/cube/ZelCubeFaces.h"
#include "runner/cube/ZelCubeInputs.h"
#include "runner/shadertoy/ZelShadertoyFolder.h"
#include "runner/shadertoy/ZelShadertoyJson.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace zel::shadertoy {

namespace names = zel::shadertoy::inputs;

// Seconds from 1970-01-01 UTC to 2001-01-01 UTC, where the composition's date-times count from.
constexpr double referenceDate = 978307200;

// A date-time in ISO 8601: YYYY-MM-DD, then optionally T (or a space) HH:MM[:SS[.fraction]],
// then optionally Z or ±HH[:MM]; without a zone it is local time. Seconds since 2001 UTC, or
// nothing for a text that is not one.
std::optional<double> parseIsoDate(const std::string &text)
{
	int year, month, day, hour = 0, minute = 0, consumed = 0;
	double second = 0;
	const char *s = text.c_str();
	if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 || consumed != 10)
		return std::nullopt;
	s += consumed;
	if (*s == 'T' || *s == 't' || *s == ' ') {
		++s;
		if (std::sscanf(s, "%2d:%2d%n", &hour, &minute, &consumed) != 2 || consumed != 5)
			return std::nullopt;
		s += consumed;
		if (*s == ':') {
			char *end = nullptr;
			if (!std::isdigit(static_cast<unsigned char>(s[1])))
				return std::nullopt;
			second = std::strtod(s + 1, &end);
			if (end - (s + 1) < 2)
				return std::nullopt;
			s = end;
		}
	}
	bool zoned = false;
	long offset = 0;
	if (*s == 'Z' || *s == 'z') {
		zoned = true;
		++s;
	} else if (*s == '+' || *s == '-') {
		int hours = 0, minutes = 0;
		int sign = *s == '-' ? -1 : 1;
		++s;
		if (std::sscanf(s, "%2d%n", &hours, &consumed) != 1 || consumed != 2)
			return std::nullopt;
		s += 2;
		if (*s == ':')
			++s;
		if (std::isdigit(static_cast<unsigned char>(*s))) {
			if (std::sscanf(s, "%2d%n", &minutes, &consumed) != 1 || consumed != 2)
				return std::nullopt;
			s += 2;
		}
		if (hours > 23 || minutes > 59)
			return std::nullopt;
		zoned = true;
		offset = sign * (hours * 3600L + minutes * 60L);
	}
	if (*s || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || !(second >= 0 && second < 61))
		return std::nullopt;
	tm fields{};
	fields.tm_year = year - 1900;
	fields.tm_mon = month - 1;
	fields.tm_mday = day;
	fields.tm_hour = hour;
	fields.tm_min = minute;
	fields.tm_isdst = -1;
	time_t whole = zoned ? timegm(&fields) : mktime(&fields);
	// A day past the month's end (02-30) comes back normalised: not a date.
	if (fields.tm_mday != day || fields.tm_mon != month - 1)
		return std::nullopt;
	return double(whole) - double(offset) + second - referenceDate;
}

namespace {

double currentDate()
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - referenceDate;
}

// --key CODE@FRAME, each into keyPresses.
void prepareKeys(ProgramInputs &inputs)
{
	if (inputs.preroll < 0 || inputs.preroll > largestFrame / 2)
		throw usageError("--preroll must be between 0 and " + std::to_string(largestFrame / 2));
	inputs.keyPresses.clear();
	for (const std::string &key : inputs.keys) {
		size_t at = key.find('@');
		char *end = nullptr;
		long code = -1, frame = -1;
		if (at != std::string::npos && at > 0 && at + 1 < key.size()) {
			std::string codeText = key.substr(0, at), frameText = key.substr(at + 1);
			errno = 0;
			code = std::strtol(codeText.c_str(), &end, 10);
			if (*end || !std::isdigit(static_cast<unsigned char>(codeText[0])))
				code = -1;
			frame = std::strtol(frameText.c_str(), &end, 10);
			if (*end || errno || !std::isdigit(static_cast<unsigned char>(frameText[0])))
				frame = -1;
		}
		if (code < 0 || code > 255 || frame < 0 || frame > largestFrame)
			throw usageError("--key must be CODE@FRAME, a key code 0 to 255 and a frame number such as 65@10, not " + key);
		inputs.keyPresses.emplace_back(frame, int(code));
	}
}

}  // namespace

// The keys held down at `frame`, as the composition's pressedKeys takes them: "65, 87".
std::string pressedKeysAt(const ProgramInputs &inputs, long frame)
{
	std::vector<int> codes;
	for (auto [from, code] : inputs.keyPresses)
		if (from <= frame && std::find(codes.begin(), codes.end(), code) == codes.end())
			codes.push_back(code);
	std::sort(codes.begin(), codes.end());
	std::string text;
	for (int code : codes)
		text += (text.empty() ? "" : ", ") + std::to_string(code);
	return text;
}

namespace {

// What a file that is no regular file is, for a message.
const char *kindOfFile(std::filesystem::file_type type)
{
	switch (type) {
	case std::filesystem::file_type::directory:
		return "a folder";
	case std::filesystem::file_type::fifo:
		return "a named pipe";
	case std::filesystem::file_type::character:
	case std::filesystem::file_type::block:
		return "a device";
	case std::filesystem::file_type::socket:
		return "a socket";
	default:
		return "not a regular file";
	}
}

// A channel that reads a track (music, streamed music, the microphone): its published inputs set
// as the site samples such a texture, one channel (v, 0, 0, 1), linear, clamped, unflipped, and
// its track found: --channelN-audio for the Image pass's channel N, else the file of the site's
// name in --media (a folder's own file). A missing track is an error for music, unless
// --missing-textures black; streamed music and the microphone read silence, with a line.
void bindMusic(ProgramInputs &inputs, const ChannelBinding &binding, const std::string &passName, int index,
	const names::Channel &inputNames, const std::filesystem::path &media, bool folder)
{
	ProgramInputs::AudioChannel channel;
	channel.pictureInput = std::string(inputNames.picture);
	channel.channel = index;
	channel.loop = binding.loop;
	channel.readByImage = passName == "Image";
	channel.where = passName + " channel " + std::to_string(index);
	channel.microphone = binding.audioKind == "mic";
	const std::string &given = inputs.audioFiles[index];
	static const std::pair<std::string, std::string> called[] = {{"music", "music"}, {"musicstream", "streamed music"},
		{"mic", "a microphone"}};
	std::string kind = binding.audioKind;
	for (const auto &[name, words] : called)
		if (name == binding.audioKind)
			kind = words;
	if (channel.readByImage && !given.empty())
		channel.file = given;
	else if (!binding.file.empty()) {
		std::string name = folder ? binding.file : std::filesystem::path(binding.file).filename().string();
		std::filesystem::path file = media / name;
		std::error_code ignored;
		if (folder && !staysInside(media, name))
			throw RunnerError(RunnerError::Kind::input, channel.where + " reads " + name + ", which leads out of "
				+ media.string() + "; name a file in it, relative to it");
		if (!name.empty() && name != "." && name != ".." && std::filesystem::is_regular_file(file, ignored))
			channel.file = file.string();
		else if (binding.audioKind == "music" && inputs.missingTextures != "black")
			throw RunnerError(RunnerError::Kind::input, channel.where + " reads the track " + (name.empty() ? binding.file
				: name) + ", which is not in " + media.string() + " (expected " + file.string() + "); put it there, name "
				"its folder with --media, give --channel" + std::to_string(index) + "-audio FILE, or give "
				"--missing-textures black for silence");
		else
			inputs.leftOut.push_back(channel.where + " reads " + kind + " (" + (name.empty() ? binding.file : name)
				+ "), which is not in " + media.string() + ": it reads silence");
	} else
		inputs.leftOut.push_back(channel.where + " reads " + kind + ", which has no track here: it reads silence"
			+ (channel.readByImage ? " (give --channel" + std::to_string(index) + "-audio FILE for one)" : ""));
	inputs.values.emplace_back(inputNames.source, jsonString("fileRed"));
	inputs.values.emplace_back(inputNames.filter, jsonString("linear"));
	inputs.values.emplace_back(inputNames.wrap, jsonString("clamp"));
	inputs.values.emplace_back(inputNames.vFlip, "false");
	inputs.audioChannels.push_back(channel);
}

// A video or webcam channel of the --shadertoy program, as a picture channel whose picture
// changes every frame: the source it goes to the composition as ("file", or "none" for one
// left out), with its video noted in `inputs.videos`. The video is looked up as a texture is
// (by its file name in the media folder, relative to a folder of passes); a webcam reads the
// --webcam file. One video a channel number, as for textures: a pass reading another one
// through the same number has a picture input of its own.
std::string bindVideo(ProgramInputs &inputs, const ChannelBinding &binding, const std::string &passName,
	const names::Channel &inputNames, int index, bool folder, const std::filesystem::path &media, std::string (&textures)[4])
{
	std::string where = passName + " channel " + std::to_string(index);
	std::string file;
	if (binding.source == "webcam") {
		if (inputs.webcamFile.empty()) {
			if (inputs.strictInputs)
				throw RunnerError(RunnerError::Kind::input, inputs.shadertoyFile + ": " + where + " reads a webcam; give "
					"--webcam FILE, a video file to read in its place");
			inputs.leftOut.push_back(where + " reads a webcam, which is left out: it reads black (--webcam FILE reads a "
				"video file in its place)");
			return "none";
		}
		file = inputs.webcamFile;
	} else {
		std::string name = folder ? binding.file : std::filesystem::path(binding.file).filename().string();
		std::error_code ignored;
		std::filesystem::path path = media / name;
		if (folder && !staysInside(media, name))
			throw RunnerError(RunnerError::Kind::input, where + " reads " + name + ", which leads out of " + media.string()
				+ "; name a file in it, relative to it");
		std::filesystem::file_status status = std::filesystem::status(path, ignored);
		bool named = !name.empty() && name != "." && name != "..";
		if (named && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
			throw RunnerError(RunnerError::Kind::input, where + " reads " + path.string() + ", which is "
				+ kindOfFile(status.type()) + "; a video must be a file");
		if (!named || !std::filesystem::is_regular_file(status)) {
			if (inputs.missingTextures != "black")
				throw RunnerError(RunnerError::Kind::input, where + " reads the video \"" + binding.file + "\", which is not in "
					+ media.string() + (named ? " (expected " + path.string() + ")" : "")
					+ "; put it there, name its folder with --media, or give --missing-textures black");
			return "none";
		}
		file = path.string();
	}
	std::string key = "video:" + file;
	if (textures[index] == key)
		return "file";
	std::string_view input = textures[index].empty() ? names::imageChannel[index].picture : inputNames.picture;
	if (textures[index].empty())
		textures[index] = key;
	inputs.videos.push_back({std::string(input), file, where + (binding.source == "webcam" ? "'s webcam, --webcam" : "'s video"),
		index});
	return "file";
}

// The --shadertoy program: its texts and each pass's channels as published inputs, and the
// textures it reads as the channel images of their channel numbers (one picture a number,
// whichever passes read it).
void preparePasses(ProgramInputs &inputs, int interruptFd)
{
	const std::string &path = inputs.shadertoyFile;
	for (const ProgramInputs::Channel &channel : inputs.channels)
		if (!channel.file.empty() || !channel.cube.empty() || !channel.volume.empty())
			throw usageError("--shadertoy names its own textures; leave out the --channelN options");
	std::string error;
	std::error_code ignored;
	// A folder of pass files names its pictures relative to itself; an export names them
	// with the site's paths, of which only the file name counts here.
	const bool folder = inputs.shadertoyText.empty() && std::filesystem::is_directory(path, ignored);
	std::vector<std::string> *leftOut = inputs.strictInputs ? nullptr : &inputs.leftOut;
	std::optional<Program> program = folder ? readShadertoyFolder(path, error, leftOut)
		: parseShadertoyJson(!inputs.shadertoyText.empty() ? inputs.shadertoyText
			: readInputText(path, largestShadertoyJson, "program", interruptFd), error, leftOut);
	if (!program)
		throw RunnerError(RunnerError::Kind::input, folder ? error : path + ": " + error);
	throwIfInterrupted(interruptFd);
	inputs.soundCode = program->sound;
	inputs.soundCommon = program->common;
	// Each pass as --shader bounds a program, before anything goes to the composition: it
	// would refuse the request, and only after the whole --timeout.
	auto checkPass = [&](const std::string &code, const std::string &passName) {
		if (code.size() > largestShader)
			throw RunnerError(RunnerError::Kind::input, path + ": the " + passName + " pass's code is larger than "
				+ std::to_string(largestShader >> 20) + " MiB, more than a fragment program may be");
	};
	checkPass(program->common, "Common");
	for (int b = 0; b < 4; ++b)
		if (program->buffers[size_t(b)])
			checkPass(program->buffers[size_t(b)]->code, std::string("Buffer ") + char('A' + b));
	checkPass(program->image.code, "Image");
	if (program->cubeA)
		checkPass(program->cubeA->code, "Cube A");
	std::filesystem::path media = !inputs.mediaFolder.empty() ? std::filesystem::path(inputs.mediaFolder)
		: folder ? std::filesystem::path(path) : std::filesystem::path(path).parent_path();
	if (media.empty())
		media = ".";
	auto &values = inputs.values;
	values.emplace_back(names::shader, jsonString(program->image.code));
	values.emplace_back(names::common, jsonString(program->common));
	std::string textures[4];
	auto bind = [&](const Pass &pass, const std::string &passName, const names::Channel &inputNames, int index) {
		const ChannelBinding &binding = pass.channels[size_t(index)];
		std::string source = binding.source;
		if (source == "music") {
			bindMusic(inputs, binding, passName, index, passName == "Image" ? names::imageChannel[index] : inputNames,
				media, folder);
			return;
		}
		if (source == "cubemap" || source == "volume") {
			// A cube map's six faces, or a volume's file; the channel keeps its kind (and so its
			// sampler's type) when one is missing and left black.
			std::string where = passName + " channel " + std::to_string(index);
			std::array<std::string, 6> files;
			if (source == "cubemap")
				files = folder ? binding.cubeFaces : cube::faceFileNames(std::filesystem::path(binding.file).filename().string());
			else
				files[0] = folder ? binding.file : std::filesystem::path(binding.file).filename().string();
			const size_t count = source == "cubemap" ? 6 : 1;
			bool present = true;
			for (size_t f = 0; f < count; ++f) {
				if (folder && !staysInside(media, files[f]))
					throw RunnerError(RunnerError::Kind::input, where + " reads " + files[f] + ", which leads out of "
						+ media.string() + "; name a file in it, relative to it");
				std::string name = files[f];
				files[f] = (media / name).string();
				if (name.empty() || !std::filesystem::is_regular_file(files[f], ignored)) {
					present = false;
					if (inputs.missingTextures != "black")
						throw RunnerError(RunnerError::Kind::input, where + " reads the " + (count == 6 ? "cube-map face " : "volume ")
							+ (name.empty() ? "\"\"" : name) + ", which is not in " + media.string() + " (expected " + files[f]
							+ "); put it there, name its folder with --media, or give --missing-textures black");
				}
			}
			// One picture a channel number, as for pictures: the first pass to read it has the
			// number's, another reading something else its own. A cube map's flip is in its faces.
			std::string key = source + ":" + files[0] + (source == "cubemap" && binding.vFlip ? ":flipped" : "");
			if (present && (textures[index].empty() || textures[index] != key)) {
				std::string_view input = textures[index].empty() ? names::imageChannel[index].picture : inputNames.picture;
				if (textures[index].empty())
					textures[index] = key;
				inputs.pictures.emplace_back(input, source == "cubemap"
						? cube::readCubeMap(files, binding.vFlip, where, interruptFd)
						: cube::readVolume(files[0], binding.volume.raw ? &binding.volume : nullptr, where, interruptFd));
			}
		} else if (source == "video" || source == "webcam")
			source = bindVideo(inputs, binding, passName, inputNames, index, folder, media, textures);
		else if (source == "file" || source == "fileRed") {
			// Only the file name counts: the export's folders are the site's, not this machine's.
			std::string name = folder ? binding.file : std::filesystem::path(binding.file).filename().string();
			std::filesystem::path file = media / name;
			std::string where = passName + " channel " + std::to_string(index);
			if (folder && !staysInside(media, name))
				throw RunnerError(RunnerError::Kind::input, where + " reads " + name + ", which leads out of " + media.string()
					+ "; name a file in it, relative to it");
			std::filesystem::file_status status = std::filesystem::status(file, ignored);
			if (name.empty() || name == "." || name == "..") {
				if (inputs.missingTextures != "black")
					throw RunnerError(RunnerError::Kind::input, where + " names the texture \"" + binding.file
						+ "\", which has no file name; name a picture file, or give --missing-textures black");
				source = "none";
			} else if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
				throw RunnerError(RunnerError::Kind::input, where + " reads " + file.string() + ", which is "
					+ kindOfFile(status.type()) + "; a texture must be a picture file");
			} else if (!std::filesystem::is_regular_file(status)) {
				if (inputs.missingTextures != "black")
					throw RunnerError(RunnerError::Kind::input, where + " reads the texture " + name
						+ ", which is not in " + media.string() + " (expected " + file.string()
						+ "); put it there, name its folder with --media, or give --missing-textures black");
				source = "none";
			} else if (textures[index].empty() || textures[index] != file.string()) {
				// The first pass to read a number (the Image pass) has the number's picture;
				// another pass reading another file through it has its own.
				std::string_view input = textures[index].empty() ? names::imageChannel[index].picture : inputNames.picture;
				if (textures[index].empty())
					textures[index] = file.string();
				throwIfInterrupted(interruptFd);
				try {
					inputs.pictures.emplace_back(input, readPicture(file.string()));
				} catch (const RunnerError &failed) {
					throw RunnerError(RunnerError::Kind::input, where + ": cannot use " + file.string() + " as a picture: "
						+ failed.what());
				}
			}
		}
		values.emplace_back(inputNames.source, jsonString(source));
		values.emplace_back(inputNames.filter, jsonString(binding.filter));
		values.emplace_back(inputNames.wrap, jsonString(binding.wrap));
		values.emplace_back(inputNames.vFlip, binding.vFlip ? "true" : "false");
	};
	inputs.feedback = false;
	inputs.videos.clear();
	for (int i = 0; i < 4; ++i)
		bind(program->image, "Image", names::imageChannel[i], i);
	// All the passes go to the composition in one request, as JSON text.
	size_t codeJson = 0;
	for (const auto &[name, json] : values)
		if (name == names::shader || name == names::common)
			codeJson += json.size();
	for (int b = 0; b < 4; ++b) {
		const std::optional<Pass> &pass = program->buffers[size_t(b)];
		values.emplace_back(names::bufferPass[b], jsonString(pass ? pass->code : ""));
		codeJson += values.back().second.size();
		if (!pass)
			continue;
		inputs.feedback = true;
		for (int i = 0; i < 4; ++i)
			bind(*pass, std::string("Buffer ") + char('A' + b), names::bufferChannel[b][i], i);
	}
	if (program->cubeA) {
		values.emplace_back(names::cubeA, jsonString(program->cubeA->code));
		codeJson += values.back().second.size();
		// Cube A reads its own frame before, as a buffer does.
		inputs.feedback = true;
		for (int i = 0; i < 4; ++i)
			bind(*program->cubeA, "Cube A", names::cubeAChannel[i], i);
	}
	if (codeJson > largestShaderJson)
		throw RunnerError(RunnerError::Kind::input, path + ": the passes' code together, written as a request, would take "
			"more than " + std::to_string(largestShaderJson >> 20) + " MiB, more than the composition reads");
}

}  // namespace

// Checks the options and reads the channel pictures, before any composition starts: a
// mistake ends the run with nothing rendered.
void prepareProgramInputs(ProgramInputs &inputs, int interruptFd)
{
	auto &values = inputs.values;
	values.clear();
	inputs.leftOut.clear();
	double date = currentDate();
	if (!inputs.date.empty()) {
		std::optional<double> parsed = parseIsoDate(inputs.date);
		if (!parsed)
			throw usageError("--date must be an ISO 8601 date-time such as 2026-03-15T10:20:30 or 2026-03-15T10:20:30Z, not "
				+ inputs.date);
		date = *parsed;
	}
	values.emplace_back(names::date, jsonNumber(date));
	if (!inputs.mouse.empty()) {
		std::vector<double> numbers;
		std::stringstream parts(inputs.mouse);
		bool good = true;
		for (std::string part; std::getline(parts, part, ',');) {
			char *end = nullptr;
			double number = std::strtod(part.c_str(), &end);
			good = good && !part.empty() && end && *end == '\0' && std::isfinite(number);
			numbers.push_back(number);
		}
		if (!good || (numbers.size() != 2 && numbers.size() != 4) || inputs.mouse.back() == ',')
			throw usageError("--mouse must be X,Y or X,Y,CX,CY (numbers, in pixels), not " + inputs.mouse);
		numbers.resize(4, 0);
		const std::string_view mouse[] = {names::mouseX, names::mouseY, names::mouseClickX, names::mouseClickY};
		for (int i = 0; i < 4; ++i)
			values.emplace_back(mouse[i], jsonNumber(numbers[size_t(i)]));
	}
	if (!inputs.alpha.empty())
		values.emplace_back(names::alpha, jsonString(inputs.alpha));
	for (int i = 0; i < 4; ++i) {
		const ProgramInputs::Channel &channel = inputs.channels[i];
		const names::Channel &inputNames = names::imageChannel[i];
		std::string name = "channel" + std::to_string(i);
		if (!channel.filter.empty())
			values.emplace_back(inputNames.filter, jsonString(channel.filter));
		if (!channel.wrap.empty())
			values.emplace_back(inputNames.wrap, jsonString(channel.wrap));
		if (!channel.vflip.empty())
			values.emplace_back(inputNames.vFlip, channel.vflip);
		const int given = !channel.file.empty() + !channel.cube.empty() + !channel.volume.empty();
		if (given > 1)
			throw usageError("--" + name + ", --" + name + "-cube and --" + name + "-volume each set iChannel"
				+ std::to_string(i) + "; give one of them");
		if (!channel.cube.empty() || !channel.volume.empty()) {
			const bool isCube = !channel.cube.empty();
			values.emplace_back(inputNames.source, jsonString(isCube ? "cubemap" : "volume"));
			const std::string option = "--" + name + (isCube ? "-cube" : "-volume");
			inputs.pictures.emplace_back(inputNames.picture, isCube
					? cube::readCubeMap(cube::faceFileNames(channel.cube), channel.vflip != "false", option, interruptFd)
					: cube::readVolume(channel.volume, nullptr, option, interruptFd));
			continue;
		}
		if (channel.file.empty())
			continue;
		throwIfInterrupted(interruptFd);
		try {
			inputs.pictures.emplace_back(inputNames.picture, readPicture(channel.file));
		} catch (const RunnerError &error) {
			throw RunnerError(RunnerError::Kind::input, "--" + name + " " + channel.file + ": cannot use it as a picture: " + error.what());
		}
	}
	if (inputs.cubeSize) {
		if (*inputs.cubeSize < 1 || *inputs.cubeSize > 8192)
			throw usageError("--cube-size must be between 1 and 8192 pixels, not " + std::to_string(*inputs.cubeSize));
		values.emplace_back(names::cubeSize, std::to_string(*inputs.cubeSize));
	}
	inputs.audioChannels.clear();
	prepareKeys(inputs);
	inputs.videos.clear();
	if (!inputs.webcamFile.empty() && inputs.shadertoyFile.empty())
		throw usageError("--webcam is for the webcam channels of a --shadertoy program; a one-pass program (--shader) "
			"reads a video with --channelN-video FILE");
	if (!inputs.shadertoyFile.empty()) {
		preparePasses(inputs, interruptFd);
		for (int i = 0; i < 4; ++i)
			if (!inputs.audioFiles[i].empty()
				&& std::none_of(inputs.audioChannels.begin(), inputs.audioChannels.end(),
					[i](const ProgramInputs::AudioChannel &channel) { return channel.readByImage && channel.channel == i; }))
				throw usageError("--channel" + std::to_string(i) + "-audio: the program's Image pass reads no music, "
					"streamed music or microphone on channel " + std::to_string(i));
	} else
		for (int i = 0; i < 4; ++i) {
			if (inputs.audioFiles[i].empty())
				continue;
			std::string option = "--channel" + std::to_string(i);
			if (!inputs.channels[i].file.empty())
				throw usageError(option + "-audio and " + option + " both set iChannel" + std::to_string(i) + ": give one");
			const names::Channel &inputNames = names::imageChannel[i];
			ProgramInputs::AudioChannel channel;
			channel.pictureInput = std::string(inputNames.picture);
			channel.channel = i;
			channel.file = inputs.audioFiles[i];
			channel.readByImage = true;
			channel.where = option + "-audio";
			values.emplace_back(inputNames.source, jsonString("fileRed"));
			values.emplace_back(inputNames.filter, jsonString("linear"));
			values.emplace_back(inputNames.wrap, jsonString("clamp"));
			values.emplace_back(inputNames.vFlip, "false");
			inputs.audioChannels.push_back(channel);
		}
}

SessionProgram sessionProgram(const ProgramInputs &inputs, const std::string &shaderFile)
{
	SessionProgram program;
	program.shaderFile = shaderFile;
	program.values = inputs.values;
	// The date of the run's start goes only where it is taken.
	if (inputs.date.empty())
		program.optional.emplace_back(names::date);
	program.pictures = inputs.pictures;
	if (!inputs.keyPresses.empty())
		program.changing.emplace_back(names::pressedKeys);
	std::error_code ignored;
	if (!inputs.shadertoyFile.empty() && std::filesystem::is_directory(inputs.shadertoyFile, ignored)) {
		program.folder = inputs.shadertoyFile;
		program.compileLine = [folder = program.folder](const std::string &line) { return folderCompileLine(line, folder); };
	}
	return program;
}

}  // namespace zel::shadertoy
