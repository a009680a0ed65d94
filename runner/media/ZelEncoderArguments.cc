// runner/media/ZelEncoderArguments.cc: the codec table, the plan built from it, and the list
// of the installed ffmpeg's encoders.
#include "runner/media/ZelEncoderArguments.h"

#include "runner/ZelRunnerError.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Turns a requested video encoding into ffmpeg's output arguments, and asks an ffmpeg binary which
// encoders and pixel formats it knows. planEncoding finds the codec's row in a constant table,
// picks an encoder from it and appends arguments step by step, throwing OptionError at the first
// choice that cannot be made. listEncoders and encoderPixelFormats both run ffmpeg through
// ffmpegOutput and hand its text to a parser. encoderNames reduces the encoder list to the set
// planEncoding takes, and checkPixelFormat holds a finished plan against the formats.
extern char **environ;

namespace zel::media {

namespace {

// How --preset reaches an encoder.
enum class PresetKind {
	none,   // the codec has none
	named,  // x264's and x265's names, as -preset
	number, // a speed number from `lowest` to `highest`, as `presetOption`
};

// One ffmpeg encoder and the options it understands. A null crfOption leaves crfHighest unread,
// and the preset bounds count only for PresetKind::number, so the other rows hold 0 there.
struct Encoder {
	const char *name;
	const char *crfOption;     // null: no constant-quality mode here
	int crfHighest;
	bool crfNeedsZeroBitrate;  // constant quality only with -b:v 0 (libvpx, libaom)
	PresetKind preset;
	const char *presetOption;
	int presetLowest, presetHighest;
};

// A row needs at least one encoder, since planEncoding takes the front one by default, and a row
// with an alpha format at least one container, which alphaCodecs names.
struct Codec {
	const char *name;
	std::vector<Encoder> encoders;  // in the order of preference
	const char *pixelFormat;        // the default
	const char *alphaPixelFormat;   // null: the codec drops alpha
	bool bitrate;                   // takes --bitrate
	std::vector<const char *> containers;  // extensions it may go in
	std::vector<const char *> extra;  // always given (a profile, say)
	// Replaces `extra` rather than adding to it when alpha is kept; if empty, `extra` is used for
	// both.
	std::vector<const char *> alphaExtra;
};

const std::vector<Codec> &codecs()
{
	static const std::vector<Codec> table = {
		{"h264", {{"libx264", "-crf", 51, false, PresetKind::named, "-preset", 0, 0}}, "yuv420p", nullptr, true,
			{"mp4", "mkv", "mov"}, {}, {}},
		{"h265", {{"libx265", "-crf", 51, false, PresetKind::named, "-preset", 0, 0}}, "yuv420p", nullptr, true,
			{"mp4", "mkv", "mov"}, {}, {}},
		{"vp9", {{"libvpx-vp9", "-crf", 63, true, PresetKind::number, "-cpu-used", 0, 8}}, "yuv420p", "yuva420p",
			true, {"webm", "mkv"}, {"-row-mt", "1"}, {}},
		{"av1",
			{{"libsvtav1", "-crf", 63, false, PresetKind::number, "-preset", 0, 13},
				{"libaom-av1", "-crf", 63, true, PresetKind::number, "-cpu-used", 0, 8},
				{"librav1e", nullptr, 0, false, PresetKind::number, "-speed", 0, 10}},
			"yuv420p", nullptr, true, {"mp4", "mkv", "webm"}, {}, {}},
		// ProRes 422 HQ, and 4444 with a 16-bit alpha channel.
		{"prores", {{"prores_ks", nullptr, 0, false, PresetKind::none, nullptr, 0, 0}}, "yuv422p10le",
			"yuva444p10le", false, {"mov"}, {"-profile:v", "3", "-vendor", "apl0"},
			{"-profile:v", "4", "-alpha_bits", "16", "-vendor", "apl0"}},
		// Lossless: the render's RGB as it is.
		{"ffv1", {{"ffv1", nullptr, 0, false, PresetKind::none, nullptr, 0, 0}}, "bgr0", "bgra", false, {"mkv"},
			{"-level", "3", "-slicecrc", "1"}, {}},
		{"png", {{"png", nullptr, 0, false, PresetKind::none, nullptr, 0, 0}}, "rgb24", "rgba", false, {"mov", "mkv"},
			{}, {}},
	};
	return table;
}

const char *const namedPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
	"slower", "veryslow", "placebo"};

// Lower case and without the dot: "Out.MP4" gives "mp4". A dot before the last slash belongs to a
// directory, so "/a.b/clip" gives an empty string.
std::string extensionOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	size_t dot = path.rfind('.');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		return "";
	std::string extension = path.substr(dot + 1);
	std::transform(extension.begin(), extension.end(), extension.begin(),
		[](unsigned char c) { return char(std::tolower(c)); });
	return extension;
}

