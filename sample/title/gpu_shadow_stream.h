#pragma once
// The packet stream of scene "gpu_shadow" and the guest data its draws read, as the game draws
// and samples a shadow map. Each frame draws depth-only quads at depths k / 255 into a depth
// target of pitch 1600 at EDRAM tile kDepthBase (100 rows of 20 tiles: 1600x1600, the size of
// the map's texture), resolves it into a 1600x1600 format-22 destination with endian 2 (the
// resolve clears the target to 1.0 for the next frame), then draws a window of the map one
// texel a pixel into the 1280x720 target with the depth as grey, and resolves that into the
// front buffer. In frame kRewriteFrame the guest writes a depth pattern of its own over the
// destination between the two. The scene test builds its references from the same quads.

#include <cstdint>
#include <vector>

namespace sample::gpu_shadow {

inline constexpr uint32_t kFrames = 130;  // past frame 120, where the renderer prints its summaries
inline constexpr uint32_t kSide = 1600;  // the map's, and its depth target's
inline constexpr uint32_t kDepthBase = 40;
inline constexpr uint32_t kWidth = 1280;
inline constexpr uint32_t kHeight = 720;
inline constexpr uint32_t kDestBytes = kSide * kSide * 4;
inline constexpr uint32_t kDataBytes = 0x2000;
// The map's texel drawn at pixel (0, 0) of the 1280x720 target.
inline constexpr uint32_t kViewX = 160;
inline constexpr uint32_t kViewY = 440;
// Frames count from 1, as the front buffer's captures do.
inline constexpr uint32_t kRewriteFrame = 61;
inline constexpr uint32_t kFarWord = 0xFFFFFF00u;  // 24-bit 1.0, stencil 0

// Map texels; right and bottom exclusive; drawn in order, each over the ones before.
struct Quad {
  uint32_t x0, y0, x1, y1;
  uint32_t k;  // depth k / 255
};
const std::vector<Quad>& Quads();

// The k of the guest's own pattern at map texel (x, y): 64-texel squares of 64 and 192.
constexpr uint32_t PatternK(uint32_t x, uint32_t y) { return ((x / 64 + y / 64) & 1) != 0 ? 192 : 64; }
// A format-22 word of depth k / 255 as the guest reads it.
constexpr uint32_t DepthWord(uint32_t k) { return k * 65793u << 8; }

// Where a frame's packets point.
struct Addresses {
  uint32_t data = 0;   // the data block
  uint32_t dest = 0;   // the map's destination, kDestBytes
  uint32_t front = 0;  // the front buffer
  uint32_t fence = 0;  // a word the rewrite frame's stream writes after the map's resolve
};

// A frame's packets (host order) in two pieces: the map drawn and resolved, then the window of
// it drawn and resolved into the front buffer. The first frame clears the depth target first;
// the rewrite frame's first piece ends with the fence write of `fenceValue`.
struct FramePieces {
  std::vector<uint32_t> map;
  std::vector<uint32_t> sampled;
};
FramePieces Frame(uint32_t frame, const Addresses& at, uint32_t fenceValue);

// The bytes of the data block as they lie in guest memory.
std::vector<uint8_t> DataBlock();

}  // namespace sample::gpu_shadow
