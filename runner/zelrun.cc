// runner/zelrun.cc: the zelrun command: renders a composition's image output to PNG files,
// lists its published ports, and shows its telemetry, without anyone speaking ZeroMQ.
#include "base/ZelQuickExit.h"

#include "runner/ZelJoin.h"
#include "runner/ZelPreview.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/ZelShadertoyFolder.h"
#include "runner/ZelShadertoyJson.h"
#include "runner/ZelShard.h"

#include <CLI/CLI.hpp>
#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using zel::RunnerError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int largestSide = 16384;
// The ports of glimra's shader node that the runner sets directly: they are not published.
constexpr const char *shaderPort = "ImageWithShadertoy__fragmentShader";
constexpr const char *depthPort = "ImageWithShadertoy__colorDepth";

// A shader larger than this is refused: no fragment program comes near it, and an endless
// source (/dev/zero) must not fill the memory.
constexpr size_t largestShader = 16u << 20;
// The composition reads requests of at most 64 MiB; the program goes in one, as JSON text.
constexpr size_t largestShaderJson = 60u << 20;
// Frame times are exact only while frame numbers fit a double's 53-bit mantissa.
constexpr long largestFrame = 1L << 53;
// --seconds beyond this would overflow the clock; about 31 years.
constexpr double longestMonitor = 1e9;

// Ctrl-C and SIGTERM write to this pipe, whose read end every wait watches (the runner's
// polls, a pipe being written, ffmpeg), so that each ends at once. It is never read: once
// written, it stays readable.
int interruptPipe[2] = {-1, -1};
volatile sig_atomic_t interruptSignal = 0;

bool interrupted() { return interruptSignal != 0; }

void onInterrupt(int signalNumber)
{
	int saved = errno;
	if (!interruptSignal)
		interruptSignal = signalNumber;
	ssize_t ignored = write(interruptPipe[1], "", 1);
	(void)ignored;
	errno = saved;
}

// First thing in main, so that even a Ctrl-C during start-up is taken as one.
void interruptOnSignals()
{
	if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
		std::perror("zelrun: cannot make a pipe for signals");
		std::exit(1);
	}
	struct sigaction action = {};
	action.sa_handler = onInterrupt;
	sigemptyset(&action.sa_mask);
	for (int signalNumber : {SIGINT, SIGTERM})
		sigaction(signalNumber, &action, nullptr);
}

// A mistake in the command line, as opposed to a failure while running.
struct UsageError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Ctrl-C or SIGTERM: the composition is still stopped on the way out.
struct Interrupted {};

void throwIfInterrupted()
{
	if (interrupted())
		throw Interrupted();
}

// Standard output went to a file or pipe that took no more (a full disk, a reader gone).
struct OutputFailed {
	int error = 0;
};

// Every line printed goes through here, so a failed write ends the command.
void flushStandardOutput()
{
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		throw OutputFailed{errno};
}

struct Common {
	std::string composition;
	double timeout = 30;
};

struct ImageSettings {
	int width = 640;
	int height = 480;
	std::string depth = "8bpc";
	std::string shaderFile;
	std::string pngCompression = "fast";
	int pngLevel = zel::pngFastCompression;
};

std::string besideThisProgram(const char *name)
{
	std::error_code error;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	if (error)
		return name;
	return (self.parent_path() / name).string();
}

// `zelrun preview`: the server lives in a module beside zelrun, loaded only now.
void runPreview(const zel::preview::PreviewOptions &options)
{
	std::string path = besideThisProgram(zel::preview::previewModuleName);
	void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!module)
		throw std::runtime_error(std::string("The preview needs ") + zel::preview::previewModuleName
			+ " beside zelrun: " + dlerror());
	auto serve = reinterpret_cast<zel::preview::RunPreviewFunction>(dlsym(module, zel::preview::runPreviewSymbol));
	if (!serve)
		throw std::runtime_error(path + " is not zelrun's preview module: it lacks " + zel::preview::runPreviewSymbol);
	// Left loaded: the server's threads and the process end with the command.
	serve(&options, interruptPipe[0]);
}

void addCommon(CLI::App *command, Common &common)
{
	command->add_option("--composition", common.composition, "The composition executable (default: beside zelrun, shadertoy with --shader, otherwise glimra)");
	command->add_option("--timeout", common.timeout, "Seconds to wait for the composition to answer or render")->capture_default_str();
}

void addImageSettings(CLI::App *command, ImageSettings &settings)
{
	command->add_option("--width", settings.width, "Image width in pixels, 1 to 16384")->capture_default_str();
	command->add_option("--height", settings.height, "Image height in pixels, 1 to 16384")->capture_default_str();
	command->add_option("--depth", settings.depth, "Colour depth while rendering: 8bpc, 16bpc or 32bpc")->capture_default_str()
		->check(CLI::IsMember({"8bpc", "16bpc", "32bpc"}));
	command->add_option("--shader", settings.shaderFile, "A file holding a Shadertoy-form fragment program, current (mainImage) or older (main)");
	command->add_option("--png-compression", settings.pngCompression,
		"fast (zlib level 1, the quickest to write), small (level 6: files about half the size, several times "
		"slower to write), or a zlib level 0 to 9")->capture_default_str();
}

std::string jsonString(const std::string &text);

// What a Shadertoy-form program reads besides its size and time: the date, the mouse, the
// alpha handling and four channel pictures with their sampler settings. Each goes to the
// published input of that name; an option left out leaves the composition's own value.
struct ProgramInputs {
	std::string date;
	std::string mouse;
	std::string alpha;
	struct Channel {
		std::string file, filter, wrap, vflip;
	};
	Channel channels[4];
	std::string pixelFormat = "rgba";
	// A whole program as the site exports it (--shadertoy), its textures looked up in --media.
	std::string shadertoyFile, mediaFolder, missingTextures = "stop";
	std::vector<std::string> keys;  // --key CODE@FRAME
	long preroll = 0;

	// Filled in by prepare(): published input names with their JSON values, and the pictures.
	std::vector<std::pair<std::string, std::string>> values;
	std::vector<std::pair<std::string, zel::RunnerImage>> pictures;  // by published input
	bool feedback = false;  // a buffer pass: a frame depends on the frames before it
	std::vector<std::pair<long, int>> keyPresses;  // from which frame on, which key code
};

void addPassOptions(CLI::App *command, ProgramInputs &inputs)
{
	command->add_option("--shadertoy", inputs.shadertoyFile, "A program with its passes and channels as the site "
		"exports it (JSON), or a folder of pass files (Image.glsl, Buffer A.glsl …, channels.json); instead of "
		"--shader and the --channelN options");
	command->add_option("--media", inputs.mediaFolder, "The folder holding the textures the --shadertoy program reads "
		"(default: the JSON file's folder, or the program's folder itself)");
	command->add_option("--missing-textures", inputs.missingTextures, "stop (the default) or black: what a texture "
		"not found in --media does")->check(CLI::IsMember({"stop", "black"}));
	command->add_option("--key", inputs.keys, "CODE@FRAME: hold key CODE (0 to 255) down from that frame on, for "
		"channels that read the keyboard; repeatable");
	command->add_option("--preroll", inputs.preroll, "Run N frames first, unwritten, for programs with buffer passes; "
		"the written frames' iFrame and time come N frames later")->capture_default_str();
}

void addProgramInputs(CLI::App *command, ProgramInputs &inputs)
{
	command->add_option("--date", inputs.date,
		"The date-time at time 0, ISO 8601 such as 2026-03-15T10:20:30 (local) or ...Z / ...+01:00 "
		"(default: when the run starts); iDate is this date plus the frame's time");
	command->add_option("--mouse", inputs.mouse, "iMouse: X,Y or X,Y,CX,CY in pixels from the lower left");
	command->add_option("--alpha", inputs.alpha, "opaque (the default: alpha 1 everywhere) or keep (the program's alpha, "
		"written straight in the PNG)")->check(CLI::IsMember({"opaque", "keep"}));
	for (int i = 0; i < 4; ++i) {
		std::string n = "--channel" + std::to_string(i);
		ProgramInputs::Channel &channel = inputs.channels[i];
		command->add_option(n, channel.file, "A PNG or JPEG file for iChannel" + std::to_string(i));
		command->add_option(n + "-filter", channel.filter, "nearest, linear or mipmap (the composition's default: mipmap)")
			->check(CLI::IsMember({"nearest", "linear", "mipmap"}));
		command->add_option(n + "-wrap", channel.wrap, "clamp or repeat (the composition's default: repeat)")
			->check(CLI::IsMember({"clamp", "repeat"}));
		command->add_option(n + "-vflip", channel.vflip, "true or false: flip the picture so that its top row is "
			"at the top (the composition's default: true)")->check(CLI::IsMember({"true", "false"}));
	}
	command->add_option("--pixel-format", inputs.pixelFormat, "With -o -: raw frames as rgba or rgb24, top row first")
		->capture_default_str()->check(CLI::IsMember({"rgba", "rgb24"}));
	addPassOptions(command, inputs);
}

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

