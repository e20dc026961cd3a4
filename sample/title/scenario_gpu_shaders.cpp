// Scene "gpu_shaders": shader loads as the game makes them, through the ring. A vertex and
// pixel shader pair loaded from guest memory, the same words from a second address, the same
// words again inside the ring (IM_LOAD_IMMEDIATE), one address reloaded with changed words,
// and a vertex shader the translator refuses loaded twice; then a few swaps of a black front
// buffer. Returns 0 once every packet was read.

#include <cstdint>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

#include "sample/title/gpu_pixel_shader.inc"
#include "sample/title/gpu_shaders_other_pixel.inc"
#include "sample/title/gpu_shaders_refused_vertex.inc"
#include "sample/title/gpu_vertex_shader.inc"

namespace {

constexpr uint32_t kRingLog2 = 13;  // 8-byte units: 64 KB, never wrapped here
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kSwaps = 8;
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;

constexpr uint32_t kData = sample::kScratch + 0x1000;
constexpr uint32_t kFetch = kData + 0x400;  // the front buffer's fetch constant
constexpr uint32_t kSizes = kData + 0x420;  // width, height
constexpr uint32_t kTimeout = kData + 0x430;

// The work block (physical), offsets.
constexpr uint32_t kWriteBack = 0x0000;
constexpr uint32_t kVertexA = 0x1000;
constexpr uint32_t kPixelA = 0x2000;
constexpr uint32_t kVertexB = 0x3000;
constexpr uint32_t kPixelB = 0x4000;
constexpr uint32_t kRefused = 0x5000;
constexpr uint32_t kWorkBytes = 0x10000;

struct Ring {
  uint8_t* base;
  uint32_t ring;
  uint32_t at = 0;  // dwords

  void Word(uint32_t value) { ppc::StoreBig<uint32_t>(base, ring + 4 * at++, value); }
  void Command(uint32_t opcode, std::initializer_list<uint32_t> data) {
    Word(pm4::Type3(opcode, static_cast<uint32_t>(data.size())));
    for (uint32_t value : data) Word(value);
  }
  // IM_LOAD: type in the address's low bits.
  void Load(uint32_t type, uint32_t address, uint32_t dwords) { Command(0x27, {address | type, dwords}); }
  void LoadImmediate(uint32_t type, const uint32_t* words, uint32_t dwords) {
    Word(pm4::Type3(0x2B, 2 + dwords));
    Word(type);
    Word(dwords);
    for (uint32_t k = 0; k < dwords; ++k) Word(words[k]);
  }
};

void Store(uint8_t* base, uint32_t address, const uint32_t* words, uint32_t dwords) {
  for (uint32_t k = 0; k < dwords; ++k) ppc::StoreBig<uint32_t>(base, address + 4 * k, words[k]);
}

// Stores the write pointer and waits in 1 ms steps (`sample::kGpuWaitSteps` at most) until the command processor
// has read up to it.
bool Submit(PPCContext& ctx, uint8_t* base, uint32_t writeBack, uint32_t writePointer) {
  ppc::StoreBig<uint32_t>(base, kWritePointer, writePointer);
  for (int k = 0; k < sample::kGpuWaitSteps && ppc::LoadBig<uint32_t>(base, writeBack) != writePointer; ++k)
    sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821E0010, {0xFFFFFFFE, 0, 0, kTimeout});
  return ppc::LoadBig<uint32_t>(base, writeBack) == writePointer;
}

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  constexpr uint32_t kReadWrite = 0x04;
  return sample::CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x821E0020,
                            {0, size, kReadWrite, 0, 0xFFFFFFFF, alignment});
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));  // 1 ms, relative
  const uint32_t ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  const uint32_t work = Allocate(ctx, base, kWorkBytes, 0x10000);
  const uint32_t front = Allocate(ctx, base, 4 * kWidth * kHeight, 0x1000);
  if (ring == 0 || work == 0 || front == 0) return 1;
  for (uint32_t k = 0; k < kWorkBytes; k += 4) PPC_STORE_U32(work + k, 0);
  const uint32_t vsDwords = sizeof kGpuVertexShader / 4;
  const uint32_t psDwords = sizeof kGpuPixelShader / 4;
  const uint32_t refusedDwords = sizeof kGpuShadersRefusedVertex / 4;
  static_assert(sizeof kGpuShadersOtherPixel == sizeof kGpuPixelShader, "reloaded over the same words");
  Store(base, work + kVertexA, kGpuVertexShader, vsDwords);
  Store(base, work + kPixelA, kGpuPixelShader, psDwords);
  Store(base, work + kVertexB, kGpuVertexShader, vsDwords);
  Store(base, work + kPixelB, kGpuPixelShader, psDwords);
  Store(base, work + kRefused, kGpuShadersRefusedVertex, refusedDwords);
  // The front buffer as the gpu scenario describes it: linear 8_8_8_8, 1280 wide.
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);

  sample::CallImport(ctx, base, sample::kVdInitializeRingBuffer, 0x821E0030, {ring, kRingLog2});
  sample::CallImport(ctx, base, sample::kVdEnableRingBufferRPtrWriteBack, 0x821E0034, {work + kWriteBack, 6});

  Ring w{base, ring};
  // The pair from memory, from a second address, and inside the ring.
  w.Load(0, work + kVertexA, vsDwords);
  w.Load(1, work + kPixelA, psDwords);
  w.Load(0, work + kVertexB, vsDwords);
  w.Load(1, work + kPixelB, psDwords);
  w.LoadImmediate(0, kGpuVertexShader, vsDwords);
  w.LoadImmediate(1, kGpuPixelShader, psDwords);
  w.Load(1, work + kPixelA, psDwords);
  if (!Submit(ctx, base, work + kWriteBack, w.at)) return 2;
  // The first address reloaded with other words, and the refused vertex shader twice.
  Store(base, work + kPixelA, kGpuShadersOtherPixel, psDwords);
  w.Load(1, work + kPixelA, psDwords);
  w.Load(0, work + kRefused, refusedDwords);
  w.Load(0, work + kRefused, refusedDwords);
  w.Load(0, work + kVertexA, vsDwords);
  if (!Submit(ctx, base, work + kWriteBack, w.at)) return 3;

  for (uint32_t swap = 0; swap < kSwaps; ++swap) {
    ctx.r3.u64 = ring + 4 * w.at;
    ctx.r4.u64 = kFetch;
    PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
    PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
    SAMPLE_CALL_IMPORT(kVdSwap, 0x821E0040);
    w.at += 64;
    if (!Submit(ctx, base, work + kWriteBack, w.at)) return 4;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821E0000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
