// Surfaces between the runner and real composition-side programs: an image the runner hands
// over read back by the composition's own image import, and the composition's surfaces after
// a forced end.
#include "platform/ZelSurfaceFormat.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Runs the command and gives what it printed on its standard output.
std::string outputOf(const std::string &command)
{
	std::string output;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return output;
	char buffer[4096];
	size_t count;
	while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
		output.append(buffer, count);
	pclose(pipe);
	return output;
}

std::vector<uint8_t> bytesOfHex(const std::string &hex)
{
	std::vector<uint8_t> bytes;
	for (size_t i = 0; i + 1 < hex.size() && isxdigit(hex[i]) && isxdigit(hex[i + 1]); i += 2)
		bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
	return bytes;
}

// The composition's image import (its JSON form, in a process of its own, with its own GL
// context) reads a surface that the runner made as the very image it was made from: rows the
// right way up, colours in their places, alpha premultiplied on the way in.
TEST(RunnerSurface, TheCompositionsImportReadsAMadeImageBackEqual)
{
	// 3×2, top row first; the partly transparent pixels use colour values that premultiply
	// and back without rounding.
	zel::RunnerImage image;
	image.width = 3;
	image.height = 2;
	image.rgba = {
		10, 20, 30, 255, /**/ 255, 0, 255, 128, /**/ 0, 0, 0, 0,
		200, 100, 50, 255, /**/ 1, 2, 3, 255, /**/ 255, 255, 0, 64,
	};
	zel::RunnerSurface surface = zel::makeInterprocessImage(image);
	EXPECT_EQ(surface.json().find("{\"ioSurface\":" + std::to_string(surface.identifier()) + ",\"pixelsWide\":3,\"pixelsHigh\":2,"), 0u)
		<< surface.json();

	std::string printed = outputOf(std::string(ZEL_SURFACE_PEER) + " import '" + surface.json() + "'");
	std::vector<uint8_t> bgraBottomFirst = bytesOfHex(printed);
	ASSERT_EQ(bgraBottomFirst.size(), 3u * 2 * 4) << printed;
	EXPECT_EQ(zel::imageFromSurfacePixels(bgraBottomFirst.data(), 3, 2, 12).rgba, image.rgba);
	EXPECT_EQ(surface.signalCount(), 1u);

	// And the runner's own reader, on the same layout.
	EXPECT_EQ(zel::readInterprocessImage(surface.json()).rgba, image.rgba);
	EXPECT_EQ(surface.signalCount(), 2u);
}

}  // namespace
