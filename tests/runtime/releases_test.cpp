/*
 * Checks that region ids match exactly, case included, over the given length.
 */
#include "runtime/releases.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Releases, RegionIds) {
  cpu::Region region = 7;
  EXPECT_TRUE(cpu::RegionFromId("usa", 3, &region));
  EXPECT_EQ(region, 0);
  EXPECT_TRUE(cpu::RegionFromId("pal-es", 6, &region));
  EXPECT_EQ(region, 1);
  // No lookup here yields 7, so finding it after the loop shows that failed lookups leave the
  // output alone.
  region = 7;
  for (const char* id : {"USA", "usa ", "PAL-ES", "pal-es ", "", "jp"}) {
    EXPECT_FALSE(cpu::RegionFromId(id, std::char_traits<char>::length(id), &region)) << id;
  }
  EXPECT_EQ(region, 7);
  EXPECT_TRUE(cpu::RegionFromId("usa-extra", 3, &region));  // over the given length only
  EXPECT_TRUE(cpu::RegionHasCode(0));
  EXPECT_FALSE(cpu::RegionHasCode(1));
  cpu::UseRegionCode(0);
}

}  // namespace
