// graphics/ZelShader.cc
#include "graphics/ZelShader.h"

#include "platform/ZelDispatch.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "graphics/ZelImageGl.h"
#include "values/ZelTime.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

// Keeps GLSL sources and uniform values for a shader object and turns them into a linked, current
// GL program when something is drawn. A shader holds separate programs for points, lines and
// triangles, and these share one uniform list. Setters store values in that list; activation
// compiles and links if needed, uploads the values, assigns texture units and supplies built-in
// inputs such as noise textures, framebuffer snapshots, time and frame index. A successful
// activation returns with the shader's lock still held, and the matching deactivation, called with
// the same mode, unbinds the textures and releases it. Process-wide state records the live shaders
// and the current program of each context.
const char *const ZelShader__moduleDetails =
	"{ \"title\" : \"Graphics Shader\", \"description\" : \"A graphics shader program, specifying how to render a 3D "
	"object.\", \"keywords\" : [ \"glsl\", \"fragment\", \"vertex\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ "
	"\"ZelColor\", \"ZelImage\", \"ZelMesh\", \"ZelPoint2d\", \"ZelPoint3d\", \"ZelPoint4d\", \"ZelText\" ] }";

namespace {

// Sources and compiled names for one primitive kind. A null vertexSource means the shader has no
// program for that kind, and ensureUploaded then fails.
struct Program
{
	ZelText vertexSource = nullptr;
	GLuint vertexShaderName = 0;
	ZelText geometrySource = nullptr;
	GLuint geometryShaderName = 0;
	// ensureUploaded hands this to ZelGlProgram_use when it links, along with the primitive mode.
	uint32_t expectedOutputPrimitiveCount = 1;
	bool mayChangeOutputPrimitiveCount = false;
	ZelText fragmentSource = nullptr;
	GLuint fragmentShaderName = 0;
	// A programName of 0 means not linked yet, which makes ensureUploaded build the program on the
	// next upload or activation.
	ZelGlProgram glProgram{0, nullptr};
};

// The members overlap and carry no tag, so the type text in the owning Uniform decides which one
// may be read. Booleans and integers share `integer`; images, lists and matrices share
// `reference`.
union UniformValue
{
	double real;
	int64_t integer;
	ZelPoint2d point2d;
	ZelPoint3d point3d;
	ZelPoint4d point4d;
	ZelColor color;
	void *reference;
};
// Fixes the size at that of four packed floats, so a change to one of the value types that
// enlarges the union stops the build.
static_assert(sizeof(UniformValue) == 16);

// One named value. setUniform fills this by position when it appends an entry, so reordering the
// fields means changing that initializer too.
struct Uniform
{
	ZelText name;
	ZelText type;
	// Owns one retain when the type is a reference type; setUniform takes it, and replacement or
	// ZelShader_free gives it back.
	UniformValue value;
	// The texture target the image had when a program was last built, or 0 before that. A
	// different target on the current image makes ensureUploaded rebuild, because the image macros
	// in the source are expanded again at each build.
	uint32_t compiledTextureTarget;
	// For an image: 0 to read the texture's own settings, else samplerCode (filter, wrap).
	uint32_t sampler = 0;
};

}

struct ZelShaderData
{
	ZelText name = nullptr;
	Program pointProgram;
	Program lineProgram;
	Program triangleProgram;
	// The order matters: activation and deactivation both walk this list to number texture units,
	// so it must not change between the two. The lock held across that span ensures this.
	std::vector<Uniform> uniforms;
	float objectScale = 1;
	bool needsFramebuffer = false;
	bool isOpaque = false;
	// The two snapshot images exist from an activation whose program asks for them until the
	// matching deactivation, which releases them and sets them back to null.
	ZelImage colorBufferImage = nullptr;
	ZelImage depthBufferImage = nullptr;
	// Counts successful activations of the whole shader, whichever of its three programs was used.
	uint64_t frameIndex = 0;
	double lastActivationTime = 0;
	// A semaphore with a count of one, not a recursive mutex: a thread that already holds it and
	// waits again blocks forever.
	ZelDispatchSemaphore lock = nullptr;
	// Set once at creation. It selects how makeText allocates each text that the shader stores
	// later.
	bool singleton = false;
};

