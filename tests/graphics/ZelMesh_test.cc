// tests/graphics/ZelMesh_test.cc: meshes built, measured, uploaded to Mesa and drawn.
#include "platform/ZelGlContext.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "graphics/ZelMesh.h"
#include "graphics/ZelShader.h"
#include "values/ZelTransform.h"

// The GL headers declare the functions beyond the old core set, such as glGenFramebuffers and
// glBindBuffer, only if this is defined before they are included.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using zel::test::Held;

namespace {

// Takes over a malloc'd C string: the text is copied, then freed, so the caller must not use the
// pointer again. A null pointer becomes "(null)", which stays distinct from the "null" that
// ZelMesh_getString writes for a null mesh.
std::string taken(char *text)
{
	std::string result = text ? text : "(null)";
	free(text);
	return result;
}

// Counts matches that do not overlap, since each search resumes after the whole of the last match.
// `part` must not be empty: the search would then find the same place again and never end.
size_t count(const std::string &text, const std::string &part)
{
	size_t found = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		++found;
	return found;
}

// The shared meshes exist before any case counts the heap or the pool's buffers, so each case
// checks that it leaves both as it found them.
class Mesh : public testing::Test
{
protected:
	void SetUp() override
	{
		ZelMesh_makeQuad();
		ZelMesh_makeQuadWithoutNormals();
		ZelMesh_makeEquilateralTriangle();
		ZelMesh_makeCube();
		trackedBefore = zel::heapTrackedCount();
		buffersBefore = zel::gl::poolCounts().buffersRetained;
	}
	// Runs after the test body has returned, so the body's Held objects are already destroyed when
	// the counts are compared. Anything a case retains by hand it must also release by hand.
	void TearDown() override
	{
		EXPECT_EQ(zel::heapTrackedCount(), trackedBefore);
		EXPECT_EQ(zel::gl::poolCounts().buffersRetained, buffersBefore);
	}
	size_t trackedBefore = 0;
	size_t buffersBefore = 0;
};

// A submesh with counts but no arrays or GPU buffers, enough for functions that only do arithmetic
// on the counts. The method is a plain int so that cases can pass values outside the enum, such as
// 6 or 7.
ZelSubmesh countsOnly(uint32_t vertexCount, uint32_t elementCount, int method)
{
	ZelSubmesh submesh{};
	submesh.vertexCount = vertexCount;
	submesh.elementCount = elementCount;
	submesh.elementAssemblyMethod = static_cast<ZelMesh_ElementAssemblyMethod>(method);
	return submesh;
}

// An elementCount of 0 means the mesh has no element list, and the vertices are counted instead;
// with 99 vertices and 6 elements, the 6 decides. A null warning means that nothing at all may be
// logged.
struct CountCase
{
	uint32_t vertexCount, elementCount;
	int method;
	unsigned long primitives, splitVertices, completeElements;
	const char *warning;
};
class MeshCounts : public Mesh, public testing::WithParamInterface<CountCase> {};

TEST_P(MeshCounts, PerAssemblyMethod)
{
	const CountCase &c = GetParam();
	ZelSubmesh submesh = countsOnly(c.vertexCount, c.elementCount, c.method);
	EXPECT_EQ(ZelSubmesh_getSplitPrimitiveCount(submesh), c.primitives);
	EXPECT_EQ(ZelSubmesh_getSplitVertexCount(submesh), c.splitVertices);
	// Only the complete element count is called while stderr is captured, so whatever the two
	// calls above print is not checked.
	testing::internal::CaptureStderr();
	EXPECT_EQ(ZelSubmesh_getCompleteElementCount(submesh), c.completeElements);
	std::string logged = testing::internal::GetCapturedStderr();
	if (c.warning)
		EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
	else
		EXPECT_EQ(logged, "");
}
// Splitting gives each primitive its own vertices: a strip of 5 makes 3 triangles, so 3 × 3 = 9
// split vertices, while all 5 elements are still drawn. For 7 loose vertices as triangles, 7 / 3
// gives 2 primitives and the complete count rounds down to 6, but the split count stays 7. An
// empty strip is no error and logs nothing, unlike one that has 2 elements.
INSTANTIATE_TEST_SUITE_P(Cases, MeshCounts, testing::Values(
	CountCase{7, 0, ZelMesh_IndividualTriangles, 2, 7, 6,
		"Warning: ZelMesh_IndividualTriangles requires elementCount % 3 == 0, but this mesh has 7.  Rounding down."},
	CountCase{99, 6, ZelMesh_IndividualTriangles, 2, 6, 6, nullptr},
	CountCase{4, 2, ZelMesh_TriangleStrip, 0, 0, 0,
		"Warning: ZelMesh_TriangleStrip requires elementCount >= 3, but this mesh only has 2."},
	CountCase{5, 0, ZelMesh_TriangleStrip, 3, 9, 5, nullptr},
	CountCase{4, 0, ZelMesh_TriangleFan, 2, 6, 4, nullptr},
	CountCase{1, 0, ZelMesh_TriangleFan, 0, 0, 0, "Warning: ZelMesh_TriangleFan requires elementCount >= 3, but this mesh only has 1."},
	CountCase{5, 0, ZelMesh_IndividualLines, 2, 5, 4,
		"Warning: ZelMesh_IndividualLines requires elementCount % 2 == 0, but this mesh has 5.  Rounding down."},
	CountCase{4, 0, ZelMesh_LineStrip, 3, 6, 4, nullptr},
	CountCase{1, 0, ZelMesh_LineStrip, 0, 0, 0, "Warning: ZelMesh_LineStrip requires elementCount >= 2, but this mesh only has 1."},
	CountCase{3, 0, ZelMesh_Points, 3, 3, 3, nullptr},
	CountCase{7, 0, 6, 0, 0, 0, "Error: Unknown submesh element assembly method: 6"},
	CountCase{0, 0, ZelMesh_TriangleStrip, 0, 0, 0, nullptr}));

TEST_F(Mesh, MethodNamesAndModes)
{
	for (int method = 0; method <= 5; ++method) {
		auto m = static_cast<ZelMesh_ElementAssemblyMethod>(method);
		EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString(ZelMesh_cStringForElementAssemblyMethod(m)), m);
	}
	// The fallbacks differ by function: an unknown method has no name, the string "lines" reads as
	// individual triangles, the expanded mode of an unknown method is points, and its GL mode is
	// GL_TRIANGLES.
	EXPECT_EQ(ZelMesh_cStringForElementAssemblyMethod(static_cast<ZelMesh_ElementAssemblyMethod>(6)), nullptr);
	EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString("lines"), ZelMesh_IndividualTriangles);
	EXPECT_EQ(ZelMesh_getExpandedPrimitiveMode(ZelMesh_LineStrip), ZelMesh_IndividualLines);
	EXPECT_EQ(ZelMesh_getExpandedPrimitiveMode(static_cast<ZelMesh_ElementAssemblyMethod>(7)), ZelMesh_Points);
	EXPECT_EQ(ZelSubmesh_getGlMode(countsOnly(1, 0, ZelMesh_TriangleFan)), static_cast<uint32_t>(GL_TRIANGLE_FAN));
	EXPECT_EQ(ZelSubmesh_getGlMode(countsOnly(1, 0, ZelMesh_LineStrip)), static_cast<uint32_t>(GL_LINE_STRIP));
	EXPECT_EQ(ZelSubmesh_getGlMode(countsOnly(1, 0, 7)), static_cast<uint32_t>(GL_TRIANGLES));
}

