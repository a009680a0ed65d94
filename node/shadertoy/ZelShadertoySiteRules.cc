// node/shadertoy/ZelShadertoySiteRules.cc
#include "node/shadertoy/ZelShadertoySiteRules.h"

#include "platform/ZelGlslScan.h"

#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace zel::shadertoyNode {

// The site's prefix and the declarations of its header for an Image or buffer pass, in its
// order, one a line. The site declares mainImage here and defines main; the front end, which
// holds a prototype's parameter precision against the definition's where the site does not,
// gets main after the program instead (siteMain), and an empty line in each place.
const char *const siteHeader =
	"#version 300 es\n"
	"#ifdef GL_ES\n"
	"precision highp float;\n"
	"precision highp int;\n"
	"precision mediump sampler3D;\n"
	"#endif\n"
	"#define HW_PERFORMANCE 1\n"
	"uniform vec3 iResolution;\n"
	"uniform float iTime;\n"
	"uniform float iChannelTime[4];\n"
	"uniform vec4 iMouse;\n"
	"uniform vec4 iDate;\n"
	"uniform float iSampleRate;\n"
	"uniform vec3 iChannelResolution[4];\n"
	"uniform int iFrame;\n"
	"uniform float iTimeDelta;\n"
	"uniform float iFrameRate;\n"
	"uniform sampler2D iChannel0;\n"
	"uniform sampler2D iChannel1;\n"
	"uniform sampler2D iChannel2;\n"
	"uniform sampler2D iChannel3;\n"
	"\n"
	"out vec4 shadertoy_out_color;\n"
	"\n";

