// graphics/ZelShaderImageMacros.cc: the image macros of shader sources (IMG_PIXEL, IMG_NORM_PIXEL,
// IMG_THIS_PIXEL, IMG_THIS_NORM_PIXEL, IMG_SIZE) and the placeholder declarations of image
// inputs. GLSL samples 2D and rectangle textures through different sampler types and calls,
// so each stage is rewritten, just before it is compiled, for the targets of the images that
// the shader's uniforms hold then. The sampling functions the rewrite calls are in the GLSL
// library ZelGlslImageMacros.
#include "graphics/ZelShader.h"

#include "platform/ZelLog.h"
#include "graphics/ZelImageGl.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

void reportSyntaxError(const char *macroName, const char *expected, ZelShaderFile::Stage stage, ZelShaderIssues *issues)
{
	if (issues)
		issues->addIssue(stage, ZelShaderIssues::NoLine,
			std::string("Syntax error in ") + macroName + ": expected '" + expected + "'.");
	else
		ZEL_LOG("Syntax error in %s: expected '%s'.", macroName, expected);
}

void reportUnknownImage(const std::string &name, ZelShaderFile::Stage stage, ZelShaderIssues *issues)
{
	if (issues)
		issues->addIssue(stage, ZelShaderIssues::NoLine, "Unknown image \"" + name + "\".");
	else
		ZEL_LOG("Unknown image \"%s\".", name.c_str());
}

bool isIdentifierCharacter(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The placeholder of the whole name: that of "img" is not the start of that of "img2".
size_t findPlaceholder(const std::string &source, const std::string &placeholder)
{
	size_t found = 0;
	while ((found = source.find(placeholder, found)) != std::string::npos) {
		size_t end = found + placeholder.size();
		if (end >= source.size() || !isIdentifierCharacter(source[end]))
			return found;
		++found;
	}
	return std::string::npos;
}

// IMG_SIZE(N) reads the size companion directly; it needs no sampler.
void replaceImageSizes(std::string &source)
{
	const std::string macro = "IMG_SIZE(";
	size_t position = 0;
	while ((position = source.find(macro, position)) != std::string::npos) {
		size_t close = source.find(')', position + macro.size());
		if (close == std::string::npos)
			break;
		std::string name = source.substr(position + macro.size(), close - position - macro.size());
		std::string replacement = "_" + name + "_imgSize";
		source.replace(position, close + 1 - position, replacement);
		// Past the replacement, so that a name that itself contains the macro can't loop.
		position += replacement.size();
	}
}

}

namespace {

void replaceImageMacro(ZelShader shader, std::string &source, std::map<std::string, uint32_t> &imageTargets,
	const char *macroName, bool appendsCoordinate, const char *name2D, const char *nameRect, ZelShaderFile::Stage stage,
	ZelShaderIssues *issues)
{
	const size_t macroLength = strlen(macroName);
	size_t position = 0;
	while ((position = source.find(macroName, position)) != std::string::npos) {
		size_t open = position + macroLength;
		while (open < source.size() && isspace(static_cast<unsigned char>(source[open])))
			++open;
		if (open >= source.size() || source[open] != '(') {
			reportSyntaxError(macroName, "(", stage, issues);
			position += macroLength;
			continue;
		}
		size_t nameEnd = source.find(appendsCoordinate ? ')' : ',', open + 1);
		if (nameEnd == std::string::npos) {
			// An unclosed argument list: leave it for the compiler to point at.
			reportSyntaxError(macroName, appendsCoordinate ? ")" : ",", stage, issues);
			position += macroLength;
			continue;
		}
		std::string name = source.substr(open + 1, nameEnd - open - 1);
		if (appendsCoordinate)
			source.insert(nameEnd, ", isf_FragNormCoord");
		else
			source.insert(nameEnd, ", _" + name + "_imgRect, _" + name + "_imgSize, _" + name + "_flip");

		uint32_t target = zel::heldShaderImageTarget(shader, name.c_str());
		if (target != GL_TEXTURE_RECTANGLE_EXT)
			target = GL_TEXTURE_2D;
		source.replace(position, macroLength, target == GL_TEXTURE_RECTANGLE_EXT ? nameRect : name2D);
		imageTargets.emplace(name, target);
		position += macroLength;
	}
}

// The C form of a text that the rewrite may change: replaced only when it did change.
void replaceText(char **source, const std::string &rewritten)
{
	if (rewritten == *source)
		return;
	char *copy = strdup(rewritten.c_str());
	if (!copy)
		return;
	free(*source);
	*source = copy;
}

}

void zel::replaceImageMacros(ZelShader shader, std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues)
{
	std::map<std::string, uint32_t> imageTargets;
	replaceImageMacro(shader, source, imageTargets, "IMG_PIXEL", false, "VVSAMPLER_2DBYPIXEL",
		"VVSAMPLER_2DRECTBYPIXEL", stage, issues);
	replaceImageMacro(shader, source, imageTargets, "IMG_NORM_PIXEL", false, "VVSAMPLER_2DBYNORM",
		"VVSAMPLER_2DRECTBYNORM", stage, issues);
	replaceImageMacro(shader, source, imageTargets, "IMG_THIS_PIXEL", true, "texture2D", "texture2DRect",
		stage, issues);
	replaceImageMacro(shader, source, imageTargets, "IMG_THIS_NORM_PIXEL", true, "texture2D",
		"texture2DRect", stage, issues);
	replaceImageSizes(source);

	for (const auto &[name, target] : imageTargets) {
		std::string placeholder = "//uniform ZelImage " + name;
		size_t found = findPlaceholder(source, placeholder);
		if (found == std::string::npos) {
			reportUnknownImage(name, stage, issues);
			continue;
		}
		source.replace(found, placeholder.size(),
			std::string("uniform ") + (target == GL_TEXTURE_RECTANGLE_EXT ? "sampler2DRect" : "sampler2D") + " " + name);
	}
}

void ZelShader_replaceImageMacros(ZelShader shader, char **source, ZelShaderFile::Stage stage, ZelShaderIssues *issues)
{
	if (!source || !*source)
		return;
	std::string text = *source;
	zel::replaceImageMacros(shader, text, stage, issues);
	replaceText(source, text);
}

void ZelShader_replaceImageMacro(ZelShader shader, char **source, json_object *imageTargets, const char *macroName,
	bool appendsCoordinate, const char *name2D, const char *nameRect, ZelShaderFile::Stage stage,
	ZelShaderIssues *issues)
{
	if (!source || !*source || !macroName || !*macroName || !name2D || !nameRect)
		return;
	std::map<std::string, uint32_t> targets;
	std::string text = *source;
	replaceImageMacro(shader, text, targets, macroName, appendsCoordinate, name2D, nameRect, stage, issues);
	replaceText(source, text);
	if (!json_object_is_type(imageTargets, json_type_object))
		return;
	for (const auto &[name, target] : targets)
		if (!json_object_object_get_ex(imageTargets, name.c_str(), nullptr))
			json_object_object_add(imageTargets, name.c_str(), json_object_new_int64(target));
}
