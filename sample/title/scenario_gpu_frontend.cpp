// Scene "gpu_frontend": the game's front end in a view widened for a screen that isn't 16:9.
// The guest reaches the wide-screen hooks as the game's code does: the 3D view's target hook
// with view 1 (a widened view), then each frame the front-end matrix's hook, whose scales go
// into c0.x and c1.y. Once the main loop has put the view scale in force (the aspect ratio it
// writes to the game differs from 16:9), each frame draws the front end's layout through
// vertex fetch constant 95: the right and left vid-cam bars, a black frame at 0.95 of the
// view, a backdrop whose vertex colours differ, a transparent vignette over a texture clear
// in the middle, a fade layer short of the screen's edges, a full-width quad from -0.95 to
// 0.95, a dark box inside the picture that no rule stretches (the covers' diagnostic reports
// it), and 66 vertices of triangles reaching past the band's rows; each frame is resolved
// into the front buffer for the check pictures. 30 such frames (or
// VANTREL_SCENE_FRAMES); returns 0, or 1 to 4 on a failure (2: the view scale never came).

#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "patches/hooks.h"
#include "patches/wide_screen.h"
#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenarios.h"

#include "sample/title/gpu_frontend_pixel_shader.inc"
#include "sample/title/gpu_frontend_vertex_shader.inc"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kFrames = 30;
constexpr uint32_t kMostWaitSwaps = 100;  // 100 ms apart, for the view scale: 10 s at most
constexpr float kGameAspect = 1.7777778f;
constexpr uint32_t kOpaque = 0x00010001u;
constexpr uint32_t kAlpha = 0x07060706u;

// A quad of the layout, in clip space at the view scale x 0.75 that the scene's screen gives.
struct Quad {
  float xmin, xmax, ymin, ymax;
  uint32_t colours[4];
  uint32_t texture;  // kSmall, kLarge or kClear
  uint32_t blend;
};
constexpr uint32_t kSmall = 0;  // white, 8 x 8
constexpr uint32_t kLarge = 1;  // white, 128 x 128
constexpr uint32_t kClear = 2;  // all 0, 128 x 128: the vignette's clear middle
constexpr uint32_t kBlack = 0xFF000000u;
constexpr Quad kLayout[] = {
    {-0.7125f, 0.7125f, -0.95f, 0.95f, {kBlack, kBlack, kBlack, kBlack}, kSmall, kOpaque},  // black frame
    {-0.75f, 0.75f, -1, 1, {0xFF203040, 0xFF304050, 0xFF405060, 0xFF506070}, kLarge, kOpaque},  // backdrop
    {0.45f, 0.95f, -1.05f, 1.05f, {kBlack, kBlack, kBlack, kBlack}, kSmall, kOpaque},  // right bar
    {-0.95f, -0.45f, -1.05f, 1.05f, {kBlack, kBlack, kBlack, kBlack}, kSmall, kOpaque},  // left bar
    {-0.7125f, 0.7125f, -0.95f, 0.95f, {0, 0, 0, 0}, kClear, kAlpha},  // vignette, transparent
    {-0.74625f, 0.74625f, -0.995f, 0.995f, {0x40FFFFFF, 0x40FFFFFF, 0x40FFFFFF, 0x40FFFFFF}, kSmall, kAlpha},  // layer
    {-0.95f, 0.95f, -0.2f, 0.2f, {0xFF0080FF, 0xFF0080FF, 0xFF0080FF, 0xFF0080FF}, kSmall, kOpaque},  // full width
    {-0.7f, 0.7f, -0.9f, 0.9f, {0x80101010, 0x80101010, 0x80101010, 0x80101010}, kSmall, kAlpha},  // a dark box
};
// 22 triangles of 66 vertices reaching past the band's rows (game y ±1.6), after the quads.
constexpr uint32_t kStrayAt = 0x400;
constexpr uint32_t kStrayVertices = 66;
constexpr uint32_t kResolveSlot = 34;  // the resolve's rectangle, past the stray vertices (96-byte slots)
constexpr float kViewX = 0.75f;

// Four vertices round the rectangle, 32 bytes each: x, y, z, colour, in game coordinates.
void PutQuad(uint8_t* base, uint32_t at, const Quad& q) {
  const float corners[4][2] = {{q.xmin, q.ymin}, {q.xmax, q.ymin}, {q.xmax, q.ymax}, {q.xmin, q.ymax}};
  for (uint32_t v = 0; v < 4; ++v) {
    const uint32_t vertex = at + 32 * v;
    ppc::StoreBig<uint32_t>(base, vertex, std::bit_cast<uint32_t>(corners[v][0] / kViewX));
    ppc::StoreBig<uint32_t>(base, vertex + 4, std::bit_cast<uint32_t>(corners[v][1]));
    ppc::StoreBig<uint32_t>(base, vertex + 8, 0);
    ppc::StoreBig<uint32_t>(base, vertex + 12, q.colours[v]);
  }
}

// A linear texture in format 8-8-8-8, every texel `texel`.
void PutTexture(uint8_t* base, uint32_t at, uint32_t side, uint32_t texel) {
  for (uint32_t k = 0; k < side * side; ++k) ppc::StoreBig<uint32_t>(base, at + 4 * k, texel);
}