namespace {

// The same for a Sound pass: the site's uniforms for it, the older iBlockOffset beside the two
// offsets that replaced it, so that either form of the program is judged.
const char *const siteSoundHeader =
	"#version 300 es\n"
	"#ifdef GL_ES\n"
	"precision highp float;\n"
	"precision highp int;\n"
	"precision mediump sampler3D;\n"
	"#endif\n"
	"#define HW_PERFORMANCE 1\n"
	"uniform float iChannelTime[4];\n"
	"uniform float iTimeOffset;\n"
	"uniform int iSampleOffset;\n"
	"uniform float iBlockOffset;\n"
	"uniform vec4 iDate;\n"
	"uniform float iSampleRate;\n"
	"uniform vec3 iChannelResolution[4];\n"
	"uniform sampler2D iChannel0;\n"
	"uniform sampler2D iChannel1;\n"
	"uniform sampler2D iChannel2;\n"
	"uniform sampler2D iChannel3;\n"
	"\n"
	"out vec4 shadertoy_out_color;\n"
	"\n";

// After the program: a program whose mainImage does not fit the call is refused as on the site.
const char *const siteMain =
	"\nvoid main() { vec4 color = vec4(0.0, 0.0, 0.0, 1.0); mainImage(color, gl_FragCoord.xy); "
	"shadertoy_out_color = vec4(color.rgb, 1.0); }\n";
// The same for the Cube A pass, which the site calls with a ray for each pixel.
const char *const siteCubeMain =
	"\nvoid main() { vec4 color = vec4(0.0, 0.0, 0.0, 1.0); mainCubemap(color, gl_FragCoord.xy, vec3(0.0), "
	"vec3(0.0, 0.0, 1.0)); shadertoy_out_color = color; }\n";
// The same for a Sound pass, in either of its forms.
const char *const siteSoundMain =
	"\nvoid main() { vec2 y = mainSound(0, 0.0); shadertoy_out_color = vec4(y, 0.0, 1.0); }\n";
const char *const siteOlderSoundMain =
	"\nvoid main() { vec2 y = mainSound(0.0); shadertoy_out_color = vec4(y, 0.0, 1.0); }\n";

// The site also compiles Common alone, with only these two uniforms and an empty main; a
// failure there fails every pass, so Common may read iDate and iSampleRate and nothing else
// the header declares.
const char *const commonAloneHeader =
	"#version 300 es\n"
	"#ifdef GL_ES\n"
	"precision highp float;\n"
	"precision highp int;\n"
	"precision mediump sampler3D;\n"
	"#endif\n"
	"uniform vec4 iDate;\n"
	"uniform float iSampleRate;\n";

long linesIn(const std::string &text)
{
	return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// The front end's process-wide tables, made once.
void initialiseFrontEnd()
{
	static std::once_flag once;
	std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Where the preprocessed text's lines begin.
std::vector<size_t> lineStarts(const std::string &text)
{
	std::vector<size_t> starts{0};
	for (size_t i = 0; i < text.size(); ++i)
		if (text[i] == '\n')
			starts.push_back(i + 1);
	return starts;
}

// "ERROR: 0:12: 'x' : undeclared identifier" as the user reads it: the line put in Common or
// in the pass, counted in that text; the front end's tally of errors goes.
std::string userFacingErrors(const std::string &log, long headerLines, long commonLines, long codeLines,
	const char *passName, bool cubePass = false, bool soundPass = false)
{
	std::string text;
	size_t start = 0;
	while (start < log.size()) {
		size_t end = log.find('\n', start);
		std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
		start = end == std::string::npos ? log.size() : end + 1;
		if (line.compare(0, 7, "ERROR: ") != 0)
			continue;
		std::string said = line.substr(7);
		// The tally, and the front end's note that it stopped at the first error.
		if ((said.find("compilation errors.") != std::string::npos && isdigit(static_cast<unsigned char>(said[0])))
			|| said.find("compilation terminated") != std::string::npos)
			continue;
		std::string where = passName;
		// "0:12: message"
		size_t colon = said.find(':');
		size_t second = colon == std::string::npos ? colon : said.find(':', colon + 1);
		if (second != std::string::npos && colon > 0 && second > colon + 1
			&& std::all_of(said.begin(), said.begin() + static_cast<long>(colon), ::isdigit)
			&& std::all_of(said.begin() + static_cast<long>(colon) + 1, said.begin() + static_cast<long>(second), ::isdigit)) {
			long number = std::stol(said.substr(colon + 1, second - colon - 1));
			std::string message = said.substr(second + 1);
			message.erase(0, message.find_first_not_of(' '));
			if (number > headerLines + commonLines + codeLines) {
				// The call after the program: only a program without the function it calls gets here.
				where = passName;
				if (cubePass && message.find("mainCubemap") != std::string::npos)
					message = "the program has no void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, "
							  "in vec3 rayDir) to draw its faces with; the compiler said: " + message;
				else if (soundPass)
					message = "the program has no vec2 mainSound(int samp, float time) to make its sound with (nor the "
							  "older vec2 mainSound(float time)); the compiler said: " + message;
				else if (message.find("mainImage") != std::string::npos)
					message = "the program has no void mainImage(out vec4 fragColor, in vec2 fragCoord) to draw with (nor "
							  "a void main() that sets gl_FragColor); the compiler said: " + message;
			} else if (number > headerLines + commonLines)
				where = std::string(passName) + ": Line " + std::to_string(number - headerLines - commonLines);
			else if (number > headerLines)
				where = "Common: Line " + std::to_string(number - headerLines);
			said = "error: " + message;
		} else
			said = "error: " + said;
		text += (text.empty() ? "" : "\n") + where + ": " + said;
	}
	if (text.empty())
		text = std::string(passName) + ": error: the program does not compile by the site's rules.";
	return text;
}

// The preprocessed text's tokens, as far as finding declarations needs: names, numbers, and
// punctuation with the operators that hold '=' or a bracket kept whole.
struct Token
{
	size_t begin, end;
	enum Kind { name, number, punctuation } kind;
};

std::vector<Token> tokensOf(const std::string &text)
{
	static const char *const operators[] = {"<<=", ">>=", "++", "--", "<=", ">=", "==", "!=", "&&", "||", "^^", "+=",
		"-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<", ">>"};
	std::vector<Token> found;
	size_t i = 0;
	bool lineStart = true;
	while (i < text.size()) {
		char c = text[i];
		if (c == '\n') {
			lineStart = true;
			++i;
			continue;
		}
		if (isspace(static_cast<unsigned char>(c))) {
			++i;
			continue;
		}
		if (c == '#' && lineStart) {
			// A directive left by the preprocessor (#extension, #pragma): not code.
			while (i < text.size() && text[i] != '\n')
				++i;
			continue;
		}
		lineStart = false;
		Token token{i, i + 1, Token::punctuation};
		if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
			token.kind = Token::name;
			while (token.end < text.size() && (isalnum(static_cast<unsigned char>(text[token.end])) || text[token.end] == '_'))
				++token.end;
		} else if (isdigit(static_cast<unsigned char>(c))
			|| (c == '.' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1])))) {
			token.kind = Token::number;
			while (token.end < text.size()) {
				char d = text[token.end];
				if ((d == '+' || d == '-') && (text[token.end - 1] == 'e' || text[token.end - 1] == 'E')
					&& text.compare(token.begin, 2, "0x") != 0 && text.compare(token.begin, 2, "0X") != 0)
					++token.end;
				else if (isalnum(static_cast<unsigned char>(d)) || d == '.' || d == '_')
					++token.end;
				else
					break;
			}
		} else
			for (const char *op : operators)
				if (text.compare(i, strlen(op), op) == 0) {
					token.end = i + strlen(op);
					break;
				}
		found.push_back(token);
		i = token.end;
	}
	return found;
}

const std::set<std::string> &builtinTypes()
{
	static const std::set<std::string> types = {"float", "int", "uint", "bool", "vec2", "vec3", "vec4", "ivec2", "ivec3",
		"ivec4", "uvec2", "uvec3", "uvec4", "bvec2", "bvec3", "bvec4", "mat2", "mat3", "mat4", "mat2x2", "mat2x3", "mat2x4",
		"mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4"};
	return types;
}

