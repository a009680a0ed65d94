// runner/shadertoy/ZelShadertoyFolder.h: reads a program kept as a folder of files, one a pass
// ("Common.glsl", "Buffer A.glsl" … "Buffer D.glsl", "Image.glsl"; Image required), with its
// channels in "channels.json":
//
//     {"Buffer A": {"0": "Buffer A"},
//      "Image": {"0": "Buffer A", "1": {"input": "tex/noise.png", "filter": "linear",
//                                       "wrap": "clamp", "vflip": false}, "2": "keyboard"}}
//
// A channel ("0" … "3", or "iChannel0" … "iChannel3") reads "none", "keyboard", "webcam",
// "Buffer A" … "Buffer D", "Cube A" (its pass is "Cube A.glsl") or a picture file named
// relative to the folder; as an object it may also give "filter" (nearest, linear, mipmap),
// "wrap" (clamp, repeat) and "vflip", and in place of "input" a video, "video": a video file
// named relative to the folder; a track, "music": an audio file (with "loop": false to play it
// once); a cube map, "cube": [six files in face order +X, −X, +Y, −Y, +Z, −Z] or "cube":
// "base.png" (the others base_1.png … base_5.png); or a volume, "volume": "file.bin" (the
// site's format) or "volume": {"file": …, "size": [x, y, z], "channels": 1 or 4} (8-bit texels
// alone). Channels not named
// read nothing; without channels.json every channel reads nothing. The result is what the JSON
// export gives (runner/shadertoy/ZelShadertoyJson.h), with each picture's path relative to the folder.
#pragma once

#include "runner/shadertoy/ZelShadertoyJson.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::shadertoy {

inline constexpr const char *channelsFileName = "channels.json";

// The program, or nothing with `error` saying why, naming the file and, for a channel, the pass
// and the channel ("prog/channels.json: Image channel 1 reads ../x.png, which is outside the
// folder"). Reads the pass files and channels.json only: pictures are looked up by the caller.
// With `leftOut`, a Sound.glsl is left out with a line there, as parseShadertoyJson leaves out
// an export's Sound pass; without it, it is refused.
std::optional<Program> readShadertoyFolder(const std::filesystem::path &folder, std::string &error,
	std::vector<std::string> *leftOut = nullptr);

// Whether `relative` names something inside `folder`: not absolute, no way out through "..",
// and, where it exists, not out through a symbolic link either.
bool staysInside(const std::filesystem::path &folder, const std::string &relative);

// A line of what the composition says about a program that does not compile, "Buffer A: Line 7:
// error: …", as the file's own: "prog/Buffer A.glsl:7: error: …". Other lines stay as they are.
std::string folderCompileLine(const std::string &line, const std::filesystem::path &folder);

}  // namespace zel::shadertoy
