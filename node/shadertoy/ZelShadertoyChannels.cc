// node/shadertoy/ZelShadertoyChannels.cc
#include "node/shadertoy/ZelShadertoyChannels.h"

#include "graphics/ZelImageExactCopy.h"
#include "node/shadertoy/ZelShadertoyChannelCube.h"
#include "values/ZelPoint3d.h"

#include <cstring>

namespace zel::shadertoyNode {

namespace {

ChannelRead readNothing(const ChannelInputs &)
{
	return {};
}

// In the order of zel_image_make_shadertoy_program_Source.
const ChannelKind kinds[] = {
	{"none", readNothing, nullptr, nullptr},
	{"file", readPicture, nullptr, nullptr},
	{"bufferA", readBuffer, nullptr, nullptr},
	{"bufferB", readBuffer, nullptr, nullptr},
	{"bufferC", readBuffer, nullptr, nullptr},
	{"bufferD", readBuffer, nullptr, nullptr},
	{"keyboard", readKeyboard, updateKeyboard, releaseKeyboard},
	{"fileRed", readPictureRed, nullptr, nullptr},
	{"cubemap", readCubeMap, nullptr, nullptr},
	{"volume", readVolume, nullptr, nullptr},
	{"cubeA", readCubeAOfInstance, nullptr, nullptr},
};
static_assert(sizeof kinds / sizeof kinds[0] == zel_image_make_shadertoy_program_CubeA + 1,
	"every source has its row, in the enumeration's order");
constexpr unsigned kindCount = sizeof kinds / sizeof kinds[0];

const char *const channelNames[channelCount] = {"iChannel0", "iChannel1", "iChannel2", "iChannel3"};
const char *const channelResolutionNames[channelCount] = {"iChannelResolution[0]", "iChannelResolution[1]",
	"iChannelResolution[2]", "iChannelResolution[3]"};
const char *const channelTimeNames[channelCount] = {"iChannelTime[0]", "iChannelTime[1]", "iChannelTime[2]",
	"iChannelTime[3]"};

// Brings a channel up to date with the image and settings given: the sampled copy is made
// again only when one of them changed, or every time for what changes every frame. An image
// read in place goes through a sampler with the settings, unless it is to be seen upside down.
void bindChannel(Channel &channel, const ChannelRead &read, ZelImageFilter filter, ZelImageWrapMode wrap, bool vFlip)
{
	ZelImage image = read.image;
	if (!read.changesEachFrame && channel.image == image && channel.filter == filter && channel.wrap == wrap
		&& channel.vFlip == vFlip && channel.redOnly == read.redOnly)
		return;
	replaceRetained(channel.image, image);
	channel.filter = filter;
	channel.wrap = wrap;
	channel.vFlip = vFlip;
	channel.redOnly = read.redOnly;
	// Images keep their top row at the top of texture space, which is what the site's
	// flipped upload gives; an unflipped channel shows the picture upside down. A buffer's
	// image is drawn the same way up, so the same holds for it.
	// Every copy keeps every value, alpha 0 or not: a buffer's and the keyboard's are data, and
	// a picture holds its straight colours (the runner hands them over so, as the site uploads
	// a picture), which the program samples as they are.
	channel.direct = read.readInPlace && vFlip && image;
	ZelImage sampled = !image ? nullptr
		: channel.direct      ? image
		: read.redOnly        ? ZelImage_makeRedSampledCopy(image, filter, wrap, !vFlip)
							  : ZelImage_makeExactSampledCopy(image, filter, wrap, !vFlip);
	replaceRetained(channel.sampled, sampled);
}

}

const ChannelKind &channelKind(Source source)
{
	unsigned index = static_cast<unsigned>(source);
	return kinds[index < kindCount ? index : unsigned(zel_image_make_shadertoy_program_None)];
}

Source sourceNamed(const char *name)
{
	for (unsigned i = 0; name && i < kindCount; ++i)
		if (strcmp(name, kinds[i].name) == 0)
			return static_cast<Source>(i);
	return zel_image_make_shadertoy_program_None;
}

void updateChannelKinds(Instance &instance, const Passes *passes)
{
	for (const ChannelKind &kind : kinds)
		if (kind.update)
			kind.update(instance, passes);
}

void releaseChannelKinds(Instance &instance)
{
	for (const ChannelKind &kind : kinds)
		if (kind.release)
			kind.release(instance);
}

namespace {

// Brings channel `c` of `pass` up to date with what its binding reads now.
void bindOneChannel(Instance &instance, Pass &pass, unsigned c, const Binding &binding, const ZelImage *own, ZelReal time,
	ZelReal *times)
{
	ChannelRead read = channelKind(binding.source).read({instance, binding.source, c, own});
	times[c] = read.runsWithProgram ? time : 0;
	Channel &channel = pass.channels[c];
	bindChannel(channel, read, binding.filter, binding.wrap, read.upright || binding.vFlip);
	// Mipmaps of what the image holds now, made once however many channels read it.
	if (channel.direct && channel.filter == ZelImageFilter_Mipmap && read.mipmapped && *read.mipmapped != read.image) {
		ZelImage_generateMipmaps(read.image);
		*read.mipmapped = read.image;
	}
}

}

void bindPassChannels(Instance &instance, unsigned passIndex, const Passes *passes, const ZelImage *pictures,
	const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips, ZelReal time, ZelReal *times)
{
	Pass &pass = instance.passes[passIndex];
	// A buffer pass may read its own pictures through the numbers the Image pass reads others by.
	ZelImage own[channelCount];
	for (unsigned c = 0; c < channelCount; ++c)
		own[c] = passes && passIndex < bufferCount && passes->pictures[passIndex][c] ? passes->pictures[passIndex][c]
																					 : pictures[c];
	for (unsigned c = 0; c < channelCount; ++c) {
		Binding binding{zel_image_make_shadertoy_program_None, ZelImageFilter_Mipmap, ZelImageWrapMode_Repeat, true};
		if (passes)
			binding = passes->bindings[passIndex][c];
		else if (passIndex == imagePass)
			binding = {zel_image_make_shadertoy_program_File, filters[c], wraps[c], vFlips[c] != 0};
		bindOneChannel(instance, pass, c, binding, own, time, times);
	}
}

void bindCubePassChannels(Instance &instance, const Passes &passes, const ZelImage *pictures, ZelReal time, ZelReal *times)
{
	ZelImage own[channelCount];
	for (unsigned c = 0; c < channelCount; ++c)
		own[c] = passes.cubeAPictures[c] ? passes.cubeAPictures[c] : pictures[c];
	for (unsigned c = 0; c < channelCount; ++c)
		bindOneChannel(instance, instance.cubeAPass, c, passes.cubeABindings[c], own, time, times);
}

void setChannelUniforms(Pass &pass, const ZelReal *times)
{
	ZelShader shader = pass.shader;
	for (unsigned i = 0; i < channelCount; ++i) {
		const Channel &channel = pass.channels[i];
		ZelImage sampled = channel.sampled;
		ZelShader_setUniform_ZelReal(shader, channelTimeNames[i], times[i]);
		ZelShader_setUniform_ZelPoint3d(shader, channelResolutionNames[i], channelResolution(sampled));
		if (channel.direct)
			ZelShader_setUniform_ZelImageSampled(shader, channelNames[i], sampled, channel.filter, channel.wrap);
		else
			ZelShader_setUniform_ZelImage(shader, channelNames[i], sampled);
	}
}

void letGoOfChannelImages(Instance &instance)
{
	auto letGo = [](Pass &pass) {
		for (unsigned c = 0; c < channelCount; ++c) {
			Channel &channel = pass.channels[c];
			replaceRetained(channel.image, ZelImage(nullptr));
			replaceRetained(channel.sampled, ZelImage(nullptr));
			channel.direct = false;
			if (pass.shader)
				ZelShader_setUniform_ZelImage(pass.shader, channelNames[c], nullptr);
		}
	};
	for (Pass &pass : instance.passes)
		letGo(pass);
	letGo(instance.cubeAPass);
}

void releaseChannels(Pass &pass)
{
	for (Channel &channel : pass.channels) {
		ZelRelease(channel.image);
		ZelRelease(channel.sampled);
		channel.image = channel.sampled = nullptr;
	}
}

}
