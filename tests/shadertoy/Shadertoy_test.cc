// tests/shadertoy/Shadertoy_test.cc: the real shadertoy executable, driven over real ZeroMQ
// sockets by the runner library, one composition process per test, rendering the programs of
// the corpus and checking in the pixels what each one is there for.
#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunner.h"
#include "tests/shadertoy/TestSurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using zel::Runner;
using zel::SurfacePixels;
using zel::runner::Telemetry;
using zel::test::TestSurface;

namespace {

std::string corpus(const std::string &name)
{
	std::ifstream file(std::string(ZEL_SHADERTOY_CORPUS) + "/" + name, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	EXPECT_FALSE(text.str().empty()) << name;
	return text.str();
}

std::string jsonString(const std::string &text)
{
	std::string json = "\"";
	for (unsigned char c : text) {
		if (c == '"' || c == '\\')
			json += std::string("\\") + char(c);
		else if (c == '\n')
			json += "\\n";
		else if (c == '\r')
			json += "\\r";
		else if (c == '\t')
			json += "\\t";
		else if (c < 0x20) {
			char escaped[8];
			snprintf(escaped, sizeof escaped, "\\u%04x", c);
			json += escaped;
		} else
			json += char(c);
	}
	return json + "\"";
}

struct Rgba
{
	int r, g, b, a;
};

std::ostream &operator<<(std::ostream &out, const Rgba &p)
{
	return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Pixel (x, y) of the surface, counted from the bottom left, premultiplied as stored.
Rgba pixel(const SurfacePixels &pixels, uint32_t x, uint32_t y)
{
	const uint8_t *p = &pixels.bgra[(size_t(y) * pixels.width + x) * 4];
	return {p[2], p[1], p[0], p[3]};
}

testing::AssertionResult isNear(const Rgba &actual, Rgba expected, int tolerance)
{
	if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance
		&& std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "the pixel is " << actual << ", not " << expected << " within " << tolerance;
}

// A 2×2 channel image, bottom row first: red, green; then blue, white on top.
std::vector<uint8_t> quadrants()
{
	return {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
}

class Shadertoy : public testing::Test
{
protected:
	void SetUp() override
	{
		zel::RunnerOptions options;
		options.executable = ZEL_SHADERTOY;
		options.answerTimeout = 20s;
		runner = std::make_unique<Runner>(options);
		runner->slowHeartbeat();
		runner->subscribeToEventTelemetry("");
		runner->waitForTelemetry();
	}

	void TearDown() override
	{
		std::string exit = runner->stop();
		std::string tail = runner->outputTail();
		// Under the address sanitizer, the leak checker's own tracer sometimes crashes while it
		// scans a finished composition that has drawn with Mesa, and the exit status becomes 1;
		// that, and only that, is not the composition's fault (scripts/test.sh excuses it alike).
		if (exit == "exited with status 1" && tail.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
			return;
		EXPECT_EQ(exit, "exited with status 0") << tail;
	}

	// Sets the inputs, fires them, and waits for the published output: its pixels, or
	// nothing when the composition made no image. Error telemetry of the render goes to
	// `errors`.
	std::optional<SurfacePixels> render(const std::vector<std::pair<std::string, std::string>> &inputs)
	{
		runner->setPublishedInputPortValues(inputs);
		runner->clearTelemetry();
		errors.clear();
		std::vector<std::string> names;
		for (const auto &input : inputs)
			names.push_back(input.first);
		runner->firePublishedInputPortEvent(names.empty() ? std::vector<std::string>{"time"} : names);
		auto deadline = std::chrono::steady_clock::now() + 60s;
		while (std::chrono::steady_clock::now() < deadline) {
			auto message = runner->nextTelemetry(500ms);
			if (!message)
				continue;
			if (message->code == Telemetry::error)
				errors.push_back(message->message);
			if (message->code == Telemetry::publishedOutputPortsUpdated && message->identifier == "outputImage")
				return runner->readPublishedOutputSurface("outputImage");
		}
		ADD_FAILURE() << "no published-output update within 60 s";
		return std::nullopt;
	}

	// Renders a 1×1 probe of channel 0 at texture coordinate (u, v) and level of detail `lod`.
	Rgba probe(double u, double v, double lod, const std::vector<std::pair<std::string, std::string>> &settings)
	{
		std::vector<std::pair<std::string, std::string>> inputs = settings;
		inputs.insert(inputs.end(), {{"mouseX", std::to_string(u)}, {"mouseY", std::to_string(v)},
			{"mouseClickX", std::to_string(lod)}});
		auto pixels = render(inputs);
		if (!pixels) {
			ADD_FAILURE() << "no image";
			return {-1, -1, -1, -1};
		}
		return pixel(*pixels, 0, 0);
	}

	std::unique_ptr<Runner> runner;
	std::vector<std::string> errors;
};

// Seconds since 2001-01-01 UTC of a local date-time, as the composition's date-times count.
double localDateTime(int year, int month, int day, int hour, int minute, int second)
{
	tm local{};
	local.tm_year = year - 1900;
	local.tm_mon = month - 1;
	local.tm_mday = day;
	local.tm_hour = hour;
	local.tm_min = minute;
	local.tm_sec = second;
	local.tm_isdst = -1;
	return double(mktime(&local)) - 978307200.0;
}

TEST_F(Shadertoy, TheDefaultProgramRendersAtTheSizeAsked)
{
	auto pixels = render({{"width", "64"}, {"height", "36"}, {"time", "1"}});
	ASSERT_TRUE(pixels);
	EXPECT_EQ(pixels->width, 64u);
	EXPECT_EQ(pixels->height, 36u);
	EXPECT_NE(pixel(*pixels, 5, 5).r, pixel(*pixels, 40, 20).r);
	EXPECT_EQ(pixel(*pixels, 5, 5).a, 255);
}

TEST_F(Shadertoy, EveryUniformCarriesTheSitesMeaning)
{
	TestSurface channel(2, 2, quadrants());
	auto before = render({{"shader", jsonString(corpus("uniforms.glsl"))}, {"width", "9"}, {"height", "1"}});
	ASSERT_TRUE(before);
	// The mouse is at rest until a runner sets it.
	EXPECT_TRUE(isNear(pixel(*before, 3, 0), {0, 0, 0, 255}, 0));
	EXPECT_TRUE(isNear(pixel(*before, 4, 0), {0, 0, 0, 255}, 0));
	// Without a date, iDate counts from when the composition started.
	time_t now = time(nullptr);
	tm today{};
	localtime_r(&now, &today);
	EXPECT_TRUE(isNear(pixel(*before, 5, 0), {today.tm_year - 100, today.tm_mon, today.tm_mday, 255}, 0));

	char date[64];
	snprintf(date, sizeof date, "%.17g", localDateTime(2026, 3, 15, 10, 20, 30));
	auto pixels = render({{"time", "2.5"}, {"timeDelta", "0.02"}, {"frame", "42"}, {"frameRate", "50"},
		{"mouseX", "10"}, {"mouseY", "20"}, {"mouseClickX", "30"}, {"mouseClickY", "40"}, {"date", date},
		{"channel0", channel.json()}});
	ASSERT_TRUE(pixels);
	const Rgba expected[] = {
		{9, 1, 1, 255},
		{25, 20, 42, 255},
		{50, 44, 0, 255},
		{10, 20, 30, 255},
		{40, 25, 0, 255},
		// iDate is the date plus the time: 2026, March as 2, the 15th, then 10:20:32.5.
		{26, 2, 15, 255},
		{10, 20, 130, 255},
		{2, 2, 0, 255},
		{255, 255, 255, 255},
	};
	for (uint32_t x = 0; x < 9; ++x)
		EXPECT_TRUE(isNear(pixel(*pixels, x, 0), expected[x], 1)) << "column " << x;
}

TEST_F(Shadertoy, IntegerBitAndEs3BuiltInsGiveTheirExactResults)
{
	TestSurface channel(2, 2, quadrants());
	auto pixels = render({{"shader", jsonString(corpus("integers.glsl"))}, {"width", "4"}, {"height", "4"},
		{"frame", "4"}, {"channel0", channel.json()}});
	ASSERT_TRUE(pixels);
	Rgba result = pixel(*pixels, 1, 1);
	EXPECT_EQ(result.r, 0) << "failed checks, as bits: " << result.r;
	EXPECT_EQ(result.g, 255);
}

// A byte-order mark, a #version of its own, uniforms it declares itself, a macro prelude, and
// `precision mediump float` over arithmetic that 16-bit floats would get wrong.
TEST_F(Shadertoy, AProgramAsPublishedCompilesAndComputesAt32Bits)
{
	auto pixels = render({{"shader", jsonString(corpus("prelude.glsl"))}, {"width", "2"}, {"height", "2"}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {255, 255, 128, 255}, 1));
}

TEST_F(Shadertoy, TheOlderFormStillRendersAndIsMadeOpaque)
{
	TestSurface channel(2, 2, quadrants());
	auto pixels = render({{"shader", jsonString(corpus("older.glsl"))}, {"width", "3"}, {"height", "3"},
		{"time", "2.5"}, {"channel0", channel.json()}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 1, 1), {64, 255, 3, 255}, 1));
}

TEST_F(Shadertoy, AlphaIsOpaqueUnlessKeptAndThenPremultiplied)
{
	auto opaque = render({{"shader", jsonString(corpus("alpha.glsl"))}, {"width", "2"}, {"height", "2"}});
	ASSERT_TRUE(opaque);
	EXPECT_TRUE(isNear(pixel(*opaque, 0, 0), {255, 128, 64, 255}, 1));
	auto kept = render({{"alpha", "\"keep\""}});
	ASSERT_TRUE(kept);
	EXPECT_TRUE(isNear(pixel(*kept, 0, 0), {128, 64, 32, 128}, 1));

	// Where the program discards, opaque is the site's opaque black canvas; kept, nothing.
	const char *discarding = "void mainImage(out vec4 c, in vec2 f) { if (f.x > 1.0) discard; c = vec4(1.0, 0.5, 0.0, 0.5); }\n";
	auto keptDiscarded = render({{"shader", jsonString(discarding)}});
	ASSERT_TRUE(keptDiscarded);
	EXPECT_TRUE(isNear(pixel(*keptDiscarded, 1, 0), {0, 0, 0, 0}, 0));
	auto opaqueDiscarded = render({{"alpha", "\"opaque\""}});
	ASSERT_TRUE(opaqueDiscarded);
	EXPECT_TRUE(isNear(pixel(*opaqueDiscarded, 1, 0), {0, 0, 0, 255}, 0));
	EXPECT_TRUE(isNear(pixel(*opaqueDiscarded, 0, 0), {255, 128, 0, 255}, 1));
}

// The compiler's lines are those of the file: the byte-order mark, the #version and
// #extension lines moved into the header, and the line ends (LF, CRLF) change nothing.
TEST_F(Shadertoy, ACompileErrorNamesTheLineOfTheProgramsFile)
{
	struct Case
	{
		std::string name;
		std::string program;
		std::string location;
	};
	std::string withCrlf;
	for (char c : corpus("error.glsl"))
		withCrlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
	const Case cases[] = {
		{"current form", corpus("error.glsl"), ":8("},
		{"current form, CRLF", withCrlf, ":8("},
		{"older form", "uniform float iGlobalTime;\n\nvoid main()\n{\n\tgl_FragColor = vec4(missing);\n}\n", ":5("},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		size_t firstLine = runner->outputLineCount();
		auto pixels = render({{"shader", jsonString(c.program)}, {"width", "4"}, {"height", "4"}});
		EXPECT_FALSE(pixels);
		ASSERT_EQ(errors.size(), 1u);
		std::string lineNumber = "Line " + c.location.substr(1, c.location.size() - 2) + ": ";
		EXPECT_NE(errors[0].find(lineNumber), std::string::npos) << errors[0];
		if (c.name != "older form") {
			// Judged by the site's rules before the driver sees it, in the site's words.
			EXPECT_NE(errors[0].find("'undeclaredColour' : undeclared identifier"), std::string::npos) << errors[0];
			continue;
		}
		// The log shows the compiler's own words with the same line; log lines can trail the
		// telemetry.
		std::string printed;
		for (auto deadline = std::chrono::steady_clock::now() + 10s;
			 printed.find("0" + c.location) == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
			std::this_thread::sleep_for(20ms);
			printed.clear();
			for (const std::string &line : runner->outputLinesSince(firstLine))
				printed += line + "\n";
		}
		EXPECT_NE(printed.find("0" + c.location), std::string::npos) << printed;
	}
	// A program that compiles again renders again.
	EXPECT_TRUE(render({{"shader", jsonString(corpus("alpha.glsl"))}}));
}

TEST_F(Shadertoy, EachSamplerSettingShowsInThePixels)
{
	TestSurface channel(2, 2, quadrants());
	const std::pair<std::string, std::string> program{"shader", jsonString(corpus("probe.glsl"))};
	render({program, {"width", "1"}, {"height", "1"}, {"channel0", channel.json()}});

	// Filter: between the red and the green texel, nearest takes red, linear blends.
	EXPECT_TRUE(isNear(probe(0.4, 0.25, 0, {{"channel0Filter", "\"nearest\""}}), {255, 0, 0, 255}, 0));
	EXPECT_TRUE(isNear(probe(0.4, 0.25, 0, {{"channel0Filter", "\"linear\""}}), {179, 77, 0, 255}, 2));
	// Mipmaps: one level down, the 2×2 image is its average; without mipmaps the base level.
	EXPECT_TRUE(isNear(probe(0.25, 0.25, 1, {{"channel0Filter", "\"mipmap\""}}), {128, 128, 128, 255}, 2));
	EXPECT_TRUE(isNear(probe(0.25, 0.25, 1, {{"channel0Filter", "\"linear\""}}), {255, 0, 0, 255}, 0));
	// Wrap: left of the image, repeat comes round to green, clamp stays on red.
	EXPECT_TRUE(isNear(probe(-0.25, 0.25, 0, {{"channel0Filter", "\"nearest\""}, {"channel0Wrap", "\"repeat\""}}),
		{0, 255, 0, 255}, 0));
	EXPECT_TRUE(isNear(probe(-0.25, 0.25, 0, {{"channel0Wrap", "\"clamp\""}}), {255, 0, 0, 255}, 0));
	// Flip: flipped (the default), the top of the picture is at the top of texture space.
	EXPECT_TRUE(isNear(probe(0.25, 0.75, 0, {{"channel0VFlip", "true"}}), {0, 0, 255, 255}, 0));
	EXPECT_TRUE(isNear(probe(0.25, 0.75, 0, {{"channel0VFlip", "false"}}), {255, 0, 0, 255}, 0));
}

TEST_F(Shadertoy, PublishesWhatTheSiteFeedsAProgramWithMenusForTheSettings)
{
	std::vector<zel::PublishedPort> inputs = runner->publishedInputs();
	ASSERT_EQ(inputs.size(), zel::shadertoy::inputs::count);
	std::map<std::string, zel::PublishedPort> byName;
	for (const zel::PublishedPort &input : inputs)
		byName[input.name] = input;
	for (const char *name : {"width", "height", "time", "frame", "timeDelta", "frameRate", "mouseX", "mouseY", "mouseClickX",
			 "mouseClickY", "date", "colorDepth", "alpha", "shader", "channel0", "channel3Filter", "channel2Wrap", "channel1VFlip",
			 "cubeA", "cubeSize", "cubeAChannel3Picture", "sound", "soundBlock", "soundRate", "channel0Time", "channel3Time",
			 "tileX", "tileY", "tileWidth", "tileHeight", "stepBuffers"})
		EXPECT_TRUE(byName.count(name)) << name;
	EXPECT_EQ(byName["channel0"].type, "ZelImage");
	EXPECT_EQ(byName["channel3Filter"].value, "\"mipmap\"");
	EXPECT_EQ(byName["channel2Wrap"].value, "\"repeat\"");
	EXPECT_EQ(byName["channel1VFlip"].value, "true");
	EXPECT_EQ(byName["common"].value, "\"\"");
	EXPECT_EQ(byName["pressedKeys"].value, "\"\"");
	EXPECT_EQ(byName["bufferD"].value, "\"\"");
	EXPECT_EQ(byName["imageChannel3"].value, "\"file\"");
	EXPECT_EQ(byName["bufferBChannel2"].value, "\"none\"");
	EXPECT_EQ(byName["bufferCChannel1Filter"].value, "\"linear\"");
	EXPECT_EQ(byName["bufferAChannel0Wrap"].value, "\"clamp\"");
	EXPECT_EQ(byName["bufferDChannel3VFlip"].value, "true");
	EXPECT_EQ(byName["bufferCChannel2Picture"].type, "ZelImage");
	EXPECT_EQ(byName["bufferCChannel2Picture"].value, "null");
	EXPECT_NE(byName["alpha"].details.find("\"keep\""), std::string::npos) << byName["alpha"].details;
	EXPECT_NE(byName["channel3Filter"].details.find("\"nearest\""), std::string::npos) << byName["channel3Filter"].details;
	EXPECT_EQ(runner->getPublishedOutputPortNames(), std::vector<std::string>{"outputImage"});
}

// Tokens of any length: the text is scanned, not matched by a recursive pattern, so a long
// name or a long run of spaces cannot exhaust the stack. A name longer than the site's 1024
// characters is refused as there, whole runs of spaces are nothing.
TEST_F(Shadertoy, AProgramWithHugeTokensIsReadWithoutHarm)
{
	std::string program = "uniform float " + std::string(1024, 'a') + ";\nvoid" + std::string(200000, ' ')
		+ "mainImage(out vec4 fragColor, in vec2 fragCoord) { fragColor = vec4(1.0); }\n";
	auto pixels = render({{"shader", jsonString(program)}, {"width", "2"}, {"height", "2"}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {255, 255, 255, 255}, 0));

	std::string undeclared = "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n{\n\tfragColor = vec4("
		+ std::string(200000, 'b') + ");\n}\n";
	EXPECT_FALSE(render({{"shader", jsonString(undeclared)}}));
	ASSERT_FALSE(errors.empty());
	EXPECT_NE(errors[0].find("Line 3: error: '' : name too long"), std::string::npos) << errors[0].substr(0, 200);
}

// What the driver's compiler could not take is refused with the limit it passed, as a compile
// error of the program's own line, and the composition goes on rendering.
TEST_F(Shadertoy, AProgramThatExpandsTooFarIsRefusedAndTheNextRenders)
{
	std::string doubling = "#define D(x) x+x\n#define A0 fragCoord.x\n";
	for (int i = 1; i <= 40; ++i)
		doubling += "#define A" + std::to_string(i) + " D(A" + std::to_string(i - 1) + ")\n";
	doubling += "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n{\n\tfragColor = vec4(A40);\n}\n";
	EXPECT_FALSE(render({{"shader", jsonString(doubling)}, {"width", "2"}, {"height", "2"}}));
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("Image: Line 45: error: the program expands too far: its macros make it more than "
							 "250000 tokens, more than the compiler is allowed"),
		std::string::npos)
		<< errors[0];
	EXPECT_TRUE(render({{"shader", jsonString(corpus("alpha.glsl"))}}));
}

// Values that make no sense give no image or the type's neutral value, and the composition
// goes on rendering.
TEST_F(Shadertoy, BadInputsGiveNoImageOrNeutralValues)
{
	EXPECT_FALSE(render({{"width", "0"}}));
	EXPECT_FALSE(render({{"width", "-5"}}));
	EXPECT_FALSE(render({{"width", "100000"}}));
	EXPECT_FALSE(render({{"width", "8"}, {"shader", "\"\""}}));
	auto pixels = render({{"width", "8"}, {"height", "8"}, {"shader", jsonString(corpus("probe.glsl"))},
		{"channel0", "{\"ioSurface\": 12345, \"pixelsWide\": 2, \"pixelsHigh\": 2}"}, {"channel0Filter", "42"},
		{"alpha", "\"sideways\""}, {"date", "\"yesterday\""}});
	ASSERT_TRUE(pixels);
	// No channel image: the sampler reads black, and alpha falls back to opaque.
	EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {0, 0, 0, 255}, 0));
	EXPECT_EQ(runner->getPublishedInputPortValue("channel0Filter", false), "\"mipmap\"");
	EXPECT_EQ(runner->getPublishedInputPortValue("alpha", false), "\"opaque\"");
}

// Passes ------------------------------------------------------------------------------------

class ShadertoyPasses : public Shadertoy
{
protected:
	// Renders frames 0 … last in turn (the inputs go with frame 0) and returns the last image.
	std::optional<SurfacePixels> renderFrames(std::vector<std::pair<std::string, std::string>> inputs, int last)
	{
		inputs.push_back({"frame", "0"});
		auto pixels = render(inputs);
		for (int frame = 1; frame <= last && pixels; ++frame)
			pixels = render({{"frame", std::to_string(frame)}});
		return pixels;
	}
};

// Buffer A adds 1 to what it held; counts past 1 show that buffers keep floating point.
TEST_F(ShadertoyPasses, ABufferReadingItselfCountsFrames)
{
	const char *counter = "void mainImage(out vec4 c, in vec2 f)\n"
						  "{\n\tc = texelFetch(iChannel0, ivec2(f), 0) + vec4(1.0, 2.0, 0.0, 0.0);\n}\n";
	const char *image = "void mainImage(out vec4 c, in vec2 f)\n"
						"{\n\tvec4 n = texelFetch(iChannel0, ivec2(f), 0);\n\tc = vec4(n.rg / 255.0, 0.0, 1.0);\n}\n";
	auto pixels = renderFrames({{"width", "4"}, {"height", "3"}, {"bufferA", jsonString(counter)},
								   {"bufferAChannel0", "\"bufferA\""}, {"shader", jsonString(image)},
								   {"imageChannel0", "\"bufferA\""}},
		6);
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {7, 14, 0, 255}, 0));
	EXPECT_TRUE(isNear(pixel(*pixels, 3, 2), {7, 14, 0, 255}, 0));

	// Frame 0 starts again from 0, and so does a new size.
	pixels = render({{"frame", "0"}});
	ASSERT_TRUE(pixels);
	EXPECT_TRUE(isNear(pixel(*pixels, 1, 1), {1, 2, 0, 255}, 0));
	pixels = render({{"frame", "1"}});
	ASSERT_TRUE(pixels);
	EXPECT_TRUE(isNear(pixel(*pixels, 1, 1), {2, 4, 0, 255}, 0));
	pixels = render({{"frame", "2"}, {"width", "5"}});
	ASSERT_TRUE(pixels);
	EXPECT_TRUE(isNear(pixel(*pixels, 4, 1), {1, 2, 0, 255}, 0));
}

