// platform/ZelGlPool.cc: the GPU object pools. Bookkeeping is under a mutex per pool so that
// releases can come from any thread; GL calls happen only inside perform blocks, so a texture
// released outside one is deleted later, by the next block that takes from the pool.
#include "platform/ZelGlPool.h"

#include "platform/ZelGlslScan.h"
#include "platform/ZelLog.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

#ifndef GL_TEXTURE_RECTANGLE_EXT
// The same value as the core GL_TEXTURE_RECTANGLE, so the GL_TEXTURE_BINDING_RECTANGLE queries
// below read back what was bound under this spelling.
#define GL_TEXTURE_RECTANGLE_EXT 0x84F5
#endif

namespace {

// ---- Names of GL enumerants ----------------------------------------------------------------

struct ConstantName
{
	uint32_t value;
	const char *name;
};

// The # operator takes the argument before macro expansion, so the text is the enumerant's name
// and not its number.
#define ZEL_GL_NAME(constant) {constant, #constant}
// Where GL gives one value several names, the first listed is the one the system prints
// (the names that its messages and buffer tables use).
const ConstantName constantNames[] = {
	ZEL_GL_NAME(GL_NO_ERROR),
	ZEL_GL_NAME(GL_INVALID_ENUM),
	ZEL_GL_NAME(GL_INVALID_VALUE),
	ZEL_GL_NAME(GL_INVALID_OPERATION),
	ZEL_GL_NAME(GL_STACK_OVERFLOW),
	ZEL_GL_NAME(GL_STACK_UNDERFLOW),
	ZEL_GL_NAME(GL_OUT_OF_MEMORY),
	ZEL_GL_NAME(GL_INVALID_FRAMEBUFFER_OPERATION),
	ZEL_GL_NAME(GL_TEXTURE_2D),
	ZEL_GL_NAME(GL_TEXTURE_RECTANGLE_EXT),
	ZEL_GL_NAME(GL_TEXTURE_CUBE_MAP),
	ZEL_GL_NAME(GL_TEXTURE_3D),
	ZEL_GL_NAME(GL_RED),
	ZEL_GL_NAME(GL_RG),
	ZEL_GL_NAME(GL_RGB),
	ZEL_GL_NAME(GL_BGR),
	ZEL_GL_NAME(GL_RGBA),
	ZEL_GL_NAME(GL_BGRA),
	ZEL_GL_NAME(GL_RGB8),
	ZEL_GL_NAME(GL_RGBA8),
	ZEL_GL_NAME(GL_RGB16),
	ZEL_GL_NAME(GL_RGBA16),
	ZEL_GL_NAME(GL_R16),
	ZEL_GL_NAME(GL_LUMINANCE),
	ZEL_GL_NAME(GL_LUMINANCE_ALPHA),
	ZEL_GL_NAME(GL_LUMINANCE8),
	ZEL_GL_NAME(GL_LUMINANCE8_ALPHA8),
	ZEL_GL_NAME(GL_ALPHA),
	ZEL_GL_NAME(GL_DEPTH_COMPONENT),
	ZEL_GL_NAME(GL_DEPTH_COMPONENT16),
	ZEL_GL_NAME(GL_DEPTH_COMPONENT24),
	ZEL_GL_NAME(GL_DEPTH_COMPONENT32),
	ZEL_GL_NAME(GL_RGBA16I_EXT),
	ZEL_GL_NAME(GL_RGBA16F_ARB),
	ZEL_GL_NAME(GL_RGB16F_ARB),
	ZEL_GL_NAME(GL_RGBA32F_ARB),
	ZEL_GL_NAME(GL_RGB32F_ARB),
	ZEL_GL_NAME(GL_LUMINANCE16F_ARB),
	ZEL_GL_NAME(GL_LUMINANCE32F_ARB),
	ZEL_GL_NAME(GL_LUMINANCE_ALPHA16F_ARB),
	ZEL_GL_NAME(GL_LUMINANCE_ALPHA32F_ARB),
	ZEL_GL_NAME(GL_YCBCR_422_APPLE),
	ZEL_GL_NAME(GL_BYTE),
	ZEL_GL_NAME(GL_UNSIGNED_BYTE),
	ZEL_GL_NAME(GL_SHORT),
	ZEL_GL_NAME(GL_UNSIGNED_SHORT),
	ZEL_GL_NAME(GL_INT),
	ZEL_GL_NAME(GL_UNSIGNED_INT),
	ZEL_GL_NAME(GL_FLOAT),
	ZEL_GL_NAME(GL_HALF_FLOAT_ARB),
	ZEL_GL_NAME(GL_UNSIGNED_INT_8_8_8_8_REV),
	ZEL_GL_NAME(GL_VERTEX_SHADER),
	ZEL_GL_NAME(GL_GEOMETRY_SHADER_EXT),
	ZEL_GL_NAME(GL_FRAGMENT_SHADER),
	ZEL_GL_NAME(GL_POINTS),
	ZEL_GL_NAME(GL_LINES),
	ZEL_GL_NAME(GL_LINE_STRIP),
	ZEL_GL_NAME(GL_TRIANGLES),
	ZEL_GL_NAME(GL_TRIANGLE_STRIP),
	ZEL_GL_NAME(GL_TRIANGLE_FAN),
	ZEL_GL_NAME(GL_CLAMP_TO_EDGE),
	ZEL_GL_NAME(GL_CLAMP_TO_BORDER),
	ZEL_GL_NAME(GL_REPEAT),
	ZEL_GL_NAME(GL_MIRRORED_REPEAT),
	ZEL_GL_NAME(GL_NEAREST),
	ZEL_GL_NAME(GL_LINEAR),
	ZEL_GL_NAME(GL_FRAMEBUFFER_COMPLETE),
	ZEL_GL_NAME(GL_FRAMEBUFFER_UNSUPPORTED),
	ZEL_GL_NAME(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT),
	ZEL_GL_NAME(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT),
	ZEL_GL_NAME(GL_ARRAY_BUFFER),
	ZEL_GL_NAME(GL_ELEMENT_ARRAY_BUFFER),
};
#undef ZEL_GL_NAME

// ---- Textures -------------------------------------------------------------------------------

// A size a little above what one composition keeps alive of one format and size at a time
// (an image, its copy, a snapshot), so recycling is the common case, and bounded so that a
// burst of odd sizes does not pin GPU memory for ever.
constexpr size_t freeTexturesPerKey = 4;
// Counts over all keys together: sixteen formats or sizes with four free textures each fill it,
// and a further release goes to deletion even when its own key has room.
constexpr size_t freeTexturesTotal = 64;

// Compared member by member in this order, which is what the map needs. A release must give the
// same format and size as the use did, or the texture is filed under a key it doesn't fit and
// handed to the wrong taker.
struct TextureKey
{
	uint32_t internalFormat;
	uint16_t width;
	uint16_t height;
	auto operator<=>(const TextureKey &) const = default;
};

// How often one texture is retained, and what the last release does with it: a null callback sends
// it back to the pool, any other callback takes over its disposal.
struct TextureHolder
{
	int count = 0;
	ZelGlTextureFreeCallback freeCallback = nullptr;
	void *freeCallbackContext = nullptr;
};

// A name from the pool sits in one place at a time: free, retained, or waiting for deletion.
// Between ZelGlTexturePool_use and the first retain it is in none of them and belongs to the
// taker. freeCount is the sum of the lengths of all the free lists and must change with them under
// the lock.
struct TexturePool
{
	std::mutex lock;
	std::map<TextureKey, std::vector<GLuint>> freeTextures;
	size_t freeCount = 0;
	std::unordered_map<GLuint, TextureHolder> retained;
	std::vector<GLuint> toDelete;
};

// Allocated once and never deleted, so a release on another thread while the process exits still
// finds the lock and the maps.
TexturePool &texturePool()
{
	static auto *pool = new TexturePool;
	return *pool;
}

// Works on the texture bound to the target. GL's own default for the minifying filter reads
// mipmaps, and these textures have level 0 only, so without the linear filter they would be
// incomplete and sample as black.
void setDefaultTextureParameters(GLenum target)
{
	glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- Buffers --------------------------------------------------------------------------------

constexpr size_t freeBuffersPerKey = 8;

// Free buffers match by type and exact byte size: a request for 64 bytes doesn't take a free
// buffer of 80. A count exists only while a buffer is retained, and toDelete waits for the next
// ZelGlPool_use.
struct BufferPool
{
	std::mutex lock;
	std::map<std::pair<int, uint32_t>, std::vector<GLuint>> freeBuffers;
	std::unordered_map<GLuint, int> counts;
	std::vector<GLuint> toDelete;
};

// Never deleted, for the same reason as the texture pool.
BufferPool &bufferPool()
{
	static auto *pool = new BufferPool;
	return *pool;
}

// Every type other than the element array one counts as a vertex array buffer.
GLenum bufferTarget(int type)
{
	return type == ZelGlPool_ElementArrayBuffer ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
}

// ---- Shader objects and programs ------------------------------------------------------------

struct ShaderObject
{
	GLuint name = 0;
	bool declaresInputLayout = false;
	bool declaresOutputLayout = false;
};

// Callers hold a pointer to this as the opaque uniformLocations of a ZelGlProgram, so its address
// must not change while the program is in use. Its own lock lets uniform lookups go on without the
// shader pool's lock, which is held during compiles.
struct ProgramInfo
{
	GLuint name = 0;
	std::mutex lock;
	std::unordered_map<std::string, GLint> uniformLocations;
};

// Everything that changes the linked result. The input kind stands in for the assembly method, so
// methods 0, 1 and 2 share one program. Without a geometry stage the last two members are fixed at
// InputNone and 0.
struct ProgramKey
{
	GLuint vertex, geometry, fragment;
	int inputKind;
	uint32_t maxVertices;
	auto operator<=>(const ProgramKey &) const = default;
};

// Compiled objects and linked programs are kept for the life of the process: a composition
// uses a handful, and a shader rebuilt for another texture target comes back to them.
struct ShaderPool
{
	std::mutex lock;
	// Keyed by the stage and the whole text after the rewrite, so two sources that expand to the
	// same text share one object. The map by GL name holds copies of the same records, for
	// ZelGlProgram_use, which is given names only.
	std::map<std::pair<GLenum, std::string>, ShaderObject> shaders;
	std::unordered_map<GLuint, ShaderObject> byName;
	std::map<ProgramKey, std::unique_ptr<ProgramInfo>> programs;
};

ShaderPool &shaderPool()
{
	static auto *pool = new ShaderPool;
	return *pool;
}

// Anything but the geometry and fragment enumerants is taken as the vertex stage.
ZelShaderFile::Stage stageOf(GLenum type)
{
	if (type == GL_GEOMETRY_SHADER_EXT)
		return ZelShaderFile::Geometry;
	if (type == GL_FRAGMENT_SHADER)
		return ZelShaderFile::Fragment;
	return ZelShaderFile::Vertex;
}

const char *stageName(GLenum type)
{
	switch (stageOf(type)) {
	case ZelShaderFile::Geometry: return "geometry";
	case ZelShaderFile::Fragment: return "fragment";
	default: return "vertex";
	}
}

// Mesa writes "0:12(7): error: …": the second number is the line.
void addCompileLog(ZelShaderIssues *issues, ZelShaderFile::Stage stage, const std::string &log)
{
	size_t start = 0;
	while (start < log.size()) {
		size_t end = log.find('\n', start);
		std::string_view line = std::string_view(log).substr(start, end == std::string::npos ? std::string::npos : end - start);
		start = end == std::string::npos ? log.size() : end + 1;
		if (line.empty())
			continue;
		if (auto located = zel::gl::locateLogLine(line))
			issues->addIssue(stage, located->line, std::string(located->message));
		else
			issues->addIssue(stage, ZelShaderIssues::NoLine, std::string(line));
	}
}

// GL's length includes the closing zero byte, so the string is cut at that byte afterwards. An
// empty log may report length 0; the one-byte minimum then still leaves a zero to stop at, and the
// result is empty.
std::string shaderLog(GLuint shader)
{
	GLint length = 0;
	glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
	std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
	glGetShaderInfoLog(shader, length, nullptr, log.data());
	log.resize(strlen(log.c_str()));
	return log;
}

// Takes the same steps as shaderLog with the program's queries, including the one-byte minimum for
// an empty log.
std::string programLog(GLuint program)
{
	GLint length = 0;
	glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
	std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
	glGetProgramInfoLog(program, length, nullptr, log.data());
	log.resize(strlen(log.c_str()));
	return log;
}

// Blanks may stand before and after the # sign, so "  # version 120" counts as a version
// directive. Empty and blank lines give false.
bool startsWithDirective(const std::string &line, const char *directive)
{
	size_t i = line.find_first_not_of(" \t");
	if (i == std::string::npos || line[i] != '#')
		return false;
	i = line.find_first_not_of(" \t", i + 1);
	return i != std::string::npos && line.compare(i, strlen(directive), directive) == 0;
}

// Input kinds of a geometry stage, from the element assembly method (0–2 triangles, 3–4
// lines, anything else points).
enum InputKind { InputNone = -1, InputTriangles = 0, InputLines = 1, InputPoints = 2 };

// The result for a geometry stage lies between 0 and 2, and ZelGlProgram_use indexes its table of
// layout words with it. Negative methods and those above 4 come out as points.
InputKind inputKindOf(int elementAssemblyMethod)
{
	if (elementAssemblyMethod >= 0 && elementAssemblyMethod <= 2)
		return InputTriangles;
	if (elementAssemblyMethod == 3 || elementAssemblyMethod == 4)
		return InputLines;
	return InputPoints;
}

GLuint compileShader(GLenum type, const std::string &source, ZelShaderIssues *issues, ShaderObject &object)
{
	// What the driver's compiler could not take without taking the machine's memory or the
	// compile thread's stack is refused before it sees it.
	if (auto refusal = zel::gl::checkCompileSize(source, zel::gl::compileSizeLimits())) {
		if (issues)
			addCompileLog(issues, stageOf(type), *refusal);
		else
			ZEL_LOG("Error: the %s shader wasn't compiled:\n%s", stageName(type), refusal->c_str());
		return 0;
	}
	GLuint shader = glCreateShader(type);
	if (!shader) {
		ZEL_LOG("Error: couldn't create a %s shader object.", stageName(type));
		return 0;
	}
	const char *text = source.c_str();
	glShaderSource(shader, 1, &text, nullptr);
	GLint compiled = GL_FALSE;
	zel::gl::runOnCompileThread([&] {
		glCompileShader(shader);
		glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
	});
	if (!compiled) {
		std::string log = shaderLog(shader);
		if (issues)
			addCompileLog(issues, stageOf(type), log);
		else
			ZEL_LOG("Error: the %s shader didn't compile:\n%s", stageName(type), log.c_str());
		glDeleteShader(shader);
		return 0;
	}
	zel::gl::LayoutDeclarations layouts = zel::gl::layoutDeclarations(source);
	object.name = shader;
	object.declaresInputLayout = layouts.input;
	object.declaresOutputLayout = layouts.output;
	return shader;
}

// The lock stays held during the compile, so two callers with the same text can't both compile it.
// The mutex isn't recursive: a caller must not hold it, and nothing reached from the compile may
// come back to this pool.
GLuint useShader(GLenum type, const std::string &source, ZelShaderIssues *issues, ShaderObject *result = nullptr)
{
	ShaderPool &pool = shaderPool();
	std::lock_guard<std::mutex> guard(pool.lock);
	auto found = pool.shaders.find({type, source});
	if (found != pool.shaders.end()) {
		if (result)
			*result = found->second;
		return found->second.name;
	}
	ShaderObject object;
	if (!compileShader(type, source, issues, object))
		return 0;
	pool.shaders.emplace(std::make_pair(type, source), object);
	pool.byName.emplace(object.name, object);
	if (result)
		*result = object;
	return object.name;
}

// ---- Interprocess surfaces ------------------------------------------------------------------

// Bounds the surfaces kept while nobody draws into them: those waiting for a consumer that
// may never signal (a receiver that went away) and those free for a size that may never come
// again (the image size changed). Past this many, the one idle longest is given up on. Its
// name is unlinked, but a consumer that already opened it keeps reading.
constexpr size_t maxIdleSurfaces = 32;

struct SurfaceEntry
{
	enum State { InUse, HandedOut, Free };
	ZelIoSurface surface = nullptr;
	GLuint texture = 0;
	uint16_t width = 0;
	uint16_t height = 0;
	uint32_t format = zel::surface::formatBgra;
	State state = InUse;
	// Set by ZelIoSurfacePool_getId and cleared when the surface is taken again, so it speaks of
	// the present use only.
	bool identifierGiven = false;
	// The consumer's signal count when the name was given; a different count frees it.
	uint32_t signalsAtHandOut = 0;
	// A place in the pool's running count of idle changes, not a clock time; a smaller number has
	// been idle longer.
	uint64_t idleSince = 0;
};

// Entries are held by pointer, so a SurfaceEntry keeps its address when the vector grows or others
// are erased. The two lists at the end hold what trimming gave up, until ZelIoSurfacePool_use can
// free it with a context at hand.
struct SurfacePool
{
	std::mutex lock;
	std::vector<std::unique_ptr<SurfaceEntry>> entries;
	uint64_t idleChanges = 0;
	std::vector<GLuint> texturesToDelete;
	std::vector<ZelIoSurface> surfacesToRelease;
};

SurfacePool &surfacePool()
{
	static auto *pool = new SurfacePool;
	return *pool;
}

// A clean exit takes this process's surfaces out of the system; the mappings stay valid
// for whatever still runs.
void unlinkSurfacesAtExit()
{
	SurfacePool &pool = surfacePool();
	std::lock_guard<std::mutex> guard(pool.lock);
	for (auto &entry : pool.entries)
		ZelIoSurface_unlink(entry->surface);
}

// The caller holds the pool's lock. Null means that the surface isn't the pool's, or has been
// trimmed from it.
SurfaceEntry *entryOf(SurfacePool &pool, ZelIoSurface surface)
{
	for (auto &entry : pool.entries)
		if (entry->surface == surface)
			return entry.get();
	return nullptr;
}

// With the pool's lock held. The GL texture and the mapping go at the next use, inside a
// perform block.
void trimIdleSurfaces(SurfacePool &pool)
{
	// Handed-out surfaces count as idle too, so one whose consumer never signals is given up in
	// its turn.
	auto idle = [](const auto &entry) { return entry->state != SurfaceEntry::InUse; };
	while (static_cast<size_t>(std::count_if(pool.entries.begin(), pool.entries.end(), idle)) > maxIdleSurfaces) {
		auto oldest = std::min_element(pool.entries.begin(), pool.entries.end(), [&](const auto &a, const auto &b) {
			// Entries in use compare as the largest value and so are never picked while an idle
			// one exists, which the loop's condition ensures. With 33 idle entries numbered 5 to
			// 37, the one numbered 5 goes.
			auto since = [&](const auto &e) { return idle(e) ? e->idleSince : UINT64_MAX; };
			return since(a) < since(b);
		});
		// The surface and the texture name must be read and queued before the erase, which
		// destroys the entry that holds them.
		ZelIoSurface_unlink((*oldest)->surface);
		pool.texturesToDelete.push_back((*oldest)->texture);
		pool.surfacesToRelease.push_back((*oldest)->surface);
		pool.entries.erase(oldest);
	}
}

}

// ---- Public functions -------------------------------------------------------------------------

void _VGL(ZelGlContext context, const char *file, int line, const char *function)
{
	// The context serves only as a sign that there is one; the errors are read from whatever is
	// current on this thread.
	if (!context)
		return;
	zel::gl::checkErrors("the calls before", file, line, function);
}

namespace zel::gl {

// With three errors pending, all three are logged and the first is returned, as later ones are
// often its consequences. Reading an error also removes it, so a second check right after finds
// nothing old.
uint32_t checkErrors(const char *call, const char *file, int line, const char *function)
{
	GLenum first = GL_NO_ERROR;
	for (int i = 0; i < maxErrors; ++i) {
		GLenum error = glGetError();
		if (error == GL_NO_ERROR)
			break;
		if (first == GL_NO_ERROR)
			first = error;
		char *name = ZelGl_stringForConstant(error);
		ZelLog(file, line, function, "OpenGL error: %s (after %s)", name, call ? call : "a GL call");
		free(name);
	}
	return first;
}

int clearErrors()
{
	int count = 0;
	while (count < maxErrors && glGetError() != GL_NO_ERROR)
		++count;
	return count;
}

bool checkFramebuffer(uint32_t target, const char *what, const char *file, int line, const char *function)
{
	GLenum status = glCheckFramebufferStatus(target);
	if (status == GL_FRAMEBUFFER_COMPLETE)
		return true;
	// 0 means the check itself failed (no context, a bad target): the errors say why.
	char *name = ZelGl_stringForConstant(status);
	ZelLog(file, line, function, "Error: the framebuffer with %s can't be drawn into (status %s).",
		what ? what : "its attachments", name);
	free(name);
	if (status == 0)
		checkErrors("glCheckFramebufferStatus", file, line, function);
	return false;
}

}

// The caller owns the returned text and frees it with free(). The table is searched in order, so
// the first of several names for one value wins. A value outside the table comes back as
// hexadecimal, such as "0x1234"; a 32-bit value needs at most 11 bytes with its closing zero.
char *ZelGl_stringForConstant(uint32_t constant)
{
	for (const ConstantName &entry : constantNames)
		if (entry.value == constant)
			return strdup(entry.name);
	char text[16];
	snprintf(text, sizeof text, "0x%x", constant);
	return strdup(text);
}

// The pixel type that goes with a client format in glTexImage2D. BGRA is read as one packed 32-bit
// word per pixel, and formats not listed as single bytes per channel.
uint32_t ZelGlTexture_getType(uint32_t format)
{
	switch (format) {
	case GL_BGRA:
		return GL_UNSIGNED_INT_8_8_8_8_REV;
	case GL_DEPTH_COMPONENT:
		return GL_UNSIGNED_SHORT;
	case GL_YCBCR_422_APPLE:
		return GL_UNSIGNED_SHORT_8_8_APPLE;
	default:
		return GL_UNSIGNED_BYTE;
	}
}

// Takes base formats and sized internal formats alike. Whatever isn't listed counts as four
// channels, which covers the RGBA and BGRA kinds.
uint32_t ZelGlTexture_getChannelCount(uint32_t format)
{
	switch (format) {
	case GL_LUMINANCE:
	case GL_LUMINANCE8:
	case GL_LUMINANCE16F_ARB:
	case GL_LUMINANCE32F_ARB:
	case GL_RED:
	case GL_R16:
	case GL_ALPHA:
	case GL_DEPTH_COMPONENT:
	case GL_DEPTH_COMPONENT16:
	case GL_DEPTH_COMPONENT24:
	case GL_DEPTH_COMPONENT32:
		return 1;
	case GL_LUMINANCE_ALPHA:
	case GL_LUMINANCE8_ALPHA8:
	case GL_LUMINANCE_ALPHA16F_ARB:
	case GL_LUMINANCE_ALPHA32F_ARB:
	case GL_RG:
	// Two bytes a pixel: the stand-in treats it as an RGB base format, but its buffers hold
	// 4:2:2 pairs.
	case GL_YCBCR_422_APPLE:
		return 2;
	case GL_RGB:
	case GL_BGR:
	case GL_RGB8:
	case GL_RGB16:
	case GL_RGB16F_ARB:
	case GL_RGB32F_ARB:
		return 3;
	default:
		return 4;
	}
}

// Call inside a perform block. The texture comes back unretained, so the caller must retain it
// before it can be released to the pool. A recycled one still holds its last user's pixels and a
// new one has undefined contents, so draw or upload before sampling. Returns 0 without a context,
// for an empty size, or when GL fails.
uint32_t ZelGlTexturePool_use(ZelGlContext context, uint32_t internalFormat, uint16_t pixelsWide,
	uint16_t pixelsHigh, uint32_t format)
{
	if (!context || pixelsWide == 0 || pixelsHigh == 0)
		return 0;
	TexturePool &pool = texturePool();
	std::vector<GLuint> toDelete;
	GLuint texture = 0;
	{
		std::lock_guard<std::mutex> guard(pool.lock);
		// Swapping empties the shared list under the lock and leaves the GL deletion for after it,
		// so releasing threads don't wait for the driver.
		toDelete.swap(pool.toDelete);
		auto found = pool.freeTextures.find({internalFormat, pixelsWide, pixelsHigh});
		if (found != pool.freeTextures.end() && !found->second.empty()) {
			texture = found->second.back();
			found->second.pop_back();
			--pool.freeCount;
		}
	}
	if (!toDelete.empty())
		glDeleteTextures(static_cast<GLsizei>(toDelete.size()), toDelete.data());

	// The caller's 2D binding is put back on every way out, so taking a texture in the middle of
	// other GL work doesn't disturb it.
	GLint previous = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
	if (texture) {
		// Recycled: whoever had it may have changed how it samples (the wrap mode).
		glBindTexture(GL_TEXTURE_2D, texture);
		setDefaultTextureParameters(GL_TEXTURE_2D);
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
		return texture;
	}

	// Errors left by earlier calls would otherwise be blamed on this texture, and a good one would
	// be thrown away.
	zel::gl::clearErrors();
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	setDefaultTextureParameters(GL_TEXTURE_2D);
	GLenum type = ZelGlTexture_getType(format);
	if (format == GL_DEPTH_COMPONENT)
		type = GL_UNSIGNED_SHORT;
	glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), pixelsWide, pixelsHigh, 0, format, type, nullptr);
	GLenum error = ZEL_GL_CHECK("glTexImage2D of a pooled texture");
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
	if (error != GL_NO_ERROR) {
		char *formatName = ZelGl_stringForConstant(internalFormat);
		ZEL_LOG("Error: couldn't make a %ux%u texture of format %s.", pixelsWide, pixelsHigh, formatName);
		free(formatName);
		glDeleteTextures(1, &texture);
		return 0;
	}
	return texture;
}

