// node/zel.image.make.shadertoy.program.h: Make Image with Shadertoy Program: renders a
// fragment program written for the Shadertoy site into a new image. It takes both forms a
// program comes in, told apart by its text: the current one (a `mainImage (out vec4, in
// vec2)` under GLSL ES 3.00 rules, reading `iTime`, `iFrame`, `texture()` …) and the older
// one (a `main` writing `gl_FragColor` under GLSL 1.20, reading `iGlobalTime`). It feeds
// the uniforms the site feeds, with the site's meanings, samples four channel images with
// the site's sampler settings, and makes the image opaque unless asked to keep alpha.
//
// The node renders a list of passes: up to four buffer passes (Buffer A to D) and the Image
// pass, each one compiled program (a Common text goes in front of every one) with its
// channel bindings; the Image pass's image leaves the node. Buffers are 32-bit float RGBA
// images sized like the output, kept from one event to the next (two per buffer, drawn into
// in turn) and cleared to 0 at frame 0 and whenever the size changes; with the copies that
// upside-down channels read, they may take at most 8 GiB, and a size that needs more draws
// nothing (see getSizeError). A pass that reads a buffer sees what the buffer drew this frame
// if it comes before the pass in the order A, B, C, D, Image, and what it drew the frame
// before otherwise (itself included). A Cube A pass draws the six faces of a cube map after
// the buffers and before Image (so buffers read its previous frame, Image this one); its two
// copies count toward the buffers' 8 GiB.
//
// The node's jobs each have a file in node/shadertoy/: the program text (no GL), the passes,
// the buffers, and the channels with one file per kind of thing a channel reads; this header
// and its .cc are the entry points the composition calls.
#pragma once

#include "platform/ZelExport.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"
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
	zel_image_make_shadertoy_program_bufferCount = 4,
	zel_image_make_shadertoy_program_imagePass = 4,
};

// What a channel of a pass reads.
typedef enum
{
	zel_image_make_shadertoy_program_None = 0,
	zel_image_make_shadertoy_program_File,  // the image given for that channel number
	zel_image_make_shadertoy_program_BufferA,
	zel_image_make_shadertoy_program_BufferB,
	zel_image_make_shadertoy_program_BufferC,
	zel_image_make_shadertoy_program_BufferD,
	zel_image_make_shadertoy_program_Keyboard,
	// The image given for that channel number, its first channel alone: (v, 0, 0, 1), as the
	// site uploads its grey textures (Bayer, the grey noises, Pebbles).
	zel_image_make_shadertoy_program_FileRed,
	// The image given for that channel number when it is a cube map (sampled as a samplerCube),
	// or a volume (a sampler3D); anything else reads nothing.
	zel_image_make_shadertoy_program_CubeMap,
	zel_image_make_shadertoy_program_Volume,
	// The program's own Cube A pass (a samplerCube): what it drew last.
	zel_image_make_shadertoy_program_CubeA,
} zel_image_make_shadertoy_program_Source;

// "none", "file", "bufferA" … "bufferD", "keyboard", "fileRed", "cubemap", "volume", "cubeA";
// anything else (or null) reads nothing.
ZEL_EXPORT zel_image_make_shadertoy_program_Source zel_image_make_shadertoy_program__sourceFromText(const char *text);

// One channel's binding as the composition gives it.
struct zel_image_make_shadertoy_program_Binding
{
	zel_image_make_shadertoy_program_Source source;
	ZelImageFilter filter;
	ZelImageWrapMode wrap;
	bool vFlip;
};

