// Scene "gpu_shadow": the frames of gpu_shadow_stream.h, 130 of them (VANTREL_SCENE_FRAMES for
// longer runs), each a shadow map drawn, resolved into its destination and sampled as grey
// into the 1280x720 target, which is resolved into the front buffer and swapped. In the rewrite
// frame the guest waits for the map's resolve by its fence, reads a word of the destination
// (held until the GPU wrote it) and writes its own depth pattern over the whole destination
// before the sampling draw. Returns 0, else the number of the failed step.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/gpu_shadow_stream.h"
#include "sample/title/guest_tiling.h"

namespace {

namespace scene = sample::gpu_scene;
namespace stream = sample::gpu_shadow;
constexpr uint32_t kPage = 0x821F5000;
constexpr uint32_t kRingLog2 = 13;  // 8-byte units: 64 KB
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kFenceAt = 0x100;  // in the read-back page

void WritePattern(uint8_t* base, uint32_t dest) {
  for (uint32_t y = 0; y < stream::kSide; ++y)
    for (uint32_t x = 0; x < stream::kSide; ++x)
      PPC_STORE_U32(dest + sample::TiledOffset32(x, y, stream::kSide), stream::DepthWord(stream::PatternK(x, y)));
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  const uint32_t ring = scene::Allocate(ctx, base, kPage, kRingBytes, kRingBytes);
  const uint32_t data = scene::Allocate(ctx, base, kPage, stream::kDataBytes, 0x1000);
  const uint32_t writeBack = scene::Allocate(ctx, base, kPage, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, kPage, 4 * scene::kWidth * 736, 0x1000);
  const uint32_t dest = scene::Allocate(ctx, base, kPage, stream::kDestBytes, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0 || dest == 0) return 1;
  const std::vector<uint8_t> block = stream::DataBlock();
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  scene::Start(ctx, base, kPage, ring, kRingLog2, writeBack, front);
  scene::TiledFront(base, front);
  PPC_STORE_U32(writeBack + kFenceAt, 0);

  const stream::Addresses at{data, dest, front, writeBack + kFenceAt};
  scene::Ring r(ctx, base, kPage, ring, kRingBytes / 4, writeBack);
  const uint32_t frames = scene::SceneFrames(stream::kFrames);
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    const stream::FramePieces pieces = stream::Frame(frame, at, 1);
    if (!r.Put(pieces.map)) return 2;
    if (frame == stream::kRewriteFrame) {
      if (!scene::WaitForWord(ctx, base, kPage, at.fence, 1)) return 3;
      // Texel (0, 0) of the map as a resolve wrote it: the write guard holds the read for the GPU.
      if (PPC_LOAD_U32(dest) != stream::DepthWord(stream::Quads().front().k)) return 4;
      WritePattern(base, dest);
    }
    if (!r.Put(pieces.sampled)) return 5;
    if (!r.Swap()) return 6;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821F5000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