// A buffer is cleared when it begins, not every frame: where a pass discards, the buffer keeps
// what it held.
TEST_F(ShadertoyPasses, ABufferKeepsWhatItHeldWhereItsPassDiscards)
{
	const char *early = "void mainImage(out vec4 c, in vec2 f)\n"
						"{\n\tif (iFrame >= 2)\n\t\tdiscard;\n\tc = vec4(100.0 / 255.0, 0.0, 0.0, 1.0);\n}\n";
	const char *image = "void mainImage(out vec4 c, in vec2 f) { c = vec4(texelFetch(iChannel0, ivec2(f), 0).rgb, 1.0); }\n";
	auto pixels = renderFrames({{"width", "3"}, {"height", "2"}, {"bufferA", jsonString(early)},
								   {"shader", jsonString(image)}, {"imageChannel0", "\"bufferA\""}},
		6);
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {100, 0, 0, 255}, 1));
	EXPECT_TRUE(isNear(pixel(*pixels, 2, 1), {100, 0, 0, 255}, 1));
}

// Buffer B reads A (drawn before it: this frame) and C (drawn after it: the frame before);
// the Image pass reads B and, through a filtered texture lookup, where A put each row.
TEST_F(ShadertoyPasses, ABufferIsSeenFromThisFrameBeforeItAndFromTheLastAfterIt)
{
	const char *frameNumber = "void mainImage(out vec4 c, in vec2 f) { c = vec4(float(iFrame), f.y, 0.0, 0.0); }\n";
	const char *both = "void mainImage(out vec4 c, in vec2 f)\n{\n"
					   "\tc = vec4(texelFetch(iChannel0, ivec2(f), 0).r, texelFetch(iChannel1, ivec2(f), 0).r, 0.0, 0.0);\n}\n";
	const char *image = "void mainImage(out vec4 c, in vec2 f)\n{\n"
						"\tvec4 b = texelFetch(iChannel0, ivec2(f), 0);\n"
						"\tfloat row = texture(iChannel1, f / iResolution.xy).g;\n"
						"\tc = vec4(b.rg * 10.0 / 255.0, row * 10.0 / 255.0, 1.0);\n}\n";
	auto pixels = renderFrames({{"width", "2"}, {"height", "4"}, {"common", "\"\""}, {"bufferA", jsonString(frameNumber)},
								   {"bufferB", jsonString(both)}, {"bufferBChannel0", "\"bufferA\""},
								   {"bufferBChannel1", "\"bufferC\""}, {"bufferC", jsonString(frameNumber)},
								   {"shader", jsonString(image)}, {"imageChannel0", "\"bufferB\""},
								   {"imageChannel1", "\"bufferA\""}, {"channel1Filter", "\"nearest\""}},
		3);
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	for (uint32_t y = 0; y < 4; ++y)
		EXPECT_TRUE(isNear(pixel(*pixels, 1, y), {30, 20, int(y * 10 + 5), 255}, 0)) << "row " << y;

	// Unflipped, the rows come upside down; a buffer that is no pass reads as nothing.
	pixels = render({{"frame", "4"}, {"channel1VFlip", "false"}, {"imageChannel0", "\"bufferD\""}});
	ASSERT_TRUE(pixels);
	for (uint32_t y = 0; y < 4; ++y)
		EXPECT_TRUE(isNear(pixel(*pixels, 0, y), {0, 0, int((3 - y) * 10 + 5), 255}, 0)) << "row " << y;
}

