// Scenarios "badcall" and "nullwrite": the two ways generated code ends the run as a crash.
// "badcall" calls through ctr to 0x82150000, an address inside the indirect-call table's
// range that has no function (the entry of "nofunc"): the dispatcher's line, then abort.
// "nullwrite" stores to guest address 0, the inaccessible first page, which is no page of the
// write guard.

#include "sample/title/scenarios.h"

namespace {

constexpr uint32_t kNoFunction = 0x82150000;

}  // namespace

PPC_FUNC_IMPL(sub_82160000) {
  ctx.r11.u64 = kNoFunction;
  ctx.ctr.u64 = ctx.r11.u64;
  ctx.lr = 0x82160010;
  CallIndirect(ctx, base, ctx.ctr.u32);
  ctx.r3.u64 = 1;  // never reached
}

PPC_FUNC_IMPL(sub_82160100) {
  ctx.r11.u64 = 0;
  PPC_STORE_U32(ctx.r11.u32, 0x4E554C4Cu);
  ctx.r3.u64 = 1;  // never reached
}