namespace {

// Stands in when addSource gets no vertex source. It passes the texture coordinate through to the
// fragment stage and projects the transformed position.
const char *const defaultVertexSource =
	"#version 120\ninclude(ZelGlslProjection) uniform mat4 modelviewMatrix; attribute vec4 position; attribute vec4 "
	"textureCoordinate; varying vec4 fragmentTextureCoordinate; void main() { fragmentTextureCoordinate = "
	"textureCoordinate; gl_Position = ZelGlsl_projectPosition(modelviewMatrix * position); }";

// The shaders this process made and has not yet freed (see the image's live set).
struct LiveSet
{
	std::mutex lock;
	std::unordered_set<const void *> members;
};

// The set is allocated once and not deleted, so it still exists if a shader is freed while static
// destructors run at exit.
LiveSet &liveShaders()
{
	static auto *set = new LiveSet;
	return *set;
}

// Which program each context has current, so that activating the same program again skips
// glUseProgram.
struct ContextMap
{
	std::mutex lock;
	std::map<ZelGlContext, GLuint> programs;
};

// Allocated on first use and left in place for the whole process, for the same reason as the live
// set.
ContextMap &contextMap()
{
	static auto *map = new ContextMap;
	return *map;
}

// Holds the shader's lock for a scope. It keeps a plain pointer without retaining it, so the
// shader must outlive the scope. Use it neither between activation and deactivation on the same
// thread nor inside code called with the lock held, since the wait would not end.
class ShaderLock
{
public:
	explicit ShaderLock(ZelShader shader) : shader(shader) { ZelDispatchSemaphore_wait(shader->lock, ZelDispatchTime_forever); }
	~ShaderLock() { ZelDispatchSemaphore_signal(shader->lock); }
	ShaderLock(const ShaderLock &) = delete;
	ShaderLock &operator=(const ShaderLock &) = delete;

private:
	ZelShader shader;
};

// Copies the text, treating null as empty. An ordinary copy comes back with one retain that
// releaseText later drops; a singleton's copy is a strdup block registered as a singleton instead.
ZelText makeText(const char *text, bool singleton)
{
	if (!singleton) {
		ZelText made = ZelText_make(text ? text : "");
		ZelRetain((void *)made);
		return made;
	}
	char *copy = strdup(text ? text : "");
	ZelRegisterSingleton(copy);
	return copy;
}

void releaseText(ZelText text)
{
	ZelRelease((void *)text);
}

// Reduces the mode to its expanded primitive kind first, so modes that expand to the same kind
// share a program. Whatever is neither triangles nor lines uses the point program. The result
// refers into the shader, so reading or changing it normally calls for the lock.
Program &programFor(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	switch (ZelMesh_getExpandedPrimitiveMode(mode)) {
	case ZelMesh_IndividualTriangles: return shader->triangleProgram;
	case ZelMesh_IndividualLines: return shader->lineProgram;
	default: return shader->pointProgram;
	}
}

// Decides which uniforms take part in retain and release. A new type stored through `reference`
// must be recognised here, or its value would be neither retained when set nor released when
// replaced. The prefix test covers every list type at once.
bool isReferenceType(const char *type)
{
	return strcmp(type, "ZelImage") == 0 || strncmp(type, "ZelList_", 8) == 0 || strcmp(type, "mat2") == 0
		|| strcmp(type, "mat3") == 0 || strcmp(type, "mat4") == 0;
}

bool isImageUniform(const Uniform &uniform)
{
	return strcmp(uniform.type, "ZelImage") == 0;
}

// Gives null both for other types and for an image uniform whose value is null, so callers that
// must tell these apart also test isImageUniform.
ZelImage imageOf(const Uniform &uniform)
{
	return isImageUniform(uniform) ? static_cast<ZelImage>(uniform.value.reference) : nullptr;
}

// Sets (or replaces) the uniform `name`. A reference value is retained for the record; the
// value it replaces is released whatever its type was, so that a reference never leaks.
void setUniform(ZelShader shader, const char *name, const char *type, UniformValue value, uint32_t sampler = 0)
{
	// Returns before the value is retained, so a null shader or name leaves the value's count
	// unchanged.
	if (!shader || !name)
		return;
	// Retaining comes before the old value is released. If the same object is set again, its count
	// goes up and then down and does not reach zero in between.
	if (isReferenceType(type))
		ZelRetain(value.reference);
	void *replaced = nullptr;
	{
		ShaderLock lock(shader);
		bool found = false;
		for (Uniform &uniform : shader->uniforms) {
			if (strcmp(uniform.name, name) != 0)
				continue;
			// Judged by the old type, which must be read before the next lines replace the text: a
			// name may change from, say, an image to a real.
			if (isReferenceType(uniform.type))
				replaced = uniform.value.reference;
			releaseText(uniform.type);
			uniform.type = makeText(type, shader->singleton);
			uniform.value = value;
			// compiledTextureTarget is deliberately left as it was, so that ensureUploaded can
			// compare it with the target of the new image. Setting an image without a sampler
			// resets `sampler` to 0.
			uniform.sampler = sampler;
			found = true;
			break;
		}
		// New names go to the end, which keeps the texture unit order of the entries already
		// there. The 0 is the compiled target, so a newly added image with a nonzero target
		// triggers a build.
		if (!found)
			shader->uniforms.push_back({makeText(name, shader->singleton), makeText(type, shader->singleton), value, 0, sampler});
	}
	// Outside the lock: freeing an image may need the GL context, and a thread inside a
	// perform block may be waiting for this shader's lock.
	ZelRelease(replaced);
}

// Sets the uniform `name` to a value kept in `member` of the record.
template <typename Member>
void setUniformMember(ZelShader shader, const char *name, const char *type, Member UniformValue::*member,
	std::type_identity_t<Member> value)
{
	// Zeroes the union first, so the bytes that a smaller member does not cover have a defined
	// value. The type_identity wrapper on the parameter means that Member is deduced from the
	// member pointer alone, which lets an image or list handle convert to void *.
	UniformValue stored{};
	stored.*member = value;
	setUniform(shader, name, type, stored);
}

// Replaces the text in `slot` with a copy of `text`.
void replaceText(ZelText &slot, const char *text, bool singleton)
{
	releaseText(slot);
	slot = makeText(text, singleton);
}

// Drops the source texts and leaves the GL names alone. The fields are not cleared, so the program
// must not be used afterwards.
void releaseProgram(Program &program)
{
	releaseText(program.vertexSource);
	releaseText(program.geometrySource);
	releaseText(program.fragmentSource);
}

// With the shader's lock held.
bool ensureUploaded(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context, ZelShaderIssues *issues)
{
	if (!shader)
		return false;
	Program &program = programFor(shader, mode);
	// A linked program is reused unless an image uniform now has another texture target than at
	// the last build. For example, replacing a GL_TEXTURE_2D image by a rectangle texture forces a
	// rebuild, while another 2D image does not. A null image causes no rebuild.
	if (program.glProgram.programName) {
		bool rebuild = false;
		for (const Uniform &uniform : shader->uniforms)
			if (ZelImage image = imageOf(uniform); image && image->glTextureTarget != uniform.compiledTextureTarget)
				rebuild = true;
		if (!rebuild)
			return true;
	}
	if (!program.vertexSource)
		return false;

	auto compile = [&](ZelText source, ZelShaderFile::Stage stage, GLenum type) -> GLuint {
		// Macros are expanded in a copy, so the stored source keeps them and can be expanded again
		// for a different target. replaceImageMacros runs with the lock held, so what it reads
		// from the shader must come through an unlocked function such as heldShaderImageTarget.
		std::string text = source;
		zel::replaceImageMacros(shader, text, stage, issues);
		return ZelGlShader_use(context, type, text.c_str(), issues);
	};
	// A stage without a source keeps the shader name it had.
	auto compileIfGiven = [&](ZelText source, ZelShaderFile::Stage stage, GLenum type, GLuint &name) {
		// An absent optional stage counts as success; only a source that was given and did not
		// compile fails the build.
		if (!source || !*source)
			return true;
		name = compile(source, stage, type);
		return name != 0;
	};
	program.vertexShaderName = compile(program.vertexSource, ZelShaderFile::Vertex, GL_VERTEX_SHADER);
	if (!program.vertexShaderName
		|| !compileIfGiven(program.geometrySource, ZelShaderFile::Geometry, GL_GEOMETRY_SHADER_EXT, program.geometryShaderName)
		|| !compileIfGiven(program.fragmentSource, ZelShaderFile::Fragment, GL_FRAGMENT_SHADER, program.fragmentShaderName))
		return false;
	// The mode passed here is the caller's, not the reduced one that programFor used to pick the
	// program.
	program.glProgram = ZelGlProgram_use(context, shader->name, program.vertexShaderName, program.geometryShaderName,
		program.fragmentShaderName, mode, program.expectedOutputPrimitiveCount, issues);
	if (!program.glProgram.programName)
		return false;
	// Recorded after the link has succeeded. A failed build leaves the old targets in place.
	for (Uniform &uniform : shader->uniforms)
		if (ZelImage image = imageOf(uniform))
			uniform.compiledTextureTarget = static_cast<uint32_t>(image->glTextureTarget);
	return true;
}

// A GLSL compiler may drop a uniform that does not affect the output, so a missing location is
// reported in debug runs and is not an error.
void warnMissingUniform(ZelShader shader, const Uniform &uniform)
{
	if (ZelIsDebugEnabled())
		ZEL_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
			shader->name, uniform.name);
}

// Builds an array of the element type GL expects, since list elements may have another width.
// Point and color lists skip this step and are passed to GL in place.
template <typename Element, typename Converted, typename Convert>
std::vector<Converted> convertList(unsigned long count, const Element *items, Convert convert)
{
	std::vector<Converted> array;
	array.reserve(count);
	for (unsigned long i = 0; i < count; ++i)
		array.push_back(convert(items[i]));
	return array;
}

