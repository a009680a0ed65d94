// tests/graphics/ZelGlPool_test.cc: the shared context, include expansion, the driver rewrite
// and the pools, on Mesa through EGL.
#include "platform/ZelGlContext.h"
#include "platform/ZelGlPool.h"

// Runs the context, shader and pool functions against a real GL driver and compares the names and
// text they hand back. Most tests fill local variables by reference inside a ZelGlContext_perform
// block and check them after it, so they rely on the block having finished when the call returns.
// The pool tests follow one cycle: use, retain, release with the same format or type and size,
// then use again to see which name comes back.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

size_t occurrences(const std::string &text, const std::string &part)
{
	size_t count = 0;
	// Each search starts one character past the last hit, so overlapping matches count: "aa" is
	// found twice in "aaa".
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++count;
	return count;
}

// Preparing runs beside the first perform block, which waits for the one context rather than
// making a second; preparing again, and waiting again, change nothing.
TEST(GlContext, PreparingEarlyGivesTheSameContextToPerformBlocks)
{
	ZelGlContext_prepare();
	ZelGlContext seen = nullptr;
	bool drew = false;
	ZelGlContext_perform([&](ZelGlContext context) {
		seen = context;
		// glGetString gives null when no context is current, so a non-null version shows that the
		// block really runs with one.
		drew = glGetString(GL_VERSION) != nullptr;
	});
	ZelGlContext_prepare();
	ZelGlContext_waitUntilPrepared();
	ZelGlContext_waitUntilPrepared();
	ZelGlContext after = nullptr;
	ZelGlContext_perform([&](ZelGlContext context) { after = context; });
	// Stops here on null, since two null contexts would satisfy the equality check below.
	ASSERT_NE(seen, nullptr);
	EXPECT_TRUE(drew);
	EXPECT_EQ(after, seen);
}

TEST(GlContext, PerformNestsOnTheSameThreadAndReleasesAfter)
{
	bool inner = false;
	ZelGlContext outerContext = nullptr, innerContext = nullptr;
	ZelGlContext_perform([&](ZelGlContext context) {
		outerContext = context;
		ZelGlContext_perform([&](ZelGlContext nested) {
			innerContext = nested;
			inner = ZelGlContext_isCurrent();
		});
		// The end of the inner block must leave the context current for the rest of the outer one,
		// so GL is asked again here, after the nested call.
		EXPECT_NE(glGetString(GL_VERSION), nullptr);
	});
	EXPECT_TRUE(inner);
	ASSERT_NE(outerContext, nullptr);
	EXPECT_EQ(innerContext, outerContext);
	EXPECT_FALSE(ZelGlContext_isCurrent());
}

// The bad target makes glBindTexture raise GL_INVALID_ENUM. This is a named function rather than
// code in the test body because the expected log line contains its name; renaming it means
// changing that string too.
void bindAnImpossibleTexture()
{
	ZelGlContext_perform([](ZelGlContext) {
		glBindTexture(0x1234, 0);
		ZEL_GL_CHECK("glBindTexture");
	});
}

// A check inside a perform block names the function that holds the block, not the lambda.
TEST(GlContext, AnErrorInsideAPerformBlockNamesTheEnclosingFunction)
{
	testing::internal::CaptureStderr();
	bindAnImpossibleTexture();
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find(":: bindAnImpossibleTexture() OpenGL error: GL_INVALID_ENUM (after glBindTexture)"),
		std::string::npos) << log;
}

TEST(GlContext, NamesConstantsAndFallsBackToHex)
{
	struct Case { uint32_t constant; const char *name; };
	// The last two cases are given as numbers: one has a name to be found, the other has none and
	// comes back as its hex digits.
	for (Case c : {Case{GL_BGRA, "GL_BGRA"}, Case{GL_RGBA16F_ARB, "GL_RGBA16F_ARB"},
			 Case{0x84F5, "GL_TEXTURE_RECTANGLE_EXT"}, Case{0x12345, "0x12345"}}) {
		// The returned string belongs to the caller and is released with free, not delete.
		char *name = ZelGl_stringForConstant(c.constant);
		EXPECT_STREQ(name, c.name);
		free(name);
	}
}

