// node/zel.image.make.shadertoy.program.cc: the node's entry points, as the composition calls
// them. Each event runs in this order: the channel kinds take in the event (the keys held
// down), the passes are built from their texts, the size and the buffers' memory are checked,
// the buffers are cleared if they start again, then each buffer pass draws into its buffer and
// the Image pass into the image that leaves the node. The jobs themselves live in
// node/shadertoy/: the program text, the passes, the buffers and the channels.
#include "node/zel.image.make.shadertoy.program.h"

#include "graphics/ZelImageRenderer.h"
#include "node/shadertoy/ZelShadertoyBuffers.h"
#include "node/shadertoy/ZelShadertoyChannels.h"
#include "node/shadertoy/ZelShadertoyPasses.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"
#include "node/shadertoy/ZelShadertoySoundPass.h"
#include "platform/ZelLog.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zel::shadertoyNode;

const char *const zel_image_make_shadertoy_program__moduleDetails =
	"{ \"title\" : \"Make Image with Shadertoy Program\", \"description\" : \"Renders a fragment program written for "
	"the Shadertoy site, in its current form (mainImage) or its older one (main), into a new image.\", "
	"\"keywords\" : [ \"opengl\", \"glsl\", \"fragment\", \"shader\", \"generator\" ], \"version\" : \"1.0.0\", "
	"\"dependencies\" : [ \"ZelImage\", \"ZelImageAlpha\", \"ZelImageFilter\", \"ZelImageWrapMode\", \"ZelTime\" ], "
	"\"node\" : { } }";

namespace {

constexpr ZelInteger maxSize = 16384;

void useGivenChannelTimes(const Instance &instance, ZelReal *times)
{
	for (unsigned c = 0; c < channelCount; ++c)
		if (instance.channelTimeGiven[c])
			times[c] = instance.givenChannelTimes[c];
}

}

void zel_image_make_shadertoy_program__setChannelTimes(Instance *instance, const ZelReal *times)
{
	if (!instance || !times)
		return;
	for (unsigned c = 0; c < channelCount; ++c) {
		instance->channelTimeGiven[c] = times[c] >= 0;
		instance->givenChannelTimes[c] = times[c] >= 0 ? times[c] : 0;
	}
}

zel_image_make_shadertoy_program_Source zel_image_make_shadertoy_program__sourceFromText(const char *text)
{
	return sourceNamed(text);
}

Instance *zel_image_make_shadertoy_program__nodeInstanceInit(ZelText shader)
{
	auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
	if (!instance)
		abort();
	ZelRegisterF(instance, free, "zel.image.make.shadertoy.program", __LINE__, __func__, "instance");
	instance->passCount = maxPassCount;
	instance->startDate = ZelTime_getCurrent();
	for (Pass &pass : instance->passes)
		for (Channel &channel : pass.channels) {
			channel.filter = ZelImageFilter_Mipmap;
			channel.wrap = ZelImageWrapMode_Repeat;
			channel.vFlip = true;
		}
	if (shader)
		buildPass(instance->passes[imagePass], shader, nullptr, passNames[imagePass]);
	return instance;
}

void zel_image_make_shadertoy_program__nodeInstanceEvent(Instance **cell, ZelText shader, bool, ZelInteger width,
	ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY,
	ZelReal mouseClickX, ZelReal mouseClickY, ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha,
	const ZelImage *channels, const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips,
	ZelImage *outputImage)
{
	zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(cell, shader, nullptr, width, height, time, timeDelta,
		frame, frameRate, mouseX, mouseY, mouseClickX, mouseClickY, date, colorDepth, alpha, channels, filters, wraps,
		vFlips, outputImage);
}

void zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(Instance **cell, ZelText shader,
	const zel_image_make_shadertoy_program_Passes *passes, ZelInteger width, ZelInteger height, ZelReal time,
	ZelReal timeDelta, ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY, ZelReal mouseClickX,
	ZelReal mouseClickY, ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha, const ZelImage *channels,
	const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips, ZelImage *outputImage)
{
	Instance *instance = *cell;
	*outputImage = nullptr;
	ZelText common = passes ? passes->common : nullptr;
	updateChannelKinds(*instance, passes);
	bool compiled = true;
	for (unsigned int b = 0; b < bufferCount; ++b) {
		ZelText text = passes ? passes->buffers[b] : nullptr;
		Pass &pass = instance->passes[b];
		if (text && *text) {
			buildPass(pass, text, common, passNames[b]);
			compiled = compiled && !pass.compileErrors;
		} else {
			clearPass(pass);
			releaseFeedback(instance->feedback[b]);
		}
	}
	Pass &image = instance->passes[imagePass];
	if (shader)
		buildPass(image, shader, common, passNames[imagePass]);
	compiled = compiled && image.shader && !image.compileErrors;

	free(instance->sizeError);
	instance->sizeError = nullptr;
	if (width < 1 || height < 1 || width > maxSize || height > maxSize)
		return;
	if (std::string error = bufferMemoryError(*instance, passes, width, height); !error.empty()) {
		// Nothing is drawn at this size; what the buffers held at their own size goes with it.
		ZEL_LOG("%s", error.c_str());
		instance->sizeError = strdup(error.c_str());
		for (auto &feedback : instance->feedback)
			releaseFeedback(feedback);
		letGoOfChannelImages(*instance);
		instance->feedbackWide = instance->feedbackHigh = 0;
		return;
	}

	// Buffers start from transparent black at frame 0, at a new size, and when they begin.
	bool restart = frame == 0 || width != instance->feedbackWide || height != instance->feedbackHigh;
	instance->feedbackWide = width;
	instance->feedbackHigh = height;
	for (unsigned int b = 0; b < bufferCount; ++b)
		if (instance->passes[b].shader && (restart || !instance->feedback[b].images[0]))
			if (!clearFeedback(*instance, instance->feedback[b], width, height))
				return;
	if (!compiled)
		return;

	ZelTime start = std::isnan(date) ? instance->startDate : date;
	ZelPoint4d mouse = ZelPoint4d_make(mouseX, mouseY, mouseClickX, mouseClickY);
	ZelPoint4d day = dateUniform(start + time);
	ZelReal times[channelCount];
	for (unsigned int b = 0; b < bufferCount; ++b) {
		Pass &pass = instance->passes[b];
		if (!pass.shader)
			continue;
		bindPassChannels(*instance, b, passes, channels, filters, wraps, vFlips, time, times);
		useGivenChannelTimes(*instance, times);
		setUniforms(pass, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, true, times);
		if (!drawBufferPass(*instance, b, width, height))
			return;
	}
	bindPassChannels(*instance, imagePass, passes, channels, filters, wraps, vFlips, time, times);
	useGivenChannelTimes(*instance, times);
	setUniforms(image, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, false, times);
	// Opaque, the image shows black where the program discards, as the site's canvas does.
	*outputImage = (alpha == ZelImageAlpha_Keep ? ZelImageRenderer_render : ZelImageRenderer_renderOpaque)(image.shader,
		static_cast<uint32_t>(width), static_cast<uint32_t>(height), colorDepth);
}

void zel_image_make_shadertoy_program__drawSoundBlock(Instance **cell, ZelText sound, ZelText common,
	ZelInteger block, ZelInteger rate, ZelTime date, ZelImage *outputImage)
{
	Instance *instance = *cell;
	*outputImage = nullptr;
	if (!sound || !*sound) {
		clearPass(instance->sound);
		return;
	}
	buildSoundPass(instance->sound, sound, common);
	// iDate is taken once, for the whole sound, as the site takes it when it renders: in whole
	// seconds, without the millisecond part.
	ZelPoint4d day = dateUniform(std::isnan(date) ? instance->startDate : date);
	day.w = std::floor(day.w);
	*outputImage = drawSoundBlock(instance->sound, block, rate, day);
}

const char *zel_image_make_shadertoy_program__getSizeError(const Instance *instance)
{
	return instance ? instance->sizeError : nullptr;
}

const char *zel_image_make_shadertoy_program__getCompileErrors(const Instance *instance)
{
	return instance && instance->passCount ? instance->passes[instance->passCount - 1].compileErrors : nullptr;
}

const char *zel_image_make_shadertoy_program__getAllCompileErrors(Instance *instance)
{
	if (!instance)
		return nullptr;
	free(instance->allCompileErrors);
	instance->allCompileErrors = nullptr;
	std::vector<std::string> logs;
	for (const Pass &pass : instance->passes)
		if (pass.compileErrors)
			logs.push_back(pass.compileErrors);
	if (instance->sound.compileErrors)
		logs.push_back(instance->sound.compileErrors);
	std::string text = eachIssueOnce(logs);
	if (!text.empty())
		instance->allCompileErrors = strdup(text.c_str());
	return instance->allCompileErrors;
}

void zel_image_make_shadertoy_program__nodeInstanceFini(Instance **cell)
{
	Instance *instance = *cell;
	for (Pass &pass : instance->passes) {
		clearPass(pass);
		releaseChannels(pass);
	}
	for (auto &feedback : instance->feedback)
		releaseFeedback(feedback);
	clearPass(instance->sound);
	ZelRelease(instance->clear);
	instance->clear = nullptr;
	releaseChannelKinds(*instance);
	free(instance->allCompileErrors);
	instance->allCompileErrors = nullptr;
	free(instance->sizeError);
	instance->sizeError = nullptr;
}
