// runner/session/ZelFrameQuality.cc
#include "runner/session/ZelFrameQuality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace zel {

namespace {

double srgbToLinear(double v)
{
	return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The straight 8-bit code of a premultiplied one, rounded as every image read from a
// surface is: a frame of one drawing at 1× comes out as it would without the sums.
unsigned straight(unsigned premultiplied, unsigned alpha)
{
	return std::min(255u, (premultiplied * 255 + alpha / 2) / alpha);
}

struct Tables {
	// Premultiplied linear value of an 8-bit premultiplied channel c under alpha a, [a][c].
	std::vector<float> premultipliedLinear = std::vector<float>(256 * 256);
	// The linear values half-way between two 8-bit codes: a linear value encodes as the
	// number of these below it, so a flat area of code v comes back as v exactly.
	std::array<float, 255> thresholds{};

	Tables()
	{
		for (int a = 0; a < 256; ++a)
			for (int c = 0; c < 256; ++c)
				premultipliedLinear[size_t(a * 256 + c)] = a == 0 ? 0.0f : float(srgbToLinear(straight(c, a) / 255.0) * a / 255.0);
		for (int v = 0; v < 255; ++v)
			thresholds[size_t(v)] = float(srgbToLinear((v + 0.5) / 255.0));
	}

	uint8_t encode(float linear) const
	{
		return uint8_t(std::upper_bound(thresholds.begin(), thresholds.end(), linear) - thresholds.begin());
	}
};

const Tables &tables()
{
	static const Tables made;
	return made;
}

}  // namespace

std::string frameQualityError(const FrameQuality &quality)
{
	char text[200];
	if (quality.supersample < 1 || quality.supersample > largestSupersample) {
		std::snprintf(text, sizeof text, "--supersample must be between 1 and %d, not %d", largestSupersample,
			quality.supersample);
		return text;
	}
	if (quality.subframes < 1 || quality.subframes > largestSubframes) {
		std::snprintf(text, sizeof text, "--subframes must be between 1 and %d, not %d", largestSubframes, quality.subframes);
		return text;
	}
	if (!(quality.shutter >= 0 && quality.shutter <= 1)) {
		std::snprintf(text, sizeof text, "--shutter must be between 0 and 1 (of a frame), not %g", quality.shutter);
		return text;
	}
	return {};
}

double subframeTime(double time, double fps, const FrameQuality &quality, int k)
{
	if (k == 0)
		return time;
	return time + quality.shutter * double(k) / (double(quality.subframes) * fps);
}

FrameAccumulator::FrameAccumulator(uint32_t width, uint32_t height, int factor)
	: outputWidth(width), outputHeight(height), factor(factor), sums(size_t(width) * height * 4, 0.0f)
{
}

void FrameAccumulator::add(const uint8_t *bgra, uint32_t bytesPerRow)
{
	const std::vector<float> &linear = tables().premultipliedLinear;
	const size_t n = size_t(factor);
	for (uint32_t y = 0; y < outputHeight; ++y) {
		// Output rows go top first, the surface's bottom first.
		float *row = sums.data() + size_t(y) * outputWidth * 4;
		size_t firstSourceRow = size_t(outputHeight - 1 - y) * n;
		for (size_t sy = 0; sy < n; ++sy) {
			const uint8_t *source = bgra + (firstSourceRow + sy) * bytesPerRow;
			for (uint32_t x = 0; x < outputWidth; ++x) {
				float *sum = row + size_t(x) * 4;
				const uint8_t *pixel = source + size_t(x) * n * 4;
				for (size_t sx = 0; sx < n; ++sx, pixel += 4) {
					const float *under = linear.data() + size_t(pixel[3]) * 256;
					sum[0] += under[pixel[2]];
					sum[1] += under[pixel[1]];
					sum[2] += under[pixel[0]];
					sum[3] += float(pixel[3]) / 255.0f;
				}
			}
		}
	}
	++added;
}

RunnerImage FrameAccumulator::take()
{
	const Tables &table = tables();
	RunnerImage image;
	image.width = outputWidth;
	image.height = outputHeight;
	image.rgba.resize(size_t(outputWidth) * outputHeight * 4);
	const float samples = float(std::max(added, 1)) * float(factor) * float(factor);
	for (size_t i = 0; i < size_t(outputWidth) * outputHeight; ++i) {
		float *sum = sums.data() + i * 4;
		uint8_t *out = image.rgba.data() + i * 4;
		float alpha = sum[3] / samples;
		uint8_t a = uint8_t(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
		out[3] = a;
		for (int c = 0; c < 3; ++c)
			out[c] = sum[3] > 0 ? table.encode(sum[c] / sum[3]) : 0;
		sum[0] = sum[1] = sum[2] = sum[3] = 0;
	}
	added = 0;
	return image;
}

}  // namespace zel
