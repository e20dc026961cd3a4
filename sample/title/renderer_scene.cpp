#include "sample/title/renderer_scene.h"

#include <bit>
#include <span>
#include <utility>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"

#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace sample::renderer_scene {
namespace {

constexpr uint32_t kRingLog2 = 16;  // 8-byte units: 512 KB, never wrapped here
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;
constexpr uint32_t kData = sample::kScratch + 0x3000;
constexpr uint32_t kFetch = kData;
constexpr uint32_t kSizes = kData + 0x20;
constexpr uint32_t kTimeout = kData + 0x30;

bool Submit(PPCContext& ctx, uint8_t* base, uint32_t writeBack, uint32_t writePointer) {
  ppc::StoreBig<uint32_t>(base, kWritePointer, writePointer);
  for (int k = 0; k < 5000 && ppc::LoadBig<uint32_t>(base, writeBack) != writePointer; ++k) Wait1Ms(ctx, base);
  return ppc::LoadBig<uint32_t>(base, writeBack) == writePointer;
}

}  // namespace

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  constexpr uint32_t kReadWrite = 0x04;
  return sample::CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x821EF010,
                            {0, size, kReadWrite, 0, 0xFFFFFFFF, alignment});
}

void Wait1Ms(PPCContext& ctx, uint8_t* base) {
  sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x821EF020, {0xFFFFFFFE, 0, 0, kTimeout});
}

bool Ring::Start(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));  // 1 ms, relative
  ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  writeBack = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t front = Allocate(ctx, base, 4 * kWidth * kHeight, 0x1000);
  if (ring == 0 || writeBack == 0 || front == 0) return false;
  PPC_STORE_U32(writeBack, 0);
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);
  sample::CallImport(ctx, base, sample::kVdInitializeRingBuffer, 0x821EF030, {ring, kRingLog2});
  sample::CallImport(ctx, base, sample::kVdEnableRingBufferRPtrWriteBack, 0x821EF034, {writeBack, 6});
  return true;
}

bool Ring::Run(PPCContext& ctx, uint8_t* base, const std::vector<uint32_t>& words) {
  if (4 * (at + words.size() + 64) > kRingBytes) return false;
  for (uint32_t word : words) ppc::StoreBig<uint32_t>(base, ring + 4 * at++, word);
  return Submit(ctx, base, writeBack, at);
}

bool Ring::Swap(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = ring + 4 * at;
  ctx.r4.u64 = kFetch;
  PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
  PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
  SAMPLE_CALL_IMPORT(kVdSwap, 0x821EF040);
  at += 64;
  return Submit(ctx, base, writeBack, at);
}

void Frame::State(uint32_t samples, bool vertexWindowOffset) {
  w_.Registers(0x2000, {kWidth | samples << 16, 0});
  w_.Registers(0x200E, {0, (kHeight << 16) | kWidth});
  w_.Registers(0x2080, {0, 0x80000000u, (kHeight << 16) | kWidth});
  w_.Registers(0x2104, {0xF});
  w_.Registers(0x2200, {0, 0x00010001u});
  // Clipping on, the vertex window offset as asked, the viewport transform on.
  w_.Registers(0x2204, {0, vertexWindowOffset ? 0x10000u : 0u, 0x3F});
  w_.Registers(0x2208, {4});
  w_.Registers(0x2302, {1});
  Viewport(640, 640);
}

void Frame::Viewport(float xScale, float xOffset, float yScale, float yOffset) {
  w_.Registers(0x210F, {std::bit_cast<uint32_t>(xScale), std::bit_cast<uint32_t>(xOffset),
                        std::bit_cast<uint32_t>(yScale), std::bit_cast<uint32_t>(yOffset),
                        std::bit_cast<uint32_t>(1.0f), 0});
}

void Frame::Shaders() {
  for (const auto& [type, words] : {std::pair{0u, std::span<const uint32_t>(kGpuDrawsVertexShader)},
                                    std::pair{1u, std::span<const uint32_t>(kGpuDrawsPixelShader)}}) {
    std::vector<uint32_t> data = {type, static_cast<uint32_t>(words.size())};
    data.insert(data.end(), words.begin(), words.end());
    w_.Command(0x2B, data);
  }
  Colour(1, 1, 1);
}

void Frame::Colour(float r, float g, float b) {
  w_.Registers(0x4400, {std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(g), std::bit_cast<uint32_t>(b),
                        std::bit_cast<uint32_t>(1.0f)});
}

void Frame::Quad(uint8_t* base, uint32_t slot, float x0, float y0, float x1, float y1) {
  const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  const uint32_t at = vertices_ + 96 * slot;
  for (int k = 0; k < 6; ++k) {
    const float xyzw[4] = {corners[k][0], corners[k][1], 0.5f, 1.0f};
    for (int c = 0; c < 4; ++c) ppc::StoreBig<uint32_t>(base, at + 16 * k + 4 * c, std::bit_cast<uint32_t>(xyzw[c]));
  }
  w_.Registers(0x4800, {at | 3u, 96u | 2u});
  w_.Command(0x22, {0, 4 | 2u << 6 | 6u << 16});
}

void Frame::Report(uint32_t address) {
  w_.Registers(0x2325, {address});
  w_.Command(0x5B, {0x15});  // EVENT_WRITE_ZPD
}

}  // namespace sample::renderer_scene
