// Scenario "patches": the game patches at their points. A guest thread runs the world update
// 120 times with a steady 16.7 ms step and checks each step handed on (as measured, or whole
// refreshes) and the two game variables after each snapped step; a second thread polls the
// fence until a third sets the counter after 50 ms; then every split-screen site runs.

#include "sample/title/patch_points.h"
#include "sample/title/scenario_call.h"

namespace {

using sample::CallImport;

constexpr uint32_t kWorldRuns = 120;
constexpr uint32_t kMeasuredStep = 1'094'451;  // 16.7 ms in 16.16
// Whole refreshes, 1 to 6, in 16.16 ms.
constexpr uint32_t kRefreshSteps[] = {1'092'267, 2'184'533, 3'276'800, 4'369'067, 5'461'333, 6'553'600};
constexpr uint32_t kFrameStepTicks = 0x82C64F88;
constexpr uint32_t kFrameStepSeconds = 0x82C7ABCC;
constexpr uint32_t kSplitByte = 0x82C64320;
constexpr uint32_t kSplitSites[] = {0x824EDFE0, 0x824EF608, 0x824EF700, 0x82469318, 0x82469390};

constexpr uint32_t kHandles = sample::kScratch + 0x1040;   // 3 handles
constexpr uint32_t kIds = sample::kScratch + 0x1050;       // 3 thread ids
constexpr uint32_t kFailed = sample::kScratch + 0x1060;    // 3 first failed checks
constexpr uint32_t kPolls = sample::kScratch + 0x1070;     // polls until the fence passed
constexpr uint32_t kSetterWait = sample::kScratch + 0x1080;  // 8 bytes: 50 ms
constexpr uint32_t kDevice = sample::kScratch + 0x1100;    // the device record: X, _, last seen
constexpr uint32_t kFence = sample::kScratch + 0x1200;     // X
constexpr uint32_t kCounter = sample::kScratch + 0x1030;   // the fence counter
constexpr uint32_t kIssued = 0x2F;
constexpr uint32_t kBodies[] = {0x821AC100, 0x821AC200, 0x821AC300};

// Which whole number of refreshes a step is, 0 for none.
uint32_t RefreshesOf(uint32_t step) {
  for (uint32_t b = 1; b <= 6; ++b)
    if (kRefreshSteps[b - 1] == step) return b;
  return 0;
}

float FloatOf(uint32_t bits) {
  float value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// The world update's thread: r3 = where to leave the first failed check (0 when none).
PPC_FUNC_IMPL(sub_821AC100) {
  const uint32_t failed = ctx.r3.u32;
  uint32_t frame_step_runs = 0;
  for (uint32_t run = 0; run < kWorldRuns; ++run) {
    ctx.lr = 0x821AC110;
    sub_82453158(ctx, base);
    const uint32_t step = PPC_LOAD_U32(sample::kStepHandedOn);
    const uint32_t refreshes = RefreshesOf(step);
    SAMPLE_CHECK(10, step == kMeasuredStep || refreshes != 0);

    ctx.f1.f64 = step / 65536.0 / 1000.0;
    ctx.lr = 0x821AC120;
    sub_82529BE0(ctx, base);
    SAMPLE_CHECK(11, PPC_LOAD_U32(sample::kFrameCount) == 1);

    // From the one call site the variables follow a snapped step; from elsewhere they stay.
    PPC_STORE_U32(kFrameStepTicks, 0xFFFFFFFF);
    PPC_STORE_U32(kFrameStepSeconds, 0xFFFFFFFF);
    ctx.lr = 0x821AC130;
    sub_824680C8(ctx, base);
    SAMPLE_CHECK(12, PPC_LOAD_U32(kFrameStepTicks) == 0xFFFFFFFF &&
                         PPC_LOAD_U32(kFrameStepSeconds) == 0xFFFFFFFF);
    ctx.lr = 0x82452DC4;
    sub_824680C8(ctx, base);
    frame_step_runs += 2;
    SAMPLE_CHECK(13, PPC_LOAD_U32(sample::kFrameStepRuns) == frame_step_runs);
    if (refreshes != 0 && step != kMeasuredStep) {
      SAMPLE_CHECK(14, PPC_LOAD_U32(kFrameStepTicks) == refreshes * 60 &&
                           FloatOf(PPC_LOAD_U32(kFrameStepSeconds)) == static_cast<float>(refreshes) / 60.0f);
    }
    if (run % 40 == 0) {
      ctx.r4.u64 = run;
      ctx.lr = 0x821AC140;
      sub_826DBBB0(ctx, base);
      SAMPLE_CHECK(15, ctx.r3.u32 == 0x102);
    }
  }
  ctx.r3.u64 = 0;
done:
  PPC_STORE_U32(failed, ctx.r3.u32);
  ctx.r3.u64 = 0;
}

// The fence's poller: polls directly and, every other time, through the indirect-call table.
PPC_FUNC_IMPL(sub_821AC200) {
  const uint32_t failed = ctx.r3.u32;
  uint32_t polls = 0;
  for (;;) {
    ctx.r3.u64 = kDevice;
    ctx.lr = 0x821AC210;
    if (polls % 2 == 0) {
      sub_826E0088(ctx, base);
    } else {
      CallIndirect(ctx, base, 0x826E0088);
    }
    ++polls;
    if (ctx.r3.u32 == 1) break;
    SAMPLE_CHECK(20, PPC_LOAD_U32(kDevice + 8) != kIssued);
  }
  PPC_STORE_U32(kPolls, polls);
  SAMPLE_CHECK(21, PPC_LOAD_U32(kDevice + 8) == kIssued);
  ctx.r3.u64 = 0;
done:
  PPC_STORE_U32(failed, ctx.r3.u32);
  ctx.r3.u64 = 0;
}

// The GPU's stand-in: after 50 ms the counter reaches the issued value.
PPC_FUNC_IMPL(sub_821AC300) {
  const uint32_t failed = ctx.r3.u32;
  const uint32_t status = CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821AC310,
                                     {0xFFFFFFFE, 0, 0, kSetterWait});
  PPC_STORE_U32(kCounter, kIssued);
  PPC_STORE_U32(failed, status == 0x102 ? 0 : 30);
  ctx.r3.u64 = 0;
}

// The call the world update hands its step to.
PPC_FUNC_IMPL(sub_821AC400) { PPC_STORE_U32(sample::kStepHandedOn, ctx.r3.u32); }

PPC_FUNC_IMPL(sub_821AC000) {
  PPC_STORE_U32(sample::kWorldStepSource, kMeasuredStep);
  PPC_STORE_U32(sample::kFrameStepRuns, 0);
  PPC_STORE_U32(sample::kSplitSiteRuns, 0);
  PPC_STORE_U64(sample::kGameWaitTimeout, static_cast<uint64_t>(-10'000));  // 1 ms
  for (uint32_t offset = 0; offset < 16; offset += 4) PPC_STORE_U32(sample::kGameWaitEvent + offset, 0);
  PPC_STORE_U64(kSetterWait, static_cast<uint64_t>(-500'000));               // 50 ms
  PPC_STORE_U32(kDevice, kFence);
  PPC_STORE_U32(kDevice + 8, 0);
  PPC_STORE_U32(kFence + 0x2A10, kCounter);
  PPC_STORE_U32(kFence + 0x2A1C, kIssued);
  PPC_STORE_U32(kCounter, 0);
  PPC_STORE_U32(kFrameStepTicks, 0);
  PPC_STORE_U32(kFrameStepSeconds, 0);
  PPC_STORE_U8(kSplitByte, 1);

  // 1-3: the world update runs to its end first, then the poller and the counter's setter.
  for (uint32_t i = 0; i < 3; ++i) {
    PPC_STORE_U32(kFailed + 4 * i, 0xFFFFFFFF);
    const uint32_t status = CallImport(ctx, base, sample::kExCreateThread, 0x821AC010,
                                       {kHandles + 4 * i, 0x10000, kIds + 4 * i, 0, kBodies[i],
                                        kFailed + 4 * i, 0});
    SAMPLE_CHECK(1, status == 0);
    if (i == 0) {
      SAMPLE_CHECK(2, CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821AC020,
                                 {PPC_LOAD_U32(kHandles), 0, 0, 0}) == 0);
    }
  }
  for (uint32_t i = 1; i < 3; ++i) {
    SAMPLE_CHECK(2, CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821AC030,
                               {PPC_LOAD_U32(kHandles + 4 * i), 0, 0, 0}) == 0);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t failed = PPC_LOAD_U32(kFailed + 4 * i);
    SAMPLE_CHECK(failed, failed == 0);
    CallImport(ctx, base, sample::kNtClose, 0x821AC040, {PPC_LOAD_U32(kHandles + 4 * i)});
  }
  SAMPLE_CHECK(3, PPC_LOAD_U32(kPolls) >= 1);

  // 4: every split-screen site, directly and through the indirect-call table.
  for (uint32_t site : kSplitSites) {
    ctx.lr = 0x821AC050;
    CallIndirect(ctx, base, site);
  }
  sub_824EDFE0(ctx, base);
  SAMPLE_CHECK(4, PPC_LOAD_U32(sample::kSplitSiteRuns) == 6);
  ctx.r3.u64 = 0;
done:;
}
