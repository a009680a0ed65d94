// tests/graphics/ZelImageBlur_test.cc: blur weights, blurs and colour mapping drawn by Mesa and
// checked by the properties of their pictures.
#include "platform/ZelHeap.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImageBlur.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using zel::test::bgra;
using zel::test::Held;

namespace {

// The image's pixels as floats, B, G, R, A, bottom row first.
std::vector<float> floats(ZelImage image)
{
	const auto *pixels = reinterpret_cast<const float *>(ZelImage_getBuffer(image, GL_RGBA32F_ARB));
	if (!pixels)
		return {};
	return std::vector<float>(pixels, pixels + image->pixelsWide * image->pixelsHigh * 4);
}

// The weights from the centre outwards, one for each pixel of the weight image, read from the
// third float of the pixel. Index 0 is the centre, and the other side is not stored because it
// mirrors this one.
std::vector<float> weights(ZelImageBlur_Shape shape, double radius)
{
	Held image(ZelImageBlur_calculateWeights(shape, radius));
	std::vector<float> pixels = floats(*image);
	std::vector<float> out;
	for (size_t i = 0; i < pixels.size(); i += 4)
		out.push_back(pixels[i + 2]);
	return out;
}

// Builds a float image from a function of the pixel's position. All four channels get the same
// value, so the tests can judge a pixel by its alpha alone. The image takes over the buffer and
// releases it with free().
ZelImage floatImage(uint64_t width, uint64_t height, const std::function<float(uint64_t, uint64_t)> &value)
{
	auto *pixels = static_cast<float *>(malloc(width * height * 4 * sizeof(float)));
	for (uint64_t y = 0; y < height; ++y)
		for (uint64_t x = 0; x < width; ++x)
			for (int c = 0; c < 4; ++c)
				pixels[(y * width + x) * 4 + c] = value(x, y);
	return ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_32, free);
}

TEST(BlurWeights, FollowTheShapeAndRadius)
{
	auto expectWeights = [](ZelImageBlur_Shape shape, double radius, std::vector<float> expected) {
		std::vector<float> actual = weights(shape, radius);
		ASSERT_EQ(actual.size(), expected.size()) << shape << " " << radius;
		for (size_t i = 0; i < expected.size(); ++i)
			EXPECT_NEAR(actual[i], expected[i], 1e-6) << shape << " " << radius << " #" << i;
	};
	// A box has weight 1 at each whole step within the radius and the fraction left over at the
	// next: 2.5 gives steps 0 to 2 in full and 0.5 for step 3. A whole radius of 2 adds no zero at
	// the end.
	expectWeights(ZelImageBlur_Box, 2.5, {1, 1, 1, 0.5f});
	expectWeights(ZelImageBlur_Box, 2, {1, 1, 1});
	expectWeights(ZelImageBlur_Disc, 0.25, {1, 0.25f});
	// The linear weights fall by 1 / 2.4 a step: 1, about 0.583 and about 0.167. A fourth would be
	// negative, so the list ends there.
	expectWeights(ZelImageBlur_Linear, 1, {1, 1 - 1 / 2.4f, 1 - 2 / 2.4f});

	// Gaussian: every weight but the last above 1/2550, the last at or below it, and together
	// (counting both sides) about 1.
	std::vector<float> gaussian = weights(ZelImageBlur_Gaussian, 4);
	ASSERT_GE(gaussian.size(), 3u);
	for (size_t i = 0; i + 1 < gaussian.size(); ++i)
		EXPECT_GT(gaussian[i], 1 / 2550.f) << i;
	EXPECT_LE(gaussian.back(), 1 / 2550.f);
	double total = gaussian[0];
	// Each weight off the centre counts twice, once for each side, while the centre counts once.
	for (size_t i = 1; i < gaussian.size(); ++i)
		total += 2 * gaussian[i];
	EXPECT_NEAR(total, 1, 0.01);

	// Huge radii stop at the largest weight image.
	EXPECT_EQ(weights(ZelImageBlur_Box, 1e6).size(), 16384u);
}

