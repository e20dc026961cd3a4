// Scenario "system": configuration answers, the clock queries and fixed answers, the string
// routines, and a handle closed twice.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kBuffer = sample::kKernelScratch;          // 16 bytes
constexpr uint32_t kRequired = sample::kKernelScratch + 0x10;
// Each time is a 64-bit value, the second at kTimes + 8, so the pair ends at +0x28, short of
// kString.
constexpr uint32_t kTimes = sample::kKernelScratch + 0x18;    // two system times
constexpr uint32_t kString = sample::kKernelScratch + 0x30;   // ANSI_STRING
constexpr uint32_t kText = sample::kKernelScratch + 0x40;
constexpr uint32_t kWide = sample::kKernelScratch + 0x50;
constexpr uint32_t kNarrow = sample::kKernelScratch + 0x60;
constexpr uint32_t kWritten = sample::kKernelScratch + 0x70;
constexpr uint32_t kDelay = sample::kKernelScratch + 0x78;
constexpr uint32_t kHandle = sample::kKernelScratch + 0x80;
constexpr int64_t kYear2020 = 132'223'104'000'000'000;  // 2020-01-01 in 100 ns since 1601

}  // namespace

PPC_FUNC_IMPL(sub_82135000) {
  // Category 3, setting 14 into 4 bytes, then into 2; setting 8 isn't answered; category 7
  // answers zeros.
  PPC_STORE_U32(kBuffer, 0xEEEEEEEE);
  // Cleared first, so the 4 checked below must come from the call.
  PPC_STORE_U32(kRequired, 0);
  SAMPLE_KERNEL_CALL(kExGetXConfigSetting, 3, 14, kBuffer, 4, kRequired);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U32(kBuffer) == 0x67 && PPC_LOAD_U32(kRequired) == 4);
  PPC_STORE_U32(kBuffer, 0xEEEEEEEE);
  // The setting is the big-endian word 00 00 00 67. Two bytes of room take only its leading 00 00,
  // so the fill's EE EE stays behind and the word reads 0x0000EEEE, still with status 0.
  SAMPLE_KERNEL_CALL(kExGetXConfigSetting, 3, 14, kBuffer, 2, kRequired);
  SAMPLE_CHECK(2, ctx.r3.u32 == 0 && PPC_LOAD_U32(kBuffer) == 0x0000EEEE);
  PPC_STORE_U32(kRequired, 0xAAAA);
  // A refused setting must leave both outputs alone: the buffer keeps 0x0000EEEE from the call
  // before, so the order of these calls matters, and the size word keeps its 0xAAAA marker.
  SAMPLE_KERNEL_CALL(kExGetXConfigSetting, 3, 8, kBuffer, 4, kRequired);
  SAMPLE_CHECK(3, ctx.r3.u32 == 1 && PPC_LOAD_U32(kBuffer) == 0x0000EEEE &&
                      PPC_LOAD_U32(kRequired) == 0xAAAA);
  SAMPLE_KERNEL_CALL(kExGetXConfigSetting, 7, 5, kBuffer, 4, kRequired);
  SAMPLE_CHECK(4, ctx.r3.u32 == 0 && PPC_LOAD_U32(kBuffer) == 0);

  SAMPLE_KERNEL_CALL(kKeQueryPerformanceFrequency);
  SAMPLE_CHECK(5, ctx.r3.u32 == 49'875'000);
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kTimes);
  // Negative means relative to now: 10,000 units of 100 ns. The delay lets the clock move on,
  // since check 6 wants the second reading strictly later.
  PPC_STORE_U64(kDelay, static_cast<uint64_t>(-10'000));  // 1 ms
  SAMPLE_KERNEL_CALL(kKeDelayExecutionThread, 1, 0, kDelay);
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kTimes + 8);
  SAMPLE_CHECK(6, static_cast<int64_t>(PPC_LOAD_U64(kTimes)) > kYear2020 &&
                      PPC_LOAD_U64(kTimes + 8) > PPC_LOAD_U64(kTimes));
  SAMPLE_KERNEL_CALL(kXexCheckExecutablePrivilege, 1);
  SAMPLE_CHECK(7, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeGetCurrentProcessType);
  SAMPLE_CHECK(8, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kFscSetCacheElementCount, 1, 2);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);

  // Strings.
  PPC_STORE_U32(kText, 0x61626300);  // "abc"
  SAMPLE_KERNEL_CALL(kRtlInitAnsiString, kString, kText);
  // Length 3 sits in the high half and the maximum length 4, which counts the terminator, in the
  // low half.
  SAMPLE_CHECK(10, PPC_LOAD_U32(kString) == 0x00030004 && PPC_LOAD_U32(kString + 4) == kText);
  SAMPLE_KERNEL_CALL(kRtlInitAnsiString, kString, 0);
  // A null source gives length 0 but still a maximum length of 1.
  SAMPLE_CHECK(11, PPC_LOAD_U32(kString) == 0x00000001 && PPC_LOAD_U32(kString + 4) == 0);
  PPC_STORE_U64(kWide, 0x004100E94E2D0000ull);  // units 0x0041 0x00E9 0x4E2D
  PPC_STORE_U32(kNarrow, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kRtlUnicodeToMultiByteN, kNarrow, 4, kWritten, kWide, 6);
  // 0x4E2D has no single-byte form and becomes 0x3F, '?'. The fourth byte keeps its EE, as no
  // terminator is added.
  SAMPLE_CHECK(12, ctx.r3.u32 == 0 && PPC_LOAD_U32(kNarrow) == 0x41E93FEE &&
                       PPC_LOAD_U32(kWritten) == 3);
  SAMPLE_KERNEL_CALL(kRtlUnicodeToMultiByteN, kNarrow, 2, kWritten, kWide, 6);
  // Room for 2 of the 3 bytes is an error, yet the count must read 3.
  SAMPLE_CHECK(13, ctx.r3.u32 == 0xC0000229 && PPC_LOAD_U32(kWritten) == 3);
  PPC_STORE_U32(kNarrow, 0xE9414243);
  PPC_STORE_U64(kWide, 0xEEEEEEEEEEEEEEEEull);
  // Five bytes hold only two whole units, so E9 41 widens to 0x00E9 0x0041 and the odd byte stays
  // untouched. Unlike the narrowing call above, running out of room here returns 0.
  SAMPLE_KERNEL_CALL(kRtlMultiByteToUnicodeN, kWide, 5, kWritten, kNarrow, 4);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0 && PPC_LOAD_U32(kWide) == 0x00E90041 &&
                       PPC_LOAD_U32(kWide + 4) == 0xEEEEEEEE && PPC_LOAD_U32(kWritten) == 4);

  // A handle closed twice: the second close is refused and the run goes on.
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kHandle, 0, 0, 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandle));
  SAMPLE_CHECK(15, ctx.r3.u32 == 0);
  // The word at kHandle still holds the closed handle's value.
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandle));
  SAMPLE_CHECK(16, ctx.r3.u32 == 0xC0000008);
  ctx.r3.u64 = 0;
done:;
}

// Scenario "bugcheck": KeBugCheckEx never returns.
PPC_FUNC_IMPL(sub_82136000) {
  SAMPLE_KERNEL_CALL(kKeBugCheckEx, 0xDEAD, 1, 2, 3, 4);
  // Nonzero, so that coming back doesn't pass for success.
  ctx.r3.u64 = 1;  // reached only when a debugger continues past the trap
}
