// graphics/ZelMesh.cc
#include "graphics/ZelMesh.h"

#include "platform/ZelGlContext.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "graphics/ZelImageGl.h"
#include "values/ZelText.h"
#include "values/ZelTransform.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_set>

// Builds, copies, measures and describes meshes whose submeshes hold vertex data in CPU arrays, in
// pooled GPU buffers, or both. Data usually starts in the arrays; ZelMesh_upload interleaves them
// into one vertex buffer, and ZelSubmesh_download goes the other way. A mesh owns its arrays and
// one reference on each buffer, which copies share by retaining them. Each mesh is entered in a
// locked process-wide set when made and removed when freed, and the JSON form, a bare pointer, is
// accepted only while its address is in that set.
const char *const ZelMesh__moduleDetails = "{ \"title\" : \"Mesh\", \"description\" : \"A 3D shape represented by a set "
	"of vertices with associated normals and other per-vertex data.\", \"keywords\" : [ \"mesh\", \"vertex\" ], "
	"\"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelPoint2d\", \"ZelPoint3d\", \"ZelPoint4d\", "
	"\"ZelList_ZelPoint2d\", \"ZelList_ZelPoint3d\", \"ZelText\", \"ZelTransform\", \"ZelGlContext\", \"ZelGlPool\" ] }";

namespace {

// Indexed by ZelMesh_ElementAssemblyMethod, so the order must follow the enumeration.
const char *const methodNames[] = {
	"individualTriangles", "triangleStrip", "triangleFan", "individualLines", "lineStrip", "points",
};

// The size of one attribute of one vertex, both in the CPU arrays and in the interleaved buffer.
// The offsets and strides below are built from it.
constexpr uint32_t attributeBytes = sizeof(ZelPoint4d);

// The meshes this process made and has not yet freed: the in-process pointer form reads back
// only as one of these, so a stale or forged number can't become a pointer.
struct LiveSet
{
	std::mutex lock;
	// Bare addresses without a reference: being listed doesn't keep a mesh alive.
	std::unordered_set<const void *> members;
};

// The set is deliberately left undeleted, so a mesh freed while static objects are torn down at
// exit still finds it.
LiveSet &liveMeshes()
{
	static auto *set = new LiveSet;
	return *set;
}

// Null stays null, since that marks an absent attribute. A count of 0 still allocates one byte, so
// an attribute that is present but empty isn't mistaken for an absent one.
ZelPoint4d *copyArray(const ZelPoint4d *source, uint32_t count)
{
	if (!source)
		return nullptr;
	auto *copy = static_cast<ZelPoint4d *>(malloc(count ? count * sizeof(ZelPoint4d) : 1));
	memcpy(copy, source, count * sizeof(ZelPoint4d));
	return copy;
}

uint32_t *copyElements(const uint32_t *source, uint32_t count)
{
	if (!source)
		return nullptr;
	auto *copy = static_cast<uint32_t *>(malloc(count ? count * sizeof(uint32_t) : 1));
	memcpy(copy, source, count * sizeof(uint32_t));
	return copy;
}

// The starting point for hand-filled submeshes: no arrays, no buffers, zero counts, separate
// triangles, back faces culled.
ZelSubmesh emptySubmesh()
{
	ZelSubmesh submesh{};
	submesh.elementAssemblyMethod = ZelMesh_IndividualTriangles;
	submesh.faceCullingMode = GL_BACK;
	return submesh;
}

// Uses free(), so the arrays must come from malloc or calloc. Clearing the pointers makes a second
// call harmless.
void freeCpuArrays(ZelSubmesh &submesh)
{
	free(submesh.positions);
	free(submesh.normals);
	free(submesh.tangents);
	free(submesh.bitangents);
	free(submesh.textureCoordinates);
	free(submesh.elements);
	submesh.positions = submesh.normals = submesh.tangents = submesh.bitangents = submesh.textureCoordinates = nullptr;
	submesh.elements = nullptr;
}

// A buffer name of 0 means there is none. The sizes must still be those the buffers were taken
// with, so this has to run before they are overwritten. Zeroing the names keeps a reference from
// being dropped twice.
void releaseGpuBuffers(ZelSubmesh &submesh)
{
	if (submesh.combinedBuffer)
		ZelGlPool_release(ZelGlPool_ArrayBuffer, submesh.combinedBufferSize, submesh.combinedBuffer);
	if (submesh.elementBuffer)
		ZelGlPool_release(ZelGlPool_ElementArrayBuffer, submesh.elementBufferSize, submesh.elementBuffer);
	submesh.combinedBuffer = submesh.elementBuffer = 0;
}

// Gives a copied submesh its own references, to balance the releases when the copy is freed.
void retainGpuBuffers(const ZelSubmesh &submesh)
{
	if (submesh.combinedBuffer)
		ZelGlPool_retain(submesh.combinedBuffer);
	if (submesh.elementBuffer)
		ZelGlPool_retain(submesh.elementBuffer);
}

// n: the elements, or the vertices when there are none.
unsigned long primitiveInputs(const ZelSubmesh &submesh)
{
	return submesh.elementCount ? submesh.elementCount : submesh.vertexCount;
}

// The submeshes start zeroed, with no arrays or buffers, so the mesh can be freed at any point
// while it is being filled.
ZelMesh newMesh(uint32_t submeshCount, bool singleton)
{
	auto *mesh = static_cast<ZelMeshData *>(calloc(1, sizeof(ZelMeshData)));
	mesh->submeshCount = submeshCount;
	mesh->submeshes = static_cast<ZelSubmesh *>(calloc(submeshCount, sizeof(ZelSubmesh)));
	// A singleton is registered without a free function; other meshes end in ZelMesh_free when
	// their count runs out.
	if (singleton)
		ZelRegisterSingleton(mesh);
	else
		ZelRegister(mesh, ZelMesh_free);
	LiveSet &live = liveMeshes();
	std::lock_guard<std::mutex> guard(live.lock);
	live.members.insert(mesh);
	return mesh;
}

// Fills the CPU arrays of `submesh` from its interleaved vertex buffer (inside a perform
// block): positions always, each other attribute when its offset is set and its array absent.
void downloadInto(ZelSubmesh &submesh, ZelGlContext)
{
	uint32_t stride = ZelSubmesh_getStride(submesh);
	// Worked out in 64 bits, because the product can exceed 32. The submesh is left as it is when
	// it has no buffer or no vertices, or when its buffer is shorter than the layout calls for.
	uint64_t needed = static_cast<uint64_t>(submesh.vertexCount) * stride;
	if (!submesh.combinedBuffer || !submesh.vertexCount || needed > submesh.combinedBufferSize)
		return;
	std::string bytes(needed, '\0');
	// The previous binding is put back afterwards, so a caller already working in this context
	// doesn't lose it.
	GLint previous = 0;
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
	glBindBuffer(GL_ARRAY_BUFFER, submesh.combinedBuffer);
	glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(needed), bytes.data());
	glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));

	// Copies one attribute out of the interleaved bytes. It leaves an existing array alone and
	// skips an attribute that would run past the vertex: with 16-byte points and a stride of 32,
	// offset 16 fits but offset 32 doesn't.
	auto extract = [&](ZelPoint4d *&array, uint64_t offset) {
		if (array || offset + attributeBytes > stride)
			return;
		array = static_cast<ZelPoint4d *>(malloc(submesh.vertexCount * sizeof(ZelPoint4d)));
		for (uint32_t v = 0; v < submesh.vertexCount; ++v)
			memcpy(&array[v], bytes.data() + static_cast<size_t>(v) * stride + offset, attributeBytes);
	};
	// Positions sit at the start of each vertex. That is why an offset of 0 can mean "absent" for
	// the other attributes.
	extract(submesh.positions, 0);
	if (submesh.normalOffset)
		extract(submesh.normals, submesh.normalOffset);
	if (submesh.tangentOffset)
		extract(submesh.tangents, submesh.tangentOffset);
	if (submesh.bitangentOffset)
		extract(submesh.bitangents, submesh.bitangentOffset);
	if (submesh.textureCoordinateOffset)
		extract(submesh.textureCoordinates, submesh.textureCoordinateOffset);
}

}

