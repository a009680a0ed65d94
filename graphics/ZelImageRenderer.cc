// graphics/ZelImageRenderer.cc
#include "graphics/ZelImageRenderer.h"

#include "platform/ZelGlHooks.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelLog.h"
#include "graphics/ZelImageGl.h"

const char *const ZelImageRenderer__moduleDetails =
	"{ \"title\" : \"ZelImageRenderer\", \"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ "
	"\"ZelImage\", \"ZelImageColorDepth\", \"ZelShader\" ] }";

namespace {

// The pools take sizes as 16-bit values.
constexpr uint32_t maxPixels = 65535;

// Eight four-float entries: first the clip-space corners, then their texture coordinates from byte
// 64 on. Both halves run bottom left, bottom right, top left, top right, the order a triangle
// strip needs to cover the frame.
constexpr GLfloat quadData[32] = {
	-1, -1, 0, 1,
	1, -1, 0, 1,
	-1, 1, 0, 1,
	1, 1, 0, 1,
	0, 0, 0, 0,
	1, 0, 0, 0,
	0, 1, 0, 0,
	1, 1, 0, 0,
};
constexpr GLsizeiptr quadDataSize = sizeof quadData;
// 32 floats of 4 bytes. The draw's stride of 16 and offset of 64 rely on this layout.
static_assert(quadDataSize == 128);

// The quad is already in clip space, so the matrices a vertex shader may ask for must leave it
// unchanged.
constexpr GLfloat unityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct ZelImageRendererGlobal
{
	GLuint outputFramebuffer = 0;
	GLuint vertexArray = 0;
	GLuint quadDataBuffer = 0;
};

// Only touched inside perform blocks, which are serialised.
ZelImageRendererGlobal global;
// Cleared again by ZelImageRenderer_fini, so a later draw rebuilds the objects.
bool globalReady = false;

void finiCallback()
{
	ZelImageRenderer_fini();
}

void ensureGlobal(ZelGlContext context)
{
	if (globalReady)
		return;
	glGenVertexArrays(1, &global.vertexArray);
	glBindVertexArray(global.vertexArray);
	global.quadDataBuffer = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, quadDataSize);
	ZelGlPool_retain(global.quadDataBuffer);
	glBindBuffer(GL_ARRAY_BUFFER, global.quadDataBuffer);
	glBufferSubData(GL_ARRAY_BUFFER, 0, quadDataSize, quadData);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);
	glFlush();
	glGenFramebuffers(1, &global.outputFramebuffer);
	globalReady = true;
	// Released when the composition ends (the runtime runs the hook; a program without one,
	// a test of the graphics types alone, never does).
	zel::glHooks::addCompositionFini(finiCallback);
}

}

namespace {
uint32_t drawInto(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh, ZelImageColorDepth colorDepth,
	bool outputToIOSurface, bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture, float clearAlpha);
}

ZelImageRenderer ZelImageRenderer_make(void)
{
	return nullptr;
}

ZelImage ZelImageRenderer_draw(ZelImageRenderer, ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
	ZelImageColorDepth colorDepth)
{
	return ZelImageRenderer_render(shader, pixelsWide, pixelsHigh, colorDepth);
}

// Draws into a pooled 2D texture and wraps it. The internal format is computed from the same
// arguments as in ZelImageRenderer_draw_internal, so the image records the format its texture was
// taken with.
ZelImage ZelImageRenderer_render(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh, ZelImageColorDepth colorDepth)
{
	if (!pixelsWide || !pixelsHigh)
		return nullptr;
	uint32_t texture = ZelImageRenderer_draw_internal(shader, pixelsWide, pixelsHigh, colorDepth, false, false, 0);
	if (!texture)
		return nullptr;
	return ZelImage_make(texture, ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth), pixelsWide, pixelsHigh);
}

uint32_t ZelImageRenderer_draw_internal(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
	ZelImageColorDepth colorDepth, bool outputToIOSurface, bool outputToGlTextureRectangle,
	uint32_t outputToSpecifiedTexture)
{
	return drawInto(shader, pixelsWide, pixelsHigh, colorDepth, outputToIOSurface, outputToGlTextureRectangle,
		outputToSpecifiedTexture, 0);
}

ZelImage ZelImageRenderer_renderOpaque(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
	ZelImageColorDepth colorDepth)
{
	if (!pixelsWide || !pixelsHigh)
		return nullptr;
	uint32_t texture = drawInto(shader, pixelsWide, pixelsHigh, colorDepth, false, false, 0, 1);
	if (!texture)
		return nullptr;
	return ZelImage_make(texture, ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth), pixelsWide, pixelsHigh);
}

