// base/ZelShadertoyInputs.h: the published inputs of the shadertoy composition, the contract
// between it and the runner that drives it: each input's name, its type (as the runtime names
// port types) and the JSON text it starts from. The composition publishes `all`, in its port
// order; the runner sets inputs only by these names. A header of constants only, open to the
// composition and the runner alike (each has its own copy of this module); any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zel::shadertoy::inputs {

struct Input {
	std::string_view name;
	std::string_view type;
	// JSON text; empty for the composition's own default program.
	std::string_view initialValue;
};

// The drawing's size, and the frame's clock (set every frame).
inline constexpr std::string_view width = "width", height = "height", time = "time", frame = "frame",
	timeDelta = "timeDelta", frameRate = "frameRate";
// The mouse, in pixels: where it is and where it was last pressed.
inline constexpr std::string_view mouseX = "mouseX", mouseY = "mouseY", mouseClickX = "mouseClickX",
	mouseClickY = "mouseClickY";
// iDate; a date-time that is NaN stands for "not given": iDate then counts from the node's start.
inline constexpr std::string_view date = "date";
inline constexpr std::string_view colorDepth = "colorDepth", alpha = "alpha";
// The Image pass's program, and the Common text in front of every pass.
inline constexpr std::string_view shader = "shader", common = "common";
// The key codes held down, for channels that read "keyboard": "65, 87".
inline constexpr std::string_view pressedKeys = "pressedKeys";

// The Sound pass's program (empty: none), and the request for a block of it: from 0 on, an
// event draws block `soundBlock` of the Sound pass (512×512 samples) at `soundRate` samples a
// second into the output image instead of a frame; -1 draws frames.
inline constexpr std::string_view sound = "sound", soundBlock = "soundBlock", soundRate = "soundRate";
// iChannelTime of each channel number, for a channel whose time the runner knows (a music
// channel's: seconds into its track); below 0 (the default): as the channel's kind says.
inline constexpr std::string_view channelTime[4] = {"channel0Time", "channel1Time", "channel2Time", "channel3Time"};
// A part of the drawing, for images larger than one draw: the Image pass draws only the tile
// of tileWidth × tileHeight whose lower left corner is at (tileX, tileY) in the whole image,
// iResolution still the whole size and fragCoord the pixel's place in it. 0 wide or high: the
// whole image, as without them. A program with buffer passes is not drawn in tiles.
inline constexpr std::string_view tileX = "tileX", tileY = "tileY", tileWidth = "tileWidth", tileHeight = "tileHeight";
// false: the buffer passes are not drawn at this event, and the Image pass reads them as the
// last one left them (the later subframes of a motion-blurred frame, whose buffers step once).
inline constexpr std::string_view stepBuffers = "stepBuffers";

// Buffer A to D's programs (empty: no such pass).
inline constexpr std::string_view bufferPass[4] = {"bufferA", "bufferB", "bufferC", "bufferD"};

// One channel of one pass: what it reads ("none", "file": the picture, "fileRed": its first
// channel alone, "bufferA" … "bufferD", "keyboard", "cubemap" and "volume": the picture when it
// is a cube map or a volume, "cubeA": the Cube A pass), its sampler settings, and the picture a
// "file", "cubemap" or "volume" reads.
struct Channel {
	std::string_view source, filter, wrap, vFlip, picture;
};

// The Image pass reads the composition's four channel pictures, with their settings; its
// channels read the pictures unless told otherwise.
inline constexpr Channel imageChannel[4] = {
	{"imageChannel0", "channel0Filter", "channel0Wrap", "channel0VFlip", "channel0"},
	{"imageChannel1", "channel1Filter", "channel1Wrap", "channel1VFlip", "channel1"},
	{"imageChannel2", "channel2Filter", "channel2Wrap", "channel2VFlip", "channel2"},
	{"imageChannel3", "channel3Filter", "channel3Wrap", "channel3VFlip", "channel3"},
};

// A buffer pass's channel has settings of its own, as the site sets a buffer's by default, and
// a picture of its own for when it reads another file than the Image pass's channel of that
// number (the site lets passes read different textures through the same number; null: the
// one of the number).
#define ZEL_SHADERTOY_BUFFER_CHANNEL(name) {name, name "Filter", name "Wrap", name "VFlip", name "Picture"}
#define ZEL_SHADERTOY_BUFFER(pass) \
	{ZEL_SHADERTOY_BUFFER_CHANNEL(pass "Channel0"), ZEL_SHADERTOY_BUFFER_CHANNEL(pass "Channel1"), \
		ZEL_SHADERTOY_BUFFER_CHANNEL(pass "Channel2"), ZEL_SHADERTOY_BUFFER_CHANNEL(pass "Channel3")}
