// node/shadertoy/ZelShadertoyProgramText.cc
#include "node/shadertoy/ZelShadertoyProgramText.h"

#include "node/shadertoy/ZelShadertoySiteRules.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

const char *const zel_image_make_shadertoy_program__vertexShader =
	"#version 330\n"
	"in vec4 position;\n"
	"void main()\n"
	"{\n"
	"\tgl_Position = position;\n"
	"}\n";

// Desktop GLSL 3.30 rather than GLSL ES 3.00: the site's programs run at 32-bit float
// precision whatever they declare, and desktop GLSL ignores precision qualifiers, where ES on
// Mesa would make `mediump` 16-bit. The packing functions that ES 3.00 has come from an
// extension here.
const char *const zel_image_make_shadertoy_program__currentFormHeader =
	"#version 330\n"
	"#extension GL_ARB_shading_language_packing : enable\n"
	"#define HW_PERFORMANCE 1\n"
	"uniform vec3 iResolution;\n"
	"uniform float iTime;\n"
	"uniform float iTimeDelta;\n"
	"uniform int iFrame;\n"
	"uniform float iFrameRate;\n"
	"uniform float iChannelTime[4];\n"
	"uniform vec3 iChannelResolution[4];\n"
	"uniform vec4 iMouse;\n"
	"uniform vec4 iDate;\n"
	"uniform float iSampleRate;\n"
	"uniform sampler2D iChannel0;\n"
	"uniform sampler2D iChannel1;\n"
	"uniform sampler2D iChannel2;\n"
	"uniform sampler2D iChannel3;\n"
	"#line 1\n";

const char *const zel_image_make_shadertoy_program__olderFormVertexShader =
	"#version 120\n"
	"attribute vec4 position;\n"
	"void main()\n"
	"{\n"
	"\tgl_Position = position;\n"
	"}\n";

// The program's own `main` is renamed, so that the one below can settle the alpha after it.
// GLSL 1.20 counts `#line 0` as the line before the first.
const char *const zel_image_make_shadertoy_program__olderFormHeader =
	"#version 120\n"
	"uniform vec3 iResolution;\n"
	"uniform float iGlobalTime;\n"
	"uniform vec4 iMouse;\n"
	"uniform float iChannelTime[4];\n"
	"uniform vec3 iChannelResolution[4];\n"
	"uniform sampler2D iChannel0;\n"
	"uniform sampler2D iChannel1;\n"
	"uniform sampler2D iChannel2;\n"
	"uniform sampler2D iChannel3;\n"
	"uniform vec4 iDate;\n"
	"const float iSampleRate = 44100.;\n"
	"#define main zelShadertoyProgramMain\n"
	"#line 0\n";

namespace {

// Images are premultiplied inside: a kept alpha scales the colour. The globals the program
// leaves unset are zero before it runs, as the site's translator makes them.
const char *const currentFormFooter =
	"\n"
	"uniform bool zelShadertoyKeepAlpha;\n"
	"uniform bool zelShadertoyKeepColor;\n"
	"uniform vec2 zelShadertoyTileOffset;\n"
	"out vec4 zelShadertoyColor;\n"
	"void main()\n"
	"{\n"
	"\tzelShadertoyZeroGlobals();\n"
	"\tvec4 color = vec4(0.0, 0.0, 0.0, 1.0);\n"
	"\tmainImage(color, gl_FragCoord.xy + zelShadertoyTileOffset);\n"
	"\tif (zelShadertoyKeepColor) {\n"
	"\t\tzelShadertoyColor = color;\n"
	"\t\treturn;\n"
	"\t}\n"
	"\tfloat alpha = zelShadertoyKeepAlpha ? clamp(color.a, 0.0, 1.0) : 1.0;\n"
	"\tzelShadertoyColor = vec4(color.rgb * alpha, alpha);\n"
	"}\n";

const char *const olderFormFooter =
	"\n"
	"#undef main\n"
	"uniform bool zelShadertoyKeepAlpha;\n"
	"uniform bool zelShadertoyKeepColor;\n"
	"void main()\n"
	"{\n"
	"\tzelShadertoyProgramMain();\n"
	"\tif (zelShadertoyKeepColor)\n"
	"\t\treturn;\n"
	"\tfloat alpha = zelShadertoyKeepAlpha ? clamp(gl_FragColor.a, 0.0, 1.0) : 1.0;\n"
	"\tgl_FragColor = vec4(gl_FragColor.rgb * alpha, alpha);\n"
	"}\n";

// The text without its comments, each replaced by a space, for telling the forms apart.
std::string withoutComments(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		if (text.compare(i, 2, "//") == 0) {
			i = text.find('\n', i);
			if (i == std::string::npos)
				break;
		} else if (text.compare(i, 2, "/*") == 0) {
			size_t end = text.find("*/", i + 2);
			i = end == std::string::npos ? text.size() : end + 2;
			out += ' ';
		} else
			out += text[i++];
	}
	return out;
}