double currentDate()
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - referenceDate;
}

std::string jsonNumber(double value)
{
	char json[64];
	std::snprintf(json, sizeof json, "%.17g", value);
	return json;
}

// --key CODE@FRAME, each into keyPresses.
void prepareKeys(ProgramInputs &inputs)
{
	if (inputs.preroll < 0 || inputs.preroll > largestFrame / 2)
		throw UsageError("--preroll must be between 0 and " + std::to_string(largestFrame / 2));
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
			throw UsageError("--key must be CODE@FRAME, a key code 0 to 255 and a frame number such as 65@10, not " + key);
		inputs.keyPresses.emplace_back(frame, int(code));
	}
}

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

std::string readTextFile(const std::string &path, const char *what)
{
	std::ifstream file(path, std::ios::binary);
	std::stringstream text;
	if (file)
		text << file.rdbuf();
	if (!file || file.bad())
		throw RunnerError(RunnerError::Kind::file, std::string("Cannot read the ") + what + " " + path);
	return text.str();
}

// The --shadertoy program: its texts and each pass's channels as published inputs, and the
// textures it reads as the channel images of their channel numbers (the Image pass's, or the
// first pass's to read it), a buffer pass reading another file through a number with its own.
void preparePasses(ProgramInputs &inputs)
{
	const std::string &path = inputs.shadertoyFile;
	for (const ProgramInputs::Channel &channel : inputs.channels)
		if (!channel.file.empty())
			throw UsageError("--shadertoy names its own textures; leave out the --channelN options");
	std::string error;
	std::error_code ignored;
	// A folder of pass files names its pictures relative to itself; an export names them
	// with the site's paths, of which only the file name counts here.
	const bool folder = std::filesystem::is_directory(path, ignored);
	std::optional<zel::shadertoy::Program> program = folder ? zel::shadertoy::readShadertoyFolder(path, error)
		: zel::shadertoy::parseShadertoyJson(readTextFile(path, "program"), error);
	if (!program)
		throw RunnerError(RunnerError::Kind::file, folder ? error : path + ": " + error);
	std::filesystem::path media = !inputs.mediaFolder.empty() ? std::filesystem::path(inputs.mediaFolder)
		: folder ? std::filesystem::path(path) : std::filesystem::path(path).parent_path();
	if (media.empty())
		media = ".";
	auto &values = inputs.values;
	values.emplace_back("shader", jsonString(program->image.code));
	values.emplace_back("common", jsonString(program->common));
	std::string textures[4];
	auto bind = [&](const zel::shadertoy::Pass &pass, const std::string &passName, const std::string &prefix,
					const std::string &settingsPrefix, int index) {
		const zel::shadertoy::ChannelBinding &binding = pass.channels[size_t(index)];
		std::string source = binding.source;
		if (source == "file" || source == "fileRed") {
			// Only the file name counts: the export's folders are the site's, not this machine's.
			std::string name = folder ? binding.file : std::filesystem::path(binding.file).filename().string();
			std::filesystem::path file = media / name;
			std::string where = passName + " channel " + std::to_string(index);
			if (folder && !zel::shadertoy::staysInside(media, name))
				throw RunnerError(RunnerError::Kind::file, where + " reads " + name + ", which leads out of " + media.string()
					+ "; name a file in it, relative to it");
			if (name.empty() || name == "." || name == ".." || !std::filesystem::is_regular_file(file, ignored)) {
				if (inputs.missingTextures != "black")
					throw RunnerError(RunnerError::Kind::file, where + " reads the texture " + (name.empty() ? binding.file : name)
						+ ", which is not in " + media.string() + " (expected " + file.string()
						+ "); put it there, name its folder with --media, or give --missing-textures black");
				source = "none";
			} else if (textures[index].empty() || textures[index] != file.string()) {
				// The first pass to read a number (the Image pass) has the number's picture;
				// another pass reading another file through it has its own.
				std::string input = textures[index].empty() ? "channel" + std::to_string(index) : prefix + "Picture";
				if (textures[index].empty())
					textures[index] = file.string();
				throwIfInterrupted();
				try {
					inputs.pictures.emplace_back(input, zel::readPicture(file.string()));
				} catch (const RunnerError &failed) {
					throw RunnerError(RunnerError::Kind::file, where + ": cannot use " + file.string() + " as a picture: "
						+ failed.what());
				}
			}
		}
		values.emplace_back(prefix, jsonString(source));
		values.emplace_back(settingsPrefix + "Filter", jsonString(binding.filter));
		values.emplace_back(settingsPrefix + "Wrap", jsonString(binding.wrap));
		values.emplace_back(settingsPrefix + "VFlip", binding.vFlip ? "true" : "false");
	};
	inputs.feedback = false;
	for (int i = 0; i < 4; ++i)
		bind(program->image, "Image", "imageChannel" + std::to_string(i), "channel" + std::to_string(i), i);
	for (int b = 0; b < 4; ++b) {
		std::string name = std::string("buffer") + char('A' + b);
		const std::optional<zel::shadertoy::Pass> &pass = program->buffers[size_t(b)];
		values.emplace_back(name, jsonString(pass ? pass->code : ""));
		if (!pass)
			continue;
		inputs.feedback = true;
		for (int i = 0; i < 4; ++i) {
			std::string channel = name + "Channel" + std::to_string(i);
			bind(*pass, std::string("Buffer ") + char('A' + b), channel, channel, i);
		}
	}
}

// Checks the options and reads the channel pictures, before any composition starts: a
// mistake ends the run with nothing rendered.
void prepare(ProgramInputs &inputs)
{
	auto &values = inputs.values;
	values.clear();
	double date = currentDate();
	if (!inputs.date.empty()) {
		std::optional<double> parsed = parseIsoDate(inputs.date);
		if (!parsed)
			throw UsageError("--date must be an ISO 8601 date-time such as 2026-03-15T10:20:30 or 2026-03-15T10:20:30Z, not "
				+ inputs.date);
		date = *parsed;
	}
	values.emplace_back("date", jsonNumber(date));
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
			throw UsageError("--mouse must be X,Y or X,Y,CX,CY (numbers, in pixels), not " + inputs.mouse);
		numbers.resize(4, 0);
		const char *names[] = {"mouseX", "mouseY", "mouseClickX", "mouseClickY"};
		for (int i = 0; i < 4; ++i)
			values.emplace_back(names[i], jsonNumber(numbers[size_t(i)]));
	}
	if (!inputs.alpha.empty())
		values.emplace_back("alpha", jsonString(inputs.alpha));
	for (int i = 0; i < 4; ++i) {
		const ProgramInputs::Channel &channel = inputs.channels[i];
		std::string name = "channel" + std::to_string(i);
		if (!channel.filter.empty())
			values.emplace_back(name + "Filter", jsonString(channel.filter));
		if (!channel.wrap.empty())
			values.emplace_back(name + "Wrap", jsonString(channel.wrap));
		if (!channel.vflip.empty())
			values.emplace_back(name + "VFlip", channel.vflip);
		if (channel.file.empty())
			continue;
		throwIfInterrupted();
		try {
			inputs.pictures.emplace_back("channel" + std::to_string(i), zel::readPicture(channel.file));
		} catch (const RunnerError &error) {
			throw RunnerError(RunnerError::Kind::file, "--" + name + " " + channel.file + ": cannot use it as a picture: " + error.what());
		}
	}
	prepareKeys(inputs);
	if (!inputs.shadertoyFile.empty())
		preparePasses(inputs);
}

// The zlib level that a --png-compression text names, or -1.
int pngLevelOf(const std::string &text)
{
	if (text == "fast")
		return zel::pngFastCompression;
	if (text == "small")
		return zel::pngSmallCompression;
	if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
		return text[0] - '0';
	return -1;
}

