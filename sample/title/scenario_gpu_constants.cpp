// Scene "gpu_constants": shaders that branch on bool constants and loop by a loop constant, in
// two layouts of 20 frames (30 frames). Each frame is cleared black, four quads are drawn, each
// after its own bool and loop constants, and the target is resolved into the front buffer:
//   the vertex shader moves a quad 300 pixels right when bool constant 64 is set;
//   the pixel shader's red is 32 levels for each iteration of loop constant 5 (its count), its
//   green 64, and its blue 255 when bool constant 37 is set.
// Every other bool is set and every other loop constant counts once, so a constant read from
// the wrong place shows. Returns 0, or the step that failed.

#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sample/title/gpu_constants_layouts.h"
#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenarios.h"

#include "sample/title/gpu_constants_pixel_shader.inc"
#include "sample/title/gpu_constants_vertex_shader.inc"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kFramesEach = 20;
constexpr uint32_t kFrames = 30;
constexpr uint32_t kBools = 0x4900, kLoops = 0x4908;

using sample::gpu_constants::kLayouts;
using sample::gpu_constants::QuadDraw;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

// Bool constants 0-255 all set but 37 and 64, which the draw chooses.
void Bools(Frame& f, bool blue, bool moved) {
  std::vector<uint32_t> words(8, 0xFFFFFFFFu);
  words[1] &= ~(1u << 5);
  words[2] &= ~1u;
  if (blue) words[1] |= 1u << 5;
  if (moved) words[2] |= 1u;
  f.W().Registers(kBools, words);
}

// Loop constants: count 1, start 0, step 1 for all but loop 5, which runs `count` times.
void Loops(Frame& f, uint32_t count) {
  std::vector<uint32_t> words(32, 1u | 1u << 16);
  words[5] = count | 1u << 16;
  f.W().Registers(kLoops, words);
}

void Shaders(Frame& f) {
  for (const auto& [type, words] : {std::pair{0u, std::span<const uint32_t>(kGpuConstantsVertexShader)},
                                    std::pair{1u, std::span<const uint32_t>(kGpuConstantsPixelShader)}}) {
    std::vector<uint32_t> data = {type, static_cast<uint32_t>(words.size())};
    data.insert(data.end(), words.begin(), words.end());
    f.W().Command(0x2B, data);
  }
}

// Pixel constants 0-2: the loop's step, the taken branch's blue, the start.
void PixelConstants(Frame& f, float startGreen) {
  f.W().Registers(0x4400, {F(32 / 255.0f), 0, 0, 0, 0, 0, F(1.0f), 0, 0, F(startGreen), 0, F(1.0f)});
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  Ring ring;
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  if (!ring.Start(ctx, base) || vertices == 0) return 1;
  const uint32_t frames = sample::gpu_scene::SceneFrames(kFrames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const uint32_t layout = (frame / kFramesEach) % 2;
    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(0);
    if (frame == 0) Shaders(f);
    // Vertex constant 0: the move, 300 pixels in clip space.
    f.W().Registers(0x4000, {F(sample::gpu_constants::kMove / 640.0f), 0, 0, 0});
    // Black: no iteration, no branch, a black start.
    PixelConstants(f, 0);
    Bools(f, false, false);
    Loops(f, 0);
    f.Quad(base, 0, -1, 1, 1, -1);
    PixelConstants(f, 64 / 255.0f);
    for (uint32_t q = 0; q < 4; ++q) {
      const QuadDraw& d = kLayouts[layout][q];
      Bools(f, d.blue, d.moved);
      Loops(f, d.count);
      f.Quad(base, 1 + q, X(float(d.x0)), Y(float(d.y0)), X(float(d.x1)), Y(float(d.y1)));
    }
    f.ResolveToFront(base, 5, ring.front);
    if (!ring.Run(ctx, base, words)) return 2;
    if (!ring.Swap(ctx, base)) return 3;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821FA000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
