// tests/preview/ZelRunnerJpeg_test.cc: the stream's JPEG frames, read back with the runner's
// own picture reader: rows the right way up, colour channels in place, alpha composited over
// black, and the images that cannot be encoded refused.
#include "runner/ZelRunnerJpeg.h"
#include "runner/ZelRunnerPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using zel::JpegSampling;
using zel::RunnerImage;
using zel::SurfacePixels;

namespace {

RunnerImage decoded(const std::string &jpeg)
{
	std::filesystem::path path =
		std::filesystem::temp_directory_path() / ("zel-jpeg-test-" + std::to_string(getpid()) + ".jpg");
	std::ofstream(path, std::ios::binary) << jpeg;
	RunnerImage image = zel::readPicture(path);
	std::filesystem::remove(path);
	return image;
}

// 32x32: the top half opaque orange (255, 128, 0), the bottom half blue (0, 0, 255) at half
// alpha, which over black is (0, 0, 128).
constexpr uint32_t side = 32;
const uint8_t top[4] = {255, 128, 0, 255};
const uint8_t bottomStraight[4] = {0, 0, 255, 128};
const uint8_t bottomOverBlack[3] = {0, 0, 128};

RunnerImage straightImage()
{
	RunnerImage image{side, side, std::vector<uint8_t>(side * side * 4)};
	for (uint32_t y = 0; y < side; ++y)
		for (uint32_t x = 0; x < side; ++x)
			std::copy_n(y < side / 2 ? top : bottomStraight, 4, &image.rgba[(y * side + x) * 4]);
	return image;
}

// The same image as a surface holds it: BGRA, premultiplied, bottom row first.
SurfacePixels surfaceImage()
{
	SurfacePixels pixels{side, side, std::vector<uint8_t>(side * side * 4)};
	const uint8_t topBgra[4] = {0, 128, 255, 255}, bottomBgra[4] = {128, 0, 0, 128};
	for (uint32_t row = 0; row < side; ++row)
		for (uint32_t x = 0; x < side; ++x)
			std::copy_n(row < side / 2 ? bottomBgra : topBgra, 4, &pixels.bgra[(row * side + x) * 4]);
	return pixels;
}

void expectNear(const RunnerImage &image, uint32_t x, uint32_t y, const uint8_t *rgb)
{
	const uint8_t *pixel = &image.rgba[(y * image.width + x) * 4];
	for (int c = 0; c < 3; ++c)
		EXPECT_NEAR(pixel[c], rgb[c], 4) << "channel " << c << " at " << x << "," << y;
	EXPECT_EQ(pixel[3], 255);
}

TEST(RunnerJpeg, BothLayoutsGiveTheImageTopRowFirstOverBlack)
{
	for (JpegSampling sampling : {JpegSampling::half, JpegSampling::full}) {
		for (bool fromSurface : {false, true}) {
			SCOPED_TRACE(std::string(fromSurface ? "surface" : "straight") + (sampling == JpegSampling::half ? ", half" : ", full"));
			std::string jpeg = fromSurface ? zel::encodeJpeg(surfaceImage(), 90, sampling)
										   : zel::encodeJpeg(straightImage(), 90, sampling);
			ASSERT_GE(jpeg.size(), 3u);
			EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
			RunnerImage image = decoded(jpeg);
			ASSERT_EQ(image.width, side);
			ASSERT_EQ(image.height, side);
			// Away from the edge between the halves, where JPEG blurs.
			for (uint32_t x : {0u, side / 2, side - 1}) {
				expectNear(image, x, 0, top);
				expectNear(image, x, side / 2 - 5, top);
				expectNear(image, x, side / 2 + 4, bottomOverBlack);
				expectNear(image, x, side - 1, bottomOverBlack);
			}
		}
	}
}

TEST(RunnerJpeg, ImagesThatCannotBeEncodedAreRefused)
{
	struct Case {
		const char *what;
		uint32_t width, height;
		size_t bytes;
	};
	const Case cases[] = {
		{"empty", 0, 0, 0},
		{"no rows", 4, 0, 0},
		{"pixels short of the size", 4, 4, 4 * 4 * 4 - 1},
		{"pixels beyond the size", 4, 4, 4 * 4 * 4 + 4},
		{"wider than JPEG allows", 65501, 1, 65501 * 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_THROW(zel::encodeJpeg(RunnerImage{c.width, c.height, std::vector<uint8_t>(c.bytes)}, 90), std::runtime_error);
		EXPECT_THROW(zel::encodeJpeg(SurfacePixels{c.width, c.height, std::vector<uint8_t>(c.bytes)}, 90), std::runtime_error);
	}
	// The quality is clamped, not refused, and a single pixel is a picture.
	for (int quality : {-5, 0, 1, 100, 1000})
		EXPECT_EQ(decoded(zel::encodeJpeg(RunnerImage{1, 1, {10, 20, 30, 255}}, quality)).width, 1u);
}

}  // namespace
