// Scenario "terminate": the title ends itself while a companion thread still runs; the call
// never comes back, so the entry returning at all is a failure.
// Scenario "launch": the title asks to launch another title, which ends the run the same way.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kData = sample::kKernelScratch;
constexpr uint32_t kThread = kData;
constexpr uint32_t kStarted = kData + 8;    // the event the companion sets once it runs
constexpr uint32_t kTimeout = kData + 0x10;
constexpr uint32_t kCompanion = 0x82193100;

}  // namespace

PPC_FUNC_IMPL(sub_82193000) {
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kStarted, 0, 0, 0);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kExCreateThread, kThread, 0x10000, 0, 0, kCompanion, 0, 0);
  SAMPLE_CHECK(2, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kStarted), 0, 0, 0);
  SAMPLE_CHECK(3, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kXamLoaderTerminateTitle);
  ctx.r3.u64 = 4;  // it came back
done:;
}

// Tells that it runs, then keeps waiting in 10 ms time-outs until the process ends.
PPC_FUNC_IMPL(sub_82193100) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-100'000ll));
  SAMPLE_KERNEL_CALL(kNtSetEvent, PPC_LOAD_U32(kStarted), 0);
  for (;;) {
    SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, 0xFFFFFFFE, 0, 0, kTimeout);
    if (ctx.r3.u32 != 0x102) break;
  }
  ctx.r3.u64 = 1;
}

PPC_FUNC_IMPL(sub_82194000) {
  SAMPLE_KERNEL_CALL(kXamLoaderLaunchTitle, 0, 0x00000002);
  ctx.r3.u64 = 1;  // it came back
}
