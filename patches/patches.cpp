/*
 * Reads the covers switch on the first call; every later call returns that answer.
 */
#include "patches/patches.h"

#include <cstdlib>

namespace patches {

bool IsMatrixOriginLogOn() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_LOG_COVERS");
    return value != nullptr && value[0] == '1';
  }();
  return on;
}

}  // namespace patches
