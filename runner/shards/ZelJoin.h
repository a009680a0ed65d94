// runner/shards/ZelJoin.h: zelrun join, which encodes numbered frame files (the shards of a sequence,
// rendered anywhere) into one video with ffmpeg, once every frame is there.
#pragma once

#include "runner/ZelRunnerError.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// A frame-file pattern whose number is in the file's name: folder/prefix%05dsuffix.
struct JoinPattern {
	std::string folder;  // "." when the pattern names none
	std::string prefix;  // of the file's name, %% already made %
	std::string suffix;
	int width = 0;       // digits at least, padded with zeros
	bool zeros = false;  // padded with zeros (%05d), otherwise with spaces (%5d)

	std::string format(long frame) const;
	// The number in `name` (a file's name, no folder) when formatting it gives `name` back.
	bool match(const std::string &name, long &frame) const;
};

// Reads "frames/f%05d.png": one %d, %Nd or %0Nd (N up to 99) in the file's name, and %% for a
// percent sign. Throws RunnerError (usage).
JoinPattern parseJoinPattern(const std::string &pattern);

// The numbers of the frame files in the pattern's folder, in order. Throws RunnerError (file)
// when the folder cannot be read.
std::vector<long> framesPresent(const JoinPattern &pattern);

// The runs of numbers missing between the first and the last of `present` (sorted), as
// [first, last] pairs.
std::vector<std::pair<long, long>> missingFrames(const std::vector<long> &present);

// What ffmpeg reports on "-progress pipe:" lines: the frames done so far (from "frame=N"), and
// whether it is finished ("progress=end"). Feed it whole lines.
struct FfmpegProgress {
	long frame = 0;
	bool ended = false;
	void readLine(const std::string &line);
};

struct JoinOptions {
	std::string pattern;
	double fps = 30;
	std::string output;
	std::string ffmpeg = "ffmpeg";  // looked up in PATH when it has no slash
	// ffmpeg's output options (codec, quality, pixel format, colour tags, the user's own), as
	// zelrun's encoder options plan them; none: H.264 in 4:2:0, padded to even sides.
	std::vector<std::string> encoderArguments;
	// The video's sound, asked for once the frames are counted: an audio file for the frames
	// [first, first + count) that ffmpeg muxes as input 1 (the encoder arguments then map it),
	// or empty for none. Unset: no sound.
	std::function<std::string(long first, long count)> audioFor;
};

// Checks the frames and encodes them, showing progress on standard error. Every frame from
// the first to the last must be there, a PNG or JPEG (as the first is) whose first bytes give
// the first one's size and whose last bytes show it whole; the missing and the damaged ones
// are named. ffmpeg stops at a frame that does not decode, and that frame is named too. The
// video is written as every output is (runner/ZelRunnerFile.h): under a temporary name
// renamed over `output` once ffmpeg has finished it, through a link the rule allows, in place
// into a pipe or device. Returns the exit status: 0, or 1 when frames are missing or damaged.
// Throws RunnerError (usage), or RunnerError (file when ffmpeg is missing or fails, or the output
// cannot be written; interrupted when `interruptFd` became readable).
int joinFrames(const JoinOptions &options, int interruptFd);

}  // namespace zel
