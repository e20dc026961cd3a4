// Scenario "suspend": a thread created held runs only once resumed; a thread that holds
// itself is released through the pointer ObReferenceObjectByHandle gives; the thread calls
// that only answer.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kRan = sample::kKernelScratch;             // set by the marker thread
constexpr uint32_t kBlock = sample::kKernelScratch + 0x10;    // {handle, state}
constexpr uint32_t kOut = sample::kKernelScratch + 0x20;
constexpr uint32_t kMarker = 0x82134100;
constexpr uint32_t kSelfHolder = 0x82134200;

}  // namespace

PPC_FUNC_IMPL(sub_82134000) {
  PPC_STORE_U32(kRan, 0);
  SAMPLE_KERNEL_CALL(kExCreateThread, kOut, 0x10000, kOut + 4, 0, kMarker, kRan, 1);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut + 4) != 0);
  SAMPLE_KERNEL_CALL(kNtYieldExecution);
  SAMPLE_CHECK(2, PPC_LOAD_U32(kRan) == 0);  // held
  SAMPLE_KERNEL_CALL(kNtResumeThread, PPC_LOAD_U32(kOut), 0);
  SAMPLE_CHECK(3, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kOut), 0, 0, 0);
  SAMPLE_CHECK(4, PPC_LOAD_U32(kRan) == 1);
  // Resuming a thread that isn't held changes nothing (this one has ended).
  SAMPLE_KERNEL_CALL(kNtResumeThread, PPC_LOAD_U32(kOut), 0);
  SAMPLE_CHECK(5, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kOut));

  // A thread that holds itself: started held so that it can be told its handle.
  PPC_STORE_U32(kBlock + 4, 0);
  SAMPLE_KERNEL_CALL(kExCreateThread, kBlock, 0x10000, 0, 0, kSelfHolder, kBlock, 1);
  SAMPLE_KERNEL_CALL(kNtResumeThread, PPC_LOAD_U32(kBlock), 0);
  SAMPLE_KERNEL_CALL(kObReferenceObjectByHandle, PPC_LOAD_U32(kBlock), 0, kOut + 8);
  SAMPLE_CHECK(6, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut + 8) == PPC_LOAD_U32(kBlock));
  // Resume until it reports back, so the check never races its suspension.
  while (PPC_LOAD_U32(kBlock + 4) != 2) {
    SAMPLE_KERNEL_CALL(kKeResumeThread, PPC_LOAD_U32(kOut + 8));
    SAMPLE_CHECK(7, ctx.r3.u32 == 0);
    SAMPLE_KERNEL_CALL(kNtYieldExecution);
  }
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kBlock), 0, 0, 0);
  SAMPLE_CHECK(8, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kBlock));

  // A running thread resumed, here a marker started free.
  SAMPLE_KERNEL_CALL(kExCreateThread, kOut, 0x10000, 0, 0, kMarker, kRan, 0);
  SAMPLE_KERNEL_CALL(kNtResumeThread, PPC_LOAD_U32(kOut), 0);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kOut), 0, 0, 0);
  SAMPLE_CHECK(10, PPC_LOAD_U32(kRan) == 2);
  // An event is no thread: refused, untouched.
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kOut + 12, 0, 0, 0);
  SAMPLE_KERNEL_CALL(kNtResumeThread, PPC_LOAD_U32(kOut + 12), 0);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0xC0000008);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kOut + 12));
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kOut));

  PPC_STORE_U32(kOut + 16, 0);
  SAMPLE_KERNEL_CALL(kKeSetAffinityThread, 0xFFFFFFFE, 1, kOut + 16);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut + 16) == 2);
  SAMPLE_KERNEL_CALL(kKeSetBasePriorityThread, 0x12345678, 0);
  SAMPLE_CHECK(13, ctx.r3.u32 == 0x12345678);
  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_82134100) {
  PPC_STORE_U32(ctx.r3.u32, PPC_LOAD_U32(ctx.r3.u32) + 1);
  ctx.r3.u64 = 0;
}

PPC_FUNC_IMPL(sub_82134200) {
  uint32_t block = ctx.r3.u32;
  PPC_STORE_U32(block + 4, 1);
  SAMPLE_KERNEL_CALL(kNtSuspendThread, PPC_LOAD_U32(block), 0);
  PPC_STORE_U32(block + 4, 2);
  ctx.r3.u64 = 0;
}
