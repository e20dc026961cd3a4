#pragma once
// The packet stream of scene "gpu_resolve" and the guest data its draws read: six layouts of
// 20 frames each, every frame drawn into a 1280x720 colour target of pitch 1280 (with a depth
// target) and resolved into the front buffer (tiled 8_8_8_8, endian 2) with the copy
// control's colour and depth clears. The renderer's scene test builds its references from the
// same steps. Colours are whole 8-bit steps (or halves that convert without a tie) and edges
// lie on whole pixels, so every picture is known exactly.

#include <cstdint>
#include <string>
#include <vector>

namespace sample::gpu_resolve {

inline constexpr uint32_t kLayouts = 6;
inline constexpr uint32_t kFramesEach = 20;
inline constexpr uint32_t kWidth = 1280;
inline constexpr uint32_t kHeight = 720;
inline constexpr uint32_t kDataBytes = 0x10000;
// The small destinations the last two layouts read back: 128x64 pixels at pitch 128.
inline constexpr uint32_t kCheckWidth = 128;
inline constexpr uint32_t kCheckHeight = 64;
inline constexpr uint32_t kCheckBytes = kCheckWidth * kCheckHeight * 8;

// Guest pixels; right and bottom exclusive.
struct Rect {
  uint32_t x0, y0, x1, y1;
};

// How a draw gives its rectangle: the primitive and its vertices (six, or four round or across
// it). Each covers the same pixels; the first layout's draws take one each, so that no two of a
// frame share the primitive and count that tell draws apart between frames.
enum class Primitive : uint8_t { TriangleList, TriangleStrip, TriangleFan, QuadList };

// One step of a frame, in order.
struct Step {
  enum Kind : uint8_t { Draw, Copy, CopyOut } kind;
  Rect rect;  // a draw's rectangle, or the resolve's vertices (before the alignment to 8)
  float rgba[4] = {0, 0, 0, 0};  // a draw's colour as the pixel shader writes it
  float z = 0.5f;                // a draw's depth, tested "less" against the cleared 1.0
  Primitive primitive = Primitive::TriangleList;
  // CopyOut: a resolve into a destination of its own that the guest reads back.
  uint32_t destFormat = 0;
  bool depthSource = false;
  uint32_t expected[2] = {0, 0};  // the words the guest reads (64-bit formats both)
};

struct Layout {
  std::string name;
  uint32_t colourFormat;  // guest colour format of the target: 0, 2 or 7
  float clear[4];         // the clear colour as the target holds it
  uint32_t clearHigh, clearLow;
  int32_t bias;  // the front resolves' exponent bias
  bool swap;     // and their red/blue swap
  std::vector<Step> steps;
};

const std::vector<Layout>& Layouts();
// Scene gpu_hdr's two layouts, on the same stream.
const std::vector<Layout>& HdrLayouts();

// Where a frame's packets point.
struct Addresses {
  uint32_t data = 0;   // the data block
  uint32_t front = 0;  // the front buffer
  uint32_t check = 0;  // the read-back destination, kCheckBytes
  uint32_t fence = 0;  // a word the stream writes after each read-back resolve
};

// A frame's packets (host order), cut after each read-back resolve: the fence write at the end
// of piece k carries `fenceBase + k`. The first frame of a layout on a new target starts with
// a copy that only clears (no destination); one on the target before starts from the clears of
// the previous frame's copies.
struct Piece {
  std::vector<uint32_t> words;
  const Step* readBack = nullptr;  // the CopyOut the piece ends with
  uint32_t fenceValue = 0;
};
std::vector<Piece> Frame(uint32_t layout, bool firstOfLayout, const Addresses& at, uint32_t fenceBase);
std::vector<Piece> Frame(const std::vector<Layout>& layouts, uint32_t layout, bool firstOfLayout,
                         const Addresses& at, uint32_t fenceBase);

// The bytes of the data block as they lie in guest memory (the same wherever it lies).
std::vector<uint8_t> DataBlock();
std::vector<uint8_t> DataBlock(const std::vector<Layout>& layouts);

}  // namespace sample::gpu_resolve
