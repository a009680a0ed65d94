// tests/graphics/ZelShader_test.cc: shaders compiled and drawn by Mesa.
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"

// Tests the life of a shader: storing uniforms, building a program per primitive mode, activation,
// and finally release or lookup by pointer. Most tests write a small fragment stage that turns the
// value under test into a colour, build it with shaderWithFragment() and compare the bytes from
// firstPixel(). Since those are in B, G, R, A order, the first component of gl_FragColor is the
// third byte. Tests about building call ZelShader_upload themselves inside ZelGlContext_perform
// and then ask the shader what it has compiled.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using testing::HasSubstr;
using zel::test::bgra;
using zel::test::Held;

namespace {

const char *const passThroughVertex =
	"#version 120\nattribute vec4 position; attribute vec4 textureCoordinate; varying vec4 fragmentTextureCoordinate;"
	" void main() { fragmentTextureCoordinate = textureCoordinate; gl_Position = position; }";

ZelShader shaderWithFragment(const char *name, const char *fragment)
{
	// Only separate triangles get a program, the mode firstPixel() relies on. The new shader is
	// returned without being held, so the caller has to hold it.
	ZelShader shader = ZelShader_make(name);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, passThroughVertex, nullptr, fragment);
	return shader;
}

std::vector<uint8_t> firstPixel(ZelShader shader)
{
	// Each call renders, and so activates, the shader once; the frame counter test depends on
	// that. A failed render gives an empty vector instead of four bytes.
	Held image(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_8));
	std::vector<uint8_t> pixels = bgra(*image);
	if (pixels.size() < 4)
		return {};
	return std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4);
}

TEST(Shader, KeepsOneRecordPerUniformNameWithTheLaterValue)
{
	Held shader(shaderWithFragment("uniforms", "#version 120\nuniform float level; void main() { gl_FragColor = vec4(level, 0., 0., 1.); }"));
	ZelShader_setUniform_ZelInteger(*shader, "level", 3);
	ZelShader_setUniform_ZelReal(*shader, "unused", 1);
	ZelShader_setUniform_ZelReal(*shader, "level", 0.4);
	// The two settings of level share one record, and unused is the second. The program has no
	// uniform of that name, which must not stop the drawing. The later value shows in red: 0.4 *
	// 255 = 102.
	EXPECT_EQ(zel::shaderUniformCount(*shader), 2u);
	EXPECT_EQ(firstPixel(*shader), (std::vector<uint8_t>{0, 0, 102, 255}));

	// A reference value replaced by a plain one is let go of.
	ZelImage image = ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 1, 1);
	// The image is not held by the test, so the uniform alone keeps it alive, and replacing the
	// value must end its life.
	ZelShader_setUniform_ZelImage(*shader, "unused", image);
	ZelShader_setUniform_ZelReal(*shader, "unused", 2);
	EXPECT_FALSE(zel::isLiveImage(image));
}

TEST(Shader, PushesPointColorMatrixAndListUniforms)
{
	Held shader(shaderWithFragment("types",
		"#version 120\nuniform vec2 p; uniform vec4 c; uniform mat2 m; uniform float values[3]; uniform int on;\n"
		"void main() { gl_FragColor = vec4((m * p).x, c.g, values[2], on == 1 ? 1. : 0.); }"));
	ZelShader_setUniform_ZelPoint2d(*shader, "p", ZelPoint2d{0.2f, 0.4f});
	// Swaps the two components, so m * p is (0.4, 0.2). The matrix is symmetric and reads the same
	// by rows or by columns.
	const float swap[4] = {0, 1, 1, 0};
	ZelShader_setUniform_mat2(*shader, "m", swap);
	// Premultiplied on the way in: green arrives as 0.8 * 0.5 = 0.4, byte 102. The last list
	// value, 0.6, gives 153.
	ZelShader_setUniform_ZelColor(*shader, "c", ZelColor{0, 0.8f, 0, 0.5f});
	ZelList_ZelReal values = ZelListCreate_ZelReal();
	for (double v : {0.1, 0.2, 0.6})
		ZelListAppendValue_ZelReal(values, v);
	ZelShader_setUniform_ZelList_ZelReal(*shader, "values", values);
	ZelShader_setUniform_ZelBoolean(*shader, "on", 1);
	// B = values[2], G = premultiplied c.g, R = (m * p).x = p.y.
	EXPECT_EQ(firstPixel(*shader), (std::vector<uint8_t>{153, 102, 102, 255}));
}