// Only the retain that takes the count from 0 to 1 sets the callback. If a texture is retained
// with a callback and then again with null, the last release still calls the first one.
void ZelGlTexture_retain(uint32_t textureName, ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext)
{
	if (!textureName)
		return;
	TexturePool &pool = texturePool();
	std::lock_guard<std::mutex> guard(pool.lock);
	TextureHolder &holder = pool.retained[textureName];
	if (holder.count++ == 0) {
		holder.freeCallback = freeCallback;
		holder.freeCallbackContext = freeCallbackContext;
	}
}

// May be called on any thread without a context, as no GL call is made here. Format and size are
// used only by the last release, to file the texture or to fill the callback's record.
void ZelGlTexture_release(uint32_t internalFormat, uint16_t pixelsWide, uint16_t pixelsHigh,
	uint32_t textureName, uint32_t target)
{
	if (!textureName)
		return;
	TexturePool &pool = texturePool();
	TextureHolder released;
	{
		std::lock_guard<std::mutex> guard(pool.lock);
		auto found = pool.retained.find(textureName);
		if (found == pool.retained.end()) {
			ZEL_LOG("Error: texture %u is released but isn't retained.", textureName);
			return;
		}
		if (--found->second.count > 0)
			return;
		// Copied out before the erase, as the callback is needed after the map's record is gone
		// and the lock is let go.
		released = found->second;
		pool.retained.erase(found);
		if (!released.freeCallback) {
			std::vector<GLuint> &free = pool.freeTextures[{internalFormat, pixelsWide, pixelsHigh}];
			// The pool hands out 2D textures only, so one of another target is deleted rather than
			// recycled. So is a fifth free texture of the same key.
			if (target == GL_TEXTURE_2D && free.size() < freeTexturesPerKey && pool.freeCount < freeTexturesTotal) {
				free.push_back(textureName);
				++pool.freeCount;
			} else
				pool.toDelete.push_back(textureName);
			return;
		}
	}
	// Outside the pool's lock: the callback may perform GL work, and a perform block may be
	// waiting for this lock.
	ZelGlTextureRecord record{textureName, internalFormat, target, pixelsWide, pixelsHigh, 1.0f,
		released.freeCallbackContext};
	// The record lives on this stack frame, so it exists only while the callback runs.
	released.freeCallback(&record);
}