void validate(const Common &common, ImageSettings *settings)
{
	if (!(common.timeout >= 0.001) || common.timeout > 86400)
		throw UsageError("--timeout must be at least 0.001 and at most 86400 seconds");
	if (!settings)
		return;
	settings->pngLevel = pngLevelOf(settings->pngCompression);
	if (settings->pngLevel < 0)
		throw UsageError("--png-compression must be fast, small or a level from 0 to 9, not " + settings->pngCompression);
	for (auto [name, value] : {std::pair{"--width", settings->width}, std::pair{"--height", settings->height}})
		if (value < 1 || value > largestSide)
			throw UsageError(std::string(name) + " must be between 1 and " + std::to_string(largestSide) + ", not "
				+ std::to_string(value));
}

// Without --composition: a fragment program runs in shadertoy, which takes either form of
// program through its published inputs; anything else renders glimra.
const char *defaultComposition(const ImageSettings *settings)
{
	return settings && !settings->shaderFile.empty() ? "shadertoy" : "glimra";
}

zel::RunnerOptions runnerOptions(const Common &common, bool paused, const char *defaultName = "glimra")
{
	zel::RunnerOptions options;
	options.executable = common.composition.empty() ? besideThisProgram(defaultName) : common.composition;
	if (common.composition.empty() && access(options.executable.c_str(), F_OK) != 0)
		throw RunnerError(RunnerError::Kind::launch, std::string("There is no composition ") + defaultName
			+ " beside zelrun (looked for " + options.executable + "); build it, or name a composition with --composition PATH");
	options.startPaused = paused;
	options.answerTimeout = std::chrono::milliseconds(long(common.timeout * 1000));
	options.interruptFd = interruptPipe[0];
	return options;
}

RunnerError shaderError(const std::string &path, const std::string &reason)
{
	return RunnerError(RunnerError::Kind::file, "Cannot read the shader " + path + ": " + reason);
}