// The texts and bindings of the passes besides the Image pass's program: a buffer whose text
// is null or empty is no pass. `bindings` is indexed by pass (Buffer A … D, Image), then channel.
struct zel_image_make_shadertoy_program_Passes
{
	ZelText common;
	ZelText buffers[zel_image_make_shadertoy_program_bufferCount];
	// The key codes (0…255) held down now, as decimal numbers apart by spaces or commas, for
	// the keyboard channel; anything else in the text is passed over.
	ZelText pressedKeys;
	struct zel_image_make_shadertoy_program_Binding bindings[zel_image_make_shadertoy_program_maxPassCount]
														   [zel_image_make_shadertoy_program_channelCount];
	// For a buffer pass's picture channels ("file", "fileRed"), a picture of its own, when it
	// reads another texture through that number than the Image pass does; null: the image
	// given for the number.
	ZelImage pictures[zel_image_make_shadertoy_program_bufferCount][zel_image_make_shadertoy_program_channelCount];
	// The Cube A pass's program (null or empty: none), its channels' bindings and pictures (as a
	// buffer's), and its faces' size in pixels (1 … 8192; the site's is 1024).
	ZelText cubeA;
	struct zel_image_make_shadertoy_program_Binding cubeABindings[zel_image_make_shadertoy_program_channelCount];
	ZelImage cubeAPictures[zel_image_make_shadertoy_program_channelCount];
	ZelInteger cubeSize;
	// A tile of the image alone (base/ZelShadertoyInputs.h, tileX): the Image pass draws an
	// image of tileWidth × tileHeight whose lower left pixel is (tileX, tileY) of the width ×
	// height it is a part of; 0 wide or high: the whole image.
	ZelInteger tileX, tileY, tileWidth, tileHeight;
	// False: the buffer passes are not drawn, and the Image pass reads what they last drew.
	bool stepBuffers;
};

// What a pass samples on one channel: the image given, the sampler settings asked for, and
// the copy of the image that carries them (made again only when one of them changes). A
// buffer the right way up is read as it is, through a sampler with the settings: no copy.
struct zel_image_make_shadertoy_program_Channel
{
	ZelImage image;    // Retained; null for an empty channel.
	ZelImageFilter filter;
	ZelImageWrapMode wrap;
	bool vFlip;
	bool redOnly;      // The copy holds the image's first channel alone (see FileRed).
	ZelImage sampled;  // Retained; what the program's sampler reads.
	bool direct;       // `sampled` is `image` itself, read through a sampler with the settings.
};

// One program and its channel bindings.
struct zel_image_make_shadertoy_program_Pass
{
	ZelShader shader;  // Retained; null until the pass has a source.
	ZelText source;    // Retained; the text the shader was built from.
	ZelText common;    // Retained; the Common text it was built with.
	bool isCurrentForm;
	// The channels' sampler types and the pass's kind it was built for (see
	// node/shadertoy/ZelShadertoyPasses.h): another needs the program built again.
	unsigned int shape;
	// What the compiler said about the source when it did not compile ("Buffer A: Line 7:
	// error: …", one issue a line, named after the pass or "Common" and numbered as in that
	// text), or null. Made when the source is built.
	char *compileErrors;
	struct zel_image_make_shadertoy_program_Channel channels[zel_image_make_shadertoy_program_channelCount];
};

// A buffer's two images: `images[current]` holds what it drew last.
struct zel_image_make_shadertoy_program_Feedback
{
	ZelImage images[2];  // Retained; null while the buffer is no pass.
	unsigned int current;
	ZelImage mipmapped;  // Not retained: the one of the two whose mipmaps show what it holds, or null.
};

// The instance data: a heap record, freed with free() when its count reaches 0.
struct zel_image_make_shadertoy_program_Instance
{
	// Buffer A … D, then Image; a buffer pass without a source is not drawn.
	struct zel_image_make_shadertoy_program_Pass passes[zel_image_make_shadertoy_program_maxPassCount];
	unsigned int passCount;  // Always all of them; the last pass is Image.
	struct zel_image_make_shadertoy_program_Feedback feedback[zel_image_make_shadertoy_program_bufferCount];
	ZelInteger feedbackWide, feedbackHigh;  // The size the buffers' images have.
	ZelShader clear;         // Retained; draws transparent black, for cleared buffers.
	ZelTime startDate;       // When the instance began: the base of iDate while no date is given.
	char *allCompileErrors;  // What getAllCompileErrors last made, or null.
	char *sizeError;         // Why the last event drew nothing at its size (see getSizeError), or null.
	// The keyboard channel, 256×3: per key code, whether it is down, whether it went down
	// with this event, and whether it went down an odd number of times (255 or 0).
	unsigned char keys[3][256];
	ZelImage keyboard;       // Retained; made when a channel reads it and the keys changed.
	bool keyboardChanged;
	// The Cube A pass (drawn after the buffers, before Image) and its two copies of six faces
	// (node/shadertoy/ZelShadertoyCubePass.h); `cube` is made when a program first has one.
	struct zel_image_make_shadertoy_program_Pass cubeAPass;
	struct zel_image_make_shadertoy_program_CubeState *cube;
	// The Sound pass, built when a block of it is asked for; its channels read nothing.
	struct zel_image_make_shadertoy_program_Pass sound;
	// iChannelTime of channels whose time is given (a music channel's: seconds into its track),
	// by channel number, for every pass; the others' as their kind says.
	ZelReal givenChannelTimes[zel_image_make_shadertoy_program_channelCount];
	bool channelTimeGiven[zel_image_make_shadertoy_program_channelCount];
};

