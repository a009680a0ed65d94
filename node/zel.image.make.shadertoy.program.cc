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
#include "node/shadertoy/ZelShadertoyCubePass.h"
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
// The largest whole image a tile may be part of: its pixel coordinates stay exact in the
// program's 32-bit floats (2^24) with room to spare.
constexpr ZelInteger maxTiledSize = 1 << 20;

// Lets go of the Cube A pass and its faces.
void releaseCubePass(Instance &instance)
{
	clearPass(instance.cubeAPass);
	if (instance.cube) {
		instance.cube->pass.release();
		delete instance.cube;
		instance.cube = nullptr;
	}
}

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
			buildPass(pass, text, common, passNames[b], passShapeOf(passes->bindings[b], false));
			compiled = compiled && !pass.compileErrors;
		} else {
			clearPass(pass);
			releaseFeedback(instance->feedback[b]);
		}
	}
	Pass &image = instance->passes[imagePass];
	if (shader)
		buildPass(image, shader, common, passNames[imagePass],
			passShapeOf(passes ? passes->bindings[imagePass] : nullptr, false));
	compiled = compiled && image.shader && !image.compileErrors;
	// The Cube A pass, when the program has one.
	ZelText cubeText = passes ? passes->cubeA : nullptr;
	if (cubeText && *cubeText) {
		buildPass(instance->cubeAPass, cubeText, common, cubePassName, passShapeOf(passes->cubeABindings, true));
		compiled = compiled && !instance->cubeAPass.compileErrors;
		if (!instance->cube)
			instance->cube = new zel_image_make_shadertoy_program_CubeState;
	} else
		releaseCubePass(*instance);
	const bool hasCube = instance->cubeAPass.shader != nullptr;

	free(instance->sizeError);
	instance->sizeError = nullptr;
	bool tiled = passes && passes->tileWidth > 0 && passes->tileHeight > 0;
	if (tiled) {
		bool anyBuffer = hasCube;
		for (unsigned int b = 0; b < bufferCount; ++b)
			anyBuffer = anyBuffer || instance->passes[b].shader;
		const char *problem = anyBuffer ? "A program with buffer or Cube A passes cannot be drawn in tiles: each is drawn whole."
			: passes->tileWidth > maxSize || passes->tileHeight > maxSize ? "A tile may be at most 16384 pixels a side."
			: width < 1 || height < 1 || width > maxTiledSize || height > maxTiledSize
				? "An image drawn in tiles may be at most 1048576 pixels a side."
			: passes->tileX < 0 || passes->tileY < 0 || passes->tileX + passes->tileWidth > width
					|| passes->tileY + passes->tileHeight > height
				? "A tile must lie within the image." : nullptr;
		if (problem) {
			ZEL_LOG("%s", problem);
			instance->sizeError = strdup(problem);
			return;
		}
	} else if (width < 1 || height < 1 || width > maxSize || height > maxSize)
		return;
	if (hasCube && (passes->cubeSize < 1 || passes->cubeSize > ZelInteger(zel::maxCubeFaceSize))) {
		std::string error = "Cube A's faces must be 1 to " + std::to_string(zel::maxCubeFaceSize) + " pixels wide, not "
			+ std::to_string(passes->cubeSize) + ".";
		ZEL_LOG("%s", error.c_str());
		instance->sizeError = strdup(error.c_str());
		return;
	}
	if (std::string error = bufferMemoryError(*instance, passes, width, height); !error.empty()) {
		// Nothing is drawn at this size; what the buffers held at their own size goes with it.
		ZEL_LOG("%s", error.c_str());
		instance->sizeError = strdup(error.c_str());
		for (auto &feedback : instance->feedback)
			releaseFeedback(feedback);
		if (instance->cube)
			instance->cube->pass.release();
		letGoOfChannelImages(*instance);
		instance->feedbackWide = instance->feedbackHigh = 0;
		return;
	}

	// Buffers start from transparent black at frame 0, at a new size, and when they begin. An
	// event that does not step them leaves them as they are, at frame 0 too.
	bool stepping = !passes || passes->stepBuffers;
	bool restart = (stepping && frame == 0) || width != instance->feedbackWide || height != instance->feedbackHigh;
	instance->feedbackWide = width;
	instance->feedbackHigh = height;
	for (unsigned int b = 0; b < bufferCount; ++b)
		if (instance->passes[b].shader && (restart || !instance->feedback[b].images[0]))
			if (!clearFeedback(*instance, instance->feedback[b], width, height))
				return;
	// Cube A's faces too, and whenever their size changes.
	if (hasCube) {
		zel::shadertoyNode::CubePass &cube = instance->cube->pass;
		if ((stepping && frame == 0) || !cube.lastWritten() || cube.size() != uint32_t(passes->cubeSize)) {
			std::string error;
			if (!cube.clear(uint32_t(passes->cubeSize), &error)) {
				ZEL_LOG("Error: Cube A's faces could not be made: %s", error.c_str());
				return;
			}
		}
	}
	if (!compiled)
		return;

	ZelTime start = std::isnan(date) ? instance->startDate : date;
	ZelPoint4d mouse = ZelPoint4d_make(mouseX, mouseY, mouseClickX, mouseClickY);
	ZelPoint4d day = dateUniform(start + time);
	ZelReal times[channelCount];
	for (unsigned int b = 0; b < bufferCount; ++b) {
		Pass &pass = instance->passes[b];
		if (!pass.shader || !stepping)
			continue;
		bindPassChannels(*instance, b, passes, channels, filters, wraps, vFlips, time, times);
		useGivenChannelTimes(*instance, times);
		setUniforms(pass, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, true, times);
		if (!drawBufferPass(*instance, b, width, height))
			return;
	}
	// Cube A after the buffers, before Image: it reads this frame's buffers and its own last frame.
	if (hasCube && stepping) {
		Pass &cubePass = instance->cubeAPass;
		bindCubePassChannels(*instance, *passes, channels, time, times);
		useGivenChannelTimes(*instance, times);
		setUniforms(cubePass, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, true, times);
		if (!instance->cube->pass.draw(cubePass.shader, cubeMipmaps(passes)))
			return;
	}
	bindPassChannels(*instance, imagePass, passes, channels, filters, wraps, vFlips, time, times);
	useGivenChannelTimes(*instance, times);
	setUniforms(image, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, false, times);
	ZelShader_setUniform_ZelPoint2d(image.shader, "zelShadertoyTileOffset",
		tiled ? ZelPoint2d{float(passes->tileX), float(passes->tileY)} : ZelPoint2d{0, 0});
	// Opaque, the image shows black where the program discards, as the site's canvas does.
	*outputImage = (alpha == ZelImageAlpha_Keep ? ZelImageRenderer_render : ZelImageRenderer_renderOpaque)(image.shader,
		static_cast<uint32_t>(tiled ? passes->tileWidth : width), static_cast<uint32_t>(tiled ? passes->tileHeight : height),
		colorDepth);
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
	if (instance->cubeAPass.compileErrors)
		logs.push_back(instance->cubeAPass.compileErrors);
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
	releaseCubePass(*instance);
	releaseChannels(instance->cubeAPass);
	clearPass(instance->sound);
	ZelRelease(instance->clear);
	instance->clear = nullptr;
	releaseChannelKinds(*instance);
	free(instance->allCompileErrors);
	instance->allCompileErrors = nullptr;
	free(instance->sizeError);
	instance->sizeError = nullptr;
}
