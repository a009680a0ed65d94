// runner/shadertoy/ZelShadertoyInputs.h: a Shadertoy-form program's settings as a
// composition's published inputs: the date, the mouse, the alpha handling, the channel
// pictures, the keys held down, and a whole program as the site exports it (its passes and
// their channels). Read and checked before any composition starts, so that a mistake ends a
// run with nothing rendered.
#pragma once

#include "runner/ZelRunnerImage.h"
#include "runner/session/ZelRenderSession.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::shadertoy {

// Each pass, and all of them as one request, within what a session takes of one program.
constexpr size_t largestShader = largestProgram;
constexpr size_t largestShaderJson = largestProgramJson;
// The site's export of a program (--shadertoy): its passes, each within largestShader, and
// their settings. Real exports are a few hundred KiB.
constexpr size_t largestShadertoyJson = 64u << 20;
// Frame times are exact only while frame numbers fit a double's 53-bit mantissa.
constexpr long largestFrame = 1L << 53;

// What a Shadertoy-form program reads besides its size and time: the date, the mouse, the
// alpha handling and four channel pictures with their sampler settings. Each goes to the
// published input of that name; an option left out leaves the composition's own value.
struct ProgramInputs {
	std::string date;
	std::string mouse;
	std::string alpha;
	struct Channel {
		std::string file, filter, wrap, vflip;
		// --channelN-cube (a cube map's first face; the others are named with _1 … _5) and
		// --channelN-volume (a volume file): in place of `file`.
		std::string cube, volume;
	};
	Channel channels[4];
	// --cube-size: the Cube A pass's faces in pixels; none leaves the composition's (1024).
	std::optional<long> cubeSize;
	// A whole program as the site exports it (--shadertoy), its textures looked up in --media.
	std::string shadertoyFile, mediaFolder, missingTextures = "stop";
	// The export's text when it is already read (one program of a file holding many):
	// shadertoyFile then only names it, and its folder is where its textures are.
	std::string shadertoyText;
	// --strict-inputs: refuse a program with a pass or channel of a kind not built, rather than
	// leave it out.
	bool strictInputs = false;
	std::vector<std::string> keys;  // --key CODE@FRAME
	long preroll = 0;
	// --webcam: the video file a --shadertoy program's webcam channels read in its place.
	std::string webcamFile;

	// Filled in by prepareProgramInputs(): published input names with their JSON values, and the pictures.
	std::vector<std::pair<std::string, std::string>> values;
	std::vector<std::pair<std::string, zel::RunnerImage>> pictures;  // by published input
	bool feedback = false;  // a buffer pass: a frame depends on the frames before it
	std::vector<std::pair<long, int>> keyPresses;  // from which frame on, which key code
	// The --shadertoy program's video and webcam channels: the published picture input each
	// sets, the video file it reads, and the channel, for messages ("Image channel 0's video",
	// "Image channel 1's webcam, --webcam"). Their
	// pictures change every frame, so none is among `pictures`.
	struct Video {
		std::string input, file, where;
		int channel = -1;  // the channel number it is read through, whose iChannelTime it gives
	};
	std::vector<Video> videos;
	// What the --shadertoy program has that is left out, a line each ("the Sound pass is left
	// out: no sound is rendered"), for the command to show.
	std::vector<std::string> leftOut;
	// The command renders the program's Sound pass (a video's sound): it is not left out.
	bool soundRendered = false;
	// --channelN-audio: a track for channel N of the Image pass (a --shader program's, or in
	// place of what a --shadertoy program's music, streamed music or microphone channel N reads).
	std::string audioFiles[4];

	// Filled in by prepareProgramInputs(): the channels that read a track's spectrum and
	// waveform, a 512×2 picture a frame, and the track's time as their iChannelTime.
	struct AudioChannel {
		std::string pictureInput;  // the published image input the picture goes to
		int channel = 0;           // its number, whose iChannelTime is the track's time
		std::string file;          // the track; empty: silence
		bool loop = true;
		bool readByImage = false;  // the Image pass reads it: its track is the video's sound
		bool microphone = false;   // its iChannelTime is 0, as the site's microphone's is
		std::string where;         // "Image channel 1", for messages
	};
	std::vector<AudioChannel> audioChannels;
	// The --shadertoy program's Sound pass and its Common text, when it has one.
	std::optional<std::string> soundCode;
	std::string soundCommon;
};

// Checks the settings and reads the channel pictures and the --shadertoy program, filling in
// `values`, `pictures`, `videos`, `feedback`, `keyPresses` and `leftOut`. Throws RunnerError: (usage) for a setting
// that is no such value, (input) for a file that cannot be read or used, (interrupted) once
// `interruptFd` is readable.
void prepareProgramInputs(ProgramInputs &inputs, int interruptFd);

// What a render session sets for the prepared inputs, with the program in `shaderFile`
// (--shader) when it is not in the values (--shadertoy): the pictures as the channel inputs,
// the run's own date only where the composition takes a date, and a folder's compile lines
// mapped back to its pass files.
SessionProgram sessionProgram(const ProgramInputs &inputs, const std::string &shaderFile);

// The keys held down at `frame`, as the composition's pressedKeys takes them: "65, 87".
std::string pressedKeysAt(const ProgramInputs &inputs, long frame);

// A date-time in ISO 8601: YYYY-MM-DD, then optionally T (or a space) HH:MM[:SS[.fraction]],
// then optionally Z or ±HH[:MM]; without a zone it is local time. Seconds since 2001 UTC, or
// nothing for a text that is not one.
std::optional<double> parseIsoDate(const std::string &text);

}  // namespace zel::shadertoy
