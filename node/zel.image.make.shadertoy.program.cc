// node/zel.image.make.shadertoy.program.cc
#include "node/zel.image.make.shadertoy.program.h"

#include "graphics/ZelImageExactCopy.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShaderCompileLog.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Instance = zel_image_make_shadertoy_program_Instance;
using Pass = zel_image_make_shadertoy_program_Pass;
using Channel = zel_image_make_shadertoy_program_Channel;

const char *const zel_image_make_shadertoy_program__moduleDetails =
	"{ \"title\" : \"Make Image with Shadertoy Program\", \"description\" : \"Renders a fragment program written for "
	"the Shadertoy site, in its current form (mainImage) or its older one (main), into a new image.\", "
	"\"keywords\" : [ \"opengl\", \"glsl\", \"fragment\", \"shader\", \"generator\" ], \"version\" : \"1.0.0\", "
	"\"dependencies\" : [ \"ZelImage\", \"ZelImageAlpha\", \"ZelImageFilter\", \"ZelImageWrapMode\", \"ZelTime\" ], "
	"\"node\" : { } }";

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
	"#define iGlobalTime iTime\n"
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

// Images are premultiplied inside: a kept alpha scales the colour.
const char *const currentFormFooter =
	"\n"
	"uniform bool zelShadertoyKeepAlpha;\n"
	"uniform bool zelShadertoyKeepColor;\n"
	"out vec4 zelShadertoyColor;\n"
	"void main()\n"
	"{\n"
	"\tvec4 color = vec4(0.0, 0.0, 0.0, 1.0);\n"
	"\tmainImage(color, gl_FragCoord.xy);\n"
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

const char *const channelNames[4] = {"iChannel0", "iChannel1", "iChannel2", "iChannel3"};
const char *const channelResolutionNames[4] = {"iChannelResolution[0]", "iChannelResolution[1]", "iChannelResolution[2]",
	"iChannelResolution[3]"};
const char *const channelTimeNames[4] = {"iChannelTime[0]", "iChannelTime[1]", "iChannelTime[2]", "iChannelTime[3]"};

constexpr ZelInteger maxSize = 16384;
// What the buffers of one instance may take: they stay in memory for the whole run, and a
// program asks for 16384×16384 with its size alone. 8 GiB holds four buffers at 8192×8192 (two
// images each) and leaves most of a machine of 24 GiB to the rest.
constexpr uint64_t bufferMemoryBudget = uint64_t(8) << 30;
constexpr uint64_t bytesPerBufferPixel = 16;  // 32-bit float RGBA
// GL_BGRA, the pixel order of the keyboard's bytes.
constexpr uint32_t glBgra = 0x80E1;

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

// Common's lines are numbered from commonLineBase + 1, so that what the compiler says about
// them can be told from the pass's own. It is source string 1 as well, but Mesa reports some
// issues (a global declaration's initialiser) as source string 0 whatever the #line said; the
// base is above the number of lines a program's 16 MiB can hold.
constexpr long commonLineBase = 100000000;
// The composition's own lines after the program (the main that calls mainImage) are numbered
// from here, source string 2, so that what the compiler says about them is not put on a line
// of the program's that does not hold it.
constexpr long wrapperLineBase = 200000000;

std::string makeFragmentSource(const std::string &text, const std::string &common, bool &currentForm)
{
	std::string extensions;
	std::string commonBody = common.empty() ? std::string() : prepared(common, extensions);
	std::string body = prepared(text, extensions);

	currentForm = isCurrentForm(body);
	std::string header = currentForm ? zel_image_make_shadertoy_program__currentFormHeader
									 : zel_image_make_shadertoy_program__olderFormHeader;
	size_t afterVersion = header.find('\n') + 1;
	header.insert(afterVersion, extensions);
	if (!commonBody.empty()) {
		// The header ends with its own #line, which the two below replace.
		const long first = currentForm ? 1 : 0;
		header.erase(header.rfind("#line"));
		header += "#line " + std::to_string(commonLineBase + first) + " 1\n" + commonBody + "\n#line " + std::to_string(first)
			+ " 0\n";
	}
	return header + body + "\n#line " + std::to_string(wrapperLineBase + 1) + " 2"
		+ (currentForm ? currentFormFooter : olderFormFooter);
}