TEST(GlslIncludes, ExpandsEachLibraryOnceAndReportsUnknownNames)
{
	ZelShaderIssues issues;
	std::string expanded = zel::gl::expandIncludes(
		"#version 120\ninclude(ZelGlslAlpha) include( ZelGlslAlpha ) myinclude(x) include(Nope)\n",
		ZelShaderFile::Fragment, &issues);
	// The second include has spaces inside its brackets and must still count as the same library;
	// a second copy would define the function twice.
	EXPECT_EQ(occurrences(expanded, "vec4 ZelGlsl_sample("), 1u);
	// The word include only counts as a whole name, so this call stays as written and, as the
	// count below shows, raises no issue.
	EXPECT_NE(expanded.find("myinclude(x)"), std::string::npos);
	EXPECT_NE(expanded.find("include(Nope)"), std::string::npos);
	auto found = issues.issues();
	ASSERT_EQ(found.size(), 1u);
	EXPECT_EQ(found[0].message, "Unknown include \"Nope\".");
	EXPECT_EQ(found[0].lineNumber, ZelShaderIssues::NoLine);
}

TEST(GlslRewrite, LiftsGeometryStagesTo150AndHoistsExtensions)
{
	std::string geometry = zel::gl::rewriteForDriver(
		"#version 120\n#extension GL_EXT_geometry_shader4 : enable\nvarying in vec4 a[1];\nvarying out vec4 b;\n"
		"void main() { b = a[0]; gl_Position = gl_PositionIn[0]; EmitVertex(); }\n",
		GL_GEOMETRY_SHADER_EXT);
	// rfind with position 0 can only match at the very start, which makes this a starts-with test.
	EXPECT_EQ(geometry.rfind("#version 150 compatibility\n", 0), 0u);
	EXPECT_EQ(geometry.find("geometry_shader4"), std::string::npos);
	EXPECT_NE(geometry.find("in vec4 a[1];"), std::string::npos);
	EXPECT_NE(geometry.find("out vec4 b;"), std::string::npos);
	EXPECT_NE(geometry.find("gl_in[0].gl_Position"), std::string::npos);

	std::string fragment = zel::gl::rewriteForDriver(
		"#version 120\nfloat f;\n#extension GL_ARB_texture_rectangle : enable\nvoid main() {}\n", GL_FRAGMENT_SHADER);
	// GLSL wants #extension before any ordinary declaration, so the directive moves above `float
	// f;` but stays below #version, which keeps its 120.
	EXPECT_EQ(fragment.rfind("#version 120\n#extension GL_ARB_texture_rectangle : enable\nfloat f;", 0), 0u);
}

TEST(ShaderObjects, CompileOncePerSourceAndReportTheCompileLogByLine)
{
	ZelShaderIssues issues;
	// broken starts at 1 so that the 0 checked later must come from the failed compile.
	GLuint first = 0, second = 0, broken = 1;
	ZelGlContext_perform([&](ZelGlContext context) {
		const char *source = "#version 120\nvoid main() { gl_FragColor = vec4(1.); }";
		first = ZelGlShader_use(context, GL_FRAGMENT_SHADER, source, nullptr);
		second = ZelGlShader_use(context, GL_FRAGMENT_SHADER, source, nullptr);
		broken = ZelGlShader_use(context, GL_FRAGMENT_SHADER, "#version 120\n\nvoid main() { gl_FragColor = vec4(1.) }",
			&issues);
	});
	EXPECT_NE(first, 0u);
	EXPECT_EQ(first, second);
	EXPECT_EQ(broken, 0u);
	auto found = issues.issues();
	ASSERT_FALSE(found.empty());
	EXPECT_EQ(found[0].stage, ZelShaderFile::Fragment);
	EXPECT_EQ(found[0].lineNumber, 3);
	EXPECT_NE(found[0].message.find("error"), std::string::npos);
}

TEST(ShaderObjects, GeometryStagesWrittenFor120LinkOnTheDriver)
{
	// The method picks the geometry library and is also passed to ZelGlProgram_use, so the two
	// have to agree. Each round gets its own issue list and program.
	for (int method : {5, 3}) {
		ZelGlProgram program{0, nullptr};
		ZelShaderIssues issues;
		ZelGlContext_perform([&](ZelGlContext context) {
			GLuint vertex = ZelGlShader_use(context, GL_VERTEX_SHADER,
				"#version 120\ninclude(ZelGlslProjection)\nattribute vec4 position; attribute vec4 textureCoordinate;\n"
				"varying vec4 positionForGeometry; varying vec4 textureCoordinateForGeometry;\n"
				"void main() { positionForGeometry = position; textureCoordinateForGeometry = textureCoordinate;"
				" gl_Position = ZelGlsl_projectPosition(position); }",
				&issues);
			GLuint geometry = ZelGlShader_use(context, GL_GEOMETRY_SHADER_EXT,
				method == 5 ? "#version 120\ninclude(trianglePoint)" : "#version 120\ninclude(triangleLine)", &issues);
			GLuint fragment = ZelGlShader_use(context, GL_FRAGMENT_SHADER,
				"#version 120\nvarying vec4 fragmentTextureCoordinate;\nvoid main() { gl_FragColor = fragmentTextureCoordinate; }",
				&issues);
			program = ZelGlProgram_use(context, "test", vertex, geometry, fragment, method, 2, &issues);
		});
		// Puts the compile and link messages in the test output, where a zero program name alone
		// would not say what failed.
		for (const auto &issue : issues.issues())
			ADD_FAILURE() << issue.message;
		EXPECT_NE(program.programName, 0u) << "method " << method;
	}
}