const std::set<std::string> &qualifiers()
{
	static const std::set<std::string> words = {"const", "uniform", "in", "out", "inout", "centroid", "flat", "smooth",
		"invariant", "highp", "mediump", "lowp", "precise"};
	return words;
}

// Names that desktop GLSL 3.30 reserves and GLSL ES 3.00 leaves to programs.
bool reservedOnlyOnDesktop(const std::string &name)
{
	return name == "packed" || name == "row_major";
}

// Where text goes into the preprocessed text: insertions at a byte offset, in order of offset
// (and of arrival at the same offset), and replacements of a token.
struct Edits
{
	std::multimap<size_t, std::string> insertions;
	std::map<size_t, std::pair<size_t, std::string>> replacements;  // begin → (end, text)

	void insert(size_t at, std::string text) { insertions.emplace(at, std::move(text)); }

	std::string applied(const std::string &text) const
	{
		std::string out;
		out.reserve(text.size() + text.size() / 4);
		auto insertion = insertions.begin();
		auto replacement = replacements.begin();
		for (size_t i = 0; i <= text.size();) {
			while (insertion != insertions.end() && insertion->first == i)
				out += (insertion++)->second;
			if (i == text.size())
				break;
			if (replacement != replacements.end() && replacement->first == i) {
				out += replacement->second.second;
				i = replacement->second.first;
				++replacement;
				continue;
			}
			out += text[i++];
		}
		return out;
	}
};

// A declaration's type as written: a built-in type or a struct's name, and whether it is an array.
struct Type
{
	std::string name;
	bool isStruct = false;
};

struct Member
{
	Type type;
	std::string name;
	bool isArray = false;
};

// Finds declarations in the preprocessed text and zeroes what they leave unset; names the
// unnamed parameters and renames the names desktop GLSL reserves. A recursive descent over
// the tokens of a program the front end has accepted, so that it meets only valid ES 3.00.
class Rewriter
{
public:
	Rewriter(const std::string &text, size_t codeBegin, Edits &edits)
		: text(text), all(tokensOf(text)), codeBegin(codeBegin), edits(edits)
	{
	}

	// Statements that zero the globals left unset (after run()).
	std::string zeroGlobals;

	// Renames the names desktop GLSL reserves, then reads every external declaration: each
	// struct gets a zeroing function after its definition, each function its zeroed out
	// parameters and locals.
	void run()
	{
		for (const Token &token : all)
			if (token.kind == Token::name && token.begin >= codeBegin && reservedOnlyOnDesktop(word(token)))
				edits.replacements[token.begin] = {token.end, "zelReserved_" + word(token)};
		size_t i = firstCodeToken();
		while (i < all.size())
			i = external(i);
	}

private:
	const std::string &text;
	std::vector<Token> all;
	size_t codeBegin;
	Edits &edits;
	std::map<std::string, std::vector<Member>> structs;
	std::set<std::string> localStructs;  // Those of `structs` defined inside a function.
	int unnamed = 0;

	std::string word(size_t i) const { return i < all.size() ? word(all[i]) : std::string(); }
	std::string word(const Token &token) const { return text.substr(token.begin, token.end - token.begin); }
	bool is(size_t i, const char *w) const
	{
		return i < all.size() && all[i].end - all[i].begin == strlen(w) && text.compare(all[i].begin, strlen(w), w) == 0;
	}
	bool isName(size_t i) const { return i < all.size() && all[i].kind == Token::name; }

	size_t firstCodeToken() const
	{
		size_t i = 0;
		while (i < all.size() && all[i].begin < codeBegin)
			++i;
		return i;
	}

	// The token after the bracket that closes the one at `i` ("(", "[" or "{").
	size_t afterClosing(size_t i) const
	{
		int depth = 0;
		for (; i < all.size(); ++i) {
			const std::string w = word(i);
			if (w == "(" || w == "[" || w == "{")
				++depth;
			else if (w == ")" || w == "]" || w == "}")
				if (--depth == 0)
					return i + 1;
		}
		return all.size();
	}

	// The token after the `;` or `,` that ends an initialiser or declarator starting at `i`
	// (not consumed), skipping brackets.
	size_t endOfExpression(size_t i) const
	{
		while (i < all.size() && !is(i, ";") && !is(i, ",")) {
			if (is(i, "(") || is(i, "[") || is(i, "{"))
				i = afterClosing(i);
			else
				++i;
		}
		return i;
	}

	bool isType(size_t i) const
	{
		return isName(i) && (builtinTypes().count(word(i)) || structs.count(word(i)));
	}

	std::string zeroOf(const Type &type) const
	{
		return type.isStruct ? "zelZero_" + type.name + "()" : type.name + "(0)";
	}

	// Statements that zero `target` of `type`: an array element by element, a struct local to a
	// function (which can have no zeroing function outside it) member by member.
	std::string zeroing(const Type &type, bool isArray, const std::string &target, int depth = 0) const
	{
		if (isArray) {
			const std::string i = "zelI" + std::to_string(depth);
			return " for (int " + i + " = 0; " + i + " < " + target + ".length(); ++" + i + ") {"
				+ zeroing(type, false, target + "[" + i + "]", depth + 1) + " }";
		}
		if (isLocalStruct(type)) {
			std::string statements;
			for (const Member &member : structs.at(type.name))
				statements += zeroing(member.type, member.isArray, target + "." + member.name, depth);
			return statements;
		}
		return " " + target + " = " + zeroOf(type) + ";";
	}

