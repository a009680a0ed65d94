// composition/common/ZelCompositionTypes.cc: the type functions of the types compositions
// carry on their ports, on a port's storage: one table entry a type, made from the type
// module's own functions.
#include "composition/common/ZelComposition.h"

#include "graphics/ZelImage.h"
#include "graphics/ZelImageAlpha.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"
#include "values/ZelBoolean.h"
#include "values/ZelInteger.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"
#include "values/ZelTime.h"

namespace {

// The type module's functions are template arguments, so each instantiation gets its own plain
// static functions that fit the untyped pointers in TypeFunctions. A type without a separate
// interprocess form leaves out the last argument and getString serves for both.
template <typename T, T (*makeFromString)(const char *), char *(*getString)(T), char *(*getSummary)(T),
	void (*retainValue)(T), void (*releaseValue)(T), char *(*getInterprocessString)(T) = getString>
struct Functions
{
	// A larger T would make set write past the port's storage.
	static_assert(sizeof(T) <= 8, "a port's storage holds 8 bytes");
	static void set(void *storage, const char *text)
	{
		T value = makeFromString(text);
		// Gives the storage its own reference, which the release entry later drops. The value
		// stored before is overwritten without being released, so a caller replacing a counted
		// value has to release the old one itself.
		retainValue(value);
		*static_cast<T *>(storage) = value;
	}
	static void retain(void *storage) { retainValue(*static_cast<T *>(storage)); }
	// The storage keeps its bits, so after the last reference is gone it holds a stale pointer
	// until something is stored there again.
	static void release(void *storage) { releaseValue(*static_cast<T *>(storage)); }
	static char *summary(const void *storage) { return getSummary(*static_cast<const T *>(storage)); }
	static char *string(const void *storage) { return getString(*static_cast<const T *>(storage)); }
	static char *interprocess(const void *storage) { return getInterprocessString(*static_cast<const T *>(storage)); }
	static constexpr zel::composition::TypeFunctions make(const char *name)
	{
		// Must follow the field order of TypeFunctions. Retain and release share one signature,
		// and so do the three text getters, so swapping two of them would still compile.
		return {name, set, retain, release, summary, string, interprocess};
	}
};

// Fills the retain and release places for types that count no references, so set, retain and
// release need no special case.
template <typename T>
void nothing(T)
{
}

}  // namespace

namespace zel::composition {

// The one entry with its own interprocess function. Being constexpr, make lets these tables be
// initialised before any dynamic initialisation runs, whichever source file reads them.
const TypeFunctions imageType = Functions<ZelImage, ZelImage_makeFromString, ZelImage_getString, ZelImage_getSummary,
	ZelImage_retain, ZelImage_release, ZelImage_getInterprocessString>::make("ZelImage");
// With `nothing` twice, set only converts and stores: the text 640, as glimra gives for its width,
// becomes the number in the storage.
const TypeFunctions integerType =
	Functions<ZelInteger, ZelInteger_makeFromString, ZelInteger_getString, ZelInteger_getSummary, nothing, nothing>::make("ZelInteger");
const TypeFunctions realType =
	Functions<ZelReal, ZelReal_makeFromString, ZelReal_getString, ZelReal_getSummary, nothing, nothing>::make("ZelReal");
const TypeFunctions textType = Functions<ZelText, ZelText_makeFromString, ZelText_getString, ZelText_getSummary, ZelText_retain,
	ZelText_release>::make("ZelText");
const TypeFunctions imageColorDepthType = Functions<ZelImageColorDepth, ZelImageColorDepth_makeFromString,
	ZelImageColorDepth_getString, ZelImageColorDepth_getSummary, nothing, nothing>::make("ZelImageColorDepth");
// Counted like images and text, so a port holding a point owns a reference to it.
const TypeFunctions point2dType = Functions<ZelPoint2d, ZelPoint2d_makeFromString, ZelPoint2d_getString, ZelPoint2d_getSummary,
	ZelPoint2d_retain, ZelPoint2d_release>::make("ZelPoint2d");
const TypeFunctions booleanType =
	Functions<ZelBoolean, ZelBoolean_makeFromString, ZelBoolean_getString, ZelBoolean_getSummary, nothing, nothing>::make("ZelBoolean");
const TypeFunctions timeType =
	Functions<ZelTime, ZelTime_makeFromString, ZelTime_getString, ZelTime_getSummary, nothing, nothing>::make("ZelTime");
const TypeFunctions imageFilterType = Functions<ZelImageFilter, ZelImageFilter_makeFromString, ZelImageFilter_getString,
	ZelImageFilter_getSummary, nothing, nothing>::make("ZelImageFilter");
const TypeFunctions imageWrapModeType = Functions<ZelImageWrapMode, ZelImageWrapMode_makeFromString, ZelImageWrapMode_getString,
	ZelImageWrapMode_getSummary, nothing, nothing>::make("ZelImageWrapMode");
const TypeFunctions imageAlphaType = Functions<ZelImageAlpha, ZelImageAlpha_makeFromString, ZelImageAlpha_getString,
	ZelImageAlpha_getSummary, nothing, nothing>::make("ZelImageAlpha");

}  // namespace zel::composition
