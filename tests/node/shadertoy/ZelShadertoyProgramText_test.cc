// tests/node/shadertoy/ZelShadertoyProgramText_test.cc: the Shadertoy program's text alone,
// linked with no GL: the two forms told apart, a program wrapped with its header and the
// Common text, and what the compiler says put back on the lines of the user's files.
#include "node/shadertoy/ZelShadertoyProgramText.h"
#include "node/shadertoy/ZelShadertoySiteRules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zel::shadertoyNode;

std::vector<std::string> linesOf(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	for (;;) {
		size_t end = text.find('\n', start);
		lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			return lines;
		start = end + 1;
	}
}

// Where the compiler puts each line of a fragment stage: its source string and line number,
// following the #line directives as the stage's GLSL version counts them (1.20 takes `#line n`
// as the number of the line before the next, 3.30 as the next line's own).
struct Place
{
	long source = 0, line = 0;
};

std::vector<Place> placesOf(const std::vector<std::string> &lines)
{
	const bool countsFromNext = lines.at(0) != "#version 120";
	std::vector<Place> places;
	Place next{0, 1};
	for (const std::string &line : lines) {
		places.push_back(next);
		++next.line;
		long number = 0, source = -1;
		if (sscanf(line.c_str(), "#line %ld %ld", &number, &source) >= 1) {
			next.line = countsFromNext ? number : number + 1;
			if (source >= 0)
				next.source = source;
		}
	}
	return places;
}

// What the compiler would say about the line of the stage that holds `marker`, as the user reads it.
std::string reportedAt(const std::string &fragment, const std::string &marker, const char *pass)
{
	std::vector<std::string> lines = linesOf(fragment);
	std::vector<Place> places = placesOf(lines);
	for (size_t i = 0; i < lines.size(); ++i)
		if (lines[i].find(marker) != std::string::npos)
			return userFacingLine(std::to_string(places[i].source) + ":" + std::to_string(places[i].line) + "(3): error: here",
				pass);
	return "(not in the stage)";
}

struct FormCase
{
	const char *program;
	bool currentForm;
};
class Forms : public testing::TestWithParam<FormCase> {};

TEST_P(Forms, AreToldApartByWhatTheProgramDefines)
{
	EXPECT_EQ(isCurrentForm(GetParam().program), GetParam().currentForm) << GetParam().program;
	EXPECT_EQ(zel_image_make_shadertoy_program__isCurrentForm(GetParam().program), GetParam().currentForm);
	bool wrappedForm = !GetParam().currentForm;
	char *fragment = zel_image_make_shadertoy_program__makeFragmentSource(GetParam().program, &wrappedForm);
	// A current-form program the site refuses has no stage.
	if (GetParam().currentForm && !applySiteRules("", GetParam().program, "Image").errors.empty()) {
		EXPECT_EQ(fragment, nullptr);
		return;
	}
	ASSERT_NE(fragment, nullptr);
	EXPECT_EQ(wrappedForm, GetParam().currentForm);
	EXPECT_EQ(std::string(fragment).rfind(GetParam().currentForm ? "#version 330\n" : "#version 120\n", 0), 0u) << fragment;
	free(fragment);
}

INSTANTIATE_TEST_SUITE_P(Cases, Forms,
	testing::Values(FormCase{"void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }", true},
		FormCase{"void main() { gl_FragColor = vec4(1.0); }", false},
		FormCase{"void\n\tmain\n(\n) { gl_FragColor = vec4(1.0); }", false},
		// Defines main and calls mainImage: the current form's own wrapper shape.
		FormCase{"void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }\nvoid main() { mainImage(gl_FragColor, vec2(0)); }",
			true},
		// Comments do not count, either way.
		FormCase{"// void mainImage(out vec4 c, in vec2 f)\nvoid main() { gl_FragColor = vec4(1.0); }", false},
		FormCase{"/* mainImage */ void main() { gl_FragColor = vec4(1.0); }", false},
		FormCase{"/* void main() */ vec4 f() { return vec4(1.0); }", true},
		// Neither function: the current form, whose compile error says what is missing.
		FormCase{"vec2 mainSound(int s, float t) { return vec2(t); }", true},
		FormCase{"void mainly() {} void main_() {}", true},
		FormCase{"", true},
		// An unterminated comment hides the rest.
		FormCase{"/* void main() {", true}));

