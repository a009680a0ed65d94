// graphics/ZelImageFilter.cc
#include "graphics/ZelImageFilter.h"

#include "values/ZelListImpl.h"

#include "graphics/ZelImageGl.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"

#include <json-c/json.h>

#include <cstring>

// Names the sampling filters for JSON and menus, and makes copies of images that carry a filter
// and wrap mode of their own. A copy picks a shader for the source's texture target, draws it into
// a fresh 2D texture, sets the sampler state and wraps the texture in an image that owns it. The
// drawing half is shared with the exact copy, which brings its own shader. Mipmaps can also be
// generated in place for an existing image.
const char *const ZelImageFilter__moduleDetails =
	"{ \"title\" : \"Image Filter\", \"description\" : \"How an image is sampled between and across its pixels.\", "
	"\"keywords\" : [ \"nearest\", \"linear\", \"mipmap\", \"sampler\" ], \"version\" : \"1.0.0\", "
	"\"dependencies\" : [ \"ZelList_ZelImageFilter\" ] }";

namespace {

struct FilterName
{
	const char *json;
	const char *summary;
};

// Indexed by the filter's value, so the order must follow the enumeration; isKnown guards the
// lookups that take a value from outside.
const FilterName filterNames[] = {
	{"nearest", "Nearest"},
	{"linear", "Linear"},
	{"mipmap", "Mipmap"},
};

bool isKnown(ZelImageFilter value)
{
	return value >= ZelImageFilter_Nearest && value <= ZelImageFilter_Mipmap;
}

GLint glWrap(ZelImageWrapMode wrap)
{
	switch (wrap) {
	case ZelImageWrapMode_ClampEdge: return GL_CLAMP_TO_EDGE;
	case ZelImageWrapMode_Repeat: return GL_REPEAT;
	case ZelImageWrapMode_MirroredRepeat: return GL_MIRRORED_REPEAT;
	// Wrap modes not named above, including values outside the enumeration, clamp to the border.
	default: return GL_CLAMP_TO_BORDER;
	}
}

// The two texture targets need different samplers, hence a shader for each. The result is not
// retained here; the caller does that before drawing.
ZelShader copyShader(ZelImage image, bool flip)
{
	if (image->glTextureTarget == GL_TEXTURE_2D)
		return ZelShader_makeUnlitAlphaPassthruImageShader(image, flip);
	if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_EXT)
		return ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
	ZEL_LOG("Error: can't sample an image of texture target %llu.", static_cast<unsigned long long>(image->glTextureTarget));
	return nullptr;
}

}

ZelImageFilter ZelImageFilter_makeFromJson(json_object *js)
{
	if (json_object_is_type(js, json_type_string)) {
		const char *text = json_object_get_string(js);
		for (int value = ZelImageFilter_Nearest; value <= ZelImageFilter_Mipmap; ++value)
			if (strcmp(text, filterNames[value].json) == 0)
				return static_cast<ZelImageFilter>(value);
	}
	// Mipmap is the fallback for null, for a non-string and for an unknown name.
	return ZelImageFilter_Mipmap;
}

json_object *ZelImageFilter_getJson(ZelImageFilter value)
{
	return json_object_new_string(isKnown(value) ? filterNames[value].json : "");
}

char *ZelImageFilter_getSummary(ZelImageFilter value)
{
	return strdup(isKnown(value) ? filterNames[value].summary : "");
}

ZelImageFilter ZelImageFilter_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelImageFilter value = ZelImageFilter_makeFromJson(js);
	json_object_put(js);
	return value;
}

char *ZelImageFilter_getString(ZelImageFilter value)
{
	json_object *js = ZelImageFilter_getJson(value);
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

void ZelImageFilter_retain(ZelImageFilter)
{
}

void ZelImageFilter_release(ZelImageFilter)
{
}

bool ZelImageFilter_areEqual(ZelImageFilter a, ZelImageFilter b)
{
	return a == b;
}

bool ZelImageFilter_isLessThan(ZelImageFilter a, ZelImageFilter b)
{
	return a < b;
}

ZelImage ZelImage_makeSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip)
{
	if (!image)
		return nullptr;
	ZelShader shader = copyShader(image, flip);
	if (!shader)
		return nullptr;
	// ZelImage_drawSampledCopy_internal uses up this reference.
	ZelRetain(shader);

	return ZelImage_drawSampledCopy_internal(shader, image, filter, wrap);
}

