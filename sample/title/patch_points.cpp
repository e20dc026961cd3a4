// The sample's guest functions at the game's patch addresses (see patch_points.h).

#include "sample/title/patch_points.h"

#include <bit>

#include "patches/hooks.h"

namespace {
// A caller's prologue, call and epilogue: lr saved below the caller's frame, a new frame
// chained back to it, the call returning to `return_to`.
template <PPCFunc* Callee>
void CallWithFrame(PPCContext& ctx, uint8_t* base, uint32_t return_to) {
  // The saved lr must go 8 bytes below the old r1, before r1 moves; it then sits at 0x78 in the
  // new frame, whose first word links back to the caller's. From sub_821B0000 on, three such
  // frames leave r1 0x180 bytes lower when the matrix function runs.
  PPC_STORE_U32(ctx.r1.u32 - 8, static_cast<uint32_t>(ctx.lr));  // mflr r12; stw r12,-8(r1)
  const uint32_t caller_frame = ctx.r1.u32;
  ctx.r1.u64 = caller_frame - sample::kMatrixCallerFrame;        // stwu r1,-0x80(r1)
  PPC_STORE_U32(ctx.r1.u32, caller_frame);
  // A plain C++ call sets no lr, so the address a guest call would leave there is set by hand.
  ctx.lr = return_to;
  Callee(ctx, base);
  ctx.r1.u64 = caller_frame;
  ctx.lr = PPC_LOAD_U32(caller_frame - 8);
}
}  // namespace

// None of the three callers touches r3, so the matrix address passed here reaches sub_824F0418
// unchanged.
PPC_FUNC_IMPL(sub_821B0000) { CallWithFrame<sub_821B0100>(ctx, base, 0x821B0010); }
PPC_FUNC_IMPL(sub_821B0100) { CallWithFrame<sub_821B0200>(ctx, base, 0x821B0110); }
PPC_FUNC_IMPL(sub_821B0200) { CallWithFrame<sub_824F0418>(ctx, base, 0x821B0210); }

PPC_FUNC_IMPL(sub_8216DB60) {
  // The copy runs upwards, so a destination that starts inside the source's 64 bytes would pick up
  // bytes already overwritten.
  for (uint32_t offset = 0; offset < 64; offset += 8)
    PPC_STORE_U64(ctx.r3.u32 + offset, PPC_LOAD_U64(ctx.r4.u32 + offset));
}

PPC_FUNC_IMPL(sub_822CEA60) {
  ctx.r7.u64 = ctx.r3.u32;
  const uint32_t view = PPC_LOAD_U32(ctx.r7.u32 + 8);
  // Table entries are 480 bytes apart: view 2's pointer is at 0x82C723A0 + 960 = 0x82C72760. A
  // null target still goes through the hook, as a size of 0 x 0.
  const uint32_t target = PPC_LOAD_U32(0x82C723A0 + 480 * view);
  ctx.f5.f64 = target != 0 ? PPC_LOAD_U32(target + 16) : 0;
  ctx.f11.f64 = target != 0 ? PPC_LOAD_U32(target + 20) : 0;
  patches::WidenViewTarget(&ctx.r7.u64, &ctx.f5.f64, &ctx.f11.f64);
  PPC_STORE_U32(sample::kViewTargetSize, static_cast<uint32_t>(ctx.f5.f64));  // fctiwz
  PPC_STORE_U32(sample::kViewTargetSize + 4, static_cast<uint32_t>(ctx.f11.f64));
}

PPC_FUNC_IMPL(sub_82453158) {
  ctx.r3.u64 = PPC_LOAD_U32(sample::kWorldStepSource);
  patches::SnapWorldStep(&ctx.r3.u64);
  ctx.lr = 0x824532A8;
  sub_821AC400(ctx, base);
}

PPC_FUNC_IMPL(sub_824680C8) {
  PPC_STORE_U32(sample::kFrameStepRuns, PPC_LOAD_U32(sample::kFrameStepRuns) + 1);
}

namespace {
// All five sites share this one counter, so it gives their total and not which of them ran. The
// load and store macros use base by name.
void CountSplitSite(uint8_t* base) {
  PPC_STORE_U32(sample::kSplitSiteRuns, PPC_LOAD_U32(sample::kSplitSiteRuns) + 1);
}
}  // namespace

PPC_FUNC_IMPL(sub_82469318) {
  CountSplitSite(base);
  patches::SplitScreenHookA();
}

PPC_FUNC_IMPL(sub_82469390) {
  CountSplitSite(base);
  // The only site here that calls hook B; the other four call hook A.
  patches::SplitScreenHookB();
}

PPC_FUNC_IMPL(sub_824EDFE0) {
  CountSplitSite(base);
  patches::SplitScreenHookA();
}

PPC_FUNC_IMPL(sub_824EF608) {
  CountSplitSite(base);
  patches::SplitScreenHookA();
}

