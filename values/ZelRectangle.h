// values/ZelRectangle.h: an axis-aligned rectangle given by its centre and size, a plain record
// used by the image and transform code. Its set operations are in the 2D point module.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelPoint2d.h"

typedef struct
{
	ZelPoint2d center;
	ZelPoint2d size;
} ZelRectangle;

ZEL_BEGIN_C

ZEL_EXPORT ZelRectangle ZelRectangle_make(float centerX, float centerY, float width, float height);
// Rectangles that only touch (within 0.00001) do not intersect: the result is then all zeros.
ZEL_EXPORT ZelRectangle ZelPoint2d_rectangleIntersection(ZelRectangle a, ZelRectangle b);
// The smallest rectangle holding both; a zero rectangle still counts as the point at its centre.
ZEL_EXPORT ZelRectangle ZelPoint2d_rectangleUnion(ZelRectangle a, ZelRectangle b);

ZEL_END_C
