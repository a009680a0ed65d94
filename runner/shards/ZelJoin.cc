// runner/shards/ZelJoin.cc: checking numbered frame files and encoding them with ffmpeg.
#include "runner/shards/ZelJoin.h"

#include "runner/ZelFfmpeg.h"
#include "runner/ZelFramePattern.h"
#include "runner/ZelProgress.h"
#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerPicture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

RunnerError fileError(const std::string &message) { return RunnerError(RunnerError::Kind::file, message); }

// % written as %% again, for ffmpeg's pattern.
std::string escapePercent(const std::string &text)
{
	std::string escaped;
	for (char c : text) {
		escaped += c;
		if (c == '%')
			escaped += '%';
	}
	return escaped;
}

std::string describeMissing(const std::vector<std::pair<long, long>> &missing, const JoinPattern &pattern)
{
	constexpr size_t shown = 10;
	long total = 0;
	std::string text;
	for (size_t i = 0; i < missing.size(); ++i) {
		total += missing[i].second - missing[i].first + 1;
		if (i >= shown)
			continue;
		text += "\n  " + pattern.format(missing[i].first);
		if (missing[i].second > missing[i].first)
			text += " to " + pattern.format(missing[i].second);
	}
	if (missing.size() > shown)
		text += "\n  and " + std::to_string(missing.size() - shown) + " more runs";
	return std::to_string(total) + " frame" + (total == 1 ? " is" : "s are") + " missing:" + text;
}

void showBar(bool terminal, long done, long total, Clock::time_point start)
{
	if (!terminal) {
		std::fprintf(stderr, "zelrun: encoded %ld of %ld frames\n", done, total);
		return;
	}
	showProgressBar(done, total, secondsLeft(done, total, start), "frames encoded", false);
}

// What a frame file's first bytes say of it: its size, and whether it is whole.
struct FrameHeader {
	const char *format = "";  // "PNG" or "JPEG"
	uint32_t width = 0, height = 0;
	std::string problem;  // empty when the frame can be joined
};

uint32_t bigEndian(const uint8_t *bytes, int count)
{
	uint32_t value = 0;
	for (int i = 0; i < count; ++i)
		value = value << 8 | bytes[i];
	return value;
}

// A damaged frame that ffmpeg decodes as far as it can is still taken, and the video is
// then short of it or shows a smeared one: so each frame is looked at first. A PNG names its
// size in its first chunk and ends with an IEND chunk; a JPEG names its size in its frame
// header and ends with an end-of-image marker. Both ends are read, nothing is decoded, so this
// costs a few reads a frame.
FrameHeader readFrameHeader(const std::string &path)
{
	FrameHeader header;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	struct stat status;
	if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
		header.problem = fd < 0 ? std::strerror(errno) : "not a regular file";
		if (fd >= 0)
			close(fd);
		return header;
	}
	struct Close {
		int fd;
		~Close() { close(fd); }
	} closing{fd};
	auto readAt = [&](off_t at, uint8_t *into, size_t size) {
		return at >= 0 && at + off_t(size) <= status.st_size && pread(fd, into, size, at) == ssize_t(size);
	};
	uint8_t start[24];
	if (!readAt(0, start, sizeof start) && !readAt(0, start, 4)) {
		header.problem = "too short to be a picture";
		return header;
	}
	// The end: the last chunk or marker is in the last bytes (a few may follow it).
	constexpr size_t tailBytes = 4096;
	size_t tailSize = size_t(std::min<off_t>(status.st_size, off_t(tailBytes)));
	std::string tail(tailSize, '\0');
	if (!readAt(status.st_size - off_t(tailSize), reinterpret_cast<uint8_t *>(tail.data()), tailSize)) {
		header.problem = std::strerror(errno ? errno : EIO);
		return header;
	}
	static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	if (status.st_size >= 24 && std::memcmp(start, pngSignature, 8) == 0) {
		if (std::memcmp(start + 12, "IHDR", 4) != 0) {
			header.problem = "a PNG without its header chunk";
			return header;
		}
		header.format = "PNG";
		header.width = bigEndian(start + 16, 4);
		header.height = bigEndian(start + 20, 4);
		if (!header.width || !header.height)
			header.problem = "a PNG of no pixels";
		else if (tail.find(std::string("\0\0\0\0IEND", 8)) == std::string::npos)
			header.problem = "cut short: the PNG has no IEND chunk at its end";
		return header;
	}
	if (start[0] == 0xff && start[1] == 0xd8) {
		header.format = "JPEG";
		// The markers up to the frame header (SOF0 to SOF15, less DHT, JPG and DAC).
		off_t at = 2;
		for (;;) {
			uint8_t marker[9];
			if (!readAt(at, marker, 4)) {
				header.problem = "cut short before the JPEG's frame header";
				return header;
			}
			if (marker[0] != 0xff) {
				header.problem = "a damaged JPEG (no marker where one belongs)";
				return header;
			}
			if (marker[1] == 0xff) {
				++at;
				continue;
			}
			uint8_t code = marker[1];
			// Markers without a length: TEM and the restart markers.
			if (code == 0x01 || (code >= 0xd0 && code <= 0xd7)) {
				at += 2;
				continue;
			}
			if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc) {
				if (!readAt(at, marker, sizeof marker)) {
					header.problem = "cut short in the JPEG's frame header";
					return header;
				}
				header.height = bigEndian(marker + 5, 2);
				header.width = bigEndian(marker + 7, 2);
				break;
			}
			if (code == 0xd9 || code == 0xda) {
				header.problem = "a JPEG without a frame header";
				return header;
			}
			at += 2 + off_t(bigEndian(marker + 2, 2));
		}
		if (!header.width || !header.height)
			header.problem = "a JPEG of no pixels";
		else if (tail.find("\xff\xd9") == std::string::npos)
			header.problem = "cut short: the JPEG has no end-of-image marker";
		return header;
	}
	header.problem = "neither a PNG nor a JPEG file";
	return header;
}

