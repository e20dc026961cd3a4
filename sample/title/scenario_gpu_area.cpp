// Scene "gpu_area": the draw area's rules, a layout every 20 frames (six, cycled over 130
// frames or VANTREL_SCENE_FRAMES), each frame cleared black by a quad over the whole target,
// drawn, and resolved into the front buffer:
//   0 a window scissor (0, 0)-(640, 480) over a quad covering the target: white;
//   1 the 1280x720 viewport with edges a quarter pixel past whole ones, once with pixel
//     centres on whole coordinates (register 0x2302 bit 0 set: red at 100.25..300.25 x
//     100.25..200.25) and once with the half pixel (bit 0 clear: green at 400.25..600.25 x
//     100.25..200.25, drawn half a pixel further right and down);
//   2 a screen scissor (320, 240)-(1280, 720) cutting the window scissor (0, 0)-(640, 480): blue;
//   3 a window scissor (640, 360)-(2000, 1000) reaching past the target (yellow) and one wholly
//     outside it, (1300, 800)-(1400, 900) (nothing);
//   4 a 4-sample surface with the vertex window offset on, a 640x360 viewport at (0, 0) and a
//     quad half as large again, drawn as two tiles: with the untiled cut on, the tile at offset
//     (0, 0) is cut to its viewport (cyan) and the one at (-640, 0) is dropped;
//   5 an occlusion-counted draw with clipping off: magenta at (700, 400)-(900, 600).
// Returns 0, or the step that failed.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenarios.h"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kLayouts = 6;
constexpr uint32_t kFramesEach = 20;
constexpr uint32_t kFrames = 130;

uint32_t Corner(uint32_t x, uint32_t y) { return y << 16 | x; }

void WindowScissor(Frame& f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  f.W().Registers(0x2081, {0x80000000u | Corner(x0, y0), Corner(x1, y1)});
}

void Layout(Frame& f, uint8_t* base, uint32_t layout, uint32_t blocks) {
  switch (layout) {
    case 0:
      WindowScissor(f, 0, 0, 640, 480);
      f.Colour(1, 1, 1);
      f.Quad(base, 1, -1, 1, 1, -1);
      break;
    case 1:
      f.Colour(1, 0, 0);
      f.Quad(base, 1, X(100.25f), Y(100.25f), X(300.25f), Y(200.25f));
      f.W().Registers(0x2302, {0});
      f.Colour(0, 1, 0);
      f.Quad(base, 2, X(400.25f), Y(100.25f), X(600.25f), Y(200.25f));
      f.W().Registers(0x2302, {1});
      break;
    case 2:
      WindowScissor(f, 0, 0, 640, 480);
      f.W().Registers(0x200E, {Corner(320, 240), Corner(1280, 720)});
      f.Colour(0, 0, 1);
      f.Quad(base, 1, -1, 1, 1, -1);
      break;
    case 3:
      WindowScissor(f, 640, 360, 2000, 1000);
      f.Colour(1, 1, 0);
      f.Quad(base, 1, -1, 1, 1, -1);
      WindowScissor(f, 1300, 800, 1400, 900);
      f.Colour(1, 1, 1);
      f.Quad(base, 2, -1, 1, 1, -1);
      break;
    case 4:
      f.Viewport(320, 320, -180, 180);
      f.Colour(0, 1, 1);
      for (const uint32_t offset : {0u, 0x7FFFu & static_cast<uint32_t>(-640)}) {
        f.W().Registers(0x2080, {offset});
        f.Quad(base, 1, -1.5f, 1.5f, 1.5f, -1.5f);
      }
      break;
    case 5:
      f.Report(blocks + 0x20);
      f.W().Registers(0x2204, {0x10000});  // clipping off
      f.Colour(1, 0, 1);
      f.Quad(base, 1, X(700), Y(400), X(900), Y(600));
      f.W().Registers(0x2204, {0});
      f.Report(blocks);
      break;
  }
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  Ring ring;
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t blocks = Allocate(ctx, base, 0x1000, 0x1000);
  if (!ring.Start(ctx, base) || vertices == 0 || blocks == 0) return 1;
  const uint32_t frames = sample::gpu_scene::SceneFrames(kFrames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const uint32_t layout = (frame / kFramesEach) % kLayouts;
    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(layout == 4 ? 2 : 0, layout == 4);
    if (frame == 0) f.Shaders();
    f.Colour(0, 0, 0);
    f.Quad(base, 0, -1, 1, 1, -1);
    Layout(f, base, layout, blocks);
    f.ResolveToFront(base, 3, ring.front);
    if (!ring.Run(ctx, base, words)) return 2;
    if (!ring.Swap(ctx, base)) return 3;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821EE800) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
