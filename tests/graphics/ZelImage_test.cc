// tests/graphics/ZelImage_test.cc: images drawn and read back by Mesa, their JSON forms, and the
// interprocess form between two real processes.
#include "platform/ZelGlPool.h"
#include "platform/ZelIoSurface.h"
#include "platform/ZelLog.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"

// Checks how images are made, read back, compared, described and passed between processes. Images
// come from solid colours, buffers, shaders or JSON, and are read back with bgra() or
// ZelImage_getBuffer against bytes worked out by hand. The interprocess tests export an image as
// JSON whose "ioSurface" number names a shared memory surface, which is then looked up, imported
// here or opened by a helper process. A consumer signals a surface when it has finished with it,
// and the exporter's pool can then hand it out again. The texture and surface pools last for the
// whole process, so tests that count entries or expect reuse depend on image size, format and the
// order of their steps.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <json-c/json.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using zel::test::bgra;
using zel::test::Held;
using zel::test::mallocCopy;
using testing::HasSubstr;

namespace {

// Gives the expected bytes of a solid image: the pixel written count times, or nothing for a count
// of 0.
std::vector<uint8_t> repeat(std::vector<uint8_t> pixel, size_t count)
{
	std::vector<uint8_t> bytes;
	for (size_t i = 0; i < count; ++i)
		bytes.insert(bytes.end(), pixel.begin(), pixel.end());
	return bytes;
}

// 4 × 2, BGRA, premultiplied, every pixel different: bottom row first.
std::vector<uint8_t> distinctPixels()
{
	std::vector<uint8_t> bytes;
	for (uint8_t i = 0; i < 8; ++i) {
		// Alpha falls by 16 a pixel, from 255 to 143, which alone makes each pixel different. The
		// remainders keep every colour below its alpha, as premultiplied pixels need: pixel 7 has
		// alpha 143, so its red is 210 % 143 = 67.
		uint8_t alpha = static_cast<uint8_t>(255 - i * 16);
		bytes.insert(bytes.end(), {static_cast<uint8_t>(i * 10 % alpha), static_cast<uint8_t>(i * 20 % alpha),
			static_cast<uint8_t>(i * 30 % alpha), alpha});
	}
	return bytes;
}

// The bytes are copied into a malloc block that goes to the image together with free, so the
// caller's vector may change or go away afterwards. The vector must hold width × height × 4 bytes.
ZelImage imageFrom(const std::vector<uint8_t> &bytes, uint64_t width, uint64_t height)
{
	return ZelImage_makeFromBuffer(mallocCopy(bytes), GL_BGRA, width, height, ZelImageColorDepth_8, free);
}

TEST(Image, AColorImageReadsBackAsPremultipliedBgraAndItsCopyIsEqual)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 0.5f, 0, 0.4f}, 4, 2));
	ASSERT_NE(*image, nullptr);
	EXPECT_EQ(image.get()->glInternalFormat, static_cast<uint32_t>(GL_RGBA));
	EXPECT_EQ(image.get()->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
	// Colours are multiplied by alpha 0.4: red 1 × 0.4 × 255 = 102, green 0.5 × 0.4 × 255 = 51,
	// and alpha itself 102.
	EXPECT_EQ(bgra(*image), repeat({0, 51, 102, 102}, 8));
	// Compares addresses, not contents: a second fetch in the same format must hand out the buffer
	// already fetched.
	EXPECT_EQ(ZelImage_getBuffer(*image, GL_BGRA), ZelImage_getBuffer(*image, GL_BGRA));

	Held copy(ZelImage_makeCopy(*image, false));
	ASSERT_NE(*copy, nullptr);
	// Different texture names show that the copy has a texture of its own rather than sharing the
	// source's.
	EXPECT_NE(copy.get()->glTextureName, image.get()->glTextureName);
	EXPECT_TRUE(ZelImage_areEqualWithinTolerance(*image, *copy, 0));
}

TEST(Image, AFlippedCopyHasItsRowsReversed)
{
	std::vector<uint8_t> pixels = distinctPixels();
	Held image(imageFrom(pixels, 4, 2));
	Held flipped(ZelImage_makeCopy(*image, true));
	// A row is 4 pixels × 4 bytes = 16 bytes, so the expected image is bytes 16 to 31 followed by
	// bytes 0 to 15.
	std::vector<uint8_t> expected(pixels.begin() + 16, pixels.end());
	expected.insert(expected.end(), pixels.begin(), pixels.begin() + 16);
	EXPECT_EQ(bgra(*flipped), expected);
	Held unflipped(ZelImage_makeCopy(*image, false));
	EXPECT_EQ(bgra(*unflipped), pixels);
}

TEST(Image, DeeperColorDepthsRenderIntoFloatFormats)
{
	struct Case { ZelImageColorDepth depth; uint32_t internalFormat; };
	// The same colour is drawn at each depth. The tolerance of 0.004 is just over one 8-bit step
	// (1 / 255 ≈ 0.0039), so the 8-bit image passes too: 0.5 is stored there as 127 or 128 out of
	// 255.
	for (Case c : {Case{ZelImageColorDepth_8, GL_RGBA}, Case{ZelImageColorDepth_16, GL_RGBA16F_ARB},
			 Case{ZelImageColorDepth_32, GL_RGBA32F_ARB}}) {
		Held shader(ZelShader_makeUnlitColorShader(ZelColor{0.25f, 0.5f, 0.75f, 1}));
		Held image(ZelImageRenderer_render(*shader, 4, 2, c.depth));
		ASSERT_NE(*image, nullptr);
		EXPECT_EQ(image.get()->glInternalFormat, c.internalFormat);
		EXPECT_EQ(ZelImage_getColorDepth(*image), c.depth);
		// Asking for GL_RGBA32F_ARB yields floats whatever the image's own depth, behind the byte
		// pointer that ZelImage_getBuffer returns.
		auto *floats = reinterpret_cast<const float *>(ZelImage_getBuffer(*image, GL_RGBA32F_ARB));
		ASSERT_NE(floats, nullptr);
		// Read as BGRA.
		EXPECT_NEAR(floats[0], 0.75f, 0.004f);
		EXPECT_NEAR(floats[1], 0.5f, 0.004f);
		EXPECT_NEAR(floats[2], 0.25f, 0.004f);
		EXPECT_NEAR(floats[3], 1.f, 0.004f);
	}
}

