// Scenario "front": pictures on the screen. It sets the ring up with its read-pointer
// write-back, registers an interrupt callback and swaps one frame per vblank call through
// VdSwap: 180 frames of each of three 1280x720 front buffers in turn, linear 8_8_8_8 (8-in-32
// byte order), tiled 8_8_8_8 (8-in-16, the channels read 2, 1, 0) and tiled 2_10_10_10
// (16-in-32). All three hold the same picture once converted: rows 0-359 eight bars of 160
// columns (white, yellow, cyan, green, magenta, red, blue, black), rows 360-719 R = x,
// G = y, B = x + y (mod 256). It returns 0, else the number of the failed check.

#include <cstdint>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

namespace {

constexpr uint32_t kCallback = 0x821C8100;
constexpr uint32_t kFramesEach = 180;
constexpr uint32_t kBuffers = 3;
constexpr uint32_t kIdleLimitMs = 2000;
constexpr uint32_t kRingLog2 = 12;  // 8-byte units: 32 KB
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kRingDwords = kRingBytes / 4;
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kPitch = 1280;                           // texels, a multiple of 32
constexpr uint32_t kBufferBytes = 40 * 23 * 4096;            // 1280x736 in 32x32 tiles
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;  // the register's mirror word

// The scenario's data (.data).
constexpr uint32_t kData = sample::kScratch + 0x2000;
constexpr uint32_t kCalls = kData + 0x00;  // vblank calls
constexpr uint32_t kTimeout = kData + 0x10;
constexpr uint32_t kSizes = kData + 0x20;   // width, height
constexpr uint32_t kFetches = kData + 0x40;  // six dwords a buffer

struct Layout {
  bool tiled;
  bool wide;       // 2_10_10_10, else 8_8_8_8
  uint32_t order;  // 1 8-in-16, 2 8-in-32, 3 16-in-32
  uint32_t red, green, blue;  // the stored channel each output takes
};
constexpr Layout kLayouts[kBuffers] = {
    {false, false, 2, 0, 1, 2},
    {true, false, 1, 2, 1, 0},
    {true, true, 3, 0, 1, 2},
};

void WaitAMillisecond(PPCContext& ctx, uint8_t* base) {
  sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821C8210, {0xFFFFFFFE, 0, 0, kTimeout});
}

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  constexpr uint32_t kReadWrite = 0x04;
  return sample::CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x821C8220,
                            {0, size, kReadWrite, 0, 0xFFFFFFFF, alignment});
}

// The console's 32x32 tiles of 4-byte texels, as its GPU lays a render target out.
uint32_t TexelOffset(bool tiled, uint32_t x, uint32_t y) {
  if (!tiled) return (y * kPitch + x) * 4;
  return ((x >> 5) + (y >> 5) * (kPitch >> 5)) * 4096 + ((y << 7) & 0x700) +
         ((((x >> 3) & 3) ^ ((y >> 2) & 2)) * 64 + (((y << 7) & 0x800) | ((y << 4) & 0x10))) + ((x & 3) << 2) +
         ((x & 4) << 3);
}

uint32_t Reorder(uint32_t v, uint32_t order) {
  switch (order) {
    case 1: return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case 2: return __builtin_bswap32(v);
    case 3: return (v << 16) | (v >> 16);
    default: return v;
  }
}

void Picture(uint32_t x, uint32_t y, uint32_t rgb[3]) {
  static constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  if (y < 360) {
    for (int c = 0; c < 3; ++c) rgb[c] = kBars[x / 160][c];
  } else {
    rgb[0] = x & 0xFF;
    rgb[1] = y & 0xFF;
    rgb[2] = (x + y) & 0xFF;
  }
}

