// tests/shadertoy/TestSurface.cc
#include "tests/shadertoy/TestSurface.h"

#include <stdexcept>

namespace {

// The runner library takes straight RGBA, top row first: the pixels are turned back into it.
zel::RunnerImage straight(uint32_t width, uint32_t height, const std::vector<uint8_t> &bgra)
{
	if (bgra.size() != size_t(width) * height * 4)
		throw std::invalid_argument("pixels of the wrong size");
	return zel::imageFromSurfacePixels(bgra.data(), width, height, width * 4);
}

}

zel::test::TestSurface::TestSurface(uint32_t width, uint32_t height, const std::vector<uint8_t> &bgra)
	: surface(zel::makeInterprocessImage(straight(width, height, bgra)))
{
}
