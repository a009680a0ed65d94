// tests/values/ZelTimeMeshTransformExports_test.cc: the names of date-times, time units, meshes and
// transforms are found by name in the built library, as the runner and loaders find them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each operation is joined to a type name with an underscore, so "retain" and "ZelMesh" give
// "ZelMesh_retain".
const char *const contract[] = {"makeFromJson", "getJson", "getSummary", "makeFromString", "getString", "retain", "release"};

// These names already end in the underscore and take the type name straight after it:
// "ZelListSort_" and "ZelTime" give "ZelListSort_ZelTime".
const char *const listFunctions[] = {"ZelListCreate_", "ZelListCreateWithCount_", "ZelListCopy_", "ZelListGetCount_",
	"ZelListGetData_", "ZelListGetValue_", "ZelListSetValue_", "ZelListInsertValue_", "ZelListPrependValue_",
	"ZelListAppendValue_", "ZelListExchangeValues_", "ZelListShuffle_", "ZelListReverse_", "ZelListSubset_",
	"ZelListRemoveFirstValue_", "ZelListRemoveLastValue_", "ZelListRemoveAll_", "ZelListRemoveValue_", "ZelListSort_",
	"ZelListRemoveDuplicates_"};

// Most names are generated from the two tables above, and the ones that fit no pattern are
// appended from a literal list at the end. A new operation for a whole family of types belongs in
// a table, a one-off function in the literal list.
std::vector<std::string> expectedNames()
{
	std::vector<std::string> names;
	// Adds eight names for a type, the details symbol with its double underscore and the seven
	// operations, and two comparisons more when the type is ordered. It writes into the enclosing
	// vector by reference.
	auto addType = [&](const std::string &type, bool ordered) {
		names.push_back(type + "__moduleDetails");
		for (const char *operation : contract)
			names.push_back(type + "_" + operation);
		if (ordered) {
			names.push_back(type + "_areEqual");
			names.push_back(type + "_isLessThan");
		}
	};
	for (const char *type : {"ZelTime", "ZelTimeUnit"}) {
		addType(type, true);
		// The list is a type of its own with the same operations, so its names start with
		// "ZelList_ZelTime_". The element functions below put the type name last instead, as in
		// "ZelListGetCount_ZelTime".
		addType(std::string("ZelList_") + type, true);
		for (const char *function : listFunctions)
			names.push_back(std::string(function) + type);
	}
	// Unordered: neither areEqual nor isLessThan is looked up for these three, nor are list
	// functions.
	addType("ZelMesh", false);
	addType("ZelTransform", false);
	addType("ZelTransform2d", false);

	// The first entry is a variable rather than a function; dlsym finds both kinds by name in the
	// same way.
	const char *others[] = {"ZelUnixTimeOffset", "ZelTime_getCurrent", "ZelTime_getComponents", "ZelTime_make",
		"ZelTime_isLeapYear", "ZelTime_removeDate", "ZelTime_isTimeOfDayLessThan", "ZelTime_areEqualWithinTolerance",
		"ZelTime_areTimesOfDayEqualWithinTolerance", "ZelTime_round", "ZelTime_makeFromFormats", "ZelTime_makeFromRFC822",
		"ZelTime_makeFromISO8601", "ZelTime_makeFromUnknownFormat", "ZelTime_changeTo2DigitYear",
		"ZelTime_stringForFormat", "ZelTime_formatWithLocale", "ZelTime_format", "ZelTimeUnit_getAllowedValues",
		"ZelTimeUnit_getSeconds",
		"ZelMesh_cStringForElementAssemblyMethod", "ZelMesh_elementAssemblyMethodFromCString",
		"ZelMesh_getExpandedPrimitiveMode", "ZelSubmesh_make", "ZelSubmesh_makeFromBuffers", "ZelSubmesh_makeGl",
		"ZelSubmesh_getGlMode", "ZelSubmesh_getStride", "ZelSubmesh_getSplitPrimitiveCount",
		"ZelSubmesh_getSplitVertexCount", "ZelSubmesh_getCompleteElementCount", "ZelSubmesh_download",
		"ZelSubmesh_getSummary", "ZelMesh_make", "ZelMesh_makeFromSingleSubmesh", "ZelMesh_makeSingletonFromSingleSubmesh",
		"ZelMesh_make_ZelPoint2d", "ZelMesh_make_ZelPoint3d", "ZelMesh_upload", "ZelMesh_free", "ZelMesh_copy",
		"ZelMesh_copyShallow", "ZelMesh_isPopulated", "ZelMesh_bounds", "ZelMesh_makeQuad",
		"ZelMesh_makeQuadWithoutNormals", "ZelMesh_makeEquilateralTriangle", "ZelMesh_makeCube",
		"ZelMesh_getInterprocessJson", "ZelMesh_getInterprocessString",
		"ZelTransform_makeIdentity", "ZelTransform_makeEuler", "ZelTransform_makeQuaternion",
		"ZelTransform_makeFromTarget", "ZelTransform_makeFromMatrix4x4", "ZelTransform_makeFrom2d", "ZelTransform_get2d",
		"ZelTransform_getEuler", "ZelTransform_getQuaternion", "ZelTransform_getDirection", "ZelTransform_getMatrix",
		"ZelTransform_transformPoint", "ZelTransform_transformRectangle", "ZelTransform_multiplyMatrices4x4",
		"ZelTransform_composite", "ZelTransform_isIdentity", "ZelTransform_invertMatrix4x4",
		"ZelTransform_rotationMatrixFromEuler", "ZelTransform_rotationMatrixFromQuaternion",
		"ZelTransform_quaternionFromEuler", "ZelTransform_eulerFromQuaternion", "ZelTransform_quaternionFromMatrix",
		"ZelTransform_quaternionFromBasis", "ZelTransform2d_makeIdentity", "ZelTransform2d_make",
		"ZelTransform2d_isIdentity"};
	names.insert(names.end(), std::begin(others), std::end(others));
	return names;
}

