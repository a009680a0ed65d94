// runner/session/ZelFrameQuality.h: one output frame made of several drawings: drawn at N
// times the size and box-filtered down (supersampling), and/or drawn at several times over a
// shutter interval and averaged (motion blur). The sums are taken in linear light, from the
// 8-bit values the composition's surfaces hold, so that an edge half covered comes out as
// half the light rather than half the sRGB code. Plain arithmetic on pixels; one accumulator
// a thread.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// --supersample, --subframes and --shutter, as checked numbers.
struct FrameQuality {
	int supersample = 1;   // 1 … 8: each side drawn this many times larger
	int subframes = 1;     // 1 … 64: drawings averaged into each frame
	double shutter = 0.5;  // 0 … 1 of a frame: the part of it the subframes spread over
	bool subframeFeedback = false;  // buffers step at every subframe, not once a frame

	bool active() const { return supersample > 1 || subframes > 1; }
};

constexpr int largestSupersample = 8;
constexpr int largestSubframes = 64;

// Empty when the settings are in range, else the message for the first that is not.
std::string frameQualityError(const FrameQuality &quality);

// The time of subframe `k` of the frame at `time`: the shutter opens at the frame's own time
// and stays open for `shutter` of a frame, the subframes evenly within it (k / N of the way).
// Computed from the frame's time alone, so a run split in parts gives the same times.
double subframeTime(double time, double fps, const FrameQuality &quality, int k);

// Sums drawings of `factor` times the output's size into one output image.
class FrameAccumulator {
public:
	FrameAccumulator(uint32_t width, uint32_t height, int factor);

	// Adds one drawing: BGRA, premultiplied, bottom row first, rows `bytesPerRow` apart, of
	// width × factor by height × factor pixels (the composition's surface as it holds it).
	void add(const uint8_t *bgra, uint32_t bytesPerRow);
	// The average of the drawings added, as 8-bit RGBA with straight alpha, top row first;
	// the sums start again from nothing.
	RunnerImage take();

	uint32_t width() const { return outputWidth; }
	uint32_t height() const { return outputHeight; }

private:
	uint32_t outputWidth, outputHeight;
	int factor;
	int added = 0;
	// Premultiplied linear red, green, blue and alpha, per output pixel.
	std::vector<float> sums;
};

}  // namespace zel
