// platform/ZelGlslScan.h: plain scans of GLSL sources and of the driver's compile logs, for
// the shader pool: which layouts a geometry stage declares, the #version it asks for, where a
// log line points, the 1.20-to-1.50 respelling of a geometry stage, and whether a source is
// small enough, once its macros are expanded, for the driver's compiler to take. The last is
// also what the Shadertoy site's rules ask before their own front end preprocesses a program,
// so these scans are text alone and live in the module without GL.
//
// Every scan is a loop over the text, never a regular expression: the standard library's
// matcher recurses once per character, and a program is up to 16 MiB of anyone's text. None
// allocates more than a small multiple of its input. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::gl {

// Whether the source declares its geometry input kind (`layout(points) in`, lines, triangles
// and their adjacency forms) and its output (`layout(…) out`). Comments are not declarations.
struct LayoutDeclarations
{
	bool input = false;
	bool output = false;
};
LayoutDeclarations layoutDeclarations(std::string_view source);

// The number of the first `#version N` directive outside comments, or 110 (GLSL's default).
int glslVersion(std::string_view source);

// A line of Mesa's log, "0:12(7): error: …": its line (12) and the text after the location.
struct LocatedLogLine
{
	int line;
	std::string_view message;
};
std::optional<LocatedLogLine> locateLogLine(std::string_view line);

// One line of a geometry stage written for EXT_geometry_shader4 spelled the GLSL 1.50 way:
// `varying in` and `varying out` become `in` and `out`, `gl_PositionIn[i]` becomes
// `gl_in[i].gl_Position`, `gl_VerticesIn` becomes `gl_in.length()`.
std::string liftGeometryLine(std::string_view line);

// What the driver's compiler is allowed to take. Mesa's preprocessor holds a program's whole
// expansion (forty doubling macros, 862 bytes, grew it to 5.9 GB) and recurses once per
// nested macro, and its compiler recurses once per operator of an expression on the compile
// thread's stack.
struct CompileSizeLimits
{
	// Tokens of the whole program once its macros are expanded.
	uint64_t expandedTokens;
	// Tokens of one statement (up to a `;`, `{` or `}`), expanded.
	uint64_t statementTokens;
	// How deep macros nest: calls inside a call's arguments, and macros a macro's body names.
	uint64_t nestingDepth;
};
// The limits the shader pool compiles under; the numbers behind them are in the .cc.
CompileSizeLimits compileSizeLimits();

// Why the source is too large for the compiler, naming the limit and the line where it was
// passed as a line of Mesa's log ("0:42(1): error: the program expands too far: …", which
// locateLogLine reads), or nothing when it is within the limits. Counts the expansion of object-like and
// function-like macros without expanding anything: each macro's size, as a linear function of
// its arguments' sizes, is worked out once per definition. Conditional directives are not
// evaluated (every branch counts), so it can only overestimate a program that uses them.
std::optional<std::string> checkCompileSize(std::string_view source, const CompileSizeLimits &limits);

}