// Picks the GL call from the list's type text. `location` must be that of the array's first
// element, and the count passed is the number of elements, not of floats. The converted vectors
// need to live only until the glUniform call returns, because GL copies the data.
void uploadList(ZelShader shader, const Uniform &uniform, GLint location)
{
	const char *type = uniform.type;
	void *list = uniform.value.reference;
	if (strcmp(type, "ZelList_ZelBoolean") == 0) {
		auto values = convertList<ZelBoolean, GLint>(ZelListGetCount_ZelBoolean(static_cast<ZelList_ZelBoolean>(list)),
			ZelListGetData_ZelBoolean(static_cast<ZelList_ZelBoolean>(list)), [](ZelBoolean v) { return static_cast<GLint>(v); });
		glUniform1iv(location, static_cast<GLsizei>(values.size()), values.data());
	} else if (strcmp(type, "ZelList_ZelInteger") == 0) {
		auto values = convertList<ZelInteger, GLint>(ZelListGetCount_ZelInteger(static_cast<ZelList_ZelInteger>(list)),
			ZelListGetData_ZelInteger(static_cast<ZelList_ZelInteger>(list)), [](ZelInteger v) { return static_cast<GLint>(v); });
		glUniform1iv(location, static_cast<GLsizei>(values.size()), values.data());
	} else if (strcmp(type, "ZelList_ZelReal") == 0) {
		auto values = convertList<ZelReal, GLfloat>(ZelListGetCount_ZelReal(static_cast<ZelList_ZelReal>(list)),
			ZelListGetData_ZelReal(static_cast<ZelList_ZelReal>(list)), [](ZelReal v) { return static_cast<GLfloat>(v); });
		glUniform1fv(location, static_cast<GLsizei>(values.size()), values.data());
	} else if (strcmp(type, "ZelList_ZelPoint2d") == 0) {
		auto list2 = static_cast<ZelList_ZelPoint2d>(list);
		// Reads the points as consecutive floats, which requires that the struct is exactly its
		// coordinates without padding.
		glUniform2fv(location, static_cast<GLsizei>(ZelListGetCount_ZelPoint2d(list2)),
			reinterpret_cast<const GLfloat *>(ZelListGetData_ZelPoint2d(list2)));
	} else if (strcmp(type, "ZelList_ZelPoint3d") == 0) {
		auto list3 = static_cast<ZelList_ZelPoint3d>(list);
		glUniform3fv(location, static_cast<GLsizei>(ZelListGetCount_ZelPoint3d(list3)),
			reinterpret_cast<const GLfloat *>(ZelListGetData_ZelPoint3d(list3)));
	} else if (strcmp(type, "ZelList_ZelPoint4d") == 0) {
		auto list4 = static_cast<ZelList_ZelPoint4d>(list);
		glUniform4fv(location, static_cast<GLsizei>(ZelListGetCount_ZelPoint4d(list4)),
			reinterpret_cast<const GLfloat *>(ZelListGetData_ZelPoint4d(list4)));
	} else if (strcmp(type, "ZelList_ZelColor") == 0) {
		auto colors = static_cast<ZelList_ZelColor>(list);
		glUniform4fv(location, static_cast<GLsizei>(ZelListGetCount_ZelColor(colors)),
			reinterpret_cast<const GLfloat *>(ZelListGetData_ZelColor(colors)));
	} else if (ZelIsDebugEnabled())
		ZEL_LOG("Warning: Shader '%s' has unknown type '%s' for uniform '%s'.", shader->name, type, uniform.name);
}

// Fills the helper uniforms that accompany an image, when the program has them. For a uniform
// named `photo` they are _photo_imgRect, _photo_imgSize and _photo_flip. The program must be
// current, since glUniform acts on the current program.
void setImageCompanions(ZelGlProgram program, const Uniform &uniform, ZelImage image)
{
	std::string prefix = std::string("_") + uniform.name;
	GLint location = ZelGlProgram_getUniformLocation(program, (prefix + "_imgRect").c_str());
	if (location != -1) {
		// GL_TEXTURE_2D is sampled with coordinates from 0 to 1 and rectangle textures with
		// pixels. A 640 by 480 image therefore gets (0, 0, 1, 1) in the first case and (0, 0, 640,
		// 480) in the second.
		if (image->glTextureTarget == GL_TEXTURE_2D)
			glUniform4f(location, 0, 0, 1, 1);
		else
			glUniform4f(location, 0, 0, static_cast<GLfloat>(image->pixelsWide), static_cast<GLfloat>(image->pixelsHigh));
	}
	location = ZelGlProgram_getUniformLocation(program, (prefix + "_imgSize").c_str());
	if (location != -1)
		glUniform2f(location, static_cast<GLfloat>(image->pixelsWide), static_cast<GLfloat>(image->pixelsHigh));
	location = ZelGlProgram_getUniformLocation(program, (prefix + "_flip").c_str());
	if (location != -1)
		glUniform1i(location, 0);
}

// Ken Perlin's reference permutation for improved noise.
const unsigned char permutation[256] = {
	151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240,
	21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88,
	237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83,
	111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216,
	80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186,
	3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17,
	182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
	129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242, 193,
	238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
	184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128,
	195, 78, 66, 215, 61, 156, 180,
};

// Twelve directions with one zero component each, padded to sixteen by repeating four of them, so
// a hash can be reduced with % 16. Entry 12, for instance, repeats entry 5.
const signed char gradients3[16][3] = {
	{0, 1, 1}, {0, 1, -1}, {0, -1, 1}, {0, -1, -1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, 1}, {-1, 0, -1},
	{1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1},
};

// Maps a component into an unsigned byte: -1 becomes 0, 0 becomes 64 and 1 becomes 128.
unsigned char gradientByte(int component)
{
	return static_cast<unsigned char>(64 * component + 64);
}

// The 4-component gradient k of the 32 with one zero and ±1 elsewhere, grouped by where the
// zero is, the signs of the other three running +++ … −−− within a group.
void gradient4(unsigned index, int out[4])
{
	// Index 13 gives zero = 1 and signs = 5, binary 101, so the others are -1, 1, -1 and the
	// result is (-1, 0, 1, -1). The index must be below 32; beyond that no component would be zero
	// and `others` would be read past its end.
	unsigned zero = index / 8, signs = index % 8;
	int others[3] = {signs & 4 ? -1 : 1, signs & 2 ? -1 : 1, signs & 1 ? -1 : 1};
	for (unsigned i = 0, next = 0; i < 4; ++i)
		out[i] = i == zero ? 0 : others[next++];
}

