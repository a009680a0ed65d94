// type/ZelTimeLists.cc: the lists of date-times and time units.
#include "type/ZelListImpl.h"
#include "type/ZelTime.h"
#include "type/ZelTimeUnit.h"

ZEL_LIST_DEFINE_ORDERED(ZelTime, false)
ZEL_LIST_DEFINE_ORDERED(ZelTimeUnit, false)
