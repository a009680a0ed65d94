// runner/zelrun/ZelRun.h: what the stages of the zelrun command share: the interrupt every
// wait watches, the options every command takes, and the commands themselves, one file each
// (ZelRunRender.cc, ZelRunSequence.cc, ZelRunPortsAndMonitor.cc), wired to the command line in
// main.cc. Every failure is a zel::RunnerError, whose kind main.cc turns into the message and
// the exit status (CONTRIBUTING.md, "Errors in the runner").
#pragma once

#include "runner/ZelRunner.h"
#include "runner/ZelRunnerError.h"
#include "runner/shadertoy/ZelShadertoyInputs.h"

#include <climits>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zel::run {

using shadertoy::largestFrame;
using shadertoy::ProgramInputs;

constexpr int largestSide = 16384;
// sequence without --frames (which --frames-from-channel may stand for).
constexpr long noFrameCount = LONG_MIN;
// --seconds beyond this would overflow the clock; about 31 years.
constexpr double longestMonitor = 1e9;

// Ctrl-C and SIGTERM: the descriptor every wait watches (the runner's polls, a pipe being
// written, ffmpeg), readable once one came, and the signal that came first.
int interruptFd();
bool interrupted();
int interruptSignal();
// First thing in main, so that even a Ctrl-C during start-up is taken as one.
void interruptOnSignals();
// Throws RunnerError (interrupted) once Ctrl-C or SIGTERM came.
void throwIfInterrupted();

// Every line printed goes through here, so a failed write ends the command: RunnerError
// (readerGone) when the reader went away, (file) for any other failure.
void flushStandardOutput();

struct Common {
	std::string composition;
	double timeout = 30;
	std::optional<std::string> shaderCache;  // --shader-cache DIR
};

// --shader-cache DIR: makes the folder when missing, refuses one that another user can write,
// and points the GL driver's cache of compiled programs at it for the compositions started
// after. Throws usageError naming the folder and the reason.
void useShaderCache(const std::string &folder);

// --channelN-video: the video files of a one-pass program's channels.
struct ChannelVideoFiles {
	std::string file[4];
	// sequence --frames-from-channel: the channel whose video gives the frames, their rate
	// and the audio; -1: none.
	int framesFrom = -1;
};

struct ImageSettings {
	int width = 640;
	int height = 480;
	std::string depth = "8bpc";
	std::string shaderFile;
	std::string pngCompression = "fast";
	int pngLevel = zel::pngFastCompression;
	std::string pixelFormat = "rgba";  // raw frames on standard output (-o -): rgba, rgb24, rgbaf32, rgbaf16
	int bitDepth = 8;                  // of a PNG file: 8 or 16
	std::string exrType;               // of an EXR file: half (when empty) or float
	ChannelVideoFiles videos;          // read into the channels frame by frame
};

// How --video and join encode: the codec and its settings, as the command line gives them.
struct EncoderOptions {
	std::string codec = "h264";
	std::string crf;  // a whole number, or empty: the codec's default
	std::string bitrate;
	std::string pixelFormat;
	std::string preset;
	std::string colorRange;  // limited, full, or empty: the pixel format's usual range
	std::string alpha;       // join's --alpha: keep, or empty (sequence takes the program's --alpha)
	std::vector<std::string> ffmpegArguments;
	// The video's audio track: a file given (--audio), none (--no-audio), or, when neither, the
	// program's Sound pass (runner/zelrun/ZelRunSound.h).
	std::string audio;
	bool noAudio = false;
};

void addEncoderOptions(CLI::App *command, EncoderOptions &options, bool withAlpha);

// ffmpeg's output options for a video named `output` (its extension picks the container),
// checked against the encoders and pixel formats the installed `ffmpeg` has, before anything
// renders or encodes. `audioInput`: the ffmpeg input whose audio to keep, or -1. Throws
// RunnerError (usage) naming the option when a choice cannot be made.
std::vector<std::string> planVideo(const EncoderOptions &options, bool keepAlpha, const std::string &output,
	const std::string &ffmpeg, int audioInput = -1);

void addCommon(CLI::App *command, Common &common);
void addImageSettings(CLI::App *command, ImageSettings &settings);
void addProgramInputs(CLI::App *command, ProgramInputs &inputs, ImageSettings &settings);
// Checks the program's settings and reads its files (shadertoy::prepareProgramInputs), and
// says on standard error, a line each, what of the program is left out.
void prepareProgram(ProgramInputs &inputs);

// Checks the options every command takes, and the image settings when given (filling in
// their pngLevel). Throws RunnerError (usage).
void validate(const Common &common, ImageSettings *settings);

// Without --composition: a fragment program runs in shadertoy, which takes either form of
// program through its published inputs; anything else renders glimra.
const char *defaultComposition(const ImageSettings *settings);

// The runner's options for the command's composition (beside zelrun unless named), watching
// the interrupt.
zel::RunnerOptions runnerOptions(const Common &common, bool paused, const char *defaultName = "glimra");

// Makes the folder that a frame file goes in, when missing.
void makeFolderOf(const std::string &path);

// The frame that --time or --frame names, and the time it is at.
struct FrameTime {
	long frame = 0;
	double time = 0;
};

// -o '' names nothing at all, which is not a folder.
extern const char *const emptyOutputName;

// The one check of --fps, for render and for sequence.
void checkFrameRate(double fps, double lastFrame);
FrameTime renderFrameTime(double time, long frame, bool frameGiven, double fps, long preroll);

// --shard and what goes with it.
struct ShardOptions {
	std::string shard;
	std::optional<long> shards;
	std::string shardsFrom;
	bool force = false;
};

// --supersample, --subframes, --shutter, --subframe-feedback, --timeline (ZelRunQuality.h).
struct QualityOptions;

// The commands: each returns the exit status of a run that did not throw.
int render(const Common &common, ImageSettings settings, ProgramInputs &program, FrameTime at, double fps,
	const std::string &output, const QualityOptions *quality = nullptr);
int sequence(const Common &common, ImageSettings settings, ProgramInputs &program, long frames, double fps,
	long startFrame, const std::string &output, const std::string &video, const ShardOptions &sharding,
	const EncoderOptions &encoding, const QualityOptions *quality = nullptr);
int ports(const Common &common);
int monitor(const Common &common, double seconds, bool json, bool heartbeat, bool fire);

}  // namespace zel::run
