// Scenario "patches_views": 60 world steps of one refresh each, with a car update after each
// that writes the car's newest trail entry; then a movie of 20 frames, the view target, the
// front-end matrix, the matrix function through its three callers and the viewport. It checks
// that from the fifth frame on the ring's older slots hold the frames two and four before
// (the game alone would leave one and two), and that at scale 1 the viewport is unchanged.

#include <bit>

#include "sample/title/patch_points.h"

namespace {

constexpr uint32_t kSteps = 60;
constexpr uint32_t kOneRefresh = 1'092'267;  // 16.16 ms
constexpr uint32_t kCar = sample::kScratch + 0x8000;
constexpr uint32_t kEntry = sample::kScratch + 0x8400;
constexpr uint32_t kDevice = sample::kScratch + 0xC000;
constexpr uint32_t kView = sample::kScratch + 0xD000;
constexpr uint32_t kTarget = sample::kScratch + 0xD400;
constexpr uint32_t kMatrix = sample::kScratch + 0xE000;

uint32_t SlotEntry(uint8_t* base, uint32_t slot) { return PPC_LOAD_U32(kCar + 0x240 + 64 * slot); }
uint32_t SlotPoint(uint8_t* base, uint32_t slot) { return PPC_LOAD_U32(kCar + 0x300 + 16 * slot); }
uint32_t PointBits(uint32_t n) { return std::bit_cast<uint32_t>(static_cast<float>(n)); }

}  // namespace

// The car update: the entry and the point of frame r3 into the car's ring, as the game's does.
PPC_FUNC_IMPL(sub_821B1100) {
  const uint32_t n = ctx.r3.u32;
  const uint32_t caller_frame = ctx.r1.u32;
  PPC_STORE_U32(caller_frame - 8, static_cast<uint32_t>(ctx.lr));
  ctx.r1.u64 = caller_frame - 0x80;
  PPC_STORE_U32(ctx.r1.u32, caller_frame);
  for (uint32_t w = 0; w < 64; w += 4) PPC_STORE_U32(kEntry + w, n);
  for (uint32_t c = 0; c < 3; ++c) PPC_STORE_U32(ctx.r1.u32 + 96 + 4 * c, PointBits(n + c));
  const uint32_t i = PPC_LOAD_U16(kCar + 0x330);
  ctx.r30.u64 = kCar;
  ctx.r3.u64 = kCar + 0x240 + 64 * i;
  ctx.r4.u64 = kEntry;
  ctx.lr = 0x825AA7C8;
  sub_8216DB60(ctx, base);
  PPC_STORE_U32(kCar + 0x300 + 16 * i, PointBits(n));
  PPC_STORE_U16(kCar + 0x330, (i + 1) % 3);
  ctx.r1.u64 = caller_frame;
  ctx.lr = PPC_LOAD_U32(caller_frame - 8);
}