// With nothing to do, the blurs return the very image they were given, not a copy, so pointers are
// compared. This covers zero, nearly zero and negative radii; a null image gives null.
TEST(ImageBlur, NullAndTinyRadiiGiveTheInputBack)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 4, 4));
	Held blur(ZelImageBlur_make());
	EXPECT_EQ(ZelImage_blur(nullptr, 3), nullptr);
	EXPECT_EQ(ZelImage_blur(*image, 0), *image);
	EXPECT_EQ(ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Disc, true, 0.00001, 1), *image);
	EXPECT_EQ(ZelImageBlur_blurDirectionally(*blur, *image, nullptr, ZelImageBlur_Box, true, false, 0, 1, 30), *image);
	EXPECT_EQ(ZelImageBlur_blurRadially(*blur, *image, nullptr, ZelImageBlur_Box, 0, 2, ZelPoint2d{0, 0}, -1, 1, false), *image);
	EXPECT_EQ(ZelImageBlur_blurRadially(*blur, nullptr, nullptr, ZelImageBlur_Box, 0, 2, ZelPoint2d{0, 0}, 3, 1, false), nullptr);
}

// A single lit pixel shows the blur's own shape. Of 33 pixels, number 16 is the middle, with 16 on
// either side, so the spread has equal room all round.
TEST(ImageBlur, AGaussianBlurOfADotIsSymmetricAndKeepsItsEnergy)
{
	const uint64_t size = 33, centre = 16;
	Held dot(floatImage(size, size, [&](uint64_t x, uint64_t y) { return x == centre && y == centre ? 1.f : 0.f; }));
	Held blurred(ZelImage_blur(*dot, 3));
	ASSERT_TRUE(blurred.get());
	ASSERT_EQ(blurred.get()->pixelsWide, size);
	EXPECT_EQ(ZelImage_getColorDepth(*blurred), ZelImageColorDepth_32);
	std::vector<float> pixels = floats(*blurred);
	ASSERT_EQ(pixels.size(), size * size * 4);
	auto alpha = [&](uint64_t x, uint64_t y) { return pixels[(y * size + x) * 4 + 3]; };
	double energy = 0;
	for (uint64_t y = 0; y < size; ++y)
		for (uint64_t x = 0; x < size; ++x)
			energy += alpha(x, y);
	// The dot's alpha of 1 is spread out but not lost, so all pixels together still add up to
	// about 1.
	EXPECT_NEAR(energy, 1, 0.02);
	EXPECT_LT(alpha(centre, centre), 0.1f);
	for (uint64_t dy = 0; dy <= 6; ++dy)
		for (uint64_t dx = 0; dx <= 6; ++dx) {
			float value = alpha(centre + dx, centre + dy);
			// Mirrored left to right, then top to bottom, then with x and y swapped. Together
			// these catch a difference between the horizontal and the vertical blur.
			EXPECT_NEAR(alpha(centre - dx, centre + dy), value, 1e-4) << dx << "," << dy;
			EXPECT_NEAR(alpha(centre + dx, centre - dy), value, 1e-4) << dx << "," << dy;
			EXPECT_NEAR(alpha(centre + dy, centre + dx), value, 1e-4) << dx << "," << dy;
			// Values must fall with each step away from the middle column. In that column itself
			// the pixel before lies on the other side and is darker, so the comparison would not
			// hold.
			if (dx > 0) {
				EXPECT_LT(value, alpha(centre + dx - 1, centre + dy)) << dx << "," << dy;
			}
		}
}

TEST(ImageBlur, ADirectionalBlurSpreadsADotAlongItsDirectionOnly)
{
	const uint64_t size = 21, centre = 10;
	Held dot(floatImage(size, size, [&](uint64_t x, uint64_t y) { return x == centre && y == centre ? 1.f : 0.f; }));
	Held blur(ZelImageBlur_make());
	struct Case
	{
		double angle;
		bool symmetric;
		int dx, dy;  // where the dot must have spread to
		int ox, oy;  // where it must not have
	} cases[] = {
		{0, true, 3, 0, 0, 3},
		{0, true, -3, 0, 0, -3},
		{90, true, 0, 3, 3, 0},
		// One-sided: the dot trails on one side and not the other.
		{0, false, 3, 0, -3, 0},
	};
	// An angle of 0 blurs along x and 90 along y. Each case checks one pixel three steps from the
	// dot that must be lit and one that must stay dark; with radius 5, three steps are well within
	// reach.
	for (const Case &c : cases) {
		Held result(ZelImageBlur_blurDirectionally(*blur, *dot, nullptr, ZelImageBlur_Box, c.symmetric, false, 5, 1, c.angle));
		ASSERT_TRUE(result.get());
		std::vector<float> pixels = floats(*result);
		// Negative offsets work although the centre is unsigned: the sum wraps back into range. An
		// offset of -3, 0 gives pixel 10 * 21 + 7 = 217 and so index 871.
		auto alpha = [&](int dx, int dy) { return pixels[((centre + dy) * size + centre + dx) * 4 + 3]; };
		EXPECT_GT(alpha(c.dx, c.dy), 0.05f) << c.angle << " " << c.symmetric;
		EXPECT_LT(alpha(c.ox, c.oy), 0.001f) << c.angle << " " << c.symmetric;
	}
}