// Reads a fragment program. A named pipe is opened without waiting for a writer and read as
// it comes; a folder, a program larger than any real one, or an endless device is refused.
// Every wait gives way to Ctrl-C.
std::string readShader(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		throw shaderError(path, std::strerror(errno));
	std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *open) { close(*open); });
	struct stat status;
	if (fstat(fd, &status) != 0)
		throw shaderError(path, std::strerror(errno));
	if (S_ISDIR(status.st_mode))
		throw shaderError(path, "it is a folder, not a file");
	auto tooLarge = [&] {
		return shaderError(path, "it is larger than " + std::to_string(largestShader >> 20) + " MiB, far more than a fragment program");
	};
	if (S_ISREG(status.st_mode) && size_t(status.st_size) > largestShader)
		throw tooLarge();
	std::string contents;
	char buffer[65536];
	for (;;) {
		// Wait for data (or the writer's end) with the signal pipe beside it: a named pipe
		// that nobody writes must not hold zelrun.
		pollfd items[2] = {{fd, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
		if (poll(items, 2, -1) < 0 && errno != EINTR)
			throw shaderError(path, std::strerror(errno));
		throwIfInterrupted();
		if (!(items[0].revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got < 0)
			throw shaderError(path, std::strerror(errno));
		if (got == 0)
			break;
		contents.append(buffer, size_t(got));
		if (contents.size() > largestShader)
			throw tooLarge();
	}
	if (contents.find('\0') != std::string::npos)
		throw shaderError(path, "it holds a zero byte, so it is not the text of a program");
	return contents;
}

std::string jsonString(const std::string &text)
{
	json_object *string = json_object_new_string_len(text.data(), int(text.size()));
	std::string json = json_object_to_json_string_ext(string, JSON_C_TO_STRING_PLAIN);
	json_object_put(string);
	return json;
}

// Makes the folder that a frame file goes in, when missing.
void makeFolderOf(const std::string &path)
{
	std::filesystem::path parent = std::filesystem::path(path).parent_path();
	std::error_code error;
	if (!parent.empty())
		std::filesystem::create_directories(parent, error);
	if (error)
		throw RunnerError(RunnerError::Kind::file, "Cannot write " + path + ": " + error.message());
}

bool contains(const std::vector<std::string> &names, const std::string &name)
{
	return std::find(names.begin(), names.end(), name) != names.end();
}

// What a frame sets: its number, its time and rate, and further published inputs that change
// at it.
struct FrameInputs {
	long frame = 0;
	double fps = 60;
	double time = 0;
	std::vector<std::pair<std::string, std::string>> changed;
};

// A composition started paused, set up for rendering, and its image output.
class Renderer {
public:
	Renderer(const Common &common, const ImageSettings &settings, const ProgramInputs &program)
		: settings(settings),
		  runner(runnerOptions(common, true, program.shadertoyFile.empty() ? defaultComposition(&settings) : "shadertoy"))
	{
		timeout = std::chrono::milliseconds(long(common.timeout * 1000));
		std::error_code ignored;
		if (std::filesystem::is_directory(program.shadertoyFile, ignored))
			programFolder = program.shadertoyFile;
		inputs = runner.getPublishedInputPortNames();
		std::vector<std::string> outputs = runner.getPublishedOutputPortNames();
		std::vector<std::string> types = runner.getPublishedOutputPortTypes();
		for (size_t i = 0; i < outputs.size() && i < types.size(); ++i)
			if (types[i] == "ZelImage") {
				imageOutput = outputs[i];
				break;
			}
		if (imageOutput.empty())
			throw RunnerError(RunnerError::Kind::protocol, "The composition " + runner.executable()
				+ " publishes no image output, so there is nothing to render");

		firstLine = runner.outputLineCount();
		std::string shader;
		if (!settings.shaderFile.empty()) {
			shader = jsonString(readShader(settings.shaderFile));
			if (shader.size() > largestShaderJson)
				throw shaderError(settings.shaderFile, "written as a request it would take more than "
					+ std::to_string(largestShaderJson >> 20) + " MiB, more than the composition reads");
		}
		std::vector<std::pair<std::string, std::string>> values;
		for (auto [name, value] : {std::pair{"width", settings.width}, std::pair{"height", settings.height}})
			if (contains(inputs, name))
				values.emplace_back(name, std::to_string(value));
		if (contains(inputs, "shader"))
			setProgramInputs(shader, program, values);
		else
			setShaderNode(shader, program);
		if (!program.keyPresses.empty() && !contains(inputs, "pressedKeys"))
			throw unknownInput("pressedKeys");
		runner.setPublishedInputPortValues(values);
		for (const auto &value : values)
			firstFired.push_back(value.first);
		// Published-output updates sent before the subscription is live would be lost.
		runner.waitForTelemetry();
		runner.slowHeartbeat();
		runner.unpause();
	}

	// Sets the frame's inputs and fires them, in one round trip, without waiting for its image.
	void start(const FrameInputs &frame)
	{
		auto [values, fired] = inputsToSend(frame);
		runner.clearTelemetry();
		runner.setAndFirePublishedInputPorts(values, fired);
	}

	// Waits for the image of the frame started last and holds the composition's surface with
	// its pixels; converting them is left to the caller, so that it can happen while the next
	// frame renders (into another surface). With `next`, that frame is started in the same
	// round trip as the read, so the composition goes on to it at once instead of waiting for
	// this frame to come over.
	zel::HeldSurface finish(const FrameInputs *next = nullptr)
	{
		std::vector<std::pair<std::string, std::string>> values;
		std::vector<std::string> fired;
		if (next)
			std::tie(values, fired) = inputsToSend(*next);
		// The composition waits for the image itself, so the request goes before the image is
		// drawn and no telemetry need come first.
		bool updated = false;
		zel::HeldSurface surface =
			runner.holdUpdatedPublishedOutputSurfaceThenFire(imageOutput, values, fired, timeout, updated);
		if (!updated)
			throw timedOut();
		if (!surface)
			throw noImage(errorsOfThisFrame());
		// What the frame's telemetry said is of no use once it has its image.
		runner.clearTelemetry();
		checkSize(surface.width(), surface.height());
		return surface;
	}

	// One frame, converted straight from the composition's surface: for an image used at
	// once, one copy of the pixels fewer.
	zel::RunnerImage renderImage(const FrameInputs &frame)
	{
		start(frame);
		std::vector<std::string> errors = waitForImage();
		if (std::optional<zel::RunnerImage> image = runner.readPublishedOutputImage(imageOutput)) {
			checkSize(image->width, image->height);
			return std::move(*image);
		}
		throw noImage(errors);
	}

	void stop() { runner.stop(); }
	void stopNow() { runner.stopNow(); }

private:
	// The values a frame sets and the inputs it fires. The first frame fires every input set
	// (the program is built then); the others only what changes from frame to frame.
	std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>> inputsToSend(
		const FrameInputs &frame)
	{
		std::vector<std::pair<std::string, std::string>> values = frame.changed;
		for (auto [name, value] : {std::pair{"time", jsonNumber(frame.time)}, std::pair{"frame", std::to_string(frame.frame)},
				 std::pair{"timeDelta", jsonNumber(1 / frame.fps)}, std::pair{"frameRate", jsonNumber(frame.fps)}})
			if (contains(inputs, name))
				values.emplace_back(name, value);
		std::vector<std::string> fired = std::move(firstFired);
		firstFired.clear();
		for (const char *name : {"width", "height", "time", "frame", "timeDelta", "frameRate"})
			if (contains(inputs, name) && !contains(fired, name))
				fired.push_back(name);
		for (const auto &value : frame.changed)
			if (!contains(fired, value.first))
				fired.push_back(value.first);
		return {std::move(values), std::move(fired)};
	}

	// Waits for the image output to be updated: the errors the composition sent meanwhile.
	std::vector<std::string> waitForImage()
	{
		std::vector<std::string> errors;
		if (!errorsUntilImageUpdate(timeout, errors))
			throw timedOut();
		return errors;
	}

	// The errors the composition sent up to its telemetry of the image output's update, which
	// may come a little after the reply that found no image in the output.
	std::vector<std::string> errorsOfThisFrame()
	{
		std::vector<std::string> errors;
		errorsUntilImageUpdate(500ms, errors);
		return errors;
	}

	// Reads telemetry until the image output is said to be updated, at most `limit`, keeping the
	// errors; false when the update did not come in time.
	bool errorsUntilImageUpdate(std::chrono::milliseconds limit, std::vector<std::string> &errors)
	{
		Clock::time_point deadline = Clock::now() + limit;
		for (;;) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
			std::optional<zel::TelemetryMessage> message = left.count() > 0 ? runner.nextTelemetry(std::min(left, 100ms)) : std::nullopt;
			throwIfInterrupted();
			if (!message && left > 100ms)
				continue;
			if (!message)
				return false;
			if (message->code == zel::runner::Telemetry::error)
				errors.push_back(message->message);
			if (message->code == zel::runner::Telemetry::publishedOutputPortsUpdated && message->identifier == imageOutput)
				return true;
		}
	}

	RunnerError timedOut()
	{
		// It had its time: stopping it must not take that long again.
		runner.stopNow();
		char seconds[32];
		std::snprintf(seconds, sizeof seconds, "%g", timeout.count() / 1000.0);
		return RunnerError(RunnerError::Kind::timeout, "The composition " + runner.executable()
			+ " rendered no image within " + seconds + " s (raise --timeout for large images)");
	}

	void checkSize(uint32_t width, uint32_t height) const
	{
		if (width != uint32_t(settings.width) || height != uint32_t(settings.height))
			throw RunnerError(RunnerError::Kind::image, "The composition made a " + std::to_string(width) + "×"
				+ std::to_string(height) + " image instead of " + std::to_string(settings.width) + "×"
				+ std::to_string(settings.height));
	}

	// glimra: its shader node's own ports, set before the first unpause initialises the node
	// and builds the program. The inputs it has no published port for are refused.
	void setShaderNode(const std::string &shader, const ProgramInputs &program)
	{
		if (!shader.empty())
			runner.setPortValue("", shaderPort, shader);
		runner.setPortValue("", depthPort, jsonString(settings.depth));
		for (const auto &[name, value] : program.values)
			if (!contains(inputs, name) && (name != "date" || !program.date.empty()))
				throw unknownInput(name);
		if (!program.pictures.empty())
			throw unknownInput(program.pictures.front().first);
	}

	// A composition that takes the program as the published input "shader" (shadertoy): every
	// setting goes through the published inputs, pictures as surfaces kept until the end.
	void setProgramInputs(const std::string &shader, const ProgramInputs &program,
		std::vector<std::pair<std::string, std::string>> &values)
	{
		if (!shader.empty())
			values.emplace_back("shader", shader);
		values.emplace_back("colorDepth", jsonString(settings.depth));
		for (const auto &value : program.values) {
			if (!contains(inputs, value.first)) {
				// The date of the run's start goes only where it is taken.
				if (value.first == "date" && program.date.empty())
					continue;
				throw unknownInput(value.first);
			}
			values.push_back(value);
		}
		for (const auto &[name, picture] : program.pictures) {
			if (!contains(inputs, name))
				throw unknownInput(name);
			surfaces.push_back(zel::makeInterprocessImage(picture));
			values.emplace_back(name, surfaces.back().json());
		}
	}

	RunnerError unknownInput(const std::string &name)
	{
		return RunnerError(RunnerError::Kind::protocol, "The composition " + runner.executable()
			+ " has no published input " + name + ", so the option that sets it cannot be used with it");
	}

	RunnerError noImage(const std::vector<std::string> &errors)
	{
		// The compile log was printed before the output was updated; only reading it may lag.
		runner.waitForOutput(500ms);
		bool notCompiled = std::any_of(errors.begin(), errors.end(),
			[](const std::string &error) { return error.rfind("The program did not compile", 0) == 0; });
		std::string message = !programFolder.empty() && notCompiled
			? "The program in " + programFolder + " did not compile, so no image was made."
			: settings.shaderFile.empty() ? "The composition " + runner.executable() + " made no image."
			: "The shader in " + settings.shaderFile + " did not compile, so no image was made.";
		// What the composition reported as errors already names the pass and the lines of the
		// user's file; its raw log, with the lines of the wrapped text, is the fallback.
		std::vector<std::string> lines;
		for (const std::string &error : errors) {
			size_t start = 0;
			for (size_t end; (end = error.find('\n', start)) != std::string::npos; start = end + 1)
				lines.push_back(error.substr(start, end - start));
			lines.push_back(error.substr(start));
		}
		// A folder's passes are files: each line names the file and its line there.
		if (!programFolder.empty())
			for (std::string &line : lines)
				line = zel::shadertoy::folderCompileLine(line, programFolder);
		if (lines.empty())
			lines = runner.outputLinesSince(firstLine);
		if (lines.empty())
			message += " The composition printed nothing about it.";
		else {
			message += " The composition said:";
			for (const std::string &line : lines)
				message += "\n  " + line;
		}
		return RunnerError(RunnerError::Kind::image, message);
	}

	ImageSettings settings;
	zel::Runner runner;
	std::chrono::milliseconds timeout;
	std::vector<std::string> inputs;
	std::string imageOutput;
	size_t firstLine = 0;
	std::string programFolder;  // --shadertoy as a folder of pass files
	std::vector<std::string> firstFired;
	// The channel pictures; the composition copies them when it reads their inputs.
	std::vector<zel::RunnerSurface> surfaces;
};

// Raw frames on standard output (-o -), for a pipe into an encoder: each frame's rows top
// first, 4 bytes a pixel (rgba, alpha straight) or 3 (rgb24), nothing between frames.
class RawFrames {
public:
	explicit RawFrames(const std::string &pixelFormat) : bytesPerPixel(pixelFormat == "rgb24" ? 3 : 4)
	{
		if (isatty(STDOUT_FILENO))
			throw UsageError("-o - writes raw frames to standard output, which is a terminal here; send it into a "
				"pipe or a file");
		struct stat status;
		waitsForReader = fstat(STDOUT_FILENO, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
		// A pipe as large as an unprivileged process may make it (1 MiB unless the system says
		// otherwise) takes a frame in a few writes rather than in many 64 KiB turns with the
		// reader; where it may not grow, it stays as it is.
		if (waitsForReader && S_ISFIFO(status.st_mode))
			fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
	}

	void write(const zel::RunnerImage &image)
	{
		const uint8_t *bytes = image.rgba.data();
		size_t size = image.rgba.size();
		std::vector<uint8_t> packed;
		if (bytesPerPixel == 3) {
			packed.resize(size / 4 * 3);
			for (size_t i = 0, j = 0; i + 3 < size; i += 4, j += 3) {
				packed[j] = bytes[i];
				packed[j + 1] = bytes[i + 1];
				packed[j + 2] = bytes[i + 2];
			}
			bytes = packed.data();
			size = packed.size();
		}
		while (size) {
			// Into a pipe, as much as there is room for, without waiting for more: a write then
			// never blocks, and a reader that stops reading cannot hold this thread past Ctrl-C.
			if (waitsForReader && writesWithoutWaiting) {
				iovec part{const_cast<uint8_t *>(bytes), size};
				ssize_t written = pwritev2(STDOUT_FILENO, &part, 1, -1, RWF_NOWAIT);
				if (written > 0) {
					bytes += written;
					size -= size_t(written);
					continue;
				}
				if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
					waitForRoom();
					continue;
				}
				if (written == 0 || errno != EOPNOTSUPP)
					throw failure(written < 0 ? errno : ENOSPC);
				writesWithoutWaiting = false;
			}
			// Where that is not to be had (a socket), a page at a time, each once there is room
			// for it.
			size_t chunk = size;
			if (waitsForReader) {
				if (!waitForRoom())
					continue;
				chunk = std::min(size, size_t(PIPE_BUF));
			}
			ssize_t written = ::write(STDOUT_FILENO, bytes, chunk);
			if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
				throwIfInterrupted();
				continue;
			}
			if (written <= 0)
				throw failure(written < 0 ? errno : ENOSPC);
			bytes += written;
			size -= size_t(written);
		}
		++framesWritten;
	}

private:
	// Until standard output can take more (true), a signal (false), or Ctrl-C (throws).
	bool waitForRoom()
	{
		pollfd items[2] = {{STDOUT_FILENO, POLLOUT, 0}, {interruptPipe[0], POLLIN, 0}};
		if (poll(items, 2, -1) < 0 && errno != EINTR)
			throw failure(errno);
		throwIfInterrupted();
		return items[0].revents != 0;
	}

	RunnerError failure(int error) const
	{
		std::string done = std::to_string(framesWritten) + (framesWritten == 1 ? " frame" : " frames");
		if (error == EPIPE)
			return RunnerError(RunnerError::Kind::file, "Standard output was closed (its reader went away) after " + done);
		return RunnerError(RunnerError::Kind::file, "Cannot write frames to standard output after " + done + ": "
			+ std::strerror(error));
	}

	int bytesPerPixel;
	bool waitsForReader = true;
	bool writesWithoutWaiting = true;  // until the output says it cannot (RWF_NOWAIT)
	long framesWritten = 0;
};

