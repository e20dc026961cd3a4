// DFMNW_RENDER_SCALE and DFMNW_SCALE_PITCH are any text the environment holds: an accepted
// scale is a whole, half or ratio axis the renderer can draw at, in lowest terms, and the
// lines made from any text stay whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>

#include "gpu/renderer/render_scale_choice.h"

namespace {

void CheckAxis(uint32_t num, uint32_t den) {
  if (den < 1 || den > 4096 || num < den || num > 4 * den) std::abort();
  if (std::gcd(num, den) != 1) std::abort();
  if (den == 2 && num != 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string first = text.substr(0, text.find('\0'));
  gpu::renderer::RenderScale scale;
  if (gpu::renderer::ParseRenderScale(first.c_str(), &scale)) {
    CheckAxis(scale.xNum, scale.xDen);
    CheckAxis(scale.yNum, scale.yDen);
  }
  uint32_t low = 640, high = 1280;
  gpu::renderer::ParseScalePitch(first.c_str(), &low, &high);
  const std::string axis = gpu::renderer::FormatScale(scale);
  if (axis.empty() || axis.size() > 40) std::abort();
  return 0;
}