// Works as the texture pool does, with the byte size as part of the key. The buffer is unretained,
// and a recycled one still holds its old bytes, so the caller fills it before drawing. Size 0 or
// no context gives 0.
uint32_t ZelGlPool_use(ZelGlContext context, int type, uint32_t size)
{
	if (!context || size == 0)
		return 0;
	BufferPool &pool = bufferPool();
	std::vector<GLuint> toDelete;
	GLuint buffer = 0;
	{
		std::lock_guard<std::mutex> guard(pool.lock);
		toDelete.swap(pool.toDelete);
		auto found = pool.freeBuffers.find({type, size});
		if (found != pool.freeBuffers.end() && !found->second.empty()) {
			buffer = found->second.back();
			found->second.pop_back();
		}
	}
	if (!toDelete.empty())
		glDeleteBuffers(static_cast<GLsizei>(toDelete.size()), toDelete.data());
	if (buffer)
		return buffer;

	GLenum target = bufferTarget(type);
	GLint previous = 0;
	// Each target has its own binding query, and the caller's binding is restored after the
	// storage is made.
	glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &previous);
	glGenBuffers(1, &buffer);
	glBindBuffer(target, buffer);
	// A null pointer reserves the bytes without filling them.
	glBufferData(target, size, nullptr, GL_STATIC_DRAW);
	glBindBuffer(target, static_cast<GLuint>(previous));
	return buffer;
}

