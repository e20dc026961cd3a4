// The indirect-call dispatcher. It is written in assembly so that it never keeps a frame in
// any build: one alignment test, one range compare (two compares folded into one unsigned
// one), one table load and a tail jump with the caller's ctx and base still in place.
// It starts on a 32-byte boundary, so that its whole path up to the tail jump (30 bytes) lies in
// one fetch window whatever the code around it, and has no indirect-branch marker (it is only
// ever called directly).

#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_code.h"

extern "C" [[noreturn]] void cpu_CallIndirectFailed(PPCContext& ctx, uint8_t* base,
                                                    uint32_t target) {
  std::fprintf(stderr,
               "[cpu] indirect call to %08X, which is not a recompiled function (lr=%08X "
               "r3=%08X r4=%08X)\n",
               target, static_cast<uint32_t>(ctx.lr), ctx.r3.u32, ctx.r4.u32);
  std::fflush(stderr);
  std::abort();
}

// rdi = ctx, rsi = base, edx = target. d = target − 0x82110000 (0x7DEF0000 is −0x82110000
// in 32-bit arithmetic); rotating it right by 2 gives the slot index and moves a misalignment
// into the top bits, so one unsigned compare checks range and alignment together. The slot of
// index i is base + 0x830D0000 + 8 i = base + 8 (i + 0x1061A000).
static_assert(cpu::kGuestCodeBegin == 0x82110000 && cpu::kGuestCodeEnd == 0x82B35A64);
static_assert((cpu::kGuestCodeEnd - cpu::kGuestCodeBegin) / 4 - 1 == 0x289698);
static_assert(cpu::FunctionSlotAddress(cpu::kGuestCodeBegin) == 0x1061A000u * 8);
asm(R"(
  .text
  .globl CallIndirect
  .type CallIndirect, @function
  .p2align 5
CallIndirect:
  .cfi_startproc
  leal 0x7DEF0000(%rdx), %eax
  rorl $2, %eax
  cmpl $0x289698, %eax
  ja 1f
  addl $0x1061A000, %eax
  movq (%rsi,%rax,8), %rax
  testq %rax, %rax
  jz 1f
  jmp *%rax
1:
  jmp cpu_CallIndirectFailed@PLT
  .cfi_endproc
  .size CallIndirect, .-CallIndirect
)");
