#pragma once
// The presenter's float picture while the scene's float copies are on: the component-wise
// minimum of this frame's float copy of the front buffer's resolves and the grade pass's scene
// copy, with a view in the front buffer's swizzle; and DFMNW_CHECK_FLOAT_SEC's check pictures
// of it ("build/float_check_N.pfm" beside the front image's "build/float_check_N_front.ppm").
// "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer/image_memory.h"

namespace gpu::renderer {

struct FrontFetch;

struct FrontFloatCopy {
  Image image;
  uint32_t width = 0;
  uint32_t height = 0;
  ViewCache views;
  VkImageView view = VK_NULL_HANDLE;  // the presenter's; null while there is none
  uint32_t swizzle = 0;
  bool swap = false;
};
FrontFloatCopy& TheFrontFloatCopy();

// Capture step: makes this regular picture's float copy when this frame has both copies, or
// keeps the last one for an in-between picture; the view for the presenter, or null.
VkImageView MakeFrontFloatCopy(const FrontFetch& front, uint32_t width, uint32_t height, bool between,
                               bool showTexture);
// Withdrawn from video output, then destroyed with its views.
void DestroyFrontFloatCopy();

// DFMNW_CHECK_FLOAT_SEC: seconds, comma-separated, in order; the clock starts at the first
// capture with a float view.
struct FloatCheckState {
  std::vector<double> seconds;
  size_t next = 0;
  bool started = false;
  int64_t startNs = 0;
};
std::vector<double> ParseFloatCheckSeconds(const char* text);
// The check number due at `seconds` since the clock started (at most one a capture), or -1.
int32_t FloatCheckDue(FloatCheckState& state, double seconds);

// IEEE 754 half to single precision.
float HalfToFloat(uint16_t half);
// "PF\n%u %u\n-1.0\n" and the rows bottom-up, three little-endian floats a pixel picked by the
// swizzle's selectors (4: 0.0, 5: 1.0) from the RGBA half floats, red and blue exchanged for a
// copy of a swapped target.
std::string PfmBytes(const uint16_t* rgba, uint32_t width, uint32_t height, uint32_t swizzle, bool swap);

// Capture step: the float check pictures of a regular picture once their time has come.
void WriteFloatChecks(VkImage frontImage, uint32_t frontWidth, uint32_t frontHeight);

}  // namespace gpu::renderer