TEST(Image, InternalFormatsForBaseFormatsAndDepths)
{
	struct Case { uint32_t base; ZelImageColorDepth depth; uint32_t expected; };
	// The base format settles which channels are kept and the depth how each is stored. Channel
	// order makes no difference, so GL_BGRA gives GL_RGBA and GL_BGR gives an RGB format. GL_RED
	// has no single-channel form here and becomes GL_RGB.
	for (Case c : {Case{GL_BGRA, ZelImageColorDepth_8, GL_RGBA}, Case{GL_RGBA, ZelImageColorDepth_16, GL_RGBA16F_ARB},
			 Case{GL_BGR, ZelImageColorDepth_32, GL_RGB32F_ARB}, Case{GL_YCBCR_422_APPLE, ZelImageColorDepth_8, GL_RGB},
			 Case{GL_LUMINANCE, ZelImageColorDepth_16, GL_LUMINANCE16F_ARB},
			 Case{GL_LUMINANCE_ALPHA, ZelImageColorDepth_32, GL_LUMINANCE_ALPHA32F_ARB},
			 Case{GL_RED, ZelImageColorDepth_8, GL_RGB}})
		EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(c.base, c.depth), c.expected) << std::hex << c.base;
}

TEST(Image, FromABufferGivesBackThoseVeryPixelsAndConvertsForOtherFormats)
{
	std::vector<uint8_t> pixels = distinctPixels();
	void *buffer = mallocCopy(pixels);
	Held image(ZelImage_makeFromBuffer(buffer, GL_BGRA, 4, 2, ZelImageColorDepth_8, free));
	ASSERT_NE(*image, nullptr);
	// The very address passed in comes back, so the pixels are neither copied nor read from the
	// texture.
	EXPECT_EQ(ZelImage_getBuffer(*image, GL_BGRA), buffer);

	const unsigned char *rgba = ZelImage_getBuffer(*image, GL_RGBA);
	ASSERT_NE(rgba, nullptr);
	// Going from BGRA to RGBA swaps bytes 0 and 2 of each pixel and leaves green and alpha where
	// they were.
	for (size_t i = 0; i < 8; ++i) {
		EXPECT_EQ(rgba[i * 4 + 0], pixels[i * 4 + 2]);
		EXPECT_EQ(rgba[i * 4 + 1], pixels[i * 4 + 1]);
		EXPECT_EQ(rgba[i * 4 + 2], pixels[i * 4 + 0]);
		EXPECT_EQ(rgba[i * 4 + 3], pixels[i * 4 + 3]);
	}
	// The converted buffer is kept as well, so a repeated request returns the same address.
	EXPECT_EQ(ZelImage_getBuffer(*image, GL_RGBA), rgba);
}

TEST(Image, AStrideOfWholePixelsSkipsThePaddingAndAnyOtherIsLogged)
{
	std::vector<uint8_t> pixels = distinctPixels();
	std::vector<uint8_t> padded;
	// Each row is 16 bytes of pixels and 8 of filler, a stride of 24 bytes or 6 whole pixels. The
	// filler value 0xEE would show up in the result if it were taken for a pixel.
	for (int row = 0; row < 2; ++row) {
		padded.insert(padded.end(), pixels.begin() + row * 16, pixels.begin() + row * 16 + 16);
		padded.insert(padded.end(), 8, 0xEE);
	}
	Held image(ZelImage_makeFromBufferWithStride(mallocCopy(padded), GL_BGRA, 4, 2, 24, ZelImageColorDepth_8, free));
	// The copy is drawn from the texture, so its bytes show what the upload made of the stride.
	Held copy(ZelImage_makeCopy(*image, false));
	EXPECT_EQ(bgra(*copy), pixels);

	testing::internal::CaptureStderr();
	// A stride of 18 is 4 pixels of 4 bytes with 2 bytes over, which cannot be expressed as a row
	// length in pixels. An image still comes back and the mismatch is only logged. Two rows of 18
	// bytes stay within the 48 byte buffer.
	Held odd(ZelImage_makeFromBufferWithStride(mallocCopy(padded), GL_BGRA, 4, 2, 18, ZelImageColorDepth_8, free));
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(*odd, nullptr);
	EXPECT_THAT(log, HasSubstr("Not sure how to handle this stride:\n"));
	EXPECT_THAT(log, HasSubstr("\t4x2\n"));
	EXPECT_THAT(log, HasSubstr("\tbytesPerRow   = 18\n"));
	EXPECT_THAT(log, HasSubstr("\tbytesPerPixel = 4\n"));
	EXPECT_THAT(log, HasSubstr("\tleftoverBytes = 2\n"));
}

TEST(Image, TightlyPackedRowsOfOddLengthUploadWithoutPadding)
{
	// 3 × 3 luminance: rows of 3 bytes, which GL's default alignment would pad to 4.
	std::vector<uint8_t> grey = {10, 20, 30, 40, 50, 60, 70, 80, 90};
	// With padding assumed, the second row would start at byte 4 and begin with 50 instead of 40,
	// and the last row would run past the 9 bytes given.
	Held image(ZelImage_makeFromBuffer(mallocCopy(grey), GL_LUMINANCE, 3, 3, ZelImageColorDepth_8, free));
	ASSERT_NE(*image, nullptr);
	EXPECT_EQ(image.get()->glInternalFormat, static_cast<uint32_t>(GL_LUMINANCE8));
	std::vector<uint8_t> rgbaGrey;
	for (uint8_t g : grey)
		rgbaGrey.insert(rgbaGrey.end(), {g, g, g, 255});
	Held rgbaImage(imageFrom(rgbaGrey, 3, 3));
	// Compared in both orders because the two images have different formats, and the answer must
	// not depend on which one comes first.
	EXPECT_TRUE(ZelImage_areEqual(*image, *rgbaImage));
	EXPECT_TRUE(ZelImage_areEqual(*rgbaImage, *image));
	// Byte 4 is the blue of the second pixel, which goes from 20 to 21: enough to fail the exact
	// comparison, yet within a tolerance of 1.
	rgbaGrey[4] = 21;
	Held different(imageFrom(rgbaGrey, 3, 3));
	EXPECT_FALSE(ZelImage_areEqual(*image, *different));
	EXPECT_TRUE(ZelImage_areEqualWithinTolerance(*image, *different, 1));
}

