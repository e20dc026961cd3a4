/*
 * Narrows a draw's host scissor to the rectangle its viewport covers. Register values decide first
 * whether the clamp applies; then the viewport is scaled to host pixels, its edges are rounded and
 * held within the scissor, and the smaller box is written back. When nothing is left, the result
 * is false and the scissor keeps its old value.
 */
#include "gpu/renderer/counted_draw.h"

#include <cmath>

#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kKeyNotClamped = warn_keys::kOcclusionClampOff | 1;

// ceil(value - 0.5) within [low, high]; not a number: high.
int32_t RoundIntoScissor(float value, int32_t low, int32_t high) {
  // A NaN in a viewport's offset or scale turns both of its edges into `high`, so the box comes
  // out empty and the draw is skipped.
  if (std::isnan(value)) return high;
  // This finds the first pixel whose centre is not before the edge: 10.5 gives 10, 10.6 gives 11.
  // A right edge is exclusive, so viewports that meet share no pixel. The limits are compared as
  // floats because casting an out-of-range float to int32_t is undefined.
  const float rounded = std::ceil(value - 0.5f);
  if (rounded >= static_cast<float>(high)) return high;
  if (rounded <= static_cast<float>(low)) return low;
  return static_cast<int32_t>(rounded);
}

}  // namespace

bool ClampCountedDraw(const RegisterFile& registers, const DrawViewport& viewport, const RenderScale& scale,
                      HostBox& scissor, uint64_t vertexKey, uint64_t pixelKey) {
  const uint32_t* v = registers.values;
  ZpdCounters& c = Occlusion().counters;
  // The viewport bounds the drawing only while its transform applies and clipping is on. Otherwise
  // clamping could cut samples that belong in the count, so the draw goes ahead with its scissor
  // as it was.
  if ((v[0x2206] & 0xFu) != 0xFu || (v[0x2204] & 0x10000u) != 0) {
    ++c.notClamped;
    WarnOnce(kKeyNotClamped,
             "occlusion query: a counted draw without its viewport transform or with clipping off (VTE %03X, clip "
             "control %08X): not clamped to its viewport",
             v[0x2206] & 0xFFFu, v[0x2204]);
    return true;
  }
  const float sx = static_cast<float>(scale.xNum) / static_cast<float>(scale.xDen);
  const float sy = static_cast<float>(scale.yNum) / static_cast<float>(scale.yDen);
  // A scale can be negative, as for a flipped axis, and the absolute value keeps the low edge
  // below the high one. Offset 640 with scale -640 gives 0 to 1280, and 0 to 1920 at a render
  // scale of 3/2.
  const float loX = (viewport.xOffset - std::fabs(viewport.xScale)) * sx;
  const float hiX = (viewport.xOffset + std::fabs(viewport.xScale)) * sx;
  const float loY = (viewport.yOffset - std::fabs(viewport.yScale)) * sy;
  const float hiY = (viewport.yOffset + std::fabs(viewport.yScale)) * sy;
  const int32_t right = scissor.x + scissor.width, bottom = scissor.y + scissor.height;
  const int32_t x0 = RoundIntoScissor(loX, scissor.x, right), x1 = RoundIntoScissor(hiX, scissor.x, right);
  const int32_t y0 = RoundIntoScissor(loY, scissor.y, bottom), y1 = RoundIntoScissor(hiY, scissor.y, bottom);
  // Also true when the scissor came in empty, since both edges are held to the same value.
  if (x1 <= x0 || y1 <= y0) {
    ++c.outsideViewport;
    LogZpd("f%llu draw vs_%016llx ps_%016llx: nothing inside its viewport %.1f..%.1f x %.1f..%.1f (host px): not drawn",
           static_cast<unsigned long long>(TheRenderer().frame), static_cast<unsigned long long>(vertexKey),
           static_cast<unsigned long long>(pixelKey), loX, hiX, loY, hiY);
    return false;
  }
  scissor = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

}  // namespace gpu::renderer