// Compares the address without following it, so any number may be passed. The answer holds just
// for that moment; a caller who goes on using the mesh needs a reference of its own.
bool zel::isLiveMesh(const void *mesh)
{
	if (!mesh)
		return false;
	LiveSet &live = liveMeshes();
	std::lock_guard<std::mutex> guard(live.lock);
	return live.members.count(mesh) != 0;
}

const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method)
{
	// The range is checked first because the value indexes the table.
	if (method < ZelMesh_IndividualTriangles || method > ZelMesh_Points)
		return nullptr;
	return methodNames[method];
}

// Null or an unknown name gives separate triangles.
ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text)
{
	if (text)
		for (int method = ZelMesh_IndividualTriangles; method <= ZelMesh_Points; ++method)
			if (strcmp(text, methodNames[method]) == 0)
				return static_cast<ZelMesh_ElementAssemblyMethod>(method);
	return ZelMesh_IndividualTriangles;
}

// Tells what a method becomes once shared vertices are split apart: strips and fans turn into
// separate triangles, line strips into separate lines. ZelSubmesh_getSplitVertexCount counts the
// vertices of that form.
ZelMesh_ElementAssemblyMethod ZelMesh_getExpandedPrimitiveMode(ZelMesh_ElementAssemblyMethod method)
{
	switch (method) {
	case ZelMesh_IndividualTriangles:
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan:
		return ZelMesh_IndividualTriangles;
	case ZelMesh_IndividualLines:
	case ZelMesh_LineStrip:
		return ZelMesh_IndividualLines;
	default:
		return ZelMesh_Points;
	}
}

// Allocates all the arrays, zeroed, for the caller to fill. Even with a count of 0 they aren't
// null, so the submesh counts as having CPU data. An attribute left unfilled is still uploaded, as
// zeros.
ZelSubmesh ZelSubmesh_make(uint32_t vertexCount, uint32_t elementCount)
{
	ZelSubmesh submesh = emptySubmesh();
	submesh.vertexCount = vertexCount;
	size_t attributeSize = vertexCount ? vertexCount * sizeof(ZelPoint4d) : 1;
	submesh.positions = static_cast<ZelPoint4d *>(calloc(1, attributeSize));
	submesh.normals = static_cast<ZelPoint4d *>(calloc(1, attributeSize));
	submesh.tangents = static_cast<ZelPoint4d *>(calloc(1, attributeSize));
	submesh.bitangents = static_cast<ZelPoint4d *>(calloc(1, attributeSize));
	submesh.textureCoordinates = static_cast<ZelPoint4d *>(calloc(1, attributeSize));
	submesh.elementCount = elementCount;
	submesh.elements = static_cast<uint32_t *>(calloc(1, elementCount ? elementCount * sizeof(uint32_t) : 1));
	return submesh;
}

