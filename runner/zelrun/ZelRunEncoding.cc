// runner/zelrun/ZelRunEncoding.cc: the encoder options of --video and join, planned by
// runner/media against the ffmpeg installed here before a frame renders.
#include "runner/zelrun/ZelRun.h"

#include "runner/media/ZelEncoderArguments.h"

#include "runner/ZelFfmpeg.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace zel::run {

namespace {

using Clock = std::chrono::steady_clock;

// What `ffmpeg ARGUMENTS` prints on standard output, read while Ctrl-C is watched: an ffmpeg
// that never answers (a broken install, another program by that name) holds the command at
// most 20 s, and an interrupt not at all. Throws RunnerError (file) when it cannot run,
// (launch) when it does not end in time, (interrupted).
std::string ffmpegText(const std::string &ffmpeg, std::vector<std::string> arguments)
{
	arguments.insert(arguments.begin(), {ffmpeg, "-nostdin", "-hide_banner"});
	FfmpegProcess process(arguments, false, true, "--video and join need ffmpeg, which is not installed here; install it "
		"(apt-get install ffmpeg)");
	std::string text;
	Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		if (left <= 0)
			throw RunnerError(RunnerError::Kind::launch, "Cannot ask " + ffmpeg + " for its encoders: it did not answer "
				"within 20 s");
		pollfd items[2] = {{process.output, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
		if (poll(items, 2, int(left)) < 0 && errno != EINTR)
			throw RunnerError(RunnerError::Kind::file, std::string("Cannot read ffmpeg's answer: ") + std::strerror(errno));
		throwIfInterrupted();
		if (!items[0].revents)
			continue;
		char buffer[65536];
		ssize_t got = read(process.output, buffer, sizeof buffer);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got <= 0)
			break;
		// No list of encoders comes near this; an endless one is not ffmpeg's.
		if (text.size() > (16u << 20))
			throw RunnerError(RunnerError::Kind::protocol, ffmpeg + " answered more than a list of encoders");
		text.append(buffer, size_t(got));
	}
	process.wait();
	return text;
}

}  // namespace

void addEncoderOptions(CLI::App *command, EncoderOptions &options, bool withAlpha)
{
	std::string codecs;
	for (const std::string &name : zel::media::codecNames())
		codecs += (codecs.empty() ? "" : ", ") + name;
	command->add_option("--codec", options.codec, "The video's codec: " + codecs + " (as the installed ffmpeg has "
		"them)")->capture_default_str();
	command->add_option("--crf", options.crf, "Constant quality, the codec's own scale (lower is better); not with --bitrate");
	command->add_option("--bitrate", options.bitrate, "Bits a second, such as 8M or 2500k");
	command->add_option("--pix-fmt", options.pixelFormat, "The pixel format the video stores, an ffmpeg name "
		"(default: the codec's usual one, yuv420p for h264)");
	command->add_option("--preset", options.preset, "The encoder's speed preset (h264, h265: ultrafast to veryslow)");
	command->add_option("--color-range", options.colorRange, "limited (the default for YUV) or full; the video is "
		"tagged BT.709 either way")->check(CLI::IsMember({"limited", "full"}));
	command->add_option("--ffmpeg-arg", options.ffmpegArguments, "One more argument for ffmpeg's output, after "
		"zelrun's own (so it wins); repeatable, each one argument, never through a shell")->allow_extra_args(false);
	CLI::Option *audio = command->add_option("--audio", options.audio, "An audio file (MP3, OGG, WAV, FLAC …) to put in "
		"the video as its sound instead of the program's Sound pass; cut to the video's length");
	command->add_flag("--no-audio", options.noAudio, "Leave the video without sound, even with a Sound pass")->excludes(audio);
	if (withAlpha)
		command->add_option("--alpha", options.alpha, "keep: keep the frames' alpha in the video (prores, vp9 in "
			".webm, ffv1, png in .mov)")->check(CLI::IsMember({"keep", "opaque"}));
}

std::vector<std::string> planVideo(const EncoderOptions &options, bool keepAlpha, const std::string &output,
	const std::string &ffmpeg, int audioInput)
{
	zel::media::VideoEncoding encoding;
	encoding.codec = options.codec;
	if (!options.crf.empty()) {
		errno = 0;
		char *end = nullptr;
		long value = std::strtol(options.crf.c_str(), &end, 10);
		if (*end || end == options.crf.c_str() || errno || value < INT_MIN || value > INT_MAX)
			throw usageError("--crf: '" + options.crf + "' is not a whole number");
		encoding.crf = int(value);
	}
	encoding.bitrate = options.bitrate;
	encoding.pixelFormat = options.pixelFormat;
	encoding.preset = options.preset;
	encoding.keepAlpha = keepAlpha;
	encoding.range = options.colorRange == "full" ? zel::media::ColorRange::full
		: options.colorRange == "limited"            ? zel::media::ColorRange::limited
													 : zel::media::ColorRange::unset;
	encoding.ffmpegArguments = options.ffmpegArguments;
	encoding.output = output;
	encoding.audioInput = audioInput;
	try {
		// The choices alone first, so that a mistake in them is said without asking ffmpeg.
		zel::media::planEncoding(encoding);
		std::set<std::string> installed =
			zel::media::encoderNames(zel::media::parseEncoderList(ffmpegText(ffmpeg, {"-encoders"})));
		zel::media::EncoderPlan plan = zel::media::planEncoding(encoding, &installed);
		zel::media::checkPixelFormat(plan,
			zel::media::parseEncoderPixelFormats(ffmpegText(ffmpeg, {"-h", "encoder=" + plan.encoder})));
		return plan.arguments;
	} catch (const zel::media::OptionError &error) {
		throw usageError(error.what());
	}
}

}  // namespace zel::run
