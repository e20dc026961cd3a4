/*
 * Writes a fixed block of vertices and, for each frame, the packets that draw from it. Both sides
 * find their quads through the same offset constants and RectAt, so block and packets must come
 * from the same layout table. A frame has two passes: the layout's rectangles are drawn into the
 * small target and resolved into a texture, then that texture is drawn over a background in the
 * big target and resolved to the front buffer.
 */
#include "sample/title/gpu_render_texture_stream.h"

#include "sample/title/scene_quads.h"

#include "sample/title/gpu_resolve_pixel_shader.inc"
#include "sample/title/gpu_resolve_vertex_shader.inc"
#include "sample/title/gpu_textures_2d_pixel_shader.inc"
#include "sample/title/gpu_textures_cube_pixel_shader.inc"

namespace sample::gpu_render_texture {
namespace {

using namespace sample::scene_quads;

constexpr uint32_t kSideBase = 1024;  // the 256x256 target's EDRAM tile, past the 1280x720 one's 720
// The data block: the 1280x720 background, the three textured quads, the two copies, then every
// layout's rectangles in order.
constexpr uint32_t kBackgroundAt = 0;
constexpr uint32_t kTexturedAt = kQuadBytes;
constexpr uint32_t kWideTexturedAt = 2 * kQuadBytes;
constexpr uint32_t kCubeTexturedAt = 3 * kQuadBytes;
constexpr uint32_t kSideCopyAt = 4 * kQuadBytes;
constexpr uint32_t kFrontCopyAt = kSideCopyAt + kCopyBytes;
constexpr uint32_t kRectsAt = kFrontCopyAt + kCopyBytes;

// Red is the low byte, so 0x00FFFF is yellow, not cyan. Later rectangles paint over earlier ones:
// in "a frame" the inset from 8 to 248 leaves a white border 8 pixels wide. kDataBytes is fixed,
// so added rectangles must still fit in the block.
std::vector<Layout> Build() {
  const uint32_t red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000, white = 0xFFFFFF;
  return {
      {"two rectangles over grey", Into::Texture,
       {{0, 0, 256, 256, 0x808080}, {16, 16, 96, 200, red}, {120, 40, 240, 120, blue}}},
      {"stripes", Into::Texture,
       {{0, 0, 256, 256, 0x102030}, {0, 0, 256, 32, green}, {0, 64, 256, 96, white}, {0, 200, 256, 256, red}}},
      {"a frame", Into::Texture,
       {{0, 0, 256, 256, white}, {8, 8, 248, 248, 0x204060}, {100, 100, 156, 156, 0x00FFFF}}},
      {"into part of a wider texture", Into::Wide, {{0, 0, 256, 256, 0x305070}, {40, 40, 216, 216, 0xC0C0C0}}},
      {"part of the wider texture again", Into::Wide,
       {{0, 0, 256, 256, 0xE0A060}, {0, 128, 128, 256, blue}, {128, 0, 256, 128, green}}},
      {"into face 2 of a cube", Into::CubeFace,
       {{0, 0, 256, 256, 0x000000}, {32, 0, 64, 256, 0xFF00FF}, {160, 0, 224, 256, 0x7F7F00}}},
  };
}

const std::vector<Layout>& All() {
  static const std::vector<Layout> layouts = Build();
  return layouts;
}

// Sums the rectangles of the layouts before: layout 1, rectangle 2 lies 3 + 2 = 5 quads past
// kRectsAt.
uint32_t RectAt(uint32_t layout, uint32_t rect) {
  uint32_t at = kRectsAt;
  for (uint32_t l = 0; l < layout; ++l) at += static_cast<uint32_t>(All()[l].rects.size()) * kQuadBytes;
  return at + rect * kQuadBytes;
}

// A cube fetch's (sc + 1.5, tc + 1.5, face): the whole face over the quad.
float FaceCoord(uint32_t corner, uint32_t i, const void*) {
  return i < 2 ? kUv[corner][i] + 1.0f : i == 2 ? static_cast<float>(kCubeFace) : 0.0f;
}

}  // namespace

const std::vector<Layout>& Layouts() { return All(); }

std::vector<uint8_t> DataBlock() {
  std::vector<uint8_t> data(kDataBytes);
  const uint32_t background = kBackground;
  Quad(data, kBackgroundAt, 0, 0, kWidth, kHeight, Colour, &background);
  Quad(data, kTexturedAt, kAtX, kAtY, kAtX + kSide, kAtY + kSide, TexCoord, nullptr);
  // Centres the wide quad on the narrow one: 384 - (512 - 256) / 2 = 256, so it spans x 256 to
  // 768, around the same middle, 512.
  const float wideX = kAtX - (kWideWidth - kSide) / 2;
  Quad(data, kWideTexturedAt, wideX, kAtY, wideX + kWideWidth, kAtY + kSide, TexCoord, nullptr);
  Quad(data, kCubeTexturedAt, kAtX, kAtY, kAtX + kSide, kAtY + kSide, FaceCoord, nullptr);
  Copy(data, kSideCopyAt, kSide, kSide);
  Copy(data, kFrontCopyAt, kWidth, kHeight);
  for (uint32_t l = 0; l < All().size(); ++l)
    for (uint32_t r = 0; r < All()[l].rects.size(); ++r) {
      const Rect& rect = All()[l].rects[r];
      Quad(data, RectAt(l, r), rect.x0, rect.y0, rect.x1, rect.y1, Colour, &rect.rgb);
    }
  return data;
}

// `layout` indexes the table unchecked, so it must be below the number of layouts.
std::vector<uint32_t> Frame(uint32_t layout, const Addresses& at) {
  const Layout& l = All()[layout];
  std::vector<uint32_t> words;
  pm4::Writer w(words, pm4::ByteOrder::kHost);
  FrameState(w);
  Load(w, 0, kGpuResolveVertexShader);
  Load(w, 1, kGpuResolvePixelShader);
  // The rectangles into the 256x256 target, resolved into the texture (or part of the wide one).
  Target(w, kSide, kSide, kSideBase);
  for (uint32_t r = 0; r < l.rects.size(); ++r) Draw(w, at.data + RectAt(layout, r));
  // The wide store begins 32 / 32 * 4096 = 4096 bytes in, so kWideColumn has to be a multiple of
  // 32. It fills columns 32 to 287; the frame writes no others, though the wide quad shows all
  // 512. Face 2 begins 2 * 0x40000 = 0x80000 bytes into the cube.
  if (l.into == Into::Wide)
    Resolve(w, at.data + kSideCopyAt, at.wide + kWideColumn / 32 * 4096, kWideWidth, kSide);  // a tile further
  else if (l.into == Into::CubeFace)
    Resolve(w, at.data + kSideCopyAt, at.cube + kCubeFace * kTextureBytes, kSide, kSide);
  else
    Resolve(w, at.data + kSideCopyAt, at.texture, kSide, kSide);
  // The texture one texel a pixel over the background of the 1280x720 target.
  Target(w, kWidth, kHeight, 0);
  // Drawn before the texture's pixel shader replaces the flat-colour one in slot 1.
  Draw(w, at.data + kBackgroundAt);
  const uint32_t tiled = 2u | 1u << 31;
  const uint32_t format = 6u | 2u << 6;  // 8_8_8_8, endian 2
  const uint32_t swizzle = 0x688u << 1;
  if (l.into == Into::CubeFace) {
    // The 2D shaders sample slot 1, the cube shader slot 3.
    Load(w, 1, kGpuTexturesCubePixelShader);
    // The base is the whole cube's; the third coordinate from FaceCoord picks the face.
    w.Registers(0x4812, {tiled | (kSide / 32) << 22, format | (at.cube & 0x1FFFF000u), (kSide - 1) | (kSide - 1) << 13,
                         swizzle, 0, 3u << 9});
    Draw(w, at.data + kCubeTexturedAt);
  } else {
    const bool wide = l.into == Into::Wide;
    const uint32_t width = wide ? kWideWidth : kSide;
    const uint32_t base = wide ? at.wide : at.texture;
    Load(w, 1, kGpuTextures2dPixelShader);
    // The mask drops the low 12 address bits, which carry the format, so textures must be
    // 4096-byte aligned. Sizes are stored less one and the pitch in units of 32 texels: the wide
    // texture gives 511 and 16.
    w.Registers(0x4806, {tiled | (width / 32) << 22, format | (base & 0x1FFFF000u), (width - 1) | (kSide - 1) << 13,
                         swizzle, 0, 1u << 9});
    Draw(w, at.data + (wide ? kWideTexturedAt : kTexturedAt));
  }
  Resolve(w, at.data + kFrontCopyAt, at.front, kWidth, kHeight);
  return words;
}

}  // namespace sample::gpu_render_texture
