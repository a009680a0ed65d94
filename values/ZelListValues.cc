// values/ZelListValues.cc: the lists of the scalar, text, colour and point types.
#include "values/ZelBoolean.h"
#include "values/ZelColor.h"
#include "values/ZelInteger.h"
#include "values/ZelListImpl.h"
#include "values/ZelPoint2d.h"
#include "values/ZelPoint3d.h"
#include "values/ZelPoint4d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"
#include "values/ZelTextCase.h"

// Defines the list functions of nine value types, one macro line each. The point and real headers
// declare their lists with the matching ordered macro, ZelTextCase uses the plain one, and ZelText
// alone passes true.
ZEL_LIST_DEFINE_ORDERED(ZelBoolean, false)
ZEL_LIST_DEFINE_ORDERED(ZelColor, false)
ZEL_LIST_DEFINE_ORDERED(ZelInteger, false)
ZEL_LIST_DEFINE_ORDERED(ZelPoint2d, false)
ZEL_LIST_DEFINE_ORDERED(ZelPoint3d, false)
ZEL_LIST_DEFINE_ORDERED(ZelPoint4d, false)
ZEL_LIST_DEFINE_ORDERED(ZelReal, false)
ZEL_LIST_DEFINE_ORDERED(ZelText, true)
ZEL_LIST_DEFINE(ZelTextCase, false)