	bool isLocalStruct(const Type &type) const
	{
		return type.isStruct && localStructs.count(type.name) && structs.count(type.name);
	}

	size_t skipQualifiers(size_t i, bool &storage) const
	{
		for (;;) {
			if (is(i, "layout") && is(i + 1, "(")) {
				i = afterClosing(i + 1);
				storage = true;
			} else if (isName(i) && qualifiers().count(word(i))) {
				const std::string w = word(i);
				storage = storage || (w != "highp" && w != "mediump" && w != "lowp" && w != "precise" && w != "invariant");
				++i;
			} else
				return i;
		}
	}

	// `struct Name { members }` at `i`: records the struct and gives the token after `}`.
	size_t structSpecifier(size_t i, Type &type, bool atGlobalScope, size_t &definitionEnd)
	{
		++i;
		std::string name;
		if (isName(i) && !is(i, "{"))
			name = word(i++);
		if (!is(i, "{"))
			return i;
		size_t end = afterClosing(i);
		std::vector<Member> members;
		for (size_t m = i + 1; m + 1 < end;) {
			bool storage = false;
			m = skipQualifiers(m, storage);
			Type memberType{word(m), structs.count(word(m)) > 0};
			++m;
			bool typeArray = is(m, "[");
			if (typeArray)
				m = afterClosing(m);
			while (m + 1 < end && !is(m, ";")) {
				Member member{memberType, word(m), typeArray};
				++m;
				if (is(m, "[")) {
					member.isArray = true;
					m = afterClosing(m);
				}
				members.push_back(member);
				if (is(m, ","))
					++m;
			}
			++m;
		}
		type = {name, true};
		definitionEnd = end;
		if (!name.empty()) {
			structs[name] = members;
			if (atGlobalScope)
				localStructs.erase(name);
			else
				localStructs.insert(name);
		}
		return end;
	}

	// The zeroing function of the struct just defined, as text.
	std::string structZeroFunction(const std::string &name) const
	{
		std::string body = " " + name + " zelZero_" + name + "() { " + name + " zelS;";
		for (const Member &member : structs.at(name))
			body += zeroing(member.type, member.isArray, "zelS." + member.name);
		return body + " return zelS; }";
	}

	// One external declaration at `i`; gives the token after it.
	size_t external(size_t i)
	{
		if (is(i, ";"))
			return i + 1;
		if (is(i, "precision"))
			return endOfExpression(i) + 1;
		bool storage = false;
		i = skipQualifiers(i, storage);
		Type type;
		std::string definedStruct;
		size_t structEnd = 0;
		if (is(i, "struct")) {
			i = structSpecifier(i, type, true, structEnd);
			definedStruct = type.name;
		} else if (isName(i)) {
			type = {word(i), structs.count(word(i)) > 0};
			++i;
		} else
			return i + 1;
		bool typeArray = false;
		if (is(i, "[")) {
			typeArray = true;
			i = afterClosing(i);
		}
		if (isName(i) && is(i + 1, "("))
			return function(i + 1);
		// Declarators, up to the `;`.
		while (i < all.size() && !is(i, ";")) {
			if (!isName(i)) {
				++i;
				continue;
			}
			std::string name = word(i);
			++i;
			bool isArray = typeArray;
			if (is(i, "[")) {
				isArray = true;
				i = afterClosing(i);
			}
			bool initialised = is(i, "=");
			i = endOfExpression(i);
			bool zeroable = !storage && (type.isStruct ? !type.name.empty() && structs.count(type.name) : builtinTypes().count(type.name));
			if (!initialised && zeroable)
				zeroGlobals += zeroing(type, isArray, renamed(name));
			if (is(i, ","))
				++i;
		}
		if (!definedStruct.empty() && structs.count(definedStruct) && i < all.size())
			edits.insert(all[i].end, structZeroFunction(definedStruct));
		return i + 1;
	}

	std::string renamed(const std::string &name) const
	{
		return reservedOnlyOnDesktop(name) ? "zelReserved_" + name : name;
	}