// A glider, set at frame 0 by a program that draws the game of life with its neighbour
// counting in Common, has moved two cells right and two down after 8 generations.
TEST_F(ShadertoyPasses, AGliderInTheGameOfLifeIsWhereItShouldBeAfterEightFrames)
{
	const char *common = "float alive(sampler2D board, vec2 cell, vec2 size)\n"
						 "{\n\treturn texture(board, (cell + 0.5) / size).r;\n}\n";
	const char *life =
		"void mainImage(out vec4 c, in vec2 f)\n{\n"
		"\tvec2 cell = floor(f);\n"
		"\tif (iFrame == 0) {\n"
		"\t\tbool on = cell == vec2(5.0, 12.0) || cell == vec2(6.0, 11.0) || (cell.y == 10.0 && cell.x >= 4.0 && cell.x <= 6.0);\n"
		"\t\tc = vec4(on ? 1.0 : 0.0);\n\t\treturn;\n\t}\n"
		"\tfloat n = 0.0;\n"
		"\tfor (int dy = -1; dy <= 1; ++dy)\n"
		"\t\tfor (int dx = -1; dx <= 1; ++dx)\n"
		"\t\t\tif (dx != 0 || dy != 0)\n"
		"\t\t\t\tn += alive(iChannel0, cell + vec2(dx, dy), iResolution.xy);\n"
		"\tfloat self = alive(iChannel0, cell, iResolution.xy);\n"
		"\tc = vec4(n == 3.0 || (self == 1.0 && n == 2.0) ? 1.0 : 0.0);\n}\n";
	const char *image = "void mainImage(out vec4 c, in vec2 f) { c = vec4(texelFetch(iChannel0, ivec2(f), 0).rrr, 1.0); }\n";
	auto pixels = renderFrames({{"width", "16"}, {"height", "16"}, {"common", jsonString(common)},
								   {"bufferA", jsonString(life)}, {"bufferAChannel0", "\"bufferA\""},
								   {"bufferAChannel0Filter", "\"nearest\""}, {"bufferAChannel0Wrap", "\"repeat\""},
								   {"shader", jsonString(image)}, {"imageChannel0", "\"bufferA\""}},
		8);
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	const std::pair<uint32_t, uint32_t> expected[] = {{7, 10}, {8, 9}, {6, 8}, {7, 8}, {8, 8}};
	std::string board;
	int alive = 0;
	for (uint32_t y = 16; y-- > 0;) {
		for (uint32_t x = 0; x < 16; ++x) {
			bool on = pixel(*pixels, x, y).r > 128;
			board += on ? '#' : '.';
			alive += on;
		}
		board += '\n';
	}
	EXPECT_EQ(alive, 5) << board;
	for (auto [x, y] : expected)
		EXPECT_GT(pixel(*pixels, x, y).r, 128) << x << ", " << y << "\n" << board;
}

