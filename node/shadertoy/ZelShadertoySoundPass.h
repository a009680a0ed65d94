// node/shadertoy/ZelShadertoySoundPass.h: the Sound pass of the Shadertoy program node. Its
// program (with the Common text in front, node/shadertoy/ZelShadertoyProgramText.h wraps it)
// is drawn a block at a time into a 512×512 RGBA8 image: texel (x, y), y counted from the
// bottom row, holds sample 512·y + x of the block, each channel as two bytes, low then high
// (runner/audio/ZelSoundBlocks.h decodes them). A block's draw gets iTimeOffset (its first
// sample's time), iSampleOffset (its first sample), the older iBlockOffset (the same seconds),
// iSampleRate and iDate. Called on the thread of the node's event; GL work goes through
// ZelGlContext_perform.
#pragma once

#include "node/shadertoy/ZelShadertoyInstance.h"
#include "values/ZelPoint4d.h"

namespace zel::shadertoyNode {

constexpr int soundSide = 512;
// The blocks a request may name: the site renders 180 s, which at the highest rate the runner
// takes (192 kHz) is 132 blocks; a number past this is no block of any sound.
constexpr ZelInteger largestSoundBlock = 1 << 12;

// Builds the Sound pass from `source` with `common` in front when the texts changed, setting
// its compile errors if it does not compile ("Sound: Line 3: …").
void buildSoundPass(Pass &pass, ZelText source, ZelText common);

// Block `block` of the built pass at `rate` samples a second: a new image (count 0), or null for
// a pass that did not compile, a block outside 0…largestSoundBlock or a rate outside 1…10⁶ (logged).
ZelImage drawSoundBlock(Pass &pass, ZelInteger block, ZelInteger rate, ZelPoint4d date);

}
