// Scenario "stub": calls an import the runtime doesn't implement. Its stub reports the call
// and ends the run, unless DFMNW_STUB_CONTINUE lets it return 0.

#include "sample/title/scenarios.h"

PPC_FUNC_IMPL(sub_82122000) {
  ctx.r3.u64 = 0x1234;
  SAMPLE_CALL_IMPORT(kKeEnableFpuExceptions, 0x82122010);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  ctx.r3.u64 = 0;
done:;
}
