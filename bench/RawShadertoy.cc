// bench/RawShadertoy.cc
#include "bench/RawShadertoy.h"

#include "composition/shadertoy.h"
#include "node/zel.image.make.shadertoy.program.h"

// Renders Shadertoy-style programs with bare EGL and OpenGL, and supplies the program texts the
// benchmarks feed to it. Text flows one way: a program is wrapped into a full fragment source,
// `compile` links it with the node's vertex shader, and the draw methods run it over one quad into
// a texture attached to a shared framebuffer object. The draws only flush, so a caller that needs
// the pixels done follows with `finish` or `readBack`. The context is current on the thread that
// constructed the object, and the methods have to be called there. The macro precedes the GL
// headers because glext.h declares its functions only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zel::bench {

namespace {

// Compiles one stage and hands the shader to the caller, who deletes it. On failure the shader is
// deleted here and the driver's log, cut to fit 4096 bytes, goes into the exception.
GLuint compileStage(GLenum stage, const std::string &source)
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
		glDeleteShader(shader);
		throw std::runtime_error(std::string("the benchmark's shader didn't compile: ") + log);
	}
	return shader;
}

// Sets a uniform of the program in use: `glUniform1i` writes to the current program, so
// `glUseProgram(program)` has to come first. A uniform the program lacks, or that the compiler
// dropped as unused, has location -1 and is skipped.
void setInt(GLuint program, const char *name, int value)
{
	if (GLint location = glGetUniformLocation(program, name); location != -1)
		glUniform1i(location, value);
}

// Rings of colour that drift over time (the same work in every pass, with its own phase),
// blended with what the buffer before drew and with what this one drew the frame before.
std::string bufferProgram(int index)
{
	// Index 2 gives `#define PHASE 2.0`, and its three ripples then use phases 2, 3 and 4.
	// `ripple`, `orbit` and `palette` are defined in the common text of `fivePassProgram`, so this
	// text compiles only with that in front.
	return "#define PHASE " + std::to_string(index) + ".0\n" + R"glsl(
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 uv = fragCoord / iResolution.xy;
	vec2 p = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
	vec4 before = texture(iChannel0, uv);
	vec4 self = texture(iChannel1, uv + vec2(1.0, 0.5) / iResolution.xy);
	float wave = 0.0;
	for (int i = 0; i < 3; i++)
		wave += ripple(p, orbit(iTime, PHASE + float(i)), 12.0 + 3.0 * float(i), iTime);
	vec3 colour = palette(wave * 0.25 + before.g * 0.5);
	fragColor = vec4(mix(self.rgb, colour, 0.2), 1.0);
}
)glsl";
}

}

std::string shadertoyDefaultProgram()
{
	return shadertoy::defaultProgram;
}

// The cost is in calls of `scene`: a pixel makes up to 24 while marching, and one that is lit
// makes 6 more for the normal and 8 for the shadow, 38 at most. Rays that pass a distance of 40
// keep the sky colour and skip the lighting.
std::string heavyRayMarcher()
{
	return R"glsl(// A ray-marched scene: a field of spheres and a rippled floor, lit with soft shadows.
float scene(vec3 p)
{
	vec3 cell = vec3(mod(p.x + 2.0, 4.0) - 2.0, p.y, mod(p.z + 2.0, 4.0) - 2.0);
	float spheres = length(cell - vec3(0.0, 0.4 * sin(iTime), 0.0)) - 0.8;
	float ground = p.y + 1.2 + 0.08 * sin(3.0 * p.x + 2.0 * p.z);
	return min(spheres, ground);
}

vec3 normalAt(vec3 p)
{
	vec2 e = vec2(0.001, 0.0);
	return normalize(vec3(scene(p + e.xyy) - scene(p - e.xyy), scene(p + e.yxy) - scene(p - e.yxy),
		scene(p + e.yyx) - scene(p - e.yyx)));
}

float shadow(vec3 origin, vec3 direction)
{
	float light = 1.0, t = 0.05;
	for (int i = 0; i < 8; i++) {
		float d = scene(origin + direction * t);
		light = min(light, 8.0 * d / t);
		t += clamp(d, 0.02, 0.5);
	}
	return clamp(light, 0.0, 1.0);
}

void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 uv = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
	vec3 origin = vec3(0.5 * iTime, 1.0, -6.0);
	vec3 direction = normalize(vec3(uv.x, uv.y - 0.25, 1.6));
	float t = 0.0;
	for (int i = 0; i < 24; i++) {
		float d = scene(origin + direction * t);
		if (d < 0.001 || t > 40.0)
			break;
		t += d;
	}
	vec3 colour = vec3(0.6, 0.7, 0.9) - 0.3 * uv.y;
	if (t < 40.0) {
		vec3 p = origin + direction * t;
		vec3 n = normalAt(p);
		vec3 toLight = normalize(vec3(0.6, 0.8, -0.4));
		float diffuse = max(dot(n, toLight), 0.0) * shadow(p + 0.01 * n, toLight);
		colour = mix(vec3(0.9, 0.5, 0.3), vec3(0.3, 0.6, 0.9), 0.5 + 0.5 * n.y) * (0.15 + 0.85 * diffuse);
		colour = mix(colour, vec3(0.6, 0.7, 0.9), 1.0 - exp(-0.004 * t * t));
	}
	fragColor = vec4(pow(colour, vec3(0.4545)), 1.0);
}
)glsl";
}

