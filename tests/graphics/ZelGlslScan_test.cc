// tests/graphics/ZelGlslScan_test.cc: the hand scans of GLSL and of compile logs. On ordinary
// text each gives what the regular expressions they replace gave (those serve as the oracle
// here, on short lines only); on long or hostile text they answer without recursing.
#include "platform/ZelGlslScan.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using zel::gl::checkCompileSize;
using zel::gl::compileSizeLimits;

std::string repeated(const std::string &part, size_t count)
{
	std::string text;
	text.reserve(part.size() * count);
	for (size_t i = 0; i < count; ++i)
		text += part;
	return text;
}

TEST(GlslScan, LayoutDeclarationsAsTheOldExpressionsFoundThemOutsideComments)
{
	const std::regex input(R"(layout\s*\(\s*(points|lines|lines_adjacency|triangles|triangles_adjacency)\s*\)\s*in\b)");
	const std::regex output(R"(layout\s*\([^)]*\)\s*out\b)");
	const char *const ordinary[] = {
		"layout(points) in;",
		"layout ( triangles_adjacency )\n in ;",
		"layout(lines_adjacency) in; layout(line_strip, max_vertices = 4) out;",
		"layout(triangle_strip, max_vertices=3) out;",
		"layout(quads) in;",
		"layout(points) inout",
		"layout(location = 0) outColor;",
		"#version 150\nin vec4 a[];\nvoid main() {}",
		"layout(std140) uniform Block { float f; };",
	};
	for (const char *source : ordinary) {
		SCOPED_TRACE(source);
		std::string text = source;
		zel::gl::LayoutDeclarations found = zel::gl::layoutDeclarations(text);
		EXPECT_EQ(found.input, std::regex_search(text, input));
		EXPECT_EQ(found.output, std::regex_search(text, output));
	}

	struct Case
	{
		std::string name;
		std::string source;
		bool input, output;
	};
	const Case cases[] = {
		{"in a block comment", "/* layout(points) in; layout(points, max_vertices = 1) out; */", false, false},
		{"in a line comment", "// layout(points) in;\nlayout(points, max_vertices = 1) out;", false, true},
		{"a comment inside", "layout(/* kind */ lines) /* ! */ in;", true, false},
		// A layout inside an unclosed one still counts.
		{"nested", "layout( layout(points) in; layout(x) out", true, true},
		{"30 KB of comment", "/* layout( " + std::string(30000, 'x'), false, false},
		{"30 KB without a bracket", "layout( " + std::string(30000, 'x') + "\nvoid main() {}", false, false},
		{"a million openings", repeated("layout(", 1000000), false, false},
		{"a million blanks", "layout(" + std::string(1000000, ' ') + "points)" + std::string(1000000, '\n') + "in;", true,
			false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		zel::gl::LayoutDeclarations found = zel::gl::layoutDeclarations(c.source);
		EXPECT_EQ(found.input, c.input);
		EXPECT_EQ(found.output, c.output);
	}
}

TEST(GlslScan, TheVersionIsTheFirstDirectiveOutsideComments)
{
	const std::pair<std::string, int> cases[] = {
		{"#version 300 es\nvoid main() {}", 300},
		{"  #  version 150 compatibility\n", 150},
		{"\t#version\t120\n#version 400\n", 120},
		{"void main() {}", 110},
		{"#version\n400\n", 110},
		{"/*\n#version 400\n*/\n#version 130\n", 130},
		{"// #version 400\n#version 140\n", 140},
		{"#version 99999999999\n", 110},
		{"#define x\n#version 330", 330},
		{std::string(1000000, ' ') + "#version 150", 150},
		{std::string(1000000, '\n') + "#version 150", 150},
	};
	for (const auto &[source, version] : cases)
		EXPECT_EQ(zel::gl::glslVersion(source), version) << source.substr(0, 40);
}

TEST(GlslScan, LogLinesAreLocatedAsBeforeAndAnyLengthIsTaken)
{
	const std::regex located(R"(^\s*\d+:(\d+)\(\d+\):\s*(.*)$)");
	const char *const lines[] = {
		"0:12(7): error: `x' undeclared",
		"  1:3(10):   warning: unused",
		"0:5(1):",
		"2:100000001(3): error: in Common",
		"error: no location",
		"0:12: error: no column",
		"0:(1): error",
		"x0:1(1): error",
		"0:1(1) error",
	};
	for (const char *text : lines) {
		SCOPED_TRACE(text);
		std::string line = text;
		std::smatch match;
		auto found = zel::gl::locateLogLine(line);
		ASSERT_EQ(found.has_value(), std::regex_match(line, match, located));
		if (found) {
			EXPECT_EQ(found->line, std::stoi(match[1].str()));
			EXPECT_EQ(found->message, match[2].str());
		}
	}
	std::string huge = "0:3(9): error: `" + std::string(1 << 20, 'b') + "' undeclared";
	auto found = zel::gl::locateLogLine(huge);
	ASSERT_TRUE(found);
	EXPECT_EQ(found->line, 3);
	EXPECT_EQ(found->message.size(), huge.size() - 8);
	// A line number past what an int holds is no location (it used to throw).
	EXPECT_FALSE(zel::gl::locateLogLine("0:99999999999(1): error"));
}

TEST(GlslScan, GeometryLinesAreLiftedAsTheOldReplacementsDid)
{
	auto oracle = [](std::string text) {
		text = std::regex_replace(text, std::regex(R"(\bvarying\s+in\b)"), "in");
		text = std::regex_replace(text, std::regex(R"(\bvarying\s+out\b)"), "out");
		text = std::regex_replace(text, std::regex(R"(\bgl_PositionIn\s*\[([^\]]*)\])"), "gl_in[$1].gl_Position");
		return std::regex_replace(text, std::regex(R"(\bgl_VerticesIn\b)"), "gl_in.length()");
	};
	const char *const lines[] = {
		"varying in vec4 a[1];",
		"varying \t out vec4 b;",
		"  gl_Position = gl_PositionIn[0]; EmitVertex();",
		"for (int i = 0; i < gl_VerticesIn; ++i) p += gl_PositionIn [ i ];",
		"gl_PositionIn[gl_VerticesIn - 1]",
		"myvarying in x; varying inside; varying; varyingout x;",
		"gl_PositionIn; gl_PositionIn[ unclosed",
		"x_gl_VerticesIn gl_VerticesIn2 (gl_VerticesIn)",
		"",
	};
	for (const char *line : lines)
		EXPECT_EQ(zel::gl::liftGeometryLine(line), oracle(line)) << line;
	std::string hostile = repeated("gl_PositionIn[", 200000);
	EXPECT_EQ(zel::gl::liftGeometryLine(hostile), hostile);
}

// Forty macros, each twice the one before: 2^40 tokens from 862 bytes.
std::string doublingMacros(bool reversed, bool functionLike)
{
	std::string defines;
	for (int i = 1; i <= 40; ++i) {
		std::string define = functionLike ? "#define A" + std::to_string(i) + " D(A" + std::to_string(i - 1) + ")\n"
										  : "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A"
				+ std::to_string(i - 1) + "\n";
		defines = reversed ? define + defines : defines + define;
	}
	return (functionLike ? "#define D(x) x+x\n" : "") + std::string("#define A0 a\n") + defines
		+ "void main() { float a = 1.0; gl_FragColor = vec4(A40); }\n";
}

TEST(GlslScan, ProgramsThatExpandTooFarOrRunTooLongAreRefusedByLine)
{
	const zel::gl::CompileSizeLimits limits = compileSizeLimits();
	const std::string expands = "error: the program expands too far: its macros make it more than 250000 tokens";
	const std::string statement = "error: the statement is too large for the compiler: it is more than 200000 tokens";
	const std::string nests = "error: the program nests too deep: its macros nest more than 1000 deep";
	// B0 is `a`, each B<i> names the one before.
	auto chain = [](int last) {
		std::string defines = "#define B0 a\n";
		for (int i = 1; i <= last; ++i)
			defines += "#define B" + std::to_string(i) + " B" + std::to_string(i - 1) + "\n";
		return defines;
	};
	struct Case
	{
		std::string name;
		std::string source;
		std::string refusal;  // its start, or empty when the program is taken
	};
	const Case cases[] = {
		{"doubling macros", doublingMacros(false, false), "0:42(1): " + expands},
		{"doubling macros defined last first", doublingMacros(true, false), "0:42(1): " + expands},
		{"doubling through a function-like macro", doublingMacros(false, true), "0:43(1): " + expands},
		{"nested calls", "#define D(x) (x)+(x)\nfloat f = " + repeated("D(", 40) + "a" + repeated(")", 40) + ";\n",
			"0:2(1): " + expands},
		{"a call across lines", "#define D(x, y) x+x+y\n#define B D(\\\n  a, \\\n  b)\n" + repeated("B;", 400000),
			"0:5(1): " + expands},
		{"a sum of a million terms", "void main() { gl_FragColor = vec4(" + repeated("a+", 999999) + "a); }",
			"0:1(1): " + statement},
		// The line after `#line N` is N + 1 before GLSL 3.30, N from 3.30 and in GLSL ES.
		{"a long sum after #line", "#line 100000001 1\nfloat x =\n" + repeated("a+", 150000) + "a;\n",
			"1:100000003(1): " + statement},
		{"a long sum after #line in 3.30", "#version 330\n#line 7\nfloat x =\n" + repeated("a+", 150000) + "a;\n",
			"0:8(1): " + statement},
		{"a long sum after #line in ES", "#version 300 es\n#line 7\nfloat x =\n" + repeated("a+", 150000) + "a;\n",
			"0:8(1): " + statement},
		{"a million tokens of short statements", repeated("x += a * a;\n", 150000), "0:35715(1): " + expands},
		// Macros nested a thousand deep are taken, deeper not: in a call's arguments, through
		// what a macro's body names, and both.
		{"calls nested a thousand deep", "#define A(x) x\nfloat f = " + repeated("A(", 1000) + "a" + repeated(")", 1000) + ";", ""},
		{"calls nested deeper", "#define A(x) x\nfloat f =\n" + repeated("A(", 1001) + "a" + repeated(")", 1001) + ";",
			"0:3(1): " + nests},
		{"a chain of a thousand definitions", chain(999) + "float f = B999;", ""},
		{"a chain deeper", chain(1000) + "float f = B1000;", "0:1002(1): " + nests},
		{"a chain in nested calls", chain(500) + "#define A(x) x\nfloat f = " + repeated("A(", 501) + "B500" + repeated(")", 501) + ";",
			"0:503(1): " + nests},
		{"a sum within the limit", "float x = " + repeated("a+", 99990) + "a;", ""},
		{"many short statements within the limit", repeated("x += a * a;\n", 35000), ""},
		{"macros within the limit", "#define A a*a\n#define B A+A+A\n" + repeated("x += B;\n", 10000), ""},
		{"a function-like name without a call", "#define F(x) " + repeated("x+", 1000) + "x\nfloat F = 1.0; F;", ""},
		// A macro's own name in its expansion is not expanded again, nor in a cycle.
		{"self-reference", "#define X X+X+X\n" + repeated("X;", 1000), ""},
		{"a cycle", "#define P Q+Q\n#define Q P+P\n" + repeated("P; Q;", 1000), ""},
		// What counts is the definition at the use.
		{"redefined larger", "#define B a\n#define A B+B\nA;\n#undef B\n#define B " + repeated("a+", 600000) + "a\nA;",
			"0:6(1): " + expands},
		{"a comment holds the define", "/*\n#define A0 " + repeated("a+", 600000) + "a\n*/\nA0+A0;", ""},
		{"an unterminated comment", "/* layout( " + std::string(30000, 'x'), ""},
		// A call still open goes on with the definition it began with.
		{"directives among a call's arguments",
			"#define F(x) x+x\nF(a,\n#undef F\nb) F\n#define F(x, y) " + repeated("y ", 300000) + "\nF(a\n#undef F\n, b)",
			"0:8(1): " + expands},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::optional<std::string> refusal = checkCompileSize(c.source, limits);
		if (c.refusal.empty())
			EXPECT_FALSE(refusal) << *refusal;
		else {
			ASSERT_TRUE(refusal);
			EXPECT_EQ(refusal->substr(0, c.refusal.size()), c.refusal) << *refusal;
		}
	}
}

// A chain of definitions each used at once, defined from its far end: every use counts the
// whole chain again, as the preprocessor would expand it, and it is soon too deep. A macro of
// ten thousand empty ones, used after each of two thousand definitions, expands to nothing but
// is counted again each time: the count stops at its budget.
TEST(GlslScan, ACountThatWouldTakeTooLongStops)
{
	std::string source;
	for (int i = 100000; i > 0; --i)
		source += "#define B" + std::to_string(i) + " B" + std::to_string(i - 1) + "\nB100000;\n";
	std::optional<std::string> refusal = checkCompileSize(source, compileSizeLimits());
	ASSERT_TRUE(refusal);
	EXPECT_NE(refusal->find("nests too deep"), std::string::npos) << *refusal;

	source = "#define E\n#define M " + repeated("E ", 10000) + "\n";
	for (int i = 0; i < 2000; ++i)
		source += "#define Z" + std::to_string(i) + " 1\nM;\n";
	refusal = checkCompileSize(source, compileSizeLimits());
	ASSERT_TRUE(refusal);
	EXPECT_NE(refusal->find("expands too far"), std::string::npos) << *refusal;
}

}