TEST(FormsOfNull, AreTheEmptyProgramsAndNoStage)
{
	EXPECT_TRUE(zel_image_make_shadertoy_program__isCurrentForm(nullptr));
	bool form = false;
	EXPECT_EQ(zel_image_make_shadertoy_program__makeFragmentSource(nullptr, &form), nullptr);
	char *fragment = zel_image_make_shadertoy_program__makeFragmentSource("void main() {}", nullptr);
	EXPECT_NE(fragment, nullptr);
	free(fragment);
}

// The header goes in front, the composition's own main after, and the program's lines keep
// their numbers: line 1 of the program is line 1 of source string 0 in both forms.
TEST(Wrapping, PutsTheHeaderInFrontAndTheCompositionsMainAfter)
{
	bool form = false;
	// Markers are names: the site's preprocessor takes comments out of a current-form program.
	std::string current = makeFragmentSource("void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); } float first;", "", form);
	EXPECT_TRUE(form);
	EXPECT_EQ(current.rfind(zel_image_make_shadertoy_program__currentFormHeader, 0), 0u) << current;
	EXPECT_NE(current.find("mainImage(color, gl_FragCoord.xy + zelShadertoyTileOffset);"), std::string::npos) << current;
	EXPECT_NE(current.find("#line " + std::to_string(wrapperLineBase + 1) + " 2\n"), std::string::npos) << current;
	EXPECT_EQ(reportedAt(current, "first", "Image"), "Image: Line 1: error: here");

	std::string older = makeFragmentSource("void main() { gl_FragColor = vec4(1.0); } float first;", "", form);
	EXPECT_FALSE(form);
	EXPECT_EQ(older.rfind(zel_image_make_shadertoy_program__olderFormHeader, 0), 0u) << older;
	EXPECT_NE(older.find("#undef main\n"), std::string::npos) << older;
	EXPECT_NE(older.find("zelShadertoyProgramMain();"), std::string::npos) << older;
	EXPECT_EQ(reportedAt(older, "first", "Image"), "Image: Line 1: error: here");
	// The renamed main is the program's: the header defines it and the footer takes it back.
	EXPECT_NE(std::string(zel_image_make_shadertoy_program__olderFormHeader).find("#define main zelShadertoyProgramMain"),
		std::string::npos);
}

// Each line of a program given with the text around it, and what the compiler gets there: a
// blanked line comes out of the site's preprocessor empty.
std::string blank(const char *)
{
	return std::string();
}

struct PreparedCase
{
	const char *name;
	const char *program;
	std::vector<std::string> lines;  // The program's lines as the compiler gets them.
	const char *extensions;          // What goes into the header after #version.
	bool refused = false;            // The site refuses it: there is no stage.
};
class Prepared : public testing::TestWithParam<PreparedCase> {};

TEST_P(Prepared, KeepsEveryLineInItsPlace)
{
	const PreparedCase &c = GetParam();
	std::string program = std::string(c.program) + "\nvoid mainImage(out vec4 o, in vec2 f) { o = vec4(1.0); }";
	bool form = false;
	std::string errors;
	std::string fragment = makeFragmentSource(program, "", form, errors, "Image");
	ASSERT_TRUE(form);
	if (c.refused) {
		EXPECT_EQ(fragment, "");
		EXPECT_NE(errors, "") << c.name;
		return;
	}
	std::vector<std::string> lines = linesOf(fragment);
	std::vector<Place> places = placesOf(lines);
	// The program's lines follow the header's last #line, each at its own number.
	size_t first = 0;
	while (first < lines.size() && lines[first] != "#line 1")
		++first;
	ASSERT_LT(first + c.lines.size(), lines.size()) << fragment;
	for (size_t i = 0; i < c.lines.size(); ++i) {
		EXPECT_EQ(lines[first + 1 + i], c.lines[i]) << c.name << ", line " << i + 1;
		EXPECT_EQ(places[first + 1 + i].source, 0) << c.name;
		EXPECT_EQ(places[first + 1 + i].line, static_cast<long>(i + 1)) << c.name;
	}
	std::string header = std::string("#version 330\n") + c.extensions + "#extension GL_ARB_shading_language_packing";
	EXPECT_EQ(fragment.rfind(header, 0), 0u) << c.name << ":\n" << fragment;
}

