// The releases whose generated guest code this build carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cpu {

// 0 the default release ("usa"), 1 the European Spanish release ("pal-es").
using Region = uint8_t;

// Exact, case-sensitive over the given length; unknown ids leave `region` alone.
bool RegionFromId(const char* id, std::size_t length, Region* region);
bool RegionHasCode(Region region);
// Puts the region's generated code in force (region 0's is from the start).
void UseRegionCode(Region region);

}  // namespace cpu
