// tests/shadertoy/TestSurface.h: an image handed to a composition the way another process
// hands one over: a shared-memory surface that the test makes, named by interprocess JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// A surface /zel-surface-<id> holding `bgra` (8-bit BGRA, premultiplied, bottom row first),
// made for this process and removed when the value goes.
class TestSurface
{
public:
	TestSurface(uint32_t width, uint32_t height, const std::vector<uint8_t> &bgra);
	~TestSurface();
	TestSurface(const TestSurface &) = delete;
	TestSurface &operator=(const TestSurface &) = delete;

	// {"ioSurface": id, "pixelsWide": w, "pixelsHigh": h, "scaleFactor": 1}
	std::string json() const;

private:
	uint32_t identifier = 0;
	uint32_t width, height;
};

}
