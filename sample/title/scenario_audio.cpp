// Scenario "audio": the render-driver client as the game drives it. The category volumes
// answer, a client registers, its callback (run by the pacing thread) fills one 5.1 block in
// which plane c holds (c + 1) / 10 and submits it; after 600 callbacks the client unregisters,
// the callbacks stop, and a second registration starts them again.
// Scenario "audio_second": a second client while the first is registered, which ends the run.
// Scenarios "mixer" and "mixer_budget": a callback that also calls the mixer's overrun handler
// (0x826CDBD0) every 50th block; without DFMNW_QORVEX_CPU_BUDGET no sound is dropped, with it
// the game's handler drops some.

#include <bit>

#include "sample/title/patch_points.h"
#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kData = sample::kScratch + 0x6000;
constexpr uint32_t kCalls = kData;              // callbacks run
constexpr uint32_t kBadArguments = kData + 4;   // callbacks whose argument block was wrong
constexpr uint32_t kMask = kData + 0x10;
constexpr uint32_t kVolume = kData + 0x14;
constexpr uint32_t kHandle = kData + 0x18;
constexpr uint32_t kTimeout = kData + 0x20;     // 10 ms, relative
constexpr uint32_t kClient = kData + 0x30;      // callback, argument
constexpr uint32_t kBlock = kData + 0x1000;     // 1,536 big-endian floats
constexpr uint32_t kMixerRecord = kData + 0x3000;
constexpr uint32_t kArgument = 0x5A0DC0DE;
constexpr uint32_t kCallback = 0x821A0100;
constexpr uint32_t kMixerCallback = 0x821A2100;
constexpr uint32_t kMixerBlocks = 500;
constexpr uint32_t kMaxWaits = 6000;            // a minute of 10 ms waits

void Wait10Ms(PPCContext& ctx, uint8_t* base, uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) {
    SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, 0xFFFFFFFE, 0, 0, kTimeout);
  }
}

// Waits until the callbacks reach `count`; false after a minute.
bool WaitForCalls(PPCContext& ctx, uint8_t* base, uint32_t count) {
  for (uint32_t i = 0; i < kMaxWaits; ++i) {
    if (PPC_LOAD_U32(kCalls) >= count) return true;
    Wait10Ms(ctx, base, 1);
  }
  return PPC_LOAD_U32(kCalls) >= count;
}

uint32_t Register(PPCContext& ctx, uint8_t* base, uint32_t callback) {
  PPC_STORE_U32(kClient, callback);
  PPC_STORE_U32(kClient + 4, kArgument);
  PPC_STORE_U32(kHandle, 0);
  SAMPLE_KERNEL_CALL(kXAudioRegisterRenderDriverClient, kClient, kHandle);
  return ctx.r3.u32;
}

void Start(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-100000ll));
  PPC_STORE_U32(kCalls, 0);
  PPC_STORE_U32(kBadArguments, 0);
}

// The callback's work: check the argument, fill and submit the block, count the call.
void MixAndSubmit(PPCContext& ctx, uint8_t* base) {
  if (PPC_LOAD_U32(ctx.r3.u32) != kArgument) {
    PPC_STORE_U32(kBadArguments, PPC_LOAD_U32(kBadArguments) + 1);
  }
  for (uint32_t c = 0; c < 6; ++c) {
    const uint32_t word = std::bit_cast<uint32_t>(static_cast<float>(c + 1) / 10.0f);
    for (uint32_t i = 0; i < 256; ++i) PPC_STORE_U32(kBlock + 4 * (256 * c + i), word);
  }
  SAMPLE_KERNEL_CALL(kXAudioSubmitRenderDriverFrame, PPC_LOAD_U32(kHandle), kBlock);
  PPC_STORE_U32(kCalls, PPC_LOAD_U32(kCalls) + 1);
}

void StoreFloatWord(uint8_t* base, uint32_t address, float value) {
  PPC_STORE_U32(address, std::bit_cast<uint32_t>(value));
}

