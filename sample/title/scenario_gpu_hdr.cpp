// Scene "gpu_hdr": the resolve stream's two HDR layouts, 40 frames each. Frames 1-40 draw colours
// k / 255 into a 16-bit float target (guest format 7) and resolve it into the tiled front
// buffer as format 6 at the front buffer's pitch with a copy height of 720, so that with the
// scene's float copies on, the resolves keep a float copy of the front buffer; from frame 41
// an 8-bit target is resolved into the same front buffer. Returns 0, else the number of the
// failed step.

#include "sample/title/gpu_resolve_scene.h"
#include "sample/title/scenarios.h"

PPC_FUNC_IMPL(sub_821F6000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed =
      sample::gpu_resolve::RunResolveScene(ctx, base, 0x821F6000, sample::gpu_resolve::HdrLayouts(), 40);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
