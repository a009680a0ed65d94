// runner/zelrun/ZelRunShared.cc: what zelrun's commands share: the interrupt, standard
// output, the options every command takes and their checks.
#include "runner/zelrun/ZelRun.h"

#include "runner/ZelRunnerFile.h"
#include "runner/shadertoy/ZelShadertoyOptions.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace zel::run {

// Ctrl-C and SIGTERM write to this pipe, whose read end every wait watches (the runner's
// polls, a pipe being written, ffmpeg), so that each ends at once. It is never read: once
// written, it stays readable.
namespace {

// Both ends are -1 until interruptOnSignals() has run. poll() skips a negative descriptor, so a
// wait begun before then works but does not wake for a signal.
int interruptPipe[2] = {-1, -1};
// volatile sig_atomic_t is the type a signal handler may set while ordinary code reads it. 0
// stands for no signal yet, since signal numbers start at 1.
volatile sig_atomic_t firstSignal = 0;


// Runs inside a signal handler, so it keeps to what is allowed there: setting a flag and calling
// write(). Throwing is left to throwIfInterrupted(), called from ordinary code.
void onInterrupt(int signalNumber)
{
	// The signal may land between a failed system call and the code that reads its errno, as in
	// the write loops of RawFrames; write() below could change the value in between.
	int saved = errno;
	if (!firstSignal)
		firstSignal = signalNumber;
	// The write end does not block, so a full pipe makes this fail rather than hang. The result
	// can be ignored: a full pipe is already readable, which is all the waits look for.
	ssize_t ignored = write(interruptPipe[1], "", 1);
	(void)ignored;
	errno = saved;
}

}  // namespace

int interruptFd() { return interruptPipe[0]; }
bool interrupted() { return firstSignal != 0; }
int interruptSignal() { return firstSignal; }

// The pipe is made before the handlers are installed, so the handler never runs without one. Call
// this before anything takes a copy of interruptFd(), such as runnerOptions().
void interruptOnSignals()
{
	// O_CLOEXEC keeps both ends out of programs started later, such as ffmpeg.
	if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
		std::perror("zelrun: cannot make a pipe for signals");
		std::exit(1);
	}
	// The flags stay zero, without SA_RESTART, so a blocking write() or poll() returns with EINTR
	// and its loop gets to check for the interrupt.
	struct sigaction action = {};
	action.sa_handler = onInterrupt;
	sigemptyset(&action.sa_mask);
	for (int signalNumber : {SIGINT, SIGTERM})
		sigaction(signalNumber, &action, nullptr);
}

// The interrupted kind matters to callers: sequence() finishes its waiting frames after other
// errors, but not after this one.
void throwIfInterrupted()
{
	if (interrupted())
		throw RunnerError(RunnerError::Kind::interrupted, "Interrupted");
}

void flushStandardOutput()
{
	// ferror() also catches a write that failed earlier, when the buffer filled; the last fflush()
	// may have nothing left to write and succeed.
	if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
		int error = errno;
		if (error == EPIPE)
			throw RunnerError(RunnerError::Kind::readerGone, "Standard output's reader went away");
		throw RunnerError(RunnerError::Kind::file, std::string("Cannot write to standard output: ") + std::strerror(error));
	}
}

// CLI11 keeps references to these fields and fills them when it parses, so `common` must outlive
// the command. The defaults shown in the help are the values the fields hold at this call.
void addCommon(CLI::App *command, Common &common)
{
	command->add_option("--composition", common.composition, "The composition executable (default: beside zelrun, shadertoy with --shader, otherwise glimra)");
	command->add_option("--timeout", common.timeout, "Seconds to wait for the composition to answer or render")->capture_default_str();
	command->add_option("--shader-cache", common.shaderCache, "A folder for the GL driver's cache of compiled programs, "
		"which the tasks of a farm can share (default: the user's own cache)");
}

// Depth, bit depth and EXR type are checked as they are parsed; the width, height and PNG
// compression only later, in validate().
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
	command->add_option("--bit-depth", settings.bitDepth, "Bits a channel of a PNG file: 8, or 16 (written with libpng, "
		"with an sRGB chunk)")->capture_default_str()->check(CLI::IsMember({8, 16}));
	command->add_option("--exr-type", settings.exrType, "With an output named .exr: half (the default) or float")
		->check(CLI::IsMember({"half", "float"}));
}

void addProgramInputs(CLI::App *command, ProgramInputs &inputs, ImageSettings &settings)
{
	shadertoy::addProgramOptions(command, inputs);
	for (int i = 0; i < 4; ++i) {
		std::string n = "--channel" + std::to_string(i);
		command->add_option(n + "-video", settings.videos.file[i], "A video file for iChannel" + std::to_string(i)
			+ ", of a --shader program: at frame N it shows the video's frame at N / fps, looping");
		command->add_option(n + "-audio", inputs.audioFiles[i], "An audio file (MP3, OGG, WAV, FLAC …) for iChannel"
			+ std::to_string(i) + ": its spectrum and waveform, 512×2, as the site's music channel reads a track; "
			"for a --shadertoy program, the track of its music, streamed music or microphone channel " + std::to_string(i));
	}
	command->add_option("--pixel-format", settings.pixelFormat, "With -o -: raw frames as rgba or rgb24 (bytes), or "
		"rgbaf32 or rgbaf16 (floats, little-endian), top row first")
		->capture_default_str()->check(CLI::IsMember({"rgba", "rgb24", "rgbaf32", "rgbaf16"}));
	command->add_option("--key", inputs.keys, "CODE@FRAME: hold key CODE (0 to 255) down from that frame on, for "
		"channels that read the keyboard; repeatable");
	command->add_option("--preroll", inputs.preroll, "Run N frames first, unwritten, for programs with buffer passes; "
		"the written frames' iFrame and time come N frames later")->capture_default_str();
}

