// type/ZelListValues.cc: the lists of the scalar, text, colour and point types.
#include "type/ZelBoolean.h"
#include "type/ZelColor.h"
#include "type/ZelInteger.h"
#include "type/ZelListImpl.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelPoint4d.h"
#include "type/ZelReal.h"
#include "type/ZelText.h"
#include "type/ZelTextCase.h"

// Instantiates the list code once per element type. A type with a comparison uses the ordered
// macro, which adds sorting and duplicate removal; ZelTextCase uses the plain one, and the export
// test checks that those are absent.
ZEL_LIST_DEFINE_ORDERED(ZelBoolean, false)
ZEL_LIST_DEFINE_ORDERED(ZelColor, false)
ZEL_LIST_DEFINE_ORDERED(ZelInteger, false)
ZEL_LIST_DEFINE_ORDERED(ZelPoint2d, false)
ZEL_LIST_DEFINE_ORDERED(ZelPoint3d, false)
ZEL_LIST_DEFINE_ORDERED(ZelPoint4d, false)
ZEL_LIST_DEFINE_ORDERED(ZelReal, false)
ZEL_LIST_DEFINE_ORDERED(ZelText, true)
ZEL_LIST_DEFINE(ZelTextCase, false)
