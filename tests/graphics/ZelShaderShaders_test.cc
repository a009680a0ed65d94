// tests/graphics/ZelShaderShaders_test.cc: the built-in shaders built, linked and drawn by Mesa,
// their pictures checked by what they must show.
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"

// Puts the built-in shaders through two kinds of check. The table from makers() drives the general
// tests: each entry is made, uploaded for three primitive modes, rendered, and, where it offers
// points and lines, drawn by drawPrimitives() into a framebuffer of its own. The tests after that
// each take one kind of shader, render it through Picture and read single pixels at places where
// the shape or colour is known. Colours are compared as B, G, R, A bytes with premultiplied alpha,
// so opaque blue reads {255, 0, 0, 255}.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <functional>

using zel::test::bgra;
using zel::test::Held;

namespace {

const std::vector<ZelMesh_ElementAssemblyMethod> threeModes = {ZelMesh_Points, ZelMesh_IndividualLines,
	ZelMesh_IndividualTriangles};
const std::vector<ZelMesh_ElementAssemblyMethod> trianglesOnly = {ZelMesh_IndividualTriangles};

// Keeps the given order, which is the order of the gradient's colours. An empty initialiser gives
// an empty list, which the gradient test uses on purpose.
ZelList_ZelColor colorList(std::initializer_list<ZelColor> colors)
{
	ZelList_ZelColor list = ZelListCreate_ZelColor();
	for (ZelColor color : colors)
		ZelListAppendValue_ZelColor(list, color);
	return list;
}

// One row of the table. The name is the summary the made shader must report, and it is not a key:
// two makers share "Color Shader (Lit)" and two share "Image Shader (Lit)". The modes are those
// for which an upload must succeed; for the others it must fail.
struct Maker
{
	const char *name;
	std::function<ZelShader(ZelImage)> make;
	std::vector<ZelMesh_ElementAssemblyMethod> modes;
};

std::vector<Maker> makers()
{
	// The lambdas below capture these by value because they are called after this function has
	// returned. Capturing by reference would leave them with dangling colours.
	const ZelColor red{1, 0, 0, 1}, blue{0, 0, 1, 1};
	return {
		{"Circle Shader", [=](ZelImage) { return ZelShader_makeUnlitCircleShader(red, 0.5f); }, threeModes},
		{"Checkmark Shader", [=](ZelImage) { return ZelShader_makeUnlitCheckmarkShader(red); }, trianglesOnly},
		{"Rounded Rectangle Shader", [=](ZelImage) { return ZelShader_makeUnlitRoundedRectangleShader(red, 0.8f, 0.5f, 2); },
			trianglesOnly},
		{"Rounded Rectangle Track Shader",
			[=](ZelImage) { return ZelShader_makeUnlitRoundedRectangleTrackShader(red, blue, 0.8f, 0.5f, 1, true, 0.5f); },
			trianglesOnly},
		{"Color Shader (Lit)", [=](ZelImage) { return ZelShader_makeLitColorShader(red, blue, 0.5f); }, threeModes},
		{"Color Shader (Lit)", [=](ZelImage) { return ZelShader_make_ZelColor(red); }, threeModes},
		{"Image Shader (Lit)", [=](ZelImage image) { return ZelShader_makeLitImageShader(image, 1, blue, 0.5f); }, threeModes},
		{"Image Shader (Lit)", [=](ZelImage image) { return ZelShader_make_ZelImage(image); }, threeModes},
		{"Image Details Shader (Lit)",
			[=](ZelImage image) { return ZelShader_makeLitImageDetailsShader(image, 1, image, image); }, threeModes},
		{"Linear Gradient Shader",
			[=](ZelImage) {
				// The gradient and frosted glass makers take no arguments, so their values are set
				// here, before the tests upload or draw the shader.
				ZelShader shader = ZelShader_makeLinearGradientShader();
				ZelShader_setLinearGradientShaderValues(shader, colorList({red, blue}), ZelPoint2d{-1, 0}, ZelPoint2d{1, 0}, 1, 0.1f);
				return shader;
			},
			trianglesOnly},
		{"Radial Gradient Shader",
			[=](ZelImage) {
				ZelShader shader = ZelShader_makeRadialGradientShader();
				ZelShader_setRadialGradientShaderValues(shader, colorList({red, blue}), ZelPoint2d{0, 0}, 1, 16, 8, 0);
				return shader;
			},
			trianglesOnly},
		{"Frosted Glass Shader",
			[=](ZelImage) {
				ZelShader shader = ZelShader_makeFrostedGlassShader();
				ZelShader_setFrostedGlassShaderValues(shader, red, 1, ZelPoint2d{0, 0}, 0, 1, 1, 1, 3, 0.5f, 2, 2);
				return shader;
			},
			threeModes},
		{"Image Shader (Unlit)", [=](ZelImage image) { return ZelShader_makeUnlitImageShader(image, 1); }, threeModes},
		{"Color Shader (Unlit)", [=](ZelImage) { return ZelShader_makeUnlitColorShader(red); }, threeModes},
		{"Default Shader (Checkerboard)", [=](ZelImage) { return ZelShader_makeDefaultShader(); }, threeModes},
	};
}

TEST(BuiltInShaders, EveryMakerLinksForEveryModeItOffersAndDraws)
{
	Held image(ZelImage_makeColorImage(ZelColor{0.5f, 0.5f, 1, 1}, 4, 4));
	for (const Maker &maker : makers()) {
		Held shader(maker.make(*image));
		ASSERT_TRUE(shader.get()) << maker.name;
		// The summary is a string the caller owns, hence the free after the comparison.
		char *summary = ZelShader_getSummary(*shader);
		EXPECT_STREQ(summary, maker.name);
		free(summary);
		for (ZelMesh_ElementAssemblyMethod mode : {ZelMesh_Points, ZelMesh_IndividualLines, ZelMesh_IndividualTriangles}) {
			bool offered = std::find(maker.modes.begin(), maker.modes.end(), mode) != maker.modes.end();
			ZelShaderIssues issues;
			bool uploaded = false;
			ZelGlContext_perform([&](ZelGlContext context) { uploaded = ZelShader_upload(*shader, mode, context, &issues); });
			// Tested in both directions: a mode missing from the maker's list has to be refused,
			// so adding a program for a new mode also means extending that list.
			EXPECT_EQ(uploaded, offered) << maker.name << " mode " << mode;
			// Issues are expected when a mode is refused, so they count only for offered modes.
			// There, one issue of any sort is a failure, even if the upload succeeded.
			if (offered)
				for (const ZelShaderIssues::Issue &issue : issues.issues())
					ADD_FAILURE() << maker.name << " mode " << mode << ": " << issue.message;
		}
		// Comes after the uploads, so it also shows that a refused mode does not stop the shader
		// from drawing.
		Held drawn(ZelImageRenderer_render(*shader, 8, 8, ZelImageColorDepth_8));
		EXPECT_TRUE(drawn.get()) << maker.name;
	}
}

// Draws points or lines (x, y, s, t per vertex) through the shader's program for `mode` into
// a 32 × 32 framebuffer, with the camera uniforms at identity and primitives half the
// viewport wide. Returns its B, G, R, A bytes, bottom row first (empty on failure).
const int side = 32;
std::vector<uint8_t> drawPrimitives(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, const std::vector<float> &vertices)
{
	std::vector<uint8_t> pixels;
	ZelGlContext_perform([&](ZelGlContext context) {
		int32_t position = -1, textureCoordinate = -1;
		// Leaves only the lambda, before any GL object exists, so there is nothing to clean up and
		// the caller gets an empty vector.
		if (!ZelShader_getAttributeLocations(shader, mode, context, &position, nullptr, nullptr, nullptr, &textureCoordinate))
			return;
		std::vector<float> data;
		// Widens each vertex from four floats to eight: {0, 0, 0.5, 0.5} becomes position (0, 0,
		// 0, 1) and texture coordinate (0.5, 0.5, 0, 1). An incomplete group at the end is
		// dropped.
		for (size_t i = 0; i + 3 < vertices.size(); i += 4)
			data.insert(data.end(), {vertices[i], vertices[i + 1], 0, 1, vertices[i + 2], vertices[i + 3], 0, 1});
		GLuint texture = 0, framebuffer = 0, buffer = 0, vertexArray = 0;
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
		glBindTexture(GL_TEXTURE_2D, 0);
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		glViewport(0, 0, side, side);
		// Cleared to transparent, so an alpha of 0 in the result means that nothing visible was
		// drawn there.
		glClearColor(0, 0, 0, 0);
		glClear(GL_COLOR_BUFFER_BIT);
		glGenVertexArrays(1, &vertexArray);
		glBindVertexArray(vertexArray);
		glGenBuffers(1, &buffer);
		glBindBuffer(GL_ARRAY_BUFFER, buffer);
		glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);

		ZelGlProgram program{0, nullptr};
		if (ZelShader_activate(shader, mode, context, &program)) {
			// With identity matrices the vertex positions are already clip coordinates, so the
			// covered pixels can be worked out by hand.
			const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
			// A shader need not use every one of these uniforms. A location of -1 means that the
			// linked program has no such uniform, and it is skipped.
			for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
				if (GLint location = ZelGlProgram_getUniformLocation(program, name); location != -1)
					glUniformMatrix4fv(location, 1, GL_FALSE, identity);
			if (GLint location = ZelGlProgram_getUniformLocation(program, "aspectRatio"); location != -1)
				glUniform1f(location, 1);
			// Half a unit to each side in clip coordinates: a point at the origin spans -0.5 to
			// 0.5, which is pixels 8 to 23 of the 32.
			if (GLint location = ZelGlProgram_getUniformLocation(program, "primitiveHalfSize"); location != -1)
				glUniform1f(location, 0.5f);
			glEnableVertexAttribArray(static_cast<GLuint>(position));
			// A vertex is eight floats, so the stride is 32 bytes; the position starts at byte 0
			// and the texture coordinate at byte 16.
			glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, 32, nullptr);
			// Shaders that ignore the texture coordinate report -1 for it; only the position is
			// supplied then.
			if (textureCoordinate != -1) {
				glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
				glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE, 32,
					reinterpret_cast<const void *>(16));
			}
			// Any mode other than points is drawn as separate lines, so callers should pass only
			// these two modes. Dividing by eight floats gives the number of vertices.
			glDrawArrays(mode == ZelMesh_Points ? GL_POINTS : GL_LINES, 0, static_cast<GLsizei>(data.size() / 8));
			ZelShader_deactivate(shader, mode, context);
			// Sized only once the draw has been issued, so a non-empty result tells the caller
			// that activation worked.
			pixels.resize(side * side * 4);
			// Reads from the framebuffer still bound here, so it must come before the unbinding
			// below. A row is 128 bytes, a multiple of GL's default packing alignment of 4, so the
			// rows have no padding.
			glReadPixels(0, 0, side, side, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
		}
		// Runs even if activation failed, so the bindings return to 0 and the objects are freed on
		// that path too. The enabled attribute arrays belong to the vertex array and go with it.
		glBindVertexArray(0);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteVertexArrays(1, &vertexArray);
		glDeleteBuffers(1, &buffer);
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteTextures(1, &texture);
	});
	return pixels;
}

