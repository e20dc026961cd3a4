#include "sample/title/gpu_render_texture_stream.h"

#include <bit>
#include <cstring>
#include <span>

#include "tools/pm4/pm4_builder.h"

#include "sample/title/gpu_resolve_pixel_shader.inc"
#include "sample/title/gpu_resolve_vertex_shader.inc"
#include "sample/title/gpu_textures_2d_pixel_shader.inc"
#include "sample/title/gpu_textures_cube_pixel_shader.inc"

namespace sample::gpu_render_texture {
namespace {

constexpr uint32_t kSideBase = 1024;  // the 256x256 target's EDRAM tile, past the 1280x720 one's 720
constexpr uint32_t kTriangleList = 4, kRectangleList = 8;
constexpr uint32_t kQuadBytes = 6 * 8 * 4;  // six vertices of x, y, z, w and four more floats
constexpr uint32_t kCopyBytes = 32;         // three vertices of x, y, padded
// The data block: the 1280x720 background, the three textured quads, the two copies, then every
// layout's rectangles in order.
constexpr uint32_t kBackgroundAt = 0;
constexpr uint32_t kTexturedAt = kQuadBytes;
constexpr uint32_t kWideTexturedAt = 2 * kQuadBytes;
constexpr uint32_t kCubeTexturedAt = 3 * kQuadBytes;
constexpr uint32_t kSideCopyAt = 4 * kQuadBytes;
constexpr uint32_t kFrontCopyAt = kSideCopyAt + kCopyBytes;
constexpr uint32_t kRectsAt = kFrontCopyAt + kCopyBytes;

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

uint32_t RectAt(uint32_t layout, uint32_t rect) {
  uint32_t at = kRectsAt;
  for (uint32_t l = 0; l < layout; ++l) at += static_cast<uint32_t>(All()[l].rects.size()) * kQuadBytes;
  return at + rect * kQuadBytes;
}

void Big(std::vector<uint8_t>& data, uint32_t& at, float value) {
  const uint32_t be = __builtin_bswap32(std::bit_cast<uint32_t>(value));
  std::memcpy(&data[at], &be, 4);
  at += 4;
}

// Two triangles over (x0, y0)-(x1, y1); each corner's four extra floats from `extra`.
void Quad(std::vector<uint8_t>& data, uint32_t at, float x0, float y0, float x1, float y1,
          float (*extra)(uint32_t corner, uint32_t i, const void* with), const void* with) {
  const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (uint32_t k = 0; k < 6; ++k) {
    for (float f : {corners[k][0], corners[k][1], 0.5f, 1.0f}) Big(data, at, f);
    for (uint32_t i = 0; i < 4; ++i) Big(data, at, extra(k, i, with));
  }
}

float Colour(uint32_t, uint32_t i, const void* with) {
  const uint32_t rgb = *static_cast<const uint32_t*>(with);
  return i == 3 ? 1.0f : static_cast<float>((rgb >> (8 * i)) & 0xFF) / 255.0f;
}
constexpr float kUv[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
float TexCoord(uint32_t corner, uint32_t i, const void*) { return i < 2 ? kUv[corner][i] : 0.0f; }
// A cube fetch's (sc + 1.5, tc + 1.5, face): the whole face over the quad.
float FaceCoord(uint32_t corner, uint32_t i, const void*) {
  return i < 2 ? kUv[corner][i] + 1.0f : i == 2 ? static_cast<float>(kCubeFace) : 0.0f;
}

void Copy(std::vector<uint8_t>& data, uint32_t at, float width, float height) {
  for (float f : {0.0f, 0.0f, width, 0.0f, width, height}) Big(data, at, f);
}

void Load(pm4::Writer& w, uint32_t type, std::span<const uint32_t> words) {
  std::vector<uint32_t> packet = {type, static_cast<uint32_t>(words.size())};
  packet.insert(packet.end(), words.begin(), words.end());
  w.Command(0x2B, packet);
}

void Target(pm4::Writer& w, uint32_t pitch, uint32_t height, uint32_t edramBase) {
  w.Registers(0x2000, {pitch, edramBase});  // surface pitch; colour 0 8_8_8_8 at that tile
  w.Registers(0x200E, {0, (height << 16) | pitch});
  w.Registers(0x2081, {0x80000000u, (height << 16) | pitch});
}

void Draw(pm4::Writer& w, uint32_t vertices) {
  w.Registers(0x4800, {vertices | 3u, (6u * 8u) << 2 | 2u});
  w.Command(0x22, {0, kTriangleList | 2u << 6 | 6u << 16});
}

// Tiled 8_8_8_8 with endian 2, no clears.
void Resolve(pm4::Writer& w, uint32_t vertices, uint32_t dest, uint32_t pitch, uint32_t height) {
  w.Registers(0x2318, {0, dest, height << 16 | pitch, 2u | 6u << 7});
  w.Registers(0x4800, {vertices | 3u, 6u << 2 | 2u});
  w.Registers(0x2208, {6});
  w.Command(0x22, {0, kRectangleList | 2u << 6 | 3u << 16});
  w.Registers(0x2208, {4});
}

}  // namespace

const std::vector<Layout>& Layouts() { return All(); }

std::vector<uint8_t> DataBlock() {
  std::vector<uint8_t> data(kDataBytes);
  const uint32_t background = kBackground;
  Quad(data, kBackgroundAt, 0, 0, kWidth, kHeight, Colour, &background);
  Quad(data, kTexturedAt, kAtX, kAtY, kAtX + kSide, kAtY + kSide, TexCoord, nullptr);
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

std::vector<uint32_t> Frame(uint32_t layout, const Addresses& at) {
  const Layout& l = All()[layout];
  std::vector<uint32_t> words;
  pm4::Writer w(words, pm4::ByteOrder::kHost);
  w.Registers(0x2102, {0, 0xFFFF, 0xF});
  w.Registers(0x2200, {0, 0x00010001u});  // no depth, no blend
  w.Registers(0x2204, {0, 0, 0});         // guest pixels
  w.Registers(0x2208, {4});
  w.Registers(0x2302, {1});  // edges on whole pixels
  Load(w, 0, kGpuResolveVertexShader);
  Load(w, 1, kGpuResolvePixelShader);
  // The rectangles into the 256x256 target, resolved into the texture (or part of the wide one).
  Target(w, kSide, kSide, kSideBase);
  for (uint32_t r = 0; r < l.rects.size(); ++r) Draw(w, at.data + RectAt(layout, r));
  if (l.into == Into::Wide)
    Resolve(w, at.data + kSideCopyAt, at.wide + kWideColumn / 32 * 4096, kWideWidth, kSide);  // a tile further
  else if (l.into == Into::CubeFace)
    Resolve(w, at.data + kSideCopyAt, at.cube + kCubeFace * kTextureBytes, kSide, kSide);
  else
    Resolve(w, at.data + kSideCopyAt, at.texture, kSide, kSide);
  // The texture one texel a pixel over the background of the 1280x720 target.
  Target(w, kWidth, kHeight, 0);
  Draw(w, at.data + kBackgroundAt);
  const uint32_t tiled = 2u | 1u << 31;
  const uint32_t format = 6u | 2u << 6;  // 8_8_8_8, endian 2
  const uint32_t swizzle = 0x688u << 1;
  if (l.into == Into::CubeFace) {
    // The 2D shaders sample slot 1, the cube shader slot 3.
    Load(w, 1, kGpuTexturesCubePixelShader);
    w.Registers(0x4812, {tiled | (kSide / 32) << 22, format | (at.cube & 0x1FFFF000u), (kSide - 1) | (kSide - 1) << 13,
                         swizzle, 0, 3u << 9});
    Draw(w, at.data + kCubeTexturedAt);
  } else {
    const bool wide = l.into == Into::Wide;
    const uint32_t width = wide ? kWideWidth : kSide;
    const uint32_t base = wide ? at.wide : at.texture;
    Load(w, 1, kGpuTextures2dPixelShader);
    w.Registers(0x4806, {tiled | (width / 32) << 22, format | (base & 0x1FFFF000u), (width - 1) | (kSide - 1) << 13,
                         swizzle, 0, 1u << 9});
    Draw(w, at.data + (wide ? kWideTexturedAt : kTexturedAt));
  }
  Resolve(w, at.data + kFrontCopyAt, at.front, kWidth, kHeight);
  return words;
}

}  // namespace sample::gpu_render_texture
