// node/zel.image.make.shadertoy.cc
#include "node/zel.image.make.shadertoy.h"

#include "platform/ZelHeap.h"
#include "graphics/ZelImageRenderer.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

using Instance = zel_image_make_shadertoy_Instance;

// Renders a fragment program to an image, with a shader and mouse state that last from event to
// event. Init creates the shader, each event replaces it if new source came in, sets the uniforms
// and then renders, and Fini releases it. Mouse state sits in the instance, not in the shader, so
// a drag carries on across a rebuild.
const char *const zel_image_make_shadertoy__moduleDetails =
	"{ \"title\" : \"Make Image with Shadertoy\", \"keywords\" : [ \"opengl\", \"glsl\", \"scenegraph\", \"graphics\", "
	"\"lighting\", \"lit\", \"lighted\", \"Blinn\", \"Phong\", \"Lambert\", \"tone\", \"chroma\" ], "
	"\"version\" : \"2.1.0\", \"dependencies\" : [ ], "
	"\"node\" : { \"isDeprecated\" : true, \"exampleCompositions\" : [ \"RippleAcrossTheSea.zel\" ] } }";

// The version directive has to come before the other code, so it lives here and the user's source
// should not bring its own. The closing line directive restarts numbering, so that compile errors
// count from the user's first line.
const char *const zel_image_make_shadertoy__ShaderHeader =
	"#version 120\n"
	"uniform vec3 iResolution;\n"
	"uniform float iGlobalTime;\n"
	"uniform vec4 iMouse;\n"
	"uniform float iChannelTime[4];\n"
	"uniform vec3 iChannelResolution[4];\n"
	"uniform sampler2D iChannel0;\n"
	"uniform sampler2D iChannel1;\n"
	"uniform sampler2D iChannel2;\n"
	"uniform sampler2D iChannel3;\n"
	"uniform vec4 iDate;\n"
	"const float iSampleRate = 44100.;\n"
	"#line 0\n";

const char *const zel_image_make_shadertoy__shadertoyVertexShader =
	"#version 120\n"
	"attribute vec4 position;\n"
	"void main()\n"
	"{\n"
	"\tgl_Position = position;\n"
	"}\n";

namespace {

// The retain belongs to the instance that stores the result, and is paired with one release,
// either on replacement or in Fini.
ZelShader makeShader()
{
	ZelShader shader = ZelShader_make("Shadertoy Fragment Shader");
	ZelShader_retain(shader);
	return shader;
}

void buildProgram(ZelShader shader, ZelText source)
{
	size_t headerLength = strlen(zel_image_make_shadertoy__ShaderHeader);
	size_t sourceLength = strlen(source);
	auto *text = static_cast<char *>(malloc(headerLength + sourceLength + 1));
	memcpy(text, zel_image_make_shadertoy__ShaderHeader, headerLength);
	// The extra byte copies the source's terminating null, which ends the joined string.
	memcpy(text + headerLength, source, sourceLength + 1);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, zel_image_make_shadertoy__shadertoyVertexShader, nullptr, text);
	free(text);
}

const char *const channelNames[4] = {"iChannel0", "iChannel1", "iChannel2", "iChannel3"};
// Array elements are set one at a time, so each needs its full name with the index.
const char *const channelResolutionNames[4] = {"iChannelResolution[0]", "iChannelResolution[1]", "iChannelResolution[2]",
	"iChannelResolution[3]"};

}

ZelPoint2d zel_image_make_shadertoy__convertToPixelCoordinate(ZelPoint2d point, float width, float height)
{
	// Half the height of the coordinate range, as x spans 2 units across the width. For 200 by 100
	// pixels this is 0.5, so (0, 0) becomes (100, 50) and (1, 0.5) becomes (200, 100).
	float aspect = height / width;
	return ZelPoint2d_make((point.x + 1.f) / 2.f * width, (point.y + aspect) / (2.f * aspect) * height);
}

