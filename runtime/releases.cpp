#include "runtime/releases.h"

#include <string_view>

namespace cpu {

bool RegionFromId(const char* id, std::size_t length, Region* region) {
  const std::string_view text(id, length);
  if (text == "usa") {
    *region = 0;
    return true;
  }
  if (text == "pal-es") {
    *region = 1;
    return true;
  }
  return false;
}

// This build carries region 0's code only.
bool RegionHasCode(Region region) { return region == 0; }

void UseRegionCode(Region) {}

}  // namespace cpu
