// Scene "gpu_occlusion": 130 frames, each with Z-pass-done brackets the guest checks itself: a
// 100x100 quad on a one-sample surface (10,000 samples), the same on a 4-sample surface
// (40,000), a quad half outside its viewport (the 160x100 inside it), an END without a BEGIN
// (0), and a BEGIN left open at the swap whose END comes in the next frame (0). A marker word
// lies in each END's block before the frame is read; the guest waits (5 s at most, a safety
// net) until each block changed and checks the count at 0x00 and 0x10, little-endian, and the
// zero words. Returns the number of the first failed check, 0 when all passed.

#include <bit>
#include <span>
#include <utility>
#include <cstdint>
#include <vector>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace {

constexpr uint32_t kFrames = 130;
constexpr uint32_t kRingLog2 = 16;  // 8-byte units: 512 KB, never wrapped here
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;
constexpr uint32_t kMarker = 0x5A5A5A5A;

constexpr uint32_t kData = sample::kScratch + 0x3000;
constexpr uint32_t kFetch = kData;
constexpr uint32_t kSizes = kData + 0x20;
constexpr uint32_t kTimeout = kData + 0x30;

// The 64-byte report blocks, from the blocks' base: BEGIN at +0x20, END at +0.
enum Block : uint32_t { kOneSample, kFourSamples, kHalfOutside, kLoneEnd, kOpenAtSwap, kBlocks };
constexpr uint32_t kExpected[kBlocks] = {10000, 40000, 16000, 0, 0};

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  constexpr uint32_t kReadWrite = 0x04;
  return sample::CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x821EC010,
                            {0, size, kReadWrite, 0, 0xFFFFFFFF, alignment});
}

void Wait1Ms(PPCContext& ctx, uint8_t* base) {
  sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821EC020, {0xFFFFFFFE, 0, 0, kTimeout});
}

// Stores the write pointer and waits (5 s at most) until the command processor read up to it.
bool Submit(PPCContext& ctx, uint8_t* base, uint32_t writeBack, uint32_t writePointer) {
  ppc::StoreBig<uint32_t>(base, kWritePointer, writePointer);
  for (int k = 0; k < 5000 && ppc::LoadBig<uint32_t>(base, writeBack) != writePointer; ++k) Wait1Ms(ctx, base);
  return ppc::LoadBig<uint32_t>(base, writeBack) == writePointer;
}

