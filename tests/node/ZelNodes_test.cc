// tests/node/ZelNodes_test.cc: the node classes on their own, called as the composition calls
// them; Make Image with Shadertoy renders through Mesa.
#include "node/zel.event.allowChanges2.h"
#include "node/zel.event.spinOffEvent2.h"
#include "node/zel.image.make.shadertoy.h"
#include "node/zel.in.published.h"
#include "platform/ZelHeap.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelImageGl.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace {

// Drives node functions directly, with no composition running. Nodes with state go through Init,
// retain, some number of Event calls, Fini and release, while the stateless ones take a single
// nodeEvent call. Results come back through output pointers, which the tests preload so that an
// untouched output can be told from a written one. The Shadertoy fixture holds one instance per
// test, whose mouse, shader and channel state carries over from event to event, so the order of
// events inside a test matters. Uniforms are checked by programs that paint them as colours, which
// are then read back as pixels.
struct AllowChangesCase
{
	std::vector<ZelInteger> values;
	// The expected outputs in order; repeats that are not adjacent stay in, since a value is
	// compared with its predecessor and not with all values seen.
	std::vector<ZelInteger> letThrough;
};
class AllowChanges : public testing::TestWithParam<AllowChangesCase> {};

TEST_P(AllowChanges, LetsThroughTheFirstValueAndEveryChange)
{
	// Taken before Init, so that the comparison at the end covers the instance and whatever its
	// events allocated.
	size_t trackedBefore = zel::heapTrackedCount();
	auto *instance = zel_event_allowChanges2_ZelInteger__nodeInstanceInit();
	ZelRetain(instance);
	// Garbage where the last value would be: the first event must ignore it.
	instance->lastValue = GetParam().values.empty() ? 0 : GetParam().values.front();
	std::vector<ZelInteger> letThrough;
	for (ZelInteger value : GetParam().values) {
		// Reset for each event, so that a value left from an earlier event cannot pass for a new
		// output.
		ZelInteger changedValue = -1;
		bool changedValueEvent = false;
		zel_event_allowChanges2_ZelInteger__nodeInstanceEvent(&instance, value, true, &changedValue, &changedValueEvent);
		if (changedValueEvent)
			letThrough.push_back(changedValue);
	}
	EXPECT_EQ(letThrough, GetParam().letThrough);
	// Fini needs the instance still alive, so it comes before the release that balances the retain
	// above.
	zel_event_allowChanges2_ZelInteger__nodeInstanceFini(&instance);
	ZelRelease(instance);
	EXPECT_EQ(zel::heapTrackedCount(), trackedBefore);
}

// In the first case the last 5 passes again because 6 came between. The zeros check that a first
// value equal to zero still counts as a change, and the empty list runs Init and Fini with no
// event between them.
INSTANTIATE_TEST_SUITE_P(Cases, AllowChanges, testing::Values(
	AllowChangesCase{{5, 5, 6, 6, 5}, {5, 6, 5}},
	AllowChangesCase{{7}, {7}},
	AllowChangesCase{{0, 0, 0}, {0}},
	AllowChangesCase{{}, {}}));

TEST(PublishedInputs, AnEventAtTimeAloneSetsOnlyTimeOut)
{
	// These differ from the inputs 100 and 200, so a height or width copied without its event
	// would show up below.
	ZelInteger heightOut = 11, widthOut = 22;
	ZelReal timeOut = 0;
	bool heightOutEvent = false, timeOutEvent = false, widthOutEvent = false;
	zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__nodeEvent(100, false, 2.5, true, 200, false,
		&heightOut, &heightOutEvent, &timeOut, &timeOutEvent, &widthOut, &widthOutEvent);
	EXPECT_EQ(timeOut, 2.5);
	EXPECT_TRUE(timeOutEvent);
	EXPECT_EQ(heightOut, 11);
	EXPECT_EQ(widthOut, 22);
	EXPECT_FALSE(heightOutEvent);
	EXPECT_FALSE(widthOutEvent);
}

// At namespace scope because the trigger is a plain function pointer: a lambda converts to one
// only if it captures nothing.
int spunOffCount = 0;