int alphaAt(const std::vector<uint8_t> &pixels, int x, int y)
{
	// Works only for pictures `side` pixels wide: (16, 16) gives (16 * 32 + 16) * 4 + 3 = 2115.
	// The at() call throws on an empty or short picture, so callers check the size first.
	return pixels.at(static_cast<size_t>(y * side + x) * 4 + 3);
}

TEST(BuiltInShaders, PointsAndLinesDrawAsSquaresAndBandsThroughTheGeometryStage)
{
	Held image(ZelImage_makeColorImage(ZelColor{0.5f, 0.5f, 1, 1}, 4, 4));
	for (const Maker &maker : makers()) {
		// Shaders with triangles only have no program for points or lines. Frosted glass shows
		// what is behind it, and nothing is behind it here, so its centre would be transparent.
		if (maker.modes.size() != 3 || std::string(maker.name) == "Frosted Glass Shader")
			continue;
		Held shader(maker.make(*image));
		std::vector<uint8_t> point = drawPrimitives(*shader, ZelMesh_Points, {0, 0, 0.5f, 0.5f});
		ASSERT_EQ(point.size(), static_cast<size_t>(side * side * 4)) << maker.name;
		// The square covers pixels 8 to 23 on both axes: (16, 16) is inside, (2, 16) is left of it
		// and (16, 29) is above it.
		EXPECT_GT(alphaAt(point, 16, 16), 0) << maker.name;
		EXPECT_EQ(alphaAt(point, 2, 16), 0) << maker.name;
		EXPECT_EQ(alphaAt(point, 16, 29), 0) << maker.name;

		// Runs along the middle from x = -0.5 to 0.5, pixels 8 to 24, with s going from 0 to 1, so
		// the same three pixels can be checked.
		std::vector<uint8_t> line = drawPrimitives(*shader, ZelMesh_IndividualLines, {-0.5f, 0, 0, 0.5f, 0.5f, 0, 1, 0.5f});
		ASSERT_EQ(line.size(), static_cast<size_t>(side * side * 4)) << maker.name;
		EXPECT_GT(alphaAt(line, 16, 16), 0) << maker.name;
		EXPECT_EQ(alphaAt(line, 2, 16), 0) << maker.name;
		EXPECT_EQ(alphaAt(line, 16, 29), 0) << maker.name;
	}

	// A sharp circle as a point: round within its square.
	Held circle(ZelShader_makeUnlitCircleShader(ZelColor{1, 1, 1, 1}, 1));
	std::vector<uint8_t> point = drawPrimitives(*circle, ZelMesh_Points, {0, 0, 0.5f, 0.5f});
	ASSERT_FALSE(point.empty());
	EXPECT_EQ(alphaAt(point, 16, 16), 255);
	// Pixel (9, 9) is inside the square but about 9.2 pixels from its centre, beyond the 8 of the
	// largest circle that fits.
	EXPECT_EQ(alphaAt(point, 9, 9), 0);
}