// Keeps the pointers without copying. Once the submesh is in a mesh, ZelMesh_free frees them, so
// they must come from malloc and must not be shared with another mesh. Null leaves an attribute
// out.
ZelSubmesh ZelSubmesh_makeFromBuffers(uint32_t vertexCount, ZelPoint4d *positions, ZelPoint4d *normals,
	ZelPoint4d *tangents, ZelPoint4d *bitangents, ZelPoint4d *textureCoordinates, uint32_t elementCount,
	uint32_t *elements, ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	ZelSubmesh submesh = emptySubmesh();
	submesh.vertexCount = vertexCount;
	submesh.positions = positions;
	submesh.normals = normals;
	submesh.tangents = tangents;
	submesh.bitangents = bitangents;
	submesh.textureCoordinates = textureCoordinates;
	submesh.elementCount = elementCount;
	submesh.elements = elements;
	submesh.elementAssemblyMethod = elementAssemblyMethod;
	return submesh;
}

// Describes data that exists only in GPU buffers. No reference is taken here, yet a mesh holding
// the submesh releases one on each buffer when it is freed, so the caller has to hand that
// reference over. An offset of 0 means the attribute is absent.
ZelSubmesh ZelSubmesh_makeGl(uint32_t vertexCount, uint32_t combinedBuffer, uint32_t combinedBufferSize,
	uint32_t combinedBufferStride, uint64_t normalOffset, uint64_t tangentOffset, uint64_t bitangentOffset,
	uint64_t textureCoordinateOffset, uint32_t elementCount, uint32_t elementBuffer, uint32_t elementBufferSize,
	ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	ZelSubmesh submesh = emptySubmesh();
	submesh.vertexCount = vertexCount;
	submesh.combinedBuffer = combinedBuffer;
	submesh.combinedBufferSize = combinedBufferSize;
	submesh.combinedBufferStride = combinedBufferStride;
	submesh.normalOffset = normalOffset;
	submesh.tangentOffset = tangentOffset;
	submesh.bitangentOffset = bitangentOffset;
	submesh.textureCoordinateOffset = textureCoordinateOffset;
	submesh.elementCount = elementCount;
	submesh.elementBuffer = elementBuffer;
	submesh.elementBufferSize = elementBufferSize;
	submesh.elementAssemblyMethod = elementAssemblyMethod;
	return submesh;
}

uint32_t ZelSubmesh_getGlMode(ZelSubmesh submesh)
{
	switch (submesh.elementAssemblyMethod) {
	case ZelMesh_IndividualTriangles: return GL_TRIANGLES;
	case ZelMesh_TriangleStrip: return GL_TRIANGLE_STRIP;
	case ZelMesh_TriangleFan: return GL_TRIANGLE_FAN;
	case ZelMesh_IndividualLines: return GL_LINES;
	case ZelMesh_LineStrip: return GL_LINE_STRIP;
	case ZelMesh_Points: return GL_POINTS;
	default: return GL_TRIANGLES;
	}
}

// A given stride wins; otherwise the vertex is taken as tightly packed. With normals and texture
// coordinates besides the positions that is three attributes, 48 bytes with 16-byte points.
uint32_t ZelSubmesh_getStride(ZelSubmesh submesh)
{
	if (submesh.combinedBufferStride)
		return submesh.combinedBufferStride;
	uint32_t attributes = 1 + (submesh.normalOffset != 0) + (submesh.tangentOffset != 0)
		+ (submesh.bitangentOffset != 0) + (submesh.textureCoordinateOffset != 0);
	return attributeBytes * attributes;
}

// Ten inputs make 3 separate triangles, 8 in a strip or fan, 5 separate lines or 9 in a line
// strip. The comparisons with n keep the unsigned subtraction from wrapping on very short input.
unsigned long ZelSubmesh_getSplitPrimitiveCount(ZelSubmesh submesh)
{
	unsigned long n = primitiveInputs(submesh);
	switch (submesh.elementAssemblyMethod) {
	case ZelMesh_IndividualTriangles: return n / 3;
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan: return n >= 2 ? n - 2 : 0;
	case ZelMesh_IndividualLines: return n / 2;
	case ZelMesh_LineStrip: return n >= 1 ? n - 1 : 0;
	case ZelMesh_Points: return n;
	default: return 0;
	}
}

// A strip or fan of n inputs has n - 2 triangles of 3 vertices, hence 3n - 6: ten inputs give 24.
// A line strip of ten gives 9 lines, so 18. Separate primitives keep n, including any incomplete
// remainder.
unsigned long ZelSubmesh_getSplitVertexCount(ZelSubmesh submesh)
{
	unsigned long n = primitiveInputs(submesh);
	switch (submesh.elementAssemblyMethod) {
	case ZelMesh_IndividualTriangles:
	case ZelMesh_IndividualLines:
	case ZelMesh_Points: return n;
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan: return n >= 2 ? 3 * n - 6 : 0;
	case ZelMesh_LineStrip: return n >= 1 ? 2 * (n - 1) : 0;
	default: return 0;
	}
}

