// node/zel.image.make.shadertoy.program.h: Make Image with Shadertoy Program: renders a
// fragment program written for the Shadertoy site into a new image. It takes both forms a
// program comes in, told apart by its text: the current one (a `mainImage (out vec4, in
// vec2)` under GLSL ES 3.00 rules, reading `iTime`, `iFrame`, `texture()` …) and the older
// one (a `main` writing `gl_FragColor` under GLSL 1.20, reading `iGlobalTime`). It feeds
// the uniforms the site feeds, with the site's meanings, samples four channel images with
// the site's sampler settings, and makes the image opaque unless asked to keep alpha.
//
// The node renders a list of passes; each pass is one compiled program with its channel
// bindings, and the last pass is the one whose image leaves the node. For now the list holds
// the Image pass alone.
#pragma once

#include "platform/ZelExport.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageAlpha.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"
#include "graphics/ZelShader.h"
#include "values/ZelBoolean.h"
#include "values/ZelInteger.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"
#include "values/ZelTime.h"

#include <stdbool.h>

ZEL_BEGIN_C

enum {
	zel_image_make_shadertoy_program_channelCount = 4,
	// Buffer A to D, then Image.
	zel_image_make_shadertoy_program_maxPassCount = 5,
};

// What a pass samples on one channel: the image given, the sampler settings asked for, and
// the copy of the image that carries them (made again only when one of them changes).
struct zel_image_make_shadertoy_program_Channel
{
	ZelImage image;    // Retained; null for an empty channel.
	ZelImageFilter filter;
	ZelImageWrapMode wrap;
	bool vFlip;
	ZelImage sampled;  // Retained; what the program's sampler reads.
};

// One program and its channel bindings.
struct zel_image_make_shadertoy_program_Pass
{
	ZelShader shader;  // Retained; null until the pass has a source.
	ZelText source;    // Retained; the text the shader was built from.
	bool isCurrentForm;
	// What the compiler said about the source when it did not compile ("Line 7: error: …", one
	// issue a line, lines as in the program's file), or null. Made when the source is built.
	char *compileErrors;
	struct zel_image_make_shadertoy_program_Channel channels[zel_image_make_shadertoy_program_channelCount];
};

// The instance data: a heap record, freed with free() when its count reaches 0.
struct zel_image_make_shadertoy_program_Instance
{
	struct zel_image_make_shadertoy_program_Pass passes[zel_image_make_shadertoy_program_maxPassCount];
	unsigned int passCount;  // The last pass is Image.
	ZelTime startDate;       // When the instance began: the base of iDate while no date is given.
};

ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__moduleDetails;
// The vertex stage of the current form, and the header in front of a current-form program.
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__vertexShader;
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__currentFormHeader;
// The same for the older form.
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__olderFormVertexShader;
ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__olderFormHeader;

// Whether the text is a current-form program: it does not define `main`, or it mentions
// `mainImage`. Comments do not count.
ZEL_EXPORT bool zel_image_make_shadertoy_program__isCurrentForm(const char *source);
// The whole fragment stage for a program's text (the caller frees it), or null for null. A
// byte-order mark and `#version` lines go, `#extension` lines move into the header, the
// program's own declarations of the uniforms the header declares go, and the compiler
// counts lines as the program's file does.
ZEL_EXPORT char *zel_image_make_shadertoy_program__makeFragmentSource(const char *source, bool *isCurrentForm);

ZEL_EXPORT struct zel_image_make_shadertoy_program_Instance *zel_image_make_shadertoy_program__nodeInstanceInit(ZelText shader);
// `channels`, `filters`, `wraps` and `vFlips` hold four entries each. `outputImage` gets a
// new image, or null for a size outside 1…16384 or a program that does not compile.
ZEL_EXPORT void zel_image_make_shadertoy_program__nodeInstanceEvent(struct zel_image_make_shadertoy_program_Instance **instance,
	ZelText shader, bool shaderEvent, ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta,
	ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY, ZelReal mouseClickX, ZelReal mouseClickY,
	ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha, const ZelImage *channels,
	const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips, ZelImage *outputImage);
// The compile errors of the pass whose image leaves the node (see the pass), or null. Owned
// by the instance; valid until its next event.
ZEL_EXPORT const char *zel_image_make_shadertoy_program__getCompileErrors(const struct zel_image_make_shadertoy_program_Instance *instance);
ZEL_EXPORT void zel_image_make_shadertoy_program__nodeInstanceFini(struct zel_image_make_shadertoy_program_Instance **instance);

ZEL_END_C