TEST_F(Mesh, Summaries)
{
	// Asking for no submeshes gives no mesh at all, whereas a mesh made from an empty list of
	// points, in a later case, does exist and holds one submesh without vertices.
	EXPECT_EQ(ZelMesh_make(0), nullptr);
	EXPECT_EQ(taken(ZelMesh_getSummary(nullptr)), "(empty mesh)");
	EXPECT_EQ(taken(ZelSubmesh_getSummary(countsOnly(0, 0, 0))), "0 vertices");

	EXPECT_EQ(taken(ZelSubmesh_getSummary(countsOnly(7, 0, ZelMesh_IndividualTriangles))),
		"<div>7 vertices, 2 triangles</div><div>◻ positions</div><div>◻ normals</div><div>◻ tangents</div>"
		"<div>◻ bitangents</div><div>◻ texture coordinates</div>");
	// Searching backwards from position 0 can match only at the very start, so a result of 0 means
	// the summary begins with this text.
	EXPECT_EQ(taken(ZelSubmesh_getSummary(countsOnly(1, 0, ZelMesh_Points))).rfind("<div>1 vertex, 1 point</div>", 0), 0u);
	EXPECT_EQ(taken(ZelSubmesh_getSummary(countsOnly(4, 0, ZelMesh_LineStrip))).rfind("<div>4 vertices in a strip of 3 lines</div>", 0), 0u);

	// The digits of the first position are left unpinned: the text before them and the attribute
	// list after them are checked separately.
	std::string quad = taken(ZelMesh_getSummary(ZelMesh_makeQuad()));
	EXPECT_EQ(quad.rfind("Mesh containing: <ul><li><div>4 vertices, 2 triangles</div><div>with first position (", 0), 0u) << quad;
	EXPECT_NE(quad.find("<div>✓ positions</div><div>✓ normals</div><div>✓ tangents</div><div>✓ bitangents</div>"
		"<div>✓ texture coordinates</div></li></ul>"), std::string::npos) << quad;
	std::string bare = taken(ZelMesh_getSummary(ZelMesh_makeQuadWithoutNormals()));
	EXPECT_NE(bare.find("<div>✓ positions</div><div>◻ normals</div>"), std::string::npos) << bare;
	EXPECT_NE(taken(ZelMesh_getSummary(ZelMesh_makeEquilateralTriangle())).find("3 vertices in a strip of 1 triangle</div>"),
		std::string::npos);

	// At most 20 submeshes are listed. With 25, twenty items are followed by an ellipsis item;
	// with exactly 20 there is no ellipsis. The lengths 17 and 24 are those of the expected
	// endings and must change along with them.
	Held many(ZelMesh_make(25));
	std::string summary = taken(ZelMesh_getSummary(*many));
	EXPECT_EQ(count(summary, "<li>0 vertices</li>"), 20u);
	EXPECT_EQ(summary.substr(summary.size() - 17), "<li>...</li></ul>");
	Held twenty(ZelMesh_make(20));
	summary = taken(ZelMesh_getSummary(*twenty));
	EXPECT_EQ(summary.substr(summary.size() - 24), "<li>0 vertices</li></ul>");
}

