// runner/batch/ZelThumbnail.cc: thumbnails by exact-coverage averaging in linear light.
#include "runner/batch/ZelThumbnail.h"

#include "runner/ZelRunnerError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zel::batch {

namespace {

// sRGB to linear light for each 8-bit value.
const std::array<float, 256> &linearOf()
{
	static const std::array<float, 256> table = [] {
		std::array<float, 256> made{};
		for (int i = 0; i < 256; ++i) {
			double c = i / 255.0;
			made[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
		}
		return made;
	}();
	return table;
}

// Linear light back to the nearest 8-bit sRGB value: the value whose linear light is nearest,
// found between the table's midpoints, so that a flat area keeps its exact value.
uint8_t srgbOf(float linear)
{
	static const std::array<float, 255> midpoints = [] {
		std::array<float, 255> made{};
		const std::array<float, 256> &table = linearOf();
		for (size_t i = 0; i < 255; ++i)
			made[i] = (table[i] + table[i + 1]) / 2;
		return made;
	}();
	size_t low = 0, high = 255;
	while (low < high) {
		size_t middle = (low + high) / 2;
		if (linear > midpoints[middle])
			low = middle + 1;
		else
			high = middle;
	}
	return uint8_t(low);
}

// For each pixel of the result along one axis, the source pixels it covers and by how much.
struct Span {
	uint32_t first = 0;
	std::vector<double> weights;
};

std::vector<Span> spans(uint32_t from, uint32_t to)
{
	std::vector<Span> made(to);
	double scale = double(from) / double(to);
	for (uint32_t i = 0; i < to; ++i) {
		double start = i * scale, end = (i + 1) * scale;
		uint32_t first = uint32_t(std::floor(start));
		uint32_t last = std::min(from, uint32_t(std::ceil(end)));
		made[i].first = first;
		for (uint32_t s = first; s < last; ++s)
			made[i].weights.push_back((std::min(end, double(s + 1)) - std::max(start, double(s))) / scale);
	}
	return made;
}

}  // namespace

RunnerImage scaleDown(const RunnerImage &image, uint32_t width, uint32_t height)
{
	if (width == 0 || height == 0 || width > image.width || height > image.height)
		throw usageError("A thumbnail of " + std::to_string(width) + "×" + std::to_string(height) + " cannot be made of a "
			+ std::to_string(image.width) + "×" + std::to_string(image.height)
			+ " image: it must be at least 1×1 and no larger than the image (--width, --height)");
	const std::array<float, 256> &linear = linearOf();
	// Premultiplied linear colours, a row at a time, scaled across first.
	std::vector<Span> across = spans(image.width, width), down = spans(image.height, height);
	std::vector<float> rows(size_t(width) * image.height * 4);
	for (uint32_t y = 0; y < image.height; ++y) {
		const uint8_t *source = image.rgba.data() + size_t(y) * image.width * 4;
		float *into = rows.data() + size_t(y) * width * 4;
		for (uint32_t x = 0; x < width; ++x) {
			double sum[4] = {0, 0, 0, 0};
			const Span &span = across[x];
			for (size_t k = 0; k < span.weights.size(); ++k) {
				const uint8_t *pixel = source + size_t(span.first + k) * 4;
				double alpha = pixel[3] / 255.0, weight = span.weights[k];
				for (int c = 0; c < 3; ++c)
					sum[c] += weight * alpha * linear[pixel[c]];
				sum[3] += weight * alpha;
			}
			for (int c = 0; c < 4; ++c)
				into[size_t(x) * 4 + size_t(c)] = float(sum[c]);
		}
	}
	RunnerImage scaled;
	scaled.width = width;
	scaled.height = height;
	scaled.rgba.resize(size_t(width) * height * 4);
	for (uint32_t y = 0; y < height; ++y) {
		const Span &span = down[y];
		for (uint32_t x = 0; x < width; ++x) {
			double sum[4] = {0, 0, 0, 0};
			for (size_t k = 0; k < span.weights.size(); ++k) {
				const float *pixel = rows.data() + (size_t(span.first + k) * width + x) * 4;
				for (int c = 0; c < 4; ++c)
					sum[c] += span.weights[k] * pixel[c];
			}
			uint8_t *out = scaled.rgba.data() + (size_t(y) * width + x) * 4;
			double alpha = std::clamp(sum[3], 0.0, 1.0);
			for (int c = 0; c < 3; ++c)
				out[c] = alpha > 0 ? srgbOf(float(std::clamp(sum[c] / alpha, 0.0, 1.0))) : 0;
			out[3] = uint8_t(std::lround(alpha * 255));
		}
	}
	return scaled;
}

bool isBlank(const RunnerImage &image)
{
	size_t size = image.rgba.size();
	for (size_t i = 4; i + 4 <= size; i += 4)
		if (std::memcmp(image.rgba.data() + i, image.rgba.data(), 4) != 0)
			return false;
	return true;
}

}  // namespace zel::batch
