// runner/shadertoy/ZelShadertoyOptions.h: the command-line options of a Shadertoy-form program
// (its date, mouse, alpha, channels and a whole program with its passes), added once to every
// command that renders one: zelrun render, zelrun sequence and zelrun preview. What they are
// read into is checked later, by prepareProgramInputs (ZelShadertoyInputs.h).
#pragma once

#include "runner/shadertoy/ZelShadertoyInputs.h"

namespace CLI {
class App;
}

namespace zel::shadertoy {

// --date, --mouse, --alpha, --channelN with its -filter, -wrap and -vflip, --shadertoy,
// --media and --missing-textures, into `inputs`.
void addProgramOptions(CLI::App *command, ProgramInputs &inputs);

}  // namespace zel::shadertoy
