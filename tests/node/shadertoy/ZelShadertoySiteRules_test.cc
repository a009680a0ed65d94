// tests/node/shadertoy/ZelShadertoySiteRules_test.cc: a program judged and rewritten by the
// site's rules, as text, without GL: what the site refuses is refused on the user's lines, and
// what it accepts comes out as many lines long, with each rule applied. The pixels these give
// are compared with the site's own in tests/shadertoy/oracle.test.js.
#include "node/shadertoy/ZelShadertoySiteRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace zel::shadertoyNode;

const std::string mainImage = "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n";

long lineCount(const std::string &text)
{
	return static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Desktop GLSL takes these; the site does not, and says where.
TEST(ShadertoySiteRules, WhatTheSiteRefusesIsRefusedOnTheUsersLine)
{
	struct Case
	{
		const char *name;
		std::string common, code, said;
	} cases[] = {
		{"an int where a float goes", "", mainImage + "{\n\tfloat x = 1;\n\tfragColor = vec4(x);\n}\n",
			"Image: Line 3: error: '=' :  cannot convert from ' const int' to ' temp highp float'"},
		{"texture2D", "", mainImage + "{\n\tfragColor = texture2D(iChannel0, fragCoord);\n}\n",
			"Image: Line 3: error: 'texture2D' : no matching overloaded function found"},
		{"iGlobalTime, which the site does not declare", "", mainImage + "{\n\tfragColor = vec4(iGlobalTime);\n}\n",
			"Image: Line 3: error: 'iGlobalTime' : undeclared identifier"},
		{"a mistake in Common", "// helpers\nfloat f() { return missing; }\n", mainImage + "{ fragColor = vec4(f()); }\n",
			"Common: Line 2: error: 'missing' : undeclared identifier"},
		{"Common reading what only the passes have", "float t() { return iTime; }\nvec4 d() { return iDate; }\n",
			mainImage + "{ fragColor = vec4(t()); }\n", "Common: Line 1: error: 'iTime' : undeclared identifier"},
		{"no mainImage", "", "void mainImag(out vec4 c, in vec2 f) { c = vec4(1.0); }\n",
			"Image: error: the program has no void mainImage(out vec4 fragColor, in vec2 fragCoord) to draw with"},
		{"a preprocessor mistake", "", "#if\n" + mainImage + "{ fragColor = vec4(1.0); }\n", "Image: Line 2: error: '' : missing #endif"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SiteProgram site = applySiteRules(c.common, c.code, "Image");
		EXPECT_NE(site.errors.find(c.said), std::string::npos) << site.errors;
		EXPECT_EQ(site.errors.find("compilation"), std::string::npos) << site.errors;
	}
}

// Each rewrite, on a program the site accepts; the text keeps its lines (the preprocessor
// spaces the tokens its own way).
TEST(ShadertoySiteRules, AnAcceptedProgramIsRewrittenLineForLine)
{
	struct Case
	{
		const char *name;
		std::string code, expected;
	} cases[] = {
		{"an unnamed parameter", "float f(float, vec2 p) { return p.x; }\n", "float f(float zelUnnamed1, vec2 p)"},
		{"packed as a name", "float packed = 1.0;\n", "float zelReserved_packed = 1.0;"},
		{"the program's own iGlobalTime", "#define iGlobalTime iTime\nfloat t() { return iGlobalTime; }\n",
			"return iTime;"},
		{"a dynamic index into an array", "float a[4];\nfloat g(int i) { return a[i]; }\n", "a[clamp((i), 0, 3)]"},
		{"an unsigned index into a vector", "float g(vec3 v, uint i) { return v[i]; }\n", "v[min((i), 2u)]"},
		{"a matrix column", "vec3 g(mat3 m, int i) { return m[i + 1]; }\n", "m[clamp((i + 1), 0, 2)]"},
		{"a comma expression as the index", "float g(float a[3], int i) { return a[i++, i]; }\n", "a[clamp((i ++, i), 0, 2)]"},
		{"an index written through a macro", "#define AT(a, i) a[i]\nfloat g(float b[2], int i) { return AT(b, i); }\n",
			"b[clamp((i), 0, 1)]"},
		{"an unset local", "float g() { vec3 acc; return acc.x; }\n", "vec3 acc = vec3(0);"},
		{"an unset local struct", "struct S { float a[2]; vec2 b; };\nfloat g() { S s; return s.b.x; }\n",
			"S s = zelZero_S();"},
		{"the struct's zeroing", "struct S { float a[2]; vec2 b; };\n",
			"S zelZero_S() { S zelS; for (int zelI0 = 0; zelI0 < zelS.a.length(); ++zelI0) { zelS.a[zelI0] = float(0); } zelS.b = vec2(0); return zelS; }"},
		{"an unset local array", "float g() { float a[3], b = 1.0; return a[0]; }\n",
			"float a[3], b = 1.0; for (int zelI0 = 0; zelI0 < a.length(); ++zelI0) { a[zelI0] = float(0); }"},
		{"a struct of the function's own", "float g() { struct L { float a[2]; vec2 b; }; L l[2]; L m; return m.b.x; }\n",
			"L l[2]; for (int zelI0 = 0; zelI0 < l.length(); ++zelI0) { for (int zelI1 = 0; zelI1 < l[zelI0].a.length(); "
			"++zelI1) { l[zelI0].a[zelI1] = float(0); } l[zelI0].b = vec2(0); }L m; for (int zelI0 = 0; zelI0 < m.a.length();"},
		{"an out parameter", "void g(out vec2 v, inout float w, in float x) { v.x = x; }\n",
			"void g(out vec2 v, inout float w, in float x){ v = vec2(0); v . x = x;}"},
		{"a loop's own variable", "float g() { float s; for (int i; i < 3; i++) s += 1.0; return s; }\n",
			"float s = float(0);for(int i = int(0);i < 3;i ++)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string code = c.code + mainImage + "{ fragColor = vec4(1.0); }\n";
		SiteProgram site = applySiteRules("", code, "Image");
		ASSERT_EQ(site.errors, "");
		EXPECT_NE(site.code.find(c.expected), std::string::npos) << site.code;
		EXPECT_EQ(lineCount(site.code), lineCount(code)) << site.code;
	}
}

// A loop counter that stays in range needs no clamp; one that may leave it does.
TEST(ShadertoySiteRules, ALoopCounterInRangeIsNotClamped)
{
	struct Case
	{
		const char *loop;
		bool clamped;
	} cases[] = {
		{"for (int i = 0; i < 4; i++) s += a[i];", false},
		{"for (int i = 1; i <= 3; ++i) s += a[i];", false},
		{"for (int i = 0; i < 4; i += 1) { s += a[i]; }", false},
		{"for (int i = 0; i < 5; i++) s += a[i];", true},
		{"for (int i = -1; i < 3; i++) s += a[i];", true},
		{"for (int i = 0; i < 4; i++) { s += a[i]; i += 2; }", true},
		{"for (int i = 0; i < 4; i++) { bump(i); s += a[i]; }", true},
		{"for (int i = 0; i < 4; i += 2) s += a[i];", true},
		{"for (int i = 0; i < 4; i++) s += a[i + 1];", true},
		{"for (int i = 0; i < 4; i++) for (int j = 0; j < 9; j++) s += a[i] + a[j];", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.loop);
		std::string code = "void bump(inout int i) { i++; }\nfloat g(float a[4]) { float s = 0.0; " + std::string(c.loop)
			+ " return s; }\n" + mainImage + "{ fragColor = vec4(1.0); }\n";
		SiteProgram site = applySiteRules("", code, "Image");
		ASSERT_EQ(site.errors, "");
		EXPECT_EQ(site.code.find("clamp") != std::string::npos, c.clamped) << site.code;
	}
	// The inner loop's counter may leave the array: only its index is clamped.
	SiteProgram nested = applySiteRules("", "float g(float a[4]) { float s = 0.0; for (int i = 0; i < 4; i++) for (int j = 0; "
		"j < 9; j++) s += a[i] + a[j]; return s; }\n" + mainImage + "{ fragColor = vec4(1.0); }\n", "Image");
	EXPECT_NE(nested.code.find("a[i]+ a[clamp((j), 0, 3)]"), std::string::npos) << nested.code;
}

// The globals left unset are zeroed by statements the composition runs before mainImage;
// those given a value, constants and uniforms are left alone.
TEST(ShadertoySiteRules, UnsetGlobalsAreZeroedBeforeTheProgramRuns)
{
	SiteProgram site = applySiteRules("vec3 tint;\n", "float w[2];\nconst float k = 1.0;\nuniform float u;\nfloat set = 2.0;\n"
		+ mainImage + "{ fragColor = vec4(tint, w[1]); }\n", "Image");
	ASSERT_EQ(site.errors, "");
	EXPECT_EQ(site.zeroGlobals, " tint = vec3(0); for (int zelI0 = 0; zelI0 < w.length(); ++zelI0) { w[zelI0] = float(0); }");
	EXPECT_EQ(site.common, "vec3 tint;\n");
}

// __LINE__ counts the site's whole text: its header, then Common and a line end, then the pass.
TEST(ShadertoySiteRules, LineNumbersAreTheSites)
{
	const long header = static_cast<long>(std::count(siteHeader, siteHeader + strlen(siteHeader), '\n'));
	SiteProgram site = applySiteRules("int c = __LINE__;\n", "int p = __LINE__;\n" + mainImage + "{ fragColor = vec4(1.0); }\n",
		"Image");
	ASSERT_EQ(site.errors, "");
	EXPECT_NE(site.common.find("int c = " + std::to_string(header + 1) + ";"), std::string::npos) << site.common;
	EXPECT_NE(site.code.find("int p = " + std::to_string(header + 3) + ";"), std::string::npos) << site.code;
}

}

namespace {

// Text that would take the front end minutes or all memory is refused before it, under the
// limits and in the words the shader pool compiles under, on the user's line; what only goes
// deep is read on a stack deep enough.
TEST(ShadertoySiteRules, AProgramWhoseMacrosExplodeIsRefusedAndADeepOneRead)
{
	std::string doubling = "#define L0 1.0+\n";
	for (int i = 1; i < 40; ++i)
		doubling += "#define L" + std::to_string(i) + " L" + std::to_string(i - 1) + " L" + std::to_string(i - 1) + "\n";
	std::string nestedCalls = "#define A(x) x\nfloat f() { return ";
	for (int i = 0; i < 20000; ++i)
		nestedCalls += "A(";
	nestedCalls += "1.0" + std::string(20000, ')') + "; }\n";
	std::string doublingCalls = "#define D(x) x+x\nfloat f() { return ";
	for (int i = 0; i < 40; ++i)
		doublingCalls += "D(";
	doublingCalls += "1.0" + std::string(40, ')') + "; }\n";
	const std::string expands = ": error: the program expands too far: its macros make it more than 250000 tokens";
	struct Case
	{
		const char *name;
		std::string common, code;
		std::string refusal;
	};
	const Case cases[] = {
		{"doubling macros", "", doubling + "float f() { return L39 1.0; }\n", "Image: Line 41" + expands},
		{"nested calls", "", nestedCalls,
			"Image: Line 2: error: the program nests too deep: its macros nest more than 1000 deep"},
		{"doubling calls", "", doublingCalls, "Image: Line 2" + expands},
		{"doubling macros in Common used in the pass", doubling, "float f() { return L39 1.0; }\n",
			"Image: Line 1" + expands},
		{"doubling macros used in Common", doubling + "float f() { return L39 1.0; }\n", "", "Common: Line 41" + expands},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SiteProgram site = applySiteRules(c.common, c.code + mainImage + "{ fragColor = vec4(f()); }\n", "Image");
		EXPECT_EQ(site.errors.substr(0, c.refusal.size()), c.refusal) << site.errors.substr(0, 200);
	}

	// Just within the limit of a statement's tokens: a hundred thousand levels of a sum.
	std::string sum = "float f(float x) { return x";
	for (int i = 0; i < 99990; ++i)
		sum += "+x";
	SiteProgram site = applySiteRules("", sum + "; }\n" + mainImage + "{ fragColor = vec4(f(1.0)); }\n", "Image");
	EXPECT_EQ(site.errors, "");
}

}