TEST(BuiltInShaders, EachMakerMakesANewShaderAndTheImageOnesNeedAnImage)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 1, 1));
	for (const Maker &maker : makers()) {
		// This maker hands out one shared shader, so two calls return the same pointer.
		if (std::string(maker.name) == "Default Shader (Checkerboard)")
			continue;
		Held a(maker.make(*image));
		Held b(maker.make(*image));
		EXPECT_NE(a.get(), b.get()) << maker.name;
	}
	ZelColor white{1, 1, 1, 1};
	// Each image parameter is tried as null on its own, so a check dropped for one of them shows
	// up.
	EXPECT_EQ(ZelShader_makeLitImageShader(nullptr, 1, white, 0.5f), nullptr);
	EXPECT_EQ(ZelShader_make_ZelImage(nullptr), nullptr);
	EXPECT_EQ(ZelShader_makeLitImageDetailsShader(*image, 1, nullptr, *image), nullptr);
	EXPECT_EQ(ZelShader_makeLitImageDetailsShader(*image, 1, *image, nullptr), nullptr);
	EXPECT_EQ(ZelShader_makeLitImageDetailsShader(nullptr, 1, *image, *image), nullptr);

	Held circle(ZelShader_makeUnlitCircleShader(white, 1));
	EXPECT_EQ(ZelShader_getObjectScale(*circle), 0.5f);
	Held checkmark(ZelShader_makeUnlitCheckmarkShader(white));
	EXPECT_EQ(ZelShader_getObjectScale(*checkmark), 1.f);
	Held glass(ZelShader_makeFrostedGlassShader());
	EXPECT_TRUE(ZelShader_getNeedsFramebuffer(*glass));
}