// Returns how many inputs can be drawn as whole primitives, without splitting: 10 inputs give 9
// for separate triangles but 10 for a strip. Input too short for a single primitive gives 0 with a
// warning, whereas an empty submesh gives 0 silently.
unsigned long ZelSubmesh_getCompleteElementCount(ZelSubmesh submesh)
{
	unsigned long n = primitiveInputs(submesh);
	if (n == 0)
		return 0;
	long count = static_cast<long>(n);
	switch (submesh.elementAssemblyMethod) {
	case ZelMesh_IndividualTriangles:
		if (n % 3 != 0)
			ZEL_LOG("Warning: ZelMesh_IndividualTriangles requires elementCount %% 3 == 0, but this mesh has %ld.  Rounding down.", count);
		return n / 3 * 3;
	case ZelMesh_TriangleStrip:
		if (n < 3) {
			ZEL_LOG("Warning: ZelMesh_TriangleStrip requires elementCount >= 3, but this mesh only has %ld.", count);
			return 0;
		}
		return n;
	case ZelMesh_TriangleFan:
		if (n < 3) {
			ZEL_LOG("Warning: ZelMesh_TriangleFan requires elementCount >= 3, but this mesh only has %ld.", count);
			return 0;
		}
		return n;
	case ZelMesh_IndividualLines:
		if (n % 2 != 0)
			ZEL_LOG("Warning: ZelMesh_IndividualLines requires elementCount %% 2 == 0, but this mesh has %ld.  Rounding down.", count);
		return n / 2 * 2;
	case ZelMesh_LineStrip:
		if (n < 2) {
			ZEL_LOG("Warning: ZelMesh_LineStrip requires elementCount >= 2, but this mesh only has %ld.", count);
			return 0;
		}
		return n;
	case ZelMesh_Points: return n;
	default:
		ZEL_LOG("Error: Unknown submesh element assembly method: %d", static_cast<int>(submesh.elementAssemblyMethod));
		return 0;
	}
}

// Does nothing when positions are already in CPU memory, even if other arrays are missing.
// Positions can still be null afterwards, so callers have to check. The new arrays belong to the
// submesh.
void ZelSubmesh_download(ZelSubmesh *submesh)
{
	if (!submesh || submesh->positions)
		return;
	ZelGlContext_perform([&](ZelGlContext context) { downloadInto(*submesh, context); });
}

char *ZelSubmesh_getSummary(ZelSubmesh submesh)
{
	if (submesh.vertexCount == 0)
		return strdup("0 vertices");
	const char *joiner, *primitive;
	switch (submesh.elementAssemblyMethod) {
	case ZelMesh_IndividualTriangles: joiner = ", "; primitive = "triangle"; break;
	case ZelMesh_TriangleStrip: joiner = " in a strip of "; primitive = "triangle"; break;
	case ZelMesh_TriangleFan: joiner = " in a fan of "; primitive = "triangle"; break;
	case ZelMesh_IndividualLines: joiner = ", "; primitive = "line"; break;
	case ZelMesh_LineStrip: joiner = " in a strip of "; primitive = "line"; break;
	case ZelMesh_Points: joiner = ", "; primitive = "point"; break;
	default: joiner = " (unknown element assembly method)"; primitive = ""; break;
	}
	// Counts the primitives as if split, so a strip of 10 inputs reads as 8 triangles.
	unsigned long primitives = ZelSubmesh_getSplitPrimitiveCount(submesh);
	char *firstPosition = nullptr;
	// The first position is shown only from CPU memory; a summary doesn't trigger a download.
	if (submesh.positions) {
		char *point = ZelPoint4d_getSummary(submesh.positions[0]);
		firstPosition = ZelText_format("<div>with first position (%s)</div>", point);
		free(point);
	}
	const char *present = "✓", *absent = "◻";
	// An attribute is ticked if it exists on either side: as a CPU array, or in the vertex buffer
	// as shown by its nonzero offset. Positions have no offset, so the buffer itself stands for
	// them.
	char *summary = ZelText_format("<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div>"
		"<div>%s tangents</div><div>%s bitangents</div><div>%s texture coordinates</div>",
		submesh.vertexCount, submesh.vertexCount == 1 ? "vertex" : "vertices", joiner, primitives, primitive,
		primitives == 1 ? "" : "s", firstPosition ? firstPosition : "",
		submesh.positions || submesh.combinedBuffer ? present : absent,
		submesh.normals || submesh.normalOffset ? present : absent,
		submesh.tangents || submesh.tangentOffset ? present : absent,
		submesh.bitangents || submesh.bitangentOffset ? present : absent,
		submesh.textureCoordinates || submesh.textureCoordinateOffset ? present : absent);
	free(firstPosition);
	return summary;
}

ZelMesh ZelMesh_make(uint32_t submeshCount)
{
	return submeshCount ? newMesh(submeshCount, false) : nullptr;
}

// Takes over the submesh's arrays and buffer references, so the caller must not free them. A
// submesh without CPU positions passes through the upload untouched.
ZelMesh ZelMesh_makeFromSingleSubmesh(ZelSubmesh submesh)
{
	ZelMesh mesh = newMesh(1, false);
	mesh->submeshes[0] = submesh;
	ZelMesh_upload(mesh);
	return mesh;
}