uint32_t Little(const uint8_t* base, uint32_t address) {
  const uint8_t* p = base + address;
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// Clip space of the 1280x720 viewport from guest pixels.
float X(float px) { return (px - 640) / 640; }
float Y(float py) { return (360 - py) / 360; }

class Frame {
 public:
  Frame(std::vector<uint32_t>& words, uint32_t vertices, uint32_t blocks)
      : w_(words, pm4::ByteOrder::kHost), vertices_(vertices), blocks_(blocks) {}

  void State(uint32_t samples) {
    w_.Registers(0x2000, {kWidth | samples << 16, 0});
    w_.Registers(0x200E, {0, (kHeight << 16) | kWidth});
    w_.Registers(0x2081, {0x80000000u, (kHeight << 16) | kWidth});
    w_.Registers(0x2104, {0xF});
    w_.Registers(0x2200, {0, 0x00010001u});
    w_.Registers(0x2204, {0, 0, 0x3F});  // clipping on, no window offset, the viewport transform on
    w_.Registers(0x2208, {4});
    w_.Registers(0x2302, {1});
    Viewport(640, 640);
  }
  void Viewport(float xScale, float xOffset) {
    w_.Registers(0x210F, {std::bit_cast<uint32_t>(xScale), std::bit_cast<uint32_t>(xOffset),
                          std::bit_cast<uint32_t>(-360.0f), std::bit_cast<uint32_t>(360.0f),
                          std::bit_cast<uint32_t>(1.0f), 0});
  }
  void Shaders() {
    for (const auto& [type, words] : {std::pair{0u, std::span<const uint32_t>(kGpuDrawsVertexShader)},
                                      std::pair{1u, std::span<const uint32_t>(kGpuDrawsPixelShader)}}) {
      std::vector<uint32_t> data = {type, static_cast<uint32_t>(words.size())};
      data.insert(data.end(), words.begin(), words.end());
      w_.Command(0x2B, data);
    }
    w_.Registers(0x4400, {std::bit_cast<uint32_t>(1.0f), 0, 0, std::bit_cast<uint32_t>(1.0f)});
  }
  // A quad at the k-th vertex slot, big-endian (x, y, z, 1), drawn as two triangles.
  void Quad(uint8_t* base, uint32_t slot, float x0, float y0, float x1, float y1) {
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    const uint32_t at = vertices_ + 96 * slot;
    for (int k = 0; k < 6; ++k) {
      const float xyzw[4] = {corners[k][0], corners[k][1], 0.5f, 1.0f};
      for (int c = 0; c < 4; ++c) ppc::StoreBig<uint32_t>(base, at + 16 * k + 4 * c, std::bit_cast<uint32_t>(xyzw[c]));
    }
    w_.Registers(0x4800, {at | 3u, 96u | 2u});
    w_.Command(0x22, {0, 4 | 2u << 6 | 6u << 16});
  }
  void Report(uint32_t block, bool begin) {
    w_.Registers(0x2325, {Address(block) + (begin ? 0x20 : 0)});
    w_.Command(0x5B, {0x15});  // EVENT_WRITE_ZPD
  }
  uint32_t Address(uint32_t block) const { return blocks_ + 64 * block; }

 private:
  pm4::Writer w_;
  uint32_t vertices_;
  uint32_t blocks_;
};

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));  // 1 ms, relative
  const uint32_t ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  const uint32_t vertices = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t blocks = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t writeBack = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t front = Allocate(ctx, base, 4 * kWidth * kHeight, 0x1000);
  if (ring == 0 || vertices == 0 || blocks == 0 || writeBack == 0 || front == 0) return 1;
  PPC_STORE_U32(writeBack, 0);
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);
  sample::CallImport(ctx, base, sample::kVdInitializeRingBuffer, 0x821EC030, {ring, kRingLog2});
  sample::CallImport(ctx, base, sample::kVdEnableRingBufferRPtrWriteBack, 0x821EC034, {writeBack, 6});

  uint32_t failed = 0;
  uint32_t at = 0;  // dwords into the ring
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    std::vector<uint32_t> words;
    Frame f(words, vertices, blocks);
    f.State(0);
    if (frame == 0) f.Shaders();
    // Last frame's open bracket ends here, after the swap dropped it.
    if (frame > 0) f.Report(kOpenAtSwap, false);
    f.Report(kOneSample, true);
    f.Quad(base, 0, X(100), Y(100), X(200), Y(200));
    f.Report(kOneSample, false);
    f.State(2);
    f.Report(kFourSamples, true);
    f.Quad(base, 1, X(100), Y(100), X(200), Y(200));
    f.Report(kFourSamples, false);
    f.State(0);
    f.Viewport(320, 320);  // guest pixels 0..640 across: the quad's 480..800 is half outside
    f.Report(kHalfOutside, true);
    f.Quad(base, 2, 0.5f, Y(100), 1.5f, Y(200));
    f.Report(kHalfOutside, false);
    f.Report(kLoneEnd, false);
    f.Report(kOpenAtSwap, true);
    for (uint32_t b = 0; b < kBlocks; ++b)
      if (b != kOpenAtSwap || frame > 0) PPC_STORE_U32(blocks + 64 * b, kMarker);
    if (4 * (at + words.size() + 64) > kRingBytes) return 4;
    for (uint32_t word : words) ppc::StoreBig<uint32_t>(base, ring + 4 * at++, word);
    if (!Submit(ctx, base, writeBack, at)) return failed != 0 ? failed : 2;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      if (b == kOpenAtSwap && frame == 0) continue;
      const uint32_t end = blocks + 64 * b;
      for (int k = 0; k < 5000 && PPC_LOAD_U32(end) == kMarker; ++k) Wait1Ms(ctx, base);
      const uint32_t check = 10 + 10 * b;
      if (failed == 0 && PPC_LOAD_U32(end) == kMarker) failed = check;
      if (failed == 0 && (Little(base, end) != kExpected[b] || Little(base, end + 0x10) != kExpected[b])) failed = check + 1;
      for (const uint32_t zero : {4u, 8u, 12u, 0x14u, 0x18u, 0x1Cu})
        if (failed == 0 && Little(base, end + zero) != 0) failed = check + 2;
    }
    ctx.r3.u64 = ring + 4 * at;
    ctx.r4.u64 = kFetch;
    PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
    PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
    SAMPLE_CALL_IMPORT(kVdSwap, 0x821EC040);
    at += 64;
    if (!Submit(ctx, base, writeBack, at)) return failed != 0 ? failed : 3;
  }
  return failed;
}

}  // namespace

PPC_FUNC_IMPL(sub_821EC000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
