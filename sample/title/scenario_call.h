#pragma once
// One import call of a scenario with its arguments in r3 upward, as generated code makes it;
// the answer is r3's low word.

#include <initializer_list>

#include "sample/title/scenarios.h"

namespace sample {

// How many 1 ms waits a scene gives the command processor to take its packets or the GPU to
// answer: at least a minute. A first frame's pipelines on a software GPU of a machine busy with
// other runs take seconds; a renderer that never answers still ends the scene with its failed
// step well before the test's own safety stops the program.
inline constexpr int kGpuWaitSteps = 60000;

inline uint32_t CallImport(PPCContext& ctx, uint8_t* base, Import import, uint32_t return_address,
                           std::initializer_list<uint32_t> arguments) {
  PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  unsigned index = 0;
  for (uint32_t argument : arguments) registers[index++]->u64 = argument;
  ctx.r11.u64 = PPC_LOAD_U32(SlotOf(import));
  ctx.ctr.u64 = ctx.r11.u64;
  ctx.lr = return_address;
  CallIndirect(ctx, base, ctx.ctr.u32);
  return ctx.r3.u32;
}

}  // namespace sample