// A first retain starts from the zero that the map creates. The place of the call isn't used here;
// releases use theirs in the log.
void ZelGlPool_retainF(uint32_t bufferName, const char *, unsigned int, const char *)
{
	if (!bufferName)
		return;
	BufferPool &pool = bufferPool();
	std::lock_guard<std::mutex> guard(pool.lock);
	++pool.counts[bufferName];
}

// Type and size must be those given to ZelGlPool_use, since they pick the free list. The last
// release keeps up to eight buffers per key and queues any more for deletion; no GL call is made,
// so no context is needed.
void ZelGlPool_releaseF(int type, uint32_t size, uint32_t bufferName, const char *file, unsigned int line,
	const char *function)
{
	if (!bufferName)
		return;
	BufferPool &pool = bufferPool();
	std::lock_guard<std::mutex> guard(pool.lock);
	auto found = pool.counts.find(bufferName);
	if (found == pool.counts.end()) {
		ZelLog(file, static_cast<int>(line), function, "Error: buffer %u is released but isn't retained.", bufferName);
		return;
	}
	if (--found->second > 0)
		return;
	pool.counts.erase(found);
	std::vector<GLuint> &free = pool.freeBuffers[{type, size}];
	if (free.size() < freeBuffersPerKey)
		free.push_back(bufferName);
	else
		pool.toDelete.push_back(bufferName);
}