template <typename T>
void replaceRetained(T &stored, T value)
{
	ZelRetain(const_cast<void *>(static_cast<const void *>(value)));
	ZelRelease(const_cast<void *>(static_cast<const void *>(stored)));
	stored = value;
}

// "0:8(12): error: …", as Mesa writes a located line, becomes "Image: Line 8: error: …" (source
// string 1, "Common: …"; source string 2, the composition's own lines, no line); other lines
// get the pass's name alone. Scanned by hand: a line may be as long as the longest name in the
// program.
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

// Compiles the pass's program now, so that what the compiler says can reach the user as
// such, with the lines of the program's file.
void compile(Pass &pass, const char *fragment, const char *passName)
{
	free(pass.compileErrors);
	pass.compileErrors = nullptr;
	bool built = false;
	ZelGlContext_perform([&](ZelGlContext context) {
		built = ZelShader_upload(pass.shader, ZelMesh_IndividualTriangles, context, nullptr);
	});
	if (built)
		return;
	std::string text;
	if (char *log = ZelShader_getFragmentCompileLog(fragment)) {
		size_t start = 0;
		std::string all = log;
		free(log);
		while (start < all.size()) {
			size_t end = all.find('\n', start);
			std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
			if (!line.empty()) {
				if (!text.empty())
					text += '\n';
				text += userFacingLine(line, passName);
			}
			if (end == std::string::npos)
				break;
			start = end + 1;
		}
	}
	if (text.empty())
		text = std::string(passName) + ": The program did not link.";
	pass.compileErrors = strdup(text.c_str());
}

const char *const passNames[zel_image_make_shadertoy_program_maxPassCount] = {"Buffer A", "Buffer B", "Buffer C",
	"Buffer D", "Image"};

bool sameText(ZelText a, ZelText b)
{
	return strcmp(a ? a : "", b ? b : "") == 0;
}

void clearPass(Pass &pass)
{
	ZelRelease(pass.shader);
	ZelText_release(pass.source);
	ZelText_release(pass.common);
	free(pass.compileErrors);
	pass.shader = nullptr;
	pass.source = nullptr;
	pass.common = nullptr;
	pass.compileErrors = nullptr;
}

void buildPass(Pass &pass, ZelText source, ZelText common, const char *passName)
{
	// The same texts again (published inputs passed on with all the others) change nothing.
	if (pass.shader && pass.source && strcmp(pass.source, source) == 0 && sameText(pass.common, common))
		return;
	replaceRetained(pass.source, source);
	replaceRetained(pass.common, common);
	ZelShader shader = ZelShader_make("Shadertoy Program");
	replaceRetained(pass.shader, shader);
	bool currentForm = true;
	std::string fragment = makeFragmentSource(source, common ? common : "", currentForm);
	pass.isCurrentForm = currentForm;
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles,
		currentForm ? zel_image_make_shadertoy_program__vertexShader : zel_image_make_shadertoy_program__olderFormVertexShader,
		nullptr, fragment.c_str());
	compile(pass, fragment.c_str(), passName);
}