// The mesh is kept as the function that makes it, so registering the cases calls no mesh function;
// the mesh is fetched when its test runs.
struct BoundsCase
{
	const char *name;
	ZelMesh (*mesh)(void);
	ZelTransform transform;
	ZelPoint3d center, size;
};
class MeshBounds : public Mesh, public testing::WithParamInterface<BoundsCase> {};

constexpr float pi = 3.14159265358979f;
// The height of an equilateral triangle with sides of 1, about 0.866.
const float halfRoot3 = std::sqrt(3.0f) / 2;

TEST_P(MeshBounds, OfTheSharedMeshesUnderATransform)
{
	const BoundsCase &c = GetParam();
	float matrix[16];
	ZelTransform_getMatrix(c.transform, matrix);
	ZelBox box = ZelMesh_bounds(c.mesh(), matrix);
	EXPECT_NEAR(box.center.x, c.center.x, 1e-5) << c.name;
	EXPECT_NEAR(box.center.y, c.center.y, 1e-5) << c.name;
	EXPECT_NEAR(box.center.z, c.center.z, 1e-5) << c.name;
	EXPECT_NEAR(box.size.x, c.size.x, 1e-5) << c.name;
	EXPECT_NEAR(box.size.y, c.size.y, 1e-5) << c.name;
	EXPECT_NEAR(box.size.z, c.size.z, 1e-5) << c.name;

	// A copy that lives only on the GPU reads its positions back for the same box.
	Held gpuOnly(ZelMesh_copyShallow(c.mesh()));
	// Guards the comparison below: if the shallow copy had positions in memory, the second
	// measurement would not show that they are read back from the buffer.
	ASSERT_EQ(gpuOnly.get()->submeshes[0].positions, nullptr);
	ZelBox again = ZelMesh_bounds(*gpuOnly, matrix);
	EXPECT_NEAR(again.size.x, box.size.x, 1e-6) << c.name;
	EXPECT_NEAR(again.center.y, box.center.y, 1e-6) << c.name;
	EXPECT_EQ(gpuOnly.get()->submeshes[0].positions, nullptr) << "the mesh itself is left alone";
}
// At 45° the quad's corners, at (±0.5, ±0.5), land on the axes about 0.707 from the centre, so
// each side of the box grows to √2. The triangle has its centroid at the origin: its tip is at
// 1/√3 ≈ 0.577 and its base 0.866 lower at about -0.289, which puts the box's centre at about
// 0.144, or -0.144 upside down. Tests are named by index because the case names contain spaces and
// signs that a test name may not have.
INSTANTIATE_TEST_SUITE_P(Cases, MeshBounds, testing::Values(
	BoundsCase{"quad", ZelMesh_makeQuad, ZelTransform_makeIdentity(), {0, 0, 0}, {1, 1, 0}},
	BoundsCase{"quad turned about x", ZelMesh_makeQuad, ZelTransform_makeEuler({0, 0, 0}, {pi / 2, 0, 0}, {1, 1, 1}),
		{0, 0, 0}, {1, 0, 1}},
	BoundsCase{"quad turned 45° about z", ZelMesh_makeQuadWithoutNormals,
		ZelTransform_makeEuler({0, 0, 0}, {0, 0, pi / 4}, {1, 1, 1}), {0, 0, 0}, {std::sqrt(2.0f), std::sqrt(2.0f), 0}},
	BoundsCase{"triangle", ZelMesh_makeEquilateralTriangle, ZelTransform_makeIdentity(),
		{0, 1 / std::sqrt(3.0f) - halfRoot3 / 2, 0}, {1, halfRoot3, 0}},
	BoundsCase{"triangle upside down", ZelMesh_makeEquilateralTriangle,
		ZelTransform_makeEuler({0, 0, 0}, {0, 0, pi}, {1, 1, 1}), {0, halfRoot3 / 2 - 1 / std::sqrt(3.0f), 0},
		{1, halfRoot3, 0}},
	BoundsCase{"cube turned 45° about z and moved", ZelMesh_makeCube,
		ZelTransform_makeEuler({1, 2, 3}, {0, 0, pi / 4}, {1, 1, 1}), {1, 2, 3}, {std::sqrt(2.0f), std::sqrt(2.0f), 1}},
	BoundsCase{"cube scaled", ZelMesh_makeCube, ZelTransform_makeEuler({0, 0, 0}, {0, 0, 0}, {2, 3, 4}), {0, 0, 0},
		{2, 3, 4}}),
	[](const testing::TestParamInfo<BoundsCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(Mesh, SingletonsAreSharedAndLastForever)
{
	ZelMesh quad = ZelMesh_makeQuad();
	EXPECT_EQ(ZelMesh_makeQuad(), quad);
	// One retain against two releases would use up an ordinary mesh's references; a shared mesh
	// must survive the surplus release.
	ZelMesh_retain(quad);
	ZelMesh_release(quad);
	ZelMesh_release(quad);
	EXPECT_TRUE(zel::isLiveMesh(quad));
	EXPECT_EQ(ZelMesh_makeFromString(taken(ZelMesh_getString(quad)).c_str()), quad);

	const ZelSubmesh &cube = ZelMesh_makeCube()->submeshes[0];
	ASSERT_EQ(cube.vertexCount, 24u);
	ASSERT_EQ(cube.elementCount, 36u);
	EXPECT_NE(cube.combinedBuffer, 0u);
	// 24 vertices, each with five attributes of 16 bytes, make 1920 bytes. The attributes of one
	// vertex lie together, hence the stride of 80 and the texture coordinates, which come last, at
	// 64.
	EXPECT_EQ(cube.combinedBufferSize, 24u * 16 * 5);
	EXPECT_EQ(cube.textureCoordinateOffset, 64u);
	EXPECT_EQ(ZelSubmesh_getStride(cube), 80u);
	// Every face's normal is the cross product of its tangent and bitangent, and its triangles
	// wind counter-clockwise seen from outside.
	for (uint32_t e = 0; e < 36; e += 3) {
		ZelPoint4d a = cube.positions[cube.elements[e]], b = cube.positions[cube.elements[e + 1]],
				   c = cube.positions[cube.elements[e + 2]];
		// The cross product of the two edges points towards the side from which a, b, c run
		// counter-clockwise. A positive dot product with the first corner's normal means that this
		// side is the outside.
		ZelPoint3d face = ZelPoint3d_crossProduct({b.x - a.x, b.y - a.y, b.z - a.z}, {c.x - a.x, c.y - a.y, c.z - a.z});
		ZelPoint4d n = cube.normals[cube.elements[e]];
		EXPECT_GT(face.x * n.x + face.y * n.y + face.z * n.z, 0) << "triangle " << e / 3;
	}
	const ZelSubmesh &bare = ZelMesh_makeQuadWithoutNormals()->submeshes[0];
	// An attribute the mesh lacks has offset 0 and takes no room, so the texture coordinates
	// follow directly after the 16 bytes of position.
	EXPECT_EQ(bare.normalOffset, 0u);
	EXPECT_EQ(bare.textureCoordinateOffset, 16u);
}

TEST_F(Mesh, PointerFormReadsOnlyLiveMeshes)
{
	ZelMesh mesh = ZelMesh_make(1);
	ZelMesh_retain(mesh);
	std::string text = taken(ZelMesh_getString(mesh));
	EXPECT_EQ(text.rfind("{\"pointer\":", 0), 0u) << text;
	EXPECT_EQ(ZelMesh_makeFromString(text.c_str()), mesh);
	EXPECT_EQ(taken(ZelMesh_getInterprocessString(mesh)), text);
	// This drops the last reference, leaving the text with the address of a freed mesh. No mesh
	// may be made before the lookup below, as it could get the same address and make the old text
	// valid again.
	ZelMesh_release(mesh);
	EXPECT_EQ(ZelMesh_makeFromString(text.c_str()), nullptr) << "a freed mesh";

	// In turn: a number that is no live mesh, a number given as a string, a missing key, two
	// values that are not objects, and JSON that is cut short.
	for (const char *other : {"{\"pointer\": 4096}", "{\"pointer\": \"4096\"}", "{}", "null", "[1]", "{"})
		EXPECT_EQ(ZelMesh_makeFromString(other), nullptr) << other;
	EXPECT_EQ(taken(ZelMesh_getString(nullptr)), "null");
	EXPECT_FALSE(ZelMesh_isPopulated(nullptr));
}

TEST_F(Mesh, CopiesShareTheBuffersAndOwnTheirArrays)
{
	ZelList_ZelPoint3d points = ZelListCreate_ZelPoint3d();
	ZelList_ZelPoint3d_retain(points);
	// Gives (0, 0, 0), (1, 2, -1) and (2, 4, -2), from which the expected coordinates below
	// follow.
	for (float x : {0.f, 1.f, 2.f})
		ZelListAppendValue_ZelPoint3d(points, {x, x * 2, -x});
	Held mesh(ZelMesh_make_ZelPoint3d(points, ZelMesh_LineStrip, 2.5));
	// The list goes before the mesh is looked at, so the mesh must hold the points in arrays of
	// its own.
	ZelList_ZelPoint3d_release(points);

	const ZelSubmesh &submesh = mesh.get()->submeshes[0];
	ASSERT_EQ(submesh.vertexCount, 3u);
	EXPECT_EQ(submesh.elements[2], 2u);
	EXPECT_EQ(submesh.positions[2].y, 4);
	EXPECT_EQ(submesh.positions[2].w, 1);
	EXPECT_EQ(submesh.primitiveSize, 2.5);
	// Three elements of 4 bytes each.
	EXPECT_EQ(submesh.elementBufferSize, 12u);
	EXPECT_TRUE(ZelMesh_isPopulated(*mesh));

	// Uploading again gives the old buffers back rather than keeping them lent out.
	size_t lent = zel::gl::poolCounts().buffersRetained;
	ZelMesh_upload(*mesh);
	EXPECT_EQ(zel::gl::poolCounts().buffersRetained, lent);

	Held copy(ZelMesh_copy(*mesh));
	const ZelSubmesh &copied = copy.get()->submeshes[0];
	EXPECT_NE(copied.positions, submesh.positions);
	EXPECT_EQ(copied.positions[1].z, -1);
	// Both meshes name the same GPU buffers, so releasing one must not give them back while the
	// other lives. TearDown sees whether the count is right once both are gone.
	EXPECT_EQ(copied.combinedBuffer, submesh.combinedBuffer);
	EXPECT_EQ(copied.elementBuffer, submesh.elementBuffer);
	EXPECT_EQ(ZelMesh_copy(nullptr), nullptr);
	EXPECT_EQ(ZelMesh_copyShallow(nullptr), nullptr);


	ZelList_ZelPoint2d flat = ZelListCreate_ZelPoint2d();
	ZelList_ZelPoint2d_retain(flat);
	Held empty(ZelMesh_make_ZelPoint2d(flat, ZelMesh_Points, 1));
	EXPECT_FALSE(ZelMesh_isPopulated(*empty));
	EXPECT_EQ(taken(ZelMesh_getSummary(*empty)), "Mesh containing: <ul><li>0 vertices</li></ul>");
	ZelList_ZelPoint2d_release(flat);
}

class MeshThreads : public Mesh, public testing::WithParamInterface<int> {};

// Meshes made, looked up by their pointer form and freed on several threads at once, while
// the shared meshes are measured: every lookup finds its own live mesh.
TEST_P(MeshThreads, MakeLookUpAndFreeConcurrently)
{
	std::vector<std::thread> threads;
	// Each thread writes only its own slot, and the slots are read after the joins, so no lock is
	// needed.
	std::vector<int> found(GetParam(), 0);
	for (int t = 0; t < GetParam(); ++t)
		threads.emplace_back([t, &found] {
			float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
			for (int i = 0; i < 20; ++i) {
				ZelMesh mesh = ZelMesh_copy(ZelMesh_makeCube());
				ZelMesh_retain(mesh);
				std::string text = taken(ZelMesh_getString(mesh));
				// A correct lookup and a correct width add 1 each, so 20 rounds bring a thread to
				// 40.
				found[t] += ZelMesh_makeFromString(text.c_str()) == mesh;
				ZelBox box = ZelMesh_bounds(mesh, identity);
				found[t] += box.size.x == 1;
				ZelMesh_release(mesh);
			}
		});
	for (std::thread &thread : threads)
		thread.join();
	for (int t = 0; t < GetParam(); ++t)
		EXPECT_EQ(found[t], 40) << "thread " << t;
}
INSTANTIATE_TEST_SUITE_P(Threads, MeshThreads, testing::Values(1, 2, 8));

TEST_F(Mesh, DownloadFillsTheAttributesAGpuOnlyMeshHas)
{
	// A copy of the struct, not a reference: clearing the pointers below would otherwise strip the
	// shared quad of its arrays for every later case.
	ZelSubmesh submesh = ZelMesh_makeQuadWithoutNormals()->submeshes[0];
	submesh.positions = submesh.normals = submesh.tangents = submesh.bitangents = submesh.textureCoordinates = nullptr;
	submesh.elements = nullptr;
	ZelSubmesh_download(&submesh);
	ASSERT_NE(submesh.positions, nullptr);
	ASSERT_NE(submesh.textureCoordinates, nullptr);
	EXPECT_EQ(submesh.normals, nullptr);
	EXPECT_EQ(submesh.positions[3].x, 0.5f);
	EXPECT_EQ(submesh.textureCoordinates[3].y, 1);
	// The downloaded arrays belong to this local struct, which no mesh will release, so they are
	// freed by hand.
	free(submesh.positions);
	free(submesh.textureCoordinates);
}

// Draws each submesh of `mesh` with a shader that paints it red, into an 8×8 texture, and
// returns the RGBA pixels (bottom row first).
std::vector<uint8_t> drawn(ZelMesh mesh)
{
	Held shader(ZelShader_make("red"));
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles,
		"#version 120\nattribute vec4 position; void main() { gl_Position = position; }", nullptr,
		"#version 120\nvoid main() { gl_FragColor = vec4(1., 0., 0., 1.); }");
	// The filler 7 is neither red nor clear, so pixels that were never read back pass neither
	// isRed nor isClear.
	std::vector<uint8_t> pixels(8 * 8 * 4, 7);
	ZelGlContext_perform([&](ZelGlContext context) {
		GLuint texture = 0, framebuffer = 0, vertexArray = 0;
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		glViewport(0, 0, 8, 8);
		glClearColor(0, 0, 0, 0);
		glClear(GL_COLOR_BUFFER_BIT);
		glGenVertexArrays(1, &vertexArray);
		glBindVertexArray(vertexArray);

		for (uint32_t s = 0; s < mesh->submeshCount; ++s) {
			const ZelSubmesh &submesh = mesh->submeshes[s];
			int32_t position = -1;
			ZelGlProgram program{0, nullptr};
			// A submesh is skipped if the shader has no program for its method, no `position`
			// input, or cannot be activated, and its area then stays clear. Activation comes last
			// in the chain, so every successful one is paired with the deactivation at the end of
			// the loop body.
			if (!ZelShader_getAttributeLocations(*shader, submesh.elementAssemblyMethod, context, &position, nullptr,
					nullptr, nullptr, nullptr) || position < 0
				|| !ZelShader_activate(*shader, submesh.elementAssemblyMethod, context, &program))
				continue;
			glBindBuffer(GL_ARRAY_BUFFER, submesh.combinedBuffer);
			glEnableVertexAttribArray(static_cast<GLuint>(position));
			// The null pointer is an offset of 0 into the buffer bound just above, where the
			// positions start; the stride steps over the other attributes.
			glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE,
				static_cast<GLsizei>(ZelSubmesh_getStride(submesh)), nullptr);
			// Leaves out trailing elements that do not complete a primitive.
			GLsizei elements = static_cast<GLsizei>(ZelSubmesh_getCompleteElementCount(submesh));
			if (submesh.elementBuffer) {
				glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, submesh.elementBuffer);
				glDrawElements(ZelSubmesh_getGlMode(submesh), elements, GL_UNSIGNED_INT, nullptr);
				glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
			} else
				glDrawArrays(ZelSubmesh_getGlMode(submesh), 0, elements);
			glDisableVertexAttribArray(static_cast<GLuint>(position));
			glBindBuffer(GL_ARRAY_BUFFER, 0);
			ZelShader_deactivate(*shader, submesh.elementAssemblyMethod, context);
		}

		// Must come before the framebuffer is unbound and deleted. A row is 8 × 4 = 32 bytes, a
		// multiple of GL's default row alignment of 4, so the rows arrive without padding.
		glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
		glBindVertexArray(0);
		glDeleteVertexArrays(1, &vertexArray);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteTextures(1, &texture);
	});
	return pixels;
}