// Takes over one reference to the shader, so the caller must retain it first and not release it
// afterwards. The image must not be null, as its size is read at once.
ZelImage ZelImage_drawSampledCopy_internal(ZelShader shader, ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap)
{
	const auto width = static_cast<GLsizei>(image->pixelsWide);
	const auto height = static_cast<GLsizei>(image->pixelsHigh);
	const ZelImageColorDepth depth = ZelImage_getColorDepth(image);
	// The copy has four channels whatever the source has. The depth follows the source, so
	// floating-point images keep their range.
	const uint32_t internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, depth);
	GLuint texture = 0;
	ZelGlContext_perform([&](ZelGlContext) {
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		// Passing null reserves storage without filling it; the draw below writes the pixels. The
		// texture is unbound afterwards so that the binding doesn't leak into later drawing.
		glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA,
			depth == ZelImageColorDepth_8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
		glBindTexture(GL_TEXTURE_2D, 0);
	});
	bool drawn = ZelImageRenderer_draw_internal(shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
		depth, false, false, texture) != 0;
	// The shader is done with here, before the outcome is looked at, so both paths release it.
	ZelRelease(shader);

	ZelGlContext_perform([&](ZelGlContext) {
		if (!drawn) {
			// No image owns the texture yet, so a failed draw has to delete it here.
			glDeleteTextures(1, &texture);
			return;
		}
		glBindTexture(GL_TEXTURE_2D, texture);
		// GL's default minifying filter expects mipmaps, so a texture without them would be
		// incomplete unless this is set.
		GLint minFilter = filter == ZelImageFilter_Nearest ? GL_NEAREST
			: filter == ZelImageFilter_Linear             ? GL_LINEAR
														  : GL_LINEAR_MIPMAP_LINEAR;
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
		// Mipmaps only serve shrinking, so the mipmap filter magnifies linearly.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST : GL_LINEAR);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glWrap(wrap));
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glWrap(wrap));
		// The smaller levels are computed from the full-size one, so this must come after the
		// draw.
		if (filter == ZelImageFilter_Mipmap)
			glGenerateMipmap(GL_TEXTURE_2D);
		glBindTexture(GL_TEXTURE_2D, 0);
		// Submits the commands, so that other contexts sharing the texture can see the finished
		// copy.
		glFlush();
	});
	if (!drawn)
		return nullptr;
	// From here on the image owns the texture and disposes of it through ZelImage_deleteImage.
	return ZelImage_makeClientOwned(texture, internalFormat, image->pixelsWide, image->pixelsHigh, ZelImage_deleteImage, nullptr);
}

void ZelImage_generateMipmaps(ZelImage image)
{
	// Rectangle textures have no mipmap levels, so they are left alone, as is a null image.
	if (!image || image->glTextureTarget != GL_TEXTURE_2D)
		return;
	ZelGlContext_perform([&](ZelGlContext) {
		glBindTexture(GL_TEXTURE_2D, image->glTextureName);
		// Changes the image's own texture and leaves its minifying filter as it was, so the levels
		// show only if that filter reads mipmaps. After a change to the pixels they must be
		// generated again.
		glGenerateMipmap(GL_TEXTURE_2D);
		glBindTexture(GL_TEXTURE_2D, 0);
		glFlush();
	});
}

ZelList_ZelImageFilter ZelImageFilter_getAllowedValues(void)
{
	ZelList_ZelImageFilter list = ZelListCreate_ZelImageFilter();
	// Counting from first to last relies on the filters having consecutive values.
	for (int value = ZelImageFilter_Nearest; value <= ZelImageFilter_Mipmap; ++value)
		ZelListAppendValue_ZelImageFilter(list, static_cast<ZelImageFilter>(value));
	return list;
}

ZEL_LIST_DEFINE_ORDERED(ZelImageFilter, false)