	// A function's parameters at `open` ("("), then its body or `;`.
	size_t function(size_t open)
	{
		size_t close = afterClosing(open) - 1;
		std::string zeroOuts;
		// Each parameter: qualifiers, type, [array], name?, [array].
		for (size_t p = open + 1; p < close;) {
			size_t end = p;
			while (end < close && !is(end, ","))
				end = is(end, "(") || is(end, "[") ? afterClosing(end) : end + 1;
			bool storage = false;
			bool isOut = false;
			for (size_t q = p; q < end; ++q)
				isOut = isOut || is(q, "out");
			size_t t = skipQualifiers(p, storage);
			if (t < end && !is(t, "void")) {
				Type type{word(t), structs.count(word(t)) > 0};
				size_t after = t + 1;
				bool isArray = false;
				if (is(after, "[")) {
					isArray = true;
					after = afterClosing(after);
				}
				std::string name;
				if (after < end && isName(after)) {
					name = renamed(word(after));
					if (is(after + 1, "["))
						isArray = true;
				} else {
					// GLSL ES names are optional here; desktop GLSL wants one in a definition.
					name = "zelUnnamed" + std::to_string(++unnamed);
					edits.insert(all[after - 1].end, " " + name);
				}
				if (isOut && (builtinTypes().count(type.name) || structs.count(type.name)))
					zeroOuts += zeroing(type, isArray, name);
			}
			p = end < close ? end + 1 : end;
		}
		size_t next = close + 1;
		if (!is(next, "{"))
			return next + 1;
		if (!zeroOuts.empty())
			edits.insert(all[next].end, zeroOuts);
		size_t bodyEnd = afterClosing(next);
		body(next + 1, bodyEnd - 1);
		return bodyEnd;
	}

	// Statements from `i` up to `end` (the body's `}`), with declarations found where a
	// statement begins.
	void body(size_t i, size_t end)
	{
		bool statementStart = true;
		while (i < end) {
			if (statementStart) {
				size_t after = declaration(i, end, false);
				if (after != i) {
					i = after;
					continue;
				}
			}
			if ((is(i, "for") || is(i, "while") || is(i, "if") || is(i, "switch")) && is(i + 1, "(")) {
				size_t close = afterClosing(i + 1);
				if (is(i, "for")) {
					size_t init = declaration(i + 2, close - 1, true);
					body(init, close - 1);
				} else
					body(i + 2, close - 1);
				i = close;
				statementStart = true;
				continue;
			}
			statementStart = is(i, "{") || is(i, "}") || is(i, ";") || is(i, ":") || is(i, "else") || is(i, "do");
			++i;
		}
	}

	// A local declaration at `i`, if there is one: its unset declarators zeroed. Gives the
	// token after its `;` (for a loop's first clause, the `;` itself is left), or `i`.
	size_t declaration(size_t i, size_t end, bool inLoopHeader)
	{
		size_t start = i;
		bool storage = false;
		i = skipQualifiers(i, storage);
		bool isConst = false;
		for (size_t q = start; q < i; ++q)
			isConst = isConst || is(q, "const");
		Type type;
		if (is(i, "struct")) {
			size_t structEnd = 0;
			i = structSpecifier(i, type, false, structEnd);
			// The struct alone: its members are no statements.
			if (is(i, ";"))
				return i + 1;
		} else if (isType(i)) {
			type = {word(i), structs.count(word(i)) > 0};
			++i;
		} else
			return start;
		bool typeArray = false;
		if (is(i, "[")) {
			typeArray = true;
			i = afterClosing(i);
		}
		if (!isName(i) || (!is(i + 1, ";") && !is(i + 1, ",") && !is(i + 1, "=") && !is(i + 1, "[")))
			return start;
		std::string after;
		while (i < end && !is(i, ";")) {
			if (!isName(i)) {
				++i;
				continue;
			}
			size_t nameToken = i;
			std::string name = renamed(word(i));
			++i;
			bool isArray = typeArray;
			if (is(i, "[")) {
				isArray = true;
				i = afterClosing(i);
			}
			bool initialised = is(i, "=");
			i = endOfExpression(i);
			if (!initialised && !isConst && !type.name.empty()) {
				if (!isArray && !isLocalStruct(type))
					edits.insert(all[nameToken].end, " = " + zeroOf(type));
				else if (!inLoopHeader)
					after += zeroing(type, isArray, name);
			}
			if (is(i, ","))
				++i;
		}
		if (inLoopHeader)
			return i;
		if (!after.empty() && i < all.size())
			edits.insert(all[i].end, after);
		return i + 1;
	}
};

// Whether `body` may change the variable `id`: an assignment to it, an increment, or passing it
// to a function (which may take it as out).
class Writes : public glslang::TIntermTraverser
{
public:
	explicit Writes(long long id) : id(id) {}
	bool found = false;

	bool visitBinary(glslang::TVisit, glslang::TIntermBinary *node) override
	{
		switch (node->getOp()) {
		case glslang::EOpAssign: case glslang::EOpAddAssign: case glslang::EOpSubAssign: case glslang::EOpMulAssign:
		case glslang::EOpDivAssign: case glslang::EOpModAssign: case glslang::EOpAndAssign:
		case glslang::EOpInclusiveOrAssign: case glslang::EOpExclusiveOrAssign: case glslang::EOpLeftShiftAssign:
		case glslang::EOpRightShiftAssign:
			found = found || is(node->getLeft());
			break;
		default:
			break;
		}
		return !found;
	}
	bool visitUnary(glslang::TVisit, glslang::TIntermUnary *node) override
	{
		switch (node->getOp()) {
		case glslang::EOpPostIncrement: case glslang::EOpPostDecrement: case glslang::EOpPreIncrement:
		case glslang::EOpPreDecrement:
			found = found || is(node->getOperand());
			break;
		default:
			break;
		}
		return !found;
	}
	bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate *node) override
	{
		if (node->getOp() == glslang::EOpFunctionCall)
			for (TIntermNode *argument : node->getSequence())
				found = found || is(argument);
		return !found;
	}

