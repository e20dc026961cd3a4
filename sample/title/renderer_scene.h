#pragma once
// The packets the renderer scenes of the draw-area, split-screen and occlusion block share over
// gpu_scene_ring.h's ring: a frame's words written and read by the command processor, the
// state of a 1280x720 target, quads in clip space, Z-pass-done reports, the resolve into the
// front buffer and the swap.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/cpu/guest_code.h"
#include "tools/pm4/pm4_builder.h"

namespace sample::renderer_scene {

inline constexpr uint32_t kWidth = 1280;  // the front buffer's and the target's
inline constexpr uint32_t kHeight = 720;

// Clip space of the 1280x720 viewport from guest pixels.
inline float X(float px) { return (px - 640) / 640; }
inline float Y(float py) { return (360 - py) / 360; }

// The ring, its read-pointer write-back and a black 1280x720 front buffer; false when memory
// can't be had.
struct Ring {
  uint32_t ring = 0;
  uint32_t writeBack = 0;
  uint32_t at = 0;  // dwords written
  uint32_t front = 0;  // tiled 8_8_8_8 with endian 2, as resolves leave it
  bool Start(PPCContext& ctx, uint8_t* base);
  // Writes a frame's words and waits (`kGpuWaitSteps` at most) until the command processor read them.
  bool Run(PPCContext& ctx, uint8_t* base, const std::vector<uint32_t>& words);
  // The swap, then waits until it was read.
  bool Swap(PPCContext& ctx, uint8_t* base);
};
uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment);
void Wait1Ms(PPCContext& ctx, uint8_t* base);

class Frame {
 public:
  Frame(std::vector<uint32_t>& words, uint32_t vertices) : w_(words, pm4::ByteOrder::kHost), vertices_(vertices) {}
  pm4::Writer& W() { return w_; }
  // Colour 0 at base 0, pitch 1280, the viewport transform on over the whole target.
  void State(uint32_t samples, bool vertexWindowOffset = false);
  void Viewport(float xScale, float xOffset, float yScale = -360, float yOffset = 360);
  void Shaders();
  void Colour(float r, float g, float b);
  // A quad in clip space at the slot-th vertex slot, big-endian (x, y, z, 1), two triangles.
  void Quad(uint8_t* base, uint32_t slot, float x0, float y0, float x1, float y1, float z = 0.5f);
  void Report(uint32_t address);
  // Resolves the whole 1280x720 of colour 0 into the front buffer, its rectangle's three
  // vertices at the slot-th vertex slot; the scissors and the window offset are reset for it.
  void ResolveToFront(uint8_t* base, uint32_t slot, uint32_t front);
  // The same rectangle of the depth target into `dest` as 24-bit depth words (format 22, endian
  // 2, the front buffer's pitch), or with `dest` 0 no copy: the depth cleared to 1.0 alone.
  void ResolveDepth(uint8_t* base, uint32_t slot, uint32_t dest);

 private:
  // A copy (resolve) of the whole 1280x720 target, registers 0x2318 onwards as given.
  void Copy(uint8_t* base, uint32_t slot, std::initializer_list<uint32_t> copyRegisters);
  pm4::Writer w_;
  uint32_t vertices_;
};

}  // namespace sample::renderer_scene
