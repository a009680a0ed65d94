// graphics/ZelCubeMap.cc
#include "graphics/ZelCubeMap.h"

#include "graphics/ZelImageGl.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelLog.h"

#include <cstring>
#include <vector>

namespace zel {

namespace {

// The objects every face draw uses, made once in the one shared context and kept for the
// process, as the shader's sampler objects are: a framebuffer, and the full-frame quad (the
// image renderer's layout: four positions, then four texture coordinates, as a strip).
struct FaceDrawObjects
{
	// Zero until the objects are made. It is generated last, so a non-zero name also means the
	// other two exist.
	GLuint framebuffer = 0;
	GLuint vertexArray = 0;
	GLuint quadBuffer = 0;
};

// Must run with the GL context current, as it does inside drawCubeMapFace's perform block. The
// first call makes the objects and later calls only return them.
const FaceDrawObjects &faceDrawObjects()
{
	static FaceDrawObjects objects;
	if (!objects.framebuffer) {
		// Four floats per vertex, so the positions fill bytes 0 to 63 and the texture coordinates
		// start at byte 64. The attribute pointers in drawCubeMapFace rely on this layout.
		static const float quad[32] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,
			0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
		glGenVertexArrays(1, &objects.vertexArray);
		glGenBuffers(1, &objects.quadBuffer);
		glBindBuffer(GL_ARRAY_BUFFER, objects.quadBuffer);
		glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glGenFramebuffers(1, &objects.framebuffer);
	}
	return objects;
}

// Acts on whichever cube map is bound, so the caller binds first.
void setFilter(ZelImageFilter filter)
{
	// Any filter but nearest and linear reads mipmap levels. Such a texture is incomplete in GL
	// until those levels exist, which is why makeCube generates them for the mipmap filter.
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST
			: filter == ZelImageFilter_Linear ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST : GL_LINEAR);
	// Seamless lookups ignore the wrap; clamped to the edge it is the same where they do not.
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

// A cube-map texture of six faces from `pixels` (each face's bytes, or null for none), as an
// image. Inside a perform block.
ZelImage makeCube(GLenum internalFormat, GLenum format, GLenum type, uint32_t size,
	const std::array<const void *, 6> &pixels, ZelImageFilter filter, std::string *error)
{
	// What WebGL2 gives every cube map: filtering across a face's edge reads the next face.
	// Context state, and this context is the one every pass draws with.
	glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
	// GL keeps an error until it is read, so one left by earlier work would make the check below
	// reject a good texture.
	zel::gl::clearErrors();
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	// GL numbers the six face targets consecutively in the order +X, -X, +Y, -Y, +Z, -Z, so adding
	// the index selects the face.
	for (unsigned face = 0; face < 6; ++face)
		glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(internalFormat),
			static_cast<GLsizei>(size), static_cast<GLsizei>(size), 0, format, type, pixels[face]);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	setFilter(filter);
	// Has to follow the loop: GL builds mipmaps only for a cube whose six base faces are all
	// defined with matching size and format.
	if (filter == ZelImageFilter_Mipmap)
		glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	if (ZEL_GL_CHECK("glTexImage2D")) {
		glDeleteTextures(1, &texture);
		if (error)
			*error = "the GPU could not make a cube map of " + std::to_string(size) + "×" + std::to_string(size) +
				" faces";
		return nullptr;
	}
	glFlush();
	ZelImage image = ZelImage_makeClientOwned(texture, internalFormat, size, size, ZelImage_deleteImage, nullptr);
	// Without an image nothing owns the texture, so it is deleted here.
	if (!image) {
		glDeleteTextures(1, &texture);
		if (error)
			*error = "the cube map could not be made an image";
		return nullptr;
	}
	// This target is what isCube tests, and so what lets the other functions here accept the
	// image.
	image->glTextureTarget = GL_TEXTURE_CUBE_MAP;
	return image;
}

// Runs before any buffer is sized or GL is called, so a zero or oversized face costs no
// allocation. The error text is optional.
bool sizeAllowed(uint32_t size, std::string *error)
{
	if (size != 0 && size <= maxCubeFaceSize)
		return true;
	if (error)
		*error = "a cube map's face is " + std::to_string(size) + " pixels wide; it must be 1 to " +
			std::to_string(maxCubeFaceSize);
	return false;
}

bool isCube(ZelImage cube)
{
	return cube && cube->glTextureTarget == GL_TEXTURE_CUBE_MAP;
}

}