std::string joined(const std::vector<std::string> &names, const char *between = ", ")
{
	std::string text;
	for (const std::string &name : names)
		text += (text.empty() ? "" : between) + name;
	return text;
}

std::vector<std::string> alphaCodecs()
{
	std::vector<std::string> names;
	for (const Codec &codec : codecs())
		if (codec.alphaPixelFormat)
			names.push_back(std::string(codec.name) + " (in ." + codec.containers.front() + ")");
	return names;
}

}  // namespace

const std::vector<std::string> &codecNames()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> all;
		for (const Codec &codec : codecs())
			all.push_back(codec.name);
		return all;
	}();
	return names;
}

// Without `installed` the codec's first encoder is taken unchecked. The plan is returned only if
// every check passes; the order of the checks decides which option a request with several mistakes
// is told about.
EncoderPlan planEncoding(const VideoEncoding &encoding, const std::set<std::string> *installed)
{
	auto found = std::find_if(codecs().begin(), codecs().end(),
		[&](const Codec &codec) { return encoding.codec == codec.name; });
	if (found == codecs().end())
		throw OptionError("--codec", "'" + encoding.codec + "' is not one of " + joined(codecNames()));
	const Codec &codec = *found;

	const Encoder *encoder = &codec.encoders.front();
	if (installed) {
		// The first installed one in table order wins, and the later limits follow it: for av1
		// with only libaom-av1 there, presets run 0 to 8 instead of libsvtav1's 0 to 13.
		auto present = std::find_if(codec.encoders.begin(), codec.encoders.end(),
			[&](const Encoder &candidate) { return installed->count(candidate.name) > 0; });
		if (present == codec.encoders.end()) {
			std::vector<std::string> wanted, usable;
			for (const Encoder &candidate : codec.encoders)
				wanted.push_back(candidate.name);
			for (const Codec &other : codecs())
				for (const Encoder &candidate : other.encoders)
					if (installed->count(candidate.name)) {
						usable.push_back(other.name);
						break;
					}
			throw OptionError("--codec", encoding.codec + " needs the encoder " + joined(wanted, " or ")
				+ ", which the installed ffmpeg does not have; it has "
				+ (usable.empty() ? std::string("none of ") + joined(codecNames()) : joined(usable)));
		}
		encoder = &*present;
	}

	EncoderPlan plan;
	plan.codec = codec.name;
	plan.encoder = encoder->name;
	std::vector<std::string> &arguments = plan.arguments;

	// Alpha, and the pixel format that carries it or not.
	if (encoding.keepAlpha && !codec.alphaPixelFormat)
		throw OptionError("--alpha", codec.name + std::string(" drops alpha; keep it with ") + joined(alphaCodecs()));
	// A format the user named goes before the defaults. alphaPixelFormat cannot be null where it
	// is used, as the check above has thrown for a codec without one.
	plan.pixelFormat = !encoding.pixelFormat.empty() ? encoding.pixelFormat
		: encoding.keepAlpha                     ? codec.alphaPixelFormat
												 : codec.pixelFormat;
	const AVPixFmtDescriptor *descriptor = nullptr;
	AVPixelFormat format = av_get_pix_fmt(plan.pixelFormat.c_str());
	if (format == AV_PIX_FMT_NONE || !(descriptor = av_pix_fmt_desc_get(format))
		|| (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
		throw OptionError("--pix-fmt", "'" + plan.pixelFormat + "' is not a pixel format (ffmpeg -pix_fmts lists them)");
	// Read from the descriptor, not from the codec's row, so they hold for a user's own format
	// too. The next two checks make --alpha keep and the format agree both ways: bgra for ffv1 is
	// refused without it, yuv422p10le for prores with it.
	plan.alpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
	plan.rgb = (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
	if (encoding.keepAlpha && !plan.alpha)
		throw OptionError("--pix-fmt", plan.pixelFormat + " has no alpha channel, which --alpha keep asks for (" + codec.name
			+ " keeps it in " + codec.alphaPixelFormat + ")");
	if (!encoding.keepAlpha && plan.alpha)
		throw OptionError("--pix-fmt", plan.pixelFormat + " carries alpha: add --alpha keep, or choose a format without it");
	if (plan.rgb && encoding.range == ColorRange::limited)
		throw OptionError("--color-range", "limited range is for YUV pixel formats; " + plan.pixelFormat
			+ " is RGB, always full range");

	// The container.
	std::string extension = extensionOf(encoding.output);
	// With no output name there is no container to check; `extension` is then empty, which further
	// down means no hvc1 tag and aac for audio.
	if (!encoding.output.empty()) {
		std::vector<std::string> allowed(codec.containers.begin(), codec.containers.end());
		if (encoding.keepAlpha && std::string(codec.name) == "vp9")
			allowed = {"webm", "mkv"};
		if (std::find(allowed.begin(), allowed.end(), extension) == allowed.end()) {
			std::vector<std::string> dotted;
			for (const std::string &name : allowed)
				dotted.push_back("." + name);
			throw OptionError("--codec", std::string(codec.name) + " goes in " + joined(dotted, " or ") + ", not in '"
				+ (extension.empty() ? encoding.output : "." + extension) + "'");
		}
	}

	arguments.insert(arguments.end(), {"-c:v", encoder->name});
	// For prores this picks profile 4 with alpha and profile 3 without. vp9 has no alpha set, so
	// it keeps -row-mt 1 either way.
	for (const char *argument : encoding.keepAlpha && !codec.alphaExtra.empty() ? codec.alphaExtra : codec.extra)
		arguments.push_back(argument);

	// Quality.
	if (encoding.crf && !encoding.bitrate.empty())
		throw OptionError("--crf", "conflicts with --bitrate: give one");
	if (encoding.crf) {
		if (!encoder->crfOption)
			throw OptionError("--crf", std::string(codec.name) + " (" + encoder->name + ") has no constant-quality setting"
				+ (codec.bitrate ? "; use --bitrate" : ""));
		if (*encoding.crf < 0 || *encoding.crf > encoder->crfHighest)
			throw OptionError("--crf", "is 0 to " + std::to_string(encoder->crfHighest) + " for " + codec.name + ", not "
				+ std::to_string(*encoding.crf));
		arguments.insert(arguments.end(), {encoder->crfOption, std::to_string(*encoding.crf)});
		// Cannot clash with the -b:v below: --crf together with --bitrate has already thrown.
		if (encoder->crfNeedsZeroBitrate)
			arguments.insert(arguments.end(), {"-b:v", "0"});
	}
	if (!encoding.bitrate.empty()) {
		if (!codec.bitrate)
			throw OptionError("--bitrate", std::string(codec.name) + " sets no bitrate");
		// At most nine digits before the point, so std::stod cannot overflow; it stops at the
		// suffix, which makes "0k" a 0 and refuses it. "1.5M" passes, "8 M" and "-1" do not match.
		static const std::regex rate(R"([0-9]{1,9}(\.[0-9]{1,6})?[kKmMgG]?)");
		if (!std::regex_match(encoding.bitrate, rate) || std::stod(encoding.bitrate) <= 0)
			throw OptionError("--bitrate", "'" + encoding.bitrate + "' is not a bitrate (bits a second: 8M, 2500k)");
		arguments.insert(arguments.end(), {"-b:v", encoding.bitrate});
	}
	if (!encoding.preset.empty()) {
		if (encoder->preset == PresetKind::none)
			throw OptionError("--preset", std::string(codec.name) + " has no presets");
		if (encoder->preset == PresetKind::named) {
			if (std::find(std::begin(namedPresets), std::end(namedPresets), encoding.preset) == std::end(namedPresets))
				throw OptionError("--preset", "'" + encoding.preset + "' is not one of "
					+ joined(std::vector<std::string>(std::begin(namedPresets), std::end(namedPresets))));
		} else {
			// Two digits at most, and not empty by the outer test, so std::stoi cannot throw.
			// Anything else becomes -1, below every lowest speed in the table: "fast" for
			// libsvtav1 ends in the range error, as 14 does.
			bool number = encoding.preset.size() <= 2
				&& std::all_of(encoding.preset.begin(), encoding.preset.end(), [](char c) { return c >= '0' && c <= '9'; });
			int value = number ? std::stoi(encoding.preset) : -1;
			if (value < encoder->presetLowest || value > encoder->presetHighest)
				throw OptionError("--preset", "is a speed from " + std::to_string(encoder->presetLowest) + " (slowest) to "
					+ std::to_string(encoder->presetHighest) + " for " + encoder->name + ", not '" + encoding.preset + "'");
		}
		arguments.insert(arguments.end(), {encoder->presetOption, encoding.preset});
	}

	// The conversion into the pixel format and the tags that say what it holds, which must
	// agree: ffmpeg's scaler converts to YUV by BT.601 unless told, whatever the tags say.
	bool full = plan.rgb || encoding.range == ColorRange::full;
	// A chain whose optional parts each end in a comma, because the format part always follows. By
	// default h264 gets pad, then scale=out_color_matrix=bt709:out_range=tv, then format=yuv420p
	// and setparams; an RGB format skips the scale.
	std::string filter;
	// Halved chroma wants even sides, so 641×359 is padded to 642×360. Both sides are rounded up
	// even when just one direction is subsampled, as in yuv422p10le.
	if (descriptor->log2_chroma_w || descriptor->log2_chroma_h)
		filter = "pad=ceil(iw/2)*2:ceil(ih/2)*2,";
	if (!plan.rgb)
		filter += std::string("scale=out_color_matrix=bt709:out_range=") + (full ? "pc" : "tv") + ",";
	// The frames carry the tags too: some encoders (ProRes) write the frame's, not the
	// stream's, into the bitstream, where decoders read them first.
	filter += "format=" + plan.pixelFormat + ",setparams=range=" + (full ? "pc" : "tv")
		+ ":color_primaries=bt709:color_trc=bt709:colorspace=" + (plan.rgb ? "gbr" : "bt709");
	arguments.insert(arguments.end(), {"-vf", filter, "-pix_fmt", plan.pixelFormat});
	arguments.insert(arguments.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
		plan.rgb ? "rgb" : "bt709", "-color_range", full ? "pc" : "tv"});
	if (std::string(codec.name) == "h265" && (extension == "mp4" || extension == "mov"))
		arguments.insert(arguments.end(), {"-tag:v", "hvc1"});  // the tag the other players want

	// With audioInput 1 and a .webm output this adds -map 0:v:0 -map 1:a:0? -c:a libopus. The
	// question mark lets an input without sound pass. A negative number adds no -map here.
	if (encoding.audioInput >= 0) {
		// The first video stream, and the audio of the named input if it has any.
		arguments.insert(arguments.end(),
			{"-map", "0:v:0", "-map", std::to_string(encoding.audioInput) + ":a:0?", "-c:a",
				extension == "webm" ? "libopus" : extension == "mkv" ? "flac" : "aac"});
	}

	for (const std::string &argument : encoding.ffmpegArguments) {
		if (argument.empty())
			throw OptionError("--ffmpeg-arg", "is empty");
		arguments.push_back(argument);
	}
	return plan;
}

std::vector<InstalledEncoder> parseEncoderList(const std::string &text)
{
	std::vector<InstalledEncoder> found;
	std::istringstream lines(text);
	std::string line;
	// The legend above the list has lines such as " V..... = Video" that the pattern would take
	// for an encoder named "=", so nothing is matched until the line of dashes.
	bool listing = false;
	// " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC (codec h264)"
	static const std::regex entry(R"(^ ([VAS])[.A-Z]{5} (\S+) *(.*)$)");
	while (std::getline(lines, line)) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (!listing) {
			// Only spaces and dashes, with at least one dash: the first test keeps a blank line
			// from counting.
			listing = line.find_first_not_of(' ') != std::string::npos && line.find_first_not_of(" -") == std::string::npos;
			continue;
		}
		std::smatch match;
		if (std::regex_match(line, match, entry))
			found.push_back({match[1].str()[0], match[2], match[3]});
	}
	if (!listing)
		throw RunnerError(RunnerError::Kind::protocol, "ffmpeg -encoders did not list encoders");
	return found;
}

std::set<std::string> encoderNames(const std::vector<InstalledEncoder> &encoders)
{
	std::set<std::string> names;
	for (const InstalledEncoder &encoder : encoders)
		names.insert(encoder.name);
	return names;
}

namespace {

// What `ffmpeg` prints on its standard output for `options`, run as a process of its own.
std::string ffmpegOutput(const std::string &ffmpeg, const std::vector<std::string> &options, const std::string &what)
{
	auto launchError = [&](const std::string &why) {
		return RunnerError(RunnerError::Kind::launch, "Cannot " + what + " of " + ffmpeg + ": " + why);
	};
	int out[2];
	// Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes as its standard
	// output does not inherit the flag.
	if (pipe2(out, O_CLOEXEC) != 0)
		throw launchError(std::strerror(errno));
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	std::vector<std::string> arguments = {ffmpeg, "-hide_banner"};
	arguments.insert(arguments.end(), options.begin(), options.end());
	// Points into `arguments`, which must not change or go away before the spawn.
	std::vector<char *> argv;
	for (std::string &argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);
	pid_t pid = -1;
	int spawned = posix_spawnp(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	// The parent's own write end must go, or read would never see the end of the output.
	close(out[1]);
	// posix_spawnp returns its error instead of setting errno. No child exists here, so there is
	// nothing to wait for.
	if (spawned != 0) {
		close(out[0]);
		throw launchError(spawned == ENOENT ? "not found (install ffmpeg: apt-get install ffmpeg)" : std::strerror(spawned));
	}
	std::string text;
	timespec began;
	clock_gettime(CLOCK_MONOTONIC, &began);
	bool timedOut = false;
	for (;;) {
		timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// Worked out anew each round, so the 20 s cover the whole output and not each read: after
		// 19.5 s poll waits 500 ms at most. The monotonic clock ignores changes to the system
		// time.
		long left = 20000 - long((now.tv_sec - began.tv_sec) * 1000 + (now.tv_nsec - began.tv_nsec) / 1000000);
		pollfd item{out[0], POLLIN, 0};
		int ready = left > 0 ? poll(&item, 1, int(left)) : 0;
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0) {
			timedOut = true;
			break;
		}
		char buffer[16384];
		ssize_t got = read(out[0], buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		// A list of a few hundred lines; far more is not ffmpeg's.
		if (text.size() > (size_t(4) << 20)) {
			// Sets the same flag so that the child is killed below. The size is tested before
			// appending, so the text can grow to 4 MiB plus one buffer.
			timedOut = true;
			break;
		}
		text.append(buffer, size_t(got));
	}
	// Closed before the wait, so a child still writing gets an error or SIGPIPE instead of
	// blocking on a full pipe.
	close(out[0]);
	if (timedOut)
		kill(pid, SIGKILL);
	int status = 0;
	// Collects the child after a kill as well, so that it does not stay a zombie; a signal only
	// restarts the wait.
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (timedOut)
		throw launchError("it did not finish within 20 s");
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		throw launchError("it failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
	return text;
}

}  // namespace

std::vector<InstalledEncoder> listEncoders(const std::string &ffmpeg)
{
	return parseEncoderList(ffmpegOutput(ffmpeg, {"-encoders"}, "list the encoders"));
}

std::vector<std::string> parseEncoderPixelFormats(const std::string &text)
{
	std::vector<std::string> formats;
	const std::string label = "Supported pixel formats:";
	size_t at = text.find(label);
	if (at == std::string::npos)
		return formats;
	size_t end = text.find('\n', at);
	// Takes only the rest of the label's line: "Supported pixel formats: yuv420p yuva420p" gives
	// two names. Without a newline it runs to the end of the text.
	std::istringstream names(text.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size()));
	std::string name;
	while (names >> name)
		formats.push_back(name);
	return formats;
}

std::vector<std::string> encoderPixelFormats(const std::string &encoder, const std::string &ffmpeg)
{
	// A name that is no encoder's would make the option another one: only names as listed.
	static const std::regex plain(R"([A-Za-z0-9_.-]{1,64})");
	// An empty name or one with a space, comma or equals sign yields an empty list without
	// starting ffmpeg, and checkPixelFormat lets any format pass an empty list.
	if (!std::regex_match(encoder, plain))
		return {};
	return parseEncoderPixelFormats(ffmpegOutput(ffmpeg, {"-h", "encoder=" + encoder}, "read the pixel formats"));
}

void checkPixelFormat(const EncoderPlan &plan, const std::vector<std::string> &supported)
{
	if (supported.empty() || std::find(supported.begin(), supported.end(), plan.pixelFormat) != supported.end())
		return;
	throw OptionError("--pix-fmt", plan.pixelFormat + " is not one that " + plan.encoder + " takes: it takes "
		+ joined(supported));
}

}  // namespace zel::media
