#pragma once
// Upscale comparisons (DFMNW_UPSCALE_COMPARE): on each present check the frame's picture is
// drawn again by every listed upscaler into an image of its own and saved beside the check as
// build/present_check_N_NAME.ppm. An item is "bicubic", "linear", "fsr1" or "source" (bilinear
// at the picture's own size), optionally with ":" and a sharpening. Main-loop thread.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "video/picture_geometry.h"
#include "video/capture_readback.h"
#include "video/hdr_output.h"

namespace video {

struct UpscaleCompareEntry {
  std::string name;  // the item with ":" turned into "-"; part of a file name
  int kind = 0;      // 0 bicubic, 1 bilinear, 2 FSR 1
  float sharpening = -1;  // -1: the Sharpening setting
  bool atSourceSize = false;
};

// Items that aren't one of the four names, or whose sharpening doesn't read wholly as a
// number, are reported and skipped.
std::vector<UpscaleCompareEntry> ParseUpscaleCompare(const char* text);

// The list of DFMNW_UPSCALE_COMPARE, parsed on first use.
const std::vector<UpscaleCompareEntry>& UpscaleCompareList();

struct UpscaleComparison {
  std::string name;
  HdrTarget image;
  Readback readback;
};

// After the frame's own drawing, each entry drawn into an image of its own and read back, in
// list order; stops at an image that can't be made.
std::vector<UpscaleComparison> DrawUpscaleComparisons(VkCommandBuffer commands, bool toneOn, VkImageView sourceView,
                                                      std::uint32_t pictureWidth, std::uint32_t pictureHeight,
                                                      const BandRect& band, bool bandOn, VkFormat targetFormat,
                                                      VkExtent2D extent, VkRect2D viewport);
// After the frame's fence: build/present_check_N_NAME.ppm for each (a file that can't be
// opened is skipped), and every result's objects freed.
void SaveUpscaleComparisons(std::vector<UpscaleComparison>& results, int checkIndex);

}  // namespace video