// Includes are expanded first, because a library's text may hold extension lines and old syntax
// that the rewrite must see. The returned name belongs to the pool, which shares it with every
// user of the same text, so callers must not delete it.
uint32_t ZelGlShader_use(ZelGlContext context, uint32_t type, const char *source, ZelShaderIssues *issues)
{
	if (!context || !source)
		return 0;
	std::string expanded = zel::gl::expandIncludes(source, stageOf(type), issues);
	return useShader(type, zel::gl::rewriteForDriver(expanded, type), issues);
}

// Returns the pooled program for these stages or links a new one. A zero geometry or fragment name
// leaves that stage out, while a vertex shader is required. Failure gives a program name of 0 and
// is not remembered, so the next call links again. `name` appears only in the log.
ZelGlProgram ZelGlProgram_use(ZelGlContext context, const char *name, uint32_t vertexShaderName,
	uint32_t geometryShaderName, uint32_t fragmentShaderName, int elementAssemblyMethod,
	uint32_t expectedOutputPrimitiveCount, ZelShaderIssues *issues)
{
	ZelGlProgram none{0, nullptr};
	if (!context || !vertexShaderName)
		return none;

	ShaderPool &pool = shaderPool();
	ShaderObject geometry;
	if (geometryShaderName) {
		std::lock_guard<std::mutex> guard(pool.lock);
		auto found = pool.byName.find(geometryShaderName);
		// A geometry shader that the pool doesn't know counts as declaring no layouts, and gets
		// both from the added unit.
		if (found != pool.byName.end())
			geometry = found->second;
		geometry.name = geometryShaderName;
	}
	InputKind inputKind = geometryShaderName ? inputKindOf(elementAssemblyMethod) : InputNone;
	// Each input primitive may become a strip or a list of triangles: three vertices for each
	// expected output primitive covers both.
	uint32_t maxVertices = geometryShaderName ? std::max<uint32_t>(expectedOutputPrimitiveCount, 1) * 3 : 0;
	// An expected count of 10 gives 30 vertices, and 0 is raised to 1 and gives 3. Without a
	// geometry stage it stays 0, so the count then doesn't split one program into several.
	ProgramKey key{vertexShaderName, geometryShaderName, fragmentShaderName, inputKind, maxVertices};
	{
		// The lock must be let go before the layout unit is made, because useShader takes the same
		// one.
		std::lock_guard<std::mutex> guard(pool.lock);
		auto found = pool.programs.find(key);
		if (found != pool.programs.end())
			return ZelGlProgram{found->second->name, found->second.get()};
	}

	// A geometry stage written for GLSL 1.20 took its primitive kinds from program parameters;
	// from 1.50 on they are layout declarations, which a unit of their own supplies here.
	GLuint layoutUnit = 0;
	// Only the missing declarations are added. Units of one stage must agree on their layouts, so
	// repeating one that the shader makes itself could fail the link.
	if (geometryShaderName && (!geometry.declaresInputLayout || !geometry.declaresOutputLayout)) {
		// In the order of the InputKind values, which index it.
		static const char *const kinds[] = {"triangles", "lines", "points"};
		std::string layout = "#version 150 compatibility\n";
		if (!geometry.declaresInputLayout)
			layout += std::string("layout(") + kinds[inputKind] + ") in;\n";
		if (!geometry.declaresOutputLayout)
			layout += "layout(triangle_strip, max_vertices = " + std::to_string(maxVertices) + ") out;\n";
		// Goes through the pool like any shader, so programs that need the same primitive kinds
		// and vertex count share the unit.
		layoutUnit = useShader(GL_GEOMETRY_SHADER_EXT, layout, issues);
		if (!layoutUnit)
			return none;
	}

	GLuint program = glCreateProgram();
	glAttachShader(program, vertexShaderName);
	if (geometryShaderName)
		glAttachShader(program, geometryShaderName);
	if (layoutUnit)
		glAttachShader(program, layoutUnit);
	if (fragmentShaderName)
		glAttachShader(program, fragmentShaderName);
	// The compatibility profile draws nothing unless attribute 0 is enabled: make it the
	// position, which every draw enables.
	glBindAttribLocation(program, 0, "position");
	GLint linked = GL_FALSE;
	// Attribute bindings take effect at the next link, so the one for "position" has to stand
	// before this.
	zel::gl::runOnCompileThread([&] {
		glLinkProgram(program);
		glGetProgramiv(program, GL_LINK_STATUS, &linked);
	});
	if (!linked) {
		std::string log = programLog(program);
		// A link error belongs to no single stage or line; it is filed under the vertex stage with
		// NoLine.
		if (issues)
			issues->addIssue(ZelShaderFile::Vertex, ZelShaderIssues::NoLine, "Link error: " + log);
		else
			ZEL_LOG("Error: the program '%s' didn't link:\n%s", name ? name : "", log.c_str());
		glDeleteProgram(program);
		return none;
	}

	auto info = std::make_unique<ProgramInfo>();
	info->name = program;
	std::lock_guard<std::mutex> guard(pool.lock);
	// The lock was open during the link, so another caller may have stored the same key. Its entry
	// then stays and this program is deleted, and both callers get the same name and the same
	// uniform cache.
	auto [entry, added] = pool.programs.emplace(key, std::move(info));
	if (!added)
		glDeleteProgram(program);
	return ZelGlProgram{entry->second->name, entry->second.get()};
}

