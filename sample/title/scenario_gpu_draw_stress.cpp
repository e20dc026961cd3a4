// Scene "gpu_draw_stress": frames of gpu_draws_stream.h's stress packets (thousands of small
// quads over four pipelines, the colour constant changed every fourth draw), each frame
// swapped as soon as the command processor has read it, without waiting for a vertical
// blank. Returns 0 after its frames.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_draws_stream.h"
#include "sample/title/gpu_scene_ring.h"

#include "sample/title/gpu_draws_depth_vertex_shader.inc"
#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace {

namespace scene = sample::gpu_scene;
constexpr uint32_t kPage = 0x821E5000;
constexpr uint32_t kFrames = 60;
constexpr uint32_t kRingLog2 = 15;  // 8-byte units: 256 KB, wrapped frame after frame
constexpr uint32_t kRingDwords = 1u << (kRingLog2 + 1);

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  const uint32_t ring = scene::Allocate(ctx, base, kPage, 4 * kRingDwords, 4 * kRingDwords);
  const uint32_t data = scene::Allocate(ctx, base, kPage, sample::gpu_draws::kStressDataBytes, 0x10000);
  const uint32_t writeBack = scene::Allocate(ctx, base, kPage, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, kPage, 4 * scene::kWidth * scene::kHeight, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0) return 1;
  const std::vector<uint8_t> block = sample::gpu_draws::StressDataBlock();
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  const sample::gpu_draws::Shaders shaders{kGpuDrawsVertexShader, kGpuDrawsPixelShader, kGpuDrawsDepthVertexShader};
  scene::Start(ctx, base, kPage, ring, kRingLog2, writeBack, front);
  uint32_t at = 0;  // dwords, below kRingDwords
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    // The frame's packets may wrap at the ring's end; the reader wraps with them.
    for (uint32_t word : sample::gpu_draws::StressFrame(data, shaders, frame)) {
      ppc::StoreBig<uint32_t>(base, ring + 4 * at, word);
      at = (at + 1) % kRingDwords;
    }
    // The swap's packets are written whole: fillers up to the ring's end when they don't fit.
    while (at + scene::kSwapDwords > kRingDwords && at != 0) {
      ppc::StoreBig<uint32_t>(base, ring + 4 * at, 2u << 30);
      at = (at + 1) % kRingDwords;
    }
    if (!scene::Submit(ctx, base, kPage, writeBack, at)) return 2;
    scene::Swap(ctx, base, kPage, ring, at);
    at = (at + scene::kSwapDwords) % kRingDwords;
    if (!scene::Submit(ctx, base, kPage, writeBack, at)) return 3;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821E5000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
