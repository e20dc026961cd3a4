/*
 * Moves depth images between targets, the textures that sample them and a list of free ones.
 * AllPooledDepth owns the objects, while the shared handles only count users: their deleter puts
 * the object on the free list and deletes nothing. WrapTargetDepth brings a target's own image
 * into this scheme, CreatePooledDepth swaps in a free or new one, and both finish in GiveTarget.
 * Nothing here takes a lock, so handles must also be released on the one thread.
 */
#include "gpu/renderer/pooled_depth.h"

#include <cstdio>

#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture_views.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {
namespace {

// Every pooled object ever made: they move between owners and are never destroyed.
std::vector<std::unique_ptr<PooledDepth>>& AllPooledDepth() {
  // Held by unique_ptr, so growth of the vector leaves the objects in place; targets, handles and
  // the free list keep raw pointers to them.
  static std::vector<std::unique_ptr<PooledDepth>> all;
  return all;
}

void GiveTarget(EdramTarget& target, PooledDepth* depth) {
  target.pooledDepthOwner = ShareDepth(depth);  // the old handle goes: its image may return
  target.pooledDepth = depth;
  target.image = depth->image;
  target.sampleView = depth->depthView;
}

}  // namespace

size_t PooledDepthImages() { return AllPooledDepth().size(); }

std::vector<PooledDepth*>& DepthPool() {
  static std::vector<PooledDepth*> pool;
  return pool;
}

void ReturnPooledDepth(PooledDepth* depth) { DepthPool().push_back(depth); }

// Each call starts a separate count. Copy the handle to add a holder: a second call for an image
// in use would put it on the free list twice.
DepthHandle ShareDepth(PooledDepth* depth) { return DepthHandle(depth, ReturnPooledDepth); }

void WrapTargetDepth(EdramTarget& target) {
  // A second wrapper would enter the same image twice among the pooled objects.
  if (target.pooledDepth != nullptr) return;
  auto depth = std::make_unique<PooledDepth>();
  depth->image = target.image;
  depth->depthView = target.sampleView;
  depth->format = target.vkFormat;
  depth->width = target.hostWidth;
  depth->height = target.hostHeight;
  GiveTarget(target, depth.get());
  AllPooledDepth().push_back(std::move(depth));
}

void CreatePooledDepth(EdramTarget& target) {
  DeferralCounters& counts = DeferralCounts();
  // 1.
  std::vector<PooledDepth*>& pool = DepthPool();
  // The target still holds its old image during the search, so it can't be handed the same one
  // back; that image is released only in step 3.
  PooledDepth* depth = nullptr;
  for (auto it = pool.begin(); it != pool.end(); ++it)
    if ((*it)->format == target.vkFormat && (*it)->width == target.hostWidth && (*it)->height == target.hostHeight) {
      depth = *it;
      pool.erase(it);
      break;
    }
  // 2.
  if (depth == nullptr) {
    auto made = std::make_unique<PooledDepth>();
    ImageRequest request;
    request.format = target.vkFormat;
    request.extent = {target.hostWidth, target.hostHeight, 1};
    request.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    request.aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    CreateImage(made->image, request);
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = made->image.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = target.vkFormat;
    // A view used for sampling may name only one of depth and stencil, so this one takes depth
    // alone.
    view.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    CheckVulkan("vkCreateImageView(pooled depth)",
                Vk().createImageView(TheRenderer().device, &view, nullptr, &made->depthView));
    made->format = target.vkFormat;
    made->width = target.hostWidth;
    made->height = target.hostHeight;
    // A new image has no usable layout yet and needs a barrier before its first use, recorded
    // outside a render pass. An image from the pool skips this.
    EndPass();
    BeginCommandBuffer();
    ImageBarrier(made->image.image, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 1);
    ++counts.pooledImagesMade;
    std::fprintf(stderr, "[renderer] deferred shadow resolves: depth image %llu made (%ux%u)\n",
                 static_cast<unsigned long long>(counts.pooledImagesMade), made->width, made->height);
    depth = made.get();
    AllPooledDepth().push_back(std::move(made));
  }
  // 3.
  GiveTarget(target, depth);
  ++counts.freshImages;
}

VkImageView LentDepthView(PooledDepth& depth, uint32_t swizzle) {
  auto& views = depth.views.views;
  if (const auto found = views.find(swizzle); found != views.end()) return found->second;
  // The view is kept in the pooled object, so it outlives a trip through the pool and serves the
  // next loan with that swizzle.
  return views[swizzle] = MakeLentDepthView(depth.image.image, swizzle);
}

bool TargetDepthLent(const EdramTarget& target) {
  // The target's own share is one, so a count of 2 or more means another holder.
  return target.pooledDepth != nullptr && target.pooledDepthOwner.use_count() > 1;
}

}  // namespace gpu::renderer
