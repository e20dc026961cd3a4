/*
 * Builds frames of GPU packets and feeds them to the command processor through a ring in guest
 * memory. Frame appends register writes and draws to the caller's word vector, but stores vertices
 * straight into guest memory, so a vertex slot must not be reused until the frame that points at
 * it has been read. Ring then copies the words in, submits them and waits; its write position
 * carries over from one call to the next. Ring::Start has to succeed before Run or Swap, and a
 * frame sets its state and has its shaders loaded before it draws.
 */
#include "sample/title/renderer_scene.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <span>
#include <utility>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"

#include "sample/title/gpu_draws_pixel_shader.inc"
#include "sample/title/gpu_draws_vertex_shader.inc"

namespace sample::renderer_scene {
namespace {

constexpr uint32_t kRingLog2 = 18;  // 8-byte units: 2 MB (650 frames of the draws scenes fit unwrapped)
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kRingDwords = kRingBytes / 4;
constexpr uint32_t kReturns = 0x821EF000;  // the imports' return addresses of these scenes

}  // namespace

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  return gpu_scene::Allocate(ctx, base, kReturns, size, alignment);
}

void Wait1Ms(PPCContext& ctx, uint8_t* base) {
  // The handle 0xFFFFFFFE stands for the calling thread, which isn't signalled while it runs, so
  // the wait ends by its time-out.
  sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, kReturns + 0x50,
                     {0xFFFFFFFE, 0, 0, gpu_scene::kTimeout});
}

bool Ring::Start(PPCContext& ctx, uint8_t* base) {
  ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  writeBack = Allocate(ctx, base, 0x1000, 0x1000);
  // 720 rows aren't a multiple of 32, so the buffer is sized for 23 tiles of 32 rows, 736 in all.
  front = Allocate(ctx, base, 4 * kWidth * 736, 0x1000);  // whole 32-row tiles
  if (ring == 0 || writeBack == 0 || front == 0) return false;
  gpu_scene::Start(ctx, base, kReturns, ring, kRingLog2, writeBack, front);
  gpu_scene::TiledFront(base, front);
  return true;
}

bool Ring::Run(PPCContext& ctx, uint8_t* base, const std::vector<uint32_t>& words) {
  // Room for the swap is asked for along with the frame. The cap keeps an oversized sum from
  // wrapping to a small number when narrowed.
  const uint32_t dwords = static_cast<uint32_t>(std::min<size_t>(words.size() + gpu_scene::kSwapDwords, UINT32_MAX));
  if (!gpu_scene::Reserve(ctx, base, kReturns, writeBack, ring, kRingDwords, at, dwords)) return false;
  // The loop doesn't wrap its index, so the reserved dwords must lie in one piece from `at` on.
  for (uint32_t word : words) ppc::StoreBig<uint32_t>(base, ring + 4 * at++, word);
  return gpu_scene::Submit(ctx, base, kReturns, writeBack, at);
}

bool Ring::Swap(PPCContext& ctx, uint8_t* base) {
  if (!gpu_scene::Reserve(ctx, base, kReturns, writeBack, ring, kRingDwords, at, gpu_scene::kSwapDwords)) return false;
  gpu_scene::Swap(ctx, base, kReturns, ring, at);
  // A swap that ends exactly at the ring's end, dword 524,288, puts the next write at 0.
  at = (at + gpu_scene::kSwapDwords) % kRingDwords;
  return gpu_scene::Submit(ctx, base, kReturns, writeBack, at);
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
  // With the default y scale of -360 and offset of 360, clip (-1, 1) lands on pixel (0, 0) and (1,
  // -1) on (1280, 720).
  Viewport(640, 640);
}

void Frame::Viewport(float xScale, float xOffset, float yScale, float yOffset) {
  // The last two values are z's scale and offset, 1 and 0, so a quad's z of 0.5 stays 0.5 as
  // depth.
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
  // Gives draws a defined colour, white, until the caller sets its own.
  Colour(1, 1, 1);
}

