// Scene "gpu_render_texture": the frames of gpu_render_texture_stream.h, six layouts of 20
// frames, each frame drawn into a 256x256 target, resolved into a texture that the next draw
// samples into the 1280x720 target, which is resolved into the front buffer and swapped.
// VANTREL_SCENE_FRAMES runs longer, the layouts over again. Returns 0 once every frame was
// read, else the number of the failed step.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_render_texture_stream.h"
#include "sample/title/gpu_scene_ring.h"

namespace {

namespace scene = sample::gpu_scene;
namespace stream = sample::gpu_render_texture;
constexpr uint32_t kPage = 0x821F2000;
constexpr uint32_t kRingLog2 = 17;  // 8-byte units: 1 MB (the 120 frames fit unwrapped)
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kRingDwords = kRingBytes / 4;

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  const uint32_t ring = scene::Allocate(ctx, base, kPage, kRingBytes, kRingBytes);
  const uint32_t data = scene::Allocate(ctx, base, kPage, stream::kDataBytes, 0x1000);
  const uint32_t writeBack = scene::Allocate(ctx, base, kPage, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, kPage, 4 * scene::kWidth * 736, 0x1000);
  const uint32_t texture = scene::Allocate(ctx, base, kPage, stream::kTextureBytes, 0x1000);
  const uint32_t wide = scene::Allocate(ctx, base, kPage, stream::kWideBytes, 0x1000);
  const uint32_t cube = scene::Allocate(ctx, base, kPage, stream::kCubeBytes, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0 || texture == 0 || wide == 0 || cube == 0) return 1;
  const std::vector<uint8_t> block = stream::DataBlock();
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  // The wide texture's texels that no resolve writes are black.
  for (uint32_t k = 0; k < stream::kWideBytes; k += 4) PPC_STORE_U32(wide + k, 0);
  scene::Start(ctx, base, kPage, ring, kRingLog2, writeBack, front);
  // The front buffer as the resolves leave it: tiled 8_8_8_8 with endian 2.
  PPC_STORE_U32(scene::kFetch, 0x80000000u | (scene::kWidth / 32) << 22);
  PPC_STORE_U32(scene::kFetch + 4, (front & 0x1FFFF000u) | 2u << 6 | 6u);
  PPC_STORE_U32(scene::kFetch + 12, 0x688u << 1);

  const stream::Addresses at{data, texture, wide, cube, front};
  uint32_t written = 0;
  const uint32_t frames = scene::SceneFrames(stream::kLayouts * stream::kFramesEach);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const std::vector<uint32_t> words = stream::Frame(frame / stream::kFramesEach % stream::kLayouts, at);
    const uint32_t dwords = static_cast<uint32_t>(words.size()) + scene::kSwapDwords;
    if (!scene::Reserve(ctx, base, kPage, writeBack, ring, kRingDwords, written, dwords)) return 2;
    for (uint32_t word : words) ppc::StoreBig<uint32_t>(base, ring + 4 * written++, word);
    if (!scene::Submit(ctx, base, kPage, writeBack, written)) return 3;
    scene::Swap(ctx, base, kPage, ring, written);
    written = (written + scene::kSwapDwords) % kRingDwords;
    if (!scene::Submit(ctx, base, kPage, writeBack, written)) return 4;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821F2000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
