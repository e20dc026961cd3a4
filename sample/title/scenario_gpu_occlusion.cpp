// Scene "gpu_occlusion": 130 frames, each with Z-pass-done brackets the guest checks itself: a
// 100x100 quad on a one-sample surface (10,000 samples), the same on a 4-sample surface
// (40,000), a quad half outside its viewport (the 160x100 inside it), an END without a BEGIN
// (0), and a BEGIN left open at the swap whose END comes in the next frame (0). A marker word
// lies in each END's block before the frame is read; the guest waits (a minute at most, a safety
// net) until each block changed and checks the count at 0x00 and 0x10, little-endian, and the
// zero words. Each frame ends with the whole picture painted green while every check so far
// passed, red after a failure. Returns the number of the first failed check, 0 when all passed.
//
// Scene "gpu_long": the same for 650 frames, each swapped after the next vertical blank (the
// graphics interrupt's callback counts them), so that its frames follow the guest's 60 Hz
// whatever the machine's speed; the renderer's frame-600 work comes in the run.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kMarker = 0x5A5A5A5A;
constexpr uint32_t kVblankCallback = 0x821EE100;
constexpr uint32_t kVblanks = sample::gpu_scene::kData + 0x40;  // counted by the callback

// The 64-byte report blocks: BEGIN at +0x20, END at +0.
enum Block : uint32_t { kOneSample, kFourSamples, kHalfOutside, kLoneEnd, kOpenAtSwap, kBlocks };
constexpr uint32_t kExpected[kBlocks] = {10000, 40000, 16000, 0, 0};

uint32_t Little(const uint8_t* base, uint32_t address) {
  const uint8_t* p = base + address;
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// Waits (`kGpuWaitSteps` at most) for the vertical blank after the one last seen.
bool NextVblank(PPCContext& ctx, uint8_t* base, uint32_t& seen) {
  for (int k = 0; k < sample::kGpuWaitSteps && PPC_LOAD_U32(kVblanks) == seen; ++k) Wait1Ms(ctx, base);
  const uint32_t now = PPC_LOAD_U32(kVblanks);
  const bool came = now != seen;
  seen = now;
  return came;
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base, uint32_t frames, bool paced) {
  if (paced) {
    PPC_STORE_U32(kVblanks, 0);
    sample::CallImport(ctx, base, sample::kVdSetGraphicsInterruptCallback, 0x821EE010, {kVblankCallback, 0});
  }
  uint32_t seenVblank = 0;
  Ring ring;
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t blocks = Allocate(ctx, base, 0x1000, 0x1000);
  if (!ring.Start(ctx, base) || vertices == 0 || blocks == 0) return 1;
  const auto end = [&](uint32_t b) { return blocks + 64 * b; };
  uint32_t failed = 0;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(0);
    if (frame == 0) f.Shaders();
    // Last frame's open bracket ends here, after the swap dropped it.
    if (frame > 0) f.Report(end(kOpenAtSwap));
    f.Report(end(kOneSample) + 0x20);
    f.Quad(base, 0, X(100), Y(100), X(200), Y(200));
    f.Report(end(kOneSample));
    f.State(2);
    f.Report(end(kFourSamples) + 0x20);
    f.Quad(base, 1, X(100), Y(100), X(200), Y(200));
    f.Report(end(kFourSamples));
    f.State(0);
    f.Viewport(320, 320);  // guest pixels 0..640 across: the quad's 480..800 is half outside
    f.Report(end(kHalfOutside) + 0x20);
    f.Quad(base, 2, 0.5f, Y(100), 1.5f, Y(200));
    f.Report(end(kHalfOutside));
    f.Report(end(kLoneEnd));
    for (uint32_t b = 0; b < kBlocks; ++b)
      if (b != kOpenAtSwap || frame > 0) PPC_STORE_U32(end(b), kMarker);
    if (!ring.Run(ctx, base, words)) return failed != 0 ? failed : 2;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      if (b == kOpenAtSwap && frame == 0) continue;
      for (int k = 0; k < sample::kGpuWaitSteps && PPC_LOAD_U32(end(b)) == kMarker; ++k) Wait1Ms(ctx, base);
      const uint32_t check = 10 + 10 * b;
      if (failed == 0 && PPC_LOAD_U32(end(b)) == kMarker) failed = check;
      if (failed == 0 && (Little(base, end(b)) != kExpected[b] || Little(base, end(b) + 0x10) != kExpected[b]))
        failed = check + 1;
      for (const uint32_t zero : {4u, 8u, 12u, 0x14u, 0x18u, 0x1Cu})
        if (failed == 0 && Little(base, end(b) + zero) != 0) failed = check + 2;
    }
    std::vector<uint32_t> paint;
    Frame p(paint, vertices);
    p.State(0);
    p.Colour(failed == 0 ? 0.0f : 1.0f, failed == 0 ? 1.0f : 0.0f, 0.0f);
    p.Quad(base, 3, -1, 1, 1, -1);
    p.ResolveToFront(base, 4, ring.front);
    p.Report(end(kOpenAtSwap) + 0x20);  // left open at the swap
    if (!ring.Run(ctx, base, paint)) return failed != 0 ? failed : 2;
    if (paced && !NextVblank(ctx, base, seenVblank)) return failed != 0 ? failed : 4;
    if (!ring.Swap(ctx, base)) return failed != 0 ? failed : 3;
  }
  return failed;
}

}  // namespace

PPC_FUNC_IMPL(sub_821EC000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base, sample::gpu_scene::SceneFrames(130), false);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}

PPC_FUNC_IMPL(sub_821EE000) {
  ctx.r1.u64 -= 0x100;
  const uint32_t failed = RunScene(ctx, base, 650, true);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}

// The graphics interrupt's callback: one more vertical blank.
PPC_FUNC_IMPL(sub_821EE100) { PPC_STORE_U32(kVblanks, PPC_LOAD_U32(kVblanks) + 1); }
