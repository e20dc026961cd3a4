#pragma once
// What the kernel scenarios share: arguments in r3 upward and a call through the import's
// slot, as generated code makes it.

#include <initializer_list>

#include "sample/title/scenarios.h"

namespace sample {

inline void SetArguments(PPCContext& ctx, std::initializer_list<uint32_t> arguments) {
  PPCRegister* registers[8] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6,
                               &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  unsigned i = 0;
  for (uint32_t argument : arguments) registers[i++]->u64 = argument;
}

// Guest data of the kernel scenarios, past what the first scenarios use.
inline constexpr uint32_t kKernelScratch = kScratch + 0x1000;

}  // namespace sample

// Calls an import with the arguments given; the result is in ctx.r3.
#define SAMPLE_KERNEL_CALL(import, ...)                  \
  do {                                                   \
    ::sample::SetArguments(ctx, {__VA_ARGS__});          \
    SAMPLE_CALL_IMPORT(import, 0x82130000);              \
  } while (0)