// A black mask leaves the dot where it is and a white one blurs it in full. Both masks are opaque,
// so it is their lightness that counts and not their alpha, and they need not have the image's
// size.
TEST(ImageBlur, AMaskScalesTheBlurByItsLightness)
{
	const uint64_t size = 15, centre = 7;
	Held dot(floatImage(size, size, [&](uint64_t x, uint64_t y) { return x == centre && y == centre ? 1.f : 0.f; }));
	Held black(ZelImage_makeColorImage(ZelColor{0, 0, 0, 1}, 4, 4));
	Held white(ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 4, 4));
	Held blur(ZelImageBlur_make());
	for (ZelImageBlur_Shape shape : {ZelImageBlur_Gaussian, ZelImageBlur_Disc}) {
		Held still(ZelImageBlur_blur(*blur, *dot, *black, shape, false, 3, 1));
		Held spread(ZelImageBlur_blur(*blur, *dot, *white, shape, false, 3, 1));
		std::vector<float> stillPixels = floats(*still), spreadPixels = floats(*spread);
		// The index of the centre's alpha: (7 * 15 + 7) * 4 + 3 = 451. Four floats further on is
		// the alpha of the pixel to its right.
		size_t middle = (centre * size + centre) * 4 + 3;
		EXPECT_NEAR(stillPixels[middle], 1, 0.01) << shape;
		EXPECT_LT(spreadPixels[middle], 0.5) << shape;
		EXPECT_GT(spreadPixels[middle + 4], 0.01) << shape;
	}
}

// Averaging equal colours must give that colour back, so this catches weights that don't add up to
// 1 in any of the blurs, at full or lower quality. It also covers the edges: samples beyond them
// taken as transparent would darken the border.
TEST(ImageBlur, BlurringAUniformImageChangesNothing)
{
	Held image(ZelImage_makeColorImage(ZelColor{0.2f, 0.4f, 0.6f, 1}, 16, 12));
	std::vector<uint8_t> original = bgra(*image);
	Held blur(ZelImageBlur_make());
	struct Case
	{
		const char *name;
		std::function<ZelImage()> run;
	} cases[] = {
		{"gaussian", [&] { return ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Gaussian, false, 4, 1); }},
		{"linear, low quality", [&] { return ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Linear, false, 3, 0.3); }},
		{"box", [&] { return ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Box, false, 2.5, 1); }},
		{"disc", [&] { return ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Disc, false, 3, 1); }},
		{"disc, low quality", [&] { return ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Disc, false, 3, 0.4); }},
		{"masked", [&] { return ZelImageBlur_blur(*blur, *image, *image, ZelImageBlur_Gaussian, false, 4, 1); }},
		{"directional", [&] { return ZelImageBlur_blurDirectionally(*blur, *image, nullptr, ZelImageBlur_Gaussian, false, false, 3, 1, 30); }},
		{"zoom", [&] { return ZelImageBlur_blurRadially(*blur, *image, nullptr, ZelImageBlur_Box, 0, 2, ZelPoint2d{0.2f, 0}, 3, 1, false); }},
		{"rotation", [&] { return ZelImageBlur_blurRadially(*blur, *image, nullptr, ZelImageBlur_Linear, 1, 0, ZelPoint2d{0, 0}, 3, 0.5, false); }},
	};
	for (const Case &c : cases) {
		Held result(c.run());
		ASSERT_TRUE(result.get()) << c.name;
		// A different image shows that the blur was really drawn, and that the input was not
		// simply handed back as for a tiny radius.
		EXPECT_NE(result.get(), *image) << c.name;
		std::vector<uint8_t> pixels = bgra(*result);
		ASSERT_EQ(pixels.size(), original.size()) << c.name;
		// One step of difference is allowed for rounding. The bounds are not expanded in these
		// cases, so both images have the same bytes in the same places.
		for (size_t i = 0; i < pixels.size(); ++i)
			ASSERT_NEAR(pixels[i], original[i], 1) << c.name << " byte " << i;
	}
}

