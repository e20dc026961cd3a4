// Scenario "xma": a stereo 48 kHz XMA stream (written at build time by tools/xma_packets)
// played through the XMA imports as the game plays one: two input buffers and an 8-block
// output ring in physical memory, a loop taken once, a frame that crosses from the first
// buffer into the second, the ring read as it fills; then the context released and taken
// again, and all 320 taken. It ends after 2.5 s of guest time, so that the XMA monitor's
// first statistics line falls due while it runs.

#include <cstring>

#include "sample/title/scenario_call.h"

// The stream: 10 frames of 6,000 bits in 4 packets (tools/xma_packets --frames 6000x10).
extern const uint8_t kXmaStream[8192];
extern const uint32_t kXmaStreamPackets;
extern const uint32_t kXmaStreamFrameStarts[10];

namespace {

using sample::CallImport;

constexpr uint32_t kContextWord = sample::kScratch + 0x1000;
constexpr uint32_t kInit = sample::kScratch + 0x1010;   // 55-byte init record
constexpr uint32_t kDelay = sample::kScratch + 0x1050;  // 64-bit relative interval
constexpr uint32_t kReadWrite = 0x04;
constexpr uint32_t kNoMemory = 0xC0000017;
constexpr uint32_t kRingBlocks = 8;
// Frames 0 to 2, the loop back to frame 1, then frames 1 to 9: 12 frames of 8 subframes, less
// the 2 subframes the loop's skip of 1 drops (stereo doubles it).
constexpr uint32_t kExpectedBlocks = 12 * 8 - 2;

}  // namespace

PPC_FUNC_IMPL(sub_821A4000) {
  uint32_t memory = 0, context = 0, total = 0, write = 0;
  bool drained = false;

  // Both input buffers (two packets each) and the ring in one physical allocation.
  memory = CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x821A4010,
                      {0, 0x4000, kReadWrite, 0, 0xFFFFFFFF, 0});
  SAMPLE_CHECK(1, memory >= 0xA0000000 && kXmaStreamPackets == 4);
  std::memcpy(base + memory, kXmaStream, 4 * 2048);

  SAMPLE_CHECK(2, CallImport(ctx, base, sample::kXMACreateContext, 0x821A4020, {kContextWord}) == 0);
  context = PPC_LOAD_U32(kContextWord);
  SAMPLE_CHECK(3, context >= 0xA0000000 && context % 64 == 0);

  std::memset(base + kInit, 0, 55);
  PPC_STORE_U32(kInit + 0, memory);           // buffer 0: packets 0 and 1
  PPC_STORE_U32(kInit + 4, 2);
  PPC_STORE_U32(kInit + 8, memory + 0x1000);  // buffer 1: packets 2 and 3
  PPC_STORE_U32(kInit + 12, 2);
  PPC_STORE_U32(kInit + 16, 32);
  PPC_STORE_U32(kInit + 20, memory + 0x2000);
  PPC_STORE_U32(kInit + 24, kRingBlocks);
  PPC_STORE_U32(kInit + 36, 2);  // stereo
  PPC_STORE_U32(kInit + 40, 3);  // 48 kHz
  PPC_STORE_U32(kInit + 44, kXmaStreamFrameStarts[1]);
  PPC_STORE_U32(kInit + 48, kXmaStreamFrameStarts[3]);
  PPC_STORE_U8(kInit + 52, 1);  // loop once
  PPC_STORE_U8(kInit + 53, 3);  // loop subframe end: keeps whole frames
  PPC_STORE_U8(kInit + 54, 1);  // loop subframe skip
  CallImport(ctx, base, sample::kXMAInitializeContext, 0x821A4030, {context, kInit});
  CallImport(ctx, base, sample::kXMASetInputBuffer0Valid, 0x821A4040, {context});
  CallImport(ctx, base, sample::kXMASetInputBuffer1Valid, 0x821A4050, {context});
  SAMPLE_CHECK(4, CallImport(ctx, base, sample::kXMAIsInputBuffer0Valid, 0x821A4060, {context}) == 1 &&
                      CallImport(ctx, base, sample::kXMAIsInputBuffer1Valid, 0x821A4070, {context}) == 1);

  // Enable, take what the ring holds, move the read offset on; until the input is used up and
  // an enable gives nothing more.
  for (int round = 0; round < 100 && !drained; ++round) {
    CallImport(ctx, base, sample::kXMASetOutputBufferValid, 0x821A4080, {context});
    CallImport(ctx, base, sample::kXMAEnableContext, 0x821A4090, {context});
    write = CallImport(ctx, base, sample::kXMAGetOutputBufferWriteOffset, 0x821A40A0, {context});
    const uint32_t read = CallImport(ctx, base, sample::kXMAGetOutputBufferReadOffset, 0x821A40B0, {context});
    const bool full = CallImport(ctx, base, sample::kXMAIsOutputBufferValid, 0x821A40C0, {context}) == 0;
    const uint32_t taken = full ? kRingBlocks : (write + kRingBlocks - read) % kRingBlocks;
    total += taken;
    CallImport(ctx, base, sample::kXMASetOutputBufferReadOffset, 0x821A40D0, {context, write});
    const bool input = CallImport(ctx, base, sample::kXMAIsInputBuffer0Valid, 0x821A40E0, {context}) ||
                       CallImport(ctx, base, sample::kXMAIsInputBuffer1Valid, 0x821A40F0, {context});
    drained = !input && taken == 0;
  }
  SAMPLE_CHECK(5, drained);
  SAMPLE_CHECK(6, total == kExpectedBlocks && write == kExpectedBlocks % kRingBlocks);
  SAMPLE_CHECK(7, ((PPC_LOAD_U32(context) >> 12) & 0xFF) == 0);  // the loop count ran down
  CallImport(ctx, base, sample::kXMADisableContext, 0x821A4100, {context, 0});

  // Released and taken again: the same context.
  CallImport(ctx, base, sample::kXMAReleaseContext, 0x821A4110, {context});
  SAMPLE_CHECK(8, CallImport(ctx, base, sample::kXMACreateContext, 0x821A4120, {kContextWord}) == 0 &&
                      PPC_LOAD_U32(kContextWord) == context);

  // One in use: 319 more take them all, and the next create gets none.
  for (int i = 0; i < 319; ++i) {
    SAMPLE_CHECK(9, CallImport(ctx, base, sample::kXMACreateContext, 0x821A4130, {kContextWord}) == 0);
  }
  SAMPLE_CHECK(10, CallImport(ctx, base, sample::kXMACreateContext, 0x821A4140, {kContextWord}) == kNoMemory &&
                       PPC_LOAD_U32(kContextWord) == 0);

  // 2.5 s of guest time.
  PPC_STORE_U64(kDelay, static_cast<uint64_t>(-25'000'000LL));
  CallImport(ctx, base, sample::kKeDelayExecutionThread, 0x821A4150, {1, 0, kDelay});
  ctx.r3.u64 = 0;
done:
  return;
}