INSTANTIATE_TEST_SUITE_P(Cases, Prepared,
	testing::Values(
		PreparedCase{"a byte-order mark goes", "\xEF\xBB\xBF" "float a;", {"float a;"}, ""},
		PreparedCase{"#version goes, its line stays", "#version 300 es\nfloat a;", {"", "float a;"}, ""},
		PreparedCase{"  #  version with spaces", "  #  version 300 es\nfloat a;", {"", "float a;"}, ""},
		PreparedCase{"not a directive that only starts alike", "#versionish 1\nfloat a;", {}, "", true},
		PreparedCase{"#extension moves to the header", "#extension GL_OES_standard_derivatives : enable\nfloat a;",
			{"", "float a;"}, "#extension GL_OES_standard_derivatives : enable\n"},
		PreparedCase{"CR LF and CR each end one line", "float a;\r\nfloat b;\rfloat c;", {"float a;", "float b;", "float c;"}, ""},
		// The header declares these; a second declaration would not compile.
		PreparedCase{"the header's uniforms go", "uniform vec3 iResolution;\nuniform highp float iTime, iTimeDelta;\nfloat a;",
			{blank("uniform vec3 iResolution;"), blank("uniform highp float iTime, iTimeDelta;"), "float a;"}, ""},
		PreparedCase{"an array of them, over two lines", "uniform vec3 iChannelResolution[4],\n iMouse;\nfloat a;",
			{blank("uniform vec3 iChannelResolution[4],"), blank(" iMouse;"), "float a;"}, ""},
		PreparedCase{"the channels' samplers", "uniform sampler2D iChannel0;", {blank("uniform sampler2D iChannel0;")}, ""},
		PreparedCase{"a uniform of the program's own stays", "uniform float myOwn;", {"uniform float myOwn;"}, ""},
		// These stay, and the site refuses them: a second iTime, a declaration without its end.
		PreparedCase{"a declaration with one of its own stays", "uniform float iTime, myOwn;", {}, "", true},
		PreparedCase{"an unfinished declaration stays", "uniform float iTime", {}, "", true}),
	[](const testing::TestParamInfo<PreparedCase> &info) {
		std::string name;
		for (const char *c = info.param.name; *c; ++c)
			if (isalnum(static_cast<unsigned char>(*c)))
				name += *c;
		return name;
	});

// Common goes between the header and the pass, as source string 1, numbered from far above
// any program's lines; its #extension lines go into the header with the pass's.
TEST(Wrapping, PutsCommonBeforeThePassWithLinesOfItsOwn)
{
	const char *common = "#extension GL_EXT_a : enable\nfloat shared1;\nfloat commonThree;\n";
	const char *current = "float passOne;\nvoid mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }\n";
	bool form = false;
	std::string fragment = makeFragmentSource(current, common, form);
	ASSERT_TRUE(form);
	EXPECT_EQ(fragment.rfind("#version 330\n#extension GL_EXT_a : enable\n", 0), 0u) << fragment;
	EXPECT_LT(fragment.find("shared1"), fragment.find("float passOne"));
	EXPECT_EQ(reportedAt(fragment, "commonThree", "Buffer C"), "Common: Line 3: error: here");
	EXPECT_EQ(reportedAt(fragment, "passOne", "Buffer C"), "Buffer C: Line 1: error: here");

	const char *older = "float passOne;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
	fragment = makeFragmentSource(older, common, form);
	ASSERT_FALSE(form);
	EXPECT_EQ(reportedAt(fragment, "commonThree", "Image"), "Common: Line 3: error: here");
	EXPECT_EQ(reportedAt(fragment, "passOne", "Image"), "Image: Line 1: error: here");

	// No Common, no section for it.
	EXPECT_EQ(makeFragmentSource(current, "", form).find(std::to_string(commonLineBase)), std::string::npos);
}

