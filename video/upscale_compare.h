#pragma once
// Upscale comparisons (DFMNW_UPSCALE_COMPARE): on each present check the frame's picture is
// drawn again by every listed upscaler into an image of its own and saved beside the check as
// build/present_check_N_NAME.ppm. An item is "bicubic", "linear", "fsr1" or "source" (bilinear
// at the picture's own size), optionally with ":" and a sharpening. Main-loop thread.

#include <string>
#include <vector>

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

}  // namespace video