void PutStrayTriangles(uint8_t* base, uint32_t at) {
  for (uint32_t v = 0; v < kStrayVertices; ++v) {
    const float corner[3][2] = {{-1.5f, -1.6f}, {1.5f, -1.6f}, {0, 1.6f}};
    const uint32_t vertex = at + 32 * v;
    ppc::StoreBig<uint32_t>(base, vertex, std::bit_cast<uint32_t>(corner[v % 3][0]));
    ppc::StoreBig<uint32_t>(base, vertex + 4, std::bit_cast<uint32_t>(corner[v % 3][1]));
    ppc::StoreBig<uint32_t>(base, vertex + 8, 0);
    ppc::StoreBig<uint32_t>(base, vertex + 12, 0xFF00FF00u);
  }
}

void LoadShaders(Frame& f) {
  for (const auto& [type, words] : {std::pair{0u, std::span<const uint32_t>(kGpuFrontendVertexShader)},
                                    std::pair{1u, std::span<const uint32_t>(kGpuFrontendPixelShader)}}) {
    std::vector<uint32_t> data = {type, static_cast<uint32_t>(words.size())};
    data.insert(data.end(), words.begin(), words.end());
    f.W().Command(0x2B, data);
  }
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  Ring ring;
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t small = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t large = Allocate(ctx, base, 128 * 128 * 4, 0x1000);
  const uint32_t clear = Allocate(ctx, base, 128 * 128 * 4, 0x1000);
  const uint32_t view = Allocate(ctx, base, 0x1000, 0x1000);
  if (!ring.Start(ctx, base) || vertices == 0 || small == 0 || large == 0 || clear == 0 || view == 0) return 1;
  PutTexture(base, small, 8, 0xFFFFFFFFu);
  PutTexture(base, large, 128, 0xFFFFFFFFu);
  PutTexture(base, clear, 128, 0);
  const uint32_t textures[3] = {small, large, clear};
  for (uint32_t k = 0; k < std::size(kLayout); ++k) PutQuad(base, vertices + 128 * k, kLayout[k]);
  PutStrayTriangles(base, vertices + kStrayAt);
  // The 3D view's target hook: view 1 is widened, which lets the main loop narrow the view.
  ppc::StoreBig<uint32_t>(base, view + 8, 1);
  ctx.r7.u64 = view;
  ctx.f5.f64 = 1280;
  ctx.f11.f64 = 720;
  patches::WidenViewTarget(&ctx.r7.u64, &ctx.f5.f64, &ctx.f11.f64);
  // The main loop fits each new picture into the window: swaps until the aspect ratio it
  // tells the game isn't 16:9, the view scale then being in force.
  for (uint32_t swaps = 0;; ++swaps) {
    const float aspect = std::bit_cast<float>(ppc::LoadBig<uint32_t>(base, patches::kAspectRatio));
    if (aspect != 0 && aspect != kGameAspect) break;
    if (swaps == kMostWaitSwaps || !ring.Swap(ctx, base)) return 2;
    for (uint32_t ms = 0; ms < 100; ++ms) Wait1Ms(ctx, base);
  }
  const uint32_t frames = sample::gpu_scene::SceneFrames(kFrames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    // The front-end matrix's hook with the matrix's scales 1 and 1.
    ctx.f13.f64 = 1;
    ctx.f0.f64 = 1;
    patches::ScaleFrontEndMatrix(&ctx.f13.f64, &ctx.f0.f64);
    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(1);
    if (frame == 0) LoadShaders(f);
    const uint32_t x = std::bit_cast<uint32_t>(static_cast<float>(ctx.f13.f64));
    const uint32_t y = std::bit_cast<uint32_t>(static_cast<float>(ctx.f0.f64));
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    f.W().Registers(0x4000, {x, 0, 0, 0, 0, y, 0, 0, 0, 0, one, 0, 0, 0, 0, one});
    for (uint32_t k = 0; k < std::size(kLayout); ++k) {
      const Quad& q = kLayout[k];
      const uint32_t texture = textures[q.texture] & 0x1FFFF000u;
      const uint32_t side = q.texture == kSmall ? 8 : 128;
      f.W().Registers(0x4800, {2u | ((side + 31) / 32) << 22, texture | 6u | 2u << 6, (side - 1) | (side - 1) << 13,
                               0, 0, 0});
      f.W().Registers(0x48BE, {(vertices + 128 * k) | 3u, (32u << 2) | 2u});
      f.W().Registers(0x2201, {q.blend});
      f.W().Command(0x22, {0, 13 | 2u << 6 | 4u << 16});
    }
    f.W().Registers(0x48BE, {(vertices + kStrayAt) | 3u, (8 * kStrayVertices) << 2 | 2u});
    f.W().Registers(0x2201, {kOpaque});
    f.W().Command(0x22, {0, 4 | 2u << 6 | kStrayVertices << 16});
    f.ResolveToFront(base, kResolveSlot, ring.front);
    if (!ring.Run(ctx, base, words)) return 3;
    if (!ring.Swap(ctx, base)) return 4;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821F8000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