// Every frame whole and of the first one's size; otherwise what is wrong, naming the frames.
std::string checkFrames(const JoinPattern &pattern, long first, long total)
{
	constexpr size_t shown = 10;
	std::vector<std::string> problems;
	long bad = 0;
	FrameHeader reference;
	for (long i = 0; i < total; ++i) {
		std::string file = pattern.format(first + i);
		FrameHeader header = readFrameHeader(file);
		// ffmpeg decodes every frame as the first one's format: a JPEG named .png does not decode.
		if (header.problem.empty() && reference.width == 0)
			reference = header;
		else if (header.problem.empty() && std::strcmp(header.format, reference.format) != 0)
			header.problem = std::string("a ") + header.format + ", not a " + reference.format + " as the frames before it";
		else if (header.problem.empty() && (header.width != reference.width || header.height != reference.height))
			header.problem = std::to_string(header.width) + "×" + std::to_string(header.height) + ", not "
				+ std::to_string(reference.width) + "×" + std::to_string(reference.height) + " as the frames before it";
		if (header.problem.empty())
			continue;
		if (++bad <= long(shown))
			problems.push_back(file + ": " + header.problem);
	}
	if (!bad)
		return "";
	std::string text = std::to_string(bad) + " frame" + (bad == 1 ? "" : "s") + " cannot be joined:";
	for (const std::string &problem : problems)
		text += "\n  " + problem;
	if (bad > long(shown))
		text += "\n  and " + std::to_string(bad - long(shown)) + " more";
	return text;
}

}  // namespace

std::string JoinPattern::format(long frame) const
{
	std::string number = std::to_string(frame);
	if (int(number.size()) < width)
		number.insert(0, size_t(width) - number.size(), zeros ? '0' : ' ');
	return (folder == "." ? "" : folder + "/") + prefix + number + suffix;
}

bool JoinPattern::match(const std::string &name, long &frame) const
{
	if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
		|| name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
		return false;
	std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
	if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
		return false;
	long number = std::stol(digits);
	std::string canonical = std::to_string(number);
	if (int(canonical.size()) < width)
		canonical.insert(0, size_t(width) - canonical.size(), '0');
	if (canonical != digits)
		return false;
	frame = number;
	return true;
}

