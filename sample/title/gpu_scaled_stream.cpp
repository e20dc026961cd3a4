/*
 * Builds the vertex data and packets of a scene that first draws flat rectangles for the front
 * buffer, then goes by way of a texture rendered in the same frame. DataBlock writes quads and
 * copy vertices at offsets that Frame uses again for its draws and resolves, so the two must
 * change together. Each Frame call starts with the state and both shaders, so the texture shader a
 * later frame ends with doesn't carry over into the next one.
 */
#include "sample/title/gpu_scaled_stream.h"

#include "sample/title/scene_quads.h"

#include "sample/title/gpu_resolve_pixel_shader.inc"
#include "sample/title/gpu_resolve_vertex_shader.inc"
#include "sample/title/gpu_textures_2d_pixel_shader.inc"

namespace sample::gpu_scaled {
namespace {

using namespace sample::scene_quads;

constexpr uint32_t kSideBase = 1024;  // the 640x360 target's EDRAM tile, past the 1280x720 one's 720
// The data block: the background, the textured quad, the two copies, then the rectangles.
constexpr uint32_t kBackgroundAt = 0;
constexpr uint32_t kTexturedAt = kQuadBytes;
constexpr uint32_t kSideCopyAt = 2 * kQuadBytes;
constexpr uint32_t kFrontCopyAt = kSideCopyAt + kCopyBytes;
constexpr uint32_t kFrontRectsAt = kFrontCopyAt + kCopyBytes;

// Computed at run time because it depends on the length of the front list, whose quads come
// directly before these.
uint32_t SideRectsAt() { return kFrontRectsAt + static_cast<uint32_t>(FrontRects().size()) * kQuadBytes; }

// The texture's first kDrawnColumns texels across, its whole height.
float PartCoord(uint32_t corner, uint32_t i, const void*) {
  // 630 / 640 = 0.984375, which makes the 630 pixels step exactly one texel each.
  constexpr float kRight = static_cast<float>(kDrawnColumns) / kSideWidth;
  return i == 0 ? kUv[corner][0] * kRight : i == 1 ? kUv[corner][1] : 0.0f;
}

}  // namespace

const std::vector<Rect>& FrontRects() {
  static const std::vector<Rect> rects = {
      {0, 0, kWidth, kHeight, 0x00302418}, {18, 36, 306, 252, 0x000000FF},    {324, 180, 648, 540, 0x0000FF00},
      {630, 90, 1062, 396, 0x00FF0000},    {900, 468, 1278, 720, 0x0080C0C0}, {108, 594, 126, 612, 0x00FFFFFF},
  };
  return rects;
}

const std::vector<Rect>& SideRects() {
  static const std::vector<Rect> rects = {
      {0, 0, kSideWidth, kSideHeight, 0x00208060},
      {18, 18, 306, 198, 0x00FF00FF},
      {324, 108, 630, 342, 0x00FFFF00},
      {162, 270, 198, 360, 0x00FFFFFF},
  };
  return rects;
}

std::vector<uint8_t> DataBlock() {
  std::vector<uint8_t> data(kDataBytes);
  const uint32_t background = kBackground;
  Quad(data, kBackgroundAt, 0, 0, kWidth, kHeight, Colour, &background);
  Quad(data, kTexturedAt, kAtX, kAtY, kAtX + kDrawnColumns, kAtY + kSideHeight, PartCoord, nullptr);
  Copy(data, kSideCopyAt, kSideWidth, kSideHeight);
  Copy(data, kFrontCopyAt, kWidth, kHeight);
  uint32_t at = kFrontRectsAt;
  // The front list must come first: SideRectsAt counts on its quads lying before the side ones.
  for (const std::vector<Rect>* list : {&FrontRects(), &SideRects()})
    for (const Rect& r : *list) {
      Quad(data, at, r.x0, r.y0, r.x1, r.y1, Colour, &r.rgb);
      at += kQuadBytes;
    }
  return data;
}

std::vector<uint32_t> Frame(uint32_t frame, const Addresses& at) {
  std::vector<uint32_t> words;
  pm4::Writer w(words, pm4::ByteOrder::kHost);
  FrameState(w);
  Load(w, 0, kGpuResolveVertexShader);
  Load(w, 1, kGpuResolvePixelShader);
  // The scene repeats after 120 frames: frame 39 still draws the front rectangles, frame 160
  // counts as 40 and takes the texture path.
  if (frame % kFrames < kFrontFrames) {
    Target(w, kWidth, kHeight, 0);
    for (uint32_t r = 0; r < FrontRects().size(); ++r) Draw(w, at.data + kFrontRectsAt + r * kQuadBytes);
  } else {
    Target(w, kSideWidth, kSideHeight, kSideBase);
    for (uint32_t r = 0; r < SideRects().size(); ++r) Draw(w, at.data + SideRectsAt() + r * kQuadBytes);
    // The side target has to reach the texture before the textured quad below samples it.
    Resolve(w, at.data + kSideCopyAt, at.texture, kSideWidth, kSideHeight);
    Target(w, kWidth, kHeight, 0);
    Draw(w, at.data + kBackgroundAt);
    Load(w, 1, kGpuTextures2dPixelShader);  // samples slot 1
    const uint32_t tiled = 2u | 1u << 31;
    const uint32_t format = 6u | 2u << 6;  // 8_8_8_8, endian 2
    // The pitch is stored in units of 32 texels, 640 / 32 = 20, and the sizes less one, 639 and
    // 359.
    w.Registers(0x4806, {tiled | (kSideWidth / 32) << 22, format | (at.texture & 0x1FFFF000u),
                         (kSideWidth - 1) | (kSideHeight - 1) << 13, 0x688u << 1, 0, 1u << 9});
    Draw(w, at.data + kTexturedAt);
  }
  Resolve(w, at.data + kFrontCopyAt, at.front, kWidth, kHeight);
  return words;
}

}  // namespace sample::gpu_scaled
