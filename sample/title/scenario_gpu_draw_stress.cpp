// Scene "gpu_draw_stress": frames of gpu_draws_stream.h's stress packets (thousands of small
// quads over four pipelines, the colour constant changed every fourth draw), each frame
// swapped as soon as the command processor has read it, without waiting for a vertical
// blank. Returns 0 after its frames.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_draws_stream.h"
#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"

#include "sample/title/gpu_draws_depth_vertex_shader.inc"
#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace {

constexpr uint32_t kFrames = 60;
constexpr uint32_t kRingLog2 = 15;  // 8-byte units: 256 KB, wrapped frame after frame
constexpr uint32_t kRingDwords = 1u << (kRingLog2 + 1);
constexpr uint32_t kSwapDwords = 64;
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;

constexpr uint32_t kData = sample::kScratch + 0x3000;
constexpr uint32_t kFetch = kData;  // the front buffer's fetch constant
constexpr uint32_t kSizes = kData + 0x20;
constexpr uint32_t kTimeout = kData + 0x30;

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  constexpr uint32_t kReadWrite = 0x04;
  return sample::CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x821E5010,
                            {0, size, kReadWrite, 0, 0xFFFFFFFF, alignment});
}

// Stores the write pointer and waits in 1 ms steps (5 s at most) until the command processor
// has read up to it.
bool Submit(PPCContext& ctx, uint8_t* base, uint32_t writeBack, uint32_t writePointer) {
  ppc::StoreBig<uint32_t>(base, kWritePointer, writePointer);
  for (int k = 0; k < 5000 && ppc::LoadBig<uint32_t>(base, writeBack) != writePointer; ++k)
    sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821E5020, {0xFFFFFFFE, 0, 0, kTimeout});
  return ppc::LoadBig<uint32_t>(base, writeBack) == writePointer;
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));  // 1 ms, relative
  const uint32_t ring = Allocate(ctx, base, 4 * kRingDwords, 4 * kRingDwords);
  const uint32_t data = Allocate(ctx, base, sample::gpu_draws::kStressDataBytes, 0x10000);
  const uint32_t writeBack = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t front = Allocate(ctx, base, 4 * kWidth * kHeight, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0) return 1;
  const std::vector<uint8_t> block = sample::gpu_draws::StressDataBlock();
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  PPC_STORE_U32(writeBack, 0);
  const sample::gpu_draws::Shaders shaders{kGpuDrawsVertexShader, kGpuDrawsPixelShader, kGpuDrawsDepthVertexShader};
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);

  sample::CallImport(ctx, base, sample::kVdInitializeRingBuffer, 0x821E5030, {ring, kRingLog2});
  sample::CallImport(ctx, base, sample::kVdEnableRingBufferRPtrWriteBack, 0x821E5034, {writeBack, 6});
  uint32_t at = 0;  // dwords, below kRingDwords
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    // The frame's packets may wrap at the ring's end; the reader wraps with them.
    for (uint32_t word : sample::gpu_draws::StressFrame(data, shaders, frame)) {
      ppc::StoreBig<uint32_t>(base, ring + 4 * at, word);
      at = (at + 1) % kRingDwords;
    }
    // The swap's packets are written whole: fillers up to the ring's end when they don't fit.
    while (at + kSwapDwords > kRingDwords && at != 0) {
      ppc::StoreBig<uint32_t>(base, ring + 4 * at, 2u << 30);
      at = (at + 1) % kRingDwords;
    }
    if (!Submit(ctx, base, writeBack, at)) return 2;
    ctx.r3.u64 = ring + 4 * at;
    ctx.r4.u64 = kFetch;
    PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
    PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
    SAMPLE_CALL_IMPORT(kVdSwap, 0x821E5040);
    at = (at + kSwapDwords) % kRingDwords;
    if (!Submit(ctx, base, writeBack, at)) return 3;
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