// A rendered picture, read by texture-space position (0…1 on both axes).
struct Picture
{
	Picture(ZelShader shader, uint32_t width, uint32_t height)
		: width(width), height(height), image(ZelImageRenderer_render(shader, width, height, ZelImageColorDepth_8)),
		  pixels(bgra(*image))
	{
	}
	// B, G, R, A at the pixel nearest (s, t).
	std::vector<int> at(double s, double t) const
	{
		// The scaled position is cut down to a whole pixel and capped at the last one, so 1.0 is
		// valid: at width 64, 0.3 gives pixel 19 and 1.0 gives 63. Positions must not be negative.
		size_t x = std::min<size_t>(static_cast<size_t>(s * width), width - 1);
		size_t y = std::min<size_t>(static_cast<size_t>(t * height), height - 1);
		size_t i = (y * width + x) * 4;
		// A picture with too few bytes yields an empty vector, so a caller that indexes the result
		// relies on the render having worked.
		if (pixels.size() < i + 4)
			return {};
		return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
	}
	// The order matters: pixels is filled from image in the constructor, so image has to be
	// declared before it.
	uint32_t width, height;
	Held<ZelImage> image;
	std::vector<uint8_t> pixels;
};

TEST(BuiltInShaders, ACircleIsOpaqueAtItsCentreAndTransparentAtTheCorners)
{
	// Fully soft, it fades from the very centre, so the centre pixel is only nearly opaque.
	for (float sharpness : {0.f, 0.5f, 1.f}) {
		Held shader(ZelShader_makeUnlitCircleShader(ZelColor{0, 1, 0, 1}, sharpness));
		Picture picture(*shader, 32, 32);
		std::vector<int> centre = picture.at(0.5, 0.5);
		EXPECT_GE(centre[3], sharpness > 0 ? 255 : 240) << sharpness;
		// Full green premultiplied by alpha equals alpha, at any coverage.
		EXPECT_EQ(centre[1], centre[3]) << sharpness;
		for (auto [s, t] : {std::pair{0., 0.}, {1., 0.}, {0., 1.}, {1., 1.}})
			EXPECT_EQ(picture.at(s, t)[3], 0) << sharpness;
	}
	// Fully sharp, the edge is a quarter of the way out: inside at 0.3 of the width from the
	// centre's left, outside beyond.
	Held sharp(ZelShader_makeUnlitCircleShader(ZelColor{0, 1, 0, 1}, 1));
	Picture picture(*sharp, 64, 64);
	// At 64 pixels, 0.3 is pixel 19, whose centre is 0.195 of the width from the middle and inside
	// the 0.25 edge. For 0.2 it is pixel 12, 0.305 away and outside.
	EXPECT_EQ(picture.at(0.3, 0.5)[3], 255);
	EXPECT_EQ(picture.at(0.2, 0.5)[3], 0);
}