TEST(SpinOffEvent, FiresItsTriggerOncePerEvent)
{
	spunOffCount = 0;
	// The event's value does not matter: true and false each fire the trigger once, which gives 2.
	zel_event_spinOffEvent2__nodeEvent(true, [] { ++spunOffCount; });
	zel_event_spinOffEvent2__nodeEvent(false, [] { ++spunOffCount; });
	EXPECT_EQ(spunOffCount, 2);
	zel_event_spinOffEvent2__nodeEvent(true, nullptr);  // No trigger function: nothing happens.
}

// A program that paints what the test asks about, so that uniforms can be read as colours.
const char *mouseProgram =
	"void main() { gl_FragColor = vec4(iMouse.x / 255.0, iMouse.y / 255.0, (iMouse.z == -420.0 && iMouse.w == -285.0) ? 1.0 : 0.0, 1.0); }";
const char *redProgram = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";

class Shadertoy : public testing::Test
{
protected:
	void SetUp() override
	{
		// Each test starts with a fresh instance running the mouse program, so events that carry
		// no source render that one.
		instance = zel_image_make_shadertoy__nodeInstanceInit(ZelText_make(mouseProgram));
		ZelRetain(instance);
	}
	void TearDown() override
	{
		zel_image_make_shadertoy__nodeInstanceFini(&instance);
		ZelRelease(instance);
	}

	// One event; the caller owns (releases) the image.
	ZelImage event(ZelText source, bool sourceEvent, ZelInteger width, ZelInteger height, ZelPoint2d mouse, bool pressed,
		ZelImageColorDepth depth = ZelImageColorDepth_8)
	{
		// Starts as null, so a node that writes no image is seen as giving none.
		ZelImage image = nullptr;
		zel_image_make_shadertoy__nodeInstanceEvent(&instance, source, sourceEvent, 0.0, nullptr, nullptr, nullptr, nullptr,
			width, height, depth, mouse, pressed, false, false, &image);
		ZelRetain(image);
		return image;
	}

	zel_image_make_shadertoy_Instance *instance = nullptr;
};

TEST_F(Shadertoy, ZeroSizeGivesNoImage)
{
	EXPECT_EQ(event(nullptr, false, 0, 10, ZelPoint2d_make(0, 0), false), nullptr);
	EXPECT_EQ(event(nullptr, false, 10, 0, ZelPoint2d_make(0, 0), false), nullptr);
}

TEST_F(Shadertoy, MouseIsOffScreenUntilPressedThenKeepsItsClickPosition)
{
	zel::test::Held<ZelImage> idle(event(nullptr, false, 4, 4, ZelPoint2d_make(0, 0), false));
	auto pixels = zel::test::bgra(*idle);
	// Stops the test before the indexing below if the read-back is empty or short: 16 pixels of 4
	// bytes each make 64.
	ASSERT_EQ(pixels.size(), 4u * 4u * 4u);
	EXPECT_EQ(pixels[0], 255);  // Blue: z, w at (-420, -285).
	EXPECT_EQ(pixels[2], 0);    // Red: x at 0.
	EXPECT_EQ((*idle)->glInternalFormat, static_cast<uint32_t>(GL_RGBA));

	// Pressed at the centre of a 200x100 image: x, y at (100, 50), and z, w there too.
	zel::test::Held<ZelImage> pressed(event(nullptr, false, 200, 100, ZelPoint2d_make(0, 0), true));
	// Both axes map at 100 pixels per unit here: x is (0 + 1) * 100 and y is (0 + 0.5) * 100.
	EXPECT_FLOAT_EQ(instance->mouse[0], 100);
	EXPECT_FLOAT_EQ(instance->mouse[1], 50);
	EXPECT_FLOAT_EQ(instance->mouse[2], 100);
	EXPECT_FLOAT_EQ(instance->mouse[3], 50);
	// Moving while pressed changes only the current position.
	zel::test::Held<ZelImage> moved(event(nullptr, false, 200, 100, ZelPoint2d_make(1, 0.5), true));
	// The new position (1, 0.5) maps to the upper right corner, while elements 2 and 3 keep the
	// point where the press began.
	EXPECT_FLOAT_EQ(instance->mouse[0], 200);
	EXPECT_FLOAT_EQ(instance->mouse[1], 100);
	EXPECT_FLOAT_EQ(instance->mouse[2], 100);
	EXPECT_FLOAT_EQ(instance->mouse[3], 50);
}

