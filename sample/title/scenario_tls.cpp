// Scenario "tls": slot indices handed out, values per thread, a freed index handed out
// again with its old value, and indices that aren't allocated.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kSeen = sample::kKernelScratch;        // the other thread's three reads
constexpr uint32_t kHandle = sample::kKernelScratch + 0x10;
constexpr uint32_t kReader = 0x82133100;

}  // namespace

PPC_FUNC_IMPL(sub_82133000) {
  SAMPLE_KERNEL_CALL(kKeTlsAlloc);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeTlsAlloc);
  SAMPLE_CHECK(2, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kKeTlsSetValue, 0, 0x1111);
  SAMPLE_CHECK(3, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kKeTlsSetValue, 1, 0x2222);

  // Another thread sees its own values: 0 where it never wrote.
  SAMPLE_KERNEL_CALL(kExCreateThread, kHandle, 0x10000, 0, 0, kReader, kSeen, 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kHandle), 0, 0, 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandle));
  SAMPLE_CHECK(4, PPC_LOAD_U32(kSeen) == 0 && PPC_LOAD_U32(kSeen + 4) == 0x3333 &&
                      PPC_LOAD_U32(kSeen + 8) == 0);
  SAMPLE_KERNEL_CALL(kKeTlsGetValue, 0);
  SAMPLE_CHECK(5, ctx.r3.u32 == 0x1111);

  // Freed and handed out again: the old value is still there.
  SAMPLE_KERNEL_CALL(kKeTlsFree, 0);
  SAMPLE_CHECK(6, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kKeTlsAlloc);
  SAMPLE_CHECK(7, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeTlsGetValue, 0);
  SAMPLE_CHECK(8, ctx.r3.u32 == 0x1111);

  // A second free is refused, so the next two allocations differ.
  SAMPLE_KERNEL_CALL(kKeTlsFree, 1);
  SAMPLE_CHECK(9, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kKeTlsFree, 1);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeTlsAlloc);
  SAMPLE_CHECK(11, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kKeTlsAlloc);
  SAMPLE_CHECK(12, ctx.r3.u32 == 2);

  // Indices never handed out: read 0, store nothing.
  SAMPLE_KERNEL_CALL(kKeTlsSetValue, 0xFFFFFFFF, 5);
  SAMPLE_CHECK(13, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeTlsGetValue, 0xFFFFFFFF);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kKeTlsFree, 1000);
  SAMPLE_CHECK(15, ctx.r3.u32 == 0);
  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_82133100) {
  uint32_t seen = ctx.r3.u32;
  SAMPLE_KERNEL_CALL(kKeTlsGetValue, 0);
  PPC_STORE_U32(seen, ctx.r3.u32);
  SAMPLE_KERNEL_CALL(kKeTlsSetValue, 0, 0x3333);
  SAMPLE_KERNEL_CALL(kKeTlsGetValue, 0);
  PPC_STORE_U32(seen + 4, ctx.r3.u32);
  SAMPLE_KERNEL_CALL(kKeTlsGetValue, 1);
  PPC_STORE_U32(seen + 8, ctx.r3.u32);
  ctx.r3.u64 = 0;
}