JoinPattern parseJoinPattern(const std::string &pattern)
{
	auto refuse = [&](const std::string &why) {
		return usageError("The frame pattern " + pattern + " " + why);
	};
	JoinPattern result;
	size_t slash = pattern.rfind('/');
	std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
	result.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
	if (result.folder.find('%') != std::string::npos)
		throw refuse("has a % in a folder's name; join takes frames in one folder, numbered in their file names");
	FramePattern parsed =
		parseFramePattern(name, "The frame pattern " + pattern + " must hold one frame number, written %d or %05d (and %% for a percent sign)");
	if (!parsed.hasNumber)
		throw refuse("holds no frame number (such as %05d)");
	if (parsed.width && !parsed.zeros)
		throw refuse("pads with spaces; ffmpeg reads frame numbers padded with zeros (%05d) or not at all (%d)");
	result.prefix = parsed.prefix;
	result.suffix = parsed.suffix;
	result.width = parsed.width;
	result.zeros = parsed.zeros;
	return result;
}

std::vector<long> framesPresent(const JoinPattern &pattern)
{
	DIR *folder = opendir(pattern.folder.c_str());
	if (!folder)
		throw fileError("Cannot read the folder " + pattern.folder + ": " + std::strerror(errno));
	std::vector<long> frames;
	while (dirent *entry = readdir(folder)) {
		long frame = 0;
		if (!pattern.match(entry->d_name, frame))
			continue;
		struct stat status;
		std::string path = pattern.folder + "/" + entry->d_name;
		if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
			frames.push_back(frame);
	}
	closedir(folder);
	std::sort(frames.begin(), frames.end());
	return frames;
}

std::vector<std::pair<long, long>> missingFrames(const std::vector<long> &present)
{
	std::vector<std::pair<long, long>> missing;
	for (size_t i = 1; i < present.size(); ++i)
		if (present[i] > present[i - 1] + 1)
			missing.emplace_back(present[i - 1] + 1, present[i] - 1);
	return missing;
}

void FfmpegProgress::readLine(const std::string &line)
{
	if (line.rfind("frame=", 0) == 0) {
		char *end = nullptr;
		long value = std::strtol(line.c_str() + 6, &end, 10);
		if (end != line.c_str() + 6 && value >= 0)
			frame = value;
	} else if (line == "progress=end")
		ended = true;
}

