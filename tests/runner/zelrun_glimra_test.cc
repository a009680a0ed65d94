// zelrun end to end against the real composition glimra, which it finds beside itself.
#include "TestPng.h"
#include "ZelrunTestSupport.h"

#include "runner/ZelRunner.h"
#include "runner/session/ZelRenderSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

using namespace std::chrono_literals;
using zeltest::runZelrun;

// No --composition is given, so zelrun has to choose and find glimra itself. Both depths write the
// same glimra.png, and the assertion on the status ends the test before a failed second run could
// pass on the first run's picture.
TEST(ZelrunGlimra, RenderWritesAPngOfTheRequestedSizeThatIsNotUniform)
{
	zeltest::Scratch scratch;
	for (const char *depth : {"8bpc", "16bpc"}) {
		SCOPED_TRACE(depth);
		zeltest::Outcome outcome = runZelrun(std::string("render --width 320 --height 180 --time 2 --depth ") + depth + " -o " + scratch.path("glimra.png"));
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		zel::RunnerImage image = zeltest::readPng(scratch.path("glimra.png"));
		EXPECT_EQ(image.width, 320u);
		EXPECT_EQ(image.height, 180u);
		EXPECT_FALSE(zeltest::isUniform(image));
	}
}

// The comparison is exact because each channel falls on a whole byte: 1.0 gives 255, 0.2 × 255 =
// 51 and 0.6 × 255 = 153. Any blending, colour conversion or alpha change on the way to the file
// would show.
TEST(ZelrunGlimra, AShaderThatPaintsOneColourGivesExactlyThatColour)
{
	zeltest::Scratch scratch;
	std::string shader = scratch.write("paint.fs", "void main()\n{\n\tgl_FragColor = vec4(1.0, 0.2, 0.6, 1.0);\n}\n");
	zeltest::Outcome outcome = runZelrun("render --composition " ZEL_GLIMRA " --width 64 --height 48 --shader " + shader + " -o " + scratch.path("paint.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	zel::RunnerImage image = zeltest::readPng(scratch.path("paint.png"));
	ASSERT_EQ(image.width, 64u);
	// One step is one RGBA pixel. The assertion stops at the first wrong one, so a bad render
	// reports a single pixel instead of all 64 × 48 = 3072.
	for (size_t i = 0; i < image.rgba.size(); i += 4)
		ASSERT_EQ((std::array<uint8_t, 4>{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]}),
			(std::array<uint8_t, 4>{255, 51, 153, 255}))
			<< "pixel " << i / 4;
}

TEST(ZelrunGlimra, SequenceOfThreeFramesWritesThreeDifferentFiles)
{
	zeltest::Scratch scratch;
	// At 2 frames a second the frames lie at 0, 0.5 and 1 s, far enough apart for the animation to
	// change the picture. The numbering starts at 0, and the frames folder is not made here, so
	// zelrun has to create it.
	zeltest::Outcome outcome = runZelrun("sequence --width 96 --height 54 --frames 3 --fps 2 -o " + scratch.path("frames/frame%04d.png"));
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string a = zeltest::fileBytes(scratch.path("frames/frame0000.png"));
	std::string b = zeltest::fileBytes(scratch.path("frames/frame0001.png"));
	std::string c = zeltest::fileBytes(scratch.path("frames/frame0002.png"));
	ASSERT_FALSE(a.empty());
	ASSERT_FALSE(c.empty());
	EXPECT_NE(a, b);
	EXPECT_NE(b, c);
	EXPECT_NE(a, c);
}

TEST(ZelrunGlimra, ABrokenShaderExitsNonZeroWithTheCompileError)
{
	zeltest::Scratch scratch;
	// GLSL has no vec5, so the compile must fail. The output has to carry both zelrun's own
	// sentence and the compiler's message that names the word.
	std::string shader = scratch.write("broken.fs", "void main()\n{\n\tgl_FragColor = vec5(1.0);\n}\n");
	zeltest::Outcome outcome = runZelrun("render --composition " ZEL_GLIMRA " --width 32 --height 32 --shader " + shader + " -o " + scratch.path("out.png"));
	EXPECT_NE(outcome.status, 0);
	EXPECT_NE(outcome.output.find("did not compile"), std::string::npos) << outcome.output;
	EXPECT_NE(outcome.output.find("vec5"), std::string::npos) << outcome.output;
	EXPECT_FALSE(std::filesystem::exists(scratch.path("out.png")));
}

TEST(ZelrunGlimra, PortsListsThePublishedPorts)
{
	zeltest::Outcome outcome = runZelrun("ports");
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	// The padding between name and type is part of each expected string, so a change in the column
	// layout of the listing fails here too.
	for (const char *expected : {"height  ZelInteger", "time    ZelReal", "width   ZelInteger", "outputImage  ZelImage"})
		EXPECT_NE(outcome.output.find(expected), std::string::npos) << outcome.output;
}

TEST(ZelrunGlimra, TheLibraryReportsACompositionKilledUnderIt)
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.answerTimeout = 30s;
	zel::Runner runner(options);
	// SIGKILL cannot be caught, so the composition gets no chance to answer or say goodbye; the
	// runner has to learn of the death by itself.
	kill(runner.pid(), SIGKILL);
	try {
		// Whichever of these calls first notices the death may throw. The failure below them is
		// reached only when all three were answered.
		runner.getPublishedInputPortNames();
		runner.firePublishedInputPortEvent({"time"});
		runner.getPublishedOutputPortValue("outputImage", true);
		ADD_FAILURE() << "the composition kept answering";
	} catch (const zel::RunnerError &error) {
		EXPECT_EQ(error.kind(), zel::RunnerError::Kind::died);
		EXPECT_NE(std::string(error.what()).find("killed by signal 9"), std::string::npos) << error.what();
	}
}

