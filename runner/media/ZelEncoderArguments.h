// runner/media/ZelEncoderArguments.h: what `--video` and `join` tell ffmpeg about the video
// they make: the codec and its encoder, quality, pixel format, alpha, colour tags and the
// user's own arguments, as an argument list (never a shell string), and which encoders the
// installed ffmpeg has. planEncoding is a pure function; listEncoders runs ffmpeg.
#pragma once

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::media {

// A choice that cannot be made, or that conflicts with another: says which option (as the
// command line spells it, "--codec") and why, in words fit to show. zelrun answers it with
// exit 2 and writes nothing.
class OptionError : public std::runtime_error {
public:
	OptionError(std::string option, const std::string &message)
		: std::runtime_error(option + ": " + message), optionName(std::move(option)) {}
	const std::string &option() const { return optionName; }

private:
	std::string optionName;
};

enum class ColorRange { unset, limited, full };

// What the user asked for. Empty strings and unset values leave the codec's default.
struct VideoEncoding {
	std::string codec = "h264";     // --codec: h264, h265, vp9, av1, prores, ffv1, png
	std::optional<int> crf;         // --crf
	std::string bitrate;            // --bitrate, in ffmpeg's form: 8M, 2500k
	std::string pixelFormat;        // --pix-fmt, an ffmpeg pixel format name
	std::string preset;             // --preset
	bool keepAlpha = false;         // --alpha keep
	ColorRange range = ColorRange::unset;  // --color-range limited|full (YUV: limited by default)
	std::vector<std::string> ffmpegArguments;  // --ffmpeg-arg, each one argument, in order
	std::string output;             // the video's final name: its extension picks the container
	int audioInput = -1;            // ffmpeg's input number whose audio track to keep, or -1
};

struct EncoderPlan {
	std::string codec;        // as asked ("h264")
	std::string encoder;      // ffmpeg's encoder ("libx264")
	std::string pixelFormat;  // what the video stores
	bool alpha = false;
	bool rgb = false;         // an RGB pixel format (no YUV matrix)
	// Output options, to go after the input's and before "file:" + the output's name: codec,
	// quality, pixel format, the conversion into it (a -vf chain), colour tags, the audio
	// mapping, then the user's own arguments last, so that theirs win where they overlap.
	std::vector<std::string> arguments;
};

// The names of the codecs planEncoding takes, in the order the help lists them.
const std::vector<std::string> &codecNames();

// The plan for `encoding`. With `installed` (listEncoders' names), an encoder that is not
// there is refused, naming what is. Throws OptionError for an unknown codec, a value out of
// its codec's range, --crf with --bitrate, a quality option the codec does not take (a
// lossless one, say), an unknown pixel format, --alpha keep with a codec or pixel format that
// drops alpha (or a pixel format with alpha without it), limited range with an RGB format, an
// output container the codec cannot go in, and an empty --ffmpeg-arg.
EncoderPlan planEncoding(const VideoEncoding &encoding, const std::set<std::string> *installed = nullptr);

struct InstalledEncoder {
	char kind = 0;  // 'V' video, 'A' audio, 'S' subtitle
	std::string name, description;
};

// Runs `ffmpeg -hide_banner -encoders` (a real process, no shell) and parses what it lists.
// Throws RunnerError (launch) when ffmpeg cannot be started or does not end within 20 s,
// (protocol) when its output is not a list of encoders.
std::vector<InstalledEncoder> listEncoders(const std::string &ffmpeg = "ffmpeg");
std::set<std::string> encoderNames(const std::vector<InstalledEncoder> &encoders);
// The same parse over text already read.
std::vector<InstalledEncoder> parseEncoderList(const std::string &text);

// The pixel formats an encoder takes, from `ffmpeg -hide_banner -h encoder=NAME` (run as
// listEncoders runs ffmpeg); empty when it names none (an encoder that takes any, or no such
// encoder). And the same parse over text already read.
std::vector<std::string> encoderPixelFormats(const std::string &encoder, const std::string &ffmpeg = "ffmpeg");
std::vector<std::string> parseEncoderPixelFormats(const std::string &text);
// Throws OptionError (--pix-fmt) naming what the encoder takes when the plan's pixel format is
// not among `supported` (ffmpeg would otherwise pick another itself, with only a warning).
// Nothing is checked against an empty list.
void checkPixelFormat(const EncoderPlan &plan, const std::vector<std::string> &supported);

}  // namespace zel::media