// Brings a channel up to date with the image and settings given: the sampled copy is made
// again only when one of them changed. A buffer, drawn into anew every frame, is read in place
// through a sampler with the settings, unless it is to be seen upside down.
void bindChannel(Channel &channel, ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool vFlip, bool isBuffer)
{
	if (!isBuffer && channel.image == image && channel.filter == filter && channel.wrap == wrap && channel.vFlip == vFlip)
		return;
	replaceRetained(channel.image, image);
	channel.filter = filter;
	channel.wrap = wrap;
	channel.vFlip = vFlip;
	// Images keep their top row at the top of texture space, which is what the site's
	// flipped upload gives; an unflipped channel shows the picture upside down. A buffer's
	// image is drawn the same way up, so the same holds for it.
	// Every copy keeps every value, alpha 0 or not: a buffer's and the keyboard's are data, and
	// a picture holds its straight colours (the runner hands them over so, as the site uploads
	// a picture), which the program samples as they are.
	channel.direct = isBuffer && vFlip && image;
	ZelImage sampled = !image ? nullptr
		: channel.direct    ? image
							: ZelImage_makeExactSampledCopy(image, filter, wrap, !vFlip);
	replaceRetained(channel.sampled, sampled);
}

void setUniforms(Pass &pass, ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame,
	ZelReal frameRate, ZelPoint4d mouse, ZelPoint4d date, ZelImageAlpha alpha, bool keepColor, const ZelReal *channelTimes)
{
	ZelShader shader = pass.shader;
	ZelShader_setUniform_ZelPoint3d(shader, "iResolution", ZelPoint3d_make(width, height, 1));
	ZelShader_setUniform_ZelReal(shader, pass.isCurrentForm ? "iTime" : "iGlobalTime", time);
	ZelShader_setUniform_ZelReal(shader, "iTimeDelta", timeDelta);
	ZelShader_setUniform_ZelInteger(shader, "iFrame", frame);
	ZelShader_setUniform_ZelReal(shader, "iFrameRate", frameRate);
	ZelShader_setUniform_ZelPoint4d(shader, "iMouse", mouse);
	ZelShader_setUniform_ZelPoint4d(shader, "iDate", date);
	ZelShader_setUniform_ZelReal(shader, "iSampleRate", 44100);
	ZelShader_setUniform_ZelBoolean(shader, "zelShadertoyKeepAlpha", alpha == ZelImageAlpha_Keep);
	ZelShader_setUniform_ZelBoolean(shader, "zelShadertoyKeepColor", keepColor);
	for (int i = 0; i < zel_image_make_shadertoy_program_channelCount; ++i) {
		const Channel &channel = pass.channels[i];
		ZelImage sampled = channel.sampled;
		ZelShader_setUniform_ZelReal(shader, channelTimeNames[i], channelTimes[i]);
		ZelShader_setUniform_ZelPoint3d(shader, channelResolutionNames[i],
			sampled ? ZelPoint3d_make(sampled->pixelsWide, sampled->pixelsHigh, 1) : ZelPoint3d_make(0, 0, 0));
		if (channel.direct)
			ZelShader_setUniform_ZelImageSampled(shader, channelNames[i], sampled, channel.filter, channel.wrap);
		else
			ZelShader_setUniform_ZelImage(shader, channelNames[i], sampled);
	}
}

void releaseFeedback(zel_image_make_shadertoy_program_Feedback &feedback)
{
	for (ZelImage &image : feedback.images) {
		ZelRelease(image);
		image = nullptr;
	}
	feedback.current = 0;
	feedback.mipmapped = nullptr;
}

// Two images of transparent black, 32-bit float RGBA; false if they could not be made.
bool clearFeedback(Instance *instance, zel_image_make_shadertoy_program_Feedback &feedback, ZelInteger width, ZelInteger height)
{
	releaseFeedback(feedback);
	if (!instance->clear) {
		instance->clear = ZelShader_make("Shadertoy Buffer Clear");
		ZelRetain(instance->clear);
		ZelShader_addSource(instance->clear, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader,
			nullptr, "#version 330\nout vec4 color;\nvoid main()\n{\n\tcolor = vec4(0.0);\n}\n");
	}
	for (ZelImage &image : feedback.images) {
		image = ZelImageRenderer_render(instance->clear, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
			ZelImageColorDepth_32);
		ZelRetain(image);
	}
	return feedback.images[0] && feedback.images[1];
}

