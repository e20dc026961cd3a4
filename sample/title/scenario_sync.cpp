// Scenario "sync": events by handle and by the guest's own record, semaphores, waits for
// several objects and a signal-and-wait against a helper thread.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kOut = sample::kKernelScratch;              // handles and stored words
constexpr uint32_t kAttributes = sample::kKernelScratch + 0x40;
constexpr uint32_t kName = sample::kKernelScratch + 0x60;
constexpr uint32_t kEvent = sample::kKernelScratch + 0x80;     // a guest event record
constexpr uint32_t kSemaphore = sample::kKernelScratch + 0xA0; // a guest semaphore record
constexpr uint32_t kArray = sample::kKernelScratch + 0xC0;
constexpr uint32_t kZero = sample::kKernelScratch + 0xE0;      // a zero time-out
constexpr uint32_t kHelper = 0x82130100;
// Words at kOut: 0 event, 4 semaphore, 8 stored value, 12 ping, 16 pong, 20 helper thread.

}  // namespace

PPC_FUNC_IMPL(sub_82130000) {
  PPC_STORE_U64(kZero, 0);
  // A named event: the notice, and an unnamed notification event all the same.
  PPC_STORE_U32(kAttributes + 4, kName);
  PPC_STORE_U32(kName, 0x73796E63);  // "sync"
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kOut, kAttributes, 0, 0);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && (PPC_LOAD_U32(kOut) & 0x80000000) != 0);
  SAMPLE_KERNEL_CALL(kNtSetEvent, PPC_LOAD_U32(kOut), kOut + 8);
  SAMPLE_CHECK(2, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut + 8) == 0);
  SAMPLE_KERNEL_CALL(kNtSetEvent, PPC_LOAD_U32(kOut), kOut + 8);
  SAMPLE_CHECK(3, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut + 8) == 1);
  SAMPLE_KERNEL_CALL(kNtPulseEvent, PPC_LOAD_U32(kOut), kOut + 8);
  SAMPLE_CHECK(4, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut + 8) == 1);
  SAMPLE_KERNEL_CALL(kNtClearEvent, PPC_LOAD_U32(kOut));
  SAMPLE_CHECK(5, ctx.r3.u32 == 0);

  // The guest's own records: a synchronization event and a semaphore.
  for (uint32_t offset = 0; offset < 32; offset += 4) PPC_STORE_U32(kEvent + offset, 0);
  PPC_STORE_U8(kEvent, 1);
  SAMPLE_KERNEL_CALL(kKeSetEvent, kEvent, 1, 0);
  SAMPLE_CHECK(6, ctx.r3.u32 == 0 && PPC_LOAD_U32(kEvent + 4) == 1);
  SAMPLE_KERNEL_CALL(kKeSetEvent, kEvent, 1, 0);
  SAMPLE_CHECK(7, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kKeInitializeSemaphore, kSemaphore, 0, 2);
  SAMPLE_CHECK(8, PPC_LOAD_U8(kSemaphore) == 5 && PPC_LOAD_U32(kSemaphore + 16) == 2);
  SAMPLE_KERNEL_CALL(kKeReleaseSemaphore, kSemaphore, 1, 1, 0);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0 && PPC_LOAD_U32(kSemaphore + 4) == 1);

  // A semaphore by handle, released past its limit.
  SAMPLE_KERNEL_CALL(kNtCreateSemaphore, kOut + 4, 0, 1, 2);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtReleaseSemaphore, PPC_LOAD_U32(kOut + 4), 2, kOut + 8);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0xC0000047 && PPC_LOAD_U32(kOut + 8) == 1);

  // Several handles: the event is clear, the semaphore at 1.
  PPC_STORE_U32(kArray, PPC_LOAD_U32(kOut));
  PPC_STORE_U32(kArray + 4, PPC_LOAD_U32(kOut + 4));
  SAMPLE_KERNEL_CALL(kNtWaitForMultipleObjectsEx, 2, kArray, 0, 0, 0, kZero);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0x102);
  SAMPLE_KERNEL_CALL(kNtWaitForMultipleObjectsEx, 2, kArray, 1, 0, 0, kZero);
  SAMPLE_CHECK(13, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kNtReleaseSemaphore, PPC_LOAD_U32(kOut + 4), 1, 0);
  SAMPLE_KERNEL_CALL(kNtSetEvent, PPC_LOAD_U32(kOut), 0);
  SAMPLE_KERNEL_CALL(kNtWaitForMultipleObjectsEx, 2, kArray, 0, 0, 0, kZero);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0);
  PPC_STORE_U32(kArray + 4, 0x1234);
  SAMPLE_KERNEL_CALL(kNtWaitForMultipleObjectsEx, 2, kArray, 1, 0, 0, 0);
  SAMPLE_CHECK(15, ctx.r3.u32 == 0xC0000008);

  // Several records: the event is signalled, the semaphore at 1.
  PPC_STORE_U32(kArray, kEvent);
  PPC_STORE_U32(kArray + 4, kSemaphore);
  SAMPLE_KERNEL_CALL(kKeWaitForMultipleObjects, 2, kArray, 1, 0, 0, 0, kZero, 0);
  SAMPLE_CHECK(16, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeWaitForMultipleObjects, 2, kArray, 0, 0, 0, 0, kZero, 0);
  SAMPLE_CHECK(17, ctx.r3.u32 == 0x102);
  SAMPLE_KERNEL_CALL(kKeSetEvent, kEvent, 1, 0);
  SAMPLE_KERNEL_CALL(kKeWaitForMultipleObjects, 2, kArray, 0, 0, 0, 0, kZero, 0);
  SAMPLE_CHECK(18, ctx.r3.u32 == 0);

  // Signal and wait: the helper waits for ping and answers with pong.
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kOut + 12, 0, 1, 0);
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kOut + 16, 0, 1, 0);
  SAMPLE_KERNEL_CALL(kExCreateThread, kOut + 20, 0x10000, 0, 0, kHelper, kOut, 0);
  SAMPLE_CHECK(19, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtSignalAndWaitForSingleObjectEx, PPC_LOAD_U32(kOut + 12),
                     PPC_LOAD_U32(kOut + 16), 0, 0, 0);
  SAMPLE_CHECK(20, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kOut + 20), 0, 0, 0);
  SAMPLE_CHECK(21, ctx.r3.u32 == 0);
  for (uint32_t word = 0; word <= 20; word += 4) {
    if (word == 8) continue;
    SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kOut + word));
    SAMPLE_CHECK(22, ctx.r3.u32 == 0);
  }
  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_82130100) {
  // r3: the scenario's words; wait for ping, set pong.
  uint32_t words = ctx.r3.u32;
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(words + 12), 0, 0, 0);
  SAMPLE_KERNEL_CALL(kNtSetEvent, PPC_LOAD_U32(words + 16), 0);
  ctx.r3.u64 = 0;
}