// A buffer channel is sampled with its own settings and reports its size and time.
TEST_F(ShadertoyPasses, BufferChannelsHaveSamplerSettingsSizeAndTime)
{
	const char *halves = "void mainImage(out vec4 c, in vec2 f) { c = vec4(f.x < 2.0 ? 0.0 : 100.0); }\n";
	const char *image = "void mainImage(out vec4 c, in vec2 f)\n{\n"
						"\tfloat between = texture(iChannel0, vec2(0.5, 0.5)).r;\n"
						"\tc = vec4(iChannelResolution[0].x, iChannelResolution[0].y + iChannelResolution[1].x, iChannelTime[0] * 10.0 + between, 255.0) / 255.0;\n}\n";
	struct Case
	{
		const char *filter;
		int between;
	} cases[] = {{"\"nearest\"", 100}, {"\"linear\"", 50}, {"\"mipmap\"", 50}};
	auto pixels = render({{"width", "4"}, {"height", "3"}, {"time", "2"}, {"bufferA", jsonString(halves)},
		{"shader", jsonString(image)}, {"imageChannel0", "\"bufferA\""}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	for (const Case &c : cases) {
		pixels = render({{"channel0Filter", c.filter}});
		ASSERT_TRUE(pixels);
		EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {4, 3, 20 + c.between, 255}, 1)) << c.filter;
	}
}