private:
	long long id;
	bool is(TIntermNode *node) const
	{
		glslang::TIntermSymbol *symbol = node ? node->getAsSymbolNode() : nullptr;
		return symbol && symbol->getId() == id;
	}
};

// The constant int a node is, if it is one.
bool constantInt(TIntermNode *node, long long &value)
{
	glslang::TIntermConstantUnion *constant = node ? node->getAsConstantUnion() : nullptr;
	if (!constant || constant->getType().getBasicType() != glslang::EbtInt || constant->getConstArray().size() != 1)
		return false;
	value = constant->getConstArray()[0].getIConst();
	return true;
}

// Clamps every dynamic index the parse found: the bracket at its place and the one that
// closes it. An index that is the counter of a loop `for (int i = a; i < b; i++)` (or `<=`,
// `++i`, `i += 1`) that its body leaves alone stays within [a, b - 1] and needs none: the
// site's clamp does nothing there, and the driver's compile of a long program with many such
// loops is a tenth faster without it.
class Indices : public glslang::TIntermTraverser
{
public:
	Indices(const std::string &text, const std::vector<size_t> &starts, long firstLine, Edits &edits)
		: glslang::TIntermTraverser(true, false, true), text(text), starts(starts), firstLine(firstLine), edits(edits)
	{
	}

	bool visitAggregate(glslang::TVisit visit, glslang::TIntermAggregate *node) override
	{
		if (visit != glslang::EvPreVisit || node->getOp() != glslang::EOpSequence)
			return true;
		// A for loop is its first clause followed by the loop, in one sequence.
		const glslang::TIntermSequence &children = node->getSequence();
		for (size_t k = 1; k < children.size(); ++k)
			if (glslang::TIntermLoop *loop = children[k]->getAsLoopNode())
				if (glslang::TIntermBinary *init = initialisation(children[k - 1]))
					starts_[loop] = init;
		return true;
	}

	bool visitLoop(glslang::TVisit visit, glslang::TIntermLoop *loop) override
	{
		if (visit == glslang::EvPostVisit) {
			if (!counters.empty() && counters.back().loop == loop)
				counters.pop_back();
			return true;
		}
		auto found = starts_.find(loop);
		if (found == starts_.end())
			return true;
		long long id = found->second->getLeft()->getAsSymbolNode()->getId(), first = 0, bound = 0;
		if (!constantInt(found->second->getRight(), first) || first < 0)
			return true;
		glslang::TIntermBinary *test = loop->getTest() ? loop->getTest()->getAsBinaryNode() : nullptr;
		if (!test || !isSymbol(test->getLeft(), id) || !constantInt(test->getRight(), bound))
			return true;
		long long last = test->getOp() == glslang::EOpLessThan ? bound - 1
			: test->getOp() == glslang::EOpLessThanEqual       ? bound
															   : -1;
		if (last < first || !stepsByOne(loop->getTerminal(), id) || !loop->getBody())
			return true;
		Writes writes(id);
		loop->getBody()->traverse(&writes);
		if (!writes.found)
			counters.push_back({loop, id, last});
		return true;
	}

	bool visitBinary(glslang::TVisit visit, glslang::TIntermBinary *node) override
	{
		if (visit != glslang::EvPreVisit || node->getOp() != glslang::EOpIndexIndirect)
			return true;
		const glslang::TType &base = node->getLeft()->getType();
		int size = base.isArray() ? base.getOuterArraySize()
			: base.isMatrix()     ? base.getMatrixCols()
								  : base.getVectorSize();
		const glslang::TSourceLoc &loc = node->getLoc();
		if (size <= 0 || loc.line < firstLine || static_cast<size_t>(loc.line) > starts.size() || loc.column < 1)
			return true;
		if (glslang::TIntermSymbol *index = node->getRight()->getAsSymbolNode())
			for (const Counter &counter : counters)
				if (counter.id == index->getId() && counter.last < size)
					return true;
		size_t open = starts[static_cast<size_t>(loc.line) - 1] + static_cast<size_t>(loc.column) - 1;
		if (open >= text.size() || text[open] != '[')
			return true;
		size_t close = closing(open);
		if (close == std::string::npos)
			return true;
		bool isUnsigned = node->getRight()->getType().getBasicType() == glslang::EbtUint;
		// In brackets of its own: an index may be a comma expression.
		edits.insert(open + 1, isUnsigned ? "min((" : "clamp((");
		edits.insert(close, isUnsigned ? "), " + std::to_string(size - 1) + "u)" : "), 0, " + std::to_string(size - 1) + ")");
		return true;
	}

private:
	struct Counter
	{
		glslang::TIntermLoop *loop;
		long long id, last;
	};
	const std::string &text;
	const std::vector<size_t> &starts;
	long firstLine;
	Edits &edits;
	std::map<glslang::TIntermLoop *, glslang::TIntermBinary *> starts_;
	std::vector<Counter> counters;

