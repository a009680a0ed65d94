// bench/RawEgl.cc
#include "bench/RawEgl.h"

#include "composition/glimra.h"

// Renders one fragment program offscreen through plain EGL and OpenGL 2.1, with no window and no
// EGL surface. The constructor does the one-off work: context, program, quad, and the still empty
// texture and framebuffer names. draw() gives the texture its size through resize(), sets the two
// uniforms and draws; readBack() copies that framebuffer out, so it needs a draw() of the same
// size first. writePng() uses no GL and takes the pixel layout that readBack() yields.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace zel::bench {

namespace {

// The same header the Shadertoy node puts before a program, so both sides compile the same text.
const char *const shadertoyHeader = "#version 120\n"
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
									"#line 0\n";

// The quad's corners are already clip coordinates, so they pass through without a matrix.
const char *const vertexSource = "#version 120\nattribute vec4 position;\nvoid main() { gl_Position = position; }\n";

// Throws with up to 4095 characters of the driver's log when the source doesn't compile; otherwise
// the caller owns the shader returned.
GLuint compile(GLenum stage, const std::string &source)
{
	GLuint shader = glCreateShader(stage);
	const char *text = source.c_str();
	glShaderSource(shader, 1, &text, nullptr);
	glCompileShader(shader);
	GLint ok = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (!ok) {
		char log[4096] = {};
		glGetShaderInfoLog(shader, sizeof log, nullptr, log);
		throw std::runtime_error(std::string("the benchmark's shader didn't compile: ") + log);
	}
	return shader;
}

}

std::string glimraFragmentSource()
{
	return std::string(shadertoyHeader) + glimra::fragmentShaderSource;
}

RawEgl::RawEgl(const std::string &fragmentSource)
{
	auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
	EGLDisplay eglDisplay = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	EGLint major = 0, minor = 0;
	if (eglDisplay == EGL_NO_DISPLAY || !eglInitialize(eglDisplay, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
		throw std::runtime_error("no surfaceless EGL display");
	// OpenGL 2.1 goes with shading language 1.20, the #version that the header and the vertex
	// shader declare.
	const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
	EGLContext eglContext = eglCreateContext(eglDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
	if (eglContext == EGL_NO_CONTEXT || !eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext))
		throw std::runtime_error("no GL context");
	display = eglDisplay;
	context = eglContext;

	program = glCreateProgram();
	GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
	GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
	glAttachShader(program, vertex);
	glAttachShader(program, fragment);
	// Attribute bindings take effect at link time, so this has to come before glLinkProgram; the
	// vertex array below feeds location 0.
	glBindAttribLocation(program, 0, "position");
	glLinkProgram(program);
	// Attached shaders are only marked here and live on until the program is deleted.
	glDeleteShader(vertex);
	glDeleteShader(fragment);
	GLint linked = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	if (!linked)
		throw std::runtime_error("the benchmark's program didn't link");
	// A uniform the program doesn't use gives -1, and glUniform silently ignores that location, so
	// draw() needs no check.
	resolutionLocation = glGetUniformLocation(program, "iResolution");
	timeLocation = glGetUniformLocation(program, "iGlobalTime");

	// Four x, y, z, w corners in triangle strip order: bottom left, bottom right, top left, top
	// right.
	static const float corners[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
	glGenVertexArrays(1, &vertexArray);
	glBindVertexArray(vertexArray);
	glGenBuffers(1, &quad);
	glBindBuffer(GL_ARRAY_BUFFER, quad);
	glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
	glEnableVertexAttribArray(0);
	// The vertex array records the buffer bound at this moment, so draw() only has to bind the
	// array.
	glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
	glGenFramebuffers(1, &framebuffer);
	glGenTextures(1, &texture);
}

RawEgl::~RawEgl()
{
	// The GL objects go while the context is still current; after it is released these calls would
	// have nothing to act on.
	glDeleteTextures(1, &texture);
	glDeleteFramebuffers(1, &framebuffer);
	glDeleteBuffers(1, &quad);
	glDeleteVertexArrays(1, &vertexArray);
	glDeleteProgram(program);
	eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	eglDestroyContext(display, context);
	eglTerminate(display);
}

void RawEgl::resize(int width, int height)
{
	// Repeated frames of one size keep their storage, so only the first frame of a new size pays
	// for the allocation.
	if (width == textureWidth && height == textureHeight)
		return;
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
	if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
		throw std::runtime_error("the benchmark's framebuffer is incomplete");
	// Remembered only once the framebuffer is complete, so a size that failed is tried again on
	// the next call.
	textureWidth = width;
	textureHeight = height;
}

void RawEgl::draw(int width, int height, float time)
{
	resize(width, height);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glViewport(0, 0, width, height);
	glUseProgram(program);
	glUniform3f(resolutionLocation, static_cast<float>(width), static_cast<float>(height), 1);
	glUniform1f(timeLocation, time);
	glBindVertexArray(vertexArray);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	glFinish();
}

void RawEgl::readBack(int width, int height, std::vector<uint8_t> &pixels)
{
	pixels.resize(static_cast<size_t>(width) * height * 4);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	// Rows lie back to back: row y starts at y * width * 4, as writePng() assumes.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
}

bool writePng(const std::vector<uint8_t> &bgra, int width, int height, const std::string &path, int level, bool subFilter)
{
	FILE *file = fopen(path.c_str(), "wb");
	if (!file)
		return false;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// libpng reports an error by jumping back here, from any of the calls below, so both the
	// structures and the file are released in this branch.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		fclose(file);
		return false;
	}
	png_init_io(png, file);
	if (level >= 0)
		png_set_compression_level(png, level);
	if (subFilter)
		png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
	png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	// Swaps blue and red as rows are written, since the header promises RGBA and the input is
	// BGRA.
	png_set_bgr(png);
	// PNG stores the top row first and the input has it last. At 640x480 the first row written is
	// y = 479, at byte 479 * 640 * 4 = 1226240.
	for (int y = height - 1; y >= 0; --y)
		png_write_row(png, bgra.data() + static_cast<size_t>(y) * width * 4);
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	// Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
	return fclose(file) == 0;
}

}
