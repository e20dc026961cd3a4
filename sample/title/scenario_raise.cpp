// Scenario "raise": an exception other than thread naming ends the run (exit code 3).

#include "sample/title/scenario_call.h"

namespace {
constexpr uint32_t kRecord = sample::kScratch + 0x1000;
}

PPC_FUNC_IMPL(sub_82142000) {
  PPC_STORE_U32(kRecord + 0, 0xC0000005);
  PPC_STORE_U32(kRecord + 4, 1);
  PPC_STORE_U32(kRecord + 8, 0);
  PPC_STORE_U32(kRecord + 12, 0x82142000);
  PPC_STORE_U32(kRecord + 16, 2);
  PPC_STORE_U32(kRecord + 20, 0);
  PPC_STORE_U32(kRecord + 24, 0x00001234);
  sample::CallImport(ctx, base, sample::kRtlRaiseException, 0x82142010, {kRecord});
  // Never reached: the import doesn't return.
  ctx.r3.u64 = 1;
}