// Builds a 256 by 256 lookup texture in which each texel holds the gradient for a hashed pair of
// row and column. It leaves the texture bound to the active unit, so callers select the unit
// first.
GLuint makeNoiseTexture(bool perlin)
{
	std::vector<unsigned char> buffer(256 * 256 * 4);
	for (unsigned i = 0; i < 256; ++i) {
		for (unsigned j = 0; j < 256; ++j) {
			// Hashing the row, adding the column and hashing again gives each pair its value. The
			// % 256 keeps the sum inside the table, as 200 + 100 becomes 44.
			unsigned k = permutation[(permutation[i] + j) % 256];
			unsigned char *pixel = &buffer[(i * 256 + j) * 4];
			// Memory order B, G, R, A, as GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV takes it.
			if (perlin) {
				const signed char *g = gradients3[k % 16];
				pixel[2] = gradientByte(g[0]);
				pixel[1] = gradientByte(g[1]);
				pixel[0] = gradientByte(g[2]);
				// The fourth channel carries the hash itself, as a three-component gradient leaves
				// it free. With k = 21, gradient 5 is (1, 0, -1), so red, green, blue and alpha
				// become 128, 64, 0 and 21.
				pixel[3] = static_cast<unsigned char>(k);
			} else {
				int g[4];
				gradient4(k % 32, g);
				pixel[2] = gradientByte(g[0]);
				pixel[1] = gradientByte(g[1]);
				pixel[0] = gradientByte(g[2]);
				pixel[3] = gradientByte(g[3]);
			}
		}
	}
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer.data());
	// Nearest filtering returns the stored entries exactly, where interpolation would blend
	// unrelated gradients and hashes. It also matters that the minifying filter is set at all:
	// GL's default expects mipmaps, and this texture has just one level.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return texture;
}

GLuint perlinTexture()
{
	// The texture is made on the first call, so a GL context must be current then. Later calls
	// return the same name.
	static GLuint texture = makeNoiseTexture(true);
	return texture;
}

GLuint gradTexture()
{
	static GLuint texture = makeNoiseTexture(false);
	return texture;
}

// Packs both settings into one nonzero number, leaving 0 to mean the texture's own settings.
// Filter value 1 and wrap value 2 give 1 + 4 + 2 = 7, and samplerObject undoes it: index 6, 6 / 4
// = 1, 6 % 4 = 2. A value outside its range counts as 0.
uint32_t samplerCode(ZelImageFilter filter, ZelImageWrapMode wrap)
{
	auto known = [](int value, int last) { return value >= 0 && value <= last ? value : 0; };
	return 1 + static_cast<uint32_t>(known(filter, ZelImageFilter_Mipmap) * 4 + known(wrap, ZelImageWrapMode_MirroredRepeat));
}

// One sampler object for each filter and wrap, made on first use in the one shared context and
// kept for the process, as the noise textures are.
GLuint samplerObject(uint32_t code)
{
	static GLuint samplers[12] = {};
	// Code 0 wraps around to the largest uint32_t here, so the range check below rejects it
	// together with codes above 12. The sampler name 0 returned then leaves the texture's own
	// settings in force.
	uint32_t index = code - 1;
	if (index >= 12)
		return 0;
	if (!samplers[index]) {
		auto filter = static_cast<ZelImageFilter>(index / 4);
		auto wrap = static_cast<ZelImageWrapMode>(index % 4);
		const GLint wraps[] = {GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT};
		GLuint sampler = 0;
		glGenSamplers(1, &sampler);
		glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST
				: filter == ZelImageFilter_Linear                                            ? GL_LINEAR
																							 : GL_LINEAR_MIPMAP_LINEAR);
		// Magnification has no mipmap variant in GL, so the mipmap filter falls back to linear
		// here.
		glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter == ZelImageFilter_Nearest ? GL_NEAREST : GL_LINEAR);
		glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wraps[wrap]);
		glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wraps[wrap]);
		// A bound sampler replaces all of a texture's sampling state, so a volume's third axis
		// would otherwise take the sampler's default (repeat) whatever the wrap asked for.
		glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, wraps[wrap]);
		samplers[index] = sampler;
	}
	return samplers[index];
}

GLint locationOf(ZelGlProgram program, const char *name)
{
	return ZelGlProgram_getUniformLocation(program, name);
}

// Copies the current framebuffer's color into a pooled texture and leaves that texture bound to
// the active unit, where the sampler will read it. The caller therefore selects the unit
// beforehand. On failure colorBufferImage stays null.
void takeColorSnapshot(ZelShader shader, ZelGlContext context, GLint width, GLint height)
{
	GLuint texture = ZelGlTexturePool_use(context, GL_RGBA, static_cast<uint16_t>(width), static_cast<uint16_t>(height), GL_BGRA);
	if (!texture)
		return;
	glBindTexture(GL_TEXTURE_2D, texture);
	GLint framebuffer = 0, sampleBuffers = 0;
	// The name is saved because the resolve path below replaces the draw binding and must put it
	// back.
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
	glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
	// Framebuffer 0 takes the plain copy path even when it has sample buffers.
	if (framebuffer && sampleBuffers) {
		// A multisampled framebuffer can't be copied from: resolve it into the texture.
		GLuint resolve = 0;
		glGenFramebuffers(1, &resolve);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		bool complete = ZEL_GL_CHECK_FRAMEBUFFER(GL_DRAW_FRAMEBUFFER, "the colour snapshot");
		if (complete) {
			glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
			glReadBuffer(GL_COLOR_ATTACHMENT0);
			glDrawBuffer(GL_COLOR_ATTACHMENT0);
			// Source and destination rectangles are the same size, as GL demands when it resolves
			// a multisampled framebuffer.
			glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
		}
		// Detaching the texture and rebinding the old draw framebuffer before the temporary one is
		// deleted matters: deleting a bound framebuffer would make GL fall back to framebuffer 0,
		// and the draw would go there.
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
		glDeleteFramebuffers(1, &resolve);
		if (!complete) {
			// No snapshot: the texture goes back unused, and the sampler reads nothing.
			glBindTexture(GL_TEXTURE_2D, 0);
			// The retain gives the release that follows a count to drop. The size and format
			// passed are those the texture was requested with.
			ZelGlTexture_retain(texture, nullptr, nullptr);
			ZelGlTexture_release(GL_RGBA, static_cast<uint16_t>(width), static_cast<uint16_t>(height), texture, GL_TEXTURE_2D);
			return;
		}
	} else
		glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
	shader->colorBufferImage = ZelImage_make(texture, GL_RGBA, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
	// This count is the shader's own; deactivation releases it and clears the pointer.
	ZelRetain(shader->colorBufferImage);
}

// The depth counterpart of the color snapshot, with the same contract: the unit is already active,
// the texture stays bound to it, and the image is held until deactivation.
void takeDepthSnapshot(ZelShader shader, ZelGlContext context, GLint width, GLint height)
{
	GLuint texture = ZelGlTexturePool_use(context, GL_DEPTH_COMPONENT16, static_cast<uint16_t>(width),
		static_cast<uint16_t>(height), GL_DEPTH_COMPONENT);
	if (!texture)
		return;
	glBindTexture(GL_TEXTURE_2D, texture);
	glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, width, height, 0);
	shader->depthBufferImage = ZelImage_make(texture, GL_DEPTH_COMPONENT16, static_cast<uint64_t>(width),
		static_cast<uint64_t>(height));
	ZelRetain(shader->depthBufferImage);
}