TEST_F(Shadertoy, OnlyAnEventAtTheSourceRebuildsTheProgram)
{
	ZelShader before = instance->shader;
	// The red source is passed without its event, so it must be ignored. Red tells the programs
	// apart: the mouse program gives 0 for an unpressed mouse, the red one 255.
	zel::test::Held<ZelImage> same(event(ZelText_make(redProgram), false, 2, 2, ZelPoint2d_make(0, 0), false));
	EXPECT_EQ(instance->shader, before);
	EXPECT_EQ(zel::test::bgra(*same)[2], 0);  // Still the mouse program.

	// (The new shader may reuse the old one's memory: its pixels tell them apart.)
	zel::test::Held<ZelImage> red(event(ZelText_make(redProgram), true, 2, 2, ZelPoint2d_make(0, 0), false));
	auto pixels = zel::test::bgra(*red);
	EXPECT_EQ(pixels[2], 255);
	EXPECT_EQ(pixels[1], 0);

	// A new depth renders without rebuilding.
	ZelShader rebuilt = instance->shader;
	zel::test::Held<ZelImage> deep(event(nullptr, false, 2, 2, ZelPoint2d_make(0, 0), false, ZelImageColorDepth_16));
	EXPECT_EQ(instance->shader, rebuilt);
	EXPECT_EQ((*deep)->glInternalFormat, static_cast<uint32_t>(GL_RGBA16F_ARB));
}

TEST_F(Shadertoy, AnEmptyOrBrokenSourceGivesNoImage)
{
	// The capture spans both calls, so the check at the end needs "error" from either of them, not
	// from each.
	testing::internal::CaptureStderr();
	EXPECT_EQ(event(ZelText_make(""), true, 4, 4, ZelPoint2d_make(0, 0), false), nullptr);
	EXPECT_EQ(event(ZelText_make("void main() { nonsense }"), true, 4, 4, ZelPoint2d_make(0, 0), false), nullptr);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("error"), std::string::npos);
}

// Writes the uniforms into the pixels of an 8 × 1 float image, one column each.
const char *uniformsProgram =
	"void main() {\n"
	"  int column = int(gl_FragCoord.x);\n"
	"  vec4 v;\n"
	"  if (column == 0) v = vec4(iResolution, iGlobalTime);\n"
	"  else if (column == 1) v = iDate;\n"
	"  else if (column == 2) v = vec4(iChannelResolution[0].xy, iChannelResolution[1].xy);\n"
	"  else if (column == 3) v = vec4(iChannelResolution[2].xy, iChannelResolution[3].xy);\n"
	"  else if (column == 4) v = texture2D(iChannel0, vec2(0.5));\n"
	"  else if (column == 5) v = texture2D(iChannel1, vec2(0.5));\n"
	"  else if (column == 6) v = texture2D(iChannel2, vec2(0.5));\n"
	"  else v = texture2D(iChannel3, vec2(0.5));\n"
	"  gl_FragColor = v;\n"
	"}\n";