// As ZelMesh_makeFromSingleSubmesh, but for a mesh that lives as long as the process.
ZelMesh ZelMesh_makeSingletonFromSingleSubmesh(ZelSubmesh submesh)
{
	ZelMesh mesh = newMesh(1, true);
	mesh->submeshes[0] = submesh;
	ZelMesh_upload(mesh);
	return mesh;
}

namespace {

// Shared by the point-list constructors; `position` turns a list's point into four components. The
// elements simply count 0, 1, 2 and so on, so the vertices are assembled in list order. The points
// are copied, and the list stays the caller's.
template <typename Point, typename Position>
ZelMesh meshFromPoints(const Point *points, unsigned long count, ZelMesh_ElementAssemblyMethod method,
	double primitiveSize, Position position)
{
	// A submesh counts its vertices in 32 bits.
	uint32_t vertexCount = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
	ZelSubmesh submesh = emptySubmesh();
	submesh.vertexCount = vertexCount;
	submesh.positions = static_cast<ZelPoint4d *>(malloc(vertexCount ? vertexCount * sizeof(ZelPoint4d) : 1));
	submesh.elementCount = vertexCount;
	submesh.elements = static_cast<uint32_t *>(malloc(vertexCount ? vertexCount * sizeof(uint32_t) : 1));
	for (uint32_t i = 0; i < vertexCount; ++i) {
		submesh.positions[i] = position(points[i]);
		submesh.elements[i] = i;
	}
	submesh.elementAssemblyMethod = method;
	submesh.primitiveSize = primitiveSize;
	return ZelMesh_makeFromSingleSubmesh(submesh);
}

}

// The points lie in the plane z = 0, with w = 1 so that matrices can translate them.
ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d positions, ZelMesh_ElementAssemblyMethod method, double primitiveSize)
{
	return meshFromPoints(ZelListGetData_ZelPoint2d(positions), ZelListGetCount_ZelPoint2d(positions), method,
		primitiveSize, [](ZelPoint2d p) { return ZelPoint4d{p.x, p.y, 0, 1}; });
}

ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d positions, ZelMesh_ElementAssemblyMethod method, double primitiveSize)
{
	return meshFromPoints(ZelListGetData_ZelPoint3d(positions), ZelListGetCount_ZelPoint3d(positions), method,
		primitiveSize, [](ZelPoint3d p) { return ZelPoint4d{p.x, p.y, p.z, 1}; });
}

// Packs each submesh's CPU arrays into one interleaved vertex buffer plus an element buffer, and
// sets the offsets to match. The arrays stay in place, so after changing them a caller uploads
// again.
void ZelMesh_upload(ZelMesh mesh)
{
	if (!mesh)
		return;
	ZelGlContext_perform([&](ZelGlContext context) {
		for (uint32_t s = 0; s < mesh->submeshCount; ++s) {
			ZelSubmesh &submesh = mesh->submeshes[s];
			// A GPU-only submesh has nothing to upload; one uploaded before lets go of its old
			// buffers, which would otherwise stay lent out of the pool for good.
			if (!submesh.positions)
				continue;
			// Copies of the mesh may share these buffers. Writing into newly taken ones instead of
			// the old leaves the copies' data as it was. This must come before the sizes change
			// below, since the release needs the old ones.
			releaseGpuBuffers(submesh);

			// The three tables run in parallel, with entry 0 for the positions, which need no
			// offset. `attributes` is then packed with just those present.
			const ZelPoint4d *attributes[5] = {submesh.positions};
			uint64_t *offsets[5] = {nullptr, &submesh.normalOffset, &submesh.tangentOffset, &submesh.bitangentOffset,
				&submesh.textureCoordinateOffset};
			const ZelPoint4d *optional[5] = {nullptr, submesh.normals, submesh.tangents, submesh.bitangents,
				submesh.textureCoordinates};
			uint32_t attributeCount = 1;
			// Absent attributes get offset 0 and take no room. With only normals and texture
			// coordinates and 16-byte points, the normals go to 16, the texture coordinates to 32,
			// and attributeCount ends at 3.
			for (int k = 1; k < 5; ++k) {
				*offsets[k] = 0;
				if (optional[k]) {
					*offsets[k] = attributeBytes * attributeCount;
					attributes[attributeCount++] = optional[k];
				}
			}

			uint64_t size = static_cast<uint64_t>(submesh.vertexCount) * attributeBytes * attributeCount;
			// The buffer size is kept in 32 bits, so anything larger is refused with a log
			// message. An empty submesh is no error and is skipped quietly. Either way the buffer
			// name stays 0 from the release above.
			if (size == 0 || size > UINT32_MAX) {
				if (size)
					ZEL_LOG("Error: a submesh of %u vertices is too large for one vertex buffer.", submesh.vertexCount);
				submesh.combinedBufferSize = 0;
			} else {
				auto *interleaved = static_cast<ZelPoint4d *>(malloc(size));
				// All attributes of one vertex lie side by side: with three attributes, attribute
				// 1 of vertex 2 goes to index 7.
				for (uint32_t v = 0; v < submesh.vertexCount; ++v)
					for (uint32_t k = 0; k < attributeCount; ++k)
						interleaved[v * attributeCount + k] = attributes[k][v];
				submesh.combinedBufferSize = static_cast<uint32_t>(size);
				submesh.combinedBuffer = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, submesh.combinedBufferSize);
				ZelGlPool_retain(submesh.combinedBuffer);
				glBindBuffer(GL_ARRAY_BUFFER, submesh.combinedBuffer);
				glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), interleaved);
				free(interleaved);
			}

			uint64_t elementSize = static_cast<uint64_t>(submesh.elementCount) * sizeof(uint32_t);
			// An element array too big for 32 bits gets size 0 and so no element buffer.
			submesh.elementBufferSize = elementSize <= UINT32_MAX ? static_cast<uint32_t>(elementSize) : 0;
			if (submesh.elementBufferSize && submesh.elements) {
				submesh.elementBuffer = ZelGlPool_use(context, ZelGlPool_ElementArrayBuffer, submesh.elementBufferSize);
				ZelGlPool_retain(submesh.elementBuffer);
				glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, submesh.elementBuffer);
				glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(elementSize), submesh.elements);
			}
		}
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	});
}

