// Scene "gpu_textures": the frames of gpu_textures_stream.h, six layouts of 20 frames, each
// frame's textured quads drawn, resolved into the front buffer and swapped. The textures were
// written in their guest layout at build time; the guest copies them into physical memory
// first, and at frame 50 writes new texels over one of them, which the renderer must load
// again. VANTREL_SCENE_FRAMES runs longer, the layouts over again. Returns 0 after the last
// frame, else the number of the failed step.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/gpu_textures_stream.h"
#include "sample/title/renderer_scene.h"

namespace {

namespace scene = sample::gpu_scene;
namespace stream = sample::gpu_textures;
namespace rs = sample::renderer_scene;

void Store(uint8_t* base, uint32_t to, const uint8_t* bytes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) PPC_STORE_U8(to + k, bytes[k]);
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  rs::Ring r;
  if (!r.Start(ctx, base)) return 1;
  const uint32_t data = rs::Allocate(ctx, base, stream::DataBytes(), 0x1000);
  const uint32_t textures = rs::Allocate(ctx, base, stream::BlockBytes(), 0x1000);
  if (data == 0 || textures == 0) return 1;
  const std::vector<uint8_t> block = stream::DataBlock();
  Store(base, data, block.data(), static_cast<uint32_t>(block.size()));
  const std::vector<stream::Place> places = stream::Places(textures);
  for (uint32_t i = 0; i < stream::TextureCount(); ++i) {
    const texture_writer::GeneratedTexture& t = stream::Textures()[i];
    Store(base, places[i].base, t.base, t.baseBytes);
    if (places[i].mips != 0) Store(base, places[i].mips, t.mips, t.mipBytes);
  }
  // The front buffer as the resolves leave it: tiled 8_8_8_8 with endian 2, its rows raised to
  // whole tiles (736), more than the ring's linear one holds.
  const uint32_t front = rs::Allocate(ctx, base, 4 * scene::kWidth * 736, 0x1000) & 0x1FFFF000u;
  if (front == 0) return 1;
  PPC_STORE_U32(scene::kFetch, 0x80000000u | (scene::kWidth / 32) << 22);
  PPC_STORE_U32(scene::kFetch + 4, front | 2u << 6 | 6u);
  PPC_STORE_U32(scene::kFetch + 12, 0x688u << 1);

  const stream::Addresses at{data, front, textures};
  uint32_t rewritten = 0;
  for (uint32_t i = 0; i < stream::TextureCount(); ++i)
    if (&stream::Textures()[i] == &stream::Texture(stream::kRewritten)) rewritten = places[i].base;
  const uint32_t frames = scene::SceneFrames(stream::kLayouts * stream::kFramesEach);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    if (frame == stream::kRewriteFrame) {
      const texture_writer::GeneratedTexture& t = stream::Texture(stream::kRewrite);
      Store(base, rewritten, t.base, t.baseBytes);
    }
    const uint32_t layout = frame / stream::kFramesEach % stream::kLayouts;
    if (!r.Run(ctx, base, stream::Frame(layout, frame == 0, at))) return 3;
    if (!r.Swap(ctx, base)) return 5;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821F0000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