TEST(BuiltInShaders, RoundedRectanglesFillTheMiddleHalfAndRoundTheirCorners)
{
	Held shader(ZelShader_makeUnlitRoundedRectangleShader(ZelColor{1, 0, 0, 1}, 1, 1, 1));
	Picture picture(*shader, 64, 64);
	EXPECT_EQ(picture.at(0.5, 0.5), (std::vector<int>{0, 0, 255, 255}));
	// The middle half runs from 0.25 to 0.75 on both axes, so 0.3 and 0.7 are inside while 0.2 and
	// 0.8 are outside.
	EXPECT_EQ(picture.at(0.3, 0.5)[3], 255);
	EXPECT_EQ(picture.at(0.5, 0.7)[3], 255);
	EXPECT_EQ(picture.at(0.2, 0.5)[3], 0);
	EXPECT_EQ(picture.at(0.5, 0.8)[3], 0);
	// Round: the very corner of the middle half is cut off.
	EXPECT_EQ(picture.at(0.26, 0.26)[3], 0);

	// The track: active colour up to the progress, the background after it.
	Held track(ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor{0, 0, 1, 1}, ZelColor{0, 1, 0, 1}, 1, 0.2f, 1, true, 0.5f));
	Picture trackPicture(*track, 64, 64);
	EXPECT_EQ(trackPicture.at(0.35, 0.5), (std::vector<int>{0, 255, 0, 255}));
	EXPECT_EQ(trackPicture.at(0.65, 0.5), (std::vector<int>{255, 0, 0, 255}));
	Held vertical(ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor{0, 0, 1, 1}, ZelColor{0, 1, 0, 1}, 1, 0.2f, 1, false, 0.5f));
	Picture verticalPicture(*vertical, 64, 64);
	// With false in place of true the progress runs along t, starting from its low end.
	EXPECT_EQ(verticalPicture.at(0.5, 0.35), (std::vector<int>{0, 255, 0, 255}));
	EXPECT_EQ(verticalPicture.at(0.5, 0.65), (std::vector<int>{255, 0, 0, 255}));
}