TEST(Image, AGreyImageReadsBackGreyInEveryFormat)
{
	// Values in red only would pass a comparison that looks at red alone: read every channel.
	std::vector<uint8_t> grey = {10, 80, 150, 220};
	Held luminance(ZelImage_makeFromBuffer(mallocCopy(grey), GL_LUMINANCE, 2, 2, ZelImageColorDepth_8, free));
	// Pairs of grey and alpha. The greys are expected back as they are, not multiplied by alpha:
	// the last pixel reads 220, 220, 220, 0.
	std::vector<uint8_t> greyAlpha = {10, 255, 80, 200, 150, 100, 220, 0};
	Held luminanceAlpha(ZelImage_makeFromBuffer(mallocCopy(greyAlpha), GL_LUMINANCE_ALPHA, 2, 2,
		ZelImageColorDepth_8, free));
	// These values are exact in binary floating point, so the check below can ask for equality
	// instead of nearness.
	std::vector<float> greyFloats = {0.25f, 0.5f, 0.75f, 1.f};
	auto *floats = static_cast<float *>(malloc(sizeof(float) * 4));
	memcpy(floats, greyFloats.data(), sizeof(float) * 4);
	Held luminance32(ZelImage_makeFromBuffer(floats, GL_LUMINANCE, 2, 2, ZelImageColorDepth_32, free));
	ASSERT_TRUE(*luminance && *luminanceAlpha && *luminance32);

	// One expectation serves both orders, since a grey has the same value in red, green and blue.
	for (uint32_t format : {GL_BGRA, GL_RGBA}) {
		const unsigned char *pixels = ZelImage_getBuffer(*luminance, format);
		const unsigned char *pixelsWithAlpha = ZelImage_getBuffer(*luminanceAlpha, format);
		ASSERT_TRUE(pixels && pixelsWithAlpha);
		for (size_t i = 0; i < 4; ++i) {
			EXPECT_EQ(std::vector<uint8_t>(pixels + i * 4, pixels + i * 4 + 4),
				(std::vector<uint8_t>{grey[i], grey[i], grey[i], 255})) << format << " pixel " << i;
			uint8_t l = greyAlpha[i * 2], a = greyAlpha[i * 2 + 1];
			EXPECT_EQ(std::vector<uint8_t>(pixelsWithAlpha + i * 4, pixelsWithAlpha + i * 4 + 4),
				(std::vector<uint8_t>{l, l, l, a})) << format << " pixel " << i;
		}
	}
	const auto *deep = reinterpret_cast<const float *>(ZelImage_getBuffer(*luminance32, GL_RGBA32F_ARB));
	ASSERT_NE(deep, nullptr);
	for (size_t i = 0; i < 4; ++i)
		EXPECT_EQ(std::vector<float>(deep + i * 4, deep + i * 4 + 4),
			(std::vector<float>{greyFloats[i], greyFloats[i], greyFloats[i], 1.f})) << "pixel " << i;

	// Equal to the same greys in RGB (three channels against one: compared byte by byte).
	std::vector<uint8_t> rgb;
	for (uint8_t g : grey)
		rgb.insert(rgb.end(), {g, g, g});
	Held rgbImage(ZelImage_makeFromBuffer(mallocCopy(rgb), GL_RGB, 2, 2, ZelImageColorDepth_8, free));
	EXPECT_TRUE(ZelImage_areEqual(*luminance, *rgbImage));
	EXPECT_TRUE(ZelImage_areEqual(*rgbImage, *luminance));
	// Byte 4 is the green of the second pixel. Its red still matches, so a comparison of red alone
	// would wrongly find the images equal.
	rgb[4] = 81;
	Held other(ZelImage_makeFromBuffer(mallocCopy(rgb), GL_RGB, 2, 2, ZelImageColorDepth_8, free));
	EXPECT_FALSE(ZelImage_areEqual(*luminance, *other));
}

// Frees a 4 × 2 image of that format, so that the pool holds its texture for the next upload
// of that size: an upload that fails would leave those pixels showing.
void leaveARedTextureInThePool(uint32_t format)
{
	// Red is 255, 0, 0 in RGB and 0, 0, 255, 255 in BGRA. A format other than GL_RGB gets four
	// bytes a pixel, so it has to be one laid out like BGRA.
	std::vector<uint8_t> red = format == GL_RGB ? repeat({255, 0, 0}, 8) : repeat({0, 0, 255, 255}, 8);
	ZelImage image = ZelImage_makeFromBuffer(mallocCopy(red), format, 4, 2, ZelImageColorDepth_8, free);
	// A failed ASSERT in a helper leaves the helper alone; the calling test carries on.
	ASSERT_NE(image, nullptr);
	// The release undoes this retain, and with no other holder left the image is freed.
	ZelRetain(image);
	ZelRelease(image);
}

TEST(Image, AYCbCr422BufferUploadsAsTheRgbItStandsFor)
{
	// GL_RGB is the internal format a YCbCr upload gets at 8 bits, so the red texture matches in
	// both format and size.
	leaveARedTextureInThePool(GL_RGB);
	// Pairs of pixels as Cb, Y0, Cr, Y1: white and black, then two reds, then a white and a
	// black that share their (neutral) chroma, then two greys.
	std::vector<uint8_t> ycbcr = {128, 235, 128, 16, 90, 81, 240, 81, 128, 235, 128, 16, 128, 126, 128, 126};
	Held image(ZelImage_makeFromBuffer(mallocCopy(ycbcr), GL_YCBCR_422_APPLE, 4, 2, ZelImageColorDepth_8, free));
	ASSERT_NE(*image, nullptr);
	EXPECT_EQ(image.get()->glInternalFormat, static_cast<uint32_t>(GL_RGB));
	// Written as BGRA. Luma runs from 16 to 235 and is stretched to 0 to 255, so the greys become
	// (126 − 16) × 255 / 219 ≈ 128.
	std::vector<uint8_t> expected = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 254, 255, 0, 0, 254, 255,
		255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255, 128, 128, 128, 255};
	std::vector<uint8_t> pixels = bgra(*image);
	ASSERT_EQ(pixels.size(), expected.size());
	// Conversions may round differently, hence the margin of 2 per byte. Red pixels left over from
	// the pool would miss it by far at the white and grey ones.
	for (size_t i = 0; i < pixels.size(); ++i)
		EXPECT_NEAR(pixels[i], expected[i], 2) << "byte " << i;
	// The buffer it was made from is what it gives back in that format.
	const unsigned char *own = ZelImage_getBuffer(*image, GL_YCBCR_422_APPLE);
	ASSERT_NE(own, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(own, own + ycbcr.size()), ycbcr);
}

