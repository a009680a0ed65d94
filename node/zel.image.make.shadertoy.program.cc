// node/zel.image.make.shadertoy.program.cc
#include "node/zel.image.make.shadertoy.program.h"

#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShaderCompileLog.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelHeap.h"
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
	"out vec4 zelShadertoyColor;\n"
	"void main()\n"
	"{\n"
	"\tvec4 color = vec4(0.0, 0.0, 0.0, 1.0);\n"
	"\tmainImage(color, gl_FragCoord.xy);\n"
	"\tfloat alpha = zelShadertoyKeepAlpha ? clamp(color.a, 0.0, 1.0) : 1.0;\n"
	"\tzelShadertoyColor = vec4(color.rgb * alpha, alpha);\n"
	"}\n";

const char *const olderFormFooter =
	"\n"
	"#undef main\n"
	"uniform bool zelShadertoyKeepAlpha;\n"
	"void main()\n"
	"{\n"
	"\tzelShadertoyProgramMain();\n"
	"\tfloat alpha = zelShadertoyKeepAlpha ? clamp(gl_FragColor.a, 0.0, 1.0) : 1.0;\n"
	"\tgl_FragColor = vec4(gl_FragColor.rgb * alpha, alpha);\n"
	"}\n";

const char *const channelNames[4] = {"iChannel0", "iChannel1", "iChannel2", "iChannel3"};
const char *const channelResolutionNames[4] = {"iChannelResolution[0]", "iChannelResolution[1]", "iChannelResolution[2]",
	"iChannelResolution[3]"};
const char *const channelTimeNames[4] = {"iChannelTime[0]", "iChannelTime[1]", "iChannelTime[2]", "iChannelTime[3]"};

constexpr ZelInteger maxSize = 16384;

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

std::string makeFragmentSource(std::string text, bool &currentForm)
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
	std::string extensions;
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

	body = withoutOwnUniforms(body);

	currentForm = isCurrentForm(body);
	std::string header = currentForm ? zel_image_make_shadertoy_program__currentFormHeader
									 : zel_image_make_shadertoy_program__olderFormHeader;
	size_t afterVersion = header.find('\n') + 1;
	header.insert(afterVersion, extensions);
	return header + body + (currentForm ? currentFormFooter : olderFormFooter);
}

template <typename T>
void replaceRetained(T &stored, T value)
{
	ZelRetain(const_cast<void *>(static_cast<const void *>(value)));
	ZelRelease(const_cast<void *>(static_cast<const void *>(stored)));
	stored = value;
}

// "0:8(12): error: …", as Mesa writes a located line, becomes "Line 8: error: …"; other lines
// stay as they are. Scanned by hand: a line may be as long as the longest name in the program.
std::string userFacingLine(const std::string &line)
{
	size_t i = line.find_first_not_of(" \t");
	auto digits = [&](size_t from) {
		size_t to = from;
		while (to < line.size() && isdigit(static_cast<unsigned char>(line[to])))
			++to;
		return to;
	};
	if (i == std::string::npos)
		return line;
	size_t afterSource = digits(i);
	if (afterSource == i || afterSource >= line.size() || line[afterSource] != ':')
		return line;
	size_t afterLine = digits(afterSource + 1);
	if (afterLine == afterSource + 1 || afterLine >= line.size() || line[afterLine] != '(')
		return line;
	size_t afterColumn = digits(afterLine + 1);
	if (line.compare(afterColumn, 2, "):") != 0)
		return line;
	size_t message = line.find_first_not_of(" \t", afterColumn + 2);
	return "Line " + line.substr(afterSource + 1, afterLine - afterSource - 1) + ": "
		+ (message == std::string::npos ? std::string() : line.substr(message));
}

// Compiles the pass's program now, so that what the compiler says can reach the user as
// such, with the lines of the program's file.
void compile(Pass &pass, const char *fragment)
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
			if (!line.empty())
				text += (text.empty() ? "" : "\n") + userFacingLine(line);
			if (end == std::string::npos)
				break;
			start = end + 1;
		}
	}
	if (text.empty())
		text = "The program did not link.";
	pass.compileErrors = strdup(text.c_str());
}

void buildPass(Pass &pass, ZelText source)
{
	// The same text again (a published input passed on with all the others) changes nothing.
	if (pass.shader && pass.source && strcmp(pass.source, source) == 0)
		return;
	replaceRetained(pass.source, source);
	ZelShader shader = ZelShader_make("Shadertoy Program");
	replaceRetained(pass.shader, shader);
	bool currentForm = true;
	char *fragment = zel_image_make_shadertoy_program__makeFragmentSource(source, &currentForm);
	pass.isCurrentForm = currentForm;
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles,
		currentForm ? zel_image_make_shadertoy_program__vertexShader : zel_image_make_shadertoy_program__olderFormVertexShader,
		nullptr, fragment);
	compile(pass, fragment);
	free(fragment);
}

