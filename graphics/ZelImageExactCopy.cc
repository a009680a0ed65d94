// graphics/ZelImageExactCopy.cc
#include "graphics/ZelImageExactCopy.h"

#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageGl.h"
#include "graphics/ZelShader.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelHeap.h"

namespace {

// Copies a 2D texture through a shader that fetches one source texel for each output pixel. Both
// public functions go through copy() and differ only in whether green and blue are zeroed and
// alpha set to 1. ZelImage_drawSampledCopy_internal then draws into a new texture and gives it the
// filter and wrap settings.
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
	"uniform bool redOnly;\n"
	"out vec4 color;\n"
	"void main()\n"
	"{\n"
	"\tivec2 at = ivec2(gl_FragCoord.xy);\n"
	"\tif (flip)\n"
	"\t\tat.y = textureSize(source, 0).y - 1 - at.y;\n"
	"\tcolor = texelFetch(source, at, 0);\n"
	"\tif (redOnly)\n"
	"\t\tcolor = vec4(color.r, 0.0, 0.0, 1.0);\n"
	"}\n";

}

namespace {

ZelImage copy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip, bool redOnly)
{
	if (!image || image->glTextureTarget != GL_TEXTURE_2D)
		return nullptr;
	ZelShader shader = ZelShader_make("Exact Copy");
	// ZelImage_drawSampledCopy_internal releases this reference, so nothing is released here; a
	// return added between the two would leak the shader.
	ZelRetain(shader);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, vertexShader, nullptr, fragmentShader);
	ZelShader_setUniform_ZelImage(shader, "source", image);
	// With flip set, an image 4 pixels high has its output row 0 fetched from row 4 - 1 - 0 = 3.
	ZelShader_setUniform_ZelBoolean(shader, "flip", flip);
	ZelShader_setUniform_ZelBoolean(shader, "redOnly", redOnly);

	return ZelImage_drawSampledCopy_internal(shader, image, filter, wrap);
}

}

ZelImage ZelImage_makeExactSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip)
{
	return copy(image, filter, wrap, flip, false);
}

ZelImage ZelImage_makeRedSampledCopy(ZelImage image, ZelImageFilter filter, ZelImageWrapMode wrap, bool flip)
{
	return copy(image, filter, wrap, flip, true);
}