TEST(Image, AnUploadThatGlRejectsGivesNoImageAndGivesTheTextureBack)
{
	leaveARedTextureInThePool(GL_RGB);
	// Counted after the red texture went into the pool: the failed upload may take it out, but has
	// to put it back. This local hides the C function, which is why the call below spells out
	// ::free.
	size_t free = zel::gl::poolCounts().texturesFree;
	// Depth values into a colour texture (an unknown base format maps to GL_RGB): GL refuses.
	testing::internal::CaptureStderr();
	ZelImage image = ZelImage_makeFromBuffer(mallocCopy(std::vector<uint8_t>(16, 7)), GL_DEPTH_COMPONENT, 4, 2,
		ZelImageColorDepth_8, ::free);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(image, nullptr);
	EXPECT_THAT(log, HasSubstr("couldn't upload a 4x2 image of format GL_DEPTH_COMPONENT"));
	EXPECT_THAT(log, HasSubstr("OpenGL error: GL_INVALID_OPERATION (after glTexImage2D"));
	// A texture lost on the failure path would leave the count one lower.
	EXPECT_EQ(zel::gl::poolCounts().texturesFree, free);
}

TEST(Image, NothingIsMadeFromNothing)
{
	// A texture name of 0, a zero width and a zero height are each enough to be refused.
	EXPECT_EQ(ZelImage_make(0, GL_RGBA, 4, 4), nullptr);
	EXPECT_EQ(ZelImage_make(5, GL_RGBA, 0, 4), nullptr);
	EXPECT_EQ(ZelImage_make(5, GL_RGBA, 4, 0), nullptr);
	EXPECT_EQ(ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 0, 4), nullptr);
	testing::internal::CaptureStderr();
	void *pixels = malloc(16);
	EXPECT_EQ(ZelImage_makeFromBuffer(pixels, GL_BGRA, 2, 2, ZelImageColorDepth_8, nullptr), nullptr);
	EXPECT_EQ(ZelImage_makeClientOwned(5, GL_RGBA, 4, 4, nullptr, nullptr), nullptr);
	std::string log = testing::internal::GetCapturedStderr();
	// Without a callback no image was made to own the block, so it still belongs to the test.
	free(pixels);
	EXPECT_THAT(log, HasSubstr("now take ownership of `pixels`"));
	EXPECT_THAT(log, HasSubstr("Error: freeCallback may not be NULL."));
	// Null is accepted by both calls: it has no buffer, and it counts as empty.
	EXPECT_EQ(ZelImage_getBuffer(nullptr, GL_BGRA), nullptr);
	EXPECT_TRUE(ZelImage_isEmpty(nullptr));
}

TEST(Image, ADepthImageIsFetchedOnlyAsDepth16)
{
	GLuint texture = 0;
	// The pool needs the current context, so the texture is taken inside perform and its name
	// carried out through the captured variable.
	ZelGlContext_perform([&](ZelGlContext context) {
		texture = ZelGlTexturePool_use(context, GL_DEPTH_COMPONENT, 4, 2, GL_DEPTH_COMPONENT);
	});
	ASSERT_NE(texture, 0u);
	Held image(ZelImage_make(texture, GL_DEPTH_COMPONENT, 4, 2));
	testing::internal::CaptureStderr();
	// A depth texture holds no colours to convert, so a colour format is refused with a logged
	// message and null, not answered with made-up pixels.
	EXPECT_EQ(ZelImage_getBuffer(*image, GL_BGRA), nullptr);
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
		HasSubstr("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16."));
	EXPECT_NE(ZelImage_getBuffer(*image, GL_DEPTH_COMPONENT16), nullptr);
	EXPECT_EQ(ZelImage_getColorDepth(*image), ZelImageColorDepth_16);
}

TEST(Image, EmptinessWrapModeRectangleAndOrder)
{
	// White with alpha 0 is fully transparent, and that is what counts as empty, whatever the
	// colour given.
	Held clear(ZelImage_makeColorImage(ZelColor{1, 1, 1, 0}, 4, 2));
	Held red(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 4, 2));
	EXPECT_TRUE(ZelImage_isEmpty(*clear));
	EXPECT_FALSE(ZelImage_isEmpty(*red));

	// Each mode is set and read back on the same image, so a later mode must fully replace the one
	// before it.
	for (ZelImageWrapMode mode : {ZelImageWrapMode_Repeat, ZelImageWrapMode_MirroredRepeat, ZelImageWrapMode_ClampEdge,
			 ZelImageWrapMode_None}) {
		ZelImage_setWrapMode(*red, mode);
		EXPECT_EQ(ZelImage_getWrapMode(*red), mode);
	}

	ZelRectangle rectangle = ZelImage_getRectangle(*red);
	// The rectangle is 2 units wide whatever the pixel width, and its height follows the aspect
	// ratio: 2 × 2 / 4 = 1.
	EXPECT_FLOAT_EQ(rectangle.size.x, 2);
	EXPECT_FLOAT_EQ(rectangle.size.y, 1);

	Held wide(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 5, 1));
	// Null sorts after an image, and two nulls are not less than each other, as a strict ordering
	// requires.
	EXPECT_FALSE(ZelImage_isLessThan(nullptr, *red));
	EXPECT_FALSE(ZelImage_isLessThan(nullptr, nullptr));
	EXPECT_TRUE(ZelImage_isLessThan(*red, nullptr));
	// A 4 × 2 image comes before a 5 × 1 one although it has more pixels (8 against 5), so area
	// does not decide. Two images of equal size are not ordered by their colour.
	EXPECT_TRUE(ZelImage_isLessThan(*red, *wide));
	EXPECT_FALSE(ZelImage_isLessThan(*red, *clear));
}