// The tokens of GLSL text as far as telling forms and declarations apart needs: names,
// numbers, and single characters of punctuation; white space separates them. A scanner, not
// a pattern, so that a name or a run of spaces of any length costs no stack.
struct Token
{
	size_t begin = 0, end = 0;
	bool isName = false;
};

bool isNameStart(char c)
{
	return isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::vector<Token> tokens(const std::string &text)
{
	std::vector<Token> found;
	for (size_t i = 0; i < text.size();) {
		char c = text[i];
		if (isspace(static_cast<unsigned char>(c))) {
			++i;
			continue;
		}
		Token token{i, i + 1, isNameStart(c)};
		if (token.isName || isdigit(static_cast<unsigned char>(c)))
			while (token.end < text.size() && isNameChar(text[token.end]))
				++token.end;
		found.push_back(token);
		i = token.end;
	}
	return found;
}

bool is(const std::string &text, const Token &token, const char *word)
{
	size_t length = strlen(word);
	return token.end - token.begin == length && text.compare(token.begin, length, word) == 0;
}


bool isOwnUniform(const std::string &text, const Token &token)
{
	static const char *const names[] = {"iResolution", "iTime", "iGlobalTime", "iTimeDelta", "iFrame", "iFrameRate",
		"iChannelTime", "iChannelResolution", "iMouse", "iDate", "iSampleRate", "iChannel0", "iChannel1", "iChannel2",
		"iChannel3"};
	for (const char *name : names)
		if (is(text, token, name))
			return true;
	return false;
}

// The end of a declaration of uniforms that the header declares, all of them, starting at
// token `first` ("uniform"): "uniform [precision] type name[[n]] {, name[[n]]} ;". 0 if the
// tokens there are anything else.
size_t ownUniformDeclarationEnd(const std::string &text, const std::vector<Token> &all, size_t first)
{
	size_t i = first + 1;
	auto at = [&](const char *word) { return i < all.size() && is(text, all[i], word); };
	if (at("lowp") || at("mediump") || at("highp"))
		++i;
	if (i >= all.size() || !all[i].isName)
		return 0;
	++i;
	for (;;) {
		if (i >= all.size() || !isOwnUniform(text, all[i]))
			return 0;
		++i;
		if (at("[")) {
			++i;
			if (i < all.size() && !all[i].isName && isdigit(static_cast<unsigned char>(text[all[i].begin])))
				++i;
			if (!at("]"))
				return 0;
			++i;
		}
		if (at(";"))
			return all[i].end;
		if (!at(","))
			return 0;
		++i;
	}
}

// Blanks the program's own declarations of the header's uniforms, which would otherwise be
// declared twice, except their line ends, so that later lines keep their numbers.
std::string withoutOwnUniforms(const std::string &text)
{
	std::string out = text;
	std::vector<Token> all = tokens(text);
	for (size_t i = 0; i < all.size(); ++i) {
		if (!is(text, all[i], "uniform"))
			continue;
		size_t end = ownUniformDeclarationEnd(text, all, i);
		if (!end)
			continue;
		for (size_t c = all[i].begin; c < end; ++c)
			if (out[c] != '\n')
				out[c] = ' ';
	}
	return out;
}

bool isDirective(const std::string &line, const char *directive)
{
	size_t i = line.find_first_not_of(" \t");
	if (i == std::string::npos || line[i] != '#')
		return false;
	i = line.find_first_not_of(" \t", i + 1);
	size_t length = strlen(directive);
	return i != std::string::npos && line.compare(i, length, directive) == 0
		&& (i + length == line.size() || isspace(static_cast<unsigned char>(line[i + length])));
}

// The text as the compiler gets it: no byte-order mark, one kind of line end, no `#version`
// and no `#extension` lines (added to `extensions`), no declarations of the header's uniforms.
std::string prepared(std::string text, std::string &extensions)
{
	if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
		text.erase(0, 3);
	// Line ends of any platform count as one line each.
	std::string unified;
	unified.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '\r') {
			unified += '\n';
			if (i + 1 < text.size() && text[i + 1] == '\n')
				++i;
		} else
			unified += text[i];
	}

	// #version belongs to the header; #extension must come before any code.
	std::string body;
	size_t start = 0;
	while (start <= unified.size()) {
		size_t end = unified.find('\n', start);
		std::string line = unified.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (isDirective(line, "extension"))
			extensions += line + "\n";
		else if (!isDirective(line, "version"))
			body += line;
		if (end == std::string::npos)
			break;
		body += '\n';
		start = end + 1;
	}

	return withoutOwnUniforms(body);
}

}

