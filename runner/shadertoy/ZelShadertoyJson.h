// runner/shadertoy/ZelShadertoyJson.h: reads a program as the Shadertoy site exports it (JSON: the
// program object, an array of them, or either under "Shader") into what the shadertoy
// composition takes: the Common text, the texts of Buffer A to D and Image, and each pass's
// channel bindings with their sampler settings. Pure parsing: it opens no file and names no
// published input. Cube maps, volumes, the Cube A pass and music are read like the rest;
// video and webcam channels are the runner's to read. A Sound pass is kept for the commands that
// render sound and, where a program draws without it, left out of the frames with a line.
#pragma once

#include "runner/cube/ZelCubeFolderForm.h"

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
	// "none", "file", "fileRed", "bufferA" … "bufferD", "keyboard", "cubemap", "volume", "cubeA",
	// "music", "video", "webcam"
	std::string source = "none";
	// for "file", "fileRed" (a grey texture read as one channel) and "video": the path; for "cubemap"
	// the first face's (the others named as runner/cube/ZelCubeFaces.h says), for "volume" the
	// volume file's
	std::string file;
	// for "cubemap" from a folder's list of six files: them, in face order; else empty
	std::array<std::string, 6> cubeFaces{};
	// for a raw "volume" of the folder form: its size and channels (`raw`); else not raw
	cube::VolumeValue volume{};
	// For "music": what the site's channel was ("music", "musicstream", "mic") and whether its
	// track loops (the site's audio element always does); `file` names the track (the site's
	// path or address, or a folder's file), empty for none.
	std::string audioKind;
	bool loop = true;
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
	std::optional<Pass> cubeA;  // the Cube A pass, drawn into the six faces of a cube map
	// The Sound pass's code, when the program has one (kept even where the pass is left out of
	// the frames, for the commands that render sound).
	std::optional<std::string> sound;
};

// The program, or nothing with `error` saying why ("The Sound pass is not supported.", "Image
// channel 1 reads a buffer that is none of Buffer A to D.", "The text is not JSON." …).
// Without `leftOut` a Sound pass is refused; with it, it is kept in `sound` and left out of
// the frames with a line in `leftOut` ("the Sound pass is left out: no sound is rendered").
std::optional<Program> parseShadertoyJson(const std::string &json, std::string &error,
	std::vector<std::string> *leftOut = nullptr);

}  // namespace zel::shadertoy
