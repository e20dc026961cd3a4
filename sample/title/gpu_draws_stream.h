#pragma once
// The packet stream of scene "gpu_draws", one group of packets a frame, and the guest data
// its draws read. The scene puts it into its ring; the renderer's picture test runs the same
// groups through the command processor's packet reader. Every draw covers whole-pixel
// rectangles (positions in guest pixels, the viewport transform off) with a constant colour
// on whole 8-bit steps, so the picture of each group is known exactly.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sample::gpu_draws {

// Guest pixels; right and bottom exclusive.
struct Rect {
  uint32_t x0, y0, x1, y1;
};

// What a group leaves in the colour target it draws into, for the picture test's reference.
struct Fill {
  uint32_t target;  // 0: base 0 format 0 (8_8_8_8); 1: base 1024 format 4
  Rect rect;
  uint32_t rgba;  // bytes R, G, B, A in memory order (0xAABBGGRR)
  enum Kind : uint8_t { Replace, Add, RedGreenOnly } kind = Replace;
  const Rect* holes = nullptr;  // pixels left alone inside the rectangle (a depth test's)
  uint32_t holeCount = 0;
};

struct Group {
  std::string name;
  std::vector<uint32_t> words;  // host order
  std::vector<Fill> fills;      // applied in order over the group before it
};

inline constexpr uint32_t kDataBytes = 0x20000;  // vertices at 0, indices at 0x10000
inline constexpr uint32_t kTargetWidth = 1280;
inline constexpr uint32_t kTargetHeight = 720;

// The bytes of the data block as they lie in guest memory (the same wherever it lies).
std::vector<uint8_t> DataBlock();

// The scene's shaders, host-order microcode: the vertex shader fetches positions and passes
// one interpolant, the pixel shader writes constant 0; the depth-only draw's vertex shader
// passes nothing.
struct Shaders {
  std::span<const uint32_t> vertex;
  std::span<const uint32_t> pixel;
  std::span<const uint32_t> positionOnlyVertex;
};

// The groups, drawing from the data block at `dataAddress`, the shaders loaded from the ring
// at the end of the first group. The last group is the copy-mode draw.
std::vector<Group> Groups(uint32_t dataAddress, const Shaders& shaders);

// Scene "gpu_draw_stress": a frame of kStressQuads small quads over four pipelines (blend
// modes), the colour constant changed every fourth draw, each quad its own vertices through
// the index offset. The data block holds every quad's six vertices.
inline constexpr uint32_t kStressQuads = 2000;
inline constexpr uint32_t kStressDataBytes = kStressQuads * 6 * 16;
std::vector<uint8_t> StressDataBlock();
// The frame's packets (host order); the shaders are loaded in frame 0.
std::vector<uint32_t> StressFrame(uint32_t dataAddress, const Shaders& shaders, uint32_t frame);

}  // namespace sample::gpu_draws