// Buffers are 32-bit float images sized like the output, two a buffer, and a channel that
// reads one upside down reads a copy: at 8192×4096, four buffers read so by every channel
// would take 14 GiB. Such a size is refused by name, and the composition draws the next one.
TEST_F(ShadertoyPasses, ASizeWhoseBuffersWouldTakeTooMuchMemoryIsRefusedByName)
{
	const char *step = "void mainImage(out vec4 c, in vec2 f) { c = texelFetch(iChannel0, ivec2(f), 0) + 0.1; }\n";
	std::vector<std::pair<std::string, std::string>> inputs{{"width", "8192"}, {"height", "4096"}, {"frame", "0"},
		{"shader", jsonString(step)}};
	for (std::string pass : {"bufferA", "bufferB", "bufferC", "bufferD", "image"}) {
		if (pass != "image")
			inputs.push_back({pass, jsonString(step)});
		for (int c = 0; c < 4; ++c) {
			std::string channel = pass + "Channel" + std::to_string(c);
			inputs.push_back({channel, std::string("\"buffer") + "ABCD"[c] + "\""});
			inputs.push_back({(pass == "image" ? "channel" + std::to_string(c) : channel) + "VFlip", "false"});
		}
	}
	EXPECT_FALSE(render(inputs));
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("Buffers of 8192×4096 would need 14.0 GiB"), std::string::npos) << errors[0];

	auto pixels = render({{"width", "8"}, {"height", "4"}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(errors.empty());
	EXPECT_TRUE(isNear(pixel(*pixels, 3, 2), {51, 51, 51, 255}, 1));
}

// Every set of a published input while the composition runs passes all of them on with
// telemetry, so setting many at once sends thousands of messages. A runner that reads them
// slowly must still get the ones that follow: the event's error and its output.
TEST_F(Shadertoy, TelemetryAfterABurstReachesARunnerThatReadsSlowly)
{
	std::mutex mutex;
	std::condition_variable condition;
	bool reading = false;
	int outputs = 0;
	runner->setTelemetryCallback([&](const zel::TelemetryMessage &message) {
		std::unique_lock lock(mutex);
		condition.wait(lock, [&] { return reading; });
		if (message.code == Telemetry::publishedOutputPortsUpdated && message.identifier == "outputImage")
			++outputs;
		condition.notify_all();
	});
	// The callback holds the reading thread, as a busy runner would, until all is sent.
	// Each of the 120 sets sends about 200 messages.
	std::vector<std::pair<std::string, std::string>> inputs{{"width", "0"}, {"height", "2"}};
	for (int round = 0; round < 2; ++round)
		for (std::string pass : {"bufferA", "bufferB", "bufferC", "bufferD", "image"})
			for (int c = 0; c < 4; ++c)
				for (const char *setting : {"Filter", "Wrap", "VFlip"})
					inputs.push_back({pass + "Channel" + std::to_string(c) + setting, "null"});
	runner->setPublishedInputPortValues(inputs);
	runner->firePublishedInputPortEvent({"width"});
	std::this_thread::sleep_for(2s);
	std::unique_lock lock(mutex);
	reading = true;
	condition.notify_all();
	EXPECT_TRUE(condition.wait_for(lock, 30s, [&] { return outputs == 1; })) << "the event's output update was lost";
	lock.unlock();
	runner->setTelemetryCallback(nullptr);
}

// The keyboard channel: row 0 holds the keys down, row 1 those that went down with this
// event, row 2 each key's toggle; all 0 until a key is pressed.
TEST_F(ShadertoyPasses, TheKeyboardChannelShowsKeysDownJustPressedAndToggled)
{
	const char *image = "void mainImage(out vec4 c, in vec2 f)\n{\n"
						"\tint key = int(f.x) == 0 ? 65 : 32;\n"
						"\tc = vec4(texelFetch(iChannel2, ivec2(key, 0), 0).x, texelFetch(iChannel2, ivec2(key, 1), 0).x,\n"
						"\t\ttexelFetch(iChannel2, ivec2(key, 2), 0).x, 1.0);\n}\n";
	struct Step
	{
		const char *keys;
		Rgba a, space;
	} steps[] = {
		{"\"\"", {0, 0, 0, 255}, {0, 0, 0, 255}},
		{"\"65\"", {255, 255, 255, 255}, {0, 0, 0, 255}},
		{"\"65, 32, 999, x\"", {255, 0, 255, 255}, {255, 255, 255, 255}},
		{"\"32\"", {0, 0, 255, 255}, {255, 0, 255, 255}},
		{"\"65\"", {255, 255, 0, 255}, {0, 0, 255, 255}},
	};
	ASSERT_TRUE(render({{"width", "2"}, {"height", "1"}, {"shader", jsonString(image)}, {"imageChannel2", "\"keyboard\""}}));
	for (const Step &step : steps) {
		auto pixels = render({{"pressedKeys", step.keys}});
		ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
		EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), step.a, 0)) << step.keys;
		EXPECT_TRUE(isNear(pixel(*pixels, 1, 0), step.space, 0)) << step.keys;
	}
}