// Renders frames with the keys held down at each. With a buffer pass each frame carries on
// from the one before, so the frames before the first one wanted are run too, unwritten:
// a run split in two then gives the very frames of one run.
class FrameRunner {
public:
	FrameRunner(Renderer &renderer, const ProgramInputs &program, double fps)
		: renderer(renderer), program(program), fps(fps)
	{
	}

	// Frame `frame`. With `next`, frame `next` is started as this one is read, and renders
	// while this one is handed on; the next call must be for it.
	zel::HeldSurface render(long frame, std::optional<long> next = std::nullopt)
	{
		if (started != frame)
			renderer.start(inputsAt(frame, double(frame) / fps));
		started.reset();
		if (!next)
			return renderer.finish();
		FrameInputs following = inputsAt(*next, double(*next) / fps);
		started = next;
		return renderer.finish(&following);
	}

	// The one frame of a one-shot render, converted as it is read.
	zel::RunnerImage renderImage(long frame, double time)
	{
		return renderer.renderImage(inputsAt(frame, time));
	}

	// Frames 0 up to `frame` (not included), when the program has a buffer pass.
	void runUpTo(long frame)
	{
		if (!program.feedback || frame <= 0)
			return;
		std::fprintf(stderr, "zelrun: running %ld frame%s first, unwritten (the program's buffers carry each frame "
			"into the next)\n", frame, frame == 1 ? "" : "s");
		for (long i = 0; i < frame; ++i) {
			throwIfInterrupted();
			render(i, i + 1 < frame ? std::optional<long>(i + 1) : std::nullopt);
		}
	}

private:
	FrameInputs inputsAt(long frame, double time) { return {frame, fps, time, changesAt(frame)}; }

	// The keys held down at `frame`, when they differ from the frame before.
	std::vector<std::pair<std::string, std::string>> changesAt(long frame)
	{
		std::vector<std::pair<std::string, std::string>> changed;
		if (!program.keyPresses.empty()) {
			std::string now = pressedKeysAt(program, frame);
			if (first || now != keys)
				changed.emplace_back("pressedKeys", jsonString(now));
			keys = now;
		}
		first = false;
		return changed;
	}

	Renderer &renderer;
	const ProgramInputs &program;
	double fps;
	std::string keys;
	bool first = true;
	// The frame already fired, whose image is still to be read.
	std::optional<long> started;
};

// The frame that --time or --frame names, and the time it is at.
struct FrameTime {
	long frame = 0;
	double time = 0;
};

FrameTime renderFrameTime(double time, long frame, bool frameGiven, double fps)
{
	if (!(fps > 0) || !std::isfinite(fps))
		throw UsageError("--fps must be a finite number more than 0");
	if (frameGiven) {
		if (frame < 0 || frame > largestFrame)
			throw UsageError("--frame must be between 0 and " + std::to_string(largestFrame));
		return {frame, double(frame) / fps};
	}
	if (!std::isfinite(time))
		throw UsageError("--time must be a finite number of seconds");
	double number = std::floor(time * fps);
	return {std::isfinite(number) && std::fabs(number) <= double(largestFrame) ? long(number) : 0, time};
}

int render(const Common &common, ImageSettings settings, ProgramInputs &program, FrameTime at, double fps,
	const std::string &output)
{
	validate(common, &settings);
	std::optional<RawFrames> raw;
	if (output == "-")
		raw.emplace(program.pixelFormat);
	else
		zel::checkOutputWritable(output);
	prepare(program);
	Renderer renderer(common, settings, program);
	FrameRunner frames(renderer, program, fps);
	long frame = at.frame + program.preroll;
	frames.runUpTo(frame);
	zel::RunnerImage image = frames.renderImage(frame, at.time + double(program.preroll) / fps);
	{
		// The image is zelrun's own now: the composition stops, and its process ends, while
		// the image is compressed and written rather than after. Stopping throws nothing, and
		// is waited for on the way out, written or not.
		std::jthread stopping([&renderer] { renderer.stop(); });
		if (raw)
			raw->write(image);
		else
			zel::writePng(image, output, settings.pngLevel, interruptPipe[0]);
	}
	std::fprintf(stderr, "zelrun: wrote %s (%u×%u)\n", raw ? "a frame to standard output" : output.c_str(), image.width,
		image.height);
	return 0;
}

// A frame-file pattern such as frames/frame%04d.png: the printf conversions %d, %Nd and
// %0Nd, and %%, and nothing else. The pattern is the user's text, so it is never handed
// to printf itself.
class FramePattern {
public:
	explicit FramePattern(const std::string &pattern)
	{
		for (size_t i = 0; i < pattern.size(); ++i) {
			if (pattern[i] != '%') {
				pieces.back() += pattern[i];
				continue;
			}
			size_t j = i + 1;
			if (j < pattern.size() && pattern[j] == '%') {
				pieces.back() += '%';
				i = j;
				continue;
			}
			bool zeros = j < pattern.size() && pattern[j] == '0';
			size_t digits = j;
			while (digits < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[digits])))
				++digits;
			if (digits >= pattern.size() || pattern[digits] != 'd' || conversions || digits - j > 2)
				throw UsageError("The output pattern " + pattern
					+ " may hold one frame number, written %d or %04d (and %% for a percent sign)");
			width = digits > j ? std::stoi(pattern.substr(j, digits - j)) : 0;
			padWithZeros = zeros;
			++conversions;
			pieces.emplace_back();
			i = digits;
		}
	}

	bool hasNumber() const { return conversions == 1; }
	// Whether the number is in a folder's name, so that frames go to folders of their own.
	bool numberInFolder() const { return conversions == 1 && pieces[1].find('/') != std::string::npos; }

	std::string format(long frame) const
	{
		if (!conversions)
			return pieces.front();
		std::string number = std::to_string(frame);
		if (int(number.size()) < width)
			number.insert(frame < 0 && padWithZeros ? 1 : 0, size_t(width) - number.size(), padWithZeros ? '0' : ' ');
		return pieces[0] + number + pieces[1];
	}

private:
	std::vector<std::string> pieces = {""};
	int conversions = 0;
	int width = 0;
	bool padWithZeros = false;
};

std::string findInPath(const std::string &program)
{
	const char *path = std::getenv("PATH");
	std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
	std::string folder;
	while (std::getline(folders, folder, ':')) {
		std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
		struct stat status;
		if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0)
			return candidate;
	}
	return "";
}

