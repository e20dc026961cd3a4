/*
 * Builds and caches the image views and samplers that textures are sampled through. Packed
 * swizzles become Vulkan component mappings, with separate rules for colour images, float copies
 * whose red and blue may be exchanged, and depth images lent to a texture. Texture::GetView is the
 * entry for textures: it passes a lent depth on to LentDepthView and otherwise keeps one view for
 * each swizzle. GetFloatCopyView and GetSampler work the same way, looking up a key made of what
 * the object depends on and creating it only when absent.
 */
#include "gpu/renderer/texture_views.h"

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/pooled_depth.h"
#include "gpu/renderer/samplers.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/vulkan_failure.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "settings/descriptor.h"
#include "settings/store.h"

namespace gpu::renderer {
namespace {

VkComponentSwizzle Selector(uint32_t selector, bool swap) {
  switch (selector) {
    case 0: return swap ? VK_COMPONENT_SWIZZLE_B : VK_COMPONENT_SWIZZLE_R;
    case 1: return VK_COMPONENT_SWIZZLE_G;
    case 2: return swap ? VK_COMPONENT_SWIZZLE_R : VK_COMPONENT_SWIZZLE_B;
    case 3: return VK_COMPONENT_SWIZZLE_A;
    case 4: return VK_COMPONENT_SWIZZLE_ZERO;
    case 5: return VK_COMPONENT_SWIZZLE_ONE;
    // Selectors 6 and 7 leave the component as it is, and the swap does not touch them.
    default: return VK_COMPONENT_SWIZZLE_IDENTITY;
  }
}

// Red's selector is in the low three bits and alpha's in the top three. 0x688 maps to R, G, B, A,
// and with the swap to B, G, R, A.
VkComponentMapping Mapping(uint32_t swizzle, bool swap) {
  return {Selector(swizzle & 7, swap), Selector((swizzle >> 3) & 7, swap), Selector((swizzle >> 6) & 7, swap),
          Selector((swizzle >> 9) & 7, swap)};
}

// Component i (0 red .. 3 alpha) of a lent-depth view.
VkComponentSwizzle DepthSelector(uint32_t selector, uint32_t component) {
  // A depth view carries its value in red alone, so green and blue are answered with zero and
  // alpha with one, whatever the component asking.
  if (selector == 0) return VK_COMPONENT_SWIZZLE_R;
  if (selector == 1 || selector == 2 || selector == 4) return VK_COMPONENT_SWIZZLE_ZERO;
  if (selector == 3 || selector == 5) return VK_COMPONENT_SWIZZLE_ONE;
  // Selectors 6 and 7 mean the component's own channel: depth for red, one for alpha, zero for the
  // others.
  return component == 0 ? VK_COMPONENT_SWIZZLE_R : component == 3 ? VK_COMPONENT_SWIZZLE_ONE : VK_COMPONENT_SWIZZLE_ZERO;
}

VkImageView MakeView(const VkImageViewCreateInfo& info, const char* what) {
  VkImageView view = VK_NULL_HANDLE;
  CheckVulkan(what, Vk().createImageView(TheRenderer().device, &info, nullptr, &view));
  return view;
}

VkImageViewCreateInfo ViewInfo(VkImage image, VkImageViewType type, VkFormat format, VkComponentMapping components,
                               VkImageAspectFlags aspect, uint32_t levels, uint32_t layers) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = type;
  info.format = format;
  info.components = components;
  // Views start at mip 0 and layer 0; the caller sets only how many follow.
  info.subresourceRange = {aspect, 0, levels, 0, layers};
  return info;
}

}  // namespace

VkComponentMapping TextureComponents(uint32_t swizzle) { return Mapping(swizzle, false); }
VkComponentMapping FloatCopyComponents(bool swap, uint32_t swizzle) { return Mapping(swizzle, swap); }

// 0x688 gives depth, zero, zero, one, which LentDepthDigits writes as 0112.
VkComponentMapping LentDepthComponents(uint32_t s) {
  return {DepthSelector(s & 7, 0), DepthSelector((s >> 3) & 7, 1), DepthSelector((s >> 6) & 7, 2),
          DepthSelector((s >> 9) & 7, 3)};
}