// Passes that read different textures through the same channel number each see their own:
// Buffer A its own picture through channel 0, the Image pass the number's.
TEST_F(ShadertoyPasses, PassesReadTheirOwnTexturesThroughOneNumber)
{
	TestSurface forImage(1, 1, {0, 0, 255, 255});   // red, in BGRA
	TestSurface forBuffer(1, 1, {255, 0, 0, 255});  // blue
	const char *copy = "void mainImage(out vec4 c, in vec2 f) { c = texelFetch(iChannel0, ivec2(0), 0); }\n";
	const char *image = "void mainImage(out vec4 c, in vec2 f)\n{\n"
						"\tc = f.x < 1.0 ? texelFetch(iChannel0, ivec2(0), 0) : texelFetch(iChannel1, ivec2(f), 0);\n}\n";
	auto pixels = renderFrames({{"width", "2"}, {"height", "1"}, {"bufferA", jsonString(copy)},
								   {"bufferAChannel0", "\"file\""}, {"bufferAChannel0Picture", forBuffer.json()},
								   {"channel0", forImage.json()}, {"shader", jsonString(image)},
								   {"imageChannel0", "\"file\""}, {"imageChannel1", "\"bufferA\""}},
		0);
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 0, 0), {255, 0, 0, 255}, 0));
	EXPECT_TRUE(isNear(pixel(*pixels, 1, 0), {0, 0, 255, 255}, 0));

	// Without a picture of its own, the buffer reads the number's.
	pixels = render({{"bufferAChannel0Picture", "null"}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*pixels, 1, 0), {255, 0, 0, 255}, 0));
}