// uniformLocations must come from ZelGlProgram_use, since it is cast back to ProgramInfo. GL is
// asked once per name, which needs the context; later calls answer from the map.
int32_t ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName)
{
	if (!program.programName || !program.uniformLocations || !uniformName)
		return -1;
	auto *info = static_cast<ProgramInfo *>(program.uniformLocations);
	std::lock_guard<std::mutex> guard(info->lock);
	auto found = info->uniformLocations.find(uniformName);
	if (found != info->uniformLocations.end())
		return found->second;
	GLint location = glGetUniformLocation(program.programName, uniformName);
	// A location of -1 is stored as well, so a uniform that the linker removed isn't looked up
	// again on every draw.
	info->uniformLocations.emplace(uniformName, location);
	return location;
}

namespace {

// A surface's texture is made the first time someone draws into the surface: one that only
// ever receives pixels read straight from an image needs none.
GLuint ensureSurfaceTexture(uint16_t pixelsWide, uint16_t pixelsHigh)
{
	GLint previous = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_RECTANGLE_EXT, texture);
	// Stored as RGBA8, with the client layout given as BGRA words, the layout that disuseSurface
	// reads back into the surface.
	glTexImage2D(GL_TEXTURE_RECTANGLE_EXT, 0, GL_RGBA8, pixelsWide, pixelsHigh, 0, GL_BGRA,
		GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
	setDefaultTextureParameters(GL_TEXTURE_RECTANGLE_EXT);
	glBindTexture(GL_TEXTURE_RECTANGLE_EXT, static_cast<GLuint>(previous));
	return texture;
}

}

