#pragma once
// Packets and vertex data of the scenes that draw flat and textured quads into a target and
// resolve it (gpu_render_texture, gpu_scaled): six vertices of x, y, z, w and four more floats
// a quad, 8_8_8_8 targets at an EDRAM tile, tiled 8_8_8_8 resolves with endian 2.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tools/pm4/pm4_builder.h"

namespace sample::scene_quads {

inline constexpr uint32_t kTriangleList = 4, kRectangleList = 8;
inline constexpr uint32_t kQuadBytes = 6 * 8 * 4;
inline constexpr uint32_t kCopyBytes = 32;  // three vertices of x, y, padded
inline constexpr float kUv[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};

inline void Big(std::vector<uint8_t>& data, uint32_t& at, float value) {
  const uint32_t be = __builtin_bswap32(std::bit_cast<uint32_t>(value));
  std::memcpy(&data[at], &be, 4);
  at += 4;
}

// Two triangles over (x0, y0)-(x1, y1); each corner's four extra floats from `extra`.
inline void Quad(std::vector<uint8_t>& data, uint32_t at, float x0, float y0, float x1, float y1,
                 float (*extra)(uint32_t corner, uint32_t i, const void* with), const void* with) {
  const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (uint32_t k = 0; k < 6; ++k) {
    for (float f : {corners[k][0], corners[k][1], 0.5f, 1.0f}) Big(data, at, f);
    for (uint32_t i = 0; i < 4; ++i) Big(data, at, extra(k, i, with));
  }
}

// `with` points at r | g << 8 | b << 16.
inline float Colour(uint32_t, uint32_t i, const void* with) {
  const uint32_t rgb = *static_cast<const uint32_t*>(with);
  return i == 3 ? 1.0f : static_cast<float>((rgb >> (8 * i)) & 0xFF) / 255.0f;
}
inline float TexCoord(uint32_t corner, uint32_t i, const void*) { return i < 2 ? kUv[corner][i] : 0.0f; }

inline void Copy(std::vector<uint8_t>& data, uint32_t at, float width, float height) {
  for (float f : {0.0f, 0.0f, width, 0.0f, width, height}) Big(data, at, f);
}

inline void Load(pm4::Writer& w, uint32_t type, std::span<const uint32_t> words) {
  std::vector<uint32_t> packet = {type, static_cast<uint32_t>(words.size())};
  packet.insert(packet.end(), words.begin(), words.end());
  w.Command(0x2B, packet);
}

inline void Target(pm4::Writer& w, uint32_t pitch, uint32_t height, uint32_t edramBase) {
  w.Registers(0x2000, {pitch, edramBase});  // surface pitch; colour 0 8_8_8_8 at that tile
  w.Registers(0x200E, {0, (height << 16) | pitch});
  w.Registers(0x2081, {0x80000000u, (height << 16) | pitch});
}

inline void Draw(pm4::Writer& w, uint32_t vertices) {
  w.Registers(0x4800, {vertices | 3u, (6u * 8u) << 2 | 2u});
  w.Command(0x22, {0, kTriangleList | 2u << 6 | 6u << 16});
}

// Tiled 8_8_8_8 with endian 2, no clears.
inline void Resolve(pm4::Writer& w, uint32_t vertices, uint32_t dest, uint32_t pitch, uint32_t height) {
  w.Registers(0x2318, {0, dest, height << 16 | pitch, 2u | 6u << 7});
  w.Registers(0x4800, {vertices | 3u, 6u << 2 | 2u});
  w.Registers(0x2208, {6});
  w.Command(0x22, {0, kRectangleList | 2u << 6 | 3u << 16});
  w.Registers(0x2208, {4});
}

// The state every frame of these scenes starts with: no depth, no blend, guest pixels.
inline void FrameState(pm4::Writer& w) {
  w.Registers(0x2102, {0, 0xFFFF, 0xF});
  w.Registers(0x2200, {0, 0x00010001u});
  w.Registers(0x2204, {0, 0, 0});
  w.Registers(0x2208, {4});
  w.Registers(0x2302, {1});  // edges on whole pixels
}

}  // namespace sample::scene_quads