	static bool isSymbol(TIntermNode *node, long long id)
	{
		glslang::TIntermSymbol *symbol = node ? node->getAsSymbolNode() : nullptr;
		return symbol && symbol->getId() == id;
	}

	// `int i = constant` as a loop's first clause: the declaration's one assignment.
	static glslang::TIntermBinary *initialisation(TIntermNode *node)
	{
		if (glslang::TIntermAggregate *declarations = node->getAsAggregate())
			node = declarations->getSequence().size() == 1 ? declarations->getSequence()[0] : nullptr;
		glslang::TIntermBinary *assign = node ? node->getAsBinaryNode() : nullptr;
		if (!assign || assign->getOp() != glslang::EOpAssign || !assign->getLeft()->getAsSymbolNode()
			|| assign->getLeft()->getType().getBasicType() != glslang::EbtInt)
			return nullptr;
		return assign;
	}

	// `i++`, `++i` or `i += 1`.
	static bool stepsByOne(glslang::TIntermTyped *terminal, long long id)
	{
		if (!terminal)
			return false;
		if (glslang::TIntermUnary *unary = terminal->getAsUnaryNode())
			return (unary->getOp() == glslang::EOpPostIncrement || unary->getOp() == glslang::EOpPreIncrement)
				&& isSymbol(unary->getOperand(), id);
		glslang::TIntermBinary *binary = terminal->getAsBinaryNode();
		long long step = 0;
		return binary && binary->getOp() == glslang::EOpAddAssign && isSymbol(binary->getLeft(), id)
			&& constantInt(binary->getRight(), step) && step == 1;
	}

	size_t closing(size_t open) const
	{
		int depth = 0;
		for (size_t i = open; i < text.size(); ++i) {
			if (text[i] == '[')
				++depth;
			else if (text[i] == ']' && --depth == 0)
				return i;
		}
		return std::string::npos;
	}
};

// Runs `work` on a thread of its own with a stack deep enough for the front end, which recurses
// once per operator of an expression as the driver's compiler does.
void runWithDeepStack(const std::function<void()> &work)
{
	constexpr size_t stackSize = 256u << 20;
	pthread_attr_t attributes;
	pthread_attr_init(&attributes);
	pthread_attr_setstacksize(&attributes, stackSize);
	pthread_t thread;
	auto run = [](void *argument) -> void * {
		(*static_cast<const std::function<void()> *>(argument))();
		return nullptr;
	};
	if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()> *>(&work)) != 0) {
		pthread_attr_destroy(&attributes);
		work();
		return;
	}
	pthread_attr_destroy(&attributes);
	pthread_join(thread, nullptr);
}

glslang::TShader makeShader()
{
	glslang::TShader shader(EShLangFragment);
	shader.setEnvInput(glslang::EShSourceGlsl, EShLangFragment, glslang::EShClientNone, 0);
	shader.setEnvClient(glslang::EShClientNone, glslang::EShTargetClientVersion(0));
	shader.setEnvTarget(glslang::EShTargetNone, glslang::EShTargetLanguageVersion(0));
	return shader;
}

// The lines from `first` (counted from 0) of `text`, `count` of them, each ending in '\n'
// but the last; lines that are directives blanked.
std::string linesOfText(const std::string &text, const std::vector<size_t> &starts, long first, long count)
{
	std::string out;
	for (long l = first; l < first + count; ++l) {
		std::string line;
		if (static_cast<size_t>(l) < starts.size()) {
			size_t begin = starts[static_cast<size_t>(l)];
			size_t end = static_cast<size_t>(l) + 1 < starts.size() ? starts[static_cast<size_t>(l) + 1] - 1 : text.size();
			line = text.substr(begin, end - begin);
		}
		size_t firstChar = line.find_first_not_of(" \t");
		if (firstChar != std::string::npos && line[firstChar] == '#')
			line.clear();
		out += line;
		if (l + 1 < first + count)
			out += '\n';
	}
	return out;
}

}

namespace {
SiteProgram judge(const std::string &common, const std::string &code, const char *passName, const PassShape &shape);
}

std::string withChannelSamplers(std::string header, const PassShape &shape)
{
	for (unsigned c = 0; c < 4; ++c) {
		const std::string line = "uniform sampler2D iChannel" + std::to_string(c) + ";";
		size_t at = header.find(line);
		if (at != std::string::npos && shape.samplers[c])
			header.replace(at, line.size(), std::string("uniform ") + shape.samplers[c] + " iChannel" + std::to_string(c) + ";");
	}
	return header;
}

SiteProgram applySiteRules(const std::string &common, const std::string &code, const char *passName, const PassShape &shape)
{
	SiteProgram result;
	runWithDeepStack([&] { result = judge(common, code, passName, shape); });
	return result;
}