// Creates the record and its texts, then chooses its lifetime: an ordinary shader is registered
// with ZelShader_free as its destructor, a singleton without one. Adding it to the live set is
// what lets ZelShader_makeFromJson accept its address.
ZelShader makeShader(const char *name, bool singleton)
{
	auto *shader = new ZelShaderData;
	shader->singleton = singleton;
	shader->name = makeText(name, singleton);
	shader->lock = ZelDispatchSemaphore_make(1);
	if (singleton)
		ZelRegisterSingleton(shader);
	else
		ZelRegister(shader, ZelShader_free);
	LiveSet &live = liveShaders();
	std::lock_guard<std::mutex> guard(live.lock);
	live.members.insert(shader);
	return shader;
}

// Takes over the caller's reference to `js` and returns a strdup copy that the caller must free.
// The copy is needed because the serialized text belongs to the JSON object and goes away with it.
// Null gives the text "null".
char *plainText(json_object *js)
{
	char *text = strdup(js ? json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN) : "null");
	json_object_put(js);
	return text;
}

}

ZelShader ZelShader_make(const char *name)
{
	return makeShader(name, false);
}

namespace zel {
// The default shader is made through this (see ZelShaderShaders.cc): a singleton, whose texts
// are never freed either.
ZelShader makeSingletonShader(const char *name)
{
	return makeShader(name, true);
}
}

// Stores sources without compiling; that waits for an upload or activation. A null or empty vertex
// source selects the default one, whereas a null or empty geometry or fragment source leaves the
// earlier one in place.
void ZelShader_addSource(ZelShader shader, ZelMesh_ElementAssemblyMethod inputPrimitiveMode, const char *vertexSource,
	const char *geometrySource, const char *fragmentSource)
{
	if (!shader)
		return;
	ShaderLock lock(shader);
	Program &program = programFor(shader, inputPrimitiveMode);
	const char *vertex = vertexSource && *vertexSource ? vertexSource : defaultVertexSource;
	replaceText(program.vertexSource, vertex, shader->singleton);
	if (geometrySource && *geometrySource)
		replaceText(program.geometrySource, geometrySource, shader->singleton);
	if (fragmentSource && *fragmentSource)
		replaceText(program.fragmentSource, fragmentSource, shader->singleton);
}

ZelShader ZelShader_makeFromFile(const ZelShaderFile *shaderFile)
{
	if (!shaderFile)
		return nullptr;
	ZelShader shader = ZelShader_make(shaderFile->name().c_str());
	// Fills the triangle program alone. Activating the result for points or lines fails until
	// addSource supplies a program for them. The temporary strings last until the call ends, and
	// addSource copies them.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, shaderFile->expandedVertexSource().c_str(),
		shaderFile->expandedGeometrySource().c_str(), shaderFile->expandedFragmentSource().c_str());
	return shader;
}

// Stored for the program that `mode` maps to, so modes that expand to the same primitive kind
// share one count.
void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, uint32_t count)
{
	if (!shader)
		return;
	ShaderLock lock(shader);
	programFor(shader, mode).expectedOutputPrimitiveCount = count;
}

uint32_t ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	if (!shader)
		return 0;
	ShaderLock lock(shader);
	return programFor(shader, mode).expectedOutputPrimitiveCount;
}

void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, bool flag)
{
	if (!shader)
		return;
	ShaderLock lock(shader);
	programFor(shader, mode).mayChangeOutputPrimitiveCount = flag;
}

bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	if (!shader)
		return false;
	ShaderLock lock(shader);
	return programFor(shader, mode).mayChangeOutputPrimitiveCount;
}

bool ZelShader_isTransformFeedback(ZelShader shader)
{
	if (!shader)
		return false;
	ShaderLock lock(shader);
	return !shader->pointProgram.fragmentShaderName && !shader->lineProgram.fragmentShaderName
		&& !shader->triangleProgram.fragmentShaderName;
}

// Normally runs as the registered destructor when the last retain is dropped, so no other thread
// may still use the shader. It does not take the lock, which it is about to release.
void ZelShader_free(ZelShader shader)
{
	if (!shader)
		return;
	{
		// The address leaves the live set before anything is torn down, so isLiveShader stops
		// accepting it while the record is still whole.
		LiveSet &live = liveShaders();
		std::lock_guard<std::mutex> guard(live.lock);
		live.members.erase(shader);
	}
	releaseText(shader->name);
	releaseProgram(shader->pointProgram);
	releaseProgram(shader->lineProgram);
	releaseProgram(shader->triangleProgram);
	for (Uniform &uniform : shader->uniforms) {
		// The type text must be consulted before it is released below, because it tells whether
		// the value holds a reference.
		if (isReferenceType(uniform.type))
			ZelRelease(uniform.value.reference);
		releaseText(uniform.name);
		releaseText(uniform.type);
	}
	ZelRelease(shader->colorBufferImage);
	ZelRelease(shader->depthBufferImage);
	ZelDispatch_release(shader->lock);
	delete shader;
}

// This and the flag setters below do not take the lock, so they do not wait for an activation in
// progress.
void ZelShader_setObjectScale(ZelShader shader, float scale)
{
	if (shader)
		shader->objectScale = scale;
}

float ZelShader_getObjectScale(ZelShader shader)
{
	return shader ? shader->objectScale : 0;
}

void ZelShader_setNeedsFramebuffer(ZelShader shader, bool flag)
{
	if (shader)
		shader->needsFramebuffer = flag;
}

bool ZelShader_getNeedsFramebuffer(ZelShader shader)
{
	return shader && shader->needsFramebuffer;
}

void ZelShader_setIsOpaque(ZelShader shader, bool flag)
{
	if (shader)
		shader->isOpaque = flag;
}

bool ZelShader_getIsOpaque(ZelShader shader)
{
	return shader && shader->isOpaque;
}

void ZelShader_setUniform_ZelImage(ZelShader shader, const char *name, ZelImage value)
{
	setUniformMember(shader, name, "ZelImage", &UniformValue::reference, value);
}

// Stores the image with a packed filter and wrap, and activation then binds a sampler object that
// overrides the texture's own settings. Setting the same name later with the plain image setter
// drops the override.
void ZelShader_setUniform_ZelImageSampled(ZelShader shader, const char *name, ZelImage value, ZelImageFilter filter,
	ZelImageWrapMode wrap)
{
	UniformValue stored{};
	stored.reference = value;
	setUniform(shader, name, "ZelImage", stored, samplerCode(filter, wrap));
}

void ZelShader_setUniform_ZelBoolean(ZelShader shader, const char *name, ZelBoolean value)
{
	setUniformMember(shader, name, "ZelBoolean", &UniformValue::integer, static_cast<int64_t>(value));
}

void ZelShader_setUniform_ZelInteger(ZelShader shader, const char *name, ZelInteger value)
{
	setUniformMember(shader, name, "ZelInteger", &UniformValue::integer, value);
}

void ZelShader_setUniform_ZelReal(ZelShader shader, const char *name, ZelReal value)
{
	setUniformMember(shader, name, "ZelReal", &UniformValue::real, value);
}

void ZelShader_setUniform_ZelPoint2d(ZelShader shader, const char *name, ZelPoint2d value)
{
	setUniformMember(shader, name, "ZelPoint2d", &UniformValue::point2d, value);
}

