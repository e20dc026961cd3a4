// Scene "gpu_scaled": the frames of gpu_scaled_stream.h, 120 of them (VANTREL_SCENE_FRAMES runs
// the scene over again). Each frame is put on the ring, resolved into the tiled front buffer
// and swapped; in frame 30 the guest writes one word of the front buffer between the resolve and
// the swap, so that frame's picture holds it. Returns 0, else the number of the failed step.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_scaled_stream.h"
#include "sample/title/gpu_scene_ring.h"
#include "sample/title/guest_tiling.h"

namespace {

namespace scene = sample::gpu_scene;
namespace stream = sample::gpu_scaled;
constexpr uint32_t kPage = 0x821F4000;
constexpr uint32_t kRingLog2 = 14;  // 8-byte units: 128 KB
constexpr uint32_t kRingDwords = (1u << (kRingLog2 + 3)) / 4;

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  const uint32_t ring = scene::Allocate(ctx, base, kPage, kRingDwords * 4, kRingDwords * 4);
  const uint32_t data = scene::Allocate(ctx, base, kPage, stream::kDataBytes, 0x1000);
  const uint32_t writeBack = scene::Allocate(ctx, base, kPage, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, kPage, 4 * scene::kWidth * 736, 0x1000);
  const uint32_t texture = scene::Allocate(ctx, base, kPage, stream::kTextureBytes, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0 || texture == 0) return 1;
  const std::vector<uint8_t> block = stream::DataBlock();
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  scene::Start(ctx, base, kPage, ring, kRingLog2, writeBack, front);
  scene::TiledFront(base, front);

  scene::Ring r(ctx, base, kPage, ring, kRingDwords, writeBack);
  const stream::Addresses at{data, texture, front};
  const uint32_t frames = scene::SceneFrames(stream::kFrames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    if (!r.Put(stream::Frame(frame, at))) return 2;
    // With endian 2 the stored big-endian word reads back as the value itself.
    if (frame + 1 == stream::kWrittenFrame)
      PPC_STORE_U32(front + sample::TiledOffset32(stream::kWrittenX, stream::kWrittenY, scene::kWidth),
                    stream::kWrittenWord);
    if (!r.Swap()) return 3;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821F4000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