// The picture in one layout. The GPU reads a texel's four bytes in memory order; the byte
// order then says how they are turned, so each texel is stored turned the other way.
void Fill(PPCContext& ctx, uint8_t* base, uint32_t buffer, const Layout& layout) {
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t rgb[3];
      Picture(x, y, rgb);
      uint32_t channel[4] = {0, 0, 0, 0};
      channel[layout.red] = rgb[0];
      channel[layout.green] = rgb[1];
      channel[layout.blue] = rgb[2];
      uint32_t v;
      if (layout.wide) {
        v = (channel[0] << 2 | 3u) | (channel[1] << 2 | 3u) << 10 | (channel[2] << 2 | 3u) << 20 | 3u << 30;
      } else {
        v = channel[0] | channel[1] << 8 | channel[2] << 16 | channel[3] << 24;
      }
      // Memory order is little-endian: a big-endian store of the swapped word.
      PPC_STORE_U32(buffer + TexelOffset(layout.tiled, x, y), __builtin_bswap32(Reorder(v, layout.order)));
    }
  }
}

uint32_t Run(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));
  PPC_STORE_U32(kCalls, 0);
  const uint32_t ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  const uint32_t writeBack = Allocate(ctx, base, 0x1000, 0x1000);
  if (ring == 0 || writeBack == 0) return 1;
  for (uint32_t k = 0; k < kBuffers; ++k) {
    const uint32_t buffer = Allocate(ctx, base, kBufferBytes, 0x1000);
    if (buffer == 0) return 1;
    const Layout& layout = kLayouts[k];
    Fill(ctx, base, buffer, layout);
    const uint32_t fetch[6] = {(layout.tiled ? 0x80000000u : 0) | (kPitch / 32) << 22,
                               (buffer & 0x1FFFF000) | layout.order << 6 | (layout.wide ? 7u : 6u),
                               (kWidth - 1) | ((kHeight - 1) << 13),
                               layout.red << 1 | layout.green << 4 | layout.blue << 7, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) PPC_STORE_U32(kFetches + 24 * k + 4 * i, fetch[i]);
  }
  PPC_STORE_U32(writeBack, 0);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);

  sample::CallImport(ctx, base, sample::kVdSetGraphicsInterruptCallback, 0x821C8010, {kCallback, 0});
  sample::CallImport(ctx, base, sample::kVdInitializeRingBuffer, 0x821C8014, {ring, kRingLog2});
  sample::CallImport(ctx, base, sample::kVdEnableRingBufferRPtrWriteBack, 0x821C8018, {writeBack, 6});

  uint32_t at = 0;  // the ring's write position, in dwords
  uint32_t seen = PPC_LOAD_U32(kCalls);
  for (uint32_t frame = 0, idleMs = 0; frame < kBuffers * kFramesEach;) {
    const uint32_t calls = PPC_LOAD_U32(kCalls);
    if (calls == seen) {
      if (++idleMs > kIdleLimitMs) return 2;  // no vblank for 2 s
      WaitAMillisecond(ctx, base);
      continue;
    }
    idleMs = 0;
    seen = calls;
    // VdSwap writes its 64 dwords in one piece: pad to the ring's end first when they don't fit.
    if (kRingDwords - at < 64) {
      while (at != 0) {
        ppc::StoreBig<uint32_t>(base, ring + 4 * at, pm4::Type2());
        at = (at + 1) % kRingDwords;
      }
    }
    PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);  // the 9th and 10th arguments
    PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
    sample::CallImport(ctx, base, sample::kVdSwap, 0x821C8030, {ring + 4 * at, kFetches + 24 * (frame / kFramesEach)});
    at = (at + 64) % kRingDwords;
    ppc::StoreBig<uint32_t>(base, kWritePointer, at);
    ++frame;
  }
  // The last frame was taken.
  for (uint32_t k = 0; k < sample::kGpuWaitSteps && ppc::LoadBig<uint32_t>(base, writeBack) != at; ++k) WaitAMillisecond(ctx, base);
  if (ppc::LoadBig<uint32_t>(base, writeBack) != at) return 3;
  return 0;
}

}  // namespace

// The interrupt callback: counts the vblank calls (source 0).
PPC_FUNC_IMPL(sub_821C8100) {
  if (ctx.r3.u32 == 0) PPC_STORE_U32(kCalls, PPC_LOAD_U32(kCalls) + 1);
}

PPC_FUNC_IMPL(sub_821C8000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = Run(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