TEST(TexturePool, RecyclesAReleasedTextureForTheSameFormatAndSize)
{
	GLuint first = 0, second = 0, other = 0;
	ZelGlContext_perform([&](ZelGlContext context) { first = ZelGlTexturePool_use(context, GL_RGBA, 5, 3, GL_BGRA); });
	ASSERT_NE(first, 0u);
	ZelGlTexture_retain(first, nullptr, nullptr);
	ZelGlTexture_release(GL_RGBA, 5, 3, first, GL_TEXTURE_2D);
	ZelGlContext_perform([&](ZelGlContext context) {
		// Asks for the swapped size before the original one: 3 by 5 covers as many pixels as 5 by
		// 3, so a pool matching on area alone would give out the released texture here.
		other = ZelGlTexturePool_use(context, GL_RGBA, 3, 5, GL_BGRA);
		second = ZelGlTexturePool_use(context, GL_RGBA, 5, 3, GL_BGRA);
	});
	EXPECT_NE(other, first);
	EXPECT_EQ(second, first);
	for (GLuint texture : {other, second}) {
		ZelGlTexture_retain(texture, nullptr, nullptr);
		// Each texture goes back under the size it was requested with, 3 by 5 for other and 5 by 3
		// for second.
		ZelGlTexture_release(GL_RGBA, texture == other ? 3 : 5, texture == other ? 5 : 3, texture, GL_TEXTURE_2D);
	}
}

struct FreedRecord
{
	uint32_t name = 0;
	uint64_t target = 0;
	void *context = nullptr;
	int calls = 0;
};

// Copies the record's fields into the FreedRecord that the test passed as callback context, so
// they can be checked once the release has returned. Counting the calls shows both an early call
// and a repeated one.
void recordFree(void *record)
{
	auto *texture = static_cast<ZelGlTextureRecord *>(record);
	auto *freed = static_cast<FreedRecord *>(texture->freeCallbackContext);
	freed->name = texture->glTextureName;
	freed->target = texture->glTextureTarget;
	freed->context = texture->freeCallbackContext;
	++freed->calls;
}

TEST(TexturePool, AClientOwnedTextureGoesToItsCallbackAtTheLastRelease)
{
	FreedRecord freed;
	ZelGlTexture_retain(77001, recordFree, &freed);
	// The second retain passes no callback and must not displace the first one. Two retains need
	// two releases: the callback count stays 0 after the first and becomes 1 after the second.
	ZelGlTexture_retain(77001, nullptr, nullptr);
	ZelGlTexture_release(GL_RGBA, 2, 2, 77001, 0x84F5);
	EXPECT_EQ(freed.calls, 0);
	ZelGlTexture_release(GL_RGBA, 2, 2, 77001, 0x84F5);
	EXPECT_EQ(freed.calls, 1);
	EXPECT_EQ(freed.name, 77001u);
	// The target is given only to the release calls, so the record must have taken it from there.
	EXPECT_EQ(freed.target, 0x84F5u);
	EXPECT_EQ(freed.context, &freed);
}

TEST(BufferPool, RecyclesByTypeAndSize)
{
	GLuint first = 0, second = 0;
	ZelGlContext_perform([&](ZelGlContext context) { first = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, 96); });
	ZelGlPool_retain(first);
	ZelGlPool_release(ZelGlPool_ArrayBuffer, 96, first);
	ZelGlContext_perform([&](ZelGlContext context) { second = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, 96); });
	// Without this, two failed requests returning 0 would pass as a recycled buffer.
	EXPECT_NE(first, 0u);
	EXPECT_EQ(second, first);
}

}
