// The picture's draw at 1:1 (see picture_copy.h).

#include "video/picture_copy.h"

#include <atomic>
#include <string>

#include "video/post_processing.h"
#include "video/post_shaders.h"
#include "video/tone.h"
#include "video/tone_pipeline.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

struct CopyVariant {
  VkShaderModule module = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  // Set only when the module can't be made; a failed pipeline leaves it false. DestroyPictureCopy
  // clears it.
  bool failed = false;  // for the run: the frame draws with the scale shaders
};
CopyVariant g_variants[2];  // plain, tone-wrapped
std::atomic<bool> g_off_for_testing{false};

VkDevice Device() { return GetVulkanContext() != nullptr ? GetVulkanContext()->device : VK_NULL_HANDLE; }

}  // namespace

bool DrawsTexelForTexel(UpscalerKind kind, bool toneOn, std::uint32_t pictureWidth, std::uint32_t pictureHeight,
                        std::uint32_t outWidth, std::uint32_t outHeight) {
  if (g_off_for_testing.load(std::memory_order_relaxed)) return false;
  const bool kindKeepsTexels = kind == UpscalerKind::kBilinear || (kind == UpscalerKind::kBicubic && !toneOn);
  // Zero is tested apart because an empty picture in an empty rectangle would pass the equality.
  return kindKeepsTexels && pictureWidth != 0 && pictureHeight != 0 && pictureWidth == outWidth &&
         pictureHeight == outHeight;
}

// The module doesn't depend on the target format, so it is kept when the format changes and only
// the pipeline is made again.
VkPipeline PictureCopyPipeline(bool toneOn) {
  CopyVariant& v = g_variants[toneOn ? 1 : 0];
  if (v.failed) return VK_NULL_HANDLE;
  const VkFormat format = PostTargetFormat();
  if (v.pipeline != VK_NULL_HANDLE && v.format == format) return v.pipeline;
  if (v.module == VK_NULL_HANDLE) {
    const std::string source = toneOn ? WrapWithTone(kPictureCopyFs) : std::string(kPictureCopyFs);
    // An empty source counts as a failed compile and turns this variant off; the other variant
    // keeps its own state.
    v.module = source.empty() ? VK_NULL_HANDLE : CompilePostShader(source.c_str(), 1);
    if (v.module == VK_NULL_HANDLE) {
      v.failed = true;
      return VK_NULL_HANDLE;
    }
  }
  if (v.pipeline != VK_NULL_HANDLE) vkDestroyPipeline(Device(), v.pipeline, nullptr);
  // Cleared before the make, so that a failure leaves no format beside a null pipeline, and the
  // next call gets past the early return and tries again.
  v.format = VK_FORMAT_UNDEFINED;
  // The layout must be the one bound at the draw, which differs with the tone flag.
  v.pipeline = MakePostPipeline(v.module, toneOn ? Tone().layout : Post().scaleLayout);
  if (v.pipeline != VK_NULL_HANDLE) v.format = format;
  return v.pipeline;  // a failed make is tried again next frame, as the scale pipeline's
}

void SetPictureCopyOffForTesting(bool off) { g_off_for_testing.store(off); }

// Call while the Vulkan context still exists, since Device() is null without it. Resetting each
// variant makes a second call harmless and lets the pipelines be made anew.
void DestroyPictureCopy() {
  for (CopyVariant& v : g_variants) {
    if (v.pipeline != VK_NULL_HANDLE) vkDestroyPipeline(Device(), v.pipeline, nullptr);
    if (v.module != VK_NULL_HANDLE) vkDestroyShaderModule(Device(), v.module, nullptr);
    v = CopyVariant{};
  }
}

}  // namespace video
