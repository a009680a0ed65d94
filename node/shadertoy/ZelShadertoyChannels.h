// node/shadertoy/ZelShadertoyChannels.h: the channels of the Shadertoy program node, the four
// images each pass samples (iChannel0 … iChannel3), and the kinds of thing a channel reads.
//
// A kind is one value of zel_image_make_shadertoy_program_Source, one row of the table in
// ZelShadertoyChannels.cc and one file, ZelShadertoyChannel<Kind>.cc, that says what a channel
// of that kind reads at each event and keeps whatever state the kind has in the instance. The
// code here does the rest for every kind alike: the sampler settings, the copy that carries
// them, the uniforms. A new kind (a cube map, a volume, sound, video) is a new value, a row and
// a file; one that the program samples with another sampler type (samplerCube, sampler3D) also
// needs that type in the program's header, which node/shadertoy/ZelShadertoyProgramText.cc writes.
//
// Called on the thread of the node's event.
#pragma once

#include "node/shadertoy/ZelShadertoyInstance.h"

namespace zel::shadertoyNode {

// What a channel reads at this event, as its kind finds it.
struct ChannelRead
{
	ZelImage image = nullptr;  // Not retained; null reads nothing.
	// Drawn anew every frame: the channel is brought up to date at every event, even with the
	// same image and settings as before.
	bool changesEachFrame = false;
	// Its iChannelTime is the program's time; otherwise 0, as a still image has no time of its own.
	bool runsWithProgram = false;
	// Read in place, through a sampler with the settings, when it is seen the right way up: no copy.
	bool readInPlace = false;
	// Seen the way it is, whatever flip the binding asks for.
	bool upright = false;
	// Its first channel alone, as a one-channel texture reads: (r, 0, 0, 1).
	bool redOnly = false;
	// For an image read in place with mipmaps: which of the kind's images has them now, so that
	// they are made once a frame however many channels read it.
	ZelImage *mipmapped = nullptr;
};

// What a kind reads from at an event.
struct ChannelInputs
{
	Instance &instance;
	Source source;             // The kind's own value: Buffer A … D share one kind's file.
	unsigned channel;          // 0 … 3
	const ZelImage *pictures;  // The four images the composition gives, for the channels that read them.
};

struct ChannelKind
{
	const char *name;  // As the composition spells the source: "file", "bufferA", "keyboard" …
	ChannelRead (*read)(const ChannelInputs &inputs);
	// At every event, before any pass draws, whether a channel reads the kind or not; may be null.
	void (*update)(Instance &instance, const Passes *passes);
	// When the instance ends: lets go of what the kind keeps; may be null.
	void (*release)(Instance &instance);
};

// The kind of a source; a value outside the enumeration reads nothing.
const ChannelKind &channelKind(Source source);
// The source a name spells (see zel_image_make_shadertoy_program__sourceFromText).
Source sourceNamed(const char *name);

// Every kind's update, then its release.
void updateChannelKinds(Instance &instance, const Passes *passes);
void releaseChannelKinds(Instance &instance);

// Binds the pass's channels to what they read now: the binding `passes` gives each (null
// `passes`: the Image pass reads the pictures with the settings given, the buffer passes
// nothing). Each channel's iChannelTime goes to `times`.
void bindPassChannels(Instance &instance, unsigned passIndex, const Passes *passes, const ZelImage *pictures,
	const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips, ZelReal time, ZelReal *times);
// The same for the Cube A pass, from its own bindings and pictures in `passes`.
void bindCubePassChannels(Instance &instance, const Passes &passes, const ZelImage *pictures, ZelReal time, ZelReal *times);
// Sets the pass's channel uniforms: each sampler, iChannelResolution, and iChannelTime from `times`.
void setChannelUniforms(Pass &pass, const ZelReal *times);
// Lets go of every channel's images and unbinds the samplers, for an event that draws nothing.
void letGoOfChannelImages(Instance &instance);
// Lets go of the pass's channel images, when the instance ends.
void releaseChannels(Pass &pass);

// The kinds, one file each.
ChannelRead readPicture(const ChannelInputs &inputs);   // ZelShadertoyChannelPicture.cc
ChannelRead readPictureRed(const ChannelInputs &inputs);
ChannelRead readBuffer(const ChannelInputs &inputs);    // ZelShadertoyChannelBuffer.cc
ChannelRead readKeyboard(const ChannelInputs &inputs);  // ZelShadertoyChannelKeyboard.cc
void updateKeyboard(Instance &instance, const Passes *passes);
void releaseKeyboard(Instance &instance);

}
