// tests/platform/ZelGlHooks_test.cc: the hook table as a program without the GL layer has it
// (this one links the platform alone).
#include "platform/ZelGlHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

std::string ran;

TEST(GlHooks, WithoutTheGlLayerTheCallsDoNothingAndFiniWorkRunsOnceEachInOrder)
{
	EXPECT_FALSE(zel::glHooks::installed());
	zel::glHooks::prepare();
	zel::glHooks::waitUntilPrepared();
	zel::glHooks::unlinkSurfacesOfProcess(getpid());

	auto first = [] { ran += "a"; };
	auto second = [] { ran += "b"; };
	zel::glHooks::addCompositionFini(first);
	zel::glHooks::addCompositionFini(second);
	zel::glHooks::addCompositionFini(first);
	zel::glHooks::addCompositionFini(nullptr);
	zel::glHooks::runCompositionFini();
	EXPECT_EQ(ran, "ab");
	// Each composition's end runs them again.
	zel::glHooks::runCompositionFini();
	EXPECT_EQ(ran, "abab");
}

}
