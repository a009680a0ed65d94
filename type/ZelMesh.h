// type/ZelMesh.h: 3D geometry. For now only the element assembly methods, which the
// shaders need to pick a program for a kind of primitive.
#pragma once

#include "platform/ZelExport.h"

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

ZEL_BEGIN_C

// "individualTriangles" …; null for an unknown method. Not to be freed.
ZEL_EXPORT const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method);
// The method named by the text; an unknown text gives individual triangles.
ZEL_EXPORT ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text);
// The kind of primitive a method draws: individual triangles for the triangle methods,
// individual lines for the line methods, points for everything else.
ZEL_EXPORT ZelMesh_ElementAssemblyMethod ZelMesh_getExpandedPrimitiveMode(ZelMesh_ElementAssemblyMethod method);

ZEL_END_C
