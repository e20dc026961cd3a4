#include "patches/patches.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace patches {
namespace {
std::mutex g_scale_mutex;
ViewScale g_scale;
}  // namespace

bool IsViewWidened() { return false; }

void SetViewScale(float x, float y) {
  std::lock_guard lock(g_scale_mutex);
  g_scale = ViewScale{std::clamp(x, 0.1f, 1.0f), std::clamp(y, 0.5f, 1.0f)};
}

ViewScale CurrentViewScale() {
  std::lock_guard lock(g_scale_mutex);
  return g_scale;
}

bool IsMatrixOriginLogOn() {
  static const bool on = [] {
    const char* value = std::getenv("DFMNW_LOG_COVERS");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

}  // namespace patches