TEST(Image, SummaryNamesTextureSizeAndFormat)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 4, 2));
	char *summary = ZelImage_getSummary(*image);
	// The texture name differs from run to run, so the expected text is built from the image
	// itself.
	std::string expected = "<div>GL Texture (ID " + std::to_string(image.get()->glTextureName)
		+ ")</div><div>Size: 4x2 pixels</div><div>Scale Factor: 1x</div><div>Type: RGBA, each channel stored as "
		  "8-bit unsigned integer (GL_RGBA)</div>";
	EXPECT_EQ(summary, expected);
	free(summary);
	// The text for a null image is also allocated, so the caller frees it like the other.
	summary = ZelImage_getSummary(nullptr);
	EXPECT_STREQ(summary, "(no image)");
	free(summary);
}

TEST(ImageJson, APointerReadsBackOnlyForALiveImageOfThisProcess)
{
	ZelImage image = ZelImage_makeColorImage(ZelColor{0, 1, 0, 1}, 2, 2);
	// Held by hand rather than through Held, so that the test chooses the moment at which the
	// image is freed.
	ZelRetain(image);
	char *text = ZelImage_getString(image);
	// The same object comes back, not a copy of it.
	EXPECT_EQ(ZelImage_makeFromString(text), image);
	ZelRelease(image);
	// Freed now: the same number must not lead to it.
	EXPECT_EQ(ZelImage_makeFromString(text), nullptr);
	free(text);

	// The address of a live int is readable memory but no image, so being able to read from an
	// address must not be enough to accept it.
	int notAnImage = 0;
	std::string forged = "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(&notAnImage)) + "}";
	EXPECT_EQ(ZelImage_makeFromString(forged.c_str()), nullptr);
	// The rest are numbers that cannot be images, a number given as a string, JSON that is not an
	// object, and text that does not parse.
	for (const char *other : {"{\"pointer\":1}", "{\"pointer\":-8}", "{\"pointer\":\"12\"}", "null", "[]", "{"})
		EXPECT_EQ(ZelImage_makeFromString(other), nullptr) << other;
	EXPECT_EQ(ZelImage_getJson(nullptr), nullptr);
	EXPECT_EQ(ZelImage_getInterprocessJson(nullptr), nullptr);
}

TEST(ImageJson, SizeAndColorMakeASolidImage)
{
	Held image(ZelImage_makeFromString(
		"{\"pixelsWide\":4,\"pixelsHigh\":2,\"scaleFactor\":2,\"color\":{\"r\":0,\"g\":0,\"b\":1,\"a\":1}}"));
	ASSERT_NE(*image, nullptr);
	EXPECT_EQ(image.get()->pixelsWide, 4u);
	EXPECT_EQ(image.get()->pixelsHigh, 2u);
	// The scale factor of 2 in the JSON is not taken over in this form; the image has 1.
	EXPECT_FLOAT_EQ(image.get()->scaleFactor, 1);
	EXPECT_EQ(bgra(*image), repeat({255, 0, 0, 255}, 8));
	// In turn: a zero width, no height, a negative width, neither a colour nor a surface, and a
	// surface number of 0, which stands for no surface.
	for (const char *invalid : {"{\"pixelsWide\":0,\"pixelsHigh\":2,\"color\":{\"r\":1,\"g\":1,\"b\":1,\"a\":1}}",
			 "{\"pixelsWide\":4,\"color\":{\"r\":1,\"g\":1,\"b\":1,\"a\":1}}",
			 "{\"pixelsWide\":-4,\"pixelsHigh\":2,\"color\":{\"r\":1,\"g\":1,\"b\":1,\"a\":1}}",
			 "{\"pixelsWide\":4,\"pixelsHigh\":2}", "{\"pixelsWide\":4,\"pixelsHigh\":2,\"ioSurface\":0}"})
		EXPECT_EQ(ZelImage_makeFromString(invalid), nullptr) << invalid;
}

TEST(ImageJson, TheInterprocessFormImportsInTheSameProcessToo)
{
	std::vector<uint8_t> pixels = distinctPixels();
	Held image(imageFrom(pixels, 4, 2));
	// Set to something other than 1 so that its passage through the JSON can be seen.
	image.get()->scaleFactor = 2;
	char *text = ZelImage_getInterprocessString(*image);
	json_object *js = zel::test::parse(text);
	ASSERT_NE(js, nullptr) << text;
	json_object *field = nullptr;
	ASSERT_TRUE(json_object_object_get_ex(js, "ioSurface", &field));
	EXPECT_GT(json_object_get_int64(field), 0);
	// The field belongs to the parsed object, so it is read before this call frees both.
	json_object_put(js);

	Held imported(ZelImage_makeFromString(text));
	free(text);
	ASSERT_NE(*imported, nullptr);
	EXPECT_EQ(imported.get()->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
	EXPECT_FLOAT_EQ(imported.get()->scaleFactor, 2);
	EXPECT_EQ(bgra(*imported), pixels);

	testing::internal::CaptureStderr();
	// A number with no surface behind it is logged and gives null; the width and height alone do
	// not make an image.
	EXPECT_EQ(ZelImage_makeFromString("{\"ioSurface\":12345,\"pixelsWide\":4,\"pixelsHigh\":2}"), nullptr);
	EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Error: IOSurfaceLookup(12345) failed."));
}

TEST(ImageJson, ARectangleCopyKeepsThePixels)
{
	std::vector<uint8_t> pixels = distinctPixels();
	Held image(imageFrom(pixels, 4, 2));
	Held rectangle(ZelImage_makeGlTextureRectangleCopy(*image));
	ASSERT_NE(*rectangle, nullptr);
	EXPECT_EQ(rectangle.get()->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE_ARB));
	EXPECT_EQ(bgra(*rectangle), pixels);
	// Copying the rectangle texture back must also keep the pixels: its coordinates run in pixels
	// rather than from 0 to 1, so a mix-up would change the result.
	Held back(ZelImage_makeCopy(*rectangle, false));
	EXPECT_EQ(bgra(*back), pixels);
}

// Writes two lower-case digits a byte, so 51 becomes "33". The text is compared with the line the
// helper process prints, so both must use this form.
std::string hex(const std::vector<uint8_t> &bytes)
{
	std::string text;
	// Two digits and the terminator that snprintf adds.
	char digits[3];
	for (uint8_t byte : bytes) {
		snprintf(digits, sizeof digits, "%02x", byte);
		text += digits;
	}
	return text;
}