// The render session that zelrun drives: a frame of the asked size from glimra as it stands,
// and a program that needs an input glimra lacks refused up front, by name, as missing.
TEST(ZelrunGlimra, TheSessionRendersAFrameAndRefusesAnInputTheCompositionLacks)
{
	zel::RunnerOptions options;
	options.executable = ZEL_GLIMRA;
	options.startPaused = true;
	options.answerTimeout = 30s;
	{
		// The enclosing braces destroy this session before the refusal cases start theirs from the
		// same options.
		zel::RenderSession session(options, zel::SessionImage{64, 36, "8bpc"}, zel::SessionProgram{});
		zel::FrameInputs frame;
		// The three values describe one moment and have to agree: frame 60 at 30 frames a second
		// is 2 s.
		frame.frame = 60;
		frame.fps = 30;
		frame.time = 2;
		zel::RunnerImage image = session.renderImage(frame);
		EXPECT_EQ(image.width, 64u);
		EXPECT_EQ(image.height, 36u);
		EXPECT_FALSE(zeltest::isUniform(image));
		session.stop();
	}
	struct Case {
		const char *name;
		// Applied to a fresh program for each case, so only one kind of need (value, picture or
		// per-frame change) is present when the session refuses.
		std::function<void(zel::SessionProgram &)> set;
		const char *input;
	};
	const Case cases[] = {
		{"a value", [](zel::SessionProgram &program) { program.values = {{"mouseX", "1"}}; }, "mouseX"},
		{"a picture", [](zel::SessionProgram &program) { program.pictures.emplace_back("channel0", zel::RunnerImage()); },
			"channel0"},
		{"a frame's change", [](zel::SessionProgram &program) { program.changing = {"pressedKeys"}; }, "pressedKeys"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		zel::SessionProgram program;
		c.set(program);
		try {
			// The refusal has to come from the constructor, before any frame is asked for.
			zel::RenderSession session(options, zel::SessionImage{64, 36, "8bpc"}, program);
			ADD_FAILURE() << "the session started";
		} catch (const zel::RunnerError &error) {
			EXPECT_EQ(error.kind(), zel::RunnerError::Kind::missing) << error.what();
			EXPECT_NE(std::string(error.what()).find(std::string("has no published input ") + c.input), std::string::npos)
				<< error.what();
		}
	}
	// An input glimra lacks is taken when the program says it may be missing.
	zel::SessionProgram dated;
	// The same kind of entry as the refused mouseX value; only its name in the optional list lets
	// the session start.
	dated.values = {{"date", "0"}};
	dated.optional = {"date"};
	zel::RenderSession session(options, zel::SessionImage{64, 36, "8bpc"}, dated);
	EXPECT_EQ(session.imageOutput(), "outputImage");
	session.stop();
}

}  // namespace
