// Scene "gpu_front": no draws, only swaps of one picture in every front-buffer layout. At pixel
// (x, y) of 1280x720: red x mod 256, green y mod 256, blue (x + y) mod 256. Every 20 frames
// from frame 1 the front buffer is written again in the next layout and its fetch constant
// changed: tiled 8_8_8_8 with endian 2 and the swizzle 0x688; linear with a pitch field of 0;
// tiled with endian 1; tiled with endian 3; tiled 2_10_10_10 read through the selectors 2, 1,
// 0; tiled 8_8_8_8 through the selectors 4, 5, 0 (red 0, green 255, blue as stored); then, for
// frames 121-140, all zeros. A 256x256 tiled surface at physical 0x1A000000 serves
// DFMNW_SHOW_TEXTURE. VANTREL_SCENE_FRAMES runs longer, the layouts over again. Returns 0,
// else the number of the failed step.

#include <cstdint>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/guest_tiling.h"
#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

namespace {

constexpr uint32_t kRingLog2 = 13;  // 8-byte units: 64 KB
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kRingDwords = kRingBytes / 4;
constexpr uint32_t kReturns = 0x821E8000;  // the imports' return addresses
using sample::gpu_scene::kFetch;
using sample::gpu_scene::kHeight;
using sample::gpu_scene::kSwapDwords;
using sample::gpu_scene::kWidth;
constexpr uint32_t kFrontBytes = kWidth * 736 * 4;
constexpr uint32_t kFramesEach = 20;
constexpr uint32_t kVariants = 7;
// Physical; 0x1C000000 upward is the runtime's own heap.
constexpr uint32_t kShown = 0x1A000000;
constexpr uint32_t kShownSide = 256;

struct Variant {
  bool tiled;
  uint32_t endian;
  uint32_t format;
  uint32_t swizzle;  // three 3-bit selectors, alpha 3 above them
};
constexpr Variant kLayouts[kVariants - 1] = {
    {true, 2, 6, 0x688},
    {false, 2, 6, 0x688},
    {true, 1, 6, 0x688},
    {true, 3, 6, 0x688},
    {true, 2, 7, 2 | 1 << 3 | 0 << 6 | 3 << 9},
    {true, 2, 6, 4 | 5 << 3 | 0 << 6 | 3 << 9},
};

uint32_t Reorder(uint32_t v, uint32_t endian) {
  if (endian == 1 || endian == 2) v = ((v << 8) & 0xFF00FF00u) | ((v >> 8) & 0x00FF00FFu);
  if (endian >= 2) v = (v << 16) | (v >> 16);
  return v;
}

// The word as the big-endian store of the guest must leave it for the GPU's read and swap.
uint32_t Stored(uint32_t word, uint32_t endian) { return __builtin_bswap32(Reorder(word, endian)); }

uint32_t To10(uint32_t v) { return (v * 1023 + 127) / 255; }

uint32_t PixelWord(const Variant& l, uint32_t x, uint32_t y) {
  const uint32_t r = x & 255, g = y & 255, b = (x + y) & 255;
  // The channel each selector reads holds the value it must give.
  if (l.format == 7) return To10(b) | To10(g) << 10 | To10(r) << 20 | 3u << 30;
  if ((l.swizzle & 7) == 4) return b | 0xFF000000u;
  return r | g << 8 | b << 16 | 0xFF000000u;
}

void WritePicture(uint8_t* base, uint32_t front, const Variant* l) {
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t offset = l == nullptr || l->tiled ? sample::TiledOffset32(x, y, kWidth) : (y * kWidth + x) * 4;
      PPC_STORE_U32(front + offset, l == nullptr ? 0 : Stored(PixelWord(*l, x, y), l->endian));
    }
}

void SetFetch(uint8_t* base, uint32_t front, const Variant& l) {
  const uint32_t pitchField = l.tiled ? kWidth / 32 : 0;
  const uint32_t fetch[6] = {(l.tiled ? 0x80000000u : 0u) | pitchField << 22,
                             (front & 0x1FFFF000u) | l.endian << 6 | l.format,
                             (kWidth - 1) | (kHeight - 1) << 13, l.swizzle << 1, 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
}

// Physical memory between `low` and `high`, taken from the top.
uint32_t AllocateIn(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t low, uint32_t high) {
  constexpr uint32_t kReadWrite = 0x04;
  return sample::CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, kReturns + 0x50,
                            {0, size, kReadWrite, low, high, 0x1000});
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  namespace scene = sample::gpu_scene;
  const uint32_t ring = scene::Allocate(ctx, base, kReturns, kRingBytes, kRingBytes);
  const uint32_t work = scene::Allocate(ctx, base, kReturns, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, kReturns, kFrontBytes, 0x1000);
  const uint32_t shown = AllocateIn(ctx, base, kShownSide * kShownSide * 4, kShown, kShown + kShownSide * kShownSide * 4 - 1);
  if (ring == 0 || work == 0 || front == 0 || shown == 0) return 1;
  if ((shown & 0x1FFFFFFF) != kShown) return 2;
  // The shown surface: red x, green y, blue 128, as the first layout stores it.
  for (uint32_t y = 0; y < kShownSide; ++y)
    for (uint32_t x = 0; x < kShownSide; ++x)
      PPC_STORE_U32(shown + sample::TiledOffset32(x, y, kShownSide), Stored(x | y << 8 | 128u << 16 | 0xFF000000u, 2));
  scene::Start(ctx, base, kReturns, ring, kRingLog2, work, front);

  uint32_t at = 0;
  const uint32_t frames = scene::SceneFrames(kFramesEach * kVariants);
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    if ((frame - 1) % kFramesEach == 0) {
      const uint32_t variant = (frame - 1) / kFramesEach % kVariants;
      const Variant* layout = variant < kVariants - 1 ? &kLayouts[variant] : nullptr;
      WritePicture(base, front, layout);
      SetFetch(base, front, layout != nullptr ? *layout : kLayouts[0]);
    }
    if (!scene::Reserve(ctx, base, kReturns, work, ring, kRingDwords, at, kSwapDwords)) return 3;
    scene::Swap(ctx, base, kReturns, ring, at);
    at = (at + kSwapDwords) % kRingDwords;
    if (!scene::Submit(ctx, base, kReturns, work, at)) return 4;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821E8000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
