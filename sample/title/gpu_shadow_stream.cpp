#include "sample/title/gpu_shadow_stream.h"

#include "sample/title/scene_quads.h"
#include "tools/pm4/pm4_builder.h"

#include "sample/title/gpu_resolve_pixel_shader.inc"
#include "sample/title/gpu_resolve_vertex_shader.inc"
#include "sample/title/gpu_textures_2d_pixel_shader.inc"

namespace sample::gpu_shadow {
namespace {

using scene_quads::Big;
using scene_quads::Draw;
using scene_quads::Load;
using scene_quads::kCopyBytes;
using scene_quads::kQuadBytes;
// The data block: the sampled window, the two copies, then the map's quads in order.
constexpr uint32_t kWindowAt = 0;
constexpr uint32_t kMapCopyAt = kQuadBytes;
constexpr uint32_t kFrontCopyAt = kMapCopyAt + kCopyBytes;
constexpr uint32_t kQuadsAt = kFrontCopyAt + kCopyBytes;

const std::vector<Quad>& All() {
  // About a third of the map stays at the far plane; k 0 gives the map's zero share.
  static const std::vector<Quad> quads = {
      {0, 0, 800, 800, 32},          {800, 0, 1600, 400, 96},   {400, 600, 1200, 1400, 160},
      {1200, 1000, 1500, 1500, 224}, {100, 1300, 300, 1500, 0}, {640, 480, 704, 1120, 255},
  };
  return quads;
}

// Two triangles over (x0, y0)-(x1, y1) at depth z, each corner's four more floats its (u, v)
// from (u0, v0)-(u1, v1).
void QuadAt(std::vector<uint8_t>& data, uint32_t at, const float (&xy)[4], float z, const float (&uv)[4]) {
  static constexpr uint32_t kCorners[6][2] = {{0, 1}, {2, 1}, {0, 3}, {2, 1}, {2, 3}, {0, 3}};
  for (const auto& c : kCorners)
    for (float f : {xy[c[0]], xy[c[1]], z, 1.0f, uv[c[0]], uv[c[1]], 0.0f, 1.0f}) Big(data, at, f);
}

constexpr uint32_t kDepthSource = 4, kClearDepth = 1u << 9;
constexpr uint32_t kMapInfo = 2u | 22u << 7;  // endian 2, format 22

// A depth copy of the rectangle whose vertices lie at `vertices` that clears the target to 1.0
// (no destination: the clear alone).
void DepthResolve(pm4::Writer& w, uint32_t vertices, uint32_t dest) {
  w.Registers(0x2318, {kDepthSource | kClearDepth, dest, kSide << 16 | kSide, kMapInfo});
  w.Registers(0x231D, {kFarWord, 0, 0});
  w.Registers(0x4800, {vertices | 3u, 6u << 2 | 2u});
  w.Registers(0x2208, {6});
  w.Command(0x22, {0, scene_quads::kRectangleList | 2u << 6 | 3u << 16});
}

}  // namespace

const std::vector<Quad>& Quads() { return All(); }

std::vector<uint8_t> DataBlock() {
  std::vector<uint8_t> data(kDataBytes);
  const float side = kSide;
  QuadAt(data, kWindowAt, {0, 0, kWidth, kHeight}, 0.5f,
         {kViewX / side, kViewY / side, (kViewX + kWidth) / side, (kViewY + kHeight) / side});
  scene_quads::Copy(data, kMapCopyAt, kSide, kSide);
  scene_quads::Copy(data, kFrontCopyAt, kWidth, kHeight);
  for (uint32_t q = 0; q < All().size(); ++q) {
    const Quad& quad = All()[q];
    QuadAt(data, kQuadsAt + q * kQuadBytes,
           {float(quad.x0), float(quad.y0), float(quad.x1), float(quad.y1)}, static_cast<float>(quad.k) / 255.0f,
           {0, 0, 0, 0});
  }
  return data;
}

FramePieces Frame(uint32_t frame, const Addresses& at, uint32_t fenceValue) {
  FramePieces pieces;
  {
    pm4::Writer w(pieces.map, pm4::ByteOrder::kHost);
    scene_quads::FrameState(w);
    Load(w, 0, kGpuResolveVertexShader);
    Load(w, 1, kGpuResolvePixelShader);
    // The depth target alone; depth always passes and is written.
    scene_quads::Target(w, kSide, kSide, 0);
    w.Registers(0x2002, {kDepthBase});
    w.Registers(0x2200, {0x2u | 0x4u | 7u << 4, 0x00010001u});
    if (frame == 1) DepthResolve(w, at.data + kMapCopyAt, 0);
    w.Registers(0x2208, {5});  // depth only
    for (uint32_t q = 0; q < All().size(); ++q) Draw(w, at.data + kQuadsAt + q * kQuadBytes);
    DepthResolve(w, at.data + kMapCopyAt, at.dest);
    if (frame == kRewriteFrame) w.Command(0x3D, {at.fence | 2u, fenceValue});
  }
  pm4::Writer w(pieces.sampled, pm4::ByteOrder::kHost);
  // The 1280x720 colour target without depth, the map's window over it as grey.
  scene_quads::Target(w, kWidth, kHeight, 0);
  w.Registers(0x2200, {0, 0x00010001u});
  w.Registers(0x2208, {4});
  Load(w, 1, kGpuTextures2dPixelShader);
  constexpr uint32_t kGrey = 0 | 0 << 3 | 0 << 6 | 5u << 9;  // depth, depth, depth, one
  w.Registers(0x4806, {2u | 1u << 31 | (kSide / 32) << 22, 22u | 2u << 6 | (at.dest & 0x1FFFF000u),
                       (kSide - 1) | (kSide - 1) << 13, kGrey << 1, 0, 1u << 9});
  Draw(w, at.data + kWindowAt);
  scene_quads::Resolve(w, at.data + kFrontCopyAt, at.front, kWidth, kHeight);
  return pieces;
}

}  // namespace sample::gpu_shadow
