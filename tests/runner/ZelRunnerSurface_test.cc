// Surfaces between the runner and real composition-side programs: an image the runner hands
// over read back by the composition's own image import, and the composition's surfaces after
// a forced end.
#include "HoldThenFire.h"
#include "platform/ZelSurfaceFormat.h"
#include "runner/ZelRunner.h"
#include "runner/ZelRunnerImage.h"
#include "ZelrunTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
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

// A second Ctrl-C ends the composition at once, but not with its surfaces left in /dev/shm
// holding their memory: an exported 2048² image is 16 MB there, a 16384² one a gigabyte.
TEST(RunnerSurface, ASecondInterruptEndsTheCompositionWithoutLeavingItsSurfaces)
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.answerTimeout = 60s;
	options.startPaused = true;
	zel::Runner runner(options);
	runner.setPublishedInputPortValues({{"width", "2048"}, {"height", "2048"}, {"time", "1"}});
	runner.waitForTelemetry();
	runner.unpause();
	runner.firePublishedInputPortEvent({"width", "height", "time"});
	std::optional<zel::RunnerImage> image;
	auto deadline = std::chrono::steady_clock::now() + 60s;
	while (!image && std::chrono::steady_clock::now() < deadline) {
		std::optional<zel::TelemetryMessage> message = runner.nextTelemetry(1s);
		if (message && message->code == zel::runner::Telemetry::publishedOutputPortsUpdated)
			image = runner.readPublishedOutputImage("outputImage");
	}
	ASSERT_TRUE(image);
	ASSERT_EQ(image->width, 2048u);
	pid_t pid = runner.pid();
	ASSERT_FALSE(zel::surfacesOfProcess(uint32_t(pid)).empty());

	// The first asks for a clean stop, which waits for this runner to agree; the second,
	// meanwhile, ends the process.
	ASSERT_EQ(kill(pid, SIGINT), 0);
	std::this_thread::sleep_for(200ms);
	ASSERT_EQ(kill(pid, SIGINT), 0);
	deadline = std::chrono::steady_clock::now() + 10s;
	while (runner.isRunning() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(20ms);
	ASSERT_FALSE(runner.isRunning());
	EXPECT_EQ(runner.stop(), "exited with status " + std::to_string(128 + SIGINT));
	EXPECT_TRUE(zel::surfacesOfProcess(uint32_t(pid)).empty());
}

// A surface the runner holds stays as the composition left it while the composition draws the
// frames after it into others, and goes back to it once released: a long run reuses a few.
TEST(RunnerSurface, HeldSurfacesKeepTheirFramesWhileLaterOnesAreDrawn)
{
	zel::RunnerOptions options;
	options.executable = ZEL_SHADERTOY;
	zel::Runner runner(options);
	runner.waitForTelemetry();
	auto waitForImage = [&] {
		std::optional<zel::TelemetryMessage> update;
		while ((update = runner.nextTelemetry(10s)) && update->code != zel::runner::Telemetry::publishedOutputPortsUpdated) {
		}
		ASSERT_TRUE(update);
	};
	runner.clearTelemetry();
	runner.setAndFirePublishedInputPorts({{"width", "4"}, {"height", "4"}, {"frame", "1"},
		{"shader", "\"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) / 255.0, 0.0, 0.0, 1.0); }\""}},
		{"width", "height", "frame", "shader"});
	waitForImage();
	// Frames 1 to 6 held at once, each read as the next is started.
	std::vector<zel::HeldSurface> held;
	for (int frame = 1; frame <= 6; ++frame) {
		runner.clearTelemetry();
		std::exception_ptr failure;
		held.push_back(zeltest::holdPublishedOutputSurfaceThenFire(runner, "outputImage", {{"frame", std::to_string(frame + 1)}},
			{"frame"}, failure));
		ASSERT_TRUE(held.back());
		ASSERT_FALSE(failure);
		waitForImage();
	}
	for (size_t i = 0; i < held.size(); ++i)
		for (uint32_t row = 0; row < 4; ++row)
			for (uint32_t x = 0; x < 4; ++x)
				// BGRA: red is the third byte.
				ASSERT_EQ(held[i].pixels()[row * held[i].bytesPerRow() + x * 4 + 2], i + 1) << "frame " << i + 1;
	held.clear();
	size_t whileHeld = zeltest::surfacesOf(runner.pid()).size();
	EXPECT_GE(whileHeld, 6u);
	for (int frame = 8; frame < 40; ++frame) {
		runner.clearTelemetry();
		std::exception_ptr failure;
		zel::HeldSurface surface = zeltest::holdPublishedOutputSurfaceThenFire(runner, "outputImage",
			{{"frame", std::to_string(frame)}}, {"frame"}, failure);
		ASSERT_TRUE(surface);
		EXPECT_EQ(surface.pixels()[2], frame - 1);
		waitForImage();
	}
	EXPECT_LE(zeltest::surfacesOf(runner.pid()).size(), whileHeld);
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
}

