// Scene "gpu_split": two views, the top and the bottom half of one 4-sample target, each drawn
// in tiles with window offsets (only the tile at (0, 0) is drawn, cut to its view) with a
// viewport and colour of its own; the game's split-screen byte is set at frame 41 and cleared
// at frame 81, so that the renderer says each change once. Each frame is resolved into the
// front buffer: the top half orange, the bottom half azure, in both states. 130 frames;
// returns 0.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenarios.h"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kFrames = 130;
constexpr uint32_t kSplitByte = 0x82C64320;

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  Ring ring;
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  if (!ring.Start(ctx, base) || vertices == 0) return 1;
  PPC_STORE_U8(kSplitByte, 0);
  const uint32_t frames = sample::gpu_scene::SceneFrames(kFrames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    if (frame == 41) PPC_STORE_U8(kSplitByte, 1);
    if (frame == 81) PPC_STORE_U8(kSplitByte, 0);
    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(2, true);
    if (frame == 0) f.Shaders();
    for (uint32_t view = 0; view < 2; ++view) {
      f.Viewport(640, 640, -180, view == 0 ? 180 : 540);
      f.Colour(view == 0 ? 1.0f : 0.0f, 128 / 255.0f, view == 0 ? 0.0f : 1.0f);
      // The tiles of a 1280x360 view: the second one's offset drops it.
      for (const uint32_t offset : {0u, 0x7FFFu & static_cast<uint32_t>(-640)}) {
        f.W().Registers(0x2080, {offset});
        f.Quad(base, view, -1, 1, 1, -1);
      }
    }
    f.ResolveToFront(base, 2, ring.front);
    if (!ring.Run(ctx, base, words)) return 2;
    if (!ring.Swap(ctx, base)) return 3;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821ED000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