// Turning every side face upside down also exchanges the top and bottom of the cube, so +Y (2)
// takes file 3 and -Y (3) takes file 2. The other faces keep their own file.
unsigned cubeFileForFace(unsigned face, bool vflip)
{
	if (vflip && face == 2)
		return 3;
	if (vflip && face == 3)
		return 2;
	return face;
}

// Each file must hold size × size pixels of four bytes, with no padding between rows. Returns
// null, with the reason in error if given, when the size is out of range, a file is missing or GL
// fails.
ZelImage makeCubeMapImage(const std::array<const uint8_t *, 6> &files, uint32_t size, bool vflip,
	ZelImageFilter filter, std::string *error)
{
	if (!sizeAllowed(size, error))
		return nullptr;
	for (unsigned i = 0; i < 6; ++i)
		if (!files[i]) {
			if (error)
				*error = "the cube map lacks face " + std::to_string(i);
			return nullptr;
		}
	size_t rowBytes = size_t(size) * 4;
	// Flipped faces are uploaded last row first: reversed here, since GL takes rows as given.
	std::vector<std::vector<uint8_t>> reversed(vflip ? 6 : 0);
	std::array<const void *, 6> pixels{};
	for (unsigned face = 0; face < 6; ++face) {
		const uint8_t *file = files[cubeFileForFace(face, vflip)];
		if (!vflip) {
			pixels[face] = file;
			continue;
		}
		// With size 4 a row is 16 bytes, so row 0 is copied from byte 48 of the file, its last
		// row.
		reversed[face].resize(rowBytes * size);
		for (uint32_t row = 0; row < size; ++row)
			std::memcpy(reversed[face].data() + row * rowBytes, file + (size - 1 - row) * rowBytes, rowBytes);
		pixels[face] = reversed[face].data();
	}
	ZelImage image = nullptr;
	ZelGlContext_perform([&](ZelGlContext) {
		image = makeCube(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, size, pixels, filter, error);
	});
	return image;
}

ZelImage makeFloatCubeMapImage(uint32_t size, std::string *error)
{
	if (!sizeAllowed(size, error))
		return nullptr;
	// Zero-filled storage: GL leaves a texture made without pixels undefined, and a pass that
	// reads itself must first see transparent black.
	std::vector<uint16_t> zeros(size_t(size) * size * 4, 0);
	std::array<const void *, 6> pixels;
	// All six faces can share one block, because GL copies the pixels during each upload. Four
	// 16-bit halves per pixel match GL_HALF_FLOAT, and zero bits are 0.0.
	pixels.fill(zeros.data());
	ZelImage image = nullptr;
	ZelGlContext_perform([&](ZelGlContext) {
		image = makeCube(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, size, pixels, ZelImageFilter_Linear, error);
	});
	return image;
}

