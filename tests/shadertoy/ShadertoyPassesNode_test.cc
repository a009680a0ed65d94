// tests/shadertoy/ShadertoyPassesNode_test.cc: the program node with buffer passes, in this
// process: what a program change or the end of the instance lets go of goes back to the heap
// and the texture pool.
#include "node/zel.image.make.shadertoy.program.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"

#include <gtest/gtest.h>

namespace {

struct Text
{
	explicit Text(const char *text) : value(ZelText_make(text)) { ZelText_retain(value); }
	~Text() { ZelText_release(value); }
	ZelText value;
};

using Passes = zel_image_make_shadertoy_program_Passes;
using Instance = zel_image_make_shadertoy_program_Instance;

// Renders one frame; true if an image came out (released again at once).
bool renderFrame(Instance *&instance, ZelText image, const Passes &passes, ZelInteger size, ZelInteger frame)
{
	ZelImage channels[4] = {};
	ZelImageFilter filters[4] = {};
	ZelImageWrapMode wraps[4] = {};
	ZelBoolean vFlips[4] = {1, 1, 1, 1};
	ZelImage output = nullptr;
	zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(&instance, image, &passes, size, size, 0.5, 0.1, frame,
		60, 0, 0, 0, 0, 0, ZelImageColorDepth_8, ZelImageAlpha_Opaque, channels, filters, wraps, vFlips, &output);
	ZelRetain(output);
	ZelRelease(output);
	return output != nullptr;
}

TEST(ShadertoyPassesNode, ProgramChangesAndTheEndGiveBackEveryBufferAndCopy)
{
	Text empty(""), image("void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel0, f / iResolution.xy); }");
	Text bufferA("void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel0, f / iResolution.xy) + 0.1; }");
	Text bufferB("void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel1, f / iResolution.xy) * 0.5; }");
	Text broken("void mainImage(out vec4 c, in vec2 f) { c = nothing; }");
	Text otherA("void mainImage(out vec4 c, in vec2 f) { c = vec4(iChannelResolution[0].x, iChannelTime[0], 0.0, 1.0); }");

	// Made before counting: the renderer's own objects and a texture of each kind in the pool.
	{
		Instance *warm = zel_image_make_shadertoy_program__nodeInstanceInit(image.value);
		ZelRetain(warm);
		Passes passes{empty.value, {bufferA.value, empty.value, empty.value, empty.value}, {}, {}, {}, nullptr, {}, {}, 1024, 0, 0, 0, 0, true};
		passes.bindings[0][0].source = zel_image_make_shadertoy_program_BufferA;
		passes.bindings[4][0].source = zel_image_make_shadertoy_program_BufferA;
		EXPECT_TRUE(renderFrame(warm, image.value, passes, 8, 0));
		zel_image_make_shadertoy_program__nodeInstanceFini(&warm);
		ZelRelease(warm);
	}
	size_t heapBefore = zel::heapTrackedCount();
	size_t texturesBefore = zel::gl::poolCounts().texturesRetained;

	Instance *instance = zel_image_make_shadertoy_program__nodeInstanceInit(image.value);
	ZelRetain(instance);
	Passes passes{empty.value, {bufferA.value, bufferB.value, empty.value, empty.value}, {}, {}, {}, nullptr, {}, {}, 1024, 0, 0, 0, 0, true};
	for (auto &pass : passes.bindings)
		for (auto &binding : pass)
			binding = {zel_image_make_shadertoy_program_None, ZelImageFilter_Mipmap, ZelImageWrapMode_Repeat, true};
	passes.bindings[0][0].source = zel_image_make_shadertoy_program_BufferA;
	passes.bindings[1][1].source = zel_image_make_shadertoy_program_BufferA;
	passes.bindings[4][0].source = zel_image_make_shadertoy_program_BufferB;
	for (int frame = 0; frame < 3; ++frame)
		EXPECT_TRUE(renderFrame(instance, image.value, passes, 8, frame));
	// Two images per buffer; the passes read them in place.
	EXPECT_GE(zel::gl::poolCounts().texturesRetained, texturesBefore + 4);

	// A new program: Buffer B goes, Buffer A changes, the size changes.
	passes.buffers[0] = otherA.value;
	passes.buffers[1] = empty.value;
	passes.bindings[4][0].source = zel_image_make_shadertoy_program_BufferA;
	for (int frame = 3; frame < 5; ++frame)
		EXPECT_TRUE(renderFrame(instance, image.value, passes, 6, frame));
	EXPECT_EQ(instance->feedback[1].images[0], nullptr);

	// A program that does not compile gives no image and keeps the buffers it had.
	passes.buffers[0] = broken.value;
	EXPECT_FALSE(renderFrame(instance, image.value, passes, 6, 5));
	const char *errors = zel_image_make_shadertoy_program__getAllCompileErrors(instance);
	ASSERT_NE(errors, nullptr);
	EXPECT_NE(std::string(errors).find("Buffer A: Line 1: error"), std::string::npos) << errors;

	zel_image_make_shadertoy_program__nodeInstanceFini(&instance);
	ZelRelease(instance);
	EXPECT_EQ(zel::gl::poolCounts().texturesRetained, texturesBefore);
	EXPECT_EQ(zel::heapTrackedCount(), heapBefore);
}

}
