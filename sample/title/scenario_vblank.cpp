// Scenario "vblank": the game's view of the vertical blank. It registers an interrupt callback,
// sets the ring up (which starts the command processor and the vblank thread), and after each
// vblank call swaps one frame of a small front buffer through VdSwap, so its frames run at the
// guest vblank rate. It returns 0 after 3,700 vblank calls, each with source 0, processor 2 and
// the data word, else the number of the failed check.

#include <cstdint>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

namespace {

constexpr uint32_t kCallback = 0x821C4100;
constexpr uint32_t kVblanks = 3700;
constexpr uint32_t kIdleLimitMs = 2000;
constexpr uint32_t kRingLog2 = 12;  // 8-byte units: 32 KB
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kRingDwords = kRingBytes / 4;
constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 72;
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;  // the register's mirror word
constexpr uint32_t kDataWord = 0x0B1A4C00;

// The scenario's data (.data).
constexpr uint32_t kData = sample::kScratch + 0x1000;
constexpr uint32_t kCalls = kData + 0x00;     // vblank calls
constexpr uint32_t kBadCalls = kData + 0x04;  // calls with another source, processor or data word
constexpr uint32_t kTimeout = kData + 0x10;
constexpr uint32_t kFetch = kData + 0x20;  // the front buffer's fetch constant
constexpr uint32_t kSizes = kData + 0x40;  // width, height

// 1 ms, relative.
void WaitAMillisecond(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = 0xFFFFFFFE;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = kTimeout;
  SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x821C4210);
}

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  ctx.r3.u64 = 0;
  ctx.r4.u64 = size;
  ctx.r5.u64 = 0x04;  // PAGE_READWRITE
  ctx.r6.u64 = 0;
  ctx.r7.u64 = 0xFFFFFFFF;
  ctx.r8.u64 = alignment;
  SAMPLE_CALL_IMPORT(kMmAllocatePhysicalMemoryEx, 0x821C4220);
  return ctx.r3.u32;
}

uint32_t Run(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));
  PPC_STORE_U32(kCalls, 0);
  PPC_STORE_U32(kBadCalls, 0);
  const uint32_t ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  const uint32_t writeBack = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t front = Allocate(ctx, base, 4 * kWidth * kHeight, 0x1000);
  if (ring == 0 || writeBack == 0 || front == 0) return 1;
  for (uint32_t k = 0; k < 4 * kWidth * kHeight; k += 4) PPC_STORE_U32(front + k, 0xFF2050C0);
  PPC_STORE_U32(writeBack, 0);
  // Linear 8_8_8_8 with byte order 2, as the gpu scenario's colour bars.
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);

  ctx.r3.u64 = kCallback;
  ctx.r4.u64 = kDataWord;
  SAMPLE_CALL_IMPORT(kVdSetGraphicsInterruptCallback, 0x821C4010);
  ctx.r3.u64 = ring;
  ctx.r4.u64 = kRingLog2;
  SAMPLE_CALL_IMPORT(kVdInitializeRingBuffer, 0x821C4014);
  ctx.r3.u64 = writeBack;
  ctx.r4.u64 = 6;
  SAMPLE_CALL_IMPORT(kVdEnableRingBufferRPtrWriteBack, 0x821C4018);

  uint32_t at = 0;  // the ring's write position, in dwords
  uint32_t seen = 0;
  for (uint32_t idleMs = 0;;) {
    const uint32_t calls = PPC_LOAD_U32(kCalls);
    if (calls >= kVblanks) break;
    if (calls == seen) {
      if (++idleMs > kIdleLimitMs) return 2;  // no vblank for 2 s
      WaitAMillisecond(ctx, base);
      continue;
    }
    idleMs = 0;
    seen = calls;
    // One frame: VdSwap writes its 64 dwords in one piece, so pad to the ring's end first
    // when they don't fit.
    if (kRingDwords - at < 64) {
      while (at != 0) {
        ppc::StoreBig<uint32_t>(base, ring + 4 * at, pm4::Type2());
        at = (at + 1) % kRingDwords;
      }
    }
    ctx.r3.u64 = ring + 4 * at;
    ctx.r4.u64 = kFetch;
    PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
    PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
    SAMPLE_CALL_IMPORT(kVdSwap, 0x821C4030);
    at = (at + 64) % kRingDwords;
    ppc::StoreBig<uint32_t>(base, kWritePointer, at);
  }
  if (PPC_LOAD_U32(kBadCalls) != 0) return 3;
  // The last frame was taken.
  for (uint32_t k = 0; k < sample::kGpuWaitSteps && ppc::LoadBig<uint32_t>(base, writeBack) != at; ++k) WaitAMillisecond(ctx, base);
  if (ppc::LoadBig<uint32_t>(base, writeBack) != at) return 4;
  return 0;
}

}  // namespace

// The interrupt callback: counts the vblank calls, and those that aren't source 0 on
// processor 2 with the data word.
PPC_FUNC_IMPL(sub_821C4100) {
  const uint32_t processor = PPC_LOAD_U8(ctx.r13.u32 + 0x10C);
  if (ctx.r3.u32 != 0 || processor != 2 || ctx.r4.u32 != kDataWord) PPC_STORE_U32(kBadCalls, PPC_LOAD_U32(kBadCalls) + 1);
  PPC_STORE_U32(kCalls, PPC_LOAD_U32(kCalls) + 1);
}

PPC_FUNC_IMPL(sub_821C4000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = Run(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