std::string neverSeenProgram()
{
	// Distinct from run to run (the clock) and from call to call (the count).
	static uint64_t count = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
	// The remainder stays below 2000000000, so the number fits GLSL's 32-bit int.
	std::string number = std::to_string(++count % 2000000000);
	std::string program = shadertoy::defaultProgram;
	// The default program has to contain exactly this text: if it were not found, `replace` would
	// throw `std::out_of_range`.
	size_t at = program.find("void mainImage(");
	program.replace(at, std::strlen("void mainImage("), "void drawnImage(");
	// The original main is renamed and called from a new one, so the picture and the work stay
	// those of the default program while the text differs. The number 7 adds the test `iFrame ==
	// -7`, which a frame count rising from 0 does not meet; as it depends on a uniform, the number
	// remains part of the compiled program.
	return program + "\nvoid mainImage(out vec4 fragColor, in vec2 fragCoord)\n{\n\tdrawnImage(fragColor, fragCoord);\n"
		"\tif (iFrame == -" + number + ")\n\t\tfragColor = vec4(0.0);\n}\n";
}

std::string shadertoyFragmentSource(const std::string &program, const std::string &common)
{
	// Common goes first because GLSL needs functions declared before their use; the line break
	// keeps a last line that is a `//` comment from swallowing the program's first line.
	std::string text = common.empty() ? program : common + "\n" + program;
	char *fragment = zel_image_make_shadertoy_program__makeFragmentSource(text.c_str(), nullptr);
	// Copied before the C string is released with `free`.
	std::string source = fragment;
	free(fragment);
	return source;
}

// Built at the first call and kept until the process ends, so the reference can be held. `cube`
// and `image` are the bare Shadertoy texts; `cubeFragment` and `imageFragment` are complete
// sources to pass to `compile`.
const CubeProgram &cubeProgram()
{
	static const CubeProgram program = [] {
		CubeProgram made;
		made.cube = R"glsl(void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)
{
	float band = 0.5 + 0.5 * sin(iTime * 2.0 + rayDir.y * 24.0 + sin(rayDir.x * 9.0 + rayDir.z * 7.0));
	fragColor = vec4(mix(vec3(0.2, 0.3, 0.6), vec3(1.0, 0.8, 0.5), band) * (0.6 + 0.4 * rayDir.y), 1.0);
}
)glsl";
		made.image = R"glsl(void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 uv = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
	float a = iTime * 0.3;
	vec3 d = normalize(vec3(uv.x * cos(a) - sin(a), uv.y, uv.x * sin(a) + cos(a)));
	fragColor = texture(iChannel0, d);
}
)glsl";
		// The node's header with the site's sampler for a channel reading Cube A, and for the
		// Cube A pass the node's own main: the ray of each face's pixel, the colour kept.
		std::string header = zel_image_make_shadertoy_program__currentFormHeader;
		// The three uniforms are set by `drawCubeFace`, which looks them up by these names. `st`
		// runs from -1 to 1 across the face: on a face 4 pixels wide, the first pixel's centre,
		// 0.5, gives -0.75.
		made.cubeFragment = header + made.cube + R"glsl(
