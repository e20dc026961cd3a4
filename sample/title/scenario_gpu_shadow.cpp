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
constexpr uint32_t kRingLog2 = 18;  // 8-byte units: 2 MB, never wrapped
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kFenceAt = 0x100;  // in the read-back page

bool WaitForWord(PPCContext& ctx, uint8_t* base, uint32_t address, uint32_t value) {
  for (int k = 0; k < 5000 && PPC_LOAD_U32(address) != value; ++k)
    sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, kPage + 0x60, {0xFFFFFFFE, 0, 0, scene::kTimeout});
  return PPC_LOAD_U32(address) == value;
}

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
  // The front buffer as the resolves leave it: tiled 8_8_8_8 with endian 2.
  PPC_STORE_U32(scene::kFetch, 0x80000000u | (scene::kWidth / 32) << 22);
  PPC_STORE_U32(scene::kFetch + 4, (front & 0x1FFFF000u) | 2u << 6 | 6u);
  PPC_STORE_U32(scene::kFetch + 12, 0x688u << 1);
  PPC_STORE_U32(writeBack + kFenceAt, 0);

  const stream::Addresses at{data, dest, front, writeBack + kFenceAt};
  uint32_t written = 0;
  auto put = [&](const std::vector<uint32_t>& words) {
    if (4 * (written + words.size() + scene::kSwapDwords) > kRingBytes) return false;
    for (uint32_t word : words) ppc::StoreBig<uint32_t>(base, ring + 4 * written++, word);
    return scene::Submit(ctx, base, kPage, writeBack, written);
  };
  const uint32_t frames = scene::SceneFrames(stream::kFrames);
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    const stream::FramePieces pieces = stream::Frame(frame, at, 1);
    if (!put(pieces.map)) return 2;
    if (frame == stream::kRewriteFrame) {
      if (!WaitForWord(ctx, base, at.fence, 1)) return 3;
      // Texel (0, 0) of the map as a resolve wrote it: the write guard holds the read for the GPU.
      if (PPC_LOAD_U32(dest) != stream::DepthWord(stream::Quads().front().k)) return 4;
      WritePattern(base, dest);
    }
    if (!put(pieces.sampled)) return 5;
    scene::Swap(ctx, base, kPage, ring, written);
    written += scene::kSwapDwords;
    if (!scene::Submit(ctx, base, kPage, writeBack, written)) return 6;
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
