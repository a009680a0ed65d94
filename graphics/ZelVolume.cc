// graphics/ZelVolume.cc
#include "graphics/ZelVolume.h"

#include "graphics/ZelImageGl.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelLog.h"

namespace zel {

// Uploads a block of texels into a GL_TEXTURE_3D and wraps it in an image that other code can
// recognise, measure and read back. Refusals come before any GL work where the sizes and format
// alone decide them, and inside the GL block where the GPU's limits do. Two fields set here carry
// the state the later functions rely on: the texture target marks the image as a volume, and the
// free-callback context holds sizeZ as a plain number, not an address. The texture itself is only
// sizeY slices deep, so its depth and sizeZ may differ.
ZelImage makeVolumeImage(const VolumeTexels &volume, ZelImageFilter filter, ZelImageWrapMode wrap, std::string *error)
{
	auto fail = [&](std::string why) -> ZelImage {
		if (error)
			*error = std::move(why);
		return nullptr;
	};
	GLenum internalFormat = 0, format = 0;
	switch (volume.channels) {
	case 1: internalFormat = volume.isFloat ? GL_R32F : GL_R8; format = GL_RED; break;
	// Three 8-bit channels leave internalFormat at 0, so they are refused below just like an
	// unlisted channel count.
	case 3: internalFormat = volume.isFloat ? GL_RGB32F : 0; format = GL_RGB; break;
	case 4: internalFormat = volume.isFloat ? GL_RGBA32F : GL_RGBA8; format = GL_RGBA; break;
	default: break;
	}
	if (!internalFormat)
		return fail("a volume of " + std::to_string(volume.channels) + " channels of " +
			(volume.isFloat ? "floats" : "8 bits") + " has no texture format");
	if (!volume.texels || !volume.sizeX || !volume.sizeY || !volume.sizeZ)
		return fail("the volume has no texels");
	// The upload reads sizeY slices from `texels`, so fewer would run past their end: 32×32×16 is
	// refused, while 32×32×64 uses its first 32 slices.
	if (volume.sizeZ < volume.sizeY)
		return fail("the volume is less deep than high, which its texture (as deep as the volume is high) cannot hold");
	uint32_t depth = volume.sizeY;
	unsigned maxLevel = 0;
	// Counts halvings, rounding down: 32 gives 5 and 100 gives 6.
	for (uint32_t x = volume.sizeX; x > 1; x >>= 1)
		++maxLevel;
	ZelImage image = nullptr;
	ZelGlContext_perform([&](ZelGlContext) {
		zel::gl::clearErrors();
		GLint largest = 0;
		glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &largest);
		// Depth needs no test of its own, as it equals sizeY.
		if (volume.sizeX > uint32_t(largest) || volume.sizeY > uint32_t(largest)) {
			fail("the volume is larger than the GPU's largest 3D texture (" + std::to_string(largest) + " a side)");
			return;
		}
		GLuint texture = 0;
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_3D, texture);
		// Rows are tightly packed; at the default alignment of 4, a row of 5 one-byte texels would
		// be read as 8 bytes and skew the volume.
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(volume.sizeX),
			static_cast<GLsizei>(volume.sizeY), static_cast<GLsizei>(depth), 0, format,
			volume.isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE, volume.texels);
		glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
		// Must precede glGenerateMipmap, which stops at this level: a 16×64×64 volume ends at
		// level 4, which is 1×4×4.
		glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(maxLevel));
		glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST
				: filter == ZelImageFilter_Linear ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
		glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST : GL_LINEAR);
		GLint glWrap = wrap == ZelImageWrapMode_ClampEdge ? GL_CLAMP_TO_EDGE
			: wrap == ZelImageWrapMode_MirroredRepeat ? GL_MIRRORED_REPEAT : GL_REPEAT;
		for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
			glTexParameteri(GL_TEXTURE_3D, axis, glWrap);
		if (filter == ZelImageFilter_Mipmap)
			glGenerateMipmap(GL_TEXTURE_3D);
		glBindTexture(GL_TEXTURE_3D, 0);
		// No image owns the texture yet, so the failure paths here must delete it themselves.
		if (ZEL_GL_CHECK("glTexImage3D")) {
			glDeleteTextures(1, &texture);
			fail("the GPU could not make a 3D texture of " + std::to_string(volume.sizeX) + "×" +
				std::to_string(volume.sizeY) + "×" + std::to_string(depth) + " texels");
			return;
		}
		glFlush();
		image = ZelImage_makeClientOwned(texture, internalFormat, volume.sizeX, volume.sizeY, ZelImage_deleteImage,
			reinterpret_cast<void *>(uintptr_t(volume.sizeZ)));
		if (!image) {
			glDeleteTextures(1, &texture);
			fail("the volume could not be made an image");
			return;
		}
		image->glTextureTarget = GL_TEXTURE_3D;
	});
	return image;
}

bool isVolumeImage(ZelImage image)
{
	return image && image->glTextureTarget == GL_TEXTURE_3D;
}

uint32_t volumeSizeZ(ZelImage image)
{
	// The kind is tested first because another image's context need not be a number.
	return isVolumeImage(image) ? uint32_t(reinterpret_cast<uintptr_t>(image->freeCallbackContext)) : 0;
}

std::vector<float> readVolumeTexels(ZelImage volume, uint32_t depth)
{
	std::vector<float> texels;
	if (!volume || volume->glTextureTarget != GL_TEXTURE_3D || !depth)
		return texels;
	texels.resize(size_t(volume->pixelsWide) * volume->pixelsHigh * depth * 4);
	ZelGlContext_perform([&](ZelGlContext) {
		GLint actualDepth = 0;
		glBindTexture(GL_TEXTURE_3D, volume->glTextureName);
		glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &actualDepth);
		// glGetTexImage writes the whole level whatever the buffer holds, so `depth` must match
		// the texture's depth (sizeY, not sizeZ) or nothing is read.
		if (uint32_t(actualDepth) != depth)
			texels.clear();
		else
			glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_FLOAT, texels.data());
		glBindTexture(GL_TEXTURE_3D, 0);
		if (ZEL_GL_CHECK("glGetTexImage"))
			texels.clear();
	});
	return texels;
}

}