void ZelMesh_free(void *value)
{
	auto *mesh = static_cast<ZelMesh>(value);
	if (!mesh)
		return;
	{
		// The address is unlisted before the memory is freed. The other way round, another thread
		// could be given the same address for a new mesh, and this erase would then remove that
		// live mesh from the set.
		LiveSet &live = liveMeshes();
		std::lock_guard<std::mutex> guard(live.lock);
		live.members.erase(mesh);
	}
	for (uint32_t s = 0; s < mesh->submeshCount; ++s) {
		freeCpuArrays(mesh->submeshes[s]);
		releaseGpuBuffers(mesh->submeshes[s]);
	}
	free(mesh->submeshes);
	free(mesh);
}

// Copies the CPU arrays but shares the GPU buffers, taking a reference on each. The copy can be
// edited freely; uploading it moves it to buffers of its own.
ZelMesh ZelMesh_copy(ZelMesh mesh)
{
	if (!mesh)
		return nullptr;
	ZelMesh copy = newMesh(mesh->submeshCount, false);
	for (uint32_t s = 0; s < mesh->submeshCount; ++s) {
		const ZelSubmesh &source = mesh->submeshes[s];
		ZelSubmesh &target = copy->submeshes[s];
		// Brings over counts, offsets, sizes and buffer names in one go. The array pointers that
		// come with it must be replaced below, or both meshes would free the same memory.
		target = source;
		target.positions = copyArray(source.positions, source.vertexCount);
		target.normals = copyArray(source.normals, source.vertexCount);
		target.tangents = copyArray(source.tangents, source.vertexCount);
		target.bitangents = copyArray(source.bitangents, source.vertexCount);
		target.textureCoordinates = copyArray(source.textureCoordinates, source.vertexCount);
		target.elements = copyElements(source.elements, source.elementCount);
		retainGpuBuffers(target);
	}
	return copy;
}

// The copy holds only the GPU side: it shares the buffers and has no CPU arrays. Positions can be
// had again through ZelSubmesh_download, provided the mesh was uploaded.
ZelMesh ZelMesh_copyShallow(ZelMesh mesh)
{
	if (!mesh)
		return nullptr;
	ZelMesh copy = newMesh(mesh->submeshCount, false);
	for (uint32_t s = 0; s < mesh->submeshCount; ++s) {
		ZelSubmesh &target = copy->submeshes[s];
		target = mesh->submeshes[s];
		// Clears the pointers the assignment brought along, which still belong to the source mesh.
		target.positions = target.normals = target.tangents = target.bitangents = target.textureCoordinates = nullptr;
		target.elements = nullptr;
		retainGpuBuffers(target);
	}
	return copy;
}

// Looks at the vertex counts alone, not at whether arrays or buffers hold the data.
bool ZelMesh_isPopulated(ZelMesh mesh)
{
	if (!mesh)
		return false;
	for (uint32_t s = 0; s < mesh->submeshCount; ++s)
		if (mesh->submeshes[s].vertexCount)
			return true;
	return false;
}

// Transforms each position by the matrix and returns the axis-aligned box around the results. A
// null argument, or a mesh with no readable positions, gives a zero box at the origin.
ZelBox ZelMesh_bounds(ZelMesh mesh, const float *matrix)
{
	ZelBox box{{0, 0, 0}, {0, 0, 0}};
	if (!mesh || !matrix)
		return box;
	bool any = false;
	ZelPoint3d minimum{0, 0, 0}, maximum{0, 0, 0};
	for (uint32_t s = 0; s < mesh->submeshCount; ++s) {
		const ZelSubmesh &submesh = mesh->submeshes[s];
		// Positions read back from the GPU go into a scratch record, so that readers on other
		// threads never see the mesh change.
		ZelSubmesh scratch = emptySubmesh();
		const ZelPoint4d *positions = submesh.positions;
		if (!positions && submesh.combinedBuffer) {
			// The scratch record borrows the buffer without a reference and drops the other
			// attributes, so just the positions are read back.
			scratch = submesh;
			scratch.normals = scratch.tangents = scratch.bitangents = scratch.textureCoordinates = nullptr;
			scratch.normalOffset = scratch.tangentOffset = scratch.bitangentOffset = scratch.textureCoordinateOffset = 0;
			// Taken from the original submesh, because the scratch offsets are now 0 and would
			// give the stride of positions alone.
			scratch.combinedBufferStride = ZelSubmesh_getStride(submesh);
			scratch.elements = nullptr;
			ZelSubmesh_download(&scratch);
			positions = scratch.positions;
		}
		if (positions)
			for (uint32_t v = 0; v < submesh.vertexCount; ++v) {
				ZelPoint3d p = ZelTransform_transformPoint(matrix, {positions[v].x, positions[v].y, positions[v].z});
				// The first point sets both corners. Starting from the zeros above would pull the
				// origin into each box.
				if (!any) {
					minimum = maximum = p;
					any = true;
					continue;
				}
				minimum = {std::fmin(minimum.x, p.x), std::fmin(minimum.y, p.y), std::fmin(minimum.z, p.z)};
				maximum = {std::fmax(maximum.x, p.x), std::fmax(maximum.y, p.y), std::fmax(maximum.z, p.z)};
			}
		// Frees only what the download allocated; it is null when the mesh's own positions were
		// used.
		free(scratch.positions);
	}
	if (!any)
		return box;
	// With x from -1 to 3, the centre is 1 and the size 4.
	box.center = {(minimum.x + maximum.x) * 0.5f, (minimum.y + maximum.y) * 0.5f, (minimum.z + maximum.z) * 0.5f};
	box.size = {maximum.x - minimum.x, maximum.y - minimum.y, maximum.z - minimum.z};
	return box;
}