struct LineCase
{
	const char *said;
	const char *pass;
	const char *told;
};
class CompilerLines : public testing::TestWithParam<LineCase> {};

TEST_P(CompilerLines, AreToldOnTheUsersLines)
{
	EXPECT_EQ(userFacingLine(GetParam().said, GetParam().pass), GetParam().told) << GetParam().said;
}

const std::string noMainImage = "error: the program has no void mainImage(out vec4 fragColor, in vec2 fragCoord) to draw "
								"with (nor a void main() that sets gl_FragColor); the compiler said: ";
const std::string line200000007 = std::to_string(wrapperLineBase + 7);

INSTANTIATE_TEST_SUITE_P(Cases, CompilerLines,
	testing::Values(LineCase{"0:8(12): error: `x' undeclared", "Image", "Image: Line 8: error: `x' undeclared"},
		LineCase{"  0:8(12):   warning: w", "Buffer B", "Buffer B: Line 8: warning: w"},
		LineCase{"1:3(5): error: y", "Buffer A", "Common: Line 3: error: y"},
		// Mesa puts some of Common's issues in source string 0: the number tells them apart.
		LineCase{"0:100000002(7): error: z", "Image", "Common: Line 2: error: z"},
		LineCase{"0:8(12):", "Image", "Image: Line 8: "},
		// Not located: the pass's name in front of the line as it is.
		LineCase{"error: linking failed", "Image", "Image: error: linking failed"},
		LineCase{"0:8: error: e", "Image", "Image: 0:8: error: e"},
		LineCase{"0:(3): error: e", "Image", "Image: 0:(3): error: e"},
		LineCase{"0:8(12) error: e", "Image", "Image: 0:8(12) error: e"},
		LineCase{":8(12): error: e", "Image", "Image: :8(12): error: e"},
		LineCase{"   ", "Image", "Image:    "}));

// The composition's own lines come after the program's: what the compiler says there is no
// line of the user's, and a program without the function the composition calls is told so.
TEST(CompilerLinesAfterTheProgram, HaveNoLineAndNameWhatIsMissing)
{
	EXPECT_EQ(userFacingLine("2:" + line200000007 + "(2): error: no function with name 'mainImage'", "Buffer A"),
		"Buffer A: " + noMainImage + "error: no function with name 'mainImage'");
	EXPECT_EQ(userFacingLine("2:" + line200000007 + "(2): warning: unused", "Image"), "Image: warning: unused");
	// Reported in source string 0 but numbered past the program.
	EXPECT_EQ(userFacingLine("0:" + line200000007 + "(2): error: e", "Image"), "Image: error: e");
	// A number too long to read is no line of the program's either.
	EXPECT_EQ(userFacingLine("0:99999999999999999999999(1): error: e", "Image"), "Image: error: e");
}

TEST(CompilerLog, IsOneIssueALineOrSaysTheProgramDidNotLink)
{
	EXPECT_EQ(userFacingLog("0:1(1): error: a\n\n1:2(1): error: b\nerror: c\n", "Image"),
		"Image: Line 1: error: a\nCommon: Line 2: error: b\nImage: error: c");
	EXPECT_EQ(userFacingLog("", "Buffer D"), "Buffer D: The program did not link.");
	EXPECT_EQ(userFacingLog("\n\n", "Image"), "Image: The program did not link.");
}

TEST(CompilerLog, OfEveryPassTellsEachIssueOnce)
{
	// Common's issue comes up in both passes, and twice in the first.
	EXPECT_EQ(eachIssueOnce({"Buffer A: Line 1: error: a\nCommon: Line 2: error: c\nCommon: Line 2: error: c",
				  "Image: Line 4: error: f\n\nCommon: Line 2: error: c\n"}),
		"Buffer A: Line 1: error: a\nCommon: Line 2: error: c\nImage: Line 4: error: f");
	EXPECT_EQ(eachIssueOnce({}), "");
	EXPECT_EQ(eachIssueOnce({"", "\n"}), "");
}

}