uniform vec3 zelCubeForward;
uniform vec3 zelCubeRight;
uniform vec3 zelCubeUp;
out vec4 zelShadertoyColor;
void main()
{
	vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
	vec2 st = 2.0 * gl_FragCoord.xy / iResolution.xy - 1.0;
	mainCubemap(color, gl_FragCoord.xy, vec3(0.0), normalize(zelCubeForward + st.x * zelCubeRight + st.y * zelCubeUp));
	zelShadertoyColor = color;
}
)glsl";
		// The image pass samples channel 0 with a 3D direction, which needs a `samplerCube`. The
		// declaration must match the header's text to the letter, or `replace` throws. The cube
		// pass above keeps the header unchanged.
		const std::string sampler2D = "uniform sampler2D iChannel0;";
		std::string imageHeader = header;
		imageHeader.replace(imageHeader.find(sampler2D), sampler2D.size(), "uniform samplerCube iChannel0;");
		made.imageFragment = imageHeader + made.image + R"glsl(
out vec4 zelShadertoyColor;
void main()
{
	vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
	mainImage(color, gl_FragCoord.xy);
	zelShadertoyColor = vec4(color.rgb, 1.0);
}
)glsl";
		return made;
	}();
	return program;
}

// Also built once and kept. The parts stay separate here: each pass still has to go through
// `shadertoyFragmentSource` with `common` as its second argument.
const FivePassProgram &fivePassProgram()
{
	static const FivePassProgram program = [] {
		FivePassProgram made;
		// Common may read no built-in input but iDate and iSampleRate, as the site compiles it
		// alone: the time comes in as an argument.
		made.common = R"glsl(vec3 palette(float t)
{
	return 0.5 + 0.5 * cos(6.2831853 * (t + vec3(0.0, 0.33, 0.67)));
}
vec2 orbit(float t, float phase)
{
	return 0.6 * vec2(cos(t * 0.4 + phase * 2.1), sin(t * 0.3 + phase * 1.3));
}
float ripple(vec2 p, vec2 centre, float frequency, float time)
{
	return sin(length(p - centre) * frequency - time * 2.0);
}
)glsl";
		for (int b = 0; b < 4; ++b)
			made.buffers[b] = bufferProgram(b);
		made.image = R"glsl(void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(texture(iChannel0, fragCoord / iResolution.xy).rgb, 1.0);
}
)glsl";
		return made;
	}();
	return program;
}