TEST(BuiltInShaders, ACheckmarkIsFilledInsideOutlinedAndClearOutside)
{
	Held shader(ZelShader_makeUnlitCheckmarkShader(ZelColor{0, 0, 1, 1}));
	Picture picture(*shader, 128, 128);
	EXPECT_EQ(picture.at(0.37, 0.3), (std::vector<int>{255, 0, 0, 255}));
	EXPECT_EQ(picture.at(0.6, 0.6), (std::vector<int>{255, 0, 0, 255}));
	EXPECT_EQ(picture.at(0.1, 0.1)[3], 0);
	EXPECT_EQ(picture.at(0.8, 0.3)[3], 0);
	EXPECT_EQ(picture.at(0.37, 0.9)[3], 0);
	// On an edge, between (0.37, 0.1) and (1, 0.72): the black outline.
	std::vector<int> edge = picture.at(0.685, 0.41);
	EXPECT_EQ(edge[3], 255);
	EXPECT_LT(edge[0], 128);
}

TEST(BuiltInShaders, GradientStripsHoldSixteenPixelsPerStep)
{
	Held shader(ZelShader_makeLinearGradientShader());
	ZelColor black{0, 0, 0, 1}, white{1, 1, 1, 1};
	ZelShader_setLinearGradientShaderValues(*shader, colorList({white}), ZelPoint2d{-1, 0}, ZelPoint2d{1, 0}, 1, 0);
	// Stops the test here if the setter left no strip, since the next line reads through the
	// pointer.
	ASSERT_TRUE(ZelShader_getUniform_ZelImage(*shader, "gradientStrip"));
	EXPECT_EQ(ZelShader_getUniform_ZelImage(*shader, "gradientStrip")->pixelsWide, 1u);
	Picture one(*shader, 16, 4);
	EXPECT_EQ(one.at(0, 0.5), (std::vector<int>{255, 255, 255, 255}));
	EXPECT_EQ(one.at(1, 0.5), (std::vector<int>{255, 255, 255, 255}));

	// No colours: one transparent one, which draws nothing.
	ZelShader_setLinearGradientShaderValues(*shader, colorList({}), ZelPoint2d{-1, 0}, ZelPoint2d{1, 0}, 1, 0);
	EXPECT_EQ(ZelShader_getUniform_ZelImage(*shader, "gradientStrip")->pixelsWide, 1u);
	EXPECT_EQ(Picture(*shader, 4, 4).at(0.5, 0.5)[3], 0);

	// Black to white, left to right, and half-transparent colours premultiplied in the strip.
	ZelShader_setLinearGradientShaderValues(*shader, colorList({black, white, ZelColor{1, 0, 0, 0.5f}}), ZelPoint2d{-1, 0},
		ZelPoint2d{1, 0}, 1, 0);
	// Borrowed from the uniform, not held. The next call that sets the gradient values replaces
	// the strip, so this pointer must not be used after that.
	ZelImage strip = ZelShader_getUniform_ZelImage(*shader, "gradientStrip");
	// Sixteen pixels per step plus one for the last colour: two steps give 2 * 16 + 1 = 33, and a
	// single colour gives 1. The second colour therefore sits exactly at pixel 16.
	EXPECT_EQ(strip->pixelsWide, 33u);
	std::vector<uint8_t> stripPixels = bgra(strip);
	EXPECT_EQ(std::vector<int>(stripPixels.begin() + 16 * 4, stripPixels.begin() + 17 * 4), (std::vector<int>{255, 255, 255, 255}));
	// Red at alpha 0.5 is stored premultiplied, and 0.5 * 255 = 127.5 is cut down to 127 in both
	// red and alpha.
	EXPECT_EQ(std::vector<int>(stripPixels.end() - 4, stripPixels.end()), (std::vector<int>{0, 0, 127, 127}));

	ZelShader_setLinearGradientShaderValues(*shader, colorList({black, white}), ZelPoint2d{-1, 0}, ZelPoint2d{1, 0}, 1, 0);
	Picture ramp(*shader, 64, 4);
	int previous = -1;
	for (int x = 0; x < 64; ++x) {
		// The half puts each sample in the middle of its pixel, so every column is read exactly
		// once. Starting from -1 lets the first value be 0.
		int value = ramp.at((x + 0.5) / 64, 0.5)[2];
		EXPECT_GE(value, previous) << x;
		previous = value;
	}
	EXPECT_LE(ramp.at(0, 0.5)[2], 8);
	EXPECT_GE(ramp.at(1, 0.5)[2], 247);

	// Radial: the first colour at the centre, the last one beyond the radius.
	Held radial(ZelShader_makeRadialGradientShader());
	ZelShader_setRadialGradientShaderValues(*radial, colorList({white, black}), ZelPoint2d{0, 0}, 1, 32, 32, 0);
	Picture rings(*radial, 32, 32);
	EXPECT_GE(rings.at(0.5, 0.5)[2], 247);
	EXPECT_LE(rings.at(0, 0)[2], 8);
	EXPECT_GT(rings.at(0.5, 0.5)[2], rings.at(0.6, 0.5)[2]);
}