namespace {

// Uses malloc because the array ends up in a submesh, whose arrays are released with free().
ZelPoint4d *pointArray(std::initializer_list<ZelPoint4d> points)
{
	auto *array = static_cast<ZelPoint4d *>(malloc(points.size() * sizeof(ZelPoint4d)));
	std::copy(points.begin(), points.end(), array);
	return array;
}

ZelPoint4d *repeated(ZelPoint4d point, uint32_t count)
{
	auto *array = static_cast<ZelPoint4d *>(malloc(count * sizeof(ZelPoint4d)));
	for (uint32_t i = 0; i < count; ++i)
		array[i] = point;
	return array;
}

uint32_t *elementArray(std::initializer_list<uint32_t> elements)
{
	auto *array = static_cast<uint32_t *>(malloc(elements.size() * sizeof(uint32_t)));
	std::copy(elements.begin(), elements.end(), array);
	return array;
}

// A unit square centred on the origin, ordered bottom left, bottom right, top left, top right. The
// texture coordinates and elements rely on that order.
ZelPoint4d *quadPositions()
{
	return pointArray({{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}});
}

ZelPoint4d *quadTextureCoordinates()
{
	return pointArray({{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}});
}

ZelMesh makeQuad()
{
	// The elements 2, 0, 1 and 1, 3, 2 both run counter-clockwise seen from +z, the side the
	// normals face, so back-face culling keeps that side visible.
	return ZelMesh_makeSingletonFromSingleSubmesh(ZelSubmesh_makeFromBuffers(4, quadPositions(),
		repeated({0, 0, 1, 1}, 4), repeated({1, 0, 0, 1}, 4), repeated({0, 1, 0, 1}, 4), quadTextureCoordinates(), 6,
		elementArray({2, 0, 1, 1, 3, 2}), ZelMesh_IndividualTriangles));
}

// With three attributes left out, a vertex in the buffer holds only its position and texture
// coordinate.
ZelMesh makeQuadWithoutNormals()
{
	return ZelMesh_makeSingletonFromSingleSubmesh(ZelSubmesh_makeFromBuffers(4, quadPositions(), nullptr, nullptr,
		nullptr, quadTextureCoordinates(), 6, elementArray({2, 0, 1, 1, 3, 2}), ZelMesh_IndividualTriangles));
}

ZelMesh makeEquilateralTriangle()
{
	ZelPoint4d *positions = repeated({0, 0, 0, 1}, 3);
	for (int i = 0; i < 3; ++i) {
		// The corners stand at 90, 210 and 330 degrees. A radius of 1/√3, about 0.577, makes each
		// side 1 long; the first corner is (0, 0.577) and the others are at y of about -0.289.
		double angle = 2 * i * M_PI / 3 + M_PI / 2;
		positions[i].x = static_cast<float>(std::cos(angle) / std::sqrt(3.0));
		positions[i].y = static_cast<float>(std::sin(angle) / std::sqrt(3.0));
	}
	return ZelMesh_makeSingletonFromSingleSubmesh(ZelSubmesh_makeFromBuffers(3, positions, repeated({0, 0, 1, 1}, 3),
		repeated({1, 0, 0, 1}, 3), repeated({0, 1, 0, 1}, 3),
		pointArray({{0.5f, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}}), 3, elementArray({0, 1, 2}), ZelMesh_TriangleStrip));
}

// Corners aren't shared between faces, since each face needs its own normal, tangent and texture
// coordinates there. That makes 6 × 4 = 24 vertices and 6 × 6 = 36 elements.
ZelMesh makeCube()
{
	struct Face
	{
		// The tangent and bitangent point right and up as seen from outside, starting at
		// firstCorner, the lower left. Their cross product is the normal, which keeps the winding
		// the same on all faces.
		ZelPoint3d normal, tangent, bitangent, firstCorner;
	};
	const Face faces[] = {
		{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-0.5f, -0.5f, 0.5f}},   // front
		{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0.5f, -0.5f, 0.5f}},   // right
		{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {-0.5f, -0.5f, -0.5f}}, // bottom
		{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-0.5f, -0.5f, -0.5f}}, // left
		{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {-0.5f, 0.5f, 0.5f}},   // top
		{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0.5f, -0.5f, -0.5f}}, // back
	};
	ZelSubmesh submesh = ZelSubmesh_make(24, 36);
	for (uint32_t f = 0; f < 6; ++f) {
		const Face &face = faces[f];
		uint32_t b = 4 * f;
		for (uint32_t corner = 0; corner < 4; ++corner) {
			// Bit 0 of the corner number steps right and bit 1 steps up, giving the same corner
			// order as the quad. Corner 3 of the front face is (0.5, 0.5, 0.5).
			float right = corner & 1 ? 1 : 0, up = corner & 2 ? 1 : 0;
			submesh.positions[b + corner] = {face.firstCorner.x + right * face.tangent.x + up * face.bitangent.x,
				face.firstCorner.y + right * face.tangent.y + up * face.bitangent.y,
				face.firstCorner.z + right * face.tangent.z + up * face.bitangent.z, 1};
			submesh.normals[b + corner] = {face.normal.x, face.normal.y, face.normal.z, 1};
			submesh.tangents[b + corner] = {face.tangent.x, face.tangent.y, face.tangent.z, 1};
			submesh.bitangents[b + corner] = {face.bitangent.x, face.bitangent.y, face.bitangent.z, 1};
			submesh.textureCoordinates[b + corner] = {right, up, 0, 1};
		}
		// The quad's two triangles, shifted to this face's vertices: for face 2, b is 8 and the
		// elements are 10, 8, 9, 9, 11, 10.
		const uint32_t order[] = {b + 2, b, b + 1, b + 1, b + 3, b + 2};
		memcpy(submesh.elements + 6 * f, order, sizeof order);
	}
	return ZelMesh_makeSingletonFromSingleSubmesh(submesh);
}

}