// Draws the shader over the whole of one face's base level. Returns true only if the draw was
// issued; mipmap levels are not updated, which generateCubeMapMipmaps does separately.
bool drawCubeMapFace(ZelShader shader, ZelImage cube, unsigned face)
{
	if (!shader || !isCube(cube) || face >= 6) {
		ZEL_LOG("Error: no shader, no cube map, or face %u is not one of the six.", face);
		return false;
	}
	bool drawn = false;
	ZelGlContext_perform([&](ZelGlContext context) {
		glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
		const FaceDrawObjects &objects = faceDrawObjects();
		GLsizei size = static_cast<GLsizei>(cube->pixelsWide);
		glViewport(0, 0, size, size);
		glBindFramebuffer(GL_FRAMEBUFFER, objects.framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
			cube->glTextureName, 0);
		// Every exit from here on must call this. The framebuffer outlives the draw, and a face
		// left attached would keep its texture's storage alive after the image is deleted.
		auto detach = [&] {
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0);
			glBindFramebuffer(GL_FRAMEBUFFER, 0);
		};
		if (!ZEL_GL_CHECK_FRAMEBUFFER(GL_FRAMEBUFFER, "the cube map's face")) {
			detach();
			return;
		}
		// A location still at -1 means the shader has no such attribute, and its array is then
		// skipped below.
		int32_t position = -1, textureCoordinate = -1;
		if (!ZelShader_getAttributeLocations(shader, ZelMesh_IndividualTriangles, context, &position, nullptr, nullptr,
				nullptr, &textureCoordinate)) {
			ZEL_LOG("Error: Failed to get attribute locations.");
			detach();
			return;
		}
		// Activation comes before the uniforms because glUniform calls write to the program in
		// use.
		ZelGlProgram program{0, nullptr};
		if (!ZelShader_activate(shader, ZelMesh_IndividualTriangles, context, &program)) {
			ZEL_LOG("Shader activation failed.");
			detach();
			return;
		}
		// Identity matrices leave the quad's corners at -1 and 1, which are the edges of the
		// viewport.
		static const GLfloat unity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
			if (GLint location = ZelGlProgram_getUniformLocation(program, name); location != -1)
				glUniformMatrix4fv(location, 1, GL_FALSE, unity);
		// A program keeps its uniforms between draws, so a value set by an earlier use has to be
		// overwritten.
		if (GLint location = ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"); location != -1)
			glUniform1i(location, 0);
		glBindVertexArray(objects.vertexArray);
		glBindBuffer(GL_ARRAY_BUFFER, objects.quadBuffer);
		if (position != -1) {
			glEnableVertexAttribArray(static_cast<GLuint>(position));
			glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
		}
		if (textureCoordinate != -1) {
			glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
			glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE, 16,
				reinterpret_cast<const void *>(64));
		}
		glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
		// The vertex array remembers enabled attributes, and the next shader may use other
		// locations, so none are left on.
		if (textureCoordinate != -1)
			glDisableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
		if (position != -1)
			glDisableVertexAttribArray(static_cast<GLuint>(position));
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glBindVertexArray(0);
		ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, context);
		detach();
		glFlush();
		drawn = true;
	});
	return drawn;
}

bool isCubeMapImage(ZelImage image)
{
	return isCube(image);
}

bool isFloatCubeMapImage(ZelImage image)
{
	return isCube(image) && image->glInternalFormat == GL_RGBA16F;
}

// Call after drawing to the faces, since the smaller levels are computed from the base level as it
// stands. The texture's filter is not changed.
void generateCubeMapMipmaps(ZelImage cube)
{
	if (!isCube(cube))
		return;
	ZelGlContext_perform([&](ZelGlContext) {
		glBindTexture(GL_TEXTURE_CUBE_MAP, cube->glTextureName);
		glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
		ZEL_GL_CHECK("glGenerateMipmap");
		glFlush();
	});
}

// Gives four floats per pixel for each face in GL's order, whatever the stored format; an 8-bit
// 255 reads as 1.0. All six vectors are empty if the image is no cube map or the read fails.
std::array<std::vector<float>, 6> readCubeMapFaces(ZelImage cube)
{
	std::array<std::vector<float>, 6> faces;
	if (!isCube(cube))
		return faces;
	size_t floats = size_t(cube->pixelsWide) * cube->pixelsHigh * 4;
	ZelGlContext_perform([&](ZelGlContext) {
		glBindTexture(GL_TEXTURE_CUBE_MAP, cube->glTextureName);
		for (unsigned face = 0; face < 6; ++face) {
			faces[face].resize(floats);
			glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_FLOAT, faces[face].data());
		}
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
		if (ZEL_GL_CHECK("glGetTexImage"))
			faces = {};
	});
	return faces;
}

// A full mipmap chain adds a quarter, a sixteenth and so on, which stays under a third. For size 4
// at 4 bytes the base is 384 and the result 512, just above the exact 504. Widening before
// multiplying avoids 32-bit overflow.
uint64_t cubeMapBytes(uint32_t size, uint32_t bytesPerPixel, bool mipmaps)
{
	uint64_t bytes = uint64_t(size) * size * bytesPerPixel * 6;
	return mipmaps ? bytes + bytes / 3 : bytes;
}

}
