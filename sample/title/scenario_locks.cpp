// Scenario "locks": four guest threads counting under a critical section and under a spin
// lock, recursion and try-enter, the IRQL imports, critical regions, and a thread that ends
// itself through ExTerminateThread.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kSection = sample::kKernelScratch;         // 28 bytes
constexpr uint32_t kSpinLock = sample::kKernelScratch + 0x20;
constexpr uint32_t kCounters = sample::kKernelScratch + 0x24; // under the section, the lock
constexpr uint32_t kHandles = sample::kKernelScratch + 0x40;  // 4 workers, try, terminator
constexpr uint32_t kTried = sample::kKernelScratch + 0x60;    // the other thread's try-enter
constexpr uint32_t kWorker = 0x82132100;
constexpr uint32_t kTryEnter = 0x82132200;
constexpr uint32_t kTerminator = 0x82132300;
constexpr uint32_t kRounds = 10'000;

}  // namespace

PPC_FUNC_IMPL(sub_82132000) {
  SAMPLE_KERNEL_CALL(kRtlInitializeCriticalSection, kSection);
  PPC_STORE_U32(kSpinLock, 0);
  PPC_STORE_U32(kCounters, 0);
  PPC_STORE_U32(kCounters + 4, 0);
  for (uint32_t i = 0; i < 4; ++i) {
    SAMPLE_KERNEL_CALL(kExCreateThread, kHandles + 4 * i, 0x10000, 0, 0, kWorker, 0, 0);
    SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kHandles + 4 * i), 0, 0, 0);
    SAMPLE_CHECK(2, ctx.r3.u32 == 0);
    SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandles + 4 * i));
  }
  SAMPLE_CHECK(3, PPC_LOAD_U32(kCounters) == 4 * kRounds);
  SAMPLE_CHECK(4, PPC_LOAD_U32(kCounters + 4) == 4 * kRounds && PPC_LOAD_U32(kSpinLock) == 0);

  // Recursion: entered twice and tried once by the owner; another thread's try fails.
  SAMPLE_KERNEL_CALL(kRtlEnterCriticalSection, kSection);
  SAMPLE_KERNEL_CALL(kRtlEnterCriticalSection, kSection);
  SAMPLE_KERNEL_CALL(kRtlTryEnterCriticalSection, kSection);
  SAMPLE_CHECK(5, ctx.r3.u32 == 1 && PPC_LOAD_U32(kSection + 20) == 3);
  PPC_STORE_U32(kTried, 0xFFFFFFFF);
  SAMPLE_KERNEL_CALL(kExCreateThread, kHandles + 16, 0x10000, 0, 0, kTryEnter, kTried, 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kHandles + 16), 0, 0, 0);
  SAMPLE_CHECK(6, PPC_LOAD_U32(kTried) == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandles + 16));
  for (int i = 0; i < 3; ++i) SAMPLE_KERNEL_CALL(kRtlLeaveCriticalSection, kSection);
  SAMPLE_CHECK(7, PPC_LOAD_U32(kSection + 20) == 0 && PPC_LOAD_U32(kSection + 24) == 0);

  // Interrupt levels are not modelled; critical regions nest and a second leave is harmless.
  SAMPLE_KERNEL_CALL(kKeRaiseIrqlToDpcLevel);
  SAMPLE_CHECK(8, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKfLowerIrql, 0);
  SAMPLE_KERNEL_CALL(kKeEnterCriticalRegion);
  SAMPLE_KERNEL_CALL(kKeLeaveCriticalRegion);
  SAMPLE_KERNEL_CALL(kKeLeaveCriticalRegion);

  // A thread that ends itself with code 5: its handle signals.
  SAMPLE_KERNEL_CALL(kExCreateThread, kHandles + 20, 0x10000, 0, 0, kTerminator, 0, 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kHandles + 20), 0, 0, 0);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandles + 20));
  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_82132100) {
  for (uint32_t i = 0; i < kRounds; ++i) {
    SAMPLE_KERNEL_CALL(kRtlEnterCriticalSection, kSection);
    PPC_STORE_U32(kCounters, PPC_LOAD_U32(kCounters) + 1);
    SAMPLE_KERNEL_CALL(kRtlLeaveCriticalSection, kSection);
    SAMPLE_KERNEL_CALL(kKfAcquireSpinLock, kSpinLock);
    uint32_t previous_level = ctx.r3.u32;
    PPC_STORE_U32(kCounters + 4, PPC_LOAD_U32(kCounters + 4) + 1);
    SAMPLE_KERNEL_CALL(kKfReleaseSpinLock, kSpinLock, previous_level);
  }
  ctx.r3.u64 = 0;
}

PPC_FUNC_IMPL(sub_82132200) {
  uint32_t result = ctx.r3.u32;
  SAMPLE_KERNEL_CALL(kRtlTryEnterCriticalSection, kSection);
  PPC_STORE_U32(result, ctx.r3.u32);
  ctx.r3.u64 = 0;
}

PPC_FUNC_IMPL(sub_82132300) {
  SAMPLE_KERNEL_CALL(kExTerminateThread, 5);
  ctx.r3.u64 = 0xBAD;  // never reached
}