// ffmpeg reading raw RGBA frames on its standard input and encoding them to a file. It runs
// in a process group of its own, so a Ctrl-C reaches zelrun only, which then closes ffmpeg's
// input (ffmpeg finishes the file with the frames it has) and, if it does not end at once,
// kills it.
class VideoEncoder {
public:
	VideoEncoder(const std::string &ffmpeg, const std::string &output, int width, int height, double fps)
	{
		char size[32], rate[32];
		std::snprintf(size, sizeof size, "%dx%d", width, height);
		std::snprintf(rate, sizeof rate, "%.17g", fps);
		// Most players take only 4:2:0 video, which needs an even width and height.
		std::vector<std::string> arguments = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
			"-pix_fmt", "rgba", "-s", size, "-framerate", rate, "-i", "-", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2",
			"-pix_fmt", "yuv420p", output};
		std::vector<char *> argv;
		for (std::string &argument : arguments)
			argv.push_back(argument.data());
		argv.push_back(nullptr);
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			throw RunnerError(RunnerError::Kind::file, std::string("Cannot start ffmpeg: ") + std::strerror(errno));
		pid = fork();
		if (pid == 0) {
			setpgid(0, 0);
			signal(SIGPIPE, SIG_DFL);
			dup2(fds[0], 0);
			execv(argv[0], argv.data());
			_exit(127);
		}
		close(fds[0]);
		if (pid < 0) {
			close(fds[1]);
			throw RunnerError(RunnerError::Kind::file, std::string("Cannot start ffmpeg: ") + std::strerror(errno));
		}
		input = fds[1];
		// Non-blocking, so that an ffmpeg that stops reading never holds a write past Ctrl-C.
		fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
	}

	~VideoEncoder()
	{
		if (input >= 0)
			close(input);
		if (pid > 0 && !waitFor(interrupted() ? 300ms : 1000ms)) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}

	void write(const zel::RunnerImage &image)
	{
		const uint8_t *bytes = image.rgba.data();
		size_t left = image.rgba.size();
		while (left) {
			ssize_t written = ::write(input, bytes, left);
			if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
				pollfd items[2] = {{input, POLLOUT, 0}, {interruptPipe[0], POLLIN, 0}};
				poll(items, 2, -1);
				throwIfInterrupted();
				continue;
			}
			if (written <= 0)
				throw RunnerError(RunnerError::Kind::file, std::string("ffmpeg stopped taking frames: ") + std::strerror(errno));
			bytes += written;
			left -= size_t(written);
		}
	}

	void finish(const std::string &output)
	{
		close(input);
		input = -1;
		// However long ffmpeg takes to finish the file, Ctrl-C ends the wait.
		while (!waitFor(100ms))
			throwIfInterrupted();
		pid = -1;
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			throw RunnerError(RunnerError::Kind::file, "ffmpeg could not make " + output + " (see its message above)");
	}

private:
	// Reaps ffmpeg if it ends within `limit`.
	bool waitFor(std::chrono::milliseconds limit)
	{
		Clock::time_point deadline = Clock::now() + limit;
		for (;;) {
			pid_t result = waitpid(pid, &status, WNOHANG);
			if (result == pid || (result < 0 && errno != EINTR)) {
				pid = -1;
				return true;
			}
			if (Clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(5ms);
		}
	}

	pid_t pid = -1;
	int input = -1;
	int status = 0;
};

void showProgress(bool terminal, long done, long total, Clock::time_point start, const std::string &file)
{
	double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
	double left = done ? elapsed / double(done) * double(total - done) : 0;
	if (!terminal) {
		std::fprintf(stderr, "zelrun: frame %ld of %ld%s%s, %.1f s left\n", done, total, file.empty() ? "" : ": ",
			file.c_str(), left);
		return;
	}
	constexpr int barWidth = 30;
	int filled = int(barWidth * done / total);
	std::string bar = std::string(size_t(filled), '#') + std::string(size_t(barWidth - filled), '-');
	std::fprintf(stderr, "\r[%s] %ld/%ld frames, %d:%02d left ", bar.c_str(), done, total, int(left) / 60, int(left) % 60);
	if (done == total)
		std::fputc('\n', stderr);
	std::fflush(stderr);
}

// Writes frames on a thread of its own, in the order they are handed over, while the
// composition renders the next ones. At most `capacity` frames wait; handing over another
// waits for room. The first failure stops the writing, and the next hand-over (or finish)
// throws it.
class FrameWriter {
public:
	using Write = std::function<void(long index, zel::HeldSurface &surface)>;

	FrameWriter(size_t capacity, Write write) : capacity(capacity), write(std::move(write)), thread([this] { run(); }) {}

	// Frames still waiting are dropped; the one being written is finished, so no file is left
	// half-written.
	~FrameWriter() { stop(false); }

	FrameWriter(const FrameWriter &) = delete;
	FrameWriter &operator=(const FrameWriter &) = delete;

	void push(long index, zel::HeldSurface surface)
	{
		std::unique_lock lock(mutex);
		room.wait(lock, [this] { return queue.size() < capacity || failure; });
		if (failure)
			std::rethrow_exception(failure);
		queue.push_back({index, std::move(surface)});
		ready.notify_one();
	}

	// Waits until every frame handed over is written.
	void finish()
	{
		stop(true);
		if (failure)
			std::rethrow_exception(failure);
	}

private:
	// A frame waiting holds its surface, which goes back to the composition once written.
	struct Frame {
		long index = 0;
		zel::HeldSurface surface;
	};

	void stop(bool writeWaiting)
	{
		{
			std::lock_guard lock(mutex);
			if (!writeWaiting)
				queue.clear();
			closing = true;
		}
		ready.notify_all();
		if (thread.joinable())
			thread.join();
	}

	void run()
	{
		for (;;) {
			Frame frame;
			{
				std::unique_lock lock(mutex);
				ready.wait(lock, [this] { return !queue.empty() || closing; });
				if (queue.empty())
					return;
				frame = std::move(queue.front());
				queue.pop_front();
			}
			room.notify_one();
			try {
				write(frame.index, frame.surface);
			} catch (...) {
				std::lock_guard lock(mutex);
				failure = std::current_exception();
				queue.clear();
				room.notify_all();
				return;
			}
		}
	}

	const size_t capacity;
	Write write;
	std::mutex mutex;
	std::condition_variable ready;
	std::condition_variable room;
	std::deque<Frame> queue;
	bool closing = false;
	std::exception_ptr failure;
	// Last: it starts once everything above is in place.
	std::thread thread;
};

// Whether new entries can be made in `folder`, or in the nearest folder above it that exists
// (where the missing ones will be made); names too long for a folder are refused too.
void checkFolderCanBeMade(const std::string &file, std::filesystem::path folder)
{
	auto fail = [&](const std::string &reason) {
		throw RunnerError(RunnerError::Kind::file, "Cannot write " + file + ": " + reason);
	};
	for (;;) {
		if (folder.empty())
			folder = ".";
		struct stat status;
		if (stat(folder.c_str(), &status) == 0) {
			if (!S_ISDIR(status.st_mode))
				fail(folder.string() + " is not a folder");
			if (access(folder.c_str(), W_OK | X_OK) != 0)
				fail(std::string(std::strerror(errno)) + " (in " + folder.string() + ")");
			return;
		}
		if (errno != ENOENT)
			fail(std::strerror(errno));
		if (folder.filename().string().size() > NAME_MAX)
			fail(std::strerror(ENAMETOOLONG));
		if (!folder.has_parent_path() || folder.parent_path() == folder)
			fail(std::strerror(ENOENT));
		folder = folder.parent_path();
	}
}

// Before any rendering: the first frame's file can be written where it goes (its folder
// made), and so can every other frame's: the longest name, and when the number is part of a
// folder's name, each folder that will be made.
void checkFrameFiles(const FramePattern &pattern, long startFrame, long frames)
{
	std::string first = pattern.format(startFrame);
	makeFolderOf(first);
	zel::checkOutputWritable(first);
	if (!pattern.numberInFolder()) {
		zel::checkOutputWritable(pattern.format(startFrame + frames - 1));
		return;
	}
	for (long i = 1; i < frames; ++i) {
		throwIfInterrupted();
		std::string file = pattern.format(startFrame + i);
		checkFolderCanBeMade(file, std::filesystem::path(file).parent_path());
	}
}

// --shard and what goes with it.
struct ShardOptions {
	std::string shard;
	std::optional<long> shards;
	std::string shardsFrom;
	bool force = false;
};

