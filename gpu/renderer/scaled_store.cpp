// A scaled texture filled from the scaled-resolve memory by the scaled-texture read shader:
// straight into its storage view, or through the scratch buffer and a copy into the image.

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {

// Records the store into the open command buffer. When the memory is disabled or the texture
// doesn't fit the scratch buffer, it returns before recording or counting anything, and the image
// keeps what it had.
void Texture::StoreScaled(uint32_t storeBase, uint32_t tiledPitch, uint32_t endian) {
  const ScaledMemoryState& m = TheScaledMemory();
  if (!m.enabled) return;
  // Four bytes a host texel, widened first so that the product can't wrap at 32 bits.
  const uint64_t bytes = uint64_t{width} * height * 4;
  const bool direct = storageViewCount > 0 && m.direct;
  // The scratch buffer bounds only the copy path.
  if (!direct && bytes > m.scratchBytes) {
    WarnOnce(0x2300, "scaled texture %ux%u is larger than the scratch buffer", width, height);
    return;
  }
  // Vulkan allows neither a dispatch nor a buffer-to-image copy inside a render pass, so the open
  // pass ends first.
  EndPass();
  BeginCommandBuffer();
  TextureCounters& counts = TextureCounts();
  ++counts.scaledStores;
  counts.scaledStoreBytes += bytes;
  ++counts.frame.scaled;
  counts.frame.bytes += bytes;
  ScaledReadPush push;
  push.base = storeBase;
  push.pitch = tiledPitch;
  push.width = width;
  push.height = height;
  push.endian = endian;
  push.slotWords = m.slotWords;
  push.scale[0] = m.scale.xNum;
  push.scale[1] = m.scale.yNum;
  push.den[0] = m.scale.xDen;
  push.den[1] = m.scale.yDen;
  push.convert = untile.conversion;
  PushedSet set;
  set.Buffer(0, m.bound.pool);
  set.Buffer(1, m.bound.table);
  // Rounded up to whole 8x8 groups: a width of 1285 takes 161 groups, 1288 columns, and the shader
  // returns early for the last three.
  const uint32_t groupsX = (width + 7) / 8, groupsY = (height + 7) / 8;
  if (direct) {
    // Only before the first load; later stores find the image already in use.
    if (loaded == 0) ImageBarrier(image.image, VK_IMAGE_ASPECT_COLOR_BIT, layers);
    set.Image(2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, storageViews[0]);
    Dispatch(m.readDirect, set, &push, sizeof push, groupsX, groupsY);
    FullBarrier();
    return;
  }
  set.Buffer(2, {m.scratch, 0, bytes});
  Dispatch(m.readBuffer, set, &push, sizeof push, groupsX, groupsY);
  // The copy reads what the dispatch wrote, so the shader's writes must be finished and visible
  // first.
  FullBarrier();
  if (loaded == 0) ImageBarrier(image.image, VK_IMAGE_ASPECT_COLOR_BIT, layers);
  // Row length and image height stay 0, which means tightly packed rows, as the shader writes
  // them: at width 1280, texel (2, 1) is word 1282.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  Vk().cmdCopyBufferToImage(Slots().open, m.scratch, image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  // Keeps later reads of the image, and the next store's writes to the shared scratch buffer,
  // behind this copy.
  FullBarrier();
}

}  // namespace gpu::renderer