// Row 0 is the bottom one, as GL returns it. Pixel (2, 1) starts at byte (1 × 8 + 2) × 4 = 40.
bool isRed(const std::vector<uint8_t> &pixels, int x, int y)
{
	const uint8_t *p = &pixels[(y * 8 + x) * 4];
	return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
}

// Stricter than not being red: the pixel must still hold the transparent black that the frame was
// cleared to.
bool isClear(const std::vector<uint8_t> &pixels, int x, int y)
{
	const uint8_t *p = &pixels[(y * 8 + x) * 4];
	return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

TEST_F(Mesh, UploadedMeshesDrawWhereTheirVerticesAre)
{
	// The quad covers the middle half of clip space: pixels 2–5 in each direction.
	std::vector<uint8_t> quad = drawn(ZelMesh_makeQuad());
	// A clip coordinate c falls at (c + 1) × 4 in the 8-pixel frame, so -0.5 to 0.5 spans 2 to 6.
	// Pixels 1 and 6 are the first ones outside.
	EXPECT_TRUE(isRed(quad, 2, 2));
	EXPECT_TRUE(isRed(quad, 5, 5));
	EXPECT_TRUE(isRed(quad, 2, 5));
	EXPECT_TRUE(isClear(quad, 1, 1));
	EXPECT_TRUE(isClear(quad, 6, 4));

	// A strip of four points over the left half of the frame.
	ZelList_ZelPoint2d points = ZelListCreate_ZelPoint2d();
	ZelList_ZelPoint2d_retain(points);
	// The order zigzags left, right, left, right, so the strip's two triangles share the diagonal
	// and fill the rectangle. Going round the outline instead would leave part of it uncovered. In
	// x, -1 to 0 maps to pixels 0 to 3.
	for (ZelPoint2d point : {ZelPoint2d{-1, -1}, ZelPoint2d{0, -1}, ZelPoint2d{-1, 1}, ZelPoint2d{0, 1}})
		ZelListAppendValue_ZelPoint2d(points, point);
	Held strip(ZelMesh_make_ZelPoint2d(points, ZelMesh_TriangleStrip, 0));
	ZelList_ZelPoint2d_release(points);
	std::vector<uint8_t> left = drawn(*strip);
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 8; ++x)
			EXPECT_EQ(isRed(left, x, y), x < 4) << x << ", " << y;
}

}
