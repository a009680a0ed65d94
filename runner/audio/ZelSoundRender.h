// runner/audio/ZelSoundRender.h: a program's Sound pass rendered to samples by the shadertoy
// composition: its published input soundBlock asks for block j instead of a frame, and its
// image output then holds the block's 512×512 texels (runner/audio/ZelSoundBlocks.h), which are
// read back a block at a time and decoded into one track. zelrun sound, sequence --video, join
// and the preview share it. One thread.
#pragma once

#include "runner/ZelRunner.h"
#include "runner/audio/ZelSoundTrack.h"

#include <cstdint>
#include <string>

namespace zel {

// The Sound pass of a program and the Common text in front of it.
struct SoundProgram {
	std::string code;
	std::string common;
	// What the user calls the program, for messages: the file's name.
	std::string name;
};

// Whether a program's text names mainSound as a function, comments aside (the composition tells
// the two entry points apart and says what is wrong with either).
bool namesMainSound(const std::string &text);

// `frames` stereo frames of the pass at `rate`, drawn by the composition `options` start.
// Frames past the site's 180 s are silence. `date`: the JSON of the composition's date input,
// or empty for its own. Throws RunnerError: (image) for a pass that does not compile (the
// message gives the compiler's lines), and the session's own kinds.
SoundTrack renderSound(const RunnerOptions &options, const SoundProgram &sound, int64_t frames, int rate,
	SampleFormat format, const std::string &date = {});

}  // namespace zel
