// The GLSL texts of the HDR composite (its fragment shader, drawn over the chain's full-screen
// triangle) and of the frame-average limiter's two compute shaders (the cells' sums, then the
// neighbourhoods and the frame's average from them). They share the state buffer (std430:
// smoothed, average, localV8[576] over a 32x18 grid of the scene); the limiter's two steps meet
// in its cell buffer (std430: cellMean[576], cellV8[576]).
#pragma once

namespace video {

extern const char* const kHdrCompositeFs;
extern const char* const kHdrCellsCs;
extern const char* const kHdrAverageCs;

// The state buffer's size in bytes.
inline constexpr unsigned kHdrStateBytes = 2312;
inline constexpr int kHdrGridWidth = 32;
inline constexpr int kHdrGridHeight = 18;
// The limiter's cell buffer, and the cells of one of its work groups (a row of the grid holds 4).
inline constexpr unsigned kHdrCellBytes = 2 * 576 * 4;
inline constexpr unsigned kHdrCellsPerGroup = 8;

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
