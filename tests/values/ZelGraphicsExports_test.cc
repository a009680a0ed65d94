// tests/values/ZelGraphicsExports_test.cc: the graphics types' names, and the shader's functions
// that take a GL context, are found by name in the built library and callable with C linkage.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class GraphicsExports : public testing::Test
{
protected:
	void SetUp() override
	{
		library = dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(library, nullptr) << dlerror();
	}
	void TearDown() override
	{
		if (library)
			dlclose(library);
	}
	void *library = nullptr;
};

TEST_F(GraphicsExports, EveryNameResolves)
{
	const char *names[] = {"ZelShader_upload", "ZelShader_getAttributeLocations", "ZelShader_activate",
		"ZelShader_deactivate", "ZelShader_resetContext", "ZelShader_makeFromFile", "ZelShader_replaceImageMacros",
		"ZelShader_replaceImageMacro", "ZelShader_make", "ZelShader_addSource", "ZelShader__moduleDetails",
		"ZelImage__moduleDetails", "ZelImageRenderer__moduleDetails", "ZelImageRenderer_make", "ZelImageRenderer_draw",
		"ZelImageRenderer_render", "ZelImageRenderer_renderOpaque", "ZelImageRenderer_draw_internal"};
	for (const char *name : names)
		EXPECT_NE(dlsym(library, name), nullptr) << name;
}

TEST_F(GraphicsExports, TheRendererDescribesItself)
{
	auto details = (const char *const *)dlsym(library, "ZelImageRenderer__moduleDetails");
	ASSERT_NE(details, nullptr);
	EXPECT_EQ(std::string(*details).rfind("{ \"title\" : \"ZelImageRenderer\"", 0), 0u) << *details;
}

// A caller that knows the functions only by name rewrites a source through them (no GL needed).
TEST_F(GraphicsExports, ImageMacrosRewriteThroughTheNamesAlone)
{
	using Make = void *(*)(const char *);
	using Retain = void (*)(void *);
	using Replace = void (*)(void *, char **, int, void *);
	auto make = (Make)dlsym(library, "ZelShader_make");
	auto retain = (Retain)dlsym(library, "ZelShader_retain");
	auto release = (Retain)dlsym(library, "ZelShader_release");
	auto replace = (Replace)dlsym(library, "ZelShader_replaceImageMacros");
	ASSERT_TRUE(make && retain && release && replace);
	void *shader = make("by name");
	retain(shader);
	char *source = strdup("vec2 s = IMG_SIZE(img);");
	replace(shader, &source, 2, nullptr);
	EXPECT_STREQ(source, "vec2 s = _img_imgSize;");
	free(source);
	release(shader);
}

}