// A grey texture the site uploads as one channel, and the keyboard, read (v, 0, 0, 1).
TEST_F(ShadertoyPasses, OneChannelTexturesReadRedAlone)
{
	TestSurface channel(2, 2, quadrants());
	const char *image = "void mainImage(out vec4 c, in vec2 f)\n{\n"
						"\tc = f.x < 1.0 ? texelFetch(iChannel0, ivec2(1, int(f.y)), 0) : texelFetch(iChannel1, ivec2(65, 0), 0);\n}\n";
	auto asPicture = render({{"width", "2"}, {"height", "2"}, {"shader", jsonString(image)}, {"channel0", channel.json()},
		{"imageChannel0", "\"file\""}, {"imageChannel1", "\"keyboard\""}, {"pressedKeys", "\"65\""}});
	ASSERT_TRUE(asPicture) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(isNear(pixel(*asPicture, 1, 0), {255, 0, 0, 255}, 0));
	auto asOneChannel = render({{"imageChannel0", "\"fileRed\""}});
	ASSERT_TRUE(asOneChannel) << (errors.empty() ? "" : errors.front());
	bool someWhite = false;
	for (int y = 0; y < 2; ++y) {
		Rgba colour = pixel(*asPicture, 0, y);
		someWhite = someWhite || (colour.r && colour.g && colour.b);
		EXPECT_TRUE(isNear(pixel(*asOneChannel, 0, y), {colour.r, 0, 0, 255}, 0)) << y;
	}
	EXPECT_TRUE(someWhite) << "the test reads no pixel with red and more";
}

