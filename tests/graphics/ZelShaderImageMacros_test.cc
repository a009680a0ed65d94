// tests/graphics/ZelShaderImageMacros_test.cc: image macros rewritten as text, and a source that
// uses them compiled and drawn by Mesa for 2D and rectangle images.
#include "platform/ZelHeap.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"

// Checks the rewriting step first as plain text and then through a real build. The text tests go
// through expand(), which puts the given images into a fresh shader's uniforms, runs
// ZelShader_replaceImageMacros on a copy of the source and hands back the new text with the
// reported messages. Images supplies one picture in both texture targets, because the target of
// the image in a uniform decides which sampler and lookup are written. The last test draws with
// such a source and compares the pixels with those put in.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using testing::HasSubstr;
using testing::Not;
using zel::test::bgra;
using zel::test::Held;

namespace {

struct Expansion
{
	std::string text;
	std::vector<std::string> messages;
};

// Expands `source` for a shader whose uniforms hold the given images.
Expansion expand(const std::string &source, const std::vector<std::pair<const char *, ZelImage>> &images = {})
{
	Held shader(ZelShader_make("macros"));
	for (const auto &[name, image] : images)
		ZelShader_setUniform_ZelImage(*shader, name, image);
	Expansion expansion{source, {}};
	ZelShaderIssues issues;
	// The call takes the address of the pointer, so it can put another buffer in its place. The
	// text is therefore read back and freed through this same variable, which must hold a
	// malloc'ed string from the start.
	char *text = strdup(source.c_str());
	ZelShader_replaceImageMacros(*shader, &text, ZelShaderFile::Fragment, &issues);
	expansion.text = text;
	free(text);
	for (const ZelShaderIssues::Issue &issue : issues.issues()) {
		EXPECT_EQ(issue.stage, ZelShaderFile::Fragment);
		EXPECT_EQ(issue.lineNumber, ZelShaderIssues::NoLine);
		expansion.messages.push_back(issue.message);
	}
	return expansion;
}

struct Images
{
	Held<ZelImage> plain{ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 4, 2)};
	// Copied from plain, so plain has to stay declared above it: members are initialised in the
	// order of their declaration.
	Held<ZelImage> rectangle{ZelImage_makeGlTextureRectangleCopy(*plain)};
};

TEST(ImageMacros, PixelMacrosGainTheCompanionsAndTheSamplerOfTheImageTarget)
{
	Images images;
	// A null rectangle would be treated as a missing image and expanded as 2D, so the rectangle
	// cases would fail for the wrong reason.
	ASSERT_TRUE(images.rectangle.get());
	struct Case
	{
		const char *source;
		ZelImage image;
		// The whole text after expansion, placeholder line included. For IMG_PIXEL(img, p), the
		// name img gives _img_imgRect, _img_imgSize and _img_flip, inserted between the name and
		// the coordinate.
		const char *expected;
	} cases[] = {
		{"//uniform ZelImage img;\nIMG_PIXEL(img, p)", *images.plain,
			"uniform sampler2D img;\nVVSAMPLER_2DBYPIXEL(img, _img_imgRect, _img_imgSize, _img_flip, p)"},
		{"//uniform ZelImage img;\nIMG_NORM_PIXEL(img, uv)", *images.rectangle,
			"uniform sampler2DRect img;\nVVSAMPLER_2DRECTBYNORM(img, _img_imgRect, _img_imgSize, _img_flip, uv)"},
		{"//uniform ZelImage img;\nIMG_PIXEL(img, p)", *images.rectangle,
			"uniform sampler2DRect img;\nVVSAMPLER_2DRECTBYPIXEL(img, _img_imgRect, _img_imgSize, _img_flip, p)"},
		// White space between the name and the parenthesis.
		{"//uniform ZelImage img;\nIMG_PIXEL \t(img, p)", *images.plain,
			"uniform sampler2D img;\nVVSAMPLER_2DBYPIXEL \t(img, _img_imgRect, _img_imgSize, _img_flip, p)"},
		{"//uniform ZelImage img;\nIMG_THIS_PIXEL(img)", *images.plain, "uniform sampler2D img;\ntexture2D(img, isf_FragNormCoord)"},
		{"//uniform ZelImage img;\nIMG_THIS_NORM_PIXEL(img)", *images.rectangle,
			"uniform sampler2DRect img;\ntexture2DRect(img, isf_FragNormCoord)"},
		// A name without an image (or whose uniform holds none) is taken as 2D.
		{"//uniform ZelImage img;\nIMG_NORM_PIXEL(img, uv)", nullptr,
			"uniform sampler2D img;\nVVSAMPLER_2DBYNORM(img, _img_imgRect, _img_imgSize, _img_flip, uv)"},
		// The size needs no sampler: the placeholder stays commented out.
		{"//uniform ZelImage img;\nvec2 s = IMG_SIZE(img);", *images.plain, "//uniform ZelImage img;\nvec2 s = _img_imgSize;"},
		// The name is taken exactly as written, spaces and all.
		{"//uniform ZelImage img;\nIMG_SIZE( img)", nullptr, "//uniform ZelImage img;\n_ img_imgSize"},
	};
	for (const Case &c : cases) {
		Expansion expansion = expand(c.source, {{"img", c.image}});
		EXPECT_EQ(expansion.text, c.expected) << c.source;
		EXPECT_TRUE(expansion.messages.empty()) << c.source;
	}
}