void ZelShader_setUniform_ZelPoint3d(ZelShader shader, const char *name, ZelPoint3d value)
{
	setUniformMember(shader, name, "ZelPoint3d", &UniformValue::point3d, value);
}

void ZelShader_setUniform_ZelPoint4d(ZelShader shader, const char *name, ZelPoint4d value)
{
	setUniformMember(shader, name, "ZelPoint4d", &UniformValue::point4d, value);
}

// The color is premultiplied before it is stored, so the GLSL code receives red, green and blue
// already scaled by alpha, as it does for color lists.
void ZelShader_setUniform_ZelColor(ZelShader shader, const char *name, ZelColor value)
{
	setUniformMember(shader, name, "ZelColor", &UniformValue::color, ZelColor_premultiply(value));
}

// Defines one setter for each element type. The type text is assembled from the argument and must
// match the strings that uploadList compares, so a new instance here also needs a branch there.
#define ZEL_SHADER_LIST_SETTER(T) \
	void ZelShader_setUniform_ZelList_##T(ZelShader shader, const char *name, ZelList_##T value) \
	{ \
		setUniformMember(shader, name, "ZelList_" #T, &UniformValue::reference, value); \
	}
ZEL_SHADER_LIST_SETTER(ZelBoolean)
ZEL_SHADER_LIST_SETTER(ZelInteger)
ZEL_SHADER_LIST_SETTER(ZelReal)
ZEL_SHADER_LIST_SETTER(ZelPoint2d)
ZEL_SHADER_LIST_SETTER(ZelPoint3d)
ZEL_SHADER_LIST_SETTER(ZelPoint4d)
#undef ZEL_SHADER_LIST_SETTER

void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, const char *name, ZelList_ZelColor value)
{
	// Builds a new list, leaving the caller's unchanged; setUniform retains the new one. List
	// positions count from 1.
	ZelList_ZelColor premultiplied = ZelListCreate_ZelColor();
	unsigned long count = ZelListGetCount_ZelColor(value);
	for (unsigned long i = 1; i <= count; ++i)
		ZelListAppendValue_ZelColor(premultiplied, ZelColor_premultiply(ZelListGetValue_ZelColor(value, i)));
	setUniformMember(shader, name, "ZelList_ZelColor", &UniformValue::reference, premultiplied);
}

namespace {

// Stores a private copy, so the caller may change or free its array afterwards. Registering the
// copy with `free` lets setUniform treat it like any other reference. `value` must hold at least
// `count` floats; null leaves the uniform as it was.
void setMatrix(ZelShader shader, const char *name, const char *type, const float *value, size_t count)
{
	if (!value)
		return;
	auto *copy = static_cast<float *>(malloc(count * sizeof(float)));
	memcpy(copy, value, count * sizeof(float));
	ZelRegister(copy, free);
	setUniformMember(shader, name, type, &UniformValue::reference, copy);
}

}

void ZelShader_setUniform_mat2(ZelShader shader, const char *name, const float *value)
{
	setMatrix(shader, name, "mat2", value, 4);
}

void ZelShader_setUniform_mat3(ZelShader shader, const char *name, const float *value)
{
	setMatrix(shader, name, "mat3", value, 9);
}

// Activation uploads the sixteen floats without transposing, so GL reads them in column-major
// order: the first four are the first column.
void ZelShader_setUniform_mat4(ZelShader shader, const char *name, const float *value)
{
	setMatrix(shader, name, "mat4", value, 16);
}

// Returns the stored image without adding a retain for the caller. A uniform of this name but
// another type gives null.
ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, const char *name)
{
	if (!shader || !name)
		return nullptr;
	ShaderLock lock(shader);
	for (const Uniform &uniform : shader->uniforms)
		if (isImageUniform(uniform) && strcmp(uniform.name, name) == 0)
			return imageOf(uniform);
	return nullptr;
}

// Compiles and links ahead of a draw, reporting problems through `issues`, which activation does
// not do. The lock is dropped on return, unlike after a successful activation.
bool ZelShader_upload(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context, ZelShaderIssues *issues)
{
	if (!shader)
		return false;
	ShaderLock lock(shader);
	return ensureUploaded(shader, mode, context, issues);
}

// Builds the program first if needed, then fills in the outputs that are not null. An attribute
// the program lacks gives -1, and on failure the outputs stay untouched.
bool ZelShader_getAttributeLocations(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context,
	int32_t *position, int32_t *normal, int32_t *tangent, int32_t *bitangent, int32_t *textureCoordinate)
{
	if (!shader)
		return false;
	ShaderLock lock(shader);
	if (!ensureUploaded(shader, mode, context, nullptr))
		return false;
	GLuint program = programFor(shader, mode).glProgram.programName;
	if (position)
		*position = glGetAttribLocation(program, "position");
	if (normal)
		*normal = glGetAttribLocation(program, "normal");
	if (tangent)
		*tangent = glGetAttribLocation(program, "tangent");
	if (bitangent)
		*bitangent = glGetAttribLocation(program, "bitangent");
	if (textureCoordinate)
		*textureCoordinate = glGetAttribLocation(program, "textureCoordinate");
	return true;
}

