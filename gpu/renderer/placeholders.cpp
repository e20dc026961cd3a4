/*
 * Creates the images first, then records the work that readies them into the open command buffer:
 * a barrier for each image, a clear for each white one and one closing barrier. The clears take
 * effect only when that buffer runs, so draws that use the images must come after them.
 */
#include "gpu/renderer/placeholders.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/stand_ins.h"

namespace gpu::renderer {
namespace {

Image White(VkImageType type, VkImageViewType viewType, uint32_t layers, VkImageCreateFlags flags) {
  ImageRequest request;
  request.type = type;
  request.viewType = viewType;
  request.layers = layers;
  request.flags = flags;
  request.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  Image image;
  CreateImage(image, request);
  return image;
}

}  // namespace

Placeholders& ThePlaceholders() {
  static Placeholders placeholders;
  return placeholders;
}

void MakePlaceholderImages() {
  Placeholders& p = ThePlaceholders();
  p.white2d = White(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 0);
  p.white3d = White(VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 1, 0);
  // Vulkan allows a cube view only on a 2D image made with the cube-compatible flag and six
  // layers.
  p.whiteCube = White(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 6, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
  ImageRequest storage;
  storage.format = VK_FORMAT_R32_UINT;
  storage.usage = VK_IMAGE_USAGE_STORAGE_BIT;
  CreateImage(p.storage, storage);

  BeginCommandBuffer();
  const VkCommandBuffer commands = Slots().open;
  // The storage image gets a barrier alone: its usage lacks the transfer destination bit that a
  // clear needs.
  ImageBarrier(p.storage.image, VK_IMAGE_ASPECT_COLOR_BIT, 1);
  const VkClearColorValue white{{1.0f, 1.0f, 1.0f, 1.0f}};
  const struct {
    const Image& image;
    uint32_t layers;
  } whites[] = {{p.white2d, 1}, {p.white3d, 1}, {p.whiteCube, 6}};
  for (const auto& w : whites) {
    ImageBarrier(w.image.image, VK_IMAGE_ASPECT_COLOR_BIT, w.layers);
    // The range must name all six layers of the cube, or five faces would stay undefined.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, w.layers};
    Vk().cmdClearColorImage(commands, w.image.image, VK_IMAGE_LAYOUT_GENERAL, &white, 1, &range);
  }
  FullBarrier();
}

}  // namespace gpu::renderer