void Frame::Colour(float r, float g, float b) {
  w_.Registers(0x4400, {std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(g), std::bit_cast<uint32_t>(b),
                        std::bit_cast<uint32_t>(1.0f)});
}

void Frame::Quad(uint8_t* base, uint32_t slot, float x0, float y0, float x1, float y1, float z) {
  const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  // A slot is 96 bytes, six vertices of four floats, so slot 2 starts 192 bytes in. Two quads
  // given the same slot in one frame would both draw the later one's corners.
  const uint32_t at = vertices_ + 96 * slot;
  for (int k = 0; k < 6; ++k) {
    const float xyzw[4] = {corners[k][0], corners[k][1], z, 1.0f};
    for (int c = 0; c < 4; ++c) ppc::StoreBig<uint32_t>(base, at + 16 * k + 4 * c, std::bit_cast<uint32_t>(xyzw[c]));
  }
  // The address must be a multiple of 4, as its low two bits carry the constant's type. The second
  // word is the size in bytes with the endian mode in its low bits.
  w_.Registers(0x4800, {at | 3u, 96u | 2u});
  // A triangle list (4) of six vertices with indices generated by the GPU (2 << 6): 0x60084.
  w_.Command(0x22, {0, 4 | 2u << 6 | 6u << 16});
}

void Frame::ResolveToFront(uint8_t* base, uint32_t slot, uint32_t front) {
  // Colour 0, no clears, into 8_8_8_8 with endian 2 at the front buffer's pitch.
  Copy(base, slot, {0, front, kHeight << 16 | kWidth, 2u | 6u << 7});
}

void Frame::ResolveDepth(uint8_t* base, uint32_t slot, uint32_t dest) {
  constexpr uint32_t kDepthSource = 4, kClearDepth = 1u << 9;
  w_.Registers(0x231D, {0xFFFFFF00u});  // the depth clear value: 1.0, stencil 0
  // A zero `dest` adds the clear bit, giving 0x204; any other address copies with 4 alone and
  // leaves the depth as it is.
  Copy(base, slot, {dest == 0 ? kDepthSource | kClearDepth : kDepthSource, dest, kHeight << 16 | kWidth, 2u | 22u << 7});
}

void Frame::Copy(uint8_t* base, uint32_t slot, std::initializer_list<uint32_t> copyRegisters) {
  const uint32_t at = vertices_ + 96 * slot;
  // Three corners in pixels, not clip space: top left, top right, bottom right. The rectangle list
  // implies the fourth, so only 24 of the slot's 96 bytes are used.
  const float corners[6] = {0, 0, float(kWidth), 0, float(kWidth), float(kHeight)};
  for (int k = 0; k < 6; ++k) ppc::StoreBig<uint32_t>(base, at + 4 * k, std::bit_cast<uint32_t>(corners[k]));
  // The whole target: no window offset, no scissor cut, edges on whole pixels.
  w_.Registers(0x2080, {0, 0x80000000u, (kHeight << 16) | kWidth});
  w_.Registers(0x200E, {0, (kHeight << 16) | kWidth});
  w_.Registers(0x2302, {1});
  w_.Registers(0x2318, copyRegisters);
  w_.Registers(0x4800, {at | 3u, 6u << 2 | 2u});
  // Mode 6 turns the next draw into a copy, so the copy registers must be set by then. Going back
  // to 4 afterwards lets later quads draw normally; the scissors and window offset stay as reset
  // here.
  w_.Registers(0x2208, {6});
  w_.Command(0x22, {0, 8u | 2u << 6 | 3u << 16});  // a rectangle list of three vertices
  w_.Registers(0x2208, {4});
}

void Frame::Report(uint32_t address) {
  // The event writes its report to the address held here, so the register has to come first.
  w_.Registers(0x2325, {address});
  w_.Command(0x5B, {0x15});  // EVENT_WRITE_ZPD
}

}  // namespace sample::renderer_scene
