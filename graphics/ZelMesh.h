// graphics/ZelMesh.h: 3D geometry. A mesh is a reference-counted set of submeshes; a submesh is a
// run of vertices with per-vertex attributes (position, normal, tangent, bitangent, texture
// coordinate, each 4 floats), optional element indices, and the way the elements make
// primitives. A mesh keeps its data on the CPU and, once uploaded, in GPU buffers from the
// pool, which go back to the pool when the mesh is freed.
//
// Meshes are heap values: made with a count of 0, retained and released by their holders. A
// mesh is not changed after upload, so several threads may read it. GPU work runs inside
// ZelGlContext_perform. Texts returned are the caller's (free), JSON values too
// (json_object_put).
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelList.h"
#include "values/ZelPoint2d.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"

#include <stdbool.h>
#include <stdint.h>

// How a submesh's elements make primitives.
typedef enum {
	ZelMesh_IndividualTriangles = 0,
	ZelMesh_TriangleStrip = 1,
	ZelMesh_TriangleFan = 2,
	ZelMesh_IndividualLines = 3,
	ZelMesh_LineStrip = 4,
	ZelMesh_Points = 5,
} ZelMesh_ElementAssemblyMethod;

// One run of vertices, copied by value. The CPU arrays (null when absent) belong to the mesh
// that holds the record; `positions` is null for a submesh that lives only on the GPU.
typedef struct
{
	uint32_t vertexCount;
	ZelPoint4d *positions;
	ZelPoint4d *normals;
	ZelPoint4d *tangents;
	ZelPoint4d *bitangents;
	ZelPoint4d *textureCoordinates;
	// 0: the vertices are used in order.
	uint32_t elementCount;
	uint32_t *elements;
	ZelMesh_ElementAssemblyMethod elementAssemblyMethod;
	// Width of lines or size of points.
	double primitiveSize;
	// A GL enum; GL_BACK unless the maker says otherwise.
	uint32_t faceCullingMode;
	// The interleaved vertex buffer (0 before upload): its size, and its bytes per vertex
	// (0: computed, see ZelSubmesh_getStride).
	uint32_t combinedBuffer;
	uint32_t combinedBufferSize;
	uint32_t combinedBufferStride;
	// Byte offsets of the attributes within one vertex; 0 means absent (positions are at 0).
	uint64_t normalOffset;
	uint64_t tangentOffset;
	uint64_t bitangentOffset;
	uint64_t textureCoordinateOffset;
	uint32_t elementBuffer;
	uint32_t elementBufferSize;
} ZelSubmesh;

struct ZelMeshData
{
	uint32_t submeshCount;
	ZelSubmesh *submeshes;
};
typedef struct ZelMeshData *ZelMesh;

// An axis-aligned box.
typedef struct
{
	ZelPoint3d center;
	ZelPoint3d size;
} ZelBox;

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelMesh__moduleDetails;

// "individualTriangles" …; null for an unknown method. Not to be freed.
ZEL_EXPORT const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method);
// The method named by the text; an unknown text gives individual triangles.
ZEL_EXPORT ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text);
// The kind of primitive a method draws: individual triangles for the triangle methods,
// individual lines for the line methods, points for everything else.
ZEL_EXPORT ZelMesh_ElementAssemblyMethod ZelMesh_getExpandedPrimitiveMode(ZelMesh_ElementAssemblyMethod method);

// Submeshes. The made records own their arrays only once they are in a mesh.
// All five attribute arrays (contents undefined) and the element array.
ZEL_EXPORT ZelSubmesh ZelSubmesh_make(uint32_t vertexCount, uint32_t elementCount);
// Takes over the arrays (malloc'd; absent attributes null).
ZEL_EXPORT ZelSubmesh ZelSubmesh_makeFromBuffers(uint32_t vertexCount, ZelPoint4d *positions, ZelPoint4d *normals,
	ZelPoint4d *tangents, ZelPoint4d *bitangents, ZelPoint4d *textureCoordinates, uint32_t elementCount,
	uint32_t *elements, ZelMesh_ElementAssemblyMethod elementAssemblyMethod);
// A submesh that lives only on the GPU; it takes over one pool reference to each buffer.
ZEL_EXPORT ZelSubmesh ZelSubmesh_makeGl(uint32_t vertexCount, uint32_t combinedBuffer, uint32_t combinedBufferSize,
	uint32_t combinedBufferStride, uint64_t normalOffset, uint64_t tangentOffset, uint64_t bitangentOffset,
	uint64_t textureCoordinateOffset, uint32_t elementCount, uint32_t elementBuffer, uint32_t elementBufferSize,
	ZelMesh_ElementAssemblyMethod elementAssemblyMethod);