// Set inputs.soundRendered before this call, as sequence() does when the video takes its sound
// from the Sound pass: the line saying that pass was left out is then not printed.
void prepareProgram(ProgramInputs &inputs)
{
	shadertoy::prepareProgramInputs(inputs, interruptFd());
	for (const std::string &line : inputs.leftOut)
		if (!(inputs.soundRendered && line.rfind("the Sound pass", 0) == 0))
			std::fprintf(stderr, "zelrun: %s\n", line.c_str());
}

namespace {

// The zlib level that a --png-compression text names, or -1.
int pngLevelOf(const std::string &text)
{
	if (text == "fast")
		return zel::pngFastCompression;
	if (text == "small")
		return zel::pngSmallCompression;
	// One digit only: "7" gives 7, while "10", "-1" and an empty text fall through to -1, which
	// validate() refuses.
	if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
		return text[0] - '0';
	return -1;
}

}  // namespace

// Besides checking, this fills in settings->pngLevel, so it has to run before a PNG is written.
// Pass null for a command that has no image settings.
void validate(const Common &common, ImageSettings *settings)
{
	// Written as a negated comparison so that NaN, which compares false with everything, is
	// refused too.
	if (!(common.timeout >= 0.001) || common.timeout > 86400)
		throw usageError("--timeout must be at least 0.001 and at most 86400 seconds");
	if (common.shaderCache)
		useShaderCache(*common.shaderCache);
	if (!settings)
		return;
	settings->pngLevel = pngLevelOf(settings->pngCompression);
	if (settings->pngLevel < 0)
		throw usageError("--png-compression must be fast, small or a level from 0 to 9, not " + settings->pngCompression);
	// render() and sequence() come here before planQuality() multiplies the size by the
	// supersampling, so this limit is on the output's size, not the drawing's.
	for (auto [name, value] : {std::pair{"--width", settings->width}, std::pair{"--height", settings->height}})
		if (value < 1 || value > largestSide)
			throw usageError(std::string(name) + " must be between 1 and " + std::to_string(largestSide) + ", not "
				+ std::to_string(value));
}

const char *defaultComposition(const ImageSettings *settings)
{
	return settings && !settings->shaderFile.empty() ? "shadertoy" : "glimra";
}

zel::RunnerOptions runnerOptions(const Common &common, bool paused, const char *defaultName)
{
	return zel::compositionOptions(common.composition, defaultName, paused, common.timeout, interruptFd());
}

// Makes the folder that a frame file goes in, when missing.
void makeFolderOf(const std::string &path)
{
	std::filesystem::path parent = std::filesystem::path(path).parent_path();
	std::error_code error;
	// A folder that already exists is no error here, so sequence() can call this for each frame. A
	// bare file name has no parent, and nothing is made.
	if (!parent.empty())
		std::filesystem::create_directories(parent, error);
	if (error)
		throw RunnerError(RunnerError::Kind::file, "Cannot write " + path + ": " + error.message());
}

const char *const emptyOutputName = "The output name (-o) is empty: name the file to write, or - for standard output";

// The one check of --fps, for render and for sequence: a number more than 0 whose time
// between frames (iTimeDelta) and whose time for `lastFrame` (the frame number, with --preroll)
// are finite numbers of seconds. A rate such as 1e-320 is more than 0, but its frames' times
// overflow, and the composition would take them as 0.
void checkFrameRate(double fps, double lastFrame)
{
	if (!(fps > 0) || !std::isfinite(fps))
		throw usageError("--fps must be a finite number more than 0");
	if (!std::isfinite(1 / fps))
		throw usageError("--fps is too small: the time between frames (1 / fps) would not be a finite number of seconds");
	// Passing the check above is not enough: at 1e-305 fps, 1 / fps is 1e305 and finite, but frame
	// 100000 would come at 1e310 seconds, beyond a double.
	if (!std::isfinite(lastFrame / fps)) {
		char frame[32];
		// %.17g prints a whole number such as 120 without the zeros that std::to_string would add
		// to a double.
		std::snprintf(frame, sizeof frame, "%.17g", lastFrame);
		throw usageError(std::string("--fps is too small: the time of frame ") + frame
			+ " would not be a finite number of seconds");
	}
}

// The preroll counts only in the rate check. The frame and time returned leave it out, because
// render() adds it to both afterwards.
FrameTime renderFrameTime(double time, long frame, bool frameGiven, double fps, long preroll)
{
	if (frameGiven) {
		if (frame < 0 || frame > largestFrame)
			throw usageError("--frame must be between 0 and " + std::to_string(largestFrame));
		checkFrameRate(fps, double(frame) + double(std::max(preroll, 0L)));
		return {frame, double(frame) / fps};
	}
	checkFrameRate(fps, double(std::max(preroll, 0L)));
	if (!std::isfinite(time))
		throw usageError("--time must be a finite number of seconds");
	// The frame being shown at that time: 0.99 s at 30 fps is 29.7, so frame 29. A negative time
	// gives a negative frame, -0.01 s giving -1.
	double number = std::floor(time * fps);
	// Converting a double beyond long's range is undefined, so a number past largestFrame becomes
	// frame 0, while the time is kept as given.
	return {std::isfinite(number) && std::fabs(number) <= double(largestFrame) ? long(number) : 0, time};
}


}  // namespace zel::run
