// runner/ZelFfmpeg.h: ffmpeg as zelrun's video and zelrun join start it: in a process group
// of its own, so that Ctrl-C reaches zelrun only (which then ends it as it sees fit), with
// SIGPIPE back at its default, and with a failed exec reported as such rather than as an
// ffmpeg that failed. One thread at a time.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel {

class FfmpegProcess {
public:
	// Starts arguments[0] (looked up in PATH when it has no slash) with the rest. With
	// `feedInput` its standard input is a pipe whose write end is `input` (non-blocking, so
	// that an ffmpeg that stops reading never holds a write past Ctrl-C); otherwise /dev/null.
	// With `readOutput` its standard output is a pipe whose read end is `output`; otherwise
	// zelrun's. Throws RunnerError (file): `missing` when there is no such program, "Cannot
	// start …" for any other failure.
	FfmpegProcess(std::vector<std::string> arguments, bool feedInput, bool readOutput, const std::string &missing);
	// Closes the pipes and kills an ffmpeg still running (its whole group).
	~FfmpegProcess();

	FfmpegProcess(const FfmpegProcess &) = delete;
	FfmpegProcess &operator=(const FfmpegProcess &) = delete;

	// Closes `input`: ffmpeg then finishes what it was given.
	void closeInput();
	// Whether ffmpeg has ended within `limit` (reaped, its status kept).
	bool waitFor(std::chrono::milliseconds limit);
	// Waits for ffmpeg to end: its exit status, or 128 + the signal that ended it.
	int wait();
	// Its exit status once ended, as wait() gives it.
	int exitStatus() const;
	// Ends it at once.
	void kill();

	int input = -1;
	int output = -1;

private:
	pid_t pid = -1;
	int status = 0;
};

}  // namespace zel