namespace zel::shadertoyNode {

// The site blends four corner directions bilinearly per face; the corners are coplanar, so
// forward + s·right + t·up is the same direction exactly.
const char *const cubePassFooter =
	"\n"
	"uniform vec3 zelCubeForward;\n"
	"uniform vec3 zelCubeRight;\n"
	"uniform vec3 zelCubeUp;\n"
	"out vec4 zelShadertoyColor;\n"
	"void main()\n"
	"{\n"
	"\tzelShadertoyZeroGlobals();\n"
	"\tvec4 color = vec4(0.0, 0.0, 0.0, 1.0);\n"
	"\tvec2 st = 2.0 * gl_FragCoord.xy / iResolution.xy - 1.0;\n"
	"\tvec3 rayDir = normalize(zelCubeForward + st.x * zelCubeRight + st.y * zelCubeUp);\n"
	"\tmainCubemap(color, gl_FragCoord.xy, vec3(0.0), rayDir);\n"
	"\tzelShadertoyColor = color;\n"
	"}\n";

bool isCurrentForm(const std::string &text)
{
	std::string code = withoutComments(text);
	std::vector<Token> all = tokens(code);
	bool definesMain = false;
	for (size_t i = 0; i < all.size(); ++i) {
		if (is(code, all[i], "mainImage"))
			return true;
		if (i + 2 < all.size() && is(code, all[i], "void") && is(code, all[i + 1], "main") && is(code, all[i + 2], "("))
			definesMain = true;
	}
	return !definesMain;
}

std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm)
{
	std::string errors;
	return makeFragmentSource(text, common, currentForm, errors, "Image");
}

std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm,
	std::string &siteErrors, const char *passName)
{
	return makeFragmentSource(text, common, currentForm, siteErrors, passName, PassShape());
}

std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm,
	std::string &siteErrors, const char *passName, const PassShape &shape)
{
	siteErrors.clear();
	std::string extensions;
	std::string commonBody = common.empty() ? std::string() : prepared(common, extensions);
	std::string body = prepared(text, extensions);

	currentForm = shape.cubePass || isCurrentForm(body);
	std::string zeroGlobals;
	if (currentForm) {
		// Judged and rewritten by the site's rules first; what the driver gets is still as
		// many lines as the user's files.
		SiteProgram site = applySiteRules(commonBody, body, passName, shape);
		if (!site.errors.empty()) {
			siteErrors = site.errors;
			return {};
		}
		commonBody = site.common;
		body = site.code;
		zeroGlobals = site.zeroGlobals;
	}
	std::string header = withChannelSamplers(currentForm ? zel_image_make_shadertoy_program__currentFormHeader
														 : zel_image_make_shadertoy_program__olderFormHeader, shape);
	size_t afterVersion = header.find('\n') + 1;
	header.insert(afterVersion, extensions);
	if (!commonBody.empty()) {
		// The header ends with its own #line, which the two below replace.
		const long first = currentForm ? 1 : 0;
		header.erase(header.rfind("#line"));
		header += "#line " + std::to_string(commonLineBase + first) + " 1\n" + commonBody + "\n#line " + std::to_string(first)
			+ " 0\n";
	}
	std::string wrapper = "\n#line " + std::to_string(wrapperLineBase + 1) + " 2";
	if (currentForm)
		return header + body + wrapper + "\nvoid zelShadertoyZeroGlobals()\n{" + zeroGlobals + "\n}"
			+ (shape.cubePass ? cubePassFooter : currentFormFooter);
	return header + body + wrapper + olderFormFooter;
}