// Returns 0 when the text does not parse or has no "ioSurface" field, so callers can treat 0 as no
// surface. json_object_put accepts the null left by a failed parse.
uint32_t surfaceIdentifier(const std::string &json)
{
	json_object *js = zel::test::parse(json);
	json_object *field = nullptr;
	uint32_t identifier = js && json_object_object_get_ex(js, "ioSurface", &field)
		? static_cast<uint32_t>(json_object_get_int64(field)) : 0;
	json_object_put(js);
	return identifier;
}

// Looks for the surface's file by name without opening it, so the check takes no hold on the
// surface.
bool surfaceExists(uint32_t identifier)
{
	return access(("/dev/shm/zel-surface-" + std::to_string(identifier)).c_str(), F_OK) == 0;
}

TEST(ImageInterprocess, AnotherProcessReadsTheExportedPixelsAndItsSignalLetsThePoolReuse)
{
	std::vector<uint8_t> pixels = distinctPixels();
	Held image(imageFrom(pixels, 4, 2));
	char *text = ZelImage_getInterprocessString(*image);
	std::string json = text;
	free(text);
	uint32_t identifier = surfaceIdentifier(json);
	ASSERT_NE(identifier, 0u);

	struct stat status{};
	ASSERT_EQ(stat(("/dev/shm/zel-surface-" + std::to_string(identifier)).c_str(), &status), 0);
	// The file can be read and written by its owner and by nobody else.
	EXPECT_EQ(status.st_mode & 0777, 0600u);

	// Not signalled yet: another export of the size must take another surface.
	char *second = ZelImage_getInterprocessString(*image);
	uint32_t secondIdentifier = surfaceIdentifier(second);
	free(second);
	// Reusing the first surface here could overwrite pixels that its consumer has yet to read.
	EXPECT_NE(secondIdentifier, identifier);

	zel::test::Child peer = zel::test::spawn({ZEL_SURFACE_PEER, "import", json});
	ASSERT_GT(peer.pid, 0);
	// The line is collected before waiting for the exit status, while the peer's output is still
	// being served.
	std::string printed = zel::test::readLine(peer.output);
	EXPECT_EQ(zel::test::wait(peer), 0);
	EXPECT_EQ(printed, hex(pixels));

	// The peer signalled the first surface: the pool takes it again.
	char *third = ZelImage_getInterprocessString(*image);
	// The size is still 4 × 2, and the second surface was not signalled, so the first is the one
	// free to be taken.
	EXPECT_EQ(surfaceIdentifier(third), identifier);
	free(third);
}

// 8-bit premultiplied BGRA images are read straight into the surface; the others are drawn
// into it, which converts them. Either way the surface (bottom row first, as GL keeps rows)
// and an import of it hold exactly the image's colours. 5 pixels wide: rows that are not a
// multiple of 16 bytes.
TEST(ImageInterprocess, AnExportHoldsExactlyTheImagesPixelsReadStraightOrConverted)
{
	const uint64_t width = 5, height = 3;
	std::vector<uint8_t> pixels, rgb, luminance, luminanceAsBgra;
	for (uint8_t i = 0; i < width * height; ++i) {
		// With 15 pixels alpha goes down to 255 − 14 × 13 = 73 and the remainders stay below it.
		// Pixel 2 has alpha 229 and the colours 14, 62 and 114.
		uint8_t alpha = static_cast<uint8_t>(255 - i * 13);
		pixels.insert(pixels.end(), {static_cast<uint8_t>(i * 7 % alpha), static_cast<uint8_t>(i * 31 % alpha),
			static_cast<uint8_t>(i * 57 % alpha), alpha});
		rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i * 11)});
		luminance.push_back(static_cast<uint8_t>(i * 17));
		luminanceAsBgra.insert(luminanceAsBgra.end(), {luminance.back(), luminance.back(), luminance.back(), 255});
	}
	std::vector<uint8_t> rgbAsBgra;
	for (size_t i = 0; i < rgb.size(); i += 3)
		rgbAsBgra.insert(rgbAsBgra.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});

	Held buffer(imageFrom(pixels, width, height));
	// Drawing through this shader keeps the alpha of the buffer image, so the float images hold
	// the same premultiplied values as the bytes they are compared with.
	Held alphaPassthru(ZelShader_makeUnlitAlphaPassthruImageShader(*buffer, false));
	// A float image crosses as floats (RGBA, 16 bytes a pixel) and is imported as floats.
	struct Case { const char *what; ZelImage image; std::vector<uint8_t> expected; bool floats = false; };
	std::vector<Case> cases = {
		{"8-bit BGRA", *buffer, pixels},
		{"8-bit BGRA rectangle", ZelImage_makeGlTextureRectangleCopy(*buffer), pixels},
		{"8-bit RGB, opaque", ZelImage_makeFromBuffer(mallocCopy(rgb), GL_RGB, width, height, ZelImageColorDepth_8, free),
			rgbAsBgra},
		{"16-bit float", ZelImageRenderer_render(*alphaPassthru, width, height, ZelImageColorDepth_16), pixels, true},
		{"32-bit float", ZelImageRenderer_render(*alphaPassthru, width, height, ZelImageColorDepth_32), pixels, true},
		{"8-bit luminance, converted", ZelImage_makeFromBuffer(mallocCopy(luminance), GL_LUMINANCE, width, height,
			ZelImageColorDepth_8, free), luminanceAsBgra},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Balanced by the release at the end of the loop. The first entry is also held by buffer,
		// so it outlives its turn.
		ZelRetain(c.image);
		ASSERT_NE(c.image, nullptr);
		json_object *js = ZelImage_getInterprocessJson(c.image);
		ASSERT_NE(js, nullptr);
		json_object *field = nullptr;
		ASSERT_TRUE(json_object_object_get_ex(js, "ioSurface", &field));
		// The lookup gives the test its own hold on the surface, let go below once the pixels have
		// been compared.
		ZelIoSurface surface = ZelIoSurface_lookup(static_cast<uint32_t>(json_object_get_int64(field)));
		ASSERT_NE(surface, nullptr);
		const uint8_t *surfacePixels = ZelIoSurface_getPixels(surface);
		if (c.floats) {
			EXPECT_EQ(ZelIoSurface_getPixelFormat(surface), zel::surface::formatRgbaFloat);
			// Rows are tightly packed, 5 × 16 = 80 bytes here and 5 × 4 = 20 for BGRA, so the
			// surface can be compared as one run of bytes.
			ASSERT_EQ(ZelIoSurface_getBytesPerRow(surface), width * 16);
			std::vector<float> values(width * height * 4);
			std::memcpy(values.data(), surfacePixels, values.size() * sizeof(float));
			// Red and blue trade places within a pixel. For i = 4, the red of pixel 1, the index
			// becomes 4 + 2 = 6; for i = 6 it becomes 4; green and alpha keep theirs. The
			// tolerance is well below one 8-bit step, so a value rounded to the wrong byte fails.
			for (size_t i = 0; i < values.size(); ++i) {
				// RGBA in the surface, BGRA in the expected bytes.
				size_t channel = i % 4 == 3 ? i : i - i % 4 + 2 - i % 4;
				EXPECT_NEAR(values[i], c.expected[channel] / 255.0f, 1e-3f) << "value " << i;
			}
		} else {
			EXPECT_EQ(ZelIoSurface_getPixelFormat(surface), zel::surface::formatBgra);
			ASSERT_EQ(ZelIoSurface_getBytesPerRow(surface), width * 4);
			EXPECT_EQ(std::vector<uint8_t>(surfacePixels, surfacePixels + width * height * 4), c.expected);
		}
		ZelIoSurface_release(surface);

		Held imported(ZelImage_makeFromJson(js));
		json_object_put(js);
		ASSERT_NE(*imported, nullptr);
		EXPECT_EQ(imported.get()->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
		// The 16-bit image also comes back as 32-bit floats, because the surface has one float
		// layout for both.
		EXPECT_EQ(imported.get()->glInternalFormat, static_cast<uint32_t>(c.floats ? GL_RGBA32F_ARB : GL_RGBA));
		EXPECT_EQ(bgra(*imported), c.expected);
		ZelRelease(c.image);
	}
}

