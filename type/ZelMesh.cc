// type/ZelMesh.cc
#include "type/ZelMesh.h"

#include <cstring>

namespace {

// Converts element assembly methods to names and back, and reduces each to the primitive it draws.
// Both name lookups index this table by enum value, so its order must match values 0 to 5.
const char *const methodNames[] = {
	"individualTriangles", "triangleStrip", "triangleFan", "individualLines", "lineStrip", "points",
};

}

const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method)
{
	// The check must precede the lookup, since a C caller can pass any integer.
	if (method < ZelMesh_IndividualTriangles || method > ZelMesh_Points)
		return nullptr;
	return methodNames[method];
}

ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text)
{
	if (text)
		for (int method = ZelMesh_IndividualTriangles; method <= ZelMesh_Points; ++method)
			if (strcmp(text, methodNames[method]) == 0)
				return static_cast<ZelMesh_ElementAssemblyMethod>(method);
	return ZelMesh_IndividualTriangles;
}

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
	// Out-of-range values land here too.
	default:
		return ZelMesh_Points;
	}
}