// Scanned by hand, not matched with a pattern: a line may be as long as the longest name in
// the program.
std::string userFacingLine(const std::string &line, const char *passName)
{
	const std::string unlocated = std::string(passName) + ": " + line;
	size_t i = line.find_first_not_of(" \t");
	auto digits = [&](size_t from) {
		size_t to = from;
		while (to < line.size() && isdigit(static_cast<unsigned char>(line[to])))
			++to;
		return to;
	};
	if (i == std::string::npos)
		return unlocated;
	size_t afterSource = digits(i);
	if (afterSource == i || afterSource >= line.size() || line[afterSource] != ':')
		return unlocated;
	size_t afterLine = digits(afterSource + 1);
	if (afterLine == afterSource + 1 || afterLine >= line.size() || line[afterLine] != '(')
		return unlocated;
	size_t afterColumn = digits(afterLine + 1);
	if (line.compare(afterColumn, 2, "):") != 0)
		return unlocated;
	size_t message = line.find_first_not_of(" \t", afterColumn + 2);
	std::string said = message == std::string::npos ? std::string() : line.substr(message);
	std::string source = line.substr(i, afterSource - i);
	std::string digitsOfLine = line.substr(afterSource + 1, afterLine - afterSource - 1);
	long number = digitsOfLine.size() > 18 ? wrapperLineBase + 1 : std::stol(digitsOfLine);
	if (source == "2" || number > wrapperLineBase) {
		// Only a program without the function the composition calls gets here.
		std::string text = passName;
		if (said.find("mainImage") != std::string::npos)
			text.append(": error: the program has no void mainImage(out vec4 fragColor, in vec2 fragCoord) to draw "
						"with (nor a void main() that sets gl_FragColor); the compiler said");
		return text.append(": ").append(said);
	}
	bool inCommon = source == "1";
	if (number > commonLineBase) {
		inCommon = true;
		number -= commonLineBase;
	}
	return std::string(inCommon ? "Common" : passName) + ": Line " + std::to_string(number) + ": " + said;
}

