// node/shadertoy/ZelShadertoySiteRules.h: a current-form program judged and rewritten by the
// site's rules, before the driver sees it. The site compiles GLSL ES 3.00 through WebGL's
// shader translator, which zero-initialises what a program leaves unset and clamps dynamic
// indices; the driver here compiles desktop GLSL 3.30 (32-bit floats whatever the program
// declares) and does neither. So a pass's text goes first through a kept GLSL front end
// (glslang), with a header like the site's in front of it:
//
// - its preprocessor, as the site's text is preprocessed: `__LINE__` counts the site's lines,
//   the program's own macros (a `#define iGlobalTime iTime`, a function-like macro's name
//   used bare) are gone before the driver's preprocessor sees anything;
// - its parser, by ES 3.00's rules: what the site refuses is refused with the front end's
//   words, on the lines of the user's files; what it accepts goes on;
// - the preprocessed text is then rewritten where the parse says (it is valid ES 3.00, free
//   of comments and macros): every dynamic index into an array, vector or matrix is clamped
//   into range; locals, globals and `out` parameters left unset (arrays and structs too) are
//   zero; unnamed parameters get names, and names desktop GLSL reserves but ES does not
//   (`packed`) are renamed.
//
// Pure text, no GL: any thread may call, and each call is independent.
#pragma once

#include <array>
#include <string>

namespace zel::shadertoyNode {

// What the site declares for a pass besides its text: the sampler type of each channel
// ("sampler2D", "samplerCube" for a cube map or Cube A, "sampler3D" for a volume), and whether
// it is the Cube A pass, whose entry point is mainCubemap rather than mainImage.
struct PassShape
{
	std::array<const char *, 4> samplers{"sampler2D", "sampler2D", "sampler2D", "sampler2D"};
	bool cubePass = false;
	// A Sound pass: the site declares only its own uniforms for it (no iTime, iResolution, iMouse
	// or iFrame) and calls mainSound with the sample's index and time, or, in the older form,
	// with the time alone.
	enum class Sound { none, sampleAndTime, timeOnly } sound = Sound::none;
	// A Sound pass in the same text as an Image pass (a single file that holds both, which the
	// site never sees): the Image's uniforms are declared too, since its mainImage reads them.
	bool soundWithImage = false;
};

// `header` with its "uniform sampler2D iChannelN;" lines declaring the shape's sampler types.
std::string withChannelSamplers(std::string header, const PassShape &shape);

struct SiteProgram
{
	// What the front end said when the site would refuse the program, one issue a line
	// ("Image: Line 3: error: 'x' : undeclared identifier", or "Common: Line …"); empty when
	// the program is accepted.
	std::string errors;
	// The Common text and the pass's text, rewritten, each with as many lines as before (so
	// that the driver's lines are still the user's), without directives.
	std::string common, code;
	// Statements that zero the globals left unset, to run before mainImage.
	std::string zeroGlobals;
};

// The header the front end puts in front of Common and the pass's text, line for line as the
// site's text for an Image or buffer pass begins: its lines count in `__LINE__`.
extern const char *const siteHeader;

// Judges and rewrites the pass `passName` ("Image", "Buffer A" …) with `common` in front
// (empty for none), as the site concatenates them.
// `shape` gives the channels' sampler types and the entry point the site calls.
SiteProgram applySiteRules(const std::string &common, const std::string &code, const char *passName,
	const PassShape &shape = PassShape());

}