// Takes in the keys held down now: a key that was not down before went down with this event.
void updateKeys(Instance *instance, ZelText pressedKeys)
{
	unsigned char down[256] = {};
	const char *text = pressedKeys ? pressedKeys : "";
	while (*text) {
		if (!isdigit(static_cast<unsigned char>(*text))) {
			++text;
			continue;
		}
		char *end = nullptr;
		unsigned long code = strtoul(text, &end, 10);
		text = end;
		if (code < 256)
			down[code] = 255;
	}
	for (int key = 0; key < 256; ++key) {
		unsigned char wentDown = down[key] && !instance->keys[0][key] ? 255 : 0;
		unsigned char toggled = wentDown ? static_cast<unsigned char>(255 - instance->keys[2][key]) : instance->keys[2][key];
		if (down[key] != instance->keys[0][key] || wentDown != instance->keys[1][key] || toggled != instance->keys[2][key])
			instance->keyboardChanged = true;
		instance->keys[0][key] = down[key];
		instance->keys[1][key] = wentDown;
		instance->keys[2][key] = toggled;
	}
}

// The keyboard as an image: row 0 (at the bottom) whether each key is down, row 1 whether it
// went down with this event, row 2 its toggle; the value in every colour, alpha 1.
ZelImage keyboardImage(Instance *instance)
{
	if (instance->keyboard && !instance->keyboardChanged)
		return instance->keyboard;
	auto *pixels = static_cast<unsigned char *>(malloc(256 * 3 * 4));
	if (!pixels)
		abort();
	for (int row = 0; row < 3; ++row)
		for (int key = 0; key < 256; ++key) {
			unsigned char *p = pixels + (row * 256 + key) * 4;
			p[0] = p[1] = p[2] = instance->keys[row][key];
			p[3] = 255;
		}
	replaceRetained(instance->keyboard, ZelImage_makeFromBuffer(pixels, glBgra, 256, 3, ZelImageColorDepth_8, free));
	instance->keyboardChanged = false;
	return instance->keyboard;
}

// Binds the pass's channels to what they read now; each channel's time goes to `times`.
void bindPassChannels(Instance *instance, unsigned int passIndex, const zel_image_make_shadertoy_program_Passes *passes,
	const ZelImage *channels, const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips,
	ZelReal time, ZelReal *times)
{
	Pass &pass = instance->passes[passIndex];
	for (unsigned int c = 0; c < zel_image_make_shadertoy_program_channelCount; ++c) {
		zel_image_make_shadertoy_program_Binding binding{zel_image_make_shadertoy_program_None, ZelImageFilter_Mipmap,
			ZelImageWrapMode_Repeat, true};
		if (passes)
			binding = passes->bindings[passIndex][c];
		else if (passIndex == zel_image_make_shadertoy_program_imagePass)
			binding = {zel_image_make_shadertoy_program_File, filters[c], wraps[c], vFlips[c] != 0};
		ZelImage image = nullptr;
		bool isBuffer = binding.source >= zel_image_make_shadertoy_program_BufferA
			&& binding.source <= zel_image_make_shadertoy_program_BufferD;
		if (binding.source == zel_image_make_shadertoy_program_File)
			image = channels[c];
		else if (binding.source == zel_image_make_shadertoy_program_Keyboard) {
			// Key codes count along the rows as they are, whatever the flip.
			image = keyboardImage(instance);
			binding.vFlip = true;
		}
		else if (isBuffer) {
			// Drawn already this frame if it comes before the pass, else as the frame before left it.
			const auto &feedback = instance->feedback[binding.source - zel_image_make_shadertoy_program_BufferA];
			image = feedback.images[feedback.current];
		}
		// A still image has no time of its own; a buffer runs with the program.
		times[c] = isBuffer ? time : 0;
		Channel &channel = pass.channels[c];
		bindChannel(channel, image, binding.filter, binding.wrap, binding.vFlip, isBuffer);
		// Mipmaps of what the buffer holds now, made once however many channels read them.
		if (channel.direct && channel.filter == ZelImageFilter_Mipmap) {
			auto &feedback = instance->feedback[binding.source - zel_image_make_shadertoy_program_BufferA];
			if (feedback.mipmapped != image) {
				ZelImage_generateMipmaps(image);
				feedback.mipmapped = image;
			}
		}
	}
}

