// Scenario "quit": a game that never ends by itself. The entry starts one companion thread
// and both wait in 10 ms time-outs on their own thread objects until the process is told to
// quit.

#include "sample/title/scenarios.h"

namespace {

constexpr uint32_t kHandle = sample::kScratch + 0x200;
constexpr uint32_t kTimeout = sample::kScratch + 0x208;
constexpr uint32_t kCompanion = 0x82123100;

}  // namespace

PPC_FUNC_IMPL(sub_82123000) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-100000ll));  // 10 ms, relative
  ctx.r3.u64 = kHandle;
  ctx.r4.u64 = 0x10000;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kCompanion;
  ctx.r8.u64 = 0;
  ctx.r9.u64 = 0;
  SAMPLE_CALL_IMPORT(kExCreateThread, 0x82123010);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  for (;;) {
    ctx.r3.u64 = 0xFFFFFFFE;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = kTimeout;
    SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x82123020);
    SAMPLE_CHECK(2, ctx.r3.u32 == 0x102);
  }
done:;
}

PPC_FUNC_IMPL(sub_82123100) {
  for (;;) {
    ctx.r3.u64 = 0xFFFFFFFE;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = kTimeout;
    SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x82123110);
    if (ctx.r3.u32 != 0x102) break;
  }
  ctx.r3.u64 = 1;
}
