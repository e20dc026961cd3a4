// The sample title's guest functions. Each reads like the recompiler's output: registers in
// the record, guest memory big-endian through `base`, lr written before every call, and
// indirect calls through ctr and CallIndirect.

#include "sample/title/title.h"

PPC_FUNC_IMPL(sub_82110000) {
  // li r5,0; cmpwi cr6,r4,0; beq cr6,done
  ctx.r5.u64 = 0;
  ctx.cr6.lt = ctx.r4.s32 < 0;
  ctx.cr6.gt = ctx.r4.s32 > 0;
  ctx.cr6.eq = ctx.r4.s32 == 0;
  ctx.cr6.so = ctx.xer.so;
  while (!ctx.cr6.eq) {
    // lwz r6,0(r3); add r5,r5,r6; addi r3,r3,4; addic. r4,r4,-1; bne loop
    ctx.r6.u64 = PPC_LOAD_U32(ctx.r3.u32);
    ctx.r5.u64 = static_cast<uint32_t>(ctx.r5.u32 + ctx.r6.u32);
    ctx.r3.u64 = static_cast<uint32_t>(ctx.r3.u32 + 4);
    ctx.r4.s64 = ctx.r4.s32 - 1;
    ctx.cr6.eq = ctx.r4.s32 == 0;
  }
  // mr r3,r5; blr
  ctx.r3.u64 = ctx.r5.u64;
}

PPC_FUNC_IMPL(sub_82110040) {
  // slwi r3,r3,1; blr
  ctx.r3.u64 = static_cast<uint32_t>(ctx.r3.u32 << 1);
}

PPC_FUNC_IMPL(sub_82110060) {
  // mflr r12; stw r12,-8(r1); stwu r1,-96(r1)
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 - 96, ctx.r1.u32);
  ctx.r1.u64 = static_cast<uint32_t>(ctx.r1.u32 - 96);
  // mtctr r3; mr r3,r4; bctrl
  ctx.ctr.u64 = ctx.r3.u64;
  ctx.r3.u64 = ctx.r4.u64;
  ctx.lr = 0x82110078;
  CallIndirect(ctx, base, ctx.ctr.u32);
  // addi r1,r1,96; lwz r12,-8(r1); mtlr r12; blr
  ctx.r1.u64 = static_cast<uint32_t>(ctx.r1.u32 + 96);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

PPC_FUNC_IMPL(sub_82110100) {
  // mflr r12; stw r12,-8(r1); stwu r1,-96(r1)
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 - 96, ctx.r1.u32);
  ctx.r1.u64 = static_cast<uint32_t>(ctx.r1.u32 - 96);
  // bl sub_82110040; bl sub_82110040
  ctx.lr = 0x82110110;
  sub_82110040(ctx, base);
  ctx.lr = 0x82110114;
  sub_82110040(ctx, base);
  // addi r1,r1,96; lwz r12,-8(r1); mtlr r12; blr
  ctx.r1.u64 = static_cast<uint32_t>(ctx.r1.u32 + 96);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

PPC_FUNC_IMPL(sub_82110140) {
  // lwz r5,0(r3); stw r4,0(r3); mr r3,r5; blr
  ctx.r5.u64 = PPC_LOAD_U32(ctx.r3.u32);
  PPC_STORE_U32(ctx.r3.u32, ctx.r4.u32);
  ctx.r3.u64 = ctx.r5.u64;
}