// Makes the program current and uploads all its inputs. On true the lock remains held and
// ZelShader_deactivate must follow, with the same mode; on false the lock has been released and no
// deactivation may follow. Between the two calls, functions that take the lock would block on this
// thread.
bool ZelShader_activate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext context, ZelGlProgram *programOut)
{
	if (!shader)
		return false;
	// A bare wait instead of ShaderLock, since the lock has to outlast this function.
	ZelDispatchSemaphore_wait(shader->lock, ZelDispatchTime_forever);
	if (!ensureUploaded(shader, mode, context, nullptr)) {
		const char *modeName = ZelMesh_cStringForElementAssemblyMethod(mode);
		ZEL_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name, modeName ? modeName : "");
		ZelDispatchSemaphore_signal(shader->lock);
		return false;
	}
	ZelGlProgram program = programFor(shader, mode).glProgram;

	bool alreadyCurrent = false;
	{
		// The map is updated even though glUseProgram comes later, which works as long as each
		// context is used by one thread at a time. Code that changes the current program by other
		// means must call ZelShader_resetContext, or the skip below would leave the wrong program
		// in use.
		ContextMap &map = contextMap();
		std::lock_guard<std::mutex> guard(map.lock);
		auto found = map.programs.find(context);
		alreadyCurrent = found != map.programs.end() && found->second == program.programName;
		map.programs[context] = program.programName;
	}
	if (!alreadyCurrent) {
		if (ZelIsDebugEnabled()) {
			glValidateProgram(program.programName);
			GLint length = 0;
			glGetProgramiv(program.programName, GL_INFO_LOG_LENGTH, &length);
			// The length GL reports includes the terminating null character, so 1 means an empty
			// log.
			if (length > 1) {
				std::string log(static_cast<size_t>(length), '\0');
				glGetProgramInfoLog(program.programName, length, nullptr, log.data());
				ZEL_LOG("%s", log.c_str());
			}
		}
		glUseProgram(program.programName);
	}

	// Numbers the texture units in a fixed order: image uniforms, noise textures, color snapshot,
	// depth snapshot. Deactivation counts in the same way, so a change to this order or to what
	// takes a unit must be made in both.
	GLint unit = 0;
	bool hasColorBufferImage = false;
	for (const Uniform &uniform : shader->uniforms) {
		if (strncmp(uniform.type, "ZelList_", 8) == 0) {
			// GL names an active array uniform by its first element, such as `weights[0]`.
			GLint location = locationOf(program, (std::string(uniform.name) + "[0]").c_str());
			if (location == -1) {
				warnMissingUniform(shader, uniform);
				continue;
			}
			uploadList(shader, uniform, location);
			continue;
		}

		ZelImage image = imageOf(uniform);
		// Done before the sampler's own location is looked up, because a program may use an
		// image's size or rectangle even where the sampler itself was dropped.
		if (image)
			setImageCompanions(program, uniform, image);
		GLint location = locationOf(program, uniform.name);
		if (location == -1) {
			warnMissingUniform(shader, uniform);
			continue;
		}
		const char *type = uniform.type;
		const UniformValue &value = uniform.value;
		if (strcmp(type, "ZelImage") == 0) {
			glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
			if (image) {
				glBindTexture(static_cast<GLenum>(image->glTextureTarget), image->glTextureName);
				// Without a sampler code nothing is bound, and the texture's own parameters apply.
				if (uniform.sampler)
					glBindSampler(static_cast<GLuint>(unit), samplerObject(uniform.sampler));
			} else {
				// With no image there is no target to go by, so both kinds are cleared on this
				// unit. The unit is still consumed, which keeps the numbering in step with
				// deactivation.
				glBindTexture(GL_TEXTURE_2D, 0);
				glBindTexture(GL_TEXTURE_RECTANGLE_EXT, 0);
			}
			glUniform1i(location, unit++);
			// An image uniform set by the caller under this name takes the place of the automatic
			// snapshot.
			if (strcmp(uniform.name, "colorBuffer") == 0)
				hasColorBufferImage = true;
		} else if (strcmp(type, "ZelBoolean") == 0 || strcmp(type, "ZelInteger") == 0)
			glUniform1i(location, static_cast<GLint>(value.integer));
		else if (strcmp(type, "ZelReal") == 0)
			glUniform1f(location, static_cast<GLfloat>(value.real));
		else if (strcmp(type, "ZelPoint2d") == 0)
			glUniform2f(location, value.point2d.x, value.point2d.y);
		else if (strcmp(type, "ZelPoint3d") == 0)
			glUniform3f(location, value.point3d.x, value.point3d.y, value.point3d.z);
		else if (strcmp(type, "ZelPoint4d") == 0)
			glUniform4f(location, value.point4d.x, value.point4d.y, value.point4d.z, value.point4d.w);
		else if (strcmp(type, "ZelColor") == 0)
			glUniform4f(location, value.color.r, value.color.g, value.color.b, value.color.a);
		else if (strcmp(type, "mat2") == 0)
			glUniformMatrix2fv(location, 1, GL_FALSE, static_cast<const GLfloat *>(value.reference));
		else if (strcmp(type, "mat3") == 0)
			glUniformMatrix3fv(location, 1, GL_FALSE, static_cast<const GLfloat *>(value.reference));
		else if (strcmp(type, "mat4") == 0)
			glUniformMatrix4fv(location, 1, GL_FALSE, static_cast<const GLfloat *>(value.reference));
		else
			ZEL_LOG("Error: Unknown type %s for '%s'", type, uniform.name);
	}

	const std::pair<const char *, GLuint (*)()> noiseTextures[] = {{"perlinTexture", perlinTexture}, {"gradTexture", gradTexture}};
	for (auto [noise, texture] : noiseTextures) {
		// The texture function is called only when the program has the sampler, so a noise texture
		// is not built until a program needs it.
		if (GLint location = locationOf(program, noise); location != -1) {
			glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
			glBindTexture(GL_TEXTURE_2D, texture());
			glUniform1i(location, unit++);
		}
	}
	GLint colorLocation = hasColorBufferImage ? -1 : locationOf(program, "colorBuffer");
	GLint depthLocation = locationOf(program, "depthBuffer");
	if (colorLocation != -1 || depthLocation != -1) {
		// The snapshots take the viewport's width and height, its third and fourth values.
		GLint viewport[4] = {};
		glGetIntegerv(GL_VIEWPORT, viewport);
		if (colorLocation != -1) {
			glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
			takeColorSnapshot(shader, context, viewport[2], viewport[3]);
			// The unit is assigned even if the snapshot failed, and deactivation counts it by the
			// same test.
			glUniform1i(colorLocation, unit++);
		}
		if (depthLocation != -1) {
			glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
			takeDepthSnapshot(shader, context, viewport[2], viewport[3]);
			glUniform1i(depthLocation, unit++);
		}
	}

	double now = ZelLogGetElapsedTime();
	if (GLint location = locationOf(program, "TIMEDELTA"); location != -1)
		glUniform1f(location, static_cast<GLfloat>(now - shader->lastActivationTime));
	// Updated even if the program has no TIMEDELTA, so the interval spans consecutive activations
	// of the shader whichever program they used.
	shader->lastActivationTime = now;
	if (GLint location = locationOf(program, "DATE"); location != -1) {
		int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
		double second = 0;
		ZelTime_getComponents(ZelTime_getCurrent(), &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second);
		// The fourth component is the number of seconds since midnight: 14:30:15.5 gives (14 * 60
		// + 30) * 60 + 15.5 = 52215.5.
		glUniform4f(location, static_cast<GLfloat>(year), static_cast<GLfloat>(month), static_cast<GLfloat>(day),
			static_cast<GLfloat>((hour * 60 + minute) * 60 + second));
	}
	// Read before the increment, so the first activation sees 0.
	if (GLint location = locationOf(program, "FRAMEINDEX"); location != -1)
		glUniform1i(location, static_cast<GLint>(shader->frameIndex));
	++shader->frameIndex;

	// Restores unit 0 as the active one, so that texture calls made afterwards do not alter the
	// last unit used here.
	glActiveTexture(GL_TEXTURE0);
	if (programOut)
		*programOut = program;
	return true;
}