TEST(ImageInterprocess, SurfacesGoAtACleanExitAndThoseOfAKilledProducerAtTheNextStart)
{
	zel::test::Child clean = zel::test::spawn({ZEL_SURFACE_PEER, "export", "3", "3"});
	ASSERT_GT(clean.pid, 0);
	uint32_t cleanSurface = surfaceIdentifier(zel::test::readLine(clean.output));
	ASSERT_NE(cleanSurface, 0u);
	// Checked before waiting for the exit: the surface has to be there first, or its absence
	// afterwards would prove nothing.
	EXPECT_TRUE(surfaceExists(cleanSurface));
	EXPECT_EQ(zel::test::wait(clean), 0);
	EXPECT_FALSE(surfaceExists(cleanSurface));

	zel::test::Child killed = zel::test::spawn({ZEL_SURFACE_PEER, "export", "3", "3"});
	// This must hold before kill is called, since a pid of 0 or −1 would signal a whole group of
	// processes instead of one.
	ASSERT_GT(killed.pid, 0);
	uint32_t leftSurface = surfaceIdentifier(zel::test::readLine(killed.output));
	ASSERT_NE(leftSurface, 0u);
	// SIGKILL cannot be caught, so no exit handler of the peer gets to run.
	kill(killed.pid, SIGKILL);
	// Collects the dead process; until then its pid would still count as existing.
	zel::test::wait(killed);
	// The killed producer could not unlink its surface. (Under a parallel test run another
	// process may start first and remove it already: that is the behaviour checked below.)

	zel::test::Child next = zel::test::spawn({ZEL_SURFACE_PEER, "noop"});
	// This peer exports nothing, so the removal must come from its start alone.
	EXPECT_EQ(zel::test::wait(next), 0);
	EXPECT_FALSE(surfaceExists(leftSurface));
}

TEST(ImageInterprocess, SurfacesNobodyTakesBackAreBounded)
{
	std::vector<uint32_t> identifiers;
	// Each width is different and no surface is signalled, so none of the 40 exports can reuse an
	// earlier one, which pushes the pool past its bound.
	for (uint64_t width = 1; width <= 40; ++width) {
		Held image(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, width, 1));
		char *text = ZelImage_getInterprocessString(*image);
		identifiers.push_back(surfaceIdentifier(text));
		free(text);
	}
	zel::gl::PoolCounts counts = zel::gl::poolCounts();
	// The bound covers surfaces still out and surfaces waiting for reuse together.
	EXPECT_LE(counts.surfacesHandedOut + counts.surfacesFree, 32u);
	// The oldest export makes room, while the latest must survive because its consumer may not
	// have opened it yet.
	EXPECT_FALSE(surfaceExists(identifiers.front()));
	EXPECT_TRUE(surfaceExists(identifiers.back()));
}

// A consumer may let go of a surface named before its pixels were written (a frame it did not
// need): once written, the surface is free for the next image of its size, not left waiting
// for a signal that has already come.
TEST(ImageInterprocess, ASurfaceLetGoOfBeforeItsPixelsAreWrittenIsReusedOnceWritten)
{
	// No other test here exports a 7 × 5 image, so a surface of this size can be told apart by its
	// number.
	Held image(ZelImage_makeColorImage(ZelColor{0, 1, 0, 1}, 7, 5));
	uint32_t mark = 0;
	ZelImageSurfaceWrite write = nullptr;
	// The JSON already names the surface, but its pixels are not written until write is passed to
	// ZelImage_writeAnnouncedSurface.
	char *text = ZelImage_getInterprocessStringWrittenLater(*image, &mark, &write);
	ASSERT_NE(write, nullptr);
	uint32_t first = surfaceIdentifier(text);
	free(text);
	ZelIoSurface consumer = ZelIoSurface_lookup(first);
	ASSERT_NE(consumer, nullptr);
	// The consumer's signal comes before the write, the reverse of the usual order.
	ZelIoSurface_signal(consumer);
	ZelIoSurface_release(consumer);
	ZelImage_writeAnnouncedSurface(write);

	text = ZelImage_getInterprocessString(*image);
	// The same number shows that the early signal was remembered and took effect after the write.
	EXPECT_EQ(surfaceIdentifier(text), first);
	free(text);
}

