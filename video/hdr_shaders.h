// The GLSL texts of the HDR composite (its fragment shader, drawn over the chain's full-screen
// triangle) and of the frame-average limiter's compute shader. Both read and write the state
// buffer (std430: smoothed, average, localV8[576] over a 32x18 grid of the scene).
#pragma once

namespace video {

extern const char* const kHdrCompositeFs;
extern const char* const kHdrAverageCs;

// The state buffer's size in bytes.
inline constexpr unsigned kHdrStateBytes = 2312;
inline constexpr int kHdrGridWidth = 32;
inline constexpr int kHdrGridHeight = 18;

// The composite's fragment push constants (36 bytes).
struct HdrCompositePush {
  float peak = 1;
  float sdrWhiteNits = 1;
  unsigned pq = 0;
  unsigned floatScene = 0;
  float picture[4] = {0, 0, 1, 1};  // origin as a fraction of the swapchain, then swapchain / picture size
  float localBudget = 0.1f;
};
static_assert(sizeof(HdrCompositePush) == 36);

}  // namespace video