// A surface announced before its pixels are in: the consumer waits for the mark its producer
// sets (in another thread here, another process in use), which also says when they could not
// be written; a mark that never comes ends the wait at its deadline.
TEST(RunnerSurface, AnnouncedPixelsAreWaitedForUntilTheirMark)
{
	std::string error;
	std::optional<zel::surface::Mapped> made = zel::surface::create(2, 2, error);
	ASSERT_TRUE(made) << error;
	zel::surface::Header *header = made->header();
	uint32_t mark = zel::surface::nextMark(header);
	EXPECT_NE(mark, 0u);
	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(zel::surface::waitWritten(header, mark, start + 30ms));
	EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

	std::thread producer([&] {
		std::this_thread::sleep_for(20ms);
		made->pixels()[0] = 7;
		zel::surface::markWritten(header, mark);
	});
	EXPECT_TRUE(zel::surface::waitWritten(header, mark, std::chrono::steady_clock::now() + 10s));
	EXPECT_EQ(made->pixels()[0], 7);
	producer.join();

	uint32_t next = zel::surface::nextMark(header);
	EXPECT_NE(next, mark);
	zel::surface::markWritten(header, next, true);
	EXPECT_FALSE(zel::surface::waitWritten(header, next, std::chrono::steady_clock::now() + 10s))
		<< "a failed write is not waited for";
	zel::surface::unlink(made->identifier);
	zel::surface::unmap(*made);
}

// Frames read while the next one is drawn: the reply names each frame's surface before its
// pixels are in, and each held surface gives its own frame once they are.
TEST(RunnerSurface, FramesAnsweredBeforeTheirPixelsHoldTheirOwnFrames)
{
	zel::RunnerOptions options;
	options.executable = ZEL_SHADERTOY;
	zel::Runner runner(options);
	runner.setAndFirePublishedInputPorts({{"width", "4"}, {"height", "4"}, {"frame", "1"},
		{"shader", "\"void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) / 255.0, 0.0, 0.0, 1.0); }\""}},
		{"width", "height", "frame", "shader"});
	std::vector<zel::HeldSurface> held;
	for (int frame = 1; frame <= 6; ++frame) {
		bool updated = false;
		held.push_back(runner.holdUpdatedPublishedOutputSurfaceThenFire("outputImage",
			{{"frame", std::to_string(frame + 1)}}, {"frame"}, 10s, updated));
		ASSERT_TRUE(updated);
		ASSERT_TRUE(held.back());
		// A runner may wait for a frame's pixels before it asks for the next one.
		if (frame == 1) {
			EXPECT_EQ(held.back().pixels()[2], 1);
		}
	}
	for (size_t i = 0; i < held.size(); ++i)
		// BGRA: red is the third byte.
		EXPECT_EQ(held[i].pixels()[2], i + 1) << "frame " << i + 1;
	held.clear();
	EXPECT_EQ(runner.stop(), "exited with status 0") << runner.outputTail();
}

}  // namespace

// A surface of floats (a render deeper than 8 bits) reads as bytes rounded from its values,
// and, asked for, as its own straight values, above 1 and below 0 included: rows the right
// way up, alpha divided out.
TEST(RunnerSurface, ASurfaceOfFloatsReadsAsBytesAndAsItsOwnValues)
{
	std::string error;
	std::optional<zel::surface::Mapped> made = zel::surface::create(1, 2, error, zel::surface::formatRgbaFloat);
	ASSERT_TRUE(made) << error;
	// The bottom row first: premultiplied, alpha 0.5; then the top row, opaque.
	const float pixels[8] = {0.25f, 0.125f, 1.0f / 1024.0f, 0.5f, 2.5f, -0.5f, std::nanf(""), 1.0f};
	std::memcpy(made->pixels(), pixels, sizeof pixels);
	std::string json = "{\"ioSurface\":" + std::to_string(made->identifier) + ",\"pixelsWide\":1,\"pixelsHigh\":2}";

	zel::RunnerImage bytes = zel::readInterprocessImage(json);
	EXPECT_EQ(bytes.rgba, (std::vector<uint8_t>{255, 0, 0, 255, 128, 64, 0, 128}));

	zel::SurfaceMappings mappings;
	zel::HeldSurface held = zel::holdInterprocessSurface(json, mappings);
	EXPECT_TRUE(held.isFloat());
	zel::RunnerImage image;
	std::vector<float> floats;
	zel::imageFromSurfacePixels(held, image, &floats);
	EXPECT_EQ(image.rgba, bytes.rgba);
	ASSERT_EQ(floats.size(), 8u);
	EXPECT_EQ(floats[0], 2.5f);
	EXPECT_EQ(floats[1], -0.5f);
	EXPECT_TRUE(std::isnan(floats[2]));
	EXPECT_EQ(floats[3], 1.0f);
	EXPECT_EQ(floats[4], 0.5f);
	EXPECT_EQ(floats[5], 0.25f);
	EXPECT_EQ(floats[6], 1.0f / 512.0f);
	EXPECT_EQ(floats[7], 0.5f);
	held.release();
	zel::surface::unlink(made->identifier);
	zel::surface::unmap(*made);
}
