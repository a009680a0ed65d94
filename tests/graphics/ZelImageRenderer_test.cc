// tests/graphics/ZelImageRenderer_test.cc
#include "platform/ZelGlContext.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"

// Draws shaders into images through ZelImageRenderer and checks the pixels, the logged text and
// the use of GL. Most tests build a shader, render a tiny image and read it back with bgra(), so
// expected bytes run blue, green, red, alpha. The failure tests capture stderr around the call,
// because the reason for a refused draw reaches them as logged text beside a null or zero result.
// The GL context is shared by the whole process, so a test that makes GL objects of its own works
// inside ZelGlContext_perform and clears up there.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using zel::test::bgra;
using zel::test::Held;

namespace {

TEST(ImageRenderer, AZeroSizeGivesNoImageWithoutTouchingGl)
{
	Held shader(ZelShader_makeUnlitColorShader(ZelColor{1, 0, 0, 1}));
	// Read after the shader exists, so GL work done in making the shader cannot disturb the
	// comparison at the end.
	uint64_t before = zel::gl::performCount();
	EXPECT_EQ(ZelImageRenderer_render(*shader, 0, 4, ZelImageColorDepth_8), nullptr);
	EXPECT_EQ(ZelImageRenderer_draw(ZelImageRenderer_make(), *shader, 4, 0, ZelImageColorDepth_8), nullptr);
	// The internal form returns a texture name instead of an image, so its empty result is 0.
	EXPECT_EQ(ZelImageRenderer_draw_internal(*shader, 0, 0, ZelImageColorDepth_8, true, false, 0), 0u);
	EXPECT_EQ(zel::gl::performCount(), before);
}

TEST(ImageRenderer, ASourceThatDoesNotCompileGivesNoImageAndLogsTheCompileLog)
{
	Held shader(ZelShader_make("broken"));
	// The semicolon after vec4(1.) is left out on purpose: this is the syntax error the log must
	// quote.
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, nullptr, nullptr,
		"#version 120\nvoid main() { gl_FragColor = vec4(1.) }");
	testing::internal::CaptureStderr();
	ZelImage image = ZelImageRenderer_render(*shader, 4, 4, ZelImageColorDepth_8);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(image, nullptr);
	EXPECT_THAT(log, HasSubstr("the fragment shader didn't compile"));
	EXPECT_THAT(log, HasSubstr("syntax error"));
	EXPECT_THAT(log, HasSubstr("Error: Failed to get attribute locations."));
	// A null shader gives a null image as well.
	EXPECT_EQ(ZelImageRenderer_render(nullptr, 4, 4, ZelImageColorDepth_8), nullptr);
}

TEST(ImageRenderer, AShaderWithAspectAndViewportUniformsDrawsThem)
{
	Held shader(ZelShader_make("viewport"));
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, nullptr, nullptr,
		"#version 120\nuniform vec2 viewportSize; uniform float aspectRatio;\n"
		"void main() { gl_FragColor = vec4(viewportSize.x / 255., viewportSize.y / 255., aspectRatio / 4., 1.); }");
	// At 8 × 4 the aspect ratio is 2, so blue is 2 / 4 = 0.5, stored as 128; green is the height 4
	// and red the width 8.
	Held image(ZelImageRenderer_render(*shader, 8, 4, ZelImageColorDepth_8));
	std::vector<uint8_t> pixels = bgra(*image);
	ASSERT_FALSE(pixels.empty());
	EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{128, 4, 8, 255}));
}

// The alpha a program writes is kept by render and never reaches renderOpaque's image, at
// every depth; its colour is the same in both.
TEST(ImageRenderer, RenderOpaqueIgnoresTheAlphaTheProgramWrites)
{
	Held shader(ZelShader_make("translucent"));
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, nullptr, nullptr,
		"#version 120\nvoid main() { gl_FragColor = vec4(0.2, 0.4, 0.6, 0.25); }");
	// Expected BGRA bytes are 0.6 × 255 = 153, 102 and 51, and alpha 0.25 × 255 = 63.75, rounded
	// to 64. The colour is not multiplied by the alpha the program wrote.
	for (ZelImageColorDepth depth : {ZelImageColorDepth_8, ZelImageColorDepth_16, ZelImageColorDepth_32}) {
		Held kept(ZelImageRenderer_render(*shader, 4, 2, depth));
		Held opaque(ZelImageRenderer_renderOpaque(*shader, 4, 2, depth));
		std::vector<uint8_t> keptPixels = bgra(*kept), opaquePixels = bgra(*opaque);
		// The sizes are checked first because the loop below indexes both vectors with the same
		// offsets.
		ASSERT_EQ(keptPixels.size(), 4u * 2 * 4) << depth;
		ASSERT_EQ(opaquePixels.size(), keptPixels.size()) << depth;
		EXPECT_EQ(std::vector<uint8_t>(keptPixels.begin(), keptPixels.begin() + 4), (std::vector<uint8_t>{153, 102, 51, 64}))
			<< depth;
		for (size_t i = 0; i < opaquePixels.size(); i += 4) {
			EXPECT_EQ(std::vector<uint8_t>(opaquePixels.begin() + i, opaquePixels.begin() + i + 3),
				std::vector<uint8_t>(keptPixels.begin() + i, keptPixels.begin() + i + 3)) << depth;
			EXPECT_EQ(opaquePixels[i + 3], 255) << depth << " at byte " << i;
		}
	}
}