PPC_FUNC_IMPL(sub_821B1000) {
  PPC_STORE_U32(sample::kWorldStepSource, kOneRefresh);
  PPC_STORE_U16(kCar + 0x330, 0);
  PPC_STORE_U16(kCar + 0x332, 3);

  // 1-2: each step's car update; from the fifth frame the older slots are two and four back.
  for (uint32_t n = 1; n <= kSteps; ++n) {
    ctx.lr = 0x821B1010;
    sub_82453158(ctx, base);
    SAMPLE_CHECK(1, PPC_LOAD_U32(sample::kStepHandedOn) == kOneRefresh);
    const uint32_t i = PPC_LOAD_U16(kCar + 0x330);
    ctx.r3.u64 = n;
    ctx.lr = 0x821B1020;
    sub_821B1100(ctx, base);
    SAMPLE_CHECK(2, SlotEntry(base, i) == n);
    if (n >= 5) {
      SAMPLE_CHECK(3, SlotEntry(base, (i + 2) % 3) == n - 2 && SlotPoint(base, (i + 2) % 3) == PointBits(n - 2));
      SAMPLE_CHECK(4, SlotEntry(base, (i + 1) % 3) == n - 4 && SlotPoint(base, (i + 1) % 3) == PointBits(n - 4));
    }
  }

  // 5: a movie of 20 frames, each decoded and presented.
  PPC_STORE_U32(0x82000988, kDevice);
  PPC_STORE_U32(kDevice + 0x3F34, 0);
  PPC_STORE_U32(kDevice + 0x3F2C, 0);
  PPC_STORE_U32(sample::kPresentVblanks, 2);
  PPC_STORE_U32(sample::kMovieFramesDecoded, 0);
  for (uint32_t frame = 0; frame < 20; ++frame) {
    ctx.lr = 0x821B1030;
    sub_827C9E58(ctx, base);
    ctx.r3.u64 = 0x100;
    ctx.lr = 0x821B1040;
    sub_826E31B0(ctx, base);
  }
  ctx.r3.u64 = 0;
  sub_826E31B0(ctx, base);  // the movie stopped
  SAMPLE_CHECK(5, PPC_LOAD_U32(sample::kMovieFramesDecoded) == 20 && PPC_LOAD_U32(kDevice + 0x3F34) >= 42);
  PPC_STORE_U32(0x82000988, 0);

  // 6: view 1's target, the front-end matrix and the matrix through its callers, at scale 1.
  PPC_STORE_U32(kView + 8, 1);
  PPC_STORE_U32(0x82C723A0 + 480, kTarget);
  PPC_STORE_U32(kTarget + 16, 1280);
  PPC_STORE_U32(kTarget + 20, 720);
  ctx.r3.u64 = kView;
  ctx.lr = 0x821B1050;
  sub_822CEA60(ctx, base);
  SAMPLE_CHECK(6, PPC_LOAD_U32(sample::kViewTargetSize) == 1280 && PPC_LOAD_U32(sample::kViewTargetSize + 4) == 720);
  PPC_STORE_U32(sample::kFrontEndScales, std::bit_cast<uint32_t>(0.5f));
  PPC_STORE_U32(sample::kFrontEndScales + 4, std::bit_cast<uint32_t>(0.25f));
  ctx.lr = 0x821B1060;
  sub_8250AC68(ctx, base);
  SAMPLE_CHECK(7, PPC_LOAD_U32(sample::kFrontEndScaled) == std::bit_cast<uint32_t>(0.5f));
  for (uint32_t k = 0; k < 16; ++k) PPC_STORE_U32(sample::kMatrixSource + 4 * k, k);
  ctx.r3.u64 = kMatrix;
  ctx.lr = 0x821B1070;
  sub_821B0000(ctx, base);
  SAMPLE_CHECK(8, PPC_LOAD_U32(kMatrix + 32 * 3 + 12) == 15);

  // 9: the viewport, directly and through the function table, unchanged at scale 1.
  for (bool indirect : {false, true}) {
    ctx.f1.f64 = 0.25;
    ctx.f2.f64 = 0.125;
    ctx.f3.f64 = 0.5;
    ctx.f4.f64 = 0.75;
    ctx.lr = 0x821B1080;
    if (indirect)
      CallIndirect(ctx, base, 0x82505248);
    else
      sub_82505248(ctx, base);
    SAMPLE_CHECK(9, PPC_LOAD_U32(sample::kViewport) == std::bit_cast<uint32_t>(0.25f) &&
                        PPC_LOAD_U32(sample::kViewport + 4) == std::bit_cast<uint32_t>(0.125f) &&
                        PPC_LOAD_U32(sample::kViewport + 8) == std::bit_cast<uint32_t>(0.5f) &&
                        PPC_LOAD_U32(sample::kViewport + 12) == std::bit_cast<uint32_t>(0.75f));
  }
  ctx.r3.u64 = 0;
done:
  return;
}