// What does not compile names its pass and its line there, Common's as Common's, once;
// there is no image until it is mended, and the composition keeps answering.
TEST_F(ShadertoyPasses, ErrorsNameThePassAndItsOwnLines)
{
	const char *good = "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }\n";
	const char *bad = "void mainImage(out vec4 c, in vec2 f)\n{\n\tc = vec4(undeclaredInBuffer);\n}\n";
	EXPECT_FALSE(render({{"width", "2"}, {"height", "2"}, {"bufferA", jsonString(bad)}, {"shader", jsonString(good)}}));
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("Buffer A: Line 3: error"), std::string::npos) << errors[0];
	EXPECT_EQ(errors[0].find("Image:"), std::string::npos) << errors[0];

	EXPECT_FALSE(render({{"bufferA", jsonString(good)}, {"common", jsonString("float f()\n{\n\treturn missing;\n}\n")}}));
	ASSERT_EQ(errors.size(), 1u);
	const char *missing = "Common: Line 3: error: 'missing' : undeclared identifier";
	size_t first = errors[0].find(missing);
	EXPECT_NE(first, std::string::npos) << errors[0];
	EXPECT_EQ(errors[0].find(missing, first + 1), std::string::npos) << errors[0];

	// Mesa places what it says about a global declaration in source string 0, Common or not.
	EXPECT_FALSE(render({{"common", jsonString("// the step\nconst float stepUp = missing;\n")}}));
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("Common: Line 2: error"), std::string::npos) << errors[0];
	EXPECT_EQ(errors[0].find("Buffer A: Line 2"), std::string::npos) << errors[0];
	EXPECT_EQ(errors[0].find("Image: Line 2"), std::string::npos) << errors[0];

	// A pass with nothing to draw with is told so, on no line of its own (the call is the
	// composition's, after the program's last line).
	EXPECT_FALSE(render({{"common", "\"\""}, {"bufferA", jsonString("vec2 mainSound(int s, float t)\n{\n\treturn vec2(t);\n}\n")}}));
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("Buffer A: error: the program has no void mainImage(out vec4 fragColor, in vec2 fragCoord)"),
		std::string::npos) << errors[0];
	EXPECT_EQ(errors[0].find("Line"), std::string::npos) << errors[0];

	auto pixels = render({{"bufferA", jsonString(good)}});
	ASSERT_TRUE(pixels) << (errors.empty() ? "" : errors.front());
	EXPECT_TRUE(errors.empty());
	EXPECT_TRUE(isNear(pixel(*pixels, 1, 1), {255, 255, 255, 255}, 0));
}

}
