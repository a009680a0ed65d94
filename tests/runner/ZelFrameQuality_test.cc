// tests/runner/ZelFrameQuality_test.cc: drawings summed into one frame in linear light, and
// the subframes' times.
#include "runner/session/ZelFrameQuality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A surface as the composition holds it: BGRA, premultiplied, bottom row first.
struct Surface {
	uint32_t width, height;
	std::vector<uint8_t> bgra;
	Surface(uint32_t width, uint32_t height) : width(width), height(height), bgra(size_t(width) * height * 4, 0) {}
	// (x, y) counted from the top, as the image is seen.
	void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		uint8_t *p = bgra.data() + (size_t(height - 1 - y) * width + x) * 4;
		p[0] = b, p[1] = g, p[2] = r, p[3] = a;
	}
	void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		for (uint32_t y = 0; y < height; ++y)
			for (uint32_t x = 0; x < width; ++x)
				set(x, y, r, g, b, a);
	}
};

// The 8-bit sRGB code of a linear value, by the curve itself.
int srgbCode(double linear)
{
	double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
	return int(std::lround(v * 255));
}

TEST(FrameAccumulator, AFlatAreaKeepsItsExactCodeAtEveryFactor)
{
	for (int factor : {1, 2, 3, 8})
		for (int code = 0; code < 256; ++code) {
			zel::FrameAccumulator sums(2, 1, factor);
			Surface surface(2 * factor, factor);
			surface.fill(uint8_t(code), uint8_t(255 - code), uint8_t(code / 2), 255);
			sums.add(surface.bgra.data(), surface.width * 4);
			sums.add(surface.bgra.data(), surface.width * 4);
			zel::RunnerImage image = sums.take();
			ASSERT_EQ(image.rgba[4], code) << "factor " << factor;
			ASSERT_EQ(image.rgba[5], 255 - code) << "factor " << factor;
			ASSERT_EQ(image.rgba[6], code / 2) << "factor " << factor;
			ASSERT_EQ(image.rgba[7], 255);
		}
}

// An edge through a 2×2 block gives half the light, not half the code; the rows come out
// top first from a surface that holds them bottom first.
TEST(FrameAccumulator, AnEdgeAveragesInLinearLightAndTheRowsTurnOver)
{
	zel::FrameAccumulator sums(1, 2, 2);
	Surface surface(2, 4);
	surface.set(0, 0, 255, 255, 255, 255);  // top output pixel: one of four white
	surface.set(0, 1, 255, 255, 255, 255);  // … and a second: half
	for (uint32_t y = 2; y < 4; ++y)
		for (uint32_t x = 0; x < 2; ++x)
			surface.set(x, y, 0, 0, 0, 255);
	surface.set(1, 0, 0, 0, 0, 255);
	surface.set(1, 1, 0, 0, 0, 255);
	sums.add(surface.bgra.data(), surface.width * 4);
	zel::RunnerImage image = sums.take();
	EXPECT_EQ(image.rgba[0], srgbCode(0.5));
	EXPECT_EQ(image.rgba[0], 188);
	EXPECT_EQ(image.rgba[4], 0);
}

// Transparent drawings weigh nothing in the colour; the alpha is the average coverage.
TEST(FrameAccumulator, ColourIsWeightedByAlphaAndTheSumsStartAgainAfterTake)
{
	zel::FrameAccumulator sums(1, 1, 1);
	Surface red(1, 1), clear(1, 1);
	red.fill(255, 0, 0, 255);
	sums.add(red.bgra.data(), 4);
	sums.add(clear.bgra.data(), 4);
	zel::RunnerImage image = sums.take();
	EXPECT_EQ(image.rgba, (std::vector<uint8_t>{255, 0, 0, 128}));
	Surface half(1, 1);
	half.fill(64, 64, 0, 128);  // premultiplied: straight 128, 128, 0
	sums.add(half.bgra.data(), 4);
	EXPECT_EQ(sums.take().rgba, (std::vector<uint8_t>{128, 128, 0, 128}));
}

TEST(FrameAccumulator, RowsArePaddedAsTheSurfaceSays)
{
	zel::FrameAccumulator sums(1, 1, 1);
	std::vector<uint8_t> rows = {10, 20, 30, 255, 99, 99, 99, 99};
	sums.add(rows.data(), 8);
	EXPECT_EQ(sums.take().rgba, (std::vector<uint8_t>{30, 20, 10, 255}));
}

TEST(FrameQuality, SubframesOpenAtTheFrameAndSpreadOverTheShutter)
{
	zel::FrameQuality quality{1, 4, 0.5, false};
	EXPECT_EQ(zel::subframeTime(2.0, 10, quality, 0), 2.0);
	EXPECT_DOUBLE_EQ(zel::subframeTime(2.0, 10, quality, 1), 2.0125);
	EXPECT_DOUBLE_EQ(zel::subframeTime(2.0, 10, quality, 3), 2.0375);
	quality.shutter = 0;
	EXPECT_EQ(zel::subframeTime(2.0, 10, quality, 3), 2.0);
}

TEST(FrameQuality, OutOfRangeSettingsAreNamed)
{
	struct Case {
		zel::FrameQuality quality;
		const char *message;
	} cases[] = {
		{{0, 1, 0.5, false}, "--supersample must be between 1 and 8, not 0"},
		{{9, 1, 0.5, false}, "--supersample must be between 1 and 8, not 9"},
		{{1, 0, 0.5, false}, "--subframes must be between 1 and 64, not 0"},
		{{1, 65, 0.5, false}, "--subframes must be between 1 and 64, not 65"},
		{{1, 2, -0.1, false}, "--shutter must be between 0 and 1 (of a frame), not -0.1"},
		{{1, 2, NAN, false}, "--shutter must be between 0 and 1 (of a frame), not nan"},
		{{8, 64, 1, true}, ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(zel::frameQualityError(c.quality), c.message);
}

}  // namespace
