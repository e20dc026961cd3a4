#pragma once
// The packet stream of scene "gpu_render_texture" and the guest data its draws read: six
// layouts of 20 frames. Every frame draws flat rectangles into a 256x256 target (pitch 256),
// resolves it into a tiled 8_8_8_8 texture of pitch 256 (endian 2), then draws that texture
// one texel a pixel into the 1280x720 target, which is resolved into the front buffer. Two
// later layouts resolve into part of a 512x256 texture instead, its texels from 32, 0, and the
// last into face 2 of a cube of 256x256 faces, sampled at that face. The scene test builds its
// references from the same layouts.

#include <cstdint>
#include <vector>

namespace sample::gpu_render_texture {

inline constexpr uint32_t kLayouts = 6;
inline constexpr uint32_t kFramesEach = 20;
inline constexpr uint32_t kWidth = 1280;
inline constexpr uint32_t kHeight = 720;
inline constexpr uint32_t kSide = 256;  // the drawn target's
inline constexpr uint32_t kWideWidth = 512;
inline constexpr uint32_t kWideColumn = 32;  // the texel column the part store starts at
inline constexpr uint32_t kDataBytes = 0x4000;
inline constexpr uint32_t kTextureBytes = kSide * kSide * 4;
inline constexpr uint32_t kWideBytes = kWideWidth * kSide * 4;
inline constexpr uint32_t kCubeFace = 2;
inline constexpr uint32_t kCubeBytes = 6 * kTextureBytes;
// Where the texture is drawn in the 1280x720 target.
inline constexpr uint32_t kAtX = 384;
inline constexpr uint32_t kAtY = 232;
// The 1280x720 target's colour around the texture.
inline constexpr uint32_t kBackground = 0x00402010u;  // r | g << 8 | b << 16

// Guest pixels; right and bottom exclusive; rgb as r | g << 8 | b << 16.
struct Rect {
  uint32_t x0, y0, x1, y1;
  uint32_t rgb;
};

// What a layout resolves into and samples.
enum class Into : uint8_t { Texture, Wide, CubeFace };

struct Layout {
  const char* name;
  Into into;
  std::vector<Rect> rects;  // drawn in order over the 256x256 target, the first covers it
};

const std::vector<Layout>& Layouts();

// Where a frame's packets point.
struct Addresses {
  uint32_t data = 0;     // the data block
  uint32_t texture = 0;  // the 256x256 texture
  uint32_t wide = 0;     // the 512x256 texture
  uint32_t cube = 0;
  uint32_t front = 0;
};

// A frame's packets (host order), shaders loaded as each draw needs them.
std::vector<uint32_t> Frame(uint32_t layout, const Addresses& at);

// The bytes of the data block as they lie in guest memory.
std::vector<uint8_t> DataBlock();

}  // namespace sample::gpu_render_texture