TEST(Shader, RebuildsWhenAnImageUniformChangesToARectangleTexture)
{
	Held flat(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 2, 2));
	Held rectangle(ZelImage_makeGlTextureRectangleCopy(*flat));
	ASSERT_NE(*rectangle, nullptr);
	Held shader(ZelShader_makeUnlitImageShader(*flat, 1));
	bool uploaded = false;
	ZelGlContext_perform([&](ZelGlContext context) { uploaded = ZelShader_upload(*shader, ZelMesh_IndividualTriangles, context, nullptr); });
	EXPECT_TRUE(uploaded);
	EXPECT_EQ(zel::shaderCompiledTextureTarget(*shader, "texture"), static_cast<uint32_t>(GL_TEXTURE_2D));

	ZelShader_setUniform_ZelImage(*shader, "texture", *rectangle);
	// The sampler type is fixed when a program is compiled, so the one built for a 2D texture
	// cannot read a rectangle texture. This second upload has to notice the new target and build
	// again.
	ZelGlContext_perform([&](ZelGlContext context) { uploaded = ZelShader_upload(*shader, ZelMesh_IndividualTriangles, context, nullptr); });
	EXPECT_TRUE(uploaded);
	EXPECT_EQ(zel::shaderCompiledTextureTarget(*shader, "texture"), static_cast<uint32_t>(GL_TEXTURE_RECTANGLE_ARB));
}

TEST(Shader, ActivationForAModeWithoutAProgramLogsAndLeavesTheShaderUnlocked)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 2, 2));
	Held shader(ZelShader_makeUnlitAlphaPassthruImageShader(*image, false));
	// Starts as true, so the check below proves that the refused activation really returned false.
	bool activated = true;
	testing::internal::CaptureStderr();
	ZelGlContext_perform([&](ZelGlContext context) {
		ZelGlProgram program{};
		activated = ZelShader_activate(*shader, ZelMesh_Points, context, &program);
	});
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
		HasSubstr("Error: 'Image Shader (Unlit, AlphaPassthru)' doesn't have a program for inputPrimitiveMode 'points'."));
	EXPECT_FALSE(activated);
	// Would wait for ever on a shader left locked.
	ZelShader_setUniform_ZelReal(*shader, "alpha", 1);
	// The separate-triangle program must still draw after the failed activation for points.
	EXPECT_NE(firstPixel(*shader), std::vector<uint8_t>{});
}

TEST(Shader, TimeDeltaAndFrameIndexAdvanceWithEachActivation)
{
	Held shader(shaderWithFragment("counters",
		"#version 120\nuniform float TIMEDELTA; uniform int FRAMEINDEX; uniform vec4 DATE;\n"
		"void main() { gl_FragColor = vec4(float(FRAMEINDEX) / 255., TIMEDELTA > 0.005 ? 1. : 0., DATE.x > 2000. ? 1. : 0., 1.); }"));
	for (uint8_t frame = 0; frame < 3; ++frame) {
		// Twenty milliseconds is well over the 0.005 s that the fragment stage tests for. The
		// first frame has to pass too, although no activation came before it.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		EXPECT_EQ(firstPixel(*shader), (std::vector<uint8_t>{255, 255, frame, 255})) << "frame " << int(frame);
	}
	// Frames 0, 1 and 2 have been drawn, so the stored index is already that of the next one.
	EXPECT_EQ(zel::shaderFrameIndex(*shader), 3u);
}

TEST(Shader, NoiseTexturesAreBoundForShadersThatAskForThem)
{
	// The coordinate 0.5 / 256 is the centre of the first texel of a 256-texel side, so neighbours
	// don't blend in. The gradient's -1 is stored as byte 0 and appears in green.
	Held shader(shaderWithFragment("noise",
		"#version 120\nuniform sampler2D perlinTexture; uniform sampler2D gradTexture;\n"
		"void main() { gl_FragColor = vec4(texture2D(perlinTexture, vec2(0.5 / 256.)).a, texture2D(gradTexture, vec2(0.5 / 256.)).a, 0., 1.); }"));
	// Row 0, column 0: k = P[P[0]] = P[151] = 17; alpha of the Perlin texel is k, and of the
	// gradient texel the fourth component of G4[17] (zero in third place, signs + + −): −1.
	EXPECT_EQ(firstPixel(*shader), (std::vector<uint8_t>{0, 0, 17, 255}));
}