ZEL_EXPORT extern const char *const zel_image_make_shadertoy_program__moduleDetails;
// The program's text, wrapped into its fragment stage: node/shadertoy/ZelShadertoyProgramText.h
// (included above), which has no GL.

ZEL_EXPORT struct zel_image_make_shadertoy_program_Instance *zel_image_make_shadertoy_program__nodeInstanceInit(ZelText shader);
// `channels`, `filters`, `wraps` and `vFlips` hold four entries each. `outputImage` gets a
// new image, or null for a size outside 1…16384 or a program that does not compile.
ZEL_EXPORT void zel_image_make_shadertoy_program__nodeInstanceEvent(struct zel_image_make_shadertoy_program_Instance **instance,
	ZelText shader, bool shaderEvent, ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta,
	ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY, ZelReal mouseClickX, ZelReal mouseClickY,
	ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha, const ZelImage *channels,
	const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips, ZelImage *outputImage);
// The same with the buffer passes, the Common text and every channel's binding; null
// `passes` is the Image pass alone, reading the given images.
ZEL_EXPORT void zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(struct zel_image_make_shadertoy_program_Instance **instance,
	ZelText shader, const struct zel_image_make_shadertoy_program_Passes *passes, ZelInteger width, ZelInteger height,
	ZelReal time, ZelReal timeDelta, ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY,
	ZelReal mouseClickX, ZelReal mouseClickY, ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha,
	const ZelImage *channels, const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips,
	ZelImage *outputImage);
// Block `block` of the Sound pass `sound` (with `common` in front; null or empty: no Sound pass)
// at `rate` samples a second, drawn instead of a frame: `outputImage` gets a new 512×512 RGBA8
// image (node/shadertoy/ZelShadertoySoundPass.h gives its layout), or null for no pass, a pass
// that does not compile (getAllCompileErrors says why) or no such block. `date` as for a frame.
ZEL_EXPORT void zel_image_make_shadertoy_program__drawSoundBlock(struct zel_image_make_shadertoy_program_Instance **instance,
	ZelText sound, ZelText common, ZelInteger block, ZelInteger rate, ZelTime date, ZelImage *outputImage);
// Gives iChannelTime for the four channel numbers from the next event on: a time of 0 or more
// is that channel's time in every pass, a negative one (or NaN) leaves it to the channel's kind.
ZEL_EXPORT void zel_image_make_shadertoy_program__setChannelTimes(struct zel_image_make_shadertoy_program_Instance *instance,
	const ZelReal *times);
// The compile errors of every pass drawn (see the pass), each issue once, or null. Owned by
// the instance; valid until its next event.
ZEL_EXPORT const char *zel_image_make_shadertoy_program__getAllCompileErrors(struct zel_image_make_shadertoy_program_Instance *instance);
// Why the last event drew nothing at the size it asked for: its buffers would need more memory
// than they may take ("Buffers of 8192×8192 would need 28.0 GiB …"), or null. Owned by the
// instance; valid until its next event.
ZEL_EXPORT const char *zel_image_make_shadertoy_program__getSizeError(const struct zel_image_make_shadertoy_program_Instance *instance);
// The compile errors of the pass whose image leaves the node (see the pass), or null. Owned
// by the instance; valid until its next event.
ZEL_EXPORT const char *zel_image_make_shadertoy_program__getCompileErrors(const struct zel_image_make_shadertoy_program_Instance *instance);
ZEL_EXPORT void zel_image_make_shadertoy_program__nodeInstanceFini(struct zel_image_make_shadertoy_program_Instance **instance);

ZEL_END_C
