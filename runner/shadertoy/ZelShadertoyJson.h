// runner/shadertoy/ZelShadertoyJson.h: reads a program as the Shadertoy site exports it (JSON: the
// program object, an array of them, or either under "Shader") into what the shadertoy
// composition takes: the Common text, the texts of Buffer A to D and Image, and each pass's
// channel bindings with their sampler settings. Pure parsing: it opens no file and names no
// published input. Passes and channels that the composition cannot feed (sound, cubemaps,
// microphone, music, volumes) are refused by name, or, where a program draws without them,
// left out with a line saying so; video and webcam channels are the runner's to read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zel::shadertoy {

// What one channel of a pass reads, in the composition's words, and two of the runner's own:
// "video" (a video file, read frame by frame) and "webcam" (a video file the user names in
// its place), each of which the runner hands over as a "file" channel whose picture changes
// every frame.
struct ChannelBinding {
	std::string source = "none";  // "none", "file", "fileRed", "bufferA" … "bufferD", "keyboard", "video", "webcam"
	std::string file;             // for "file", "fileRed" (a grey texture read as one channel) and "video": the path
	std::string filter = "mipmap";  // "nearest", "linear", "mipmap"
	std::string wrap = "repeat";    // "clamp", "repeat"
	bool vFlip = true;
};

struct Pass {
	std::string code;
	std::array<ChannelBinding, 4> channels;
};

struct Program {
	std::string common;
	std::array<std::optional<Pass>, 4> buffers;  // Buffer A … D
	Pass image;
};

// The program, or nothing with `error` saying why ("The Sound pass is not supported.", "Image
// channel 1 reads music, which is not supported.", "The text is not JSON." …). Without
// `leftOut`, every pass and channel of a kind not built is refused; with it, the Sound pass and
// the two-dimensional kinds (music, streamed music, microphone) are left out,
// their channels reading nothing, and each thing left out is a line in `leftOut` ("Image
// channel 1 reads streamed music, which is left out: it reads silence (black)"); cube maps,
// volumes and the Cube A pass are still refused.
std::optional<Program> parseShadertoyJson(const std::string &json, std::string &error,
	std::vector<std::string> *leftOut = nullptr);

}  // namespace zel::shadertoy
