#pragma once
// Calls an import entry as the game does, with its arguments in r3 upward, and reads and
// writes big-endian guest words. An import without a result leaves r3 as its first argument.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/cpu/ppc_context.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"

namespace test_support {

// The same on a record of the caller's (a guest thread's r13 tag, a guest context).
inline uint32_t CallImportWith(PPCFunc* entry, std::initializer_list<uint32_t> arguments,
                               PPCContext& ctx) {
  PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  unsigned index = 0;
  for (uint32_t argument : arguments) registers[index++]->u64 = argument;
  entry(ctx, kernel::g_guest_memory.base);
  return ctx.r3.u32;
}

inline uint32_t CallImport(PPCFunc* entry, std::initializer_list<uint32_t> arguments) {
  PPCContext ctx{};
  return CallImportWith(entry, arguments, ctx);
}

// A zeroed block of the guest arena: its guest address.
inline uint32_t GuestScratch(size_t size) { return kernel::ArenaAllocate(size, 16); }

inline uint32_t GuestWord(uint32_t address) { return kernel::LoadBig32(kernel::HostAddress(address)); }
inline void SetGuestWord(uint32_t address, uint32_t value) {
  kernel::StoreBig32(kernel::HostAddress(address), value);
}

}  // namespace test_support