TEST(BuiltInShaders, LitColoursKeepTheirHueAndAlpha)
{
	Held shader(ZelShader_makeLitColorShader(ZelColor{1, 0, 0, 1}, ZelColor{1, 1, 1, 1}, 0));
	Picture picture(*shader, 8, 8);
	std::vector<int> pixel = picture.at(0.5, 0.5);
	EXPECT_EQ(pixel[3], 255);
	// The exact shade depends on the lighting, so only the alpha is checked exactly; the colour is
	// checked by its order and rough level.
	EXPECT_GT(pixel[2], 128);
	EXPECT_GT(pixel[2], pixel[1]);

	Held image(ZelImage_makeColorImage(ZelColor{0, 0, 1, 1}, 2, 2));
	Held lit(ZelShader_makeLitImageShader(*image, 0.5f, ZelColor{0, 0, 0, 0}, 0));
	std::vector<int> litPixel = Picture(*lit, 8, 8).at(0.5, 0.5);
	EXPECT_EQ(litPixel[3], 128);
	EXPECT_GT(litPixel[0], 32);
	EXPECT_EQ(litPixel[2], 0);
}

TEST(BuiltInShaders, FrostedGlassOverNothingShowsNothing)
{
	// No colorBuffer image is set, so even an opaque white tint must leave all four bytes at 0.
	// The iteration counts include zero and a negative one, which must still give a shader that
	// draws.
	for (ZelInteger iterations : {-1, 0, 3}) {
		Held shader(ZelShader_makeFrostedGlassShader());
		ZelShader_setFrostedGlassShaderValues(*shader, ZelColor{1, 1, 1, 1}, 1, ZelPoint2d{0, 0}, 0, 1, 1, 1, 2, 0.5f, 2,
			iterations);
		Picture picture(*shader, 8, 8);
		EXPECT_EQ(picture.at(0.5, 0.5), (std::vector<int>{0, 0, 0, 0})) << iterations;
	}
}

TEST(BuiltInShaders, FrostedGlassTintsWhatIsBehindItAndKeepsItsAlpha)
{
	// What is behind: half-transparent orange (premultiplied in the image), uniform, so the
	// noise can't move anything.
	Held behind(ZelImage_makeColorImage(ZelColor{1, 0.5f, 0, 0.5f}, 8, 8));
	Held shader(ZelShader_makeFrostedGlassShader());
	ZelShader_setFrostedGlassShaderValues(*shader, ZelColor{1, 1, 1, 1}, 0.5f, ZelPoint2d{0.3f, 0}, 2, 5, 0.5f, 1, 4, 0.5f,
		2, 3);
	// Supplies by hand the picture of what lies behind the glass, which the shader samples through
	// this uniform.
	ZelShader_setUniform_ZelImage(*shader, "colorBuffer", *behind);
	std::vector<int> pixel = Picture(*shader, 8, 8).at(0.5, 0.5);
	ASSERT_EQ(pixel.size(), 4u);
	EXPECT_NEAR(pixel[3], 128, 2);
	EXPECT_NEAR(pixel[2], 64, 2);  // red: 1 × brightness 0.5 × alpha 0.5
	// Green is 0.5 × brightness 0.5 × alpha 0.5, which is 0.125 * 255, or about 32.
	EXPECT_NEAR(pixel[1], 32, 2);
	EXPECT_EQ(pixel[0], 0);
}

}