TEST(ImageRenderer, AnOutputThatCannotBeDrawnIntoIsReportedAndNothingIsDrawn)
{
	Held shader(ZelShader_makeUnlitColorShader(ZelColor{1, 0, 0, 1}));
	// A texture name without storage: the framebuffer is incomplete with it attached.
	GLuint texture = 0;
	// glGenTextures reserves a name and nothing more; storage would come from a later
	// glTexImage2D.
	ZelGlContext_perform([&](ZelGlContext) { glGenTextures(1, &texture); });
	ASSERT_NE(texture, 0u);
	testing::internal::CaptureStderr();
	uint32_t drawn = ZelImageRenderer_draw_internal(*shader, 4, 4, ZelImageColorDepth_8, false, false, texture);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(drawn, 0u);
	EXPECT_THAT(log, HasSubstr("the framebuffer with the output texture can't be drawn into"));
	ZelGlContext_perform([&](ZelGlContext) {
		// The caller's texture is left to the caller, and no framebuffer stays bound.
		GLint bound = -1;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
		EXPECT_EQ(bound, 0);
		// Deleted inside the context, since a texture name means something only where it was
		// generated.
		glDeleteTextures(1, &texture);
	});
	// The next draw is unaffected.
	Held image(ZelImageRenderer_render(*shader, 2, 2, ZelImageColorDepth_8));
	EXPECT_EQ(bgra(*image), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
}

// The driver's compiler recurses once per operator: a sum of 32 768 terms goes deeper than a
// thread's ordinary 8 MiB stack, and must still compile when drawn from such a thread.
TEST(ImageRenderer, ALongSumCompilesOnAThreadWithAnOrdinaryStack)
{
	const int terms = 32768;
	// Unique to this run: the driver's on-disk cache of compiled programs would otherwise
	// answer the second run without compiling anything.
	std::string source = "#version 120\n// run " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())
		+ "\nuniform float a;\nvoid main() { float x = 0.0";
	for (int i = 0; i < terms; ++i)
		source += " + a";
	source += "; gl_FragColor = vec4(x, 0.0, 0.0, 1.0); }\n";
	Held shader(ZelShader_make("long sum"));
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, nullptr, nullptr, source.c_str());
	// Each term is 0.5 / 32768, so the whole sum is 0.5 and red lands at 127.5; the check below
	// accepts a rounding either way.
	ZelShader_setUniform_ZelReal(*shader, "a", 0.5 / terms);

	std::vector<uint8_t> pixels;
	// A plain std::thread gets the default stack size, which is the condition under test. The join
	// comes before pixels is read, so the two threads do not touch it at once.
	std::thread drawing([&] {
		Held image(ZelImageRenderer_render(*shader, 2, 2, ZelImageColorDepth_8));
		pixels = bgra(*image);
	});
	drawing.join();
	ASSERT_EQ(pixels.size(), 16u);
	EXPECT_NEAR(pixels[2], 128, 1);
	EXPECT_EQ(pixels[3], 255);
}

TEST(ImageRendererDeathTest, ACrashWhileCompilingSaysSo)
{
	// The threadsafe style runs the test binary afresh for the child instead of continuing from a
	// bare fork, which would carry over locks held by threads that do not exist in the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// raise signals the calling thread, so the fault arises on the compile thread itself, as a
	// crash in the driver's compiler would.
	EXPECT_DEATH(ZelGlContext_perform([](ZelGlContext) { zel::gl::runOnCompileThread([] { raise(SIGSEGV); }); }),
		"crashed while compiling or linking a shader program");
}

// Each thread draws its own colour and reads it back, many times, all at once.
class ConcurrentRendering : public testing::TestWithParam<int> {};

TEST_P(ConcurrentRendering, EveryThreadGetsItsOwnPixels)
{
	int threadCount = GetParam();
	// Shared by the threads, hence atomic. A bad round adds one, whether its size or one of its
	// pixels is wrong.
	std::atomic<int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < threadCount; ++t) {
		threads.emplace_back([t, &wrong] {
			// With at most 8 threads the highest level is 20 + 7 × 25 = 195, which fits a byte; a
			// larger thread count must keep it under 256.
			uint8_t level = static_cast<uint8_t>(20 + t * 25);
			for (int round = 0; round < 6; ++round) {
				ZelColor color{level / 255.f, 1 - level / 255.f, round / 255.f, 1};
				Held image(ZelImage_makeColorImage(color, static_cast<uint64_t>(3 + t), 5));
				// Odd rounds flip the copy. The image is one solid colour, so the expected pixels
				// stay the same.
				Held copy(ZelImage_makeCopy(*image, round % 2 == 1));
				std::vector<uint8_t> pixels = bgra(*copy);
				if (pixels.size() != static_cast<size_t>(3 + t) * 5 * 4) {
					++wrong;
					continue;
				}
				// For t = 2 the level is 70, so in round 3 each pixel must be 3, 185, 70, 255.
				// Another thread's pixels would differ in green and red.
				for (size_t i = 0; i < pixels.size(); i += 4)
					if (pixels[i] != round || pixels[i + 1] != 255 - level || pixels[i + 2] != level || pixels[i + 3] != 255) {
						++wrong;
						break;
					}
			}
		});
	}
	// The threads hold a reference to wrong, and destroying a joinable std::thread ends the
	// process, so all are joined before the count is read.
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ConcurrentRendering, testing::Values(1, 2, 8));

}
