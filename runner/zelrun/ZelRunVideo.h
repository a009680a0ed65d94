// runner/zelrun/ZelRunVideo.h: ffmpeg encoding the frames into a video as they come.
#pragma once

#include "runner/zelrun/ZelRun.h"
#include "runner/ZelFfmpeg.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerImage.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::run {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string findInPath(const std::string &program)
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
// input and, if it does not end at once, kills it. The video is written as every output is
// (runner/ZelRunnerFile.h): under a temporary name renamed over `output` once ffmpeg has
// finished it (an interrupted or failed video leaves nothing), keeping the extension
// ffmpeg picks the format by. The name reaches ffmpeg as one argument with "file:" before it,
// so that neither a colon (read as a protocol) nor a leading dash (an option) changes it.
class VideoEncoder {
public:
	// `encoding`: the output options planVideo made (codec, quality, pixel format, colour tags,
	// the user's own arguments).
	// `audioFrom`: a file whose audio track goes into the video (ffmpeg's input 1), or empty.
	VideoEncoder(const std::string &ffmpeg, const std::string &output, int width, int height, double fps,
		const std::vector<std::string> &encoding, const std::string &audioFrom = "")
		: staged(output, zel::OutputRules{.keepExtension = true}),
		  process(arguments(ffmpeg, width, height, fps, encoding, audioFrom), true, false,
			"--video needs ffmpeg, which is not installed here; install it (apt-get install ffmpeg) or leave out --video")
	{
	}

	~VideoEncoder()
	{
		process.closeInput();
		process.waitFor(interrupted() ? 300ms : 1000ms);
	}

	void write(const zel::RunnerImage &image)
	{
		const uint8_t *bytes = image.rgba.data();
		size_t left = image.rgba.size();
		while (left) {
			ssize_t written = ::write(process.input, bytes, left);
			if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
				pollfd items[2] = {{process.input, POLLOUT, 0}, {interruptFd(), POLLIN, 0}};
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
		process.closeInput();
		// However long ffmpeg takes to finish the file, Ctrl-C ends the wait.
		while (!process.waitFor(100ms))
			throwIfInterrupted();
		if (process.exitStatus() != 0)
			throw RunnerError(RunnerError::Kind::file, "ffmpeg could not make " + output + " (see its message above)");
		staged.commit();
	}

private:
	std::vector<std::string> arguments(const std::string &ffmpeg, int width, int height, double fps,
		const std::vector<std::string> &encoding, const std::string &audioFrom)
	{
		char size[32], rate[32];
		std::snprintf(size, sizeof size, "%dx%d", width, height);
		std::snprintf(rate, sizeof rate, "%.17g", fps);
		// The frames are full-range RGB, as the program drew them in sRGB; the plan converts
		// them by BT.709 and tags the video so (and pads a subsampled format to even sides).
		std::vector<std::string> all = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
			"rgba", "-color_range", "pc", "-s", size, "-framerate", rate, "-i", "-"};
		// Only as long as the frames: the audio ends with the last of them.
		if (!audioFrom.empty())
			all.insert(all.end(), {"-i", "file:" + audioFrom, "-shortest"});
		all.insert(all.end(), encoding.begin(), encoding.end());
		all.push_back("file:" + staged.writeName());
		return all;
	}

	// First: the temporary name is ffmpeg's output.
	zel::StagedOutput staged;
	zel::FfmpegProcess process;
};

}  // namespace zel::run
