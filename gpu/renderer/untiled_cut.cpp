/*
 * Turns the draw's scissor registers into one guest rectangle, and guest rectangles into host
 * pixels at the render scale. Both functions depend only on their arguments and return boxes whose
 * size isn't negative.
 */
#include "gpu/renderer/untiled_cut.h"

#include <algorithm>

namespace gpu::renderer {

Edges ScissorRect(const RegisterFile& registers) {
  const uint32_t* v = registers.values;
  int32_t x0 = static_cast<int32_t>(v[0x2081] & 0x3FFF), y0 = static_cast<int32_t>((v[0x2081] >> 16) & 0x3FFF);
  int32_t x1 = static_cast<int32_t>(v[0x2082] & 0x3FFF), y1 = static_cast<int32_t>((v[0x2082] >> 16) & 0x3FFF);
  // Bit 31 turns the window offset off. An offset can push edges below 0, so they are clamped
  // there.
  if ((v[0x2081] & 0x80000000u) == 0) {
    const int32_t ox = Signed15(v[0x2080] & 0x7FFF), oy = Signed15((v[0x2080] >> 16) & 0x7FFF);
    x0 = std::max(x0 + ox, 0);
    y0 = std::max(y0 + oy, 0);
    x1 = std::max(x1 + ox, 0);
    y1 = std::max(y1 + oy, 0);
  }
  const int32_t sx0 = Signed15(v[0x200E] & 0x7FFF), sy0 = Signed15((v[0x200E] >> 16) & 0x7FFF);
  const int32_t sx1 = Signed15(v[0x200F] & 0x7FFF), sy1 = Signed15((v[0x200F] >> 16) & 0x7FFF);
  Edges e;
  e.left = std::max(x0, sx0);
  e.top = std::max(y0, sy0);
  // Scissors that don't meet give an empty box instead of an inverted one: 100-200 within 300-400
  // gives left 300 and right 300.
  e.right = std::max(std::min(x1, sx1), e.left);
  e.bottom = std::max(std::min(y1, sy1), e.top);
  return e;
}

// Scales the edges and not the width, so guest areas that meet at 320 also meet on the same host
// pixel, without a gap or overlap from rounding. Edges at or below 0 are caught before the
// unsigned cast, which would make -1 a huge number.
HostBox ToHostRect(const RenderScale& scale, const Edges& edges) {
  const auto edge = [](int32_t e, uint32_t num, uint32_t den) {
    return e <= 0 ? 0 : static_cast<int32_t>(HostEdge(static_cast<uint32_t>(e), num, den));
  };
  const int32_t left = edge(edges.left, scale.xNum, scale.xDen), right = edge(edges.right, scale.xNum, scale.xDen);
  const int32_t top = edge(edges.top, scale.yNum, scale.yDen), bottom = edge(edges.bottom, scale.yNum, scale.yDen);
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

}  // namespace gpu::renderer