// What the buffers take at a size, besides the output: two images each, a copy for each
// channel that reads a buffer upside down, and the mipmaps (a third more, for both images) of
// a buffer that a channel reads with them. Empty if that is within the budget, else why not.
std::string bufferMemoryError(const Instance *instance, const zel_image_make_shadertoy_program_Passes *passes,
	ZelInteger width, ZelInteger height)
{
	if (!passes)
		return {};
	const uint64_t image = uint64_t(width) * uint64_t(height) * bytesPerBufferPixel;
	unsigned buffers = 0, copies = 0;
	bool mipmapped[zel_image_make_shadertoy_program_bufferCount] = {};
	for (unsigned b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
		buffers += instance->passes[b].shader ? 1 : 0;
	for (unsigned p = 0; p < zel_image_make_shadertoy_program_maxPassCount; ++p) {
		if (!instance->passes[p].shader)
			continue;
		for (const auto &binding : passes->bindings[p]) {
			int b = binding.source - zel_image_make_shadertoy_program_BufferA;
			if (b < 0 || b >= zel_image_make_shadertoy_program_bufferCount || !instance->passes[b].shader)
				continue;
			if (!binding.vFlip)
				++copies;
			else if (binding.filter == ZelImageFilter_Mipmap)
				mipmapped[b] = true;
		}
	}
	uint64_t needed = image * (2 * buffers + copies);
	for (bool withMipmaps : mipmapped)
		needed += withMipmaps ? 2 * image / 3 : 0;
	if (needed <= bufferMemoryBudget)
		return {};
	char text[400];
	snprintf(text, sizeof text, "Buffers of %lld×%lld would need %.1f GiB (%u buffer%s of two 32-bit float images%s%s), "
		"more than the %llu GiB they may take; render a smaller image.", static_cast<long long>(width),
		static_cast<long long>(height), double(needed) / double(uint64_t(1) << 30), buffers, buffers == 1 ? "" : "s",
		copies ? ", and copies for the channels that read them upside down" : "",
		needed > image * (2 * buffers + copies) ? ", with mipmaps" : "",
		static_cast<unsigned long long>(bufferMemoryBudget >> 30));
	return text;
}

// iDate: year, month counted from 0, day, and seconds of the day with their fraction, in
// local time.
ZelPoint4d dateUniform(ZelTime moment)
{
	int64_t year = 0, month = 1, day = 0, hour = 0, minute = 0;
	double second = 0;
	if (!ZelTime_getComponents(moment, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second))
		return ZelPoint4d_make(0, 0, 0, 0);
	return ZelPoint4d_make(static_cast<float>(year), static_cast<float>(month - 1), static_cast<float>(day),
		static_cast<float>(hour * 3600 + minute * 60 + second));
}

}

bool zel_image_make_shadertoy_program__isCurrentForm(const char *source)
{
	return isCurrentForm(source ? source : "");
}

char *zel_image_make_shadertoy_program__makeFragmentSource(const char *source, bool *isCurrentForm)
{
	if (!source)
		return nullptr;
	bool currentForm = true;
	std::string text = makeFragmentSource(source, std::string(), currentForm);
	if (isCurrentForm)
		*isCurrentForm = currentForm;
	return strdup(text.c_str());
}

