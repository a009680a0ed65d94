// graphics/ZelImageExactCopy.cc
#include "graphics/ZelImageExactCopy.h"

#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageGl.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShader.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelHeap.h"

namespace {

const char *const vertexShader =
	"#version 330\n"
	"in vec4 position;\n"
	"void main()\n"
	"{\n"
	"\tgl_Position = position;\n"
	"}\n";

// Texel for texel: no filtering, no blending, nothing discarded.
const char *const fragmentShader =
	"#version 330\n"
	"uniform sampler2D source;\n"
	"uniform bool flip;\n"
	"out vec4 color;\n"
	"void main()\n"
	"{\n"
	"\tivec2 at = ivec2(gl_FragCoord.xy);\n"
	"\tif (flip)\n"
	"\t\tat.y = textureSize(source, 0).y - 1 - at.y;\n"
	"\tcolor = texelFetch(source, at, 0);\n"
	"}\n";

GLint glWrap(ZelImageWrapMode wrap)
{
	switch (wrap) {
	case ZelImageWrapMode_ClampEdge: return GL_CLAMP_TO_EDGE;
	case ZelImageWrapMode_Repeat: return GL_REPEAT;
	case ZelImageWrapMode_MirroredRepeat: return GL_MIRRORED_REPEAT;
	default: return GL_CLAMP_TO_BORDER;
	}
}

}

ZelImage ZelImage_makeExactSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip)
{
	if (!image || image->glTextureTarget != GL_TEXTURE_2D)
		return nullptr;
	ZelShader shader = ZelShader_make("Exact Copy");
	ZelRetain(shader);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, vertexShader, nullptr, fragmentShader);
	ZelShader_setUniform_ZelImage(shader, "source", image);
	ZelShader_setUniform_ZelBoolean(shader, "flip", flip);

	const auto width = static_cast<GLsizei>(image->pixelsWide);
	const auto height = static_cast<GLsizei>(image->pixelsHigh);
	const ZelImageColorDepth depth = ZelImage_getColorDepth(image);
	const uint32_t internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, depth);
	GLuint texture = 0;
	ZelGlContext_perform([&](ZelGlContext) {
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA,
			depth == ZelImageColorDepth_8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
		glBindTexture(GL_TEXTURE_2D, 0);
	});
	bool drawn = ZelImageRenderer_draw_internal(shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth,
					 false, false, texture) != 0;
	ZelRelease(shader);

	ZelGlContext_perform([&](ZelGlContext) {
		if (!drawn) {
			glDeleteTextures(1, &texture);
			return;
		}
		glBindTexture(GL_TEXTURE_2D, texture);
		GLint minFilter = filter == ZelImageFilter_Nearest ? GL_NEAREST
			: filter == ZelImageFilter_Linear             ? GL_LINEAR
														  : GL_LINEAR_MIPMAP_LINEAR;
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST : GL_LINEAR);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glWrap(wrap));
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glWrap(wrap));
		if (filter == ZelImageFilter_Mipmap)
			glGenerateMipmap(GL_TEXTURE_2D);
		glBindTexture(GL_TEXTURE_2D, 0);
		glFlush();
	});
	if (!drawn)
		return nullptr;
	return ZelImage_makeClientOwned(texture, internalFormat, image->pixelsWide, image->pixelsHigh, ZelImage_deleteImage, nullptr);
}