namespace {

ZelIoSurface useSurface(ZelGlContext context, uint16_t pixelsWide, uint16_t pixelsHigh, uint32_t format,
	uint32_t *textureName)
{
	if (textureName)
		*textureName = 0;
	if (!context || pixelsWide == 0 || pixelsHigh == 0)
		return nullptr;
	// Only 8-bit surfaces are drawn into through a texture.
	if (textureName && format != zel::surface::formatBgra)
		return nullptr;
	SurfacePool &pool = surfacePool();
	std::vector<GLuint> texturesToDelete;
	std::vector<ZelIoSurface> surfacesToRelease;
	{
		std::lock_guard<std::mutex> guard(pool.lock);
		texturesToDelete.swap(pool.texturesToDelete);
		surfacesToRelease.swap(pool.surfacesToRelease);
	}
	if (!texturesToDelete.empty())
		glDeleteTextures(static_cast<GLsizei>(texturesToDelete.size()), texturesToDelete.data());
	for (ZelIoSurface surface : surfacesToRelease)
		ZelIoSurface_release(surface);

	SurfaceEntry *reused = nullptr;
	{
		std::lock_guard<std::mutex> guard(pool.lock);
		for (auto &entry : pool.entries) {
			if (entry->width != pixelsWide || entry->height != pixelsHigh || entry->format != format)
				continue;
			bool reusable = entry->state == SurfaceEntry::Free
				|| (entry->state == SurfaceEntry::HandedOut
					&& ZelIoSurface_getSignalCount(entry->surface) != entry->signalsAtHandOut);
			if (!reusable)
				continue;
			entry->state = SurfaceEntry::InUse;
			entry->identifierGiven = false;
			reused = entry.get();
			break;
		}
	}
	// An entry in use is this caller's alone (and the pool only trims idle ones), so its
	// texture may be made outside the lock.
	if (reused) {
		if (textureName && !reused->texture)
			reused->texture = ensureSurfaceTexture(pixelsWide, pixelsHigh);
		if (textureName)
			*textureName = reused->texture;
		return reused->surface;
	}

	static std::once_flag atExitRegistered;
	std::call_once(atExitRegistered, [] {
		atexit(unlinkSurfacesAtExit);
		at_quick_exit(unlinkSurfacesAtExit);
	});

	ZelIoSurface surface = ZelIoSurface_createWithFormat(pixelsWide, pixelsHigh, format);
	if (!surface)
		return nullptr;
	auto entry = std::make_unique<SurfaceEntry>();
	entry->surface = surface;
	entry->texture = textureName ? ensureSurfaceTexture(pixelsWide, pixelsHigh) : 0;
	entry->width = pixelsWide;
	entry->height = pixelsHigh;
	entry->format = format;
	if (textureName)
		*textureName = entry->texture;
	std::lock_guard<std::mutex> guard(pool.lock);
	pool.entries.push_back(std::move(entry));
	return surface;
}

}

ZelIoSurface ZelIoSurfacePool_use(ZelGlContext context, uint16_t pixelsWide, uint16_t pixelsHigh,
	uint32_t *textureName)
{
	return useSurface(context, pixelsWide, pixelsHigh, zel::surface::formatBgra, textureName);
}

ZelIoSurface ZelIoSurfacePool_useWithFormat(ZelGlContext context, uint16_t pixelsWide, uint16_t pixelsHigh,
	uint32_t format)
{
	return useSurface(context, pixelsWide, pixelsHigh, format, nullptr);
}

uint32_t ZelIoSurfacePool_getId(ZelIoSurface surface)
{
	SurfacePool &pool = surfacePool();
	std::lock_guard<std::mutex> guard(pool.lock);
	// The consumer's signal counts from the moment it can have the name: one that lets go of
	// the surface before its pixels are written (and so before it is handed out) has still let
	// go of it.
	if (SurfaceEntry *entry = entryOf(pool, surface); entry && !entry->identifierGiven) {
		entry->identifierGiven = true;
		entry->signalsAtHandOut = ZelIoSurface_getSignalCount(surface);
	}
	return ZelIoSurface_getId(surface);
}

namespace {

void disuseSurface(ZelIoSurface surface, bool readTexture)
{
	SurfacePool &pool = surfacePool();
	GLuint texture = 0;
	bool handingOut = false;
	{
		std::lock_guard<std::mutex> guard(pool.lock);
		SurfaceEntry *entry = entryOf(pool, surface);
		if (!entry || entry->state != SurfaceEntry::InUse)
			return;
		texture = entry->texture;
		handingOut = entry->identifierGiven;
		if (!handingOut) {
			entry->state = SurfaceEntry::Free;
			entry->idleSince = ++pool.idleChanges;
			trimIdleSurfaces(pool);
			return;
		}
	}

	// The surface must hold the pixels before its identifier leaves the producer; the draw
	// that calls this is inside a block, so this nested block runs at once.
	if (readTexture && texture)
		ZelGlContext_perform([&](ZelGlContext) {
			GLint previous = 0;
			glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
			glBindTexture(GL_TEXTURE_RECTANGLE_EXT, texture);
			glPixelStorei(GL_PACK_ALIGNMENT, 4);
			glGetTexImage(GL_TEXTURE_RECTANGLE_EXT, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, ZelIoSurface_getPixels(surface));
			glBindTexture(GL_TEXTURE_RECTANGLE_EXT, static_cast<GLuint>(previous));
		});

	std::lock_guard<std::mutex> guard(pool.lock);
	SurfaceEntry *entry = entryOf(pool, surface);
	if (!entry)
		return;
	entry->state = SurfaceEntry::HandedOut;
	entry->idleSince = ++pool.idleChanges;
	trimIdleSurfaces(pool);
}

}

// For a surface drawn through its texture: the pixels are on the GPU and are copied into the
// surface before it is handed out.
void ZelIoSurfacePool_disuse(ZelIoSurface surface)
{
	disuseSurface(surface, true);
}

// For pixels written straight into the surface's memory. Reading the texture back here would
// replace them with whatever it last held.
void ZelIoSurfacePool_disuseWritten(ZelIoSurface surface)
{
	disuseSurface(surface, false);
}

// Called by the consumer when it has finished reading. The entry isn't touched; the next
// ZelIoSurfacePool_use of that size notices the changed count.
void ZelIoSurfacePool_signal(ZelIoSurface surface)
{
	ZelIoSurface_signal(surface);
}