zel_image_make_shadertoy_program_Source zel_image_make_shadertoy_program__sourceFromText(const char *text)
{
	static const char *const names[] = {"none", "file", "bufferA", "bufferB", "bufferC", "bufferD", "keyboard"};
	for (int i = 0; text && i < static_cast<int>(sizeof names / sizeof names[0]); ++i)
		if (strcmp(text, names[i]) == 0)
			return static_cast<zel_image_make_shadertoy_program_Source>(i);
	return zel_image_make_shadertoy_program_None;
}

Instance *zel_image_make_shadertoy_program__nodeInstanceInit(ZelText shader)
{
	auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
	if (!instance)
		abort();
	ZelRegisterF(instance, free, "zel.image.make.shadertoy.program", __LINE__, __func__, "instance");
	instance->passCount = zel_image_make_shadertoy_program_maxPassCount;
	instance->startDate = ZelTime_getCurrent();
	for (Pass &pass : instance->passes)
		for (Channel &channel : pass.channels) {
			channel.filter = ZelImageFilter_Mipmap;
			channel.wrap = ZelImageWrapMode_Repeat;
			channel.vFlip = true;
		}
	if (shader)
		buildPass(instance->passes[zel_image_make_shadertoy_program_imagePass], shader, nullptr, "Image");
	return instance;
}

void zel_image_make_shadertoy_program__nodeInstanceEvent(Instance **cell, ZelText shader, bool, ZelInteger width,
	ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY,
	ZelReal mouseClickX, ZelReal mouseClickY, ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha,
	const ZelImage *channels, const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips,
	ZelImage *outputImage)
{
	zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(cell, shader, nullptr, width, height, time, timeDelta,
		frame, frameRate, mouseX, mouseY, mouseClickX, mouseClickY, date, colorDepth, alpha, channels, filters, wraps,
		vFlips, outputImage);
}

void zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(Instance **cell, ZelText shader,
	const zel_image_make_shadertoy_program_Passes *passes, ZelInteger width, ZelInteger height, ZelReal time,
	ZelReal timeDelta, ZelInteger frame, ZelReal frameRate, ZelReal mouseX, ZelReal mouseY, ZelReal mouseClickX,
	ZelReal mouseClickY, ZelTime date, ZelImageColorDepth colorDepth, ZelImageAlpha alpha, const ZelImage *channels,
	const ZelImageFilter *filters, const ZelImageWrapMode *wraps, const ZelBoolean *vFlips, ZelImage *outputImage)
{
	Instance *instance = *cell;
	*outputImage = nullptr;
	ZelText common = passes ? passes->common : nullptr;
	updateKeys(instance, passes ? passes->pressedKeys : nullptr);
	bool compiled = true;
	for (unsigned int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b) {
		ZelText text = passes ? passes->buffers[b] : nullptr;
		Pass &pass = instance->passes[b];
		if (text && *text) {
			buildPass(pass, text, common, passNames[b]);
			compiled = compiled && !pass.compileErrors;
		} else {
			clearPass(pass);
			releaseFeedback(instance->feedback[b]);
		}
	}
	Pass &image = instance->passes[zel_image_make_shadertoy_program_imagePass];
	if (shader)
		buildPass(image, shader, common, "Image");
	compiled = compiled && image.shader && !image.compileErrors;

	free(instance->sizeError);
	instance->sizeError = nullptr;
	if (width < 1 || height < 1 || width > maxSize || height > maxSize)
		return;
	if (std::string error = bufferMemoryError(instance, passes, width, height); !error.empty()) {
		// Nothing is drawn at this size; what the buffers held at their own size goes with it.
		ZEL_LOG("%s", error.c_str());
		instance->sizeError = strdup(error.c_str());
		for (auto &feedback : instance->feedback)
			releaseFeedback(feedback);
		for (Pass &pass : instance->passes)
			for (unsigned int c = 0; c < zel_image_make_shadertoy_program_channelCount; ++c) {
				Channel &channel = pass.channels[c];
				replaceRetained(channel.image, ZelImage(nullptr));
				replaceRetained(channel.sampled, ZelImage(nullptr));
				channel.direct = false;
				if (pass.shader)
					ZelShader_setUniform_ZelImage(pass.shader, channelNames[c], nullptr);
			}
		instance->feedbackWide = instance->feedbackHigh = 0;
		return;
	}

	// Buffers start from transparent black at frame 0, at a new size, and when they begin.
	bool restart = frame == 0 || width != instance->feedbackWide || height != instance->feedbackHigh;
	instance->feedbackWide = width;
	instance->feedbackHigh = height;
	for (unsigned int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
		if (instance->passes[b].shader && (restart || !instance->feedback[b].images[0]))
			if (!clearFeedback(instance, instance->feedback[b], width, height))
				return;
	if (!compiled)
		return;

	ZelTime start = std::isnan(date) ? instance->startDate : date;
	ZelPoint4d mouse = ZelPoint4d_make(mouseX, mouseY, mouseClickX, mouseClickY);
	ZelPoint4d day = dateUniform(start + time);
	ZelReal times[zel_image_make_shadertoy_program_channelCount];
	for (unsigned int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b) {
		Pass &pass = instance->passes[b];
		if (!pass.shader)
			continue;
		bindPassChannels(instance, b, passes, channels, filters, wraps, vFlips, time, times);
		setUniforms(pass, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, true, times);
		// Drawn into the image it read the frame before last; the other one stays for readers
		// of the frame before until this one takes its place.
		auto &feedback = instance->feedback[b];
		unsigned int next = 1 - feedback.current;
		if (feedback.mipmapped == feedback.images[next])
			feedback.mipmapped = nullptr;
		if (!ZelImageRenderer_draw_internal(pass.shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
				ZelImageColorDepth_32, false, false, feedback.images[next]->glTextureName))
			return;
		feedback.current = next;
	}
	bindPassChannels(instance, zel_image_make_shadertoy_program_imagePass, passes, channels, filters, wraps, vFlips, time, times);
	setUniforms(image, width, height, time, timeDelta, frame, frameRate, mouse, day, alpha, false, times);
	*outputImage = ZelImageRenderer_render(image.shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height), colorDepth);
}

const char *zel_image_make_shadertoy_program__getSizeError(const Instance *instance)
{
	return instance ? instance->sizeError : nullptr;
}

const char *zel_image_make_shadertoy_program__getCompileErrors(const Instance *instance)
{
	return instance && instance->passCount ? instance->passes[instance->passCount - 1].compileErrors : nullptr;
}

const char *zel_image_make_shadertoy_program__getAllCompileErrors(Instance *instance)
{
	if (!instance)
		return nullptr;
	free(instance->allCompileErrors);
	instance->allCompileErrors = nullptr;
	// Common's issues come up in every pass: each is told once.
	std::vector<std::string> seen;
	std::string text;
	for (const Pass &pass : instance->passes) {
		if (!pass.compileErrors)
			continue;
		std::string all = pass.compileErrors;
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
	if (!text.empty())
		instance->allCompileErrors = strdup(text.c_str());
	return instance->allCompileErrors;
}

void zel_image_make_shadertoy_program__nodeInstanceFini(Instance **cell)
{
	Instance *instance = *cell;
	for (Pass &pass : instance->passes) {
		clearPass(pass);
		for (Channel &channel : pass.channels) {
			ZelRelease(channel.image);
			ZelRelease(channel.sampled);
			channel.image = channel.sampled = nullptr;
		}
	}
	for (auto &feedback : instance->feedback)
		releaseFeedback(feedback);
	ZelRelease(instance->clear);
	instance->clear = nullptr;
	ZelRelease(instance->keyboard);
	instance->keyboard = nullptr;
	free(instance->allCompileErrors);
	instance->allCompileErrors = nullptr;
	free(instance->sizeError);
	instance->sizeError = nullptr;
}
