/*
 * Turns guest registers and the bound targets into a draw's clamped pixel area and its viewport
 * values. The targets' common extent bounds the area, while the decoded guest viewport goes two
 * ways: its depth part into the host viewport, its x and y part into the posScale factors. The
 * functions here keep no state of their own between calls.
 */
#include "gpu/renderer/draw_area.h"

#include <algorithm>
#include <bit>

#include "gpu/renderer/edram_targets.h"

namespace gpu::renderer {
namespace {

float FloatRegister(const RegisterFile& registers, uint32_t index) {
  return std::bit_cast<float>(registers.values[index]);
}

}  // namespace

bool WindowOffsetInUse(const RegisterFile& registers, bool tiling) {
  const uint32_t* v = registers.values;
  return tiling && ((v[0x2000] >> 16) & 3u) != 0 && (v[0x2205] & 0x10000u) != 0;
}

WindowOffsetXY WindowOffset(const RegisterFile& registers, bool tiling) {
  if (!WindowOffsetInUse(registers, tiling)) return {};
  const uint32_t offset = registers.values[0x2080];
  return {-Signed15(offset & 0x7FFF), -Signed15((offset >> 16) & 0x7FFF)};
}

TargetExtent ExtentOf(EdramTarget* const targets[5]) {
  TargetExtent extent;
  bool any = false;
  for (int k = 0; k < 5; ++k) {
    const EdramTarget* t = targets[k];
    if (t == nullptr) continue;
    const auto w = static_cast<int32_t>(t->guestWidth), h = static_cast<int32_t>(t->guestHeight);
    // The first target present seeds the size; taking the minimum from the start would leave it
    // stuck at the initial 0.
    extent.width = any ? std::min(extent.width, w) : w;
    extent.height = any ? std::min(extent.height, h) : h;
    extent.scale = t->scale;
    any = true;
  }
  return extent;
}

Edges ClampedArea(const RegisterFile& registers, bool windowOffsetInUse, EdramTarget* const targets[5],
                  int32_t width, int32_t height, ViewportCutResult* code) {
  Edges e;
  ViewportCutResult result = ViewportCutResult::NotApplied;
  if (windowOffsetInUse)
    e = ViewportCut(registers, targets, width, height, &result);
  else
    e = ScissorRect(registers);
  if (code != nullptr) *code = result;
  // Left and top are settled first because right and bottom are raised to them, so an inverted or
  // outside rectangle ends up empty, not negative. With width 1280, left 1500 and right 1600 both
  // become 1280.
  e.left = std::min(std::max(e.left, 0), width);
  e.top = std::min(std::max(e.top, 0), height);
  e.right = e.right > width ? width : std::max(e.right, e.left);
  e.bottom = e.bottom > height ? height : std::max(e.bottom, e.top);
  return e;
}

Edges DrawArea(const RegisterFile& registers, bool windowOffsetInUse, EdramTarget* const targets[5]) {
  const TargetExtent extent = ExtentOf(targets);
  return ClampedArea(registers, windowOffsetInUse, targets, extent.width, extent.height, nullptr);
}

DrawViewport ViewportOf(const RegisterFile& registers) {
  const uint32_t vte = registers.values[0x2206];
  DrawViewport v;
  // A clear enable bit leaves the default, scale 1 or offset 0, whatever the register holds.
  if (vte & 0x01) v.xScale = FloatRegister(registers, 0x210F);
  if (vte & 0x02) v.xOffset = FloatRegister(registers, 0x2110);
  if (vte & 0x04) v.yScale = FloatRegister(registers, 0x2111);
  if (vte & 0x08) v.yOffset = FloatRegister(registers, 0x2112);
  if (vte & 0x10) v.zScale = FloatRegister(registers, 0x2113);
  if (vte & 0x20) v.zOffset = FloatRegister(registers, 0x2114);
  // Unlike WindowOffset, this adds the offset without negating it and tests bit 16 alone,
  // regardless of tiling or multisampling.
  if (registers.values[0x2205] & 0x10000u) {
    const uint32_t offset = registers.values[0x2080];
    v.xOffset += static_cast<float>(Signed15(offset & 0x7FFF));
    v.yOffset += static_cast<float>(Signed15((offset >> 16) & 0x7FFF));
  }
  if ((registers.values[0x2302] & 1u) == 0) {
    v.xOffset += 0.5f;
    v.yOffset += 0.5f;
  }
  return v;
}

HostViewport HostViewportOf(const DrawViewport& viewport, const TargetExtent& extent) {
  HostViewport h;
  h.width = static_cast<float>(extent.width) * static_cast<float>(extent.scale.xNum) /
            static_cast<float>(extent.scale.xDen);
  h.height = static_cast<float>(extent.height) * static_cast<float>(extent.scale.yNum) /
             static_cast<float>(extent.scale.yDen);
  // The two ends are clamped separately and may come out reversed: zOffset 1 with zScale -1 gives
  // 1 to 0, which Vulkan accepts.
  h.minDepth = std::clamp(viewport.zOffset, 0.0f, 1.0f);
  h.maxDepth = std::clamp(viewport.zOffset + viewport.zScale, 0.0f, 1.0f);
  return h;
}

// Both sizes are divisors and must not be zero. For width 1280, xScale 640 and xOffset 640 give
// factor 1 and offset 0.
void PosScale(const DrawViewport& viewport, int32_t width, int32_t height, float out[4]) {
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  out[0] = 2 * viewport.xScale / w;
  out[1] = 2 * viewport.yScale / h;
  out[2] = 2 * viewport.xOffset / w - 1;
  out[3] = 2 * viewport.yOffset / h - 1;
}

}  // namespace gpu::renderer