// Ends a successful activation: it recounts the texture units, unbinds them, drops the snapshots
// and gives the lock back. It does not take the lock itself, as the caller has held it since
// activation. The program stays current, which is what contextMap records.
void ZelShader_deactivate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, ZelGlContext)
{
	if (!shader)
		return;
	ZelGlProgram program = programFor(shader, mode).glProgram;
	GLint unit = 0;
	bool hasColorBufferImage = false;
	for (const Uniform &uniform : shader->uniforms) {
		if (!isImageUniform(uniform) || locationOf(program, uniform.name) == -1)
			continue;
		if (ZelImage image = imageOf(uniform)) {
			glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
			glBindTexture(static_cast<GLenum>(image->glTextureTarget), 0);
			// A sampler left bound would keep overriding whatever texture is bound to this unit
			// next.
			if (uniform.sampler)
				glBindSampler(static_cast<GLuint>(unit), 0);
		}
		if (strcmp(uniform.name, "colorBuffer") == 0)
			hasColorBufferImage = true;
		// Counted even for a null image, just as activation did.
		++unit;
	}
	for (const char *noise : {"perlinTexture", "gradTexture"}) {
		if (locationOf(program, noise) == -1)
			continue;
		glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit++));
		glBindTexture(GL_TEXTURE_2D, 0);
	}
	// The snapshots' units are numbered as activation numbered them, which is whether the
	// program asked for a snapshot, not whether one could be taken.
	const std::pair<const char *, ZelImage *> snapshots[] = {
		{hasColorBufferImage ? nullptr : "colorBuffer", &shader->colorBufferImage},
		{"depthBuffer", &shader->depthBufferImage},
	};
	for (auto [name, snapshot] : snapshots) {
		if (!name || locationOf(program, name) == -1)
			continue;
		glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit++));
		glBindTexture(GL_TEXTURE_2D, 0);
		ZelRelease(*snapshot);
		*snapshot = nullptr;
	}
	glActiveTexture(GL_TEXTURE0);
	ZelDispatchSemaphore_signal(shader->lock);
}

// Forgets the recorded program and unbinds it, so the next activation in this context calls
// glUseProgram again. The context must be current. One without an entry is left alone.
void ZelShader_resetContext(ZelGlContext context)
{
	ContextMap &map = contextMap();
	std::lock_guard<std::mutex> guard(map.lock);
	auto found = map.programs.find(context);
	if (found == map.programs.end())
		return;
	// Linked programs have nonzero names, so 0 does not match any of them.
	found->second = 0;
	glUseProgram(0);
}

// Null or JSON null gives no shader, and an object with a "pointer" gives back that very shader if
// it is still live. Other JSON values give the default shader. The pointed-to shader is returned
// without an added retain.
ZelShader ZelShader_makeFromJson(json_object *js)
{
	if (!js || json_object_is_type(js, json_type_null))
		return nullptr;
	json_object *pointer = nullptr;
	if (json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, "pointer", &pointer)) {
		if (!json_object_is_type(pointer, json_type_int))
			return nullptr;
		auto *shader = reinterpret_cast<ZelShader>(static_cast<uintptr_t>(json_object_get_int64(pointer)));
		// The address is looked up in the live set without being dereferenced, so a stale or
		// foreign number gives null.
		return zel::isLiveShader(shader) ? shader : nullptr;
	}
	return ZelShader_makeDefaultShader();
}

// The JSON holds the address, so it can be read back only in this process and while the shader is
// live. The caller owns the object returned.
json_object *ZelShader_getJson(ZelShader shader)
{
	if (!shader)
		return nullptr;
	json_object *js = json_object_new_object();
	json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(shader))));
	return js;
}

// Yields the same address-based form as ZelShader_getJson, so another process that parses it does
// not find that address among its own live shaders.
json_object *ZelShader_getInterprocessJson(ZelShader shader)
{
	return ZelShader_getJson(shader);
}

char *ZelShader_getSummary(ZelShader shader)
{
	return strdup(shader ? shader->name : "(no shader)");
}

// Text that does not parse, like null text, yields a null object and so a null shader, not the
// default one.
ZelShader ZelShader_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelShader shader = ZelShader_makeFromJson(js);
	json_object_put(js);
	return shader;
}

char *ZelShader_getString(ZelShader shader)
{
	return plainText(ZelShader_getJson(shader));
}

char *ZelShader_getInterprocessString(ZelShader shader)
{
	return plainText(ZelShader_getInterprocessJson(shader));
}

void ZelShader_retain(ZelShader shader)
{
	ZelRetain(shader);
}

void ZelShader_release(ZelShader shader)
{
	ZelRelease(shader);
}

ZelShader ZelShader_make_ZelShader(ZelShader shader)
{
	return shader ? shader : ZelShader_makeDefaultShader();
}

// Converts from a coordinate range two units wide to the sampler's range of one, so a width of 2
// becomes 1.
ZelPoint2d ZelShader_samplerSizeFromZelSize(ZelPoint2d size)
{
	return ZelPoint2d{size.x / 2, size.y / 2};
}

// Moves the origin from the center to the corner and divides y by the aspect ratio. With a 400 by
// 200 image the aspect is 0.5, so (1, 0.5) maps to (1, 0.25 / 0.5 + 0.5) = (1, 1), a corner of the
// image. An unpopulated image is treated as square, which avoids a division by a zero size.
ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d point, ZelImage image)
{
	if (!ZelImage_isPopulated(image))
		return ZelPoint2d{point.x / 2 + 0.5f, point.y / 2 + 0.5f};
	float aspect = static_cast<float>(image->pixelsHigh) / static_cast<float>(image->pixelsWide);
	return ZelPoint2d{point.x / 2 + 0.5f, (point.y / 2) / aspect + 0.5f};
}

// Scales 0 to 1 coordinates to pixels for rectangle textures: (0.5, 0.25) in 640 by 480 becomes
// (320, 120).
ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d point, uint64_t width, uint64_t height)
{
	return ZelPoint2d{point.x * static_cast<float>(width), point.y * static_cast<float>(height)};
}

namespace zel {

// Compares the address alone, so it accepts any pointer value. The answer describes the moment of
// the call and does not keep the shader alive.
bool isLiveShader(const void *shader)
{
	if (!shader)
		return false;
	LiveSet &live = liveShaders();
	std::lock_guard<std::mutex> guard(live.lock);
	return live.members.count(shader) != 0;
}

// This function and the three after it take the lock and need a shader that is not null. They must
// not be called between activation and deactivation on the same thread.
uint32_t shaderUniformCount(ZelShader shader)
{
	ShaderLock lock(shader);
	return static_cast<uint32_t>(shader->uniforms.size());
}

uint64_t shaderFrameIndex(ZelShader shader)
{
	ShaderLock lock(shader);
	return shader->frameIndex;
}

// Gives 0 for an unknown name, for a uniform that is not an image, and for an image that no build
// has yet taken into account.
uint32_t shaderCompiledTextureTarget(ZelShader shader, const char *name)
{
	ShaderLock lock(shader);
	for (const Uniform &uniform : shader->uniforms)
		if (strcmp(uniform.name, name) == 0)
			return uniform.compiledTextureTarget;
	return 0;
}

uint32_t shaderProgramName(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	ShaderLock lock(shader);
	return programFor(shader, mode).glProgram.programName;
}

}

namespace zel {

// Reads the current image's target without locking, so the caller must already hold the lock, as
// ensureUploaded does while macros are expanded. Unlike shaderCompiledTextureTarget it reports the
// image set now, not the one used at the last build.
uint32_t heldShaderImageTarget(ZelShader shader, const char *name)
{
	if (!shader || !name)
		return 0;
	for (const Uniform &uniform : shader->uniforms)
		if (ZelImage image = imageOf(uniform); image && strcmp(uniform.name, name) == 0)
			return static_cast<uint32_t>(image->glTextureTarget);
	return 0;
}

}
