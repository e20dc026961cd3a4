#include "patches/patches.h"

#include <cstdlib>
#include <cstring>

namespace patches {

bool IsMatrixOriginLogOn() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_LOG_COVERS");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

}  // namespace patches
