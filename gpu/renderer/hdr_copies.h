#pragma once
// The HDR scene's float copies, kept while the scene's float copies are on (an HDR swapchain)
// so that highlights above SDR white survive the game's 8-bit resolves: up to three guest
// surfaces that resolves write each keep a 16-bit float image at the scale, which every
// eligible resolve of the surface also copies its host pixels into; and the scene as it stood
// when the colour-grade pass drew, copied into a float image of its own. The front-buffer
// capture makes the presenter's float picture from the two. "dfmnw-cp" only.
//
// To add a reader of the copies: find this frame's copy with FindFloatCopy and take its view
// through GetFloatCopyView with the reader's swizzle.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "gpu/render_scale.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/passes.h"

namespace gpu::renderer {

struct EdramTarget;
struct ResolvePush;

inline constexpr uint64_t kNoFrame = UINT64_MAX;

// A guest surface's float copy; frame kNoFrame while its contents aren't valid.
struct FloatCopy {
  uint32_t base = 0;    // guest physical
  uint32_t pitch = 0;   // pixels
  uint32_t height = 0;  // rows
  bool swap = false;    // the resolve's red/blue swap
  RenderScale scale;
  Image image;
  ViewCache views;
  uint32_t hostWidth = 0;
  uint32_t hostHeight = 0;
  uint64_t frame = kNoFrame;

  bool HasImage() const { return image.image != VK_NULL_HANDLE; }
  // The surface covers [base, base + pitch x 4 x height).
  bool Holds(uint32_t address) const {
    return address >= base && address - base < uint64_t{pitch} * 4 * height;
  }
};
inline constexpr size_t kFloatCopies = 3;

// The grade pass's scene: a request the draw leaves, carried out by the next draw or resolve.
struct SceneFloatCopy {
  EdramTarget* requestTarget = nullptr;
  PassArea requestArea;
  Image image;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t copiedFrame = kNoFrame;
};

struct HdrCopies {
  FloatCopy resolves[kFloatCopies];  // searched in this order
  SceneFloatCopy scene;
};
HdrCopies& TheHdrCopies();

// A 16-bit float image for a copy, moved to the general layout in the open command buffer.
void MakeFloatCopyImage(Image& image, uint32_t width, uint32_t height, VkImageUsageFlags usage);

// The frame end's switch: on while the swapchain is HDR or DFMNW_HDR_SCENE forces it.
bool SceneFloatCopiesOn();

// The draw's step for a grade-pass pixel shader: its colour target 0 and host scissor.
void RequestSceneFloatCopy(EdramTarget* target, const PassArea& area);
// Carries out a pending request: called right before a draw's pass begins and by a resolve.
void CopySceneToFloat();
// The first record that is valid, made this frame, at `base` with exactly `height` rows and at
// least `width` pixels; null when none.
FloatCopy* FindFloatCopy(uint32_t base, uint32_t width, uint32_t height);
const FloatCopy* FindFloatCopyIn(const FloatCopy (&records)[kFloatCopies], uint64_t frame, uint32_t base,
                                 uint32_t width, uint32_t height);

// What one resolve does to the records: nothing, invalidate one, or copy into one (made
// again first when `remake`), `rowOffset` rows below its base.
struct FloatCopyPlan {
  enum class Kind { Nothing, Invalidate, Copy } kind = Kind::Nothing;
  int record = -1;
  bool remake = false;
  uint32_t rowOffset = 0;
};
struct FloatCopyResolve {
  uint32_t base = 0;   // the destination's physical base
  uint32_t pitch = 0;  // its aligned pitch
  uint32_t height = 0;  // the copy destination pitch register's height
  int32_t originY = 0;
  uint32_t sizeY = 0;
  bool swap = false;
  RenderScale scale;   // the target's
  bool eligible = false;
};
FloatCopyPlan PlanFloatCopy(const FloatCopy (&records)[kFloatCopies], const FloatCopyResolve& resolve,
                            uint32_t frontHeight);

// The copy's region in host pixels: from the target at (srcX, srcY) to the record at (dstX,
// dstY); empty when the source starts outside or nothing is left.
struct FloatCopyRegion {
  int32_t srcX = 0, srcY = 0;
  uint32_t dstX = 0, dstY = 0;
  int64_t width = 0, height = 0;
  bool Empty() const { return srcX < 0 || srcY < 0 || width <= 0 || height <= 0; }
};
FloatCopyRegion FloatCopyRegionOf(const FloatCopy& record, const ResolvePush& push, uint32_t rowOffset,
                                  const RenderScale& scale, int32_t hostRight, int32_t hostBottom,
                                  uint32_t targetWidth, uint32_t targetHeight);

// Every resolve while the copies are on; `eligible` for a colour resolve of a 16-bit float
// target to format 6 without bias in whole blocks, not an array, at the front buffer's pitch.
void CopyResolveToFloat(EdramTarget& target, const ResolvePush& push, uint32_t destHeight, bool eligible,
                        int32_t hostRight, int32_t hostBottom);

// The copies off, once the GPU is idle: the resolves', the front buffer's and the scene's
// copies go, and a pending request with them.
void DestroyHdrFloatCopies();

}  // namespace gpu::renderer