namespace {

SiteProgram judge(const std::string &common, const std::string &code, const char *passName, const PassShape &shape)
{
	initialiseFrontEnd();
	SiteProgram result;
	const bool soundPass = shape.sound != PassShape::Sound::none;
	std::string header = withChannelSamplers(soundPass && !shape.soundWithImage ? siteSoundHeader : siteHeader, shape);
	if (soundPass && shape.soundWithImage)
		header.insert(header.find("uniform sampler"), "uniform float iTimeOffset;\nuniform int iSampleOffset;\nuniform float iBlockOffset;\n");
	const std::string commonPart = common.empty() ? std::string() : common + "\n";
	const long headerLines = linesIn(header), commonLines = linesIn(commonPart), codeLines = linesIn(code) + 1;
	const char *entry = shape.sound == PassShape::Sound::sampleAndTime ? siteSoundMain
		: shape.sound == PassShape::Sound::timeOnly                    ? siteOlderSoundMain
		: shape.cubePass                                               ? siteCubeMain
																	   : siteMain;
	const std::string whole = header + commonPart + code + entry;
	const char *strings[] = {whole.c_str()};
	const int lengths[] = {static_cast<int>(whole.size())};

	// A program whose macros multiply (each doubling the one before: a few lines for billions of
	// tokens) or nest thousands deep would take the front end's preprocessor minutes or all
	// memory, as it would the driver's: it is refused first, under the limits the shader pool
	// compiles under, on the user's line.
	if (auto refusal = zel::gl::checkCompileSize(whole, zel::gl::compileSizeLimits())) {
		// "0:42(1): error: the program expands too far: …", said as the front end says its errors.
		std::string said = "ERROR: " + *refusal;
		if (auto located = zel::gl::locateLogLine(*refusal)) {
			std::string_view message = located->message;
			if (message.substr(0, 7) == "error: ")
				message.remove_prefix(7);
			said = "ERROR: 0:" + std::to_string(located->line) + ": " + std::string(message);
		}
		result.errors = userFacingErrors(said, headerLines, commonLines, codeLines, passName, shape.cubePass, soundPass);
		return result;
	}

	if (!commonPart.empty()) {
		const std::string alone = std::string(commonAloneHeader) + commonPart + "void main() {}\n";
		const char *aloneStrings[] = {alone.c_str()};
		const int aloneLengths[] = {static_cast<int>(alone.size())};
		glslang::TShader shader = makeShader();
		shader.setStringsWithLengths(aloneStrings, aloneLengths, 1);
		if (!shader.parse(GetDefaultResources(), 300, EEsProfile, false, false, EShMsgDefault)) {
			// Every line there is Common's or after it.
			result.errors = userFacingErrors(shader.getInfoLog(), linesIn(commonAloneHeader), commonLines, 0, "Common");
			return result;
		}
	}

	std::string preprocessed;
	{
		glslang::TShader shader = makeShader();
		shader.setStringsWithLengths(strings, lengths, 1);
		glslang::TShader::ForbidIncluder includer;
		if (!shader.preprocess(GetDefaultResources(), 300, EEsProfile, false, false, EShMsgDefault, &preprocessed, includer)) {
			result.errors = userFacingErrors(shader.getInfoLog(), headerLines, commonLines, codeLines, passName, shape.cubePass, soundPass);
			return result;
		}
	}

	// The preprocessed text keeps the lines where they were: parsed again, its places are
	// the places to rewrite.
	const char *again[] = {preprocessed.c_str()};
	const int againLengths[] = {static_cast<int>(preprocessed.size())};
	glslang::TShader shader = makeShader();
	shader.setStringsWithLengths(again, againLengths, 1);
	if (!shader.parse(GetDefaultResources(), 300, EEsProfile, false, false, EShMsgDefault)) {
		result.errors = userFacingErrors(shader.getInfoLog(), headerLines, commonLines, codeLines, passName, shape.cubePass, soundPass);
		return result;
	}

	std::vector<size_t> starts = lineStarts(preprocessed);
	Edits edits;
	Indices indices(preprocessed, starts, headerLines + 1, edits);
	if (TIntermNode *root = shader.getIntermediate()->getTreeRoot())
		root->traverse(&indices);
	size_t codeBegin = static_cast<size_t>(headerLines) < starts.size() ? starts[static_cast<size_t>(headerLines)] : preprocessed.size();
	Rewriter rewriter(preprocessed, codeBegin, edits);
	rewriter.run();
	result.zeroGlobals = rewriter.zeroGlobals;

	std::string rewritten = edits.applied(preprocessed);
	std::vector<size_t> rewrittenStarts = lineStarts(rewritten);
	result.common = commonLines ? linesOfText(rewritten, rewrittenStarts, headerLines, commonLines) : std::string();
	result.code = linesOfText(rewritten, rewrittenStarts, headerLines + commonLines, codeLines);
	return result;
}

}

}
