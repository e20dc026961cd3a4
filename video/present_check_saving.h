#pragma once
// The Vulkan side of present checks and UI shots: the state read once from the environment,
// the shot a frame takes, and its saving once the frame's fence has signalled. The chain
// records the swapchain image's readback (post_chain.cpp). Main-loop thread.

#include "video/capture_readback.h"
#include "video/present_checks.h"
#include "video/upscale_compare.h"

namespace video {

// DFMNW_CHECK_PRESENT_SEC, _KIND and _HDR, read on first use.
PresentCheckState& PresentChecks();

struct PresentShot {
  ShotChoice choice;
  Readback readback;
  bool picture = true;  // false: the frame showed no game picture
  float betweenTime = 0;
  float shift = 0;
  bool pq = false;
  float paperWhite = 200;
  std::vector<UpscaleComparison> comparisons;  // a check's, drawn after the frame
};

// Writes build/present_check_N.ppm or build/ui_shot_N.ppm (and the PFM of a 10-bit check with
// DFMNW_CHECK_PRESENT_HDR=1), logs it, and frees the readback either way.
// Then the check's upscale comparisons.
void SavePresentShot(PresentShot& shot);
// A shot whose frame was never submitted.
void DropPresentShot(PresentShot& shot);

}  // namespace video
