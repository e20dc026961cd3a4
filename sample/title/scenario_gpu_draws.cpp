// Scene "gpu_draws": the draws of gpu_draws_stream.h, one group of packets a frame, each
// group read by the command processor and followed by a swap; the last group is a copy-mode
// draw. Returns 0 once every group was read.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_draws_stream.h"
#include "sample/title/gpu_scene_ring.h"

#include "sample/title/gpu_draws_depth_vertex_shader.inc"
#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace {

namespace scene = sample::gpu_scene;
constexpr uint32_t kPage = 0x821E4000;
constexpr uint32_t kRingLog2 = 14;  // 8-byte units: 128 KB, never wrapped here
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  const uint32_t ring = scene::Allocate(ctx, base, kPage, kRingBytes, kRingBytes);
  const uint32_t data = scene::Allocate(ctx, base, kPage, sample::gpu_draws::kDataBytes, 0x10000);
  const uint32_t writeBack = scene::Allocate(ctx, base, kPage, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, kPage, 4 * scene::kWidth * scene::kHeight, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0) return 1;
  const std::vector<uint8_t> block = sample::gpu_draws::DataBlock();
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  const std::vector<sample::gpu_draws::Group> groups =
      sample::gpu_draws::Groups(data, {kGpuDrawsVertexShader, kGpuDrawsPixelShader, kGpuDrawsDepthVertexShader});
  scene::Start(ctx, base, kPage, ring, kRingLog2, writeBack, front);
  uint32_t at = 0;  // dwords
  for (const sample::gpu_draws::Group& group : groups) {
    if (4 * (at + group.words.size() + scene::kSwapDwords) > kRingBytes) return 2;
    for (uint32_t word : group.words) ppc::StoreBig<uint32_t>(base, ring + 4 * at++, word);
    if (!scene::Submit(ctx, base, kPage, writeBack, at)) return 3;
    scene::Swap(ctx, base, kPage, ring, at);
    at += scene::kSwapDwords;
    if (!scene::Submit(ctx, base, kPage, writeBack, at)) return 4;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821E4000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
