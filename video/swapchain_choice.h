// The swapchain's choices as pure functions over what the surface offers and the settings in
// force, so they can be tried on surfaces this machine can't offer: the format and colour
// space (HDR10 or standard range), the image count, the present mode, and the lines and the
// description that report them.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace video {

// What decides between HDR10 and standard range.
struct HdrConditions {
  bool colorspaceExtension = false;  // the instance has VK_EXT_swapchain_colorspace
  bool hdrOutput = false;            // the "HDR Output" setting in force
  bool hdrMetadata = false;          // the device has VK_EXT_hdr_metadata with vkSetHdrMetadataEXT
  int hdrFormat = 0;                 // 0 Auto, 1 Extended Linear, 2 HDR10 (PQ)
};

// Latches of the run, never cleared.
struct HdrLatches {
  bool refused = false;  // HDR10 isn't tried again
  bool failed = false;   // the HDR objects couldn't be made
};

struct FormatChoice {
  VkSurfaceFormatKHR format{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  bool hdr10 = false;
  std::string refusalLine;  // the one "[video] HDR10: ..." line, when HDR10 was refused now
};

// The first HDR10 ST2084 entry in A2B10G10R10, else A2R10G10B10, else R16G16B16A16_SFLOAT.
std::optional<VkSurfaceFormatKHR> Hdr10Candidate(std::span<const VkSurfaceFormatKHR> formats);
// B8G8R8A8_UNORM in sRGB, else the first sRGB entry, else the first entry.
VkSurfaceFormatKHR StandardRangeFormat(std::span<const VkSurfaceFormatKHR> formats);
// Sets the refused latch when HDR10 is asked for but can't be had.
FormatChoice ChooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats, const HdrConditions& conditions,
                                 HdrLatches& latches);
// The "[video] HDR: Auto chose ..." line when Auto's outcome changed (lastChoice starts at -2).
std::string AutoChoiceLine(const HdrConditions& conditions, bool hdr10, int& lastChoice);

uint32_t SwapchainImageCount(uint32_t minImageCount, uint32_t maxImageCount);
VkPresentModeKHR ChoosePresentMode(bool vsync, std::span<const VkPresentModeKHR> offered);
const char* PresentModeName(VkPresentModeKHR mode);
// The present-mode line when the key (V-Sync + 2 x mode) changed (lastKey starts at -1).
std::string PresentModeLine(bool vsync, VkPresentModeKHR mode, int& lastKey);

const char* FormatName(VkFormat format);
const char* ColorSpaceName(VkColorSpaceKHR space);
// "[video] swapchain: SDR (B8G8R8A8_UNORM, sRGB)" and its HDR10 form with the nits.
std::string FormatLine(bool hdr10, VkSurfaceFormatKHR format, float nits);
// "HDR10 (PQ), up to 600 nits" or "Standard range".
std::string ModeText(bool hdr10, float nits);
// The metadata of an HDR10 swapchain for a strength and paper white.
VkHdrMetadataEXT HdrMetadataFor(int strength, float paperWhite);

// "FIFO (V-Sync on), 3 images (the surface offers IMMEDIATE, MAILBOX, FIFO, FIFO_RELAXED, and 3 or more images)"
std::string SwapchainDescriptionText(VkPresentModeKHR mode, bool vsync, uint32_t imageCount,
                                     std::span<const VkPresentModeKHR> offered, uint32_t minImageCount,
                                     uint32_t maxImageCount);

// The size lines of successive swapchains.
struct SizeLog {
  VkExtent2D last{0, 0};
  bool logged = false;
  int sameSizeLines = 0;  // 0..10
};
struct SizeLineResult {
  std::string line;
  bool describeDisplay = false;
};
SizeLineResult SwapchainSizeLine(SizeLog& log, VkExtent2D extent, const char* reason);

}  // namespace video