TEST(Shader, WithoutAFragmentStageItIsTransformFeedback)
{
	Held shader(ZelShader_make("feedback"));
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, passThroughVertex, nullptr, nullptr);
	bool uploaded = false;
	ZelGlContext_perform([&](ZelGlContext context) { uploaded = ZelShader_upload(*shader, ZelMesh_IndividualTriangles, context, nullptr); });
	EXPECT_TRUE(uploaded);
	// Asked only after the upload. The missing fragment stage is what makes the difference, and a
	// null shader answers false.
	EXPECT_TRUE(ZelShader_isTransformFeedback(*shader));

	Held drawing(ZelShader_makeUnlitColorShader(ZelColor{1, 1, 1, 1}));
	ZelGlContext_perform([&](ZelGlContext context) { uploaded = ZelShader_upload(*drawing, ZelMesh_IndividualTriangles, context, nullptr); });
	EXPECT_FALSE(ZelShader_isTransformFeedback(*drawing));
	EXPECT_FALSE(ZelShader_isTransformFeedback(nullptr));
}

TEST(Shader, ThreeModeShadersBuildAProgramForEveryPrimitive)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 2, 2));
	for (ZelShader made : {ZelShader_makeUnlitColorShader(ZelColor{1, 0, 0, 1}), ZelShader_makeUnlitImageShader(*image, 1),
			 ZelShader_makeDefaultShader()}) {
		Held shader(made);
		// A strip and a fan stand in for their families here: they must be served by the line and
		// triangle programs.
		for (ZelMesh_ElementAssemblyMethod mode : {ZelMesh_Points, ZelMesh_LineStrip, ZelMesh_TriangleFan}) {
			ZelShaderIssues issues;
			bool uploaded = false;
			ZelGlContext_perform([&](ZelGlContext context) { uploaded = ZelShader_upload(*shader, mode, context, &issues); });
			EXPECT_TRUE(uploaded) << ZelShader_getSummary(*shader) << " mode " << mode;
			for (const auto &issue : issues.issues())
				ADD_FAILURE() << issue.message;
		}
		// A point is expanded into a square, which takes two triangles.
		EXPECT_EQ(ZelShader_getExpectedOutputPrimitiveCount(*shader, ZelMesh_Points), 2u);
	}
}

TEST(Shader, TheDefaultShaderIsOneCheckerboardThatIsNeverFreed)
{
	ZelShader shader = ZelShader_makeDefaultShader();
	EXPECT_EQ(ZelShader_makeDefaultShader(), shader);
	// For an ordinary shader this pair would drop the last reference and free it, as the JSON test
	// below shows.
	ZelRetain(shader);
	ZelRelease(shader);
	EXPECT_TRUE(zel::isLiveShader(shader));
	char *summary = ZelShader_getSummary(shader);
	EXPECT_STREQ(summary, "Default Shader (Checkerboard)");
	free(summary);

	Held image(ZelImageRenderer_render(shader, 16, 16, ZelImageColorDepth_8));
	std::vector<uint8_t> pixels = bgra(*image);
	ASSERT_EQ(pixels.size(), 16u * 16 * 4);
	for (size_t i = 3; i < pixels.size(); i += 4)
		ASSERT_EQ(pixels[i], 255);
	// Neighbouring squares (2 pixels each at this size) differ; squares of one colour agree.
	auto at = [&](int x, int y) { return std::vector<uint8_t>(&pixels[(y * 16 + x) * 4], &pixels[(y * 16 + x) * 4 + 3]); };
	// Squares are 2 pixels wide here, so x = 0 and x = 2 fall in neighbouring ones. The first
	// square must be the light one.
	EXPECT_NE(at(0, 0), at(2, 0));
	EXPECT_GT(at(0, 0)[0], 200);
}

TEST(ShaderJson, PointersOnlyToLiveShadersAndTheDefaultForAnythingElse)
{
	ZelShader shader = ZelShader_makeUnlitColorShader(ZelColor{1, 1, 1, 1});
	// Gives the test a reference of its own, so that the release below ends the shader's life at a
	// known point. The lookup in between must not add a reference.
	ZelRetain(shader);
	char *text = ZelShader_getString(shader);
	EXPECT_EQ(ZelShader_makeFromString(text), shader);
	ZelRelease(shader);
	// The text still names the old address, but the shader is gone, so the lookup must return null
	// and not the stale pointer.
	EXPECT_EQ(ZelShader_makeFromString(text), nullptr);
	free(text);
	EXPECT_EQ(ZelShader_makeFromString("{\"pointer\":4096}"), nullptr);
	EXPECT_EQ(ZelShader_makeFromString("null"), nullptr);
	EXPECT_EQ(ZelShader_makeFromString("\"checkerboard\""), ZelShader_makeDefaultShader());
	// A null pointer becomes the default shader here, whereas the JSON text null above stays null.
	EXPECT_EQ(ZelShader_make_ZelShader(nullptr), ZelShader_makeDefaultShader());
	char *summary = ZelShader_getSummary(nullptr);
	EXPECT_STREQ(summary, "(no shader)");
	free(summary);
}

}