// Gives out a bare texture name and ignores the size. A name takes on its target when first bound,
// so the receiver can still make it a rectangle texture.
uint32_t makeRectangleTexture(void *, uint64_t, uint64_t)
{
	GLuint texture = 0;
	ZelGlContext_perform([&](ZelGlContext) { glGenTextures(1, &texture); });
	return texture;
}

TEST(ImageInterprocess, AReceiverCanTakeTheSurfaceIntoItsOwnTexture)
{
	std::vector<uint8_t> pixels = distinctPixels();
	Held image(imageFrom(pixels, 4, 2));
	json_object *js = ZelImage_getInterprocessJson(*image);
	uint64_t width = 0, height = 0;
	ZelIoSurface surface = nullptr;
	uint32_t texture = ZelImage_resolveInterprocessJsonUsingTextureProvider(js, makeRectangleTexture, nullptr, &width,
		&height, &surface);
	json_object_put(js);
	ASSERT_NE(texture, 0u);
	ASSERT_NE(surface, nullptr);
	EXPECT_EQ(width, 4u);
	EXPECT_EQ(height, 2u);
	Held received(ZelImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, 4, 2, ZelImage_deleteImage, nullptr));
	EXPECT_EQ(bgra(*received), pixels);
	// The receiver owes two things for the surface it was handed: the signal that lets the pool
	// reuse it, and the release of its own reference.
	ZelIoSurfacePool_signal(surface);
	ZelIoSurface_release(surface);

	// The height is missing, so no texture is given even though a provider is there.
	js = zel::test::parse("{\"ioSurface\":5,\"pixelsWide\":4}");
	EXPECT_EQ(ZelImage_resolveInterprocessJsonUsingTextureProvider(js, makeRectangleTexture, nullptr, &width, &height,
		&surface), 0u);
	json_object_put(js);
}

TEST(ImageInterprocess, AReceiverCanDrawTheSurfaceIntoItsFramebuffer)
{
	std::vector<uint8_t> pixels = distinctPixels();
	Held image(imageFrom(pixels, 4, 2));
	json_object *js = ZelImage_getInterprocessJson(*image);
	// Starts out transparent black, so every expected pixel has to come from the draw.
	Held target(ZelImage_makeColorImage(ZelColor{0, 0, 0, 0}, 4, 2));
	ZelGlContext_perform([&](ZelGlContext context) {
		GLuint framebuffer = 0;
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.get()->glTextureName, 0);
		glViewport(0, 0, 4, 2);
		// Starts with no program in use, so the draw cannot lean on state left by an earlier
		// shader.
		ZelShader_resetContext(context);
		glUseProgram(0);
		// The bounds −1 to 1 on both axes span all of clip space, so with this viewport the
		// surface fills the 4 × 2 target pixel for pixel.
		ZelImage_resolveInterprocessJsonOntoFramebuffer(js, context, -1, 1, -1, 1);
		// Unbound before it is deleted, leaving the shared context with no framebuffer bound for
		// whatever runs next.
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &framebuffer);
	});
	json_object_put(js);
	// The surface's first row is drawn at y1.
	std::vector<uint8_t> expected(pixels.begin() + 16, pixels.end());
	expected.insert(expected.end(), pixels.begin(), pixels.begin() + 16);
	EXPECT_EQ(bgra(*target), expected);
}

TEST(ImageEnumerations, ColorDepthAndWrapModeForms)
{
	struct DepthCase { const char *json; ZelImageColorDepth depth; };
	// An unknown name such as "64bpc", or a number where a string is expected, falls back to 8
	// bits.
	for (DepthCase c : {DepthCase{"\"16bpc\"", ZelImageColorDepth_16}, DepthCase{"\"32bpc\"", ZelImageColorDepth_32},
			 DepthCase{"\"8bpc\"", ZelImageColorDepth_8}, DepthCase{"\"64bpc\"", ZelImageColorDepth_8},
			 DepthCase{"16", ZelImageColorDepth_8}})
		EXPECT_EQ(ZelImageColorDepth_makeFromString(c.json), c.depth) << c.json;
	char *text = ZelImageColorDepth_getSummary(ZelImageColorDepth_16);
	EXPECT_STREQ(text, "16 bits per channel");
	free(text);

	struct WrapCase { const char *json; ZelImageWrapMode mode; const char *summary; };
	// Anything that is not a known name, here "tile" and the number 2, falls back to None.
	for (WrapCase c : {WrapCase{"\"none\"", ZelImageWrapMode_None, "None"},
			 WrapCase{"\"clamp\"", ZelImageWrapMode_ClampEdge, "Clamp Edge"},
			 WrapCase{"\"repeat\"", ZelImageWrapMode_Repeat, "Repeat"},
			 WrapCase{"\"mirror\"", ZelImageWrapMode_MirroredRepeat, "Mirror Repeat"},
			 WrapCase{"\"tile\"", ZelImageWrapMode_None, "None"}, WrapCase{"2", ZelImageWrapMode_None, "None"}}) {
		EXPECT_EQ(ZelImageWrapMode_makeFromString(c.json), c.mode) << c.json;
		char *summary = ZelImageWrapMode_getSummary(c.mode);
		EXPECT_STREQ(summary, c.summary);
		free(summary);
	}

	ZelList_ZelImageColorDepth depths = ZelImageColorDepth_getAllowedValues();
	// Retained before use and released afterwards, which lets the list be freed once the test has
	// finished with it.
	ZelList_ZelImageColorDepth_retain(depths);
	ASSERT_EQ(ZelListGetCount_ZelImageColorDepth(depths), 3u);
	// List positions count from 1, so 3 is the last of the three depths.
	EXPECT_EQ(ZelListGetValue_ZelImageColorDepth(depths, 3), ZelImageColorDepth_32);
	ZelList_ZelImageColorDepth_release(depths);
	ZelList_ZelImageWrapMode modes = ZelImageWrapMode_getAllowedValues();
	ZelList_ZelImageWrapMode_retain(modes);
	EXPECT_EQ(ZelListGetCount_ZelImageWrapMode(modes), 4u);
	ZelList_ZelImageWrapMode_release(modes);
}

}
