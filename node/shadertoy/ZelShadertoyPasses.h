// node/shadertoy/ZelShadertoyPasses.h: the passes of the Shadertoy program node: each one
// program, built from its text and the Common text (node/shadertoy/ZelShadertoyProgramText.h
// wraps them) and compiled at once so that what the compiler says reaches the user with the
// lines of their own files, and the uniforms the site feeds, set on it before it draws. Called
// on the thread of the node's event; GL work goes through ZelGlContext_perform.
#pragma once

#include "node/shadertoy/ZelShadertoyInstance.h"
#include "node/shadertoy/ZelShadertoySiteRules.h"
#include "values/ZelPoint4d.h"

namespace zel::shadertoyNode {

// "Buffer A" … "Buffer D", "Image": what the compile errors name each pass.
extern const char *const passNames[maxPassCount];

// Builds the pass's shader from `source` with `common` in front (null for none) and compiles
// it, setting `pass.compileErrors` if it does not compile. The same texts as last time change
// nothing.
void buildPass(Pass &pass, ZelText source, ZelText common, const char *passName);
// The same with the channels' sampler types and the pass's kind: a program built for other
// ones is built again, as the site recompiles a pass whose input changes type.
void buildPass(Pass &pass, ZelText source, ZelText common, const char *passName, const PassShape &shape);
// The shape of a pass whose channels are bound so: each channel's sampler type from what it
// reads (node/shadertoy/ZelShadertoyChannelCube.h); null `bindings` reads pictures alone.
PassShape passShapeOf(const Binding *bindings, bool cubePass);
// "Cube A": what the compile errors name that pass.
extern const char *const cubePassName;
// Lets go of the pass's shader, texts and compile errors: the pass is no pass any more.
void clearPass(Pass &pass);

// iDate: year, month counted from 0, day, and seconds of the day with their fraction, in
// local time; all 0 for a moment that has no date.
ZelPoint4d dateUniform(ZelTime moment);

// Sets every uniform the program reads, its channels' included (`channelTimes`, four of them,
// are their iChannelTime). `keepColor` keeps what the program wrote as it is, alpha and all, as
// a buffer must; otherwise `alpha` says whether the alpha is kept or made 1.
void setUniforms(Pass &pass, ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame,
	ZelReal frameRate, ZelPoint4d mouse, ZelPoint4d date, ZelImageAlpha alpha, bool keepColor, const ZelReal *channelTimes);

}