// The GL primitive mode of the submesh's method (GL_TRIANGLES for an unknown one).
ZEL_EXPORT uint32_t ZelSubmesh_getGlMode(ZelSubmesh submesh);
ZEL_EXPORT uint32_t ZelSubmesh_getStride(ZelSubmesh submesh);
ZEL_EXPORT unsigned long ZelSubmesh_getSplitPrimitiveCount(ZelSubmesh submesh);
ZEL_EXPORT unsigned long ZelSubmesh_getSplitVertexCount(ZelSubmesh submesh);
// The elements (or vertices) that make whole primitives; logs when some are left over.
ZEL_EXPORT unsigned long ZelSubmesh_getCompleteElementCount(ZelSubmesh submesh);
// Reads a GPU-only submesh's vertices back into CPU arrays (its own, malloc'd).
ZEL_EXPORT void ZelSubmesh_download(ZelSubmesh *submesh);
ZEL_EXPORT char *ZelSubmesh_getSummary(ZelSubmesh submesh);

// Meshes.
// Null for 0; otherwise that many zeroed submeshes.
ZEL_EXPORT ZelMesh ZelMesh_make(uint32_t submeshCount);
// Takes over the submesh's arrays and uploads.
ZEL_EXPORT ZelMesh ZelMesh_makeFromSingleSubmesh(ZelSubmesh submesh);
// The same, never freed.
ZEL_EXPORT ZelMesh ZelMesh_makeSingletonFromSingleSubmesh(ZelSubmesh submesh);
// One vertex per point, elements in order; uploaded.
ZEL_EXPORT ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d positions, ZelMesh_ElementAssemblyMethod method, double primitiveSize);
ZEL_EXPORT ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d positions, ZelMesh_ElementAssemblyMethod method, double primitiveSize);
// Puts every submesh with CPU positions into pooled GPU buffers (replacing earlier ones).
ZEL_EXPORT void ZelMesh_upload(ZelMesh mesh);
// The heap's deallocator: frees the CPU arrays and gives the GPU buffers back.
ZEL_EXPORT void ZelMesh_free(void *mesh);
// A new mesh with copies of the CPU arrays, sharing the GPU buffers.
ZEL_EXPORT ZelMesh ZelMesh_copy(ZelMesh mesh);
// A new mesh sharing the GPU buffers, without CPU arrays.
ZEL_EXPORT ZelMesh ZelMesh_copyShallow(ZelMesh mesh);
ZEL_EXPORT bool ZelMesh_isPopulated(ZelMesh mesh);
// The box around the vertex positions transformed by the 4×4 column-major matrix; all zeros
// for a mesh without vertices.
ZEL_EXPORT ZelBox ZelMesh_bounds(ZelMesh mesh, const float *matrix);
// Shared meshes, made once per process: every call gives the same one.
ZEL_EXPORT ZelMesh ZelMesh_makeQuad(void);
ZEL_EXPORT ZelMesh ZelMesh_makeQuadWithoutNormals(void);
ZEL_EXPORT ZelMesh ZelMesh_makeEquilateralTriangle(void);
ZEL_EXPORT ZelMesh ZelMesh_makeCube(void);

// The type contract. The JSON form names the mesh's address, which reads back only in the
// process that made the mesh and while it lives; anything else reads as null.
ZEL_EXPORT ZelMesh ZelMesh_makeFromJson(struct json_object *js);
ZEL_EXPORT struct json_object *ZelMesh_getJson(ZelMesh mesh);
ZEL_EXPORT struct json_object *ZelMesh_getInterprocessJson(ZelMesh mesh);
ZEL_EXPORT char *ZelMesh_getSummary(ZelMesh mesh);
ZEL_EXPORT ZelMesh ZelMesh_makeFromString(const char *text);
ZEL_EXPORT char *ZelMesh_getString(ZelMesh mesh);
ZEL_EXPORT char *ZelMesh_getInterprocessString(ZelMesh mesh);
ZEL_EXPORT void ZelMesh_retain(ZelMesh mesh);
ZEL_EXPORT void ZelMesh_release(ZelMesh mesh);

ZEL_END_C

namespace zel {
// Whether `mesh` is a mesh this process made and has not yet freed.
bool isLiveMesh(const void *mesh);
}
