#pragma once
// The front-buffer capture's switches and its check pictures: DFMNW_SHOW_TEXTURE shows another
// guest surface in place of the front buffer; DFMNW_CHECK_FRONT and DFMNW_CHECK_FRONT_SEC save
// the front image as "build/front_check*.ppm" (read back through the upload ring).
// "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace gpu::renderer {

struct ShowTexture {
  uint32_t base = 0;  // 0: off
  uint32_t width = 0;
  uint32_t height = 0;
};
// "%x,%u,%u"; off when unset, unreadable or at base 0.
ShowTexture ParseShowTexture(const char* text);
// An integer, or -1 when unset or unreadable.
int32_t ParseCheckInteger(const char* text);

// Each read from the environment once, at the first call.
const ShowTexture& ReadShowTexture();
int32_t ReadCheckFront();
int32_t ReadCheckFrontSec();

inline constexpr uint32_t kFrontChecksAtMost = 6;
inline constexpr uint64_t kFrontCheckEvery = 20;

struct FrontCheckState {
  int64_t firstCapture = -1;  // the capture count once DFMNW_CHECK_FRONT_SEC had passed
  uint32_t written = 0;
};

// The file a capture writes, or empty: `capture` counts from 1, `seconds` since the first.
std::string FrontCheckName(FrontCheckState& state, uint64_t capture, double seconds, int32_t checkFront,
                           int32_t checkFrontSec);

// Copies the RGBA8 image (general layout) into the open slot's ring region, waits for the
// GPU and writes it as a PPM; false, writing nothing, when it doesn't fit a region.
bool WriteFrontCheck(VkImage image, uint32_t width, uint32_t height, const std::string& path);

// "P6\n%u %u\n255\n" and the red, green and blue bytes of every RGBA8 pixel in row order.
std::string PpmBytes(const uint8_t* rgba, uint32_t width, uint32_t height);

}  // namespace gpu::renderer