class TimeMeshTransformExports : public testing::Test
{
protected:
	void SetUp() override
	{
		// RTLD_NOW binds undefined functions at load, so a library with an unmet reference fails
		// here rather than in the middle of a test. RTLD_LOCAL keeps its symbols out of the global
		// scope, which leaves the handle as the way to reach them.
		library = dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(library, nullptr) << dlerror();
	}
	void TearDown() override
	{
		// TearDown also runs after a failed SetUp, when the handle is still null.
		if (library)
			dlclose(library);
	}
	void *library = nullptr;
};

TEST_F(TimeMeshTransformExports, EveryNameResolves)
{
	// A missing name is recorded without stopping the loop, so one run reports the full set of
	// missing names.
	for (const std::string &name : expectedNames())
		EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
}

// What the runner does with an enumerated type: its menu read through the list by name, each
// entry shown by the type's own summary.
TEST_F(TimeMeshTransformExports, TimeUnitsReadAsAMenuByName)
{
	// The signatures are restated by hand because dlsym returns an untyped pointer. The compiler
	// can't check them against the library: a changed parameter or return type there has to be
	// changed here too. The unit travels as an int.
	auto allowed = (void *(*)())dlsym(library, "ZelTimeUnit_getAllowedValues");
	auto count = (unsigned long (*)(void *))dlsym(library, "ZelListGetCount_ZelTimeUnit");
	auto value = (int (*)(void *, unsigned long))dlsym(library, "ZelListGetValue_ZelTimeUnit");
	auto summary = (char *(*)(int))dlsym(library, "ZelTimeUnit_getSummary");
	auto retain = (void (*)(void *))dlsym(library, "ZelList_ZelTimeUnit_retain");
	auto release = (void (*)(void *))dlsym(library, "ZelList_ZelTimeUnit_release");
	// Has to come before the first call, since calling through a null pointer would crash the run
	// instead of failing the test.
	ASSERT_TRUE(allowed && count && value && summary && retain && release);
	void *units = allowed();
	// Held for as long as the list is read, and paired with the release below.
	retain(units);
	ASSERT_EQ(count(units), 14u);
	// List positions count from 1, so 14 is the last of 14 entries, not one past the end.
	char *last = summary(value(units, 14));
	EXPECT_STREQ(last, "Second");
	free(last);
	release(units);
	// The symbol is data, so dlsym gives the variable's address and the value is read through it.
	// It is the number of seconds from 1970 to 2001: 11323 days of 86400 seconds.
	auto offset = (const uint32_t *)dlsym(library, "ZelUnixTimeOffset");
	ASSERT_NE(offset, nullptr);
	EXPECT_EQ(*offset, 978307200u);
}

}
