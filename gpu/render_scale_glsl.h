// The GLSL copy of gpu/render_scale.h that every compute shader working at the internal
// resolution includes in its text. Each helper keeps its host name with the "vt" prefix and
// must give the host function's result. A pipeline's denominators are compile-time constants,
// kDen = (VT_DEN_X, VT_DEN_Y), both 1 unless defined, so that at a whole scale every block and
// weight expression folds to multiplication; VT_TEXEL_X or VT_TEXEL_Y marks a texel axis
// (and defines VT_TEXEL), and VT_FIXED_NUM_X/_DEN_X/_NUM_Y/_DEN_Y a pipeline made for one
// exact scale.
#pragma once

namespace gpu::renderer {

inline constexpr const char* kRenderScaleGlsl = R"glsl(
// Guest <-> host pixels at the internal resolution (gpu/render_scale.h).
#ifndef VT_DEN_X
#define VT_DEN_X 1
#endif
#ifndef VT_DEN_Y
#define VT_DEN_Y 1
#endif
#if defined(VT_TEXEL_X) || defined(VT_TEXEL_Y)
#define VT_TEXEL 1
#endif
const uvec2 kDen = uvec2(VT_DEN_X, VT_DEN_Y);
const uint kVtNoHost = 0xFFFFFFFFu;

uint vtHostEdge(uint g, uint num, uint den) {
  return den > 2u ? (2u * g * num + den - 1u) / (2u * den) : g * num / den;
}
uint vtHostSize(uint g, uint num, uint den) { return (g * num + den - 1u) / den; }
uint vtGuestEdge(uint h, uint num, uint den) {
  return den > 2u ? (2u * h * den + 2u * num - den) / (2u * num) : (h * den + num - 1u) / num;
}
uint vtOwner(uint h, uint num, uint den) {
  return den > 2u ? ((2u * h + 1u) * den) / (2u * num) : ((h + 1u) * den + num - 1u) / num - 1u;
}
uint vtOverlap(uint g, uint h, uint num, uint den) {
  uint e = min((g + 1u) * num, (h + 1u) * den);
  uint s = max(g * num, h * den);
  return e > s ? e - s : 0u;
}
uint vtCenterHost(uint g, uint num, uint den) {
  return den == 1u ? g * num : ((2u * g + 1u) * num) / (2u * den);
}
uint vtStride(uint num, uint den) { return den > 2u ? (num + den - 1u) / den : num; }
uint vtLayoutDen(uint den) { return den > 2u ? 1u : den; }
uint vtBlockIndex(uint w, uint denX, uint denY) {
  if (denY == 2u) w = (w & 3u) | ((w >> 3u) << 2u);
  if (denX == 2u) w >>= 1u;
  return w;
}
uint vtBlockWord(uint b, uint denX, uint denY) {
  if (denX == 2u) b <<= 1u;
  if (denY == 2u) b = (b & 3u) | ((b >> 2u) << 3u);
  return b;
}
uint vtSubX(uint w, uint denX) { return denX == 2u ? (w & 1u) : 0u; }
uint vtSubY(uint w, uint denY) { return denY == 2u ? ((w >> 2u) & 1u) : 0u; }
uint vtSlotWords(uint numX, uint numY, uint denX, uint denY) {
  return 1024u / (vtLayoutDen(denX) * vtLayoutDen(denY)) * (vtStride(numX, denX) * vtStride(numY, denY));
}
uint vtSampleWord(uint w, uint i, uint j, uint numX, uint numY, uint denX, uint denY) {
  uint strideX = vtStride(numX, denX);
  return vtBlockIndex(w, denX, denY) * (strideX * vtStride(numY, denY)) + j * strideX + i;
}
uint vtBlockTexel(uint h, uint num, uint den) {
  return den > 2u ? vtOwner(h, num, den) : (h / num) * den;
}
uint vtBlockSample(uint h, uint num, uint den) {
  return den > 2u ? h - vtHostEdge(vtOwner(h, num, den), num, den) : h - (h / num) * num;
}
uint vtSampleLo(uint sub, uint num, uint den) { return den > 2u ? 0u : vtHostEdge(sub, num, den); }
uint vtSampleHi(uint sub, uint num, uint den) {
  return den > 2u ? vtStride(num, den) : vtHostEdge(sub + 1u, num, den);
}
uint vtSampleHost(uint g, uint sub, uint i, uint num, uint den) {
  if (den <= 2u) return vtHostEdge(g - sub, num, den) + i;
  uint last = vtHostEdge(g + 1u, num, den) - vtHostEdge(g, num, den) - 1u;
  return vtHostEdge(g, num, den) + min(i, last);
}
uint vtReaderHost(uint t, uint sub, uint i, uint num, uint den) {
  if (den <= 2u) return vtHostEdge(t - sub, num, den) + i;
  return i < vtHostEdge(t + 1u, num, den) - vtHostEdge(t, num, den) ? vtHostEdge(t, num, den) + i : kVtNoHost;
}
)glsl";

}  // namespace gpu::renderer
