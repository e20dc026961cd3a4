#pragma once
// What the draws scenes share of driving the command processor as the game does: physical
// memory, the ring's write pointer and the wait for its read-back, the front buffer's fetch
// constant, and a swap. `returnBase` is the calling scene's page for the imports' return
// addresses (each import call its own offset in it).

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

namespace sample::gpu_scene {

inline constexpr uint32_t kWidth = 1280;
inline constexpr uint32_t kHeight = 720;
inline constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;
inline constexpr uint32_t kSwapDwords = 64;

// The scene's own data: the front buffer's fetch constant, its sizes and the wait's time-out.
inline constexpr uint32_t kData = kScratch + 0x3000;
inline constexpr uint32_t kFetch = kData;
inline constexpr uint32_t kSizes = kData + 0x20;
inline constexpr uint32_t kTimeout = kData + 0x30;

// The frames a scene runs: `frames`, or VANTREL_SCENE_FRAMES when it is set to a number (the
// benchmark's longer runs, through which the scene cycles its layouts).
inline uint32_t SceneFrames(uint32_t frames) {
  const char* text = std::getenv("VANTREL_SCENE_FRAMES");
  if (text == nullptr) return frames;
  char* end = nullptr;
  const unsigned long wanted = std::strtoul(text, &end, 10);
  return end != text && wanted > 0 && wanted <= 100000 ? static_cast<uint32_t>(wanted) : frames;
}

inline uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t returnBase, uint32_t size, uint32_t alignment) {
  constexpr uint32_t kReadWrite = 0x04;
  return CallImport(ctx, base, kMmAllocatePhysicalMemoryEx, returnBase + 0x10,
                    {0, size, kReadWrite, 0, 0xFFFFFFFF, alignment});
}

// Stores the write pointer and waits in 1 ms steps (`kGpuWaitSteps` at most) until the command processor
// has read up to it.
inline bool Submit(PPCContext& ctx, uint8_t* base, uint32_t returnBase, uint32_t writeBack, uint32_t writePointer) {
  ppc::StoreBig<uint32_t>(base, kWritePointer, writePointer);
  for (int k = 0; k < kGpuWaitSteps && ppc::LoadBig<uint32_t>(base, writeBack) != writePointer; ++k)
    CallImport(ctx, base, kNtWaitForSingleObjectEx, returnBase + 0x20, {0xFFFFFFFE, 0, 0, kTimeout});
  return ppc::LoadBig<uint32_t>(base, writeBack) == writePointer;
}

// 1 ms timed waits until the word at `address` holds `value`, `kGpuWaitSteps` at most.
inline bool WaitForWord(PPCContext& ctx, uint8_t* base, uint32_t returnBase, uint32_t address, uint32_t value) {
  for (int k = 0; k < kGpuWaitSteps && PPC_LOAD_U32(address) != value; ++k)
    CallImport(ctx, base, kNtWaitForSingleObjectEx, returnBase + 0x60, {0xFFFFFFFE, 0, 0, kTimeout});
  return PPC_LOAD_U32(address) == value;
}

// Room for `dwords` before the end of a ring of `ringDwords`, else the rest padded with type-2
// packets and read, writing going on from 0 (the benchmark's longer runs wrap the ring).
inline bool Reserve(PPCContext& ctx, uint8_t* base, uint32_t returnBase, uint32_t writeBack, uint32_t ring,
                    uint32_t ringDwords, uint32_t& at, uint32_t dwords) {
  if (dwords > ringDwords) return false;
  if (ringDwords - at >= dwords) return true;
  while (at != 0) {
    ppc::StoreBig<uint32_t>(base, ring + 4 * at, pm4::Type2());
    at = (at + 1) % ringDwords;
  }
  return Submit(ctx, base, returnBase, writeBack, at);
}

// The ring and its read-back, and a linear 8_8_8_8 front buffer of 1280x720 for the swaps.
inline void Start(PPCContext& ctx, uint8_t* base, uint32_t returnBase, uint32_t ring, uint32_t ringLog2,
                  uint32_t writeBack, uint32_t front) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));  // 1 ms, relative
  PPC_STORE_U32(writeBack, 0);
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);
  CallImport(ctx, base, kVdInitializeRingBuffer, returnBase + 0x30, {ring, ringLog2});
  CallImport(ctx, base, kVdEnableRingBufferRPtrWriteBack, returnBase + 0x34, {writeBack, 6});
}

// The swaps' front buffer as the resolves leave it: tiled 8_8_8_8 with endian 2.
inline void TiledFront(uint8_t* base, uint32_t front) {
  PPC_STORE_U32(kFetch, 0x80000000u | (kWidth / 32) << 22);
  PPC_STORE_U32(kFetch + 4, (front & 0x1FFFF000u) | 2u << 6 | 6u);
  PPC_STORE_U32(kFetch + 12, 0x688u << 1);
}

// VdSwap's packets at dword `at` of the ring (kSwapDwords of room there).
inline void Swap(PPCContext& ctx, uint8_t* base, uint32_t returnBase, uint32_t ring, uint32_t at) {
  ctx.r3.u64 = ring + 4 * at;
  ctx.r4.u64 = kFetch;
  PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
  PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
  CallImport(ctx, base, kVdSwap, returnBase + 0x40, {ctx.r3.u32, ctx.r4.u32});
}

// A ring of `dwords` that wraps: each put is submitted and waited for, and one that doesn't fit
// before the end pads to it with no-op packets and starts again at 0.
class Ring {
 public:
  Ring(PPCContext& ctx, uint8_t* base, uint32_t page, uint32_t ring, uint32_t dwords, uint32_t writeBack)
      : ctx_(ctx), base_(base), page_(page), ring_(ring), dwords_(dwords), writeBack_(writeBack) {}
  // Room for `dwords` before the ring's end, else pads to it and starts again at 0.
  bool Reserve(uint32_t dwords) { return gpu_scene::Reserve(ctx_, base_, page_, writeBack_, ring_, dwords_, at_, dwords); }
  bool Put(const std::vector<uint32_t>& words) {
    if (!Reserve(static_cast<uint32_t>(words.size()) + kSwapDwords)) return false;
    for (uint32_t word : words) ppc::StoreBig<uint32_t>(base_, ring_ + 4 * at_++, word);
    return Submit(ctx_, base_, page_, writeBack_, at_);
  }
  bool Swap() {
    gpu_scene::Swap(ctx_, base_, page_, ring_, at_);
    at_ = (at_ + kSwapDwords) % dwords_;
    return Submit(ctx_, base_, page_, writeBack_, at_);
  }

 private:
  PPCContext& ctx_;
  uint8_t* base_;
  uint32_t page_, ring_, dwords_, writeBack_, at_ = 0;
};

}  // namespace sample::gpu_scene
