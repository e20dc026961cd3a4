#pragma once
// The packet stream of scene "gpu_scaled" and the guest data its draws read. Every edge lies on
// a multiple of 18 guest pixels, a whole host pixel at the render scales 2, 3/2 and 10/9, so the
// pictures at those scales are the 1x picture with each pixel widened to its host pixels.
// Frames 1-40 draw flat rectangles into the 1280x720 target and resolve it into the tiled
// front buffer (8_8_8_8, endian 2); in frame 30 the guest then writes one word of the front
// buffer itself. From frame 41 a 640x360 target (a pitch the raised scale applies to) is drawn,
// resolved into a tiled texture of pitch 640, and its first 630 columns are drawn one texel a
// pixel into the 1280x720 target, which is resolved into the front buffer. The scene test
// builds its references from the same rectangles.

#include <cstdint>
#include <vector>

namespace sample::gpu_scaled {

inline constexpr uint32_t kFrames = 120;
inline constexpr uint32_t kFrontFrames = 40;  // then the render-to-texture frames
inline constexpr uint32_t kWrittenFrame = 30;  // counted from 1
inline constexpr uint32_t kWidth = 1280;
inline constexpr uint32_t kHeight = 720;
inline constexpr uint32_t kSideWidth = 640;
inline constexpr uint32_t kSideHeight = 360;
inline constexpr uint32_t kSideRows = 384;  // the tiled texture's rows, whole 32-row tiles
inline constexpr uint32_t kTextureBytes = kSideWidth * kSideRows * 4;
inline constexpr uint32_t kDataBytes = 0x2000;
// Where the texture's first 630 columns are drawn in the 1280x720 target.
inline constexpr uint32_t kAtX = 324;
inline constexpr uint32_t kAtY = 180;
inline constexpr uint32_t kDrawnColumns = 630;
// The front-buffer pixel the guest writes in frame kWrittenFrame, and the word it writes.
inline constexpr uint32_t kWrittenX = 360;
inline constexpr uint32_t kWrittenY = 90;
inline constexpr uint32_t kWrittenWord = 0xFF00FFFFu;

// Guest pixels; right and bottom exclusive; rgb as r | g << 8 | b << 16.
struct Rect {
  uint32_t x0, y0, x1, y1;
  uint32_t rgb;
};

// Drawn in order, the first of each covering its whole target.
const std::vector<Rect>& FrontRects();    // into the 1280x720 target, frames 1-40
const std::vector<Rect>& SideRects();     // into the 640x360 target, from frame 41
inline constexpr uint32_t kBackground = 0x00402010u;  // the 1280x720 target around the texture

// Where a frame's packets point.
struct Addresses {
  uint32_t data = 0;
  uint32_t texture = 0;  // kTextureBytes
  uint32_t front = 0;
};

// Frame `frame`'s packets (counted from 0; frames past kFrames repeat the scene), host order.
std::vector<uint32_t> Frame(uint32_t frame, const Addresses& at);

// The bytes of the data block as they lie in guest memory.
std::vector<uint8_t> DataBlock();

}  // namespace sample::gpu_scaled
