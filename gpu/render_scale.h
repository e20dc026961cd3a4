// The internal resolution scale: host pixels per guest pixel along each axis, as an exact
// fraction, and the guest <-> host pixel arithmetic at that scale. Host code and every compute
// shader working at the internal resolution use the same formulas: the shaders through the
// GLSL copy in gpu/render_scale_glsl.h, which must give the same results (a test runs both).
// All arithmetic is on 32-bit unsigned integers, as in the shaders; divisions truncate.
//
// On a common grid where a host pixel is den units long, guest pixel g spans
// [g*num, (g+1)*num) and host pixel h spans [h*den, (h+1)*den). Along an axis the
// denominator says its kind: 1 whole, 2 a half scale (1.5x), above 2 a texel axis (an exact
// ratio such as 10/9 that gives the picture the output's own shape).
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

// A block sample that no host texel reads.
inline constexpr uint32_t kNoHost = 0xFFFFFFFFu;

// The host pixel where guest pixel g begins.
constexpr uint32_t HostEdge(uint32_t g, uint32_t num, uint32_t den) {
  return den > 2 ? (2 * g * num + den - 1) / (2 * den) : g * num / den;
}
// Host pixels that cover g guest pixels.
constexpr uint32_t HostSize(uint32_t g, uint32_t num, uint32_t den) { return (g * num + den - 1) / den; }
constexpr uint32_t GuestEdge(uint32_t h, uint32_t num, uint32_t den) {
  return den > 2 ? (2 * h * den + 2 * num - den) / (2 * num) : (h * den + num - 1) / num;
}
// The guest pixel that holds host pixel h (its centre on a texel axis).
constexpr uint32_t Owner(uint32_t h, uint32_t num, uint32_t den) {
  return den > 2 ? ((2 * h + 1) * den) / (2 * num) : ((h + 1) * den + num - 1) / num - 1;
}
// The box-filter weight of guest pixel g over host pixel h, in grid units; a guest pixel's
// weights along one axis add up to num.
constexpr uint32_t Overlap(uint32_t g, uint32_t h, uint32_t num, uint32_t den) {
  const uint32_t end = (g + 1) * num < (h + 1) * den ? (g + 1) * num : (h + 1) * den;
  const uint32_t start = g * num > h * den ? g * num : h * den;
  return end > start ? end - start : 0;
}
constexpr uint32_t CenterHost(uint32_t g, uint32_t num, uint32_t den) {
  return den == 1 ? g * num : ((2 * g + 1) * num) / (2 * den);
}
// Samples of a block along the axis.
constexpr uint32_t Stride(uint32_t num, uint32_t den) { return den > 2 ? (num + den - 1) / den : num; }
// Guest pixels of a block along the axis.
constexpr uint32_t LayoutDen(uint32_t den) { return den > 2 ? 1 : den; }

// Blocks in a 32-bit page's tiled word order (w: 0..1023): at a half scale a block is 2x2
// texels, the column in word bit 0 and the row in word bit 2.
constexpr uint32_t BlockIndex(uint32_t w, uint32_t denX, uint32_t denY) {
  if (denY == 2) w = (w & 3) | ((w >> 3) << 2);
  if (denX == 2) w >>= 1;
  return w;
}
// The first word of block b: BlockIndex's inverse.
constexpr uint32_t BlockWord(uint32_t b, uint32_t denX, uint32_t denY) {
  if (denX == 2) b <<= 1;
  if (denY == 2) b = (b & 3) | ((b >> 2) << 3);
  return b;
}
constexpr uint32_t SubX(uint32_t w, uint32_t denX) { return denX == 2 ? w & 1 : 0; }
constexpr uint32_t SubY(uint32_t w, uint32_t denY) { return denY == 2 ? (w >> 2) & 1 : 0; }
// Words of one page's slot in the scaled pool.
constexpr uint32_t SlotWords(uint32_t numX, uint32_t numY, uint32_t denX, uint32_t denY) {
  return 1024 / (LayoutDen(denX) * LayoutDen(denY)) * (Stride(numX, denX) * Stride(numY, denY));
}
constexpr uint32_t SampleWord(uint32_t w, uint32_t i, uint32_t j, uint32_t numX, uint32_t numY, uint32_t denX,
                              uint32_t denY) {
  const uint32_t strideX = Stride(numX, denX);
  return BlockIndex(w, denX, denY) * (strideX * Stride(numY, denY)) + j * strideX + i;
}
constexpr uint32_t BlockTexel(uint32_t h, uint32_t num, uint32_t den) {
  return den > 2 ? Owner(h, num, den) : (h / num) * den;
}
constexpr uint32_t BlockSample(uint32_t h, uint32_t num, uint32_t den) {
  return den > 2 ? h - HostEdge(Owner(h, num, den), num, den) : h - (h / num) * num;
}
// The samples [SampleLo, SampleHi) that the texel at sub owns in its block.
constexpr uint32_t SampleLo(uint32_t sub, uint32_t num, uint32_t den) { return den > 2 ? 0 : HostEdge(sub, num, den); }
constexpr uint32_t SampleHi(uint32_t sub, uint32_t num, uint32_t den) {
  return den > 2 ? Stride(num, den) : HostEdge(sub + 1, num, den);
}
// On a texel axis, samples past the texel's own span repeat its last one.
constexpr uint32_t SampleHost(uint32_t g, uint32_t sub, uint32_t i, uint32_t num, uint32_t den) {
  if (den <= 2) return HostEdge(g - sub, num, den) + i;
  const uint32_t last = HostEdge(g + 1, num, den) - HostEdge(g, num, den) - 1;
  return HostEdge(g, num, den) + (i < last ? i : last);
}
constexpr uint32_t ReaderHost(uint32_t t, uint32_t sub, uint32_t i, uint32_t num, uint32_t den) {
  if (den <= 2) return HostEdge(t - sub, num, den) + i;
  return i < HostEdge(t + 1, num, den) - HostEdge(t, num, den) ? HostEdge(t, num, den) + i : kNoHost;
}

}  // namespace gpu::renderer