namespace {

// What keeps the surface's pixels from going into a texture of that size and format, or the
// empty text.
std::string surfaceMismatch(ZelGlContext context, uint16_t pixelsWide, uint16_t pixelsHigh, uint32_t format,
	uint32_t type, ZelIoSurface surface, uint32_t plane)
{
	// The null checks come first, as the size queries further down need a surface.
	if (!context)
		return "no GL context";
	if (!surface)
		return "no surface";
	if (plane != 0)
		return "the surface has one plane only";
	// On a little-endian machine both types describe the same bytes in memory: blue, green, red,
	// alpha.
	if (format != GL_BGRA || (type != GL_UNSIGNED_INT_8_8_8_8_REV && type != GL_UNSIGNED_BYTE))
		return "the surface holds 8-bit BGRA pixels only";
	uint32_t width = ZelIoSurface_getWidth(surface);
	uint32_t height = ZelIoSurface_getHeight(surface);
	if (width != pixelsWide || height != pixelsHigh)
		return "the size " + std::to_string(pixelsWide) + "x" + std::to_string(pixelsHigh)
			+ " differs from the surface's " + std::to_string(width) + "x" + std::to_string(height);
	return std::string();
}

// Runs the upload with the surface's row length, and says what GL reported.
template <typename Upload>
std::string uploadSurface(ZelIoSurface surface, Upload upload)
{
	zel::gl::clearErrors();
	uint32_t pixelBytes = zel::surface::bytesPerPixel(ZelIoSurface_getPixelFormat(surface));
	glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(ZelIoSurface_getBytesPerRow(surface) / pixelBytes));
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	upload(ZelIoSurface_getPixels(surface));
	glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	GLenum error = ZEL_GL_CHECK("the upload of a surface's pixels");
	if (error == GL_NO_ERROR)
		return std::string();
	char *name = ZelGl_stringForConstant(error);
	std::string text = name;
	free(name);
	return text;
}

}

std::string ZelGlContext_texImageIoSurface2D(ZelGlContext context, uint32_t target, uint32_t internalFormat,
	uint16_t pixelsWide, uint16_t pixelsHigh, uint32_t format, uint32_t type, ZelIoSurface surface, uint32_t plane)
{
	std::string mismatch = surfaceMismatch(context, pixelsWide, pixelsHigh, format, type, surface, plane);
	if (!mismatch.empty())
		return mismatch;
	// A surface of floats comes from a render deeper than 8 bits, and stays as deep.
	if (ZelIoSurface_getPixelFormat(surface) == zel::surface::formatRgbaFloat)
		return uploadSurface(surface, [&](const uint8_t *pixels) {
			glTexImage2D(target, 0, GL_RGBA32F_ARB, pixelsWide, pixelsHigh, 0, GL_RGBA, GL_FLOAT, pixels);
		});
	return uploadSurface(surface, [&](const uint8_t *pixels) {
		glTexImage2D(target, 0, static_cast<GLint>(internalFormat), pixelsWide, pixelsHigh, 0, format, type, pixels);
	});
}

std::string ZelGlContext_texSubImageIoSurface2D(ZelGlContext context, uint32_t target, uint16_t pixelsWide,
	uint16_t pixelsHigh, ZelIoSurface surface)
{
	std::string mismatch = surfaceMismatch(context, pixelsWide, pixelsHigh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
		surface, 0);
	if (!mismatch.empty())
		return mismatch;
	bool floats = ZelIoSurface_getPixelFormat(surface) == zel::surface::formatRgbaFloat;
	return uploadSurface(surface, [&](const uint8_t *pixels) {
		glTexSubImage2D(target, 0, 0, 0, pixelsWide, pixelsHigh, floats ? GL_RGBA : GL_BGRA,
			floats ? GL_FLOAT : GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
	});
}

namespace zel::gl {

// The pools are locked one after another, never two at once, so the figures may be from slightly
// different moments when other threads are busy.
PoolCounts poolCounts()
{
	PoolCounts counts{};
	{
		TexturePool &pool = texturePool();
		std::lock_guard<std::mutex> guard(pool.lock);
		counts.texturesRetained = pool.retained.size();
		counts.texturesFree = pool.freeCount;
	}
	{
		BufferPool &pool = bufferPool();
		std::lock_guard<std::mutex> guard(pool.lock);
		counts.buffersRetained = pool.counts.size();
		for (auto &[key, names] : pool.freeBuffers)
			counts.buffersFree += names.size();
	}
	{
		SurfacePool &pool = surfacePool();
		std::lock_guard<std::mutex> guard(pool.lock);
		for (auto &entry : pool.entries) {
			if (entry->state == SurfaceEntry::InUse)
				++counts.surfacesInUse;
			else if (entry->state == SurfaceEntry::HandedOut)
				++counts.surfacesHandedOut;
			else
				++counts.surfacesFree;
		}
	}
	return counts;
}

std::string rewriteForDriver(const std::string &source, uint32_t shaderType)
{
	std::istringstream input(source);
	std::string line;
	std::string versionLine;
	std::vector<std::string> extensions;
	std::vector<std::string> body;
	while (std::getline(input, line)) {
		if (versionLine.empty() && startsWithDirective(line, "version"))
			versionLine = line;
		else if (startsWithDirective(line, "extension"))
			extensions.push_back(line);
		else
			body.push_back(line);
	}

	bool liftGeometry = shaderType == GL_GEOMETRY_SHADER_EXT && zel::gl::glslVersion(source) < 150;
	if (liftGeometry) {
		// Mesa compiles geometry stages only from GLSL 1.50 on, and has no
		// EXT_geometry_shader4: spell the 1.20 extension's syntax the 1.50 way.
		versionLine = "#version 150 compatibility";
		std::erase_if(extensions, [](const std::string &e) { return e.find("GL_EXT_geometry_shader4") != std::string::npos; });
		for (std::string &text : body)
			text = zel::gl::liftGeometryLine(text);
	}

	// #extension must come before any code, but a library's own directive arrives wherever
	// the library was included: gather them under #version.
	std::string rewritten;
	if (!versionLine.empty())
		rewritten += versionLine + "\n";
	for (const std::string &extension : extensions)
		rewritten += extension + "\n";
	for (const std::string &text : body)
		rewritten += text + "\n";
	return rewritten;
}

}
