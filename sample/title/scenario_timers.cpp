// Scenario "timers": a periodic timer waited ten times on the guest clock, cancelled; a due
// time in the past; delays of zero and of 20 ms; a yield.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kTimer = sample::kKernelScratch;          // handle
constexpr uint32_t kDue = sample::kKernelScratch + 0x10;      // 64-bit time-outs and times
constexpr uint32_t kArmed = sample::kKernelScratch + 0x18;
constexpr uint32_t kLast = sample::kKernelScratch + 0x20;
constexpr uint32_t kWait = sample::kKernelScratch + 0x28;
constexpr int64_t kPeriod = 16 * 10'000;  // 16 ms in 100-ns units

}  // namespace

PPC_FUNC_IMPL(sub_82131000) {
  // A synchronization timer due in 16 ms, then every 16 ms.
  SAMPLE_KERNEL_CALL(kNtCreateTimer, kTimer, 0, 1);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kArmed);
  PPC_STORE_U64(kDue, static_cast<uint64_t>(-kPeriod));
  SAMPLE_KERNEL_CALL(kNtSetTimerEx, PPC_LOAD_U32(kTimer), kDue, 0, 0, 0, 0, 16, 0);
  SAMPLE_CHECK(2, ctx.r3.u32 == 0);
  for (int i = 0; i < 10; ++i) {
    SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kTimer), 0, 0, 0);
    SAMPLE_CHECK(3, ctx.r3.u32 == 0);
  }
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kLast);
  // The tenth firing is due ten periods after arming: at least nine lie between.
  SAMPLE_CHECK(4, static_cast<int64_t>(PPC_LOAD_U64(kLast) - PPC_LOAD_U64(kArmed)) >= 9 * kPeriod);

  // Cancelled: a firing that came before the cancel is taken, then none comes.
  SAMPLE_KERNEL_CALL(kNtCancelTimer, PPC_LOAD_U32(kTimer), 0);
  SAMPLE_CHECK(5, ctx.r3.u32 == 0);
  PPC_STORE_U64(kWait, 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kTimer), 0, 0, kWait);
  PPC_STORE_U64(kWait, static_cast<uint64_t>(-5 * kPeriod));
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kTimer), 0, 0, kWait);
  SAMPLE_CHECK(6, ctx.r3.u32 == 0x102);

  // A due time in the past (absolute, a second ago) fires at once.
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kDue);
  PPC_STORE_U64(kDue, PPC_LOAD_U64(kDue) - 10'000'000);
  SAMPLE_KERNEL_CALL(kNtSetTimerEx, PPC_LOAD_U32(kTimer), kDue, 0, 0, 0, 0, 0, 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kTimer), 0, 0, 0);
  SAMPLE_CHECK(7, ctx.r3.u32 == 0);

  // Delays: zero yields once; 20 ms passes at least 20 ms of guest time.
  PPC_STORE_U64(kWait, 0);
  SAMPLE_KERNEL_CALL(kKeDelayExecutionThread, 1, 0, kWait);
  SAMPLE_CHECK(8, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kArmed);
  PPC_STORE_U64(kWait, static_cast<uint64_t>(-200'000));
  SAMPLE_KERNEL_CALL(kKeDelayExecutionThread, 1, 0, kWait);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kLast);
  SAMPLE_CHECK(10, static_cast<int64_t>(PPC_LOAD_U64(kLast) - PPC_LOAD_U64(kArmed)) >= 200'000);
  SAMPLE_KERNEL_CALL(kNtYieldExecution);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kTimer));
  SAMPLE_CHECK(12, ctx.r3.u32 == 0);
  ctx.r3.u64 = 0;
done:;
}