TEST_F(Shadertoy, EveryUniformReachesTheProgram)
{
	// Every image has its own size and colour, so swapped channels or a swapped width and height
	// would fail. A solid colour also makes the sample at the centre independent of the image's
	// size.
	zel::test::Held<ZelImage> red(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 2, 1));
	zel::test::Held<ZelImage> green(ZelImage_makeColorImage(ZelColor{0, 1, 0, 1}, 3, 5));
	zel::test::Held<ZelImage> blue(ZelImage_makeColorImage(ZelColor{0, 0, 1, 1}, 4, 2));
	zel::test::Held<ZelImage> white(ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 7, 6));

	// The clock is read on both sides of the event, because the exact moment at which the node
	// reads it is unknown.
	time_t before = time(nullptr);
	ZelImage made = nullptr;
	// Called directly because the fixture's helper passes null for all four channels. The 32-bit
	// depth lets values such as 1234.5 come back without being clamped to the range 0 to 1.
	zel_image_make_shadertoy__nodeInstanceEvent(&instance, ZelText_make(uniformsProgram), true, 1234.5, *red, *green,
		*blue, *white, 8, 1, ZelImageColorDepth_32, ZelPoint2d_make(0, 0), false, false, false, &made);
	zel::test::Held<ZelImage> image(made);
	time_t after = time(nullptr);
	ASSERT_NE(*image, nullptr);
	const auto *floats = reinterpret_cast<const float *>(ZelImage_getBuffer(*image, GL_RGBA32F_ARB));
	ASSERT_NE(floats, nullptr);
	// Read back as B, G, R, A: column c as R, G, B, A.
	auto column = [&](int c) {
		// Four floats per pixel in a single row, so column 2 begins at float 8.
		const float *p = floats + c * 4;
		return std::vector<float>{p[2], p[1], p[0], p[3]};
	};

	// The resolution fills red, green and blue as width 8, height 1 and a third component of 1;
	// the time sits in alpha.
	EXPECT_EQ(column(0), (std::vector<float>{8, 1, 1, 1234.5f}));
	EXPECT_EQ(column(2), (std::vector<float>{2, 1, 3, 5}));
	EXPECT_EQ(column(3), (std::vector<float>{4, 2, 7, 6}));
	EXPECT_EQ(column(4), (std::vector<float>{1, 0, 0, 1}));
	EXPECT_EQ(column(5), (std::vector<float>{0, 1, 0, 1}));
	EXPECT_EQ(column(6), (std::vector<float>{0, 0, 1, 1}));
	EXPECT_EQ(column(7), (std::vector<float>{1, 1, 1, 1}));

	// The local date and the seconds since midnight, read once during the event.
	std::vector<float> date = column(1);
	tm first{}, last{};
	localtime_r(&before, &first);
	localtime_r(&after, &last);
	// tm_year counts from 1900 and tm_mon from 0, whereas the uniform holds the full year and a
	// month from 1.
	bool matchesFirst = date[0] == first.tm_year + 1900 && date[1] == first.tm_mon + 1 && date[2] == first.tm_mday;
	bool matchesLast = date[0] == last.tm_year + 1900 && date[1] == last.tm_mon + 1 && date[2] == last.tm_mday;
	EXPECT_TRUE(matchesFirst || matchesLast) << date[0] << "-" << date[1] << "-" << date[2];
	// If midnight fell between the two readings, the bounds would run from about 86399 down to 0
	// and no value could meet both, so the seconds are compared only within one day.
	if (matchesFirst && matchesLast) {
		EXPECT_GE(date[3], first.tm_hour * 3600 + first.tm_min * 60 + first.tm_sec);
		EXPECT_LE(date[3], last.tm_hour * 3600 + last.tm_min * 60 + last.tm_sec);
	}

	// A channel that becomes empty keeps its last image: the uniforms persist on the shader.
	made = nullptr;
	// Neither a source nor a source event is given, so the uniforms program from the first event
	// runs again with time 2.
	zel_image_make_shadertoy__nodeInstanceEvent(&instance, nullptr, false, 2, nullptr, nullptr, nullptr, nullptr, 8, 1,
		ZelImageColorDepth_32, ZelPoint2d_make(0, 0), false, false, false, &made);
	zel::test::Held<ZelImage> again(made);
	const auto *next = reinterpret_cast<const float *>(ZelImage_getBuffer(*again, GL_RGBA32F_ARB));
	ASSERT_NE(next, nullptr);
	// Alpha of column 0 is the time: 2 instead of 1234.5 proves that this is a new rendering and
	// not the earlier image.
	EXPECT_EQ(next[3], 2.f);
	// Column 4 starts at float 16; red in B, G, R, A order is 0, 0, 1, 1.
	EXPECT_EQ(std::vector<float>(next + 16, next + 20), (std::vector<float>{0, 0, 1, 1}));  // iChannel0, B G R A
}

TEST(ShadertoyCoordinates, MapTheCompositionRangeOntoPixelsFromTheLowerLeft)
{
	// The composition is 2 units wide, and its height follows the aspect ratio: 100 / 200 of that
	// is 1 unit, so y runs from -0.5 to 0.5.
	ZelPoint2d lowerLeft = zel_image_make_shadertoy__convertToPixelCoordinate(ZelPoint2d_make(-1, -0.5), 200, 100);
	ZelPoint2d upperRight = zel_image_make_shadertoy__convertToPixelCoordinate(ZelPoint2d_make(1, 0.5), 200, 100);
	EXPECT_FLOAT_EQ(lowerLeft.x, 0);
	EXPECT_FLOAT_EQ(lowerLeft.y, 0);
	EXPECT_FLOAT_EQ(upperRight.x, 200);
	EXPECT_FLOAT_EQ(upperRight.y, 100);
}

}