ZelMesh ZelMesh_makeQuad(void)
{
	// Built on the first call, with C++ guarding against two threads doing it at once. All callers
	// get the same mesh, so a change made by one would show up for the rest; use ZelMesh_copy to
	// get one to edit.
	static ZelMesh mesh = makeQuad();
	return mesh;
}

ZelMesh ZelMesh_makeQuadWithoutNormals(void)
{
	static ZelMesh mesh = makeQuadWithoutNormals();
	return mesh;
}

ZelMesh ZelMesh_makeEquilateralTriangle(void)
{
	static ZelMesh mesh = makeEquilateralTriangle();
	return mesh;
}

ZelMesh ZelMesh_makeCube(void)
{
	static ZelMesh mesh = makeCube();
	return mesh;
}

// Reads the form written by ZelMesh_getJson. It gives null for any other shape of JSON and for an
// address that isn't a live mesh. The mesh comes back without an added reference.
ZelMesh ZelMesh_makeFromJson(json_object *js)
{
	json_object *pointer = nullptr;
	if (!js || !json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "pointer", &pointer)
		|| !json_object_is_type(pointer, json_type_int))
		return nullptr;
	// Just a number turned into an address; it must not be followed until the check on the next
	// line has passed.
	auto *mesh = reinterpret_cast<ZelMesh>(static_cast<uintptr_t>(json_object_get_int64(pointer)));
	return zel::isLiveMesh(mesh) ? mesh : nullptr;
}

json_object *ZelMesh_getJson(ZelMesh mesh)
{
	if (!mesh)
		return nullptr;
	json_object *js = json_object_new_object();
	json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(mesh))));
	return js;
}

json_object *ZelMesh_getInterprocessJson(ZelMesh mesh)
{
	return ZelMesh_getJson(mesh);
}

char *ZelMesh_getSummary(ZelMesh mesh)
{
	if (!mesh || mesh->submeshCount == 0)
		return strdup("(empty mesh)");
	constexpr uint32_t listedSubmeshes = 20;
	std::string summary = "Mesh containing: <ul>";
	// At most 20 submeshes are described; a mesh with 25 lists 20 and then an ellipsis. The caller
	// frees the returned text.
	for (uint32_t s = 0; s < mesh->submeshCount && s < listedSubmeshes; ++s) {
		char *item = ZelSubmesh_getSummary(mesh->submeshes[s]);
		summary += "<li>";
		summary += item;
		summary += "</li>";
		free(item);
	}
	summary += mesh->submeshCount > listedSubmeshes ? "<li>...</li></ul>" : "</ul>";
	return strdup(summary.c_str());
}

// Null text, or text that doesn't parse, leaves `js` null, and so gives a null mesh.
ZelMesh ZelMesh_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelMesh mesh = ZelMesh_makeFromJson(js);
	json_object_put(js);
	return mesh;
}

char *ZelMesh_getString(ZelMesh mesh)
{
	json_object *js = ZelMesh_getJson(mesh);
	// json-c writes a null object as "null".
	char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
	json_object_put(js);
	return text;
}

char *ZelMesh_getInterprocessString(ZelMesh mesh)
{
	return ZelMesh_getString(mesh);
}

void ZelMesh_retain(ZelMesh mesh)
{
	ZelRetain(mesh);
}

// Dropping the last reference to a mesh that isn't a singleton runs ZelMesh_free.
void ZelMesh_release(ZelMesh mesh)
{
	ZelRelease(mesh);
}
