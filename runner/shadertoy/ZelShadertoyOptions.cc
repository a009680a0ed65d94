// runner/shadertoy/ZelShadertoyOptions.cc: a Shadertoy-form program's command-line options.
#include "runner/shadertoy/ZelShadertoyOptions.h"

#include <CLI/CLI.hpp>

namespace zel::shadertoy {

// Binds each command-line option of a Shadertoy-form program to a field of the caller's `inputs`,
// so the values arrive when CLI11 parses the command line and not during this call. CLI11 keeps
// references to those fields, so `inputs` must outlive the parse and stay at the same address.
// Only the options with a fixed set of words are checked here. Conflicts between options, such as
// a channel file beside --shadertoy, pass through this code without an error.
void addProgramOptions(CLI::App *command, ProgramInputs &inputs)
{
	command->add_option("--date", inputs.date,
		"The date-time at time 0, ISO 8601 such as 2026-03-15T10:20:30 (local) or ...Z / ...+01:00 "
		"(default: when the run starts); iDate is this date plus the frame's time");
	command->add_option("--mouse", inputs.mouse, "iMouse: X,Y or X,Y,CX,CY in pixels from the lower left");
	// IsMember compares the exact text, so "Opaque" is refused while parsing, before the value is
	// used.
	command->add_option("--alpha", inputs.alpha, "opaque (the default: alpha 1 everywhere) or keep (the program's alpha, "
		"written straight in the PNG)")->check(CLI::IsMember({"opaque", "keep"}));
	for (int i = 0; i < 4; ++i) {
		std::string n = "--channel" + std::to_string(i);
		// A reference into `inputs`, not a copy: the options bound below write through it after
		// the loop has ended.
		ProgramInputs::Channel &channel = inputs.channels[i];
		command->add_option(n, channel.file, "A PNG or JPEG file for iChannel" + std::to_string(i));
		command->add_option(n + "-cube", channel.cube, "A cube map for iChannel" + std::to_string(i) + " (a samplerCube): "
			"its +X face's PNG or JPEG file; the -X, +Y, -Y, +Z and -Z faces are the same name with _1 … _5 before the "
			"extension, as the site names them");
		command->add_option(n + "-volume", channel.volume, "A volume for iChannel" + std::to_string(i) + " (a sampler3D): "
			"a .bin file in the site's format");
		command->add_option(n + "-filter", channel.filter, "nearest, linear or mipmap (the composition's default: mipmap)")
			->check(CLI::IsMember({"nearest", "linear", "mipmap"}));
		command->add_option(n + "-wrap", channel.wrap, "clamp or repeat (the composition's default: repeat)")
			->check(CLI::IsMember({"clamp", "repeat"}));
		// An option that takes a word, not a flag, so that the command line can ask for false as
		// well as true.
		command->add_option(n + "-vflip", channel.vflip, "true or false: flip the picture so that its top row is "
			"at the top (the composition's default: true)")->check(CLI::IsMember({"true", "false"}));
	}
	command->add_option("--cube-size", inputs.cubeSize, "The Cube A pass's faces, N×N pixels (default: the site's "
		"1024); another size changes the pixels, as the program draws at that size");
	command->add_option("--shadertoy", inputs.shadertoyFile, "A program with its passes and channels as the site "
		"exports it (JSON), or a folder of pass files (Image.glsl, Buffer A.glsl …, channels.json); instead of "
		"--shader and the --channelN options");
	command->add_option("--media", inputs.mediaFolder, "The folder holding the textures the --shadertoy program reads "
		"(default: the JSON file's folder, or the program's folder itself)");
	command->add_option("--missing-textures", inputs.missingTextures, "stop (the default) or black: what a texture "
		"not found in --media does")->check(CLI::IsMember({"stop", "black"}));
	command->add_option("--webcam", inputs.webcamFile, "A video file that the --shadertoy program's webcam channels "
		"read in the webcam's place, frame by frame");
	// A flag, so it takes no value: its presence alone turns strictness on.
	command->add_flag("--strict-inputs", inputs.strictInputs, "Refuse a --shadertoy program with a pass or channel of "
		"a kind not built (a Sound pass where no sound is made, a webcam without --webcam) instead of leaving it out "
		"with a line on standard error");
}

}  // namespace zel::shadertoy