Instance *zel_image_make_shadertoy__nodeInstanceInit(ZelText fragmentShader)
{
	auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
	if (!instance)
		abort();
	ZelRegisterF(instance, free, "zel.image.make.shadertoy", __LINE__, __func__, "instance");
	// Made even without source, so that events and Fini can count on a shader being there to
	// release.
	instance->shader = makeShader();
	if (fragmentShader)
		buildProgram(instance->shader, fragmentShader);
	return instance;
}

void zel_image_make_shadertoy__nodeInstanceEvent(Instance **cell, ZelText fragmentShader, bool fragmentShaderEvent,
	ZelReal GlobalTime, ZelImage Channel0, ZelImage Channel1, ZelImage Channel2, ZelImage Channel3, ZelInteger width,
	ZelInteger height, ZelImageColorDepth colorDepth, ZelPoint2d mousePosition, ZelBoolean mouseIsPressed, bool, bool,
	ZelImage *shaderImage)
{
	Instance *instance = *cell;
	// The event flag keeps unchanged source from being recompiled on every event. A fresh shader
	// is used so the old source does not stay attached, and the uniforms below are set after the
	// swap so that they reach the new one.
	if (fragmentShader && fragmentShaderEvent) {
		ZelShader_release(instance->shader);
		instance->shader = makeShader();
		buildProgram(instance->shader, fragmentShader);
	}
	ZelShader shader = instance->shader;

	ZelShader_setUniform_ZelReal(shader, "iGlobalTime", GlobalTime);
	ZelShader_setUniform_ZelPoint3d(shader, "iResolution", ZelPoint3d_make(width, height, 1));

	if (mouseIsPressed) {
		ZelPoint2d position = zel_image_make_shadertoy__convertToPixelCoordinate(mousePosition, width, height);
		instance->mouse[0] = position.x;
		instance->mouse[1] = position.y;
		// Only the first event of a press records the click position. Pressing at (10, 20) and
		// dragging to (30, 40) gives iMouse (30, 40, 10, 20); on release x and y stay at (30, 40).
		if (!instance->mouseWasPressed) {
			instance->mouse[2] = position.x;
			instance->mouse[3] = position.y;
			instance->mouseWasPressed = true;
		}
	} else {
		// Shadertoy's convention for "no click": an off-screen click position.
		instance->mouse[2] = -420;
		instance->mouse[3] = -285;
		instance->mouseWasPressed = false;
	}
	ZelShader_setUniform_ZelPoint4d(shader, "iMouse",
		ZelPoint4d_make(instance->mouse[0], instance->mouse[1], instance->mouse[2], instance->mouse[3]));

	const ZelImage channels[4] = {Channel0, Channel1, Channel2, Channel3};
	for (int i = 0; i < 4; ++i) {
		// An unconnected channel gets no uniforms in this event, and its null image is never
		// dereferenced.
		if (!channels[i])
			continue;
		ZelShader_setUniform_ZelPoint3d(shader, channelResolutionNames[i],
			ZelPoint3d_make(channels[i]->pixelsWide, channels[i]->pixelsHigh, 1));
		ZelShader_setUniform_ZelImage(shader, channelNames[i], channels[i]);
	}

	time_t now = time(nullptr);
	tm local{};
	// Fills a local struct rather than the static one localtime shares, so other threads cannot
	// overwrite it.
	localtime_r(&now, &local);
	// tm_year counts from 1900 and tm_mon from 0, hence the offsets. The last component is seconds
	// since local midnight: 01:02:03 gives 3723.
	ZelShader_setUniform_ZelPoint4d(shader, "iDate",
		ZelPoint4d_make(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
			local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));

	*shaderImage = ZelImageRenderer_render(shader, width, height, colorDepth);
}

void zel_image_make_shadertoy__nodeInstanceFini(Instance **cell)
{
	// Drops only the shader; the record itself is left to the free function registered in Init.
	ZelShader_release((*cell)->shader);
}