PPC_FUNC_IMPL(sub_824EF700) {
  CountSplitSite(base);
  patches::SplitScreenHookA();
}

namespace {
float LoadFloat(uint8_t* base, uint32_t address) { return std::bit_cast<float>(PPC_LOAD_U32(address)); }
// The value is rounded to single precision first; storing the double's own bits would need 8
// bytes.
void StoreFloat(uint8_t* base, uint32_t address, double value) {
  PPC_STORE_U32(address, std::bit_cast<uint32_t>(static_cast<float>(value)));  // stfs
}
}  // namespace

PPC_FUNC_IMPL(sub_824F0418) {
  if (ctx.r3.u32 == 0) return;  // no matrix
  // Source rows are packed 16 bytes apart and destination rows 32, so row 1, column 2 goes from +
  // 24 to + 40. The upper 16 bytes of each destination row keep what they held.
  for (uint32_t row = 0; row < 4; ++row)
    for (uint32_t col = 0; col < 4; ++col)
      PPC_STORE_U32(ctx.r3.u32 + 32 * row + 4 * col, PPC_LOAD_U32(sample::kMatrixSource + 16 * row + 4 * col));
  ctx.r3.u64 = 0;
}

PPC_FUNC_IMPL(sub_82505248) {
  StoreFloat(base, sample::kViewport, ctx.f1.f64);
  StoreFloat(base, sample::kViewport + 4, ctx.f2.f64);
  StoreFloat(base, sample::kViewport + 8, ctx.f3.f64);
  StoreFloat(base, sample::kViewport + 12, ctx.f4.f64);
}

PPC_FUNC_IMPL(sub_8250AC68) {
  ctx.f13.f64 = LoadFloat(base, sample::kFrontEndScales);
  ctx.f0.f64 = LoadFloat(base, sample::kFrontEndScales + 4);
  patches::ScaleFrontEndMatrix(&ctx.f13.f64, &ctx.f0.f64);
  StoreFloat(base, sample::kFrontEndScaled, ctx.f13.f64);
  StoreFloat(base, sample::kFrontEndScaled + 4, ctx.f0.f64);
}

PPC_FUNC_IMPL(sub_82529BE0) {
  ctx.f0.f64 = ctx.f1.f64;
  if (ctx.f0.f64 < sample::kFrameTimeThreshold) {
    ctx.r11.u64 = 0;
    patches::ClearVblankCount();
  } else {
    // The cast drops the fraction: 0.033 s gives 1.98 and so 1. The hook then gets both the count
    // and the time, and the count is stored only after it has run.
    ctx.r11.u64 = static_cast<uint64_t>(static_cast<int64_t>(ctx.f0.f64 * 60.0));  // fctiwz
    patches::SnapVblankCount(&ctx.r11.u64, &ctx.f0.f64);
  }
  PPC_STORE_U32(sample::kFrameCount, ctx.r11.u32);
}

PPC_FUNC_IMPL(sub_826CDBD0) {
  PPC_STORE_U32(sample::kMixerDrops, PPC_LOAD_U32(sample::kMixerDrops) + 1);
}

PPC_FUNC_IMPL(sub_826DBBB0) {
  // KeWaitForSingleObject(the game's event, executive, kernel mode, not alertable, the
  // time-out): the event is never signalled, so this times out.
  ctx.r3.u64 = sample::kGameWaitEvent;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  // r7 takes the address of the 8-byte time-out, not its value.
  ctx.r7.u64 = sample::kGameWaitTimeout;
  SAMPLE_CALL_IMPORT(kKeWaitForSingleObject, 0x826DBBD0);
}

PPC_FUNC_IMPL(sub_826E0088) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t x = PPC_LOAD_U32(device);
  if (x == 0) {  // no fence yet
    ctx.r3.u64 = 0;
    return;
  }
  // Two loads: X + 0x2A10 holds the counter's address, not the counter.
  const uint32_t counter = PPC_LOAD_U32(PPC_LOAD_U32(x + 0x2A10));
  const uint32_t issued = PPC_LOAD_U32(x + 0x2A1C);
  PPC_STORE_U32(device + 8, counter);
  // The signed difference keeps the order right when the counter wraps: counter 2 against issued
  // 0xFFFFFFFE gives 4, so reached, while 5 against 7 gives -2. It holds while the two are less
  // than 2^31 apart.
  ctx.r3.u64 = static_cast<int32_t>(counter - issued) >= 0 ? 1 : 0;
}

PPC_FUNC_IMPL(sub_826E31B0) {
  const uint32_t device = PPC_LOAD_U32(0x82000988);
  if (device == 0) return;
  PPC_STORE_U32(device + 0x3F34, PPC_LOAD_U32(device + 0x3F34) + PPC_LOAD_U32(sample::kPresentVblanks));
}

PPC_FUNC_IMPL(sub_827C9E58) {
  PPC_STORE_U32(sample::kMovieFramesDecoded, PPC_LOAD_U32(sample::kMovieFramesDecoded) + 1);
}
