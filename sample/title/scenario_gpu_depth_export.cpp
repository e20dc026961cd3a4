// Scene "gpu_depth_export": a pixel shader that writes the fragment's depth, 10 frames. Each
// frame clears the depth target to 1.0 and the colour target to black, then draws with the
// depth test "less" and depth writes on:
//   A red, rasterised at 0.75, its shader's depth 1/3: green B at 0.625 then fails over it;
//   C blue, rasterised at 0.25, its shader's depth 0.5: yellow D at 0.375 then passes over it.
// The colour target is resolved into the front buffer and the depth target into guest memory
// as 24-bit depth, whose words the guest reads back once a fence says the copies are queued.
// Returns 0, or the step that failed (10 and up: a depth word that isn't the expected one).

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/guest_tiling.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenarios.h"

#include "sample/title/gpu_depth_export_pixel_shader.inc"
#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kFrames = 10;
constexpr uint32_t kDepthBase = 1024;  // EDRAM tiles: after the colour target's 720
constexpr uint32_t kDepthBytes = 4 * kWidth * 736;  // whole 32-row tiles
constexpr uint32_t kLessWrite = 0x2u | 0x4u | 1u << 4;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

void Load(Frame& f, uint32_t type, std::span<const uint32_t> words) {
  std::vector<uint32_t> data = {type, static_cast<uint32_t>(words.size())};
  data.insert(data.end(), words.begin(), words.end());
  f.W().Command(0x2B, data);
}

// The depth words the guest reads back: (x, y) and the word, big-endian as stored.
struct DepthCheck {
  uint32_t x, y, word;
};
constexpr DepthCheck kChecks[] = {
    {150, 150, 0x55555500u},  // A alone: its shader's 1/3
    {350, 350, 0x55555500u},  // A under B, which failed the test
    {750, 150, 0x80000000u},  // C alone: its shader's 0.5
    {50, 650, 0xFFFFFF00u},   // nothing drawn: the clear's 1.0
};

void Draws(Frame& f, uint8_t* base) {
  f.W().Registers(0x2200, {kLessWrite});
  Load(f, 1, kGpuDepthExportPixelShader);
  f.Colour(1, 0, 0);
  f.W().Registers(0x4404, {F(1.0f / 3.0f), 0, 0, 0});
  f.Quad(base, 1, X(100), Y(100), X(400), Y(400), 0.75f);
  Load(f, 1, kGpuDrawsPixelShader);
  f.Colour(0, 1, 0);
  f.Quad(base, 2, X(300), Y(300), X(600), Y(600), 0.625f);
  Load(f, 1, kGpuDepthExportPixelShader);
  f.Colour(0, 0, 1);
  f.W().Registers(0x4404, {F(0.5f), 0, 0, 0});
  f.Quad(base, 3, X(700), Y(100), X(1000), Y(400), 0.25f);
  Load(f, 1, kGpuDrawsPixelShader);
  f.Colour(1, 1, 0);
  f.Quad(base, 4, X(900), Y(300), X(1200), Y(600), 0.375f);
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  Ring ring;
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t depth = Allocate(ctx, base, kDepthBytes, 0x1000);
  const uint32_t fence = Allocate(ctx, base, 0x1000, 0x1000);
  if (!ring.Start(ctx, base) || vertices == 0 || depth == 0 || fence == 0) return 1;
  const uint32_t frames = sample::gpu_scene::SceneFrames(kFrames);
  uint32_t wrongDepth = 0;  // the first, kept while the frames go on (their pictures are checked too)
  for (uint32_t frame = 0; frame < frames; ++frame) {
    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(0);
    f.W().Registers(0x2002, {kDepthBase});
    if (frame == 0) {
      Load(f, 0, kGpuDrawsVertexShader);
      Load(f, 1, kGpuDrawsPixelShader);
    }
    f.ResolveDepth(base, 6, 0);
    f.Colour(0, 0, 0);
    f.Quad(base, 0, -1, 1, 1, -1);
    Draws(f, base);
    f.W().Registers(0x2200, {0});
    Load(f, 1, kGpuDrawsPixelShader);
    f.ResolveToFront(base, 5, ring.front);
    f.ResolveDepth(base, 5, depth);
    f.W().Command(0x3D, {fence | 2u, frame + 1});
    if (!ring.Run(ctx, base, words)) return 2;
    for (int k = 0; k < sample::kGpuWaitSteps && PPC_LOAD_U32(fence) != frame + 1; ++k) Wait1Ms(ctx, base);
    if (PPC_LOAD_U32(fence) != frame + 1) return 4;
    for (uint32_t c = 0; c < std::size(kChecks); ++c) {
      const uint32_t at = depth + (sample::TiledOffset32(kChecks[c].x, kChecks[c].y, kWidth) & ~3u);
      if (wrongDepth == 0 && PPC_LOAD_U32(at) != kChecks[c].word) wrongDepth = 10 + c;
    }
    if (!ring.Swap(ctx, base)) return 3;
  }
  return wrongDepth;
}

}  // namespace

PPC_FUNC_IMPL(sub_821FB000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