std::string userFacingLog(const std::string &log, const char *passName)
{
	std::string text;
	size_t start = 0;
	while (start < log.size()) {
		size_t end = log.find('\n', start);
		std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (!line.empty()) {
			if (!text.empty())
				text += '\n';
			text += userFacingLine(line, passName);
		}
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	if (text.empty())
		text = std::string(passName) + ": The program did not link.";
	return text;
}

std::string eachIssueOnce(const std::vector<std::string> &logs)
{
	std::vector<std::string> seen;
	std::string text;
	for (const std::string &all : logs) {
		size_t start = 0;
		while (start <= all.size()) {
			size_t end = all.find('\n', start);
			std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
			bool known = false;
			for (const std::string &other : seen)
				known = known || other == line;
			if (!line.empty() && !known) {
				seen.push_back(line);
				text += (text.empty() ? "" : "\n") + line;
			}
			if (end == std::string::npos)
				break;
			start = end + 1;
		}
	}
	return text;
}

SoundEntry soundEntryOf(const std::string &text)
{
	std::string code = withoutComments(text);
	std::vector<Token> all = tokens(code);
	SoundEntry found = SoundEntry::none;
	for (size_t i = 0; i + 2 < all.size(); ++i) {
		if (!is(code, all[i], "mainSound") || !is(code, all[i + 1], "("))
			continue;
		// The first parameter's type, after any qualifiers: "in", "const", a precision.
		size_t t = i + 2;
		while (t < all.size() && (is(code, all[t], "in") || is(code, all[t], "const") || is(code, all[t], "highp")
				|| is(code, all[t], "mediump") || is(code, all[t], "lowp")))
			++t;
		if (t >= all.size())
			break;
		if (is(code, all[t], "int"))
			return SoundEntry::sampleAndTime;
		if (is(code, all[t], "float"))
			found = SoundEntry::timeOnly;
	}
	return found;
}

std::string makeSoundFragmentSource(const std::string &text, const std::string &common, std::string &errors)
{
	errors.clear();
	std::string extensions;
	std::string commonBody = common.empty() ? std::string() : prepared(common, extensions);
	std::string body = prepared(text, extensions);
	SoundEntry entry = soundEntryOf(body);
	if (entry == SoundEntry::none) {
		errors = "Sound: the program defines no mainSound: give vec2 mainSound(int samp, float time) (or the older "
			"vec2 mainSound(float time)).";
		return {};
	}
	// Judged and rewritten by the site's rules first, as the other passes are: what the site
	// refuses (iTime, which it does not declare for this pass) is refused, and what is left
	// unset reads zero.
	PassShape shape;
	shape.sound = entry == SoundEntry::sampleAndTime ? PassShape::Sound::sampleAndTime : PassShape::Sound::timeOnly;
	std::string code = withoutComments(body);
	for (const Token &token : tokens(code))
		shape.soundWithImage = shape.soundWithImage || is(code, token, "mainImage");
	SiteProgram site = applySiteRules(commonBody, body, "Sound", shape);
	if (!site.errors.empty()) {
		errors = site.errors;
		return {};
	}
	commonBody = site.common;
	body = site.code;
	std::string header = zel_image_make_shadertoy_program__currentFormHeader;
	header.insert(header.find('\n') + 1, extensions);
	header.insert(header.rfind("#line"), "uniform float iTimeOffset;\nuniform int iSampleOffset;\nuniform float iBlockOffset;\n");
	if (!commonBody.empty()) {
		header.erase(header.rfind("#line"));
		header += "#line " + std::to_string(commonLineBase + 1) + " 1\n" + commonBody + "\n#line 1 0\n";
	}
	// The site's own arithmetic: the time from the texel's centre, the index truncated from
	// just below it; each channel then two bytes that the RGBA8 target stores as they are.
	std::string call = entry == SoundEntry::sampleAndTime ? "mainSound(s, t)" : "mainSound(t)";
	return header + body + "\n#line " + std::to_string(wrapperLineBase + 1) + " 2\n"
		"void zelShadertoyZeroGlobals()\n{" + site.zeroGlobals + "\n}\n"
		"out vec4 zelShadertoyColor;\n"
		"void main()\n"
		"{\n"
		"\tzelShadertoyZeroGlobals();\n"
		"\tfloat t = iTimeOffset + ((gl_FragCoord.x - 0.5) + (gl_FragCoord.y - 0.5) * 512.0) / iSampleRate;\n"
		"\tint s = iSampleOffset + int(gl_FragCoord.y - 0.2) * 512 + int(gl_FragCoord.x - 0.2);\n"
		"\tvec2 y = " + call + ";\n"
		"\tvec2 v = floor((0.5 + 0.5 * y) * 65536.0);\n"
		"\tvec2 vl = mod(v, 256.0) / 255.0;\n"
		"\tvec2 vh = floor(v / 256.0) / 255.0;\n"
		"\tzelShadertoyColor = vec4(vl.x, vh.x, vl.y, vh.y);\n"
		"}\n";
}

}

bool zel_image_make_shadertoy_program__isCurrentForm(const char *source)
{
	return zel::shadertoyNode::isCurrentForm(source ? source : "");
}

char *zel_image_make_shadertoy_program__makeFragmentSource(const char *source, bool *isCurrentForm)
{
	if (!source)
		return nullptr;
	bool currentForm = true;
	std::string errors;
	std::string text = zel::shadertoyNode::makeFragmentSource(source, std::string(), currentForm, errors, "Image");
	if (!errors.empty())
		return nullptr;
	if (isCurrentForm)
		*isCurrentForm = currentForm;
	return strdup(text.c_str());
}

char *zel_image_make_shadertoy_program__makeSoundFragmentSource(const char *source)
{
	if (!source)
		return nullptr;
	std::string errors;
	std::string text = zel::shadertoyNode::makeSoundFragmentSource(source, std::string(), errors);
	return errors.empty() ? strdup(text.c_str()) : nullptr;
}