std::string LentDepthDigits(uint32_t swizzle) {
  const VkComponentMapping m = LentDepthComponents(swizzle);
  std::string digits;
  for (VkComponentSwizzle c : {m.r, m.g, m.b, m.a})
    digits += c == VK_COMPONENT_SWIZZLE_R ? '0' : c == VK_COMPONENT_SWIZZLE_ZERO ? '1' : '2';
  return digits;
}

VkImageView MakeLentDepthView(VkImage image, uint32_t swizzle) {
  // Only the depth aspect is named, since a view that is sampled may not cover both depth and
  // stencil.
  const VkImageView view =
      MakeView(ViewInfo(image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D32_SFLOAT_S8_UINT, LentDepthComponents(swizzle),
                        VK_IMAGE_ASPECT_DEPTH_BIT, 1, 1),
               "vkCreateImageView(lent depth)");
  const std::string digits = LentDepthDigits(swizzle);
  // The swizzle is part of the key, so the line appears once for each swizzle and not once in all.
  WarnOnce(warn_keys::kDepthSwizzleInPlace | swizzle,
           "deferred shadow resolve: a texture samples a depth image in place (swizzle %03X -> %c%c%c%c)", swizzle,
           digits[0], digits[1], digits[2], digits[3]);
  return view;
}

VkImageView Texture::GetView(uint32_t swizzle) {
  // Masked first, so stray high bits can't make a second cache entry for the same view.
  swizzle &= 0xFFF;
  // Asked before the texture's own views, and the result is not stored among them: it shows the
  // lent image, which can change while this texture stays.
  if (lentDepth != nullptr) return LentDepthView(*lentDepth, swizzle);
  if (const auto found = views.find(swizzle); found != views.end()) return found->second;
  VkImageViewCreateInfo info =
      ViewInfo(image.image, cube ? VK_IMAGE_VIEW_TYPE_CUBE : volume ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D,
               format, TextureComponents(swizzle), VK_IMAGE_ASPECT_COLOR_BIT, VK_REMAINING_MIP_LEVELS, cube ? 6 : 1);
  // The image also allows storage through its R32_UINT views; this view only samples.
  VkImageViewUsageCreateInfo usage{};
  // Without this a view takes over the image's whole usage, storage included, which the texture's
  // own format need not support. The struct is chained by address, so it has to outlive the
  // MakeView call.
  usage.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
  usage.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  if (storageViewCount != 0) info.pNext = &usage;
  const VkImageView view = MakeView(info, "vkCreateImageView(texture)");
  views.emplace(swizzle, view);
  return view;
}

VkImageView GetFloatCopyView(const Image& image, ViewCache& cache, bool swap, uint32_t swizzle) {
  // Bit 12 lies just above the swizzle, so 0x688 is stored under 0x688 plain and 0x1688 swapped.
  // The image is not in the key, so a cache must serve one image only.
  const uint32_t key = (swap ? 1u << 12 : 0u) | (swizzle & 0xFFF);
  if (const auto found = cache.views.find(key); found != cache.views.end()) return found->second;
  const VkImageView view =
      MakeView(ViewInfo(image.image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R16G16B16A16_SFLOAT,
                        FloatCopyComponents(swap, swizzle),
                        VK_IMAGE_ASPECT_COLOR_BIT, 1, 1),
               "vkCreateImageView(HDR float copy)");
  cache.views.emplace(key, view);
  return view;
}

VkSampler GetSampler(const uint32_t words[6], uint32_t mipCount) {
  const Renderer& r = TheRenderer();
  const int32_t setting = static_cast<int32_t>(static_cast<int64_t>(settings::GetValue(settings::ids::kAnisotropicFiltering)));
  const int32_t inForce = AnisotropyInForce(words[1] & 0x3F, setting, r.facts.autoAnisotropy);
  // The key takes the anisotropy in force, not the raw setting. When a changed setting alters that
  // value, another sampler is found or made and the earlier one stays in the map.
  const uint64_t key = SamplerKey(words, mipCount, inForce);
  auto& samplers = TheTextures().samplers;
  if (const auto found = samplers.find(key); found != samplers.end()) return found->second;
  const VkSamplerCreateInfo info = SamplerCreateInfo(words, mipCount, inForce, r.facts.maxAnisotropy);
  VkSampler sampler = VK_NULL_HANDLE;
  CheckVulkan("vkCreateSampler", Vk().createSampler(r.device, &info, nullptr, &sampler));
  samplers.emplace(key, sampler);
  return sampler;
}

}  // namespace gpu::renderer