TEST(ImageMacros, TwoImagesOfDifferentTargetsEachGetTheirOwnSampler)
{
	// One name is the start of the other, and the macros come in the opposite order to the
	// placeholders, so samplers must be matched by whole name and not by position.
	Images images;
	Expansion expansion = expand(
		"//uniform ZelImage a;\n//uniform ZelImage ab;\nvoid main() { gl_FragColor = IMG_NORM_PIXEL(ab, v) + IMG_THIS_PIXEL(a); }",
		{{"a", *images.plain}, {"ab", *images.rectangle}});
	EXPECT_EQ(expansion.text,
		"uniform sampler2D a;\nuniform sampler2DRect ab;\nvoid main() { gl_FragColor = "
		"VVSAMPLER_2DRECTBYNORM(ab, _ab_imgRect, _ab_imgSize, _ab_flip, v) + texture2D(a, isf_FragNormCoord); }");
	EXPECT_TRUE(expansion.messages.empty());
}

TEST(ImageMacros, SyntaxErrorsAndMissingImagesAreReportedAndTheRestIsStillExpanded)
{
	// No uniform is set here. The first IMG_PIXEL is followed by "=" and stays as it is; img has a
	// placeholder and passes silently as 2D; other has neither placeholder nor image, so it is
	// reported but still expanded as 2D.
	Expansion expansion = expand("float IMG_PIXEL = 1.;\n//uniform ZelImage img;\nIMG_PIXEL(img, p) IMG_PIXEL(other, q)");
	EXPECT_EQ(expansion.text,
		"float IMG_PIXEL = 1.;\nuniform sampler2D img;\nVVSAMPLER_2DBYPIXEL(img, _img_imgRect, _img_imgSize, _img_flip, p) "
		"VVSAMPLER_2DBYPIXEL(other, _other_imgRect, _other_imgSize, _other_flip, q)");
	EXPECT_EQ(expansion.messages,
		(std::vector<std::string>{"Syntax error in IMG_PIXEL: expected '('.", "Unknown image \"other\"."}));

	// An argument list that never closes is left for the compiler.
	Expansion unclosed = expand("IMG_THIS_PIXEL(img");
	EXPECT_EQ(unclosed.text, "IMG_THIS_PIXEL(img");
	EXPECT_EQ(unclosed.messages.size(), 1u);

	// IMG_SIZE without its parenthesis, or unclosed, is left alone.
	EXPECT_EQ(expand("IMG_SIZE (img) IMG_SIZE(img").text, "IMG_SIZE (img) IMG_SIZE(img");
}

TEST(ImageMacros, ThePlaceholderOfANameIsNotThatOfALongerName)
{
	// The longer name comes first, so a search that stopped at the prefix "img" would uncomment
	// the imgB line instead.
	Expansion expansion = expand("//uniform ZelImage imgB;\n//uniform ZelImage img;\nIMG_THIS_PIXEL(img)");
	EXPECT_EQ(expansion.text, "//uniform ZelImage imgB;\nuniform sampler2D img;\ntexture2D(img, isf_FragNormCoord)");
}

const char *const macroVertexSource = R"glsl(#version 120
include(ZelGlslImageMacros)
attribute vec4 position;
attribute vec4 textureCoordinate;
void main()
{
	isf_FragNormCoord = textureCoordinate.xy;
	gl_Position = position;
}
)glsl";

// Left half: the image by normalised coordinate; bottom right: by pixel; top right: at the
// fragment's own place.
const char *const macroFragmentSource = R"glsl(#version 120
include(ZelGlslImageMacros)
//uniform ZelImage img;
uniform vec4 _img_imgRect;
uniform vec2 _img_imgSize;
uniform bool _img_flip;
void main()
{
	vec4 byNorm = IMG_NORM_PIXEL(img, isf_FragNormCoord);
	vec4 byPixel = IMG_PIXEL(img, isf_FragNormCoord * IMG_SIZE(img));
	vec4 here = IMG_THIS_NORM_PIXEL(img);
	gl_FragColor = isf_FragNormCoord.x < 0.5 ? byNorm : (isf_FragNormCoord.y < 0.5 ? byPixel : here);
}
)glsl";

TEST(ImageMacros, ASourceWithMacrosDrawsTheImageForEitherTarget)
{
	// Four columns of distinct colours.
	std::vector<uint8_t> pixels;
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 4; ++x)
			pixels.insert(pixels.end(), {static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 60), 200, 255});
	// The image gets its own malloc'ed copy, with free to release it, so the vector stays
	// available as the reference for the comparison below.
	Held plain(ZelImage_makeFromBuffer(zel::test::mallocCopy(pixels), GL_BGRA, 4, 4, ZelImageColorDepth_8, free));
	Held rectangle(ZelImage_makeGlTextureRectangleCopy(*plain));
	for (ZelImage image : {*plain, *rectangle}) {
		Held shader(ZelShader_make("macro drawing"));
		ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, macroVertexSource, nullptr, macroFragmentSource);
		ZelShader_setUniform_ZelImage(*shader, "img", image);
		Held drawn(ZelImageRenderer_render(*shader, 4, 4, ZelImageColorDepth_8));
		ASSERT_TRUE(drawn.get()) << image->glTextureTarget;
		std::vector<uint8_t> out = bgra(*drawn);
		// The normalised and pixel reads both land on the source texel.
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 4; ++x) {
				// Pixel centres lie at 0.125, 0.375, 0.625 and 0.875, so this quadrant is the one
				// drawn from `here`; the comparison covers only the other two reads.
				if (x >= 2 && y >= 2)
					continue;
				size_t i = static_cast<size_t>(y * 4 + x) * 4;
				// Blue encodes the column and green the row: source pixel (2, 1) is {120, 60, 200,
				// 255}. Red and alpha are the same everywhere and could not reveal a misplaced
				// read.
				EXPECT_NEAR(out[i], pixels[i], 1) << x << "," << y << " target " << image->glTextureTarget;
				EXPECT_NEAR(out[i + 1], pixels[i + 1], 1) << x << "," << y;
			}
	}
}

}