// Zoom blurs along the rays from the centre, rotation along the circles around it: a pattern
// that is constant along one of them is left alone by that blur and changed by the other.
TEST(ImageBlur, ZoomAndRotationBlurAlongRaysAndAlongCircles)
{
	const uint64_t size = 32;
	// Measured from the pixel's middle to the centre of the image at 16, 16. Pixel 25, 15 is about
	// 9.5 away, outside the disc of radius 8; pixel 22, 15 is about 6.5 away, inside it.
	auto distance = [](uint64_t x, uint64_t y) { return std::hypot(x + 0.5 - 16.0, y + 0.5 - 16.0); };
	// A disc of radius 8 about the centre, and the right half. (Samples are filtered
	// linearly, so pixels next to an edge blur a little whichever way they are sampled: the
	// cases keep two pixels from the split.)
	Held disc(floatImage(size, size, [&](uint64_t x, uint64_t y) { return distance(x, y) < 8 ? 1.f : 0.f; }));
	Held half(floatImage(size, size, [&](uint64_t x, uint64_t) { return x >= 16 ? 1.f : 0.f; }));
	Held blur(ZelImageBlur_make());
	auto zoom = [&](ZelImage image) {
		return ZelImageBlur_blurRadially(*blur, image, nullptr, ZelImageBlur_Box, 0, 2, ZelPoint2d{0, 0}, 8, 1, false);
	};
	auto rotate = [&](ZelImage image) {
		// Differs from the zoom above only in the fifth argument, 1 instead of 0, so any
		// difference between the results comes from the direction of the blur.
		return ZelImageBlur_blurRadially(*blur, image, nullptr, ZelImageBlur_Box, 1, 2, ZelPoint2d{0, 0}, 8, 1, false);
	};
	Held zoomedDisc(zoom(*disc)), zoomedHalf(zoom(*half)), rotatedDisc(rotate(*disc)), rotatedHalf(rotate(*half));
	ASSERT_TRUE(zoomedDisc.get() && zoomedHalf.get() && rotatedDisc.get() && rotatedHalf.get());
	std::vector<float> original[2] = {floats(*disc), floats(*half)};
	auto alpha = [&](const std::vector<float> &pixels, uint64_t x, uint64_t y) { return pixels[(y * size + x) * 4 + 3]; };

	struct Case
	{
		const char *what;
		// Not retained here: the Held values above keep the images alive while the cases run.
		ZelImage result;
		int pattern;  // 0 the disc, 1 the half
		uint64_t x, y;
		// Whether the pixel must differ clearly from the unblurred pattern, by more than 0.05, or
		// stay within 0.01 of it.
		bool changes;
	} cases[] = {
		// Zoom: the disc's rim spreads outwards and inwards; its middle, the corners and the
		// whole half image stay.
		{"zoomed disc, just outside the rim", *zoomedDisc, 0, 25, 15, true},
		{"zoomed disc, just inside the rim", *zoomedDisc, 0, 22, 15, true},
		{"zoomed disc, middle", *zoomedDisc, 0, 17, 14, false},
		{"zoomed disc, corner", *zoomedDisc, 0, 1, 30, false},
		{"zoomed half, near the split far from the centre", *zoomedHalf, 1, 18, 30, false},
		{"zoomed half, left of the split", *zoomedHalf, 1, 13, 1, false},
		{"zoomed half, far right", *zoomedHalf, 1, 31, 15, false},
		// Rotation: the split far from the centre smears across; the disc away from its rim
		// and the half far from the split stay.
		{"rotated half, near the split at the top", *rotatedHalf, 1, 18, 30, true},
		{"rotated half, near the split at the bottom", *rotatedHalf, 1, 13, 1, true},
		{"rotated half, far right", *rotatedHalf, 1, 31, 15, false},
		{"rotated half, far left", *rotatedHalf, 1, 0, 16, false},
		{"rotated disc, middle", *rotatedDisc, 0, 17, 14, false},
		{"rotated disc, outside", *rotatedDisc, 0, 28, 3, false},
	};
	// As an example, pixel 18, 30 of the half lies 2.5 right of the split and 14.5 from the centre
	// vertically. Its ray never crosses the split, so zooming leaves it at 1, but its circle
	// crosses after about 10 degrees, so rotating mixes in zeros.
	for (const Case &c : cases) {
		float before = alpha(original[c.pattern], c.x, c.y);
		float after = alpha(floats(c.result), c.x, c.y);
		if (c.changes)
			EXPECT_GT(std::abs(after - before), 0.05f) << c.what << ": " << before << " -> " << after;
		else
			EXPECT_NEAR(after, before, 0.01f) << c.what;
	}
}