// Brings a channel up to date with the image and settings given: the sampled copy is made
// again only when one of them changed.
void bindChannel(Channel &channel, ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool vFlip)
{
	if (channel.image == image && channel.filter == filter && channel.wrap == wrap && channel.vFlip == vFlip)
		return;
	replaceRetained(channel.image, image);
	channel.filter = filter;
	channel.wrap = wrap;
	channel.vFlip = vFlip;
	// Images keep their top row at the top of texture space, which is what the site's
	// flipped upload gives; an unflipped channel shows the picture upside down.
	replaceRetained(channel.sampled, image ? ZelImage_makeSampledCopy(image, filter, wrap, !vFlip) : nullptr);
}

void setUniforms(Pass &pass, ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame,
	ZelReal frameRate, ZelPoint4d mouse, ZelPoint4d date, ZelImageAlpha alpha)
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
	for (int i = 0; i < zel_image_make_shadertoy_program_channelCount; ++i) {
		ZelImage sampled = pass.channels[i].sampled;
		ZelShader_setUniform_ZelReal(shader, channelTimeNames[i], 0);
		ZelShader_setUniform_ZelPoint3d(shader, channelResolutionNames[i],
			sampled ? ZelPoint3d_make(sampled->pixelsWide, sampled->pixelsHigh, 1) : ZelPoint3d_make(0, 0, 0));
		ZelShader_setUniform_ZelImage(shader, channelNames[i], sampled);
	}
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
	std::string text = makeFragmentSource(source, currentForm);
	if (isCurrentForm)
		*isCurrentForm = currentForm;
	return strdup(text.c_str());
}

Instance *zel_image_make_shadertoy_program__nodeInstanceInit(ZelText shader)
{
	auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
	if (!instance)
		abort();
	ZelRegisterF(instance, free, "zel.image.make.shadertoy.program", __LINE__, __func__, "instance");
	instance->passCount = 1;
	instance->startDate = ZelTime_getCurrent();
	for (Pass &pass : instance->passes)
		for (Channel &channel : pass.channels) {
			channel.filter = ZelImageFilter_Mipmap;
			channel.wrap = ZelImageWrapMode_Repeat;
			channel.vFlip = true;
		}
	if (shader)
		buildPass(instance->passes[instance->passCount - 1], shader);
	return instance;
}

void zel_image_make_shadertoy_program__nodeInstanceEvent(Instance **cell, ZelText shader, bool shaderEvent,
	ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame, ZelReal frameRate,
	ZelReal mouseX, ZelReal mouseY, ZelReal mouseClickX, ZelReal mouseClickY, ZelTime date, ZelImageColorDepth colorDepth,
	ZelImageAlpha alpha, const ZelImage *channels, const ZelImageFilter *filters, const ZelImageWrapMode *wraps,
	const ZelBoolean *vFlips, ZelImage *outputImage)
{
	Instance *instance = *cell;
	Pass &image = instance->passes[instance->passCount - 1];
	if (shader && shaderEvent)
		buildPass(image, shader);

	for (int i = 0; i < zel_image_make_shadertoy_program_channelCount; ++i)
		bindChannel(image.channels[i], channels[i], filters[i], wraps[i], vFlips[i]);

	if (!image.shader || width < 1 || height < 1 || width > maxSize || height > maxSize) {
		*outputImage = nullptr;
		return;
	}
	ZelTime start = std::isnan(date) ? instance->startDate : date;
	setUniforms(image, width, height, time, timeDelta, frame, frameRate,
		ZelPoint4d_make(mouseX, mouseY, mouseClickX, mouseClickY), dateUniform(start + time), alpha);
	*outputImage = ZelImageRenderer_render(image.shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height), colorDepth);
}

const char *zel_image_make_shadertoy_program__getCompileErrors(const Instance *instance)
{
	return instance && instance->passCount ? instance->passes[instance->passCount - 1].compileErrors : nullptr;
}

void zel_image_make_shadertoy_program__nodeInstanceFini(Instance **cell)
{
	Instance *instance = *cell;
	for (Pass &pass : instance->passes) {
		ZelRelease(pass.shader);
		ZelText_release(pass.source);
		free(pass.compileErrors);
		pass.shader = nullptr;
		pass.source = nullptr;
		pass.compileErrors = nullptr;
		for (Channel &channel : pass.channels) {
			ZelRelease(channel.image);
			ZelRelease(channel.sampled);
			channel.image = channel.sampled = nullptr;
		}
	}
}
