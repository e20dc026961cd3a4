// Upscale comparisons drawn and saved (see upscale_compare.h).

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "video/fsr1.h"
#include "video/post_chain.h"
#include "video/post_processing.h"
#include "video/present_checks.h"
#include "video/upscale_compare.h"
#include "video/upscalers.h"
#include "video/vulkan_context.h"

namespace video {

// Draws one source picture once per entry of the compare list, each into an image of its own, and
// later saves those images as PPM files. DrawUpscaleComparisons only records commands, a draw and
// then a readback for each entry, so the pixels exist once the GPU has run the command buffer.
// SaveUpscaleComparisons has to come after that. The results vector carries ownership of the
// images and readbacks from the first call to the second.
std::vector<UpscaleComparison> DrawUpscaleComparisons(VkCommandBuffer commands, bool toneOn, VkImageView sourceView,
                                                      std::uint32_t pictureWidth, std::uint32_t pictureHeight,
                                                      const BandRect& band, bool bandOn, VkFormat targetFormat,
                                                      VkExtent2D extent, VkRect2D viewport) {
  constexpr VkPipelineStageFlags kColor = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  std::vector<UpscaleComparison> results;
  for (const UpscaleCompareEntry& entry : UpscaleCompareList()) {
    // An entry at source size fills its whole image from the corner; the others use the frame's
    // extent and viewport, so the picture sits where the frame has it.
    const VkExtent2D size = entry.atSourceSize ? VkExtent2D{pictureWidth, pictureHeight} : extent;
    const VkRect2D place = entry.atSourceSize ? VkRect2D{{0, 0}, size} : viewport;
    UpscaleComparison result;
    result.name = entry.name;
    // On failure the partly made target is destroyed and the loop ends, but the comparisons
    // already recorded are still returned.
    if (!CreateHdrTarget(result.image, size, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         "comparison image", targetFormat, "comparison image memory", "comparison image view")) {
      DestroyHdrTarget(result.image);
      break;
    }
    UpscalerChoice choice{entry.kind == 1 ? UpscalerKind::kBilinear : UpscalerKind::kBicubic, VK_NULL_HANDLE};
    // Kind 2 stays bicubic unless each step here succeeds. The size test comes first, so pipelines
    // are built only for an enlargement: at source size, 1280x720 onto 1280x720 fails it.
    if (entry.kind == 2 &&
        Fsr1Enlarges(pictureWidth, pictureHeight, static_cast<int>(place.extent.width),
                     static_cast<int>(place.extent.height)) &&
        BuildFsr1Pipelines()) {
      const VkPipeline rcas = RcasPipeline(toneOn);
      if (rcas != VK_NULL_HANDLE && RecordEasuPass(commands, sourceView, pictureWidth, pictureHeight,
                                                   place.extent.width, place.extent.height, band, bandOn)) {
        choice = {UpscalerKind::kFsr1, rcas};
      }
    }
    // A negative sharpening takes the setting's share; 0.4 is used as it is and 1.5 becomes 1.
    const float sharpen = entry.sharpening >= 0 ? std::min(entry.sharpening, 1.0f) : SharpeningShare();
    RecordImageBarrier(commands, result.image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, kColor, kColor);
    BeginRendering(commands, result.image.view, size, true, VkClearColorValue{{0, 0, 0, 0}});
    RecordPictureDraw(commands, choice.kind, choice.rcas, toneOn, sourceView, pictureWidth, pictureHeight, band,
                      bandOn, place.offset.x, place.offset.y, place.extent.width, place.extent.height, sharpen);
    EndRendering(commands);
    // Reads back the whole image, not just the place drawn to.
    RecordReadback(commands, result.image.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, targetFormat,
                   VkRect2D{{0, 0}, size}, result.readback);
    std::fprintf(stderr, "[video] DFMNW_UPSCALE_COMPARE: %s drawn by %s\n", entry.name.c_str(),
                 choice.kind == UpscalerKind::kFsr1 ? "FSR 1"
                 : choice.kind == UpscalerKind::kBicubic ? "bicubic"
                                                         : "bilinear");
    results.push_back(std::move(result));
  }
  return results;
}

void SaveUpscaleComparisons(std::vector<UpscaleComparison>& results, int checkIndex) {
  const VulkanContext* context = GetVulkanContext();
  for (UpscaleComparison& result : results) {
    Readback& r = result.readback;
    void* mapped = nullptr;
    // A result that can't be mapped is not saved, but is still freed below.
    if (context != nullptr && r.buffer != VK_NULL_HANDLE &&
        vkMapMemory(context->device, r.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
      // Check 3 of an entry named "a" goes to build/present_check_3_a.ppm, so names must differ
      // within one check.
      const std::string path = fmt::format("build/present_check_{}_{}.ppm", checkIndex, result.name);
      if (WritePpm(path, r.width, r.height, ShownPixelsToRgb(mapped, r.width, r.height, r.format, false, 1))) {
        std::fprintf(stderr, "[video] DFMNW_UPSCALE_COMPARE: saved %s\n", path.c_str());
      }
      vkUnmapMemory(context->device, r.memory);
    }
    FreeReadback(r);
    DestroyHdrTarget(result.image);
  }
  results.clear();
}

}  // namespace video
