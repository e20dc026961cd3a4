#pragma once
// Depth images that can be lent: a depth target whose resolve is deferred lends its image to
// the texture that samples it and takes a fresh one from the pool before it is drawn again.
// Holders share a handle (the target, the texture, the deferred record); when the last one
// goes the image returns to the pool, which keeps every image for the run. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/renderer/image_memory.h"

namespace gpu::renderer {

struct EdramTarget;

struct PooledDepth {
  Image image;  // its view covers depth and stencil
  VkImageView depthView = VK_NULL_HANDLE;
  ViewCache views;  // by the sampling texture's swizzle
  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t width = 0;
  uint32_t height = 0;
};

using DepthHandle = std::shared_ptr<PooledDepth>;

// Every pooled image made or wrapped, for the frame end's "[shadow]" summary.
size_t PooledDepthImages();
// The free images, oldest returned first.
std::vector<PooledDepth*>& DepthPool();
// A handle whose last release hands `depth` back to the pool.
DepthHandle ShareDepth(PooledDepth* depth);
void ReturnPooledDepth(PooledDepth* depth);
// Wraps the target's own image the first time one of its resolves is deferred.
void WrapTargetDepth(EdramTarget& target);
// Gives the target a fresh image of its format and host size: from the pool, else a new one.
void CreatePooledDepth(EdramTarget& target);
// The view of that swizzle of a lent depth, made on first use and kept with the image.
VkImageView LentDepthView(PooledDepth& depth, uint32_t swizzle);
// A pooled image still held by others than its target (a texture samples it in place).
bool TargetDepthLent(const EdramTarget& target);

}  // namespace gpu::renderer
