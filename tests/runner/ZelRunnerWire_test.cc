// The runner's argument parts, encoded and decoded as the composition frames them.
#include "runner/ZelRunnerWire.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::runner;

TEST(ZelRunnerWire, TextsKeepAbsentAndEmptyApart)
{
	EXPECT_EQ(textPart(std::nullopt), Part());
	EXPECT_EQ(textPart(""), Part(1, '\0'));
	EXPECT_EQ(textPart("ab"), Part("ab\0", 3));
	EXPECT_EQ(textFromPart(Part()), std::nullopt);
	EXPECT_EQ(textFromPart(Part(1, '\0')), "");
	EXPECT_EQ(textFromPart(textPart("héllo")), "héllo");
	// A peer that leaves out the terminating zero still gives the whole text.
	EXPECT_EQ(textFromPart(Part("abc")), "abc");
}

TEST(ZelRunnerWire, FixedSizePartsRefuseOtherSizes)
{
	EXPECT_EQ(intFromPart(intPart(-7)), -7);
	EXPECT_EQ(intFromPart(Part(1, '\1')), std::nullopt);
	EXPECT_EQ(boolFromPart(boolPart(true)), true);
	EXPECT_EQ(boolFromPart(Part(1, '\2')), true);
	EXPECT_EQ(boolFromPart(Part(1, '\0')), false);
	EXPECT_EQ(boolFromPart(Part(4, '\0')), std::nullopt);
	EXPECT_EQ(unsignedInt64FromPart(unsignedInt64Part(1ull << 40)), 1ull << 40);
	EXPECT_EQ(unsignedInt64FromPart(intPart(1)), std::nullopt);
}

}  // namespace
