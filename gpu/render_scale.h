// The internal resolution scale: host pixels per guest pixel along each axis, as an exact
// fraction. The renderer's images and targets grow this file with the guest-to-host pixel
// arithmetic; video output's picture geometry only makes and compares scales.
#pragma once

#include <cstdint>

namespace gpu::renderer {

struct RenderScale {
  uint32_t xNum = 1;
  uint32_t xDen = 1;
  uint32_t yNum = 1;
  uint32_t yDen = 1;
  friend bool operator==(const RenderScale&, const RenderScale&) = default;
};

}  // namespace gpu::renderer