// Narrows [startFrame, startFrame + frames) to the shard's part of it.
void applyShard(const ShardOptions &options, long &startFrame, long &frames)
{
	if (options.shard.empty()) {
		if (options.shards || !options.shardsFrom.empty() || options.force)
			throw UsageError("--shards, --shards-from and --force go with --shard");
		return;
	}
	try {
		std::optional<zel::Shard> shard = zel::parseShard(options.shard);
		if (shard && (options.shards || !options.shardsFrom.empty()))
			throw UsageError("--shards and --shards-from go with --shard auto, not --shard K/N");
		if (!shard)
			shard = zel::shardFromEnvironment([](const char *name) { return std::getenv(name); },
				options.shards, options.shardsFrom);
		zel::FrameRange range = zel::shardRange(frames, *shard);
		std::fprintf(stderr, "zelrun: shard %ld of %ld (numbered from 0): frames %ld to %ld\n", shard->index, shard->count,
			startFrame + range.first, startFrame + range.first + range.count - 1);
		startFrame += range.first;
		frames = range.count;
	} catch (const zel::ShardError &error) {
		throw UsageError(error.what());
	}
}

int sequence(const Common &common, ImageSettings settings, ProgramInputs &program, long frames, double fps,
	long startFrame, const std::string &output, const std::string &video, const ShardOptions &sharding)
{
	validate(common, &settings);
	if (frames < 1 || frames > 10000000)
		throw UsageError("--frames must be between 1 and 10000000");
	applyShard(sharding, startFrame, frames);
	if (!(fps > 0) || !std::isfinite(fps))
		throw UsageError("--fps must be a finite number more than 0");
	if (startFrame < 0)
		throw UsageError("--start-frame must be 0 or more");
	if (startFrame > largestFrame - (frames - 1))
		throw UsageError("--start-frame with --frames must keep the last frame number at most "
			+ std::to_string(largestFrame) + ", not " + std::to_string(startFrame) + " + " + std::to_string(frames - 1));
	if (!std::isfinite(double(startFrame + frames - 1) / fps))
		throw UsageError("--fps is too small: the time of frame " + std::to_string(startFrame + frames - 1)
			+ " would not be a finite number of seconds");
	if (output.empty() && video.empty())
		throw UsageError("Give -o with a frame pattern (such as frames/frame%04d.png) or - for raw frames on standard "
			"output, --video FILE, or both");
	std::optional<FramePattern> pattern;
	std::optional<RawFrames> raw;
	if (output == "-")
		raw.emplace(program.pixelFormat);
	else if (!output.empty()) {
		pattern.emplace(output);
		if (!pattern->hasNumber() && frames > 1)
			throw UsageError("The output pattern " + output
				+ " holds no frame number (such as %04d), so every frame would overwrite the last");
		checkFrameFiles(*pattern, startFrame, frames);
	}
	std::string ffmpeg;
	if (!video.empty()) {
		ffmpeg = findInPath("ffmpeg");
		if (ffmpeg.empty())
			throw RunnerError(RunnerError::Kind::file, "--video needs ffmpeg, which is not installed here; install it "
				"(apt-get install ffmpeg) or leave out --video");
		zel::checkOutputWritable(video);
	}

	prepare(program);
	if (startFrame + program.preroll > largestFrame - (frames - 1))
		throw UsageError("--preroll with --start-frame and --frames must keep the last frame number at most "
			+ std::to_string(largestFrame));
	// A shard run again (a retried task) writes only the frames whose files are not there yet:
	// every file with its final name is whole, since each is written under another name first.
	// Without --shard every frame is written, as a changed program needs.
	std::vector<bool> present(size_t(frames), false);
	if (pattern && !raw && video.empty() && !sharding.shard.empty() && !sharding.force)
		for (long i = 0; i < frames; ++i) {
			struct stat status;
			std::string file = pattern->format(startFrame + i);
			present[size_t(i)] = stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
		}
	std::vector<zel::FrameStep> steps = zel::planFrames(present, program.feedback);
	long toWrite = long(std::count(steps.begin(), steps.end(), zel::FrameStep::write));
	if (toWrite < frames)
		std::fprintf(stderr, "zelrun: %ld of %ld frame files are already there; rendering the rest (--force renders "
			"all)\n", frames - toWrite, frames);
	if (!toWrite)
		return 0;
	Renderer renderer(common, settings, program);
	FrameRunner runner(renderer, program, fps);
	runner.runUpTo(startFrame + program.preroll);
	std::optional<VideoEncoder> encoder;
	if (!ffmpeg.empty())
		encoder.emplace(ffmpeg, video, settings.width, settings.height, fps);
	bool terminal = isatty(2);
	Clock::time_point start = Clock::now();
	long written = 0;
	// Converting and compressing frame n takes about as long as rendering frame n + 1, so
	// the two go side by side. Two frames waiting cover the jitter; very large frames wait one
	// at a time, to bound the memory held.
	size_t frameBytes = size_t(settings.width) * size_t(settings.height) * 4;
	// A frame waits in the composition's surface, converted straight from there and given back
	// at once; the composition draws the frames after it into other surfaces meanwhile. The
	// converted image's buffer is kept from frame to frame: a fresh one a frame would cost its
	// allocation and the first touch of each of its pages.
	zel::RunnerImage image;
	zel::QuickPngEncoder pngEncoder;
	FrameWriter writer(frameBytes > (64u << 20) ? 1 : 2, [&](long index, zel::HeldSurface &surface) {
		long frame = startFrame + index;
		zel::imageFromSurfacePixels(surface, image);
		surface.release();
		std::string file = pattern ? pattern->format(frame) : "";
		if (pattern && pattern->numberInFolder())
			makeFolderOf(file);
		if (pattern)
			zel::writePng(image, file, settings.pngLevel, interruptPipe[0], &pngEncoder);
		if (raw)
			raw->write(image);
		if (encoder)
			encoder->write(image);
		showProgress(terminal, ++written, toWrite, start, file);
	});
	// Each frame rendered starts the next one to render as it is read.
	auto rendered = [&](long i) { return steps[size_t(i)] != zel::FrameStep::skip; };
	long first = startFrame + program.preroll;
	try {
		for (long i = 0; i < frames; ++i) {
			throwIfInterrupted();
			if (!rendered(i))
				continue;
			long next = i + 1;
			while (next < frames && !rendered(next))
				++next;
			std::optional<long> following = next < frames ? std::optional<long>(first + next) : std::nullopt;
			if (steps[size_t(i)] == zel::FrameStep::write)
				writer.push(i, runner.render(first + i, following));
			else
				runner.render(first + i, following);
		}
	} catch (const RunnerError &error) {
		// The frames read before the composition failed are written all the same (a retried
		// shard then starts after them); an interrupt ends the run at once. The composition's
		// failure is what the run reports, even if writing fails too.
		if (error.kind() != RunnerError::Kind::interrupted)
			try {
				writer.finish();
			} catch (const std::exception &) {
			}
		throw;
	}
	writer.finish();
	if (encoder)
		encoder->finish(video);
	renderer.stop();
	if (!video.empty())
		std::fprintf(stderr, "zelrun: wrote %s\n", video.c_str());
	return 0;
}

