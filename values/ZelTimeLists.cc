// values/ZelTimeLists.cc: the lists of date-times and time units.
#include "values/ZelListImpl.h"
#include "values/ZelTime.h"
#include "values/ZelTimeUnit.h"

ZEL_LIST_DEFINE_ORDERED(ZelTime, false)
ZEL_LIST_DEFINE_ORDERED(ZelTimeUnit, false)