int joinFrames(const JoinOptions &options, int interruptFd)
{
	if (!(options.fps > 0) || !std::isfinite(options.fps) || options.fps > 1e6)
		throw usageError("--fps must be a number more than 0 (and at most 1000000)");
	if (options.output.empty())
		throw usageError("The video's name is empty: name the file to write, such as out.mp4");
	if (options.output == "-")
		throw usageError("Name the video file to write, such as out.mp4");
	JoinPattern pattern = parseJoinPattern(options.pattern);
	std::vector<long> present = framesPresent(pattern);
	if (present.empty()) {
		std::fprintf(stderr, "zelrun: no frame files match %s in %s\n", options.pattern.c_str(), pattern.folder.c_str());
		return 1;
	}
	std::vector<std::pair<long, long>> missing = missingFrames(present);
	if (!missing.empty()) {
		std::fprintf(stderr, "zelrun: frames %s to %s: %s\n", pattern.format(present.front()).c_str(),
			pattern.format(present.back()).c_str(), describeMissing(missing, pattern).c_str());
		return 1;
	}
	long first = present.front(), total = long(present.size());
	std::string damaged = checkFrames(pattern, first, total);
	if (!damaged.empty()) {
		std::fprintf(stderr, "zelrun: %s\n", damaged.c_str());
		return 1;
	}
	std::fprintf(stderr, "zelrun: joining %ld frame%s, %s to %s\n", total, total == 1 ? "" : "s",
		pattern.format(first).c_str(), pattern.format(present.back()).c_str());

	char rate[32], start[32], count[32];
	std::snprintf(rate, sizeof rate, "%.17g", options.fps);
	std::snprintf(start, sizeof start, "%ld", first);
	std::snprintf(count, sizeof count, "%ld", total);
	std::string input = "file:" + (pattern.folder == "." ? "" : escapePercent(pattern.folder) + "/")
		+ escapePercent(pattern.prefix) + (pattern.width ? "%0" + std::to_string(pattern.width) + "d" : "%d")
		+ escapePercent(pattern.suffix);
	// Written as every output is (runner/ZelRunnerFile.h): under a temporary name with the
	// video's extension, by which ffmpeg picks the format, renamed once ffmpeg has finished.
	StagedOutput staged(options.output, OutputRules{.keepExtension = true});
	// Most players take only 4:2:0 video, which needs an even width and height. -xerror: a
	// frame that does not decode ends ffmpeg, rather than leaving a gap in the video.
	std::vector<std::string> arguments = {options.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-xerror",
		"-nostats", "-progress", "pipe:1", "-y", "-f", "image2", "-pattern_type", "sequence", "-framerate", rate,
		"-start_number", start, "-i", input};
	// The sound, once, for the frames there are. The output then ends at their length: a frame
	// count would end it as the last frame is read, which is long before the sound's end, and
	// -shortest as the first audio packets are.
	std::string audio = options.audioFor ? options.audioFor(first, total) : std::string();
	if (!audio.empty()) {
		char length[32];
		std::snprintf(length, sizeof length, "%.17g", double(total) / options.fps);
		arguments.insert(arguments.end(), {"-i", "file:" + audio, "-t", length});
	} else
		arguments.insert(arguments.end(), {"-frames:v", count});
	if (options.encoderArguments.empty()) {
		arguments.insert(arguments.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p"});
		if (!audio.empty())
			arguments.insert(arguments.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:a", "aac"});
	} else
		arguments.insert(arguments.end(), options.encoderArguments.begin(), options.encoderArguments.end());
	arguments.push_back("file:" + staged.writeName());
	FfmpegProcess ffmpeg(std::move(arguments), false, true, "zelrun join needs ffmpeg, which is not installed here (" + options.ffmpeg
			+ " not found); install it (apt-get install ffmpeg)");

	bool terminal = isatty(2);
	Clock::time_point began = Clock::now();
	FfmpegProgress progress;
	long shown = -1;
	std::string line;
	char buffer[4096];
	for (;;) {
		pollfd items[2] = {{ffmpeg.output, POLLIN, 0}, {interruptFd, POLLIN, 0}};
		int ready = poll(items, interruptFd >= 0 ? 2 : 1, -1);
		if (ready < 0 && errno != EINTR)
			throw fileError(std::string("Cannot read ffmpeg's progress: ") + std::strerror(errno));
		if (interruptFd >= 0 && (items[1].revents & POLLIN))
			throw RunnerError(RunnerError::Kind::interrupted, "Interrupted while ffmpeg encoded " + options.output);
		if (ready <= 0 || !items[0].revents)
			continue;
		ssize_t got = read(ffmpeg.output, buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		for (ssize_t i = 0; i < got; ++i) {
			if (buffer[i] != '\n') {
				if (line.size() < 4096)
					line += buffer[i];
				continue;
			}
			progress.readLine(line);
			line.clear();
			// -progress reports about twice a second, and once at the end.
			if (progress.frame != shown) {
				shown = progress.frame;
				showBar(terminal, std::min(progress.frame, total), total, began);
			}
		}
	}
	int status = ffmpeg.wait();
	if (terminal && shown >= 0)
		std::fputc('\n', stderr);
	if (status != 0 || !progress.ended) {
		// ffmpeg's own message does not name the frame: the first one from where it had got
		// to that does not decode here either is the one.
		for (long frame = std::max(0L, progress.frame - 1); frame < total; ++frame) {
			std::string file = pattern.format(first + frame);
			try {
				readPicture(file);
			} catch (const RunnerError &error) {
				throw fileError("ffmpeg could not decode the frame " + file + ": " + error.what());
			}
		}
		throw fileError("ffmpeg could not make " + options.output + " (see its message above)");
	}
	staged.commit();
	std::fprintf(stderr, "zelrun: wrote %s (%ld frames at %s fps)\n", options.output.c_str(), total, rate);
	return 0;
}

}  // namespace zel