// Details on one short line; text that is not JSON is shown as it came.
std::string compactJson(const std::string &text)
{
	json_object *parsed = json_tokener_parse(text.c_str());
	if (!parsed)
		return text;
	std::string compact = json_object_to_json_string_ext(parsed, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	json_object_put(parsed);
	return compact;
}

int ports(const Common &common)
{
	validate(common, nullptr);
	zel::Runner runner(runnerOptions(common, true));
	auto show = [](const char *title, const std::vector<zel::PublishedPort> &list) {
		std::printf("%s\n", title);
		if (list.empty())
			std::printf("  (none)\n");
		size_t nameWidth = 0, typeWidth = 0;
		for (const zel::PublishedPort &port : list) {
			nameWidth = std::max(nameWidth, port.name.size());
			typeWidth = std::max(typeWidth, port.type.size());
		}
		for (const zel::PublishedPort &port : list) {
			std::printf("  %-*s  %-*s", int(nameWidth), port.name.c_str(), int(typeWidth), port.type.c_str());
			if (port.value)
				std::printf("  value %s", port.value->c_str());
			std::printf("  details %s\n", compactJson(port.details).c_str());
		}
	};
	show("Published inputs:", runner.publishedInputs());
	show("Published outputs:", runner.publishedOutputs());
	flushStandardOutput();
	runner.stop();
	return 0;
}

// Whether standard output is a pipe or socket whose reader has gone: nothing written would
// arrive, so an idle monitor ends too (`zelrun monitor | head -1`).
bool readerGone()
{
	pollfd item = {STDOUT_FILENO, 0, 0};
	return poll(&item, 1, 0) > 0 && (item.revents & (POLLERR | POLLHUP));
}

int monitor(const Common &common, double seconds, bool json, bool heartbeat, bool fire)
{
	validate(common, nullptr);
	if (!(seconds >= 0) || seconds > longestMonitor)
		throw UsageError("--seconds must be 0 (until interrupted) or more, and at most 1000000000");
	zel::Runner runner(runnerOptions(common, false));
	runner.waitForTelemetry();
	// A heartbeat a millisecond is for machines; half a second is readable and cheap.
	runner.slowHeartbeat();
	runner.subscribeToAllTelemetry("");
	runner.clearTelemetry();
	if (fire)
		runner.firePublishedInputPortEvent(runner.getPublishedInputPortNames());
	Clock::time_point start = Clock::now();
	Clock::time_point end = seconds > 0 ? start + std::chrono::milliseconds(long(seconds * 1000)) : Clock::time_point::max();
	// Ctrl-C is how a monitor without --seconds ends: a normal end, with status 0.
	while (!interrupted() && Clock::now() < end) {
		std::optional<zel::TelemetryMessage> message;
		try {
			message = runner.nextTelemetry(100ms);
		} catch (const RunnerError &error) {
			if (error.kind() == RunnerError::Kind::interrupted)
				break;
			throw;
		}
		if (!message) {
			if (readerGone())
				break;
			continue;
		}
		if (message->code == zel::runner::Telemetry::stats && !heartbeat)
			continue;
		double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
		if (json)
			std::printf("%s\n", message->toJson(elapsed).c_str());
		else
			std::printf("%9.3f  %s\n", elapsed, message->describe().c_str());
		try {
			flushStandardOutput();
		} catch (const OutputFailed &failed) {
			// The reader went away (`| head`): as other tools do, end quietly.
			if (failed.error != EPIPE)
				throw;
			break;
		}
		if (message->code == zel::runner::Telemetry::stopRequested)
			break;
	}
	runner.stop();
	return 0;
}

int run(int argc, char **argv)
{
	interruptOnSignals();
	// A reader that goes away (ffmpeg, a closed pipe) is an error to report, not a signal.
	std::signal(SIGPIPE, SIG_IGN);

	CLI::App app("zelrun: renders a composition's image to PNG files, lists its published ports, and shows what it does.");
	app.require_subcommand(1);

	Common common;
	ImageSettings settings;
	ProgramInputs program;
	double time = 0;
	long frame = 0;
	std::string output, video;
	long frames = 0, startFrame = 0;
	double fps = 30, seconds = 0;
	bool json = false, heartbeat = false, fire = false;

	CLI::App *renderCommand = app.add_subcommand("render", "Render one image to a PNG file");
	addCommon(renderCommand, common);
	addImageSettings(renderCommand, settings);
	addProgramInputs(renderCommand, program);
	CLI::Option *timeOption = renderCommand->add_option("--time", time, "The time in seconds")->capture_default_str();
	CLI::Option *frameOption = renderCommand->add_option("--frame", frame, "Render frame N: time N / fps, iFrame N")
		->excludes(timeOption);
	renderCommand->add_option("--fps", fps, "Frames per second, for --frame, iTimeDelta and iFrameRate")->capture_default_str();
	renderCommand->add_option("-o,--output", output, "The PNG file to write, or - for the raw frame on standard output")
		->required();

	CLI::App *sequenceCommand = app.add_subcommand("sequence", "Render frames to numbered PNG files and/or a video");
	addCommon(sequenceCommand, common);
	addImageSettings(sequenceCommand, settings);
	sequenceCommand->add_option("--frames", frames, "How many frames")->required();
	sequenceCommand->add_option("--fps", fps, "Frames per second: frame i is at time (start + i) / fps")->capture_default_str();
	sequenceCommand->add_option("--start-frame", startFrame, "The number of the first frame")->capture_default_str();
	addProgramInputs(sequenceCommand, program);
	sequenceCommand->add_option("-o,--output", output,
		"The file pattern, with the frame number as %04d, or - for raw frames on standard output");
	sequenceCommand->add_option("--video", video, "Also encode the frames into this video file (needs ffmpeg)");
	ShardOptions sharding;
	sequenceCommand->add_option("--shard", sharding.shard, "Render only shard K of N (K/N, K from 0 to N - 1) of the "
		"frames, or auto: the shard of this Slurm array task or Kubernetes Indexed Job completion");
	sequenceCommand->add_option("--shards", sharding.shards, "With --shard auto in a Kubernetes Indexed Job: the "
		"number of shards (the Job's completions)");
	sequenceCommand->add_option("--shards-from", sharding.shardsFrom, "With --shard auto: the environment variable "
		"that holds the number of shards");
	sequenceCommand->add_flag("--force", sharding.force, "Render every frame again, even those whose files are there");

	zel::JoinOptions joinOptions;
	CLI::App *joinCommand = app.add_subcommand("join", "Encode numbered frame files (all shards') into one video "
		"with ffmpeg, once every frame is there");
	joinCommand->add_option("-i,--input", joinOptions.pattern, "The frame files, such as frames/f%05d.png")->required();
	joinCommand->add_option("--fps", joinOptions.fps, "Frames per second")->capture_default_str();
	joinCommand->add_option("output", joinOptions.output, "The video file to write, such as out.mp4")->required();

	CLI::App *portsCommand = app.add_subcommand("ports", "List the published ports with their types and details");
	addCommon(portsCommand, common);

	CLI::App *monitorCommand = app.add_subcommand("monitor", "Print the composition's telemetry as it comes");
	addCommon(monitorCommand, common);
	monitorCommand->add_option("--seconds", seconds, "Stop after this many seconds (0: when interrupted)")->capture_default_str();
	monitorCommand->add_flag("--json", json, "One JSON object a line");
	monitorCommand->add_flag("--heartbeat", heartbeat, "Include the heartbeat with its CPU times");
	monitorCommand->add_flag("--fire", fire, "Fire the published inputs once, after subscribing");

	zel::preview::PreviewOptions previewOptions;
	CLI::App *previewCommand = zel::preview::addPreviewCommand(app, previewOptions);

	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &error) {
		// Help is asked for (status 0); anything else is a mistake in the arguments (2).
		int status = app.exit(error);
		std::cout.flush();
		if (status == 0 && !std::cout) {
			std::fprintf(stderr, "zelrun: Cannot write to standard output\n");
			return 1;
		}
		return status == 0 ? 0 : 2;
	}

	auto interruptedStatus = [] {
		std::fprintf(stderr, "zelrun: interrupted\n");
		// The shell's convention: 128 plus the signal, 130 for Ctrl-C and 143 for SIGTERM.
		return 128 + (interruptSignal ? int(interruptSignal) : SIGINT);
	};
	try {
		if (!program.shadertoyFile.empty() && !settings.shaderFile.empty())
			throw UsageError("Give the program with --shader or --shadertoy, not both");
		if (*renderCommand)
			return render(common, settings, program, renderFrameTime(time, frame, frameOption->count() > 0, fps), fps, output);
		if (*sequenceCommand)
			return sequence(common, settings, program, frames, fps, startFrame, output, video, sharding);
		if (*joinCommand)
			return zel::joinFrames(joinOptions, interruptPipe[0]);
		if (*portsCommand)
			return ports(common);
		if (*previewCommand) {
			// It serves until Ctrl-C, and then ends as an interrupted command does.
			runPreview(previewOptions);
			return interruptedStatus();
		}
		return monitor(common, seconds, json, heartbeat, fire);
	} catch (const Interrupted &) {
		return interruptedStatus();
	} catch (const OutputFailed &failed) {
		if (interrupted())
			return interruptedStatus();
		// A reader that went away needs no explanation; a full disk does.
		if (failed.error != EPIPE)
			std::fprintf(stderr, "zelrun: Cannot write to standard output: %s\n", std::strerror(failed.error));
		return 1;
	} catch (const UsageError &error) {
		std::fprintf(stderr, "zelrun: %s\n", error.what());
		return 2;
	} catch (const zel::JoinUsageError &error) {
		std::fprintf(stderr, "zelrun: %s\n", error.what());
		return 2;
	} catch (const std::exception &error) {
		// Whatever failed after Ctrl-C (a wait cut short, a composition told to go) is the
		// interrupt's doing.
		if (interrupted())
			return interruptedStatus();
		std::fprintf(stderr, "zelrun: %s\n", error.what());
		return 1;
	}
}

}  // namespace

int main(int argc, char **argv)
{
	// By then every composition zelrun started has ended and every file it wrote is closed.
	zel::exitWithoutDestructors(run(argc, argv));
}
