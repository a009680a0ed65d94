// tests/batch/ZelThumbnail_test.cc: thumbnails average exact coverage in linear light, and
// blank images are told apart from drawn ones.
#include "runner/batch/ZelThumbnail.h"

#include "runner/ZelRunnerError.h"

#include <gtest/gtest.h>

namespace {

using zel::RunnerImage;

RunnerImage image(uint32_t width, uint32_t height, const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)> &pixel)
{
	RunnerImage made{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x) {
			std::array<uint8_t, 4> value = pixel(x, y);
			std::copy(value.begin(), value.end(), made.rgba.begin() + long((size_t(y) * width + x) * 4));
		}
	return made;
}

std::array<uint8_t, 4> at(const RunnerImage &image, uint32_t x, uint32_t y)
{
	const uint8_t *p = image.rgba.data() + (size_t(y) * image.width + x) * 4;
	return {p[0], p[1], p[2], p[3]};
}

TEST(Thumbnail, AveragesLightNotItsCodes)
{
	struct Case {
		const char *what;
		RunnerImage source;
		uint32_t width, height;
		std::array<uint8_t, 4> expected;
	};
	auto checker = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
		uint8_t v = (x + y) % 2 ? 255 : 0;
		return {v, v, v, 255};
	};
	for (const Case &c : std::vector<Case>{
			 // Half the light of white is sRGB 188, not the 128 that averaging the codes gives.
			 {"black and white", image(4, 4, checker), 1, 1, {188, 188, 188, 255}},
			 {"a flat colour keeps its value", image(9, 7, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{37, 140, 201, 255}; }), 2, 3, {37, 140, 201, 255}},
			 // A transparent pixel's colour is no part of the average: premultiplied.
			 {"red beside transparent green", image(2, 1, [](uint32_t x, uint32_t) {
				  return x ? std::array<uint8_t, 4>{0, 255, 0, 0} : std::array<uint8_t, 4>{255, 0, 0, 255};
			  }), 1, 1, {255, 0, 0, 128}},
		 }) {
		SCOPED_TRACE(c.what);
		RunnerImage scaled = zel::batch::scaleDown(c.source, c.width, c.height);
		ASSERT_EQ(scaled.width, c.width);
		ASSERT_EQ(scaled.height, c.height);
		for (uint32_t y = 0; y < c.height; ++y)
			for (uint32_t x = 0; x < c.width; ++x)
				EXPECT_EQ(at(scaled, x, y), c.expected) << x << "," << y;
	}
}

TEST(Thumbnail, AFractionalStepCoversPixelsByTheirShare)
{
	// Three columns into two: each takes one and a half, the middle one shared.
	RunnerImage source = image(3, 1, [](uint32_t x, uint32_t) {
		uint8_t v = x == 0 ? 255 : 0;
		return std::array<uint8_t, 4>{v, v, v, 255};
	});
	RunnerImage scaled = zel::batch::scaleDown(source, 2, 1);
	// Two thirds of white's light, then none.
	EXPECT_EQ(at(scaled, 0, 0)[0], 213);
	EXPECT_EQ(at(scaled, 1, 0)[0], 0);
}

TEST(Thumbnail, RefusesSizesItCannotMake)
{
	RunnerImage source = image(4, 4, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{1, 2, 3, 4}; });
	for (auto [width, height] : {std::pair{0u, 2u}, std::pair{2u, 0u}, std::pair{5u, 4u}, std::pair{4u, 5u}})
		EXPECT_THROW(zel::batch::scaleDown(source, width, height), zel::RunnerError) << width << "x" << height;
}

TEST(Thumbnail, BlankIsEveryPixelTheSame)
{
	EXPECT_TRUE(zel::batch::isBlank(image(3, 2, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{9, 9, 9, 255}; })));
	EXPECT_FALSE(zel::batch::isBlank(image(3, 2, [](uint32_t x, uint32_t y) {
		return std::array<uint8_t, 4>{9, 9, uint8_t(x == 2 && y == 1 ? 8 : 9), 255};
	})));
}

}  // namespace