RawShadertoy::RawShadertoy()
{
	// Extension functions are looked up at run time, as the EGL library need not export them.
	auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
	EGLDisplay eglDisplay = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	EGLint major = 0, minor = 0;
	// The API is bound before the context is created: EGL's default is OpenGL ES, and
	// `eglCreateContext` makes a context for whichever API is bound.
	if (eglDisplay == EGL_NO_DISPLAY || !eglInitialize(eglDisplay, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
		throw std::runtime_error("no surfaceless EGL display");
	// The context the platform layer asks for, so that both sides compile for the same profile.
	const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
		EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
	// No config is needed because there is no window or pbuffer surface; everything is drawn into
	// textures through the framebuffer object.
	EGLContext eglContext = eglCreateContext(eglDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
	if (eglContext == EGL_NO_CONTEXT || !eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext))
		throw std::runtime_error("no GL context");
	display = eglDisplay;
	context = eglContext;

	// Four corners as x, y, z, w, already in clip space and ordered for a triangle strip: bottom
	// left, bottom right, top left, top right. The two triangles cover the whole viewport.
	static const float corners[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
	glGenVertexArrays(1, &vertexArray);
	glBindVertexArray(vertexArray);
	glGenBuffers(1, &quad);
	glBindBuffer(GL_ARRAY_BUFFER, quad);
	glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
	// Attribute 0 is where `compile` binds `position`. The vertex array remembers this layout and
	// its buffer, so a draw has only to bind the vertex array.
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
	glGenFramebuffers(1, &framebuffer);
}

// The GL objects go first, while the context is still current; then it is released, destroyed, and
// the display terminated. The copy program is in `programs` too, since `freshCopy` makes it
// through `compile`.
RawShadertoy::~RawShadertoy()
{
	for (GLuint program : programs)
		glDeleteProgram(program);
	glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
	glDeleteFramebuffers(1, &framebuffer);
	glDeleteBuffers(1, &quad);
	glDeleteVertexArrays(1, &vertexArray);
	eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	eglDestroyContext(display, context);
	eglTerminate(display);
}

// Returns a linked program that this object keeps in `programs` and deletes at its end, unless
// `deleteProgram` does so earlier. Throws when a stage does not compile or the program does not
// link.
unsigned RawShadertoy::compile(const std::string &fragmentSource)
{
	GLuint vertex = compileStage(GL_VERTEX_SHADER, zel_image_make_shadertoy_program__vertexShader);
	GLuint fragment = 0;
	try {
		fragment = compileStage(GL_FRAGMENT_SHADER, fragmentSource);
	} catch (...) {
		// The vertex shader is already made when the fragment source fails, so it is deleted
		// before the exception goes on.
		glDeleteShader(vertex);
		throw;
	}
	GLuint program = glCreateProgram();
	glAttachShader(program, vertex);
	glAttachShader(program, fragment);
	// Takes effect only at the next link, so it has to stand before `glLinkProgram`.
	glBindAttribLocation(program, 0, "position");
	glLinkProgram(program);
	// Attached shaders are only marked for deletion here; GL frees them when the program goes.
	glDeleteShader(vertex);
	glDeleteShader(fragment);
	GLint linked = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	if (!linked) {
		glDeleteProgram(program);
		throw std::runtime_error("the benchmark's program didn't link");
	}
	programs.push_back(program);
	return program;
}

void RawShadertoy::deleteProgram(unsigned program)
{
	// Forgotten first, so that the destructor does not delete the name again, which GL may have
	// given to a newer program by then.
	std::erase(programs, program);
	glDeleteProgram(program);
}

unsigned RawShadertoy::makeTexture(int width, int height, bool isFloat)
{
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	// A null pointer allocates storage with undefined contents, which is why the texture is
	// cleared below.
	glTexImage2D(GL_TEXTURE_2D, 0, isFloat ? GL_RGBA32F : GL_RGBA8, width, height, 0, GL_BGRA,
		isFloat ? GL_FLOAT : GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
	// GL's default minifying filter expects mipmaps; with level 0 alone the texture would be
	// incomplete and could not be sampled properly.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glBindTexture(GL_TEXTURE_2D, 0);
	// Cleared to transparent black, as the node starts its buffers.
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
	if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
		throw std::runtime_error("the benchmark's framebuffer is incomplete");
	glClearColor(0, 0, 0, 0);
	glClear(GL_COLOR_BUFFER_BIT);
	textures.push_back(texture);
	return texture;
}

// `texture` must not also be among `channels`: GL leaves sampling the texture being drawn into
// undefined. A pass that reads its own last frame needs that frame in another texture.
void RawShadertoy::draw(unsigned program, unsigned texture, int width, int height, float time, int frame,
	bool keepColor, const std::array<unsigned, 4> &channels)
{
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
	glViewport(0, 0, width, height);
	glUseProgram(program);
	// With a tile set, the program sees the whole image's size while the viewport stays the
	// tile's. The poster's top right tile draws 16384x2048 pixels with `iResolution` 32768x8192
	// and offset (16384, 6144); the offset counts from the bottom, 8192 - 0 - 2048. A `tile[0]` of
	// 0 means no tiling.
	if (GLint location = glGetUniformLocation(program, "iResolution"); location != -1)
		glUniform3f(location, static_cast<float>(tile[0] ? tile[0] : width), static_cast<float>(tile[0] ? tile[1] : height), 1);
	if (GLint location = glGetUniformLocation(program, "zelShadertoyTileOffset"); location != -1)
		glUniform2f(location, static_cast<float>(tile[2]), static_cast<float>(tile[3]));
	if (GLint location = glGetUniformLocation(program, "iTime"); location != -1)
		glUniform1f(location, time);
	setInt(program, "iFrame", frame);
	setInt(program, "zelShadertoyKeepColor", keepColor);
	static const char *const names[4] = {"iChannel0", "iChannel1", "iChannel2", "iChannel3"};
	for (int c = 0; c < 4; ++c) {
		// The sampler gets the unit's number, not the texture's name. A channel of 0 unbinds what
		// an earlier draw left on that unit.
		glActiveTexture(GL_TEXTURE0 + c);
		glBindTexture(GL_TEXTURE_2D, channels[c]);
		setInt(program, names[c], c);
	}
	glBindVertexArray(vertexArray);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	// Submits the work without waiting for it, so time measured up to here alone may leave out the
	// drawing.
	glFlush();
}

unsigned RawShadertoy::makeCubeTexture(int size)
{
	// Lets linear filtering blend across the edges between faces. This is state of the context, so
	// it stays on for later draws.
	glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
	GLuint cube = 0;
	glGenTextures(1, &cube);
	glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
	// A cube map is complete only when its six faces have the same square size and format.
	for (unsigned face = 0; face < 6; ++face)
		glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA16F, size, size, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glClearColor(0, 0, 0, 0);
	// One face is attached at a time, so each needs a clear of its own.
	for (unsigned face = 0; face < 6; ++face) {
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cube, 0);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	textures.push_back(cube);
	return cube;
}

// Draws one face, 0 to 5 in GL's order +X, -X, +Y, -Y, +Z, -Z, with a program made from
// `cubeFragment`. Each row of `frames` holds forward, right and up: on face 0 the centre looks
// along (1, 0, 0), and s = 1, t = 0 gives (1, 0, -1) before normalising.
void RawShadertoy::drawCubeFace(unsigned program, unsigned cube, unsigned face, int size, float time, int frame)
{
	// The site's ray for s, t across the face: forward + s·right + t·up.
	static const float frames[6][3][3] = {
		{{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
		{{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}}};
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cube, 0);
	glViewport(0, 0, size, size);
	glUseProgram(program);
	glUniform3f(glGetUniformLocation(program, "iResolution"), float(size), float(size), 1);
	if (GLint location = glGetUniformLocation(program, "iTime"); location != -1)
		glUniform1f(location, time);
	setInt(program, "iFrame", frame);
	const char *const names[3] = {"zelCubeForward", "zelCubeRight", "zelCubeUp"};
	for (int v = 0; v < 3; ++v)
		glUniform3fv(glGetUniformLocation(program, names[v]), 1, frames[face][v]);
	glBindVertexArray(vertexArray);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	glFlush();
}

// Like `draw`, but with a cube map as the only channel and no tiling: `iResolution` is the
// viewport's size whatever `tile` holds.
void RawShadertoy::drawReadingCube(unsigned program, unsigned texture, int width, int height, float time, int frame,
	unsigned cube)
{
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
	glViewport(0, 0, width, height);
	glUseProgram(program);
	glUniform3f(glGetUniformLocation(program, "iResolution"), float(width), float(height), 1);
	if (GLint location = glGetUniformLocation(program, "iTime"); location != -1)
		glUniform1f(location, time);
	setInt(program, "iFrame", frame);
	glActiveTexture(GL_TEXTURE0);
	// A texture unit has separate 2D and cube bindings; the program's `samplerCube` reads this
	// one, whatever 2D texture the unit also holds.
	glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
	setInt(program, "iChannel0", 0);
	glBindVertexArray(vertexArray);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	glFlush();
}

// Draws `texture` into a new float texture of the same size and returns it. The copy is not added
// to `textures`, so the caller has to pass it to `deleteTexture`.
unsigned RawShadertoy::freshCopy(unsigned texture, int width, int height)
{
	// Compiled at the first copy and reused. `texelFetch` takes the texel at the pixel's own
	// position, so no filtering alters the values; width and height should be the source's.
	if (!copyProgram)
		copyProgram = compile("#version 330\nuniform sampler2D source;\nout vec4 color;\nvoid main()\n{\n"
							  "\tcolor = texelFetch(source, ivec2(gl_FragCoord.xy), 0);\n}\n");
	GLuint copy = 0;
	glGenTextures(1, &copy);
	glBindTexture(GL_TEXTURE_2D, copy);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_BGRA, GL_FLOAT, nullptr);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, copy, 0);
	glViewport(0, 0, width, height);
	glUseProgram(copyProgram);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, texture);
	setInt(copyProgram, "source", 0);
	glBindVertexArray(vertexArray);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	glFlush();
	return copy;
}

// Meant for textures the caller owns, such as those of `freshCopy`; `textures` is left as it is.
void RawShadertoy::deleteTexture(unsigned texture)
{
	glDeleteTextures(1, &texture);
}

void RawShadertoy::finish()
{
	// Blocks until GL has completed the commands given so far, where the draws' `glFlush` returns
	// at once.
	glFinish();
}

void RawShadertoy::readBack(unsigned texture, int width, int height, std::vector<uint8_t> &pixels)
{
	// The cast makes the product 64-bit on the platforms this runs on: 32768x16384 at 4 bytes is
	// 2147483648, one more than an int holds. A vector used again for the same size is not
	// reallocated.
	pixels.resize(static_cast<size_t>(width) * height * 4);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	// Waits for the drawing to end, as the pixels go to ordinary memory. Rows arrive bottom first,
	// with bytes in B, G, R, A order on a little-endian machine; values of a float texture are
	// clamped to 0..1 and turned into 8 bits.
	glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
}

}
