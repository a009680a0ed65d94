// tests/shadertoy/ShadertoySoundPassNode_test.cc: the program node's Sound pass in this process,
// as the composition calls it: a block is a 512×512 image, what cannot be drawn is no image
// (and a program that does not compile says why, on its own lines), and the end of the
// instance gives back what the pass held.
#include "node/zel.image.make.shadertoy.program.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Instance = zel_image_make_shadertoy_program_Instance;

TEST(ShadertoySoundPassNode, BlocksAreImagesAndWhatCannotBeDrawnIsNone)
{
	const char *tone = "vec2 mainSound(int samp, float time) { return vec2(sin(6.2831853 * 440.0 * time)); }";
	const char *older = "vec2 mainSound(float time) { return vec2(0.0); }";
	const char *broken = "vec2 mainSound(int samp, float time)\n{\n\treturn nothing;\n}";
	const char *image = "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }";
	struct Case {
		const char *what, *sound;
		ZelInteger block, rate;
		bool draws;
		const char *error;
	} cases[] = {
		{"a block", tone, 0, 44100, true, nullptr},
		{"a later block at another rate", tone, 30, 8000, true, nullptr},
		{"the older entry point", older, 1, 44100, true, nullptr},
		{"the largest block", tone, 4096, 192000, true, nullptr},
		{"a block past any sound's", tone, 4097, 44100, false, nullptr},
		{"no rate", tone, 0, 0, false, nullptr},
		{"no Sound pass", "", 0, 44100, false, nullptr},
		{"a pass that does not compile", broken, 0, 44100, false, "Sound: Line 3: error"},
		{"no entry point", image, 0, 44100, false, "Sound: the program defines no mainSound"},
	};
	{
		// The renderer's own objects and a texture of the size, made before counting.
		Instance *warm = zel_image_make_shadertoy_program__nodeInstanceInit(nullptr);
		ZelRetain(warm);
		ZelText text = ZelText_make(tone);
		ZelText_retain(text);
		ZelImage output = nullptr;
		zel_image_make_shadertoy_program__drawSoundBlock(&warm, text, nullptr, 0, 44100, NAN, &output);
		ZelText_release(text);
		ZelRetain(output);
		ZelRelease(output);
		zel_image_make_shadertoy_program__nodeInstanceFini(&warm);
		ZelRelease(warm);
	}
	size_t heapBefore = zel::heapTrackedCount();
	size_t texturesBefore = zel::gl::poolCounts().texturesRetained;
	Instance *instance = zel_image_make_shadertoy_program__nodeInstanceInit(nullptr);
	ZelRetain(instance);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ZelText text = ZelText_make(c.sound);
		ZelText_retain(text);
		ZelImage output = nullptr;
		zel_image_make_shadertoy_program__drawSoundBlock(&instance, text, nullptr, c.block, c.rate, NAN, &output);
		ZelRetain(output);
		EXPECT_EQ(output != nullptr, c.draws);
		if (output) {
			EXPECT_EQ(output->pixelsWide, 512u);
			EXPECT_EQ(output->pixelsHigh, 512u);
		}
		ZelRelease(output);
		const char *errors = zel_image_make_shadertoy_program__getAllCompileErrors(instance);
		if (c.error) {
			ASSERT_NE(errors, nullptr);
			EXPECT_NE(std::string(errors).find(c.error), std::string::npos) << errors;
		} else {
			EXPECT_EQ(errors, nullptr) << errors;
		}
		ZelText_release(text);
	}
	zel_image_make_shadertoy_program__nodeInstanceFini(&instance);
	ZelRelease(instance);
	EXPECT_EQ(zel::gl::poolCounts().texturesRetained, texturesBefore);
	EXPECT_EQ(zel::heapTrackedCount(), heapBefore);
}

}  // namespace
