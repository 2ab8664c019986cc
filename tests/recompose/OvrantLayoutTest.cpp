/*
 * Checks that fifty layout keys drawn in a row share one length, the K7Q prefix and upper-case hex
 * digits without a repeat, and that the layout error, caught as Exception, still reports its own
 * class name.
 */
#include <gtest/gtest.h>

#include <set>

#include "recompose/OvrantLayout.h"

TEST(LayoutKey, IsK7QAndThirtyTwoUpperHexDigitsAndNewEachTime) {
  std::set<std::string> Seen;
  for (int I = 0; I < 50; ++I) {
    std::string Key = NewLayoutKey();
    ASSERT_EQ(Key.size(), kLayoutKeyLength);
    EXPECT_EQ(Key.substr(0, 3), "K7Q");
    for (char C : Key.substr(3)) EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')) << Key;
    EXPECT_TRUE(Seen.insert(Key).second) << Key;
  }
}

TEST(LayoutUnavailable, IsAnErrorOfItsOwnClass) {
  try {
    throw ELayoutUnavailable("InDesign stage not built");
  } catch (const Exception& E) {
    EXPECT_STREQ(E.ClassName(), "ELayoutUnavailable");
    EXPECT_EQ(E.Message(), "InDesign stage not built");
  }
}
