// node/shadertoy/ZelShadertoyProgramText.h: the text side of the Shadertoy program node, with
// no GL: telling a program's two forms apart, wrapping a program (and the Common text) into
// the whole fragment stage the compiler gets, and mapping what the compiler says back onto
// the lines of the user's own files. Every function is pure and may be called from any thread.
//
// The forms: the current one is a `mainImage (out vec4, in vec2)` under GLSL ES 3.00 rules,
// reading `iTime`, `iFrame`, `texture()` …; the older one is a `main` writing `gl_FragColor`
// under GLSL 1.20, reading `iGlobalTime`. Each gets its own header (version, uniforms) and its
// own `main` after the program, which settles the alpha.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

// The vertex stage of the current form, and the header in front of a current-form program.
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__vertexShader;
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__currentFormHeader;
// The same for the older form.
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__olderFormVertexShader;
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__olderFormHeader;

// Whether the text is a current-form program: it does not define `main`, or it mentions
// `mainImage`. Comments do not count. Null is the empty text.
ZEL_EXPORT bool zel_image_make_shadertoy_program__isCurrentForm(const char *source);
// The whole fragment stage for a program's text (the caller frees it), or null for null. A
// byte-order mark and `#version` lines go, `#extension` lines move into the header, the
// program's own declarations of the uniforms the header declares go, and the compiler
// counts lines as the program's file does. A current-form program the site would refuse gives null.
ZEL_EXPORT char *zel_image_make_shadertoy_program__makeFragmentSource(const char *source, bool *isCurrentForm);
// The whole fragment stage of a Sound pass (see makeSoundFragmentSource below; the caller frees
// it), or null for null or a program that defines no mainSound.
ZEL_EXPORT char *zel_image_make_shadertoy_program__makeSoundFragmentSource(const char *source);

ZEL_END_C

#ifdef __cplusplus
#include "node/shadertoy/ZelShadertoySiteRules.h"

#include <string>
#include <vector>

namespace zel::shadertoyNode {

// The end of the Cube A pass's fragment stage in place of the Image and buffer passes' `main`
// (after the program, under the current form's header): its own `main`, which zeroes the
// globals the program leaves unset (zelShadertoyZeroGlobals, which makeFragmentSource
// defines before it), gives mainCubemap the pixel's fragCoord, the ray origin (0, 0, 0) and
// the ray direction for the face being drawn (the uniforms zelCubeForward, zelCubeRight and
// zelCubeUp, which the pass sets for each face), and writes what it gives unchanged, alpha
// included, unclamped.
extern const char *const cubePassFooter;

// Common's lines are numbered from commonLineBase + 1, so that what the compiler says about
// them can be told from the pass's own. It is source string 1 as well, but Mesa reports some
// issues (a global declaration's initialiser) as source string 0 whatever the #line said; the
// base is above the number of lines a program's 16 MiB can hold.
constexpr long commonLineBase = 100000000;
// The composition's own lines after the program (the main that calls mainImage) are numbered
// from here, source string 2, so that what the compiler says about them is not put on a line
// of the program's that does not hold it.
constexpr long wrapperLineBase = 200000000;

// See zel_image_make_shadertoy_program__isCurrentForm.
bool isCurrentForm(const std::string &text);

// The whole fragment stage for a pass's program with the Common text in front (empty for
// none); `currentForm` gets the program's form. See
// zel_image_make_shadertoy_program__makeFragmentSource.
std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm);
// The same for the pass `passName`: a current-form program is judged by the site's rules
// first (node/shadertoy/ZelShadertoySiteRules.h); one the site would refuse gives the empty
// text, with why in `siteErrors` as the user reads it, one issue a line.
std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm,
	std::string &siteErrors, const char *passName);
// The same with the channels' sampler types and the pass's kind (`shape`): the Cube A pass is
// always of the current form and ends in cubePassFooter.
std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm,
	std::string &siteErrors, const char *passName, const PassShape &shape);

// One line of the compiler's log as the user reads it: "0:8(12): error: …", as Mesa writes a
// located line, becomes "Image: Line 8: error: …" for the pass named "Image" (a line of the
// Common text, "Common: Line 3: …"; one of the composition's own lines, no line number, and a
// program without the function it calls is told so); any other line gets the pass's name alone.
std::string userFacingLine(const std::string &line, const char *passName);

// The whole log of a pass that did not compile, as the user reads it: each of its non-empty
// lines mapped by userFacingLine, one issue a line; "Image: The program did not link." when
// the compiler said nothing.
std::string userFacingLog(const std::string &log, const char *passName);

// The issues of several passes' logs (as userFacingLog makes them) in one text, each line once
// in the order first seen: Common's issues come up in every pass that includes it. Empty for none.
std::string eachIssueOnce(const std::vector<std::string> &logs);

// Which of the Sound pass's two entry points a program defines: `vec2 mainSound(int samp,
// float time)`, the current one, or `vec2 mainSound(float time)`, the one programs before it
// have; none when it defines neither.
enum class SoundEntry { none, sampleAndTime, timeOnly };
SoundEntry soundEntryOf(const std::string &text);

// The whole fragment stage of a Sound pass with the Common text in front (empty for none): the
// current form's header with the block's uniforms (iTimeOffset, iSampleOffset and the older
// iBlockOffset), and a `main` that calls the entry point the program defines with the sample
// of its texel (512 a row, from the bottom row) and writes each channel as two bytes, low and
// high, as the site's does. The text goes through the site's rules first, as the other
// passes' does (unset globals zeroed, indices clamped, what the site's header for this pass
// lacks, iTime among it, refused; a text that also holds a mainImage, one file for both passes,
// has the Image's uniforms too). Empty, with why in `errors` ("Sound: …"), for a program
// that defines no entry point or that the site would refuse.
std::string makeSoundFragmentSource(const std::string &text, const std::string &common, std::string &errors);

}
#endif
