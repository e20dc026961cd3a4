// Scenario "threads": three guest threads started through ExCreateThread, waited for and
// closed; the waits for one object on handles and on a guest event record.

#include "sample/title/scenarios.h"

namespace {

constexpr uint32_t kThreads = 3;
constexpr uint32_t kHandles = sample::kScratch + 0x100;   // 3 handles
constexpr uint32_t kIds = sample::kScratch + 0x110;       // 3 thread ids
constexpr uint32_t kResults = sample::kScratch + 0x120;   // 3 x {processor, id, r3}
constexpr uint32_t kTimeout = sample::kScratch + 0x160;   // a zero time-out
constexpr uint32_t kEvent = sample::kScratch + 0x170;     // a guest event record
constexpr uint32_t kSection = sample::kScratch + 0x190;   // a critical section record
constexpr uint32_t kBody = 0x82121100;

}  // namespace

PPC_FUNC_IMPL(sub_82121000) {
  for (uint32_t i = 0; i < kThreads; ++i) {
    PPC_STORE_U32(kResults + 16 * i + 0, 0xFFFFFFFF);
    PPC_STORE_U32(kResults + 16 * i + 4, 0);
    PPC_STORE_U32(kResults + 16 * i + 8, 0);
  }
  // ExCreateThread(&handle, stack, &id, no system routine, body, &result, flags): the
  // second thread asks for processor 2.
  for (uint32_t i = 0; i < kThreads; ++i) {
    ctx.r3.u64 = kHandles + 4 * i;
    ctx.r4.u64 = 0x10000;
    ctx.r5.u64 = kIds + 4 * i;
    ctx.r6.u64 = 0;
    ctx.r7.u64 = kBody;
    ctx.r8.u64 = kResults + 16 * i;
    ctx.r9.u64 = i == 1 ? 0x04000000 : 0;
    SAMPLE_CALL_IMPORT(kExCreateThread, 0x82121010);
    SAMPLE_CHECK(1, ctx.r3.u32 == 0);
    SAMPLE_CHECK(2, (PPC_LOAD_U32(kHandles + 4 * i) & 0x80000000) != 0);
    SAMPLE_CHECK(3, PPC_LOAD_U32(kIds + 4 * i) != 0);
  }
  SAMPLE_CHECK(4, PPC_LOAD_U32(kIds) != PPC_LOAD_U32(kIds + 4) &&
                      PPC_LOAD_U32(kIds + 4) != PPC_LOAD_U32(kIds + 8));

  // Wait for each (no time-out), read what it recorded, close its handle.
  for (uint32_t i = 0; i < kThreads; ++i) {
    ctx.r3.u64 = PPC_LOAD_U32(kHandles + 4 * i);
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = 0;
    SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x82121020);
    SAMPLE_CHECK(5, ctx.r3.u32 == 0);
    SAMPLE_CHECK(6, PPC_LOAD_U32(kResults + 16 * i) == (i == 1 ? 2u : 0u));
    SAMPLE_CHECK(7, PPC_LOAD_U32(kResults + 16 * i + 4) == PPC_LOAD_U32(kIds + 4 * i));
    SAMPLE_CHECK(8, PPC_LOAD_U32(kResults + 16 * i + 8) == kResults + 16 * i);
    ctx.r3.u64 = PPC_LOAD_U32(kHandles + 4 * i);
    SAMPLE_CALL_IMPORT(kNtClose, 0x82121030);
    SAMPLE_CHECK(9, ctx.r3.u32 == 0);
  }

  // The invalid handle closes with 0xFFFFFFFF; the calling thread's own object never
  // signals while it runs, so a zero time-out times out.
  ctx.r3.u64 = 0xFFFFFFFF;
  SAMPLE_CALL_IMPORT(kNtClose, 0x82121040);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0xFFFFFFFF);
  PPC_STORE_U64(kTimeout, 0);
  ctx.r3.u64 = 0xFFFFFFFE;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = kTimeout;
  SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x82121050);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0x102);
  ctx.r3.u64 = 0x1234;
  ctx.r6.u64 = kTimeout;
  SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x82121060);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0xC0000008);

  // A signalled notification event of the guest's own: type 0, signal state 1.
  for (uint32_t offset = 0; offset < 16; offset += 4) PPC_STORE_U32(kEvent + offset, 0);
  PPC_STORE_U32(kEvent + 4, 1);
  ctx.r3.u64 = kEvent;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kTimeout;
  SAMPLE_CALL_IMPORT(kKeWaitForSingleObject, 0x82121070);
  SAMPLE_CHECK(13, ctx.r3.u32 == 0);

  // A critical section record made ready.
  PPC_STORE_U32(kSection + 16, 0x12345678);
  ctx.r3.u64 = kSection;
  SAMPLE_CALL_IMPORT(kRtlInitializeCriticalSection, 0x82121080);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0 && PPC_LOAD_U32(kSection + 16) == 0xFFFFFFFF &&
                       PPC_LOAD_U32(kSection + 20) == 0);

  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_82121100) {
  // r3: the thread's result record. Its processor number and its id, from the kernel
  // block at r13, and its own argument.
  PPC_STORE_U32(ctx.r3.u32 + 0, PPC_LOAD_U8(ctx.r13.u32 + 0x10C));
  PPC_STORE_U32(ctx.r3.u32 + 4, PPC_LOAD_U32(ctx.r13.u32 + 0xCFC));
  PPC_STORE_U32(ctx.r3.u32 + 8, ctx.r3.u32);
  ctx.r3.u64 = 0;
}