inline constexpr Channel bufferChannel[4][4] = {
	ZEL_SHADERTOY_BUFFER("bufferA"),
	ZEL_SHADERTOY_BUFFER("bufferB"),
	ZEL_SHADERTOY_BUFFER("bufferC"),
	ZEL_SHADERTOY_BUFFER("bufferD"),
};
// The Cube A pass's program (empty: no such pass), the size of its faces in pixels (the site's
// is 1024), and its channels, set as a buffer's are.
inline constexpr std::string_view cubeA = "cubeA", cubeSize = "cubeSize";
inline constexpr Channel cubeAChannel[4] = ZEL_SHADERTOY_BUFFER("cubeA");
#undef ZEL_SHADERTOY_BUFFER
#undef ZEL_SHADERTOY_BUFFER_CHANNEL

// Every input a Shadertoy-form program's frame is drawn with: a composition that takes
// `shader` and lacks one of these would draw every frame alike, so the runner refuses it.
inline constexpr std::string_view frameInputs[] = {width, height, time, frame, timeDelta, frameRate, colorDepth};

inline constexpr size_t count = 154;

namespace detail {

constexpr std::array<Input, count> makeAll()
{
	std::array<Input, count> made{};
	size_t n = 0;
	auto add = [&](std::string_view name, std::string_view type, std::string_view initialValue) {
		made[n++] = {name, type, initialValue};
	};
	add(width, "ZelInteger", "640");
	add(height, "ZelInteger", "480");
	add(time, "ZelReal", "0");
	add(frame, "ZelInteger", "0");
	add(timeDelta, "ZelReal", "0.016666666666666666");
	add(frameRate, "ZelReal", "60");
	add(mouseX, "ZelReal", "0");
	add(mouseY, "ZelReal", "0");
	add(mouseClickX, "ZelReal", "0");
	add(mouseClickY, "ZelReal", "0");
	add(date, "ZelTime", "NaN");
	add(colorDepth, "ZelImageColorDepth", "\"8bpc\"");
	add(alpha, "ZelImageAlpha", "\"opaque\"");
	add(shader, "ZelText", "");
	for (const Channel &channel : imageChannel)
		add(channel.picture, "ZelImage", "null");
	for (const Channel &channel : imageChannel)
		add(channel.filter, "ZelImageFilter", "\"mipmap\"");
	for (const Channel &channel : imageChannel)
		add(channel.wrap, "ZelImageWrapMode", "\"repeat\"");
	for (const Channel &channel : imageChannel)
		add(channel.vFlip, "ZelBoolean", "true");
	add(common, "ZelText", "\"\"");
	for (std::string_view pass : bufferPass)
		add(pass, "ZelText", "\"\"");
	add(pressedKeys, "ZelText", "\"\"");
	for (const Channel &channel : imageChannel)
		add(channel.source, "ZelText", "\"file\"");
	// A buffer's or Cube A's channel: reads nothing until set, as a buffer reads, with a picture of its own.
	auto addPassChannel = [&](const Channel &channel) {
		add(channel.source, "ZelText", "\"none\"");
		add(channel.filter, "ZelImageFilter", "\"linear\"");
		add(channel.wrap, "ZelImageWrapMode", "\"clamp\"");
		add(channel.vFlip, "ZelBoolean", "true");
		add(channel.picture, "ZelImage", "null");
	};
	for (const auto &pass : bufferChannel)
		for (const Channel &channel : pass)
			addPassChannel(channel);
	add(cubeA, "ZelText", "\"\"");
	add(cubeSize, "ZelInteger", "1024");
	for (const Channel &channel : cubeAChannel)
		addPassChannel(channel);
	add(sound, "ZelText", "\"\"");
	add(soundBlock, "ZelInteger", "-1");
	add(soundRate, "ZelInteger", "44100");
	for (std::string_view name : channelTime)
		add(name, "ZelReal", "-1");
	for (std::string_view tile : {tileX, tileY, tileWidth, tileHeight})
		add(tile, "ZelInteger", "0");
	add(stepBuffers, "ZelBoolean", "true");
	// One past the end writes nothing at compile time: it fails to compile instead.
	if (n != count)
		made.at(count);
	return made;
}

}  // namespace detail

// The composition's published inputs, in its port order.
inline constexpr std::array<Input, count> all = detail::makeAll();

}  // namespace zel::shadertoy::inputs