// The mixer scenarios' entry: 500 blocks, then the drops the game's handler counted.
uint32_t RunMixer(PPCContext& ctx, uint8_t* base, bool drops_expected) {
  Start(ctx, base);
  // The mixer's values: d = 0.5 and a budget of 5.3 ms a block.
  StoreFloatWord(base, 0x8204EC64, 0.5f);
  PPC_STORE_U32(0x82FF2B78, kMixerRecord);
  StoreFloatWord(base, kMixerRecord + 0xD4, 1.0f);
  StoreFloatWord(base, kMixerRecord + 0xD8, 132168.75f);
  StoreFloatWord(base, kMixerRecord + 0xDC, 1.0f);
  StoreFloatWord(base, 0x820C8488, 1.0f);
  PPC_STORE_U32(sample::kMixerDrops, 0);
  if (Register(ctx, base, kMixerCallback) != 0) return 1;
  if (!WaitForCalls(ctx, base, kMixerBlocks)) return 2;
  SAMPLE_KERNEL_CALL(kXAudioUnregisterRenderDriverClient, PPC_LOAD_U32(kHandle));
  Wait10Ms(ctx, base, 2);
  const uint32_t drops = PPC_LOAD_U32(sample::kMixerDrops);
  if (drops_expected ? drops == 0 : drops != 0) return 3;
  if (PPC_LOAD_U32(kBadArguments) != 0) return 4;
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821A0000) {
  Start(ctx, base);
  // 1. The category volumes: no change, full volume.
  PPC_STORE_U32(kMask, 0xFFFFFFFF);
  PPC_STORE_U32(kVolume, 0);
  SAMPLE_KERNEL_CALL(kXAudioGetVoiceCategoryVolumeChangeMask, 0, kMask);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U32(kMask) == 0);
  SAMPLE_KERNEL_CALL(kXAudioGetVoiceCategoryVolume, 0, kVolume);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U32(kVolume) == 0x3F800000);
  // 2. The client and its handle.
  SAMPLE_CHECK(2, Register(ctx, base, kCallback) == 0 && PPC_LOAD_U32(kHandle) == 0x41550000);
  // 3. 600 callbacks.
  SAMPLE_CHECK(3, WaitForCalls(ctx, base, 600));
  {
    // 4. Unregistered, the count stays put (a callback in flight may still add one within the
    // first 20 ms); registered again, it grows.
    SAMPLE_KERNEL_CALL(kXAudioUnregisterRenderDriverClient, PPC_LOAD_U32(kHandle));
    SAMPLE_CHECK(4, ctx.r3.u32 == 0);
    Wait10Ms(ctx, base, 2);
    const uint32_t baseline = PPC_LOAD_U32(kCalls);
    Wait10Ms(ctx, base, 10);
    SAMPLE_CHECK(4, PPC_LOAD_U32(kCalls) == baseline);
    SAMPLE_CHECK(4, Register(ctx, base, kCallback) == 0 && PPC_LOAD_U32(kHandle) == 0x41550000);
    SAMPLE_CHECK(4, WaitForCalls(ctx, base, baseline + 1));
  }
  SAMPLE_CHECK(5, PPC_LOAD_U32(kBadArguments) == 0);
  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_821A0100) { MixAndSubmit(ctx, base); }

PPC_FUNC_IMPL(sub_821A1000) {
  Start(ctx, base);
  SAMPLE_CHECK(1, Register(ctx, base, kCallback) == 0);
  // A second client ends the run here.
  Register(ctx, base, kCallback);
  ctx.r3.u64 = 2;
done:;
}

PPC_FUNC_IMPL(sub_821A2000) { ctx.r3.u64 = RunMixer(ctx, base, false); }

PPC_FUNC_IMPL(sub_821A2100) {
  MixAndSubmit(ctx, base);
  if (PPC_LOAD_U32(kCalls) % 50 == 0) {
    ctx.f1.f64 = 100'000.0;  // time-base ticks over the budget
    sub_826CDBD0(ctx, base);
  }
}

PPC_FUNC_IMPL(sub_821A3000) { ctx.r3.u64 = RunMixer(ctx, base, true); }
