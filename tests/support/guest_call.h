#pragma once
// Calling kernel imports from tests as generated code does: arguments in r3 upward, the
// entry through its typed-function body, the result read from r3; and scratch records in
// guest memory.
#include <cstdint>
#include <initializer_list>

#include "runtime/cpu/ppc_context.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"

namespace test_support {

// Puts up to eight arguments in r3-r10 of `ctx`, calls `entry` and returns the low 32 bits
// of r3.
inline uint32_t CallImport(PPCFunc* entry, std::initializer_list<uint32_t> arguments,
                           PPCContext& ctx) {
  PPCRegister* registers[8] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6,
                               &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  unsigned i = 0;
  for (uint32_t argument : arguments) registers[i++]->u64 = argument;
  entry(ctx, kernel::g_guest_memory.base);
  return ctx.r3.u32;
}

inline uint32_t CallImport(PPCFunc* entry, std::initializer_list<uint32_t> arguments) {
  PPCContext ctx{};
  return CallImport(entry, arguments, ctx);
}

// A zeroed block of the guest arena: its guest address.
inline uint32_t GuestScratch(size_t size) { return kernel::ArenaAllocate(size, 16); }

inline uint32_t Word(uint32_t guest) { return kernel::LoadBig32(kernel::HostAddress(guest)); }
inline void SetWord(uint32_t guest, uint32_t value) {
  kernel::StoreBig32(kernel::HostAddress(guest), value);
}

}  // namespace test_support