TEST(ImageBlur, ExpandedBoundsGrowByTheReachOfTheBlurAndFadeOut)
{
	Held image(ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 10, 6));
	// The wrap mode must be carried over to the result but not used while blurring: a repeated
	// white image would have no transparent border to fade into.
	ZelImage_setWrapMode(*image, ZelImageWrapMode_Repeat);
	Held blur(ZelImageBlur_make());
	// The first weight belongs to the pixel itself, so the blur reaches one pixel less than the
	// number of weights. The image grows by that much on each of its four sides.
	size_t inset = weights(ZelImageBlur_Gaussian, 2).size() - 1;
	Held expanded(ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Gaussian, true, 2, 1));
	ASSERT_TRUE(expanded.get());
	EXPECT_EQ(expanded.get()->pixelsWide, 10 + 2 * inset);
	EXPECT_EQ(expanded.get()->pixelsHigh, 6 + 2 * inset);
	EXPECT_EQ(ZelImage_getWrapMode(*expanded), ZelImageWrapMode_Repeat);
	std::vector<uint8_t> pixels = bgra(*expanded);
	// The alpha of the first pixel, in a corner of the grown image, which the blur hardly reaches.
	EXPECT_EQ(pixels[3], 0);
	size_t centre = ((expanded.get()->pixelsHigh / 2) * expanded.get()->pixelsWide + expanded.get()->pixelsWide / 2) * 4;
	EXPECT_GE(pixels[centre + 3], 250);

	Held disc(ZelImageBlur_blur(*blur, *image, nullptr, ZelImageBlur_Disc, true, 2.5, 1));
	// A radius of 2.5 reaches into a third pixel, so the width becomes 10 + 2 * 3 = 16.
	EXPECT_EQ(disc.get()->pixelsWide, 10u + 2 * 3);
}

TEST(MapColors, ARampThroughTwoColoursGivesThoseColoursAtTheEnds)
{
	std::vector<uint8_t> ramp;
	// Sixteen opaque greys from black to white, since 15 * 17 = 255.
	for (int x = 0; x < 16; ++x)
		ramp.insert(ramp.end(), {static_cast<uint8_t>(x * 17), static_cast<uint8_t>(x * 17), static_cast<uint8_t>(x * 17), 255});
	Held image(ZelImage_makeFromBuffer(zel::test::mallocCopy(ramp), GL_BGRA, 16, 1, ZelImageColorDepth_8, free));
	ZelList_ZelColor colors = ZelListCreate_ZelColor();
	ZelListAppendValue_ZelColor(colors, ZelColor{1, 0, 0, 1});
	ZelListAppendValue_ZelColor(colors, ZelColor{0, 0, 1, 1});
	// The test keeps its own reference, because the list is used by several calls before its
	// release at the end.
	ZelList_ZelColor_retain(colors);
	Held mapped(ZelImage_mapColors(*image, colors, 1));
	ASSERT_TRUE(mapped.get());
	std::vector<uint8_t> pixels = bgra(*mapped);
	// Black maps to the first colour and white to the last. The bytes are in B, G, R, A order, so
	// red reads 0, 0, 255, 255.
	EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.begin() + 4), (std::vector<int>{0, 0, 255, 255}));
	EXPECT_EQ(std::vector<int>(pixels.end() - 4, pixels.end()), (std::vector<int>{255, 0, 0, 255}));
	// In between, red gives way to blue.
	EXPECT_GT(pixels[8 * 4 + 0], pixels[4 * 4 + 0]);
	EXPECT_LT(pixels[8 * 4 + 2], pixels[4 * 4 + 2]);

	// Amount 0: the input, multiplied by its alpha once more.
	std::vector<uint8_t> half = {200, 100, 50, 128};
	Held translucent(ZelImage_makeFromBuffer(zel::test::mallocCopy(half), GL_BGRA, 1, 1, ZelImageColorDepth_8, free));
	Held unchanged(ZelImage_mapColors(*translucent, colors, 0));
	std::vector<uint8_t> out = bgra(*unchanged);
	ASSERT_EQ(out.size(), 4u);
	for (size_t i = 0; i < 4; ++i)
		EXPECT_NEAR(out[i], half[i] * 128 / 255., 1) << i;

	// Nothing to map through: the image itself.
	EXPECT_EQ(ZelImage_mapColors(*image, nullptr, 1), *image);
	ZelList_ZelColor none = ZelListCreate_ZelColor();
	ZelList_ZelColor_retain(none);
	// An empty list counts as no list, so the same image comes back for it as for null.
	EXPECT_EQ(ZelImage_mapColors(*image, none, 1), *image);
	EXPECT_EQ(ZelImage_mapColors(nullptr, colors, 1), nullptr);
	ZelList_ZelColor_release(none);
	ZelList_ZelColor_release(colors);
}

}