namespace {

uint32_t drawInto(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh, ZelImageColorDepth colorDepth,
	bool outputToIOSurface, bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture, float clearAlpha)
{
	if (!pixelsWide || !pixelsHigh)
		return 0;
	if (pixelsWide > maxPixels || pixelsHigh > maxPixels) {
		ZEL_LOG("Error: %ux%u is larger than an image can be.", pixelsWide, pixelsHigh);
		return 0;
	}
	uint16_t width = static_cast<uint16_t>(pixelsWide), height = static_cast<uint16_t>(pixelsHigh);
	uint32_t result = 0;
	ZelGlContext_perform([&](ZelGlContext context) {
		ensureGlobal(context);
		glViewport(0, 0, width, height);
		GLenum target = outputToIOSurface || outputToGlTextureRectangle ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
		GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);

		GLuint texture = 0;
		ZelIoSurface surface = nullptr;
		if (outputToIOSurface)
			surface = ZelIoSurfacePool_use(context, width, height, &texture);
		else if (outputToSpecifiedTexture)
			texture = outputToSpecifiedTexture;
		else if (outputToGlTextureRectangle) {
			glGenTextures(1, &texture);
			glBindTexture(GL_TEXTURE_RECTANGLE_EXT, texture);
			glTexImage2D(GL_TEXTURE_RECTANGLE_EXT, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA,
				GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
			glTexParameteri(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
			glTexParameteri(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
			glTexParameteri(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
			glTexParameteri(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
			glBindTexture(GL_TEXTURE_RECTANGLE_EXT, 0);
		} else
			texture = ZelGlTexturePool_use(context, internalFormat, width, height, GL_BGRA);
		if (!texture) {
			glFlush();
			return;
		}

		glBindFramebuffer(GL_FRAMEBUFFER, global.outputFramebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);

		auto giveBack = [&] {
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
			glBindFramebuffer(GL_FRAMEBUFFER, 0);
			// A texture the caller specified stays the caller's.
			if (surface)
				ZelIoSurfacePool_disuse(surface);
			else if (outputToSpecifiedTexture)
				return;
			else if (outputToGlTextureRectangle)
				glDeleteTextures(1, &texture);
			else {
				ZelGlTexture_retain(texture, nullptr, nullptr);
				ZelGlTexture_release(internalFormat, width, height, texture, target);
			}
		};

		// A format that can't be rendered to (or a texture that didn't get its storage) would
		// draw nothing and hand back whatever the texture held before.
		if (!ZEL_GL_CHECK_FRAMEBUFFER(GL_FRAMEBUFFER, "the output texture")) {
			giveBack();
			glFlush();
			return;
		}
		// A new target starts transparent black (opaque black for renderOpaque). A texture the caller names is drawn over as it
		// is: a program's buffer keeps what it held where the program discards (the buffer is
		// cleared when it begins, not every frame), and a full-size pass need not pay for
		// clearing it first (at 640×480 in floating point, a fifth of a five-pass frame).
		if (!outputToSpecifiedTexture) {
			glClearColor(0, 0, 0, clearAlpha);
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		}

		int32_t position = -1, textureCoordinate = -1;
		if (!ZelShader_getAttributeLocations(shader, ZelMesh_IndividualTriangles, context, &position, nullptr, nullptr,
				nullptr, &textureCoordinate)) {
			ZEL_LOG("Error: Failed to get attribute locations.");
			giveBack();
			return;
		}
		ZelGlProgram program{0, nullptr};
		if (!ZelShader_activate(shader, ZelMesh_IndividualTriangles, context, &program)) {
			ZEL_LOG("Shader activation failed.");
			giveBack();
			return;
		}

		glBindVertexArray(global.vertexArray);
		for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
			if (GLint location = ZelGlProgram_getUniformLocation(program, name); location != -1)
				glUniformMatrix4fv(location, 1, GL_FALSE, unityMatrix);
		if (GLint location = ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"); location != -1)
			glUniform1i(location, 0);
		if (GLint location = ZelGlProgram_getUniformLocation(program, "aspectRatio"); location != -1)
			glUniform1f(location, static_cast<GLfloat>(width) / static_cast<GLfloat>(height));
		if (GLint location = ZelGlProgram_getUniformLocation(program, "viewportSize"); location != -1)
			glUniform2f(location, width, height);

		glBindBuffer(GL_ARRAY_BUFFER, global.quadDataBuffer);
		// A program without a position attribute draws nothing, but must not enable attribute
		// -1 (GL_INVALID_VALUE).
		if (position != -1) {
			glEnableVertexAttribArray(static_cast<GLuint>(position));
			glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
		}
		if (textureCoordinate != -1) {
			glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
			glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE, 16,
				reinterpret_cast<const void *>(64));
		}
		// Over opaque black the alpha stays the clear's 1: the program's alpha is not written at
		// all. llvmpipe then builds the draw without the alpha channel's writes, which makes the
		// first draw of a program (where it compiles its code) a fifth quicker.
		bool opaque = clearAlpha == 1 && !outputToSpecifiedTexture;
		if (opaque)
			glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
		glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
		if (opaque)
			glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		if (textureCoordinate != -1)
			glDisableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
		if (position != -1)
			glDisableVertexAttribArray(static_cast<GLuint>(position));
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glBindVertexArray(0);
		ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, context);

		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);

		if (surface) {
			result = ZelIoSurfacePool_getId(surface);
			ZelIoSurfacePool_disuse(surface);
		} else
			result = texture;
		glFlush();
	});
	return result;
}

}

void ZelImageRenderer_fini()
{
	ZelGlContext_perform([](ZelGlContext) {
		// Makes a second call, or one before any draw, do nothing.
		if (!globalReady)
			return;
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		ZelGlPool_release(ZelGlPool_ArrayBuffer, quadDataSize, global.quadDataBuffer);
		glDeleteVertexArrays(1, &global.vertexArray);
		glDeleteFramebuffers(1, &global.outputFramebuffer);
		global = ZelImageRendererGlobal{};
		globalReady = false;
	});
}
