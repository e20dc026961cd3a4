/*
 * Turns what a surface offers, plus the settings in force, into the swapchain's format, image
 * count and present mode, and words those choices for the log. ChooseSurfaceFormat tries
 * Hdr10Candidate first and falls back to StandardRangeFormat. No state is kept here: the latches,
 * last keys and size log belong to the caller, who must pass the same objects each time, because
 * the log lines come back empty when nothing new has happened.
 */
#include "video/swapchain_choice.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace video {

std::optional<VkSurfaceFormatKHR> Hdr10Candidate(std::span<const VkSurfaceFormatKHR> formats) {
  // The wanted formats are the outer loop so that this order of preference beats the surface's
  // own: a surface listing R16G16B16A16_SFLOAT before A2B10G10R10, both as ST2084, still yields
  // A2B10G10R10.
  for (VkFormat wanted :
       {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_R16G16B16A16_SFLOAT}) {
    for (const VkSurfaceFormatKHR& f : formats) {
      if (f.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT && f.format == wanted) return f;
    }
  }
  return std::nullopt;
}

VkSurfaceFormatKHR StandardRangeFormat(std::span<const VkSurfaceFormatKHR> formats) {
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  }
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  }
  if (!formats.empty()) return formats.front();
  // Reached only for an empty list; it is the same pair that FormatChoice starts with.
  return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

FormatChoice ChooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats, const HdrConditions& c,
                                 HdrLatches& latches) {
  FormatChoice choice;
  const std::optional<VkSurfaceFormatKHR> candidate = Hdr10Candidate(formats);
  // When one of these is missing the latch stays as it was, so turning the setting on or moving to
  // a surface with an HDR10 entry can still bring HDR10 on a later call.
  if (c.colorspaceExtension && c.hdrOutput && candidate) {
    if (c.hdrMetadata && !latches.refused) {
      choice.format = *candidate;
      choice.hdr10 = true;
      return choice;
    }
    // Tested before the latch is set below, so the line is given once and later refusals are
    // silent.
    if (!latches.refused) choice.refusalLine = "[video] HDR10: VK_EXT_hdr_metadata isn't available; standard range\n";
    // From here on the same latches give standard range, even if hdrMetadata is true in a later
    // call.
    latches.refused = true;
  }
  choice.format = StandardRangeFormat(formats);
  return choice;
}

std::string AutoChoiceLine(const HdrConditions& c, bool hdr10, int& lastChoice) {
  // Returns without touching lastChoice, so switching HDR off and on again with the same outcome
  // adds no second line.
  if (!c.colorspaceExtension || !c.hdrOutput || c.hdrFormat != 0) return {};
  const int outcome = hdr10 ? 1 : 2;
  if (outcome == lastChoice) return {};
  lastChoice = outcome;
  return fmt::format("[video] HDR: Auto chose {}\n",
                     hdr10 ? "HDR10" : "standard range (the surface offers no HDR10: is the system's HDR on?)");
}

// A maximum of 0 means the surface sets no upper limit. At least two images are asked for unless
// the maximum forbids it: (1, 0) gives 2, (3, 8) gives 3, (1, 1) gives 1.
uint32_t SwapchainImageCount(uint32_t minImageCount, uint32_t maxImageCount) {
  const uint32_t count = std::max(minImageCount, 2u);
  return maxImageCount != 0 ? std::min(count, maxImageCount) : count;
}

VkPresentModeKHR ChoosePresentMode(bool vsync, std::span<const VkPresentModeKHR> offered) {
  // FIFO needs no look at the offered list, here or as the last resort below, because Vulkan
  // requires every surface that can present to support it.
  if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
  // MAILBOX comes first because it doesn't tear, while IMMEDIATE may.
  for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

const char* PresentModeName(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "IMMEDIATE";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "MAILBOX";
    case VK_PRESENT_MODE_FIFO_KHR: return "FIFO";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "FIFO_RELAXED";
    // Null marks a mode without a name here; SwapchainDescriptionText tests for it and prints the
    // number instead.
    default: return nullptr;
  }
}

std::string PresentModeLine(bool vsync, VkPresentModeKHR mode, int& lastKey) {
  // V-Sync is the low bit and the mode sits above it. FIFO is 2, so it gives 5 with V-Sync on and
  // 4 with it off: the switch is logged even when the mode stays the same.
  const int key = (vsync ? 1 : 0) + 2 * static_cast<int>(mode);
  if (key == lastKey) return {};
  lastKey = key;
  return fmt::format("[video] present mode {} (V-Sync {}{})\n", PresentModeName(mode), vsync ? "on" : "off",
                     !vsync && mode == VK_PRESENT_MODE_FIFO_KHR ? "; the surface offers nothing else" : "");
}

const char* FormatName(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_SRGB: return "R8G8B8A8_SRGB";
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_B8G8R8A8_SRGB: return "B8G8R8A8_SRGB";
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return "A2B10G10R10_UNORM_PACK32";
    case VK_FORMAT_R16G16B16A16_SFLOAT: return "R16G16B16A16_SFLOAT";
    default: return "other";
  }
}

const char* ColorSpaceName(VkColorSpaceKHR space) {
  switch (space) {
    case VK_COLOR_SPACE_SRGB_NONLINEAR_KHR: return "sRGB";
    case VK_COLOR_SPACE_HDR10_ST2084_EXT: return "HDR10 ST2084";
    case VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT: return "extended linear sRGB";
    default: return "other";
  }
}

// The nits are used only with hdr10 and are rounded to a whole number, so 599.6 prints as 600.
std::string FormatLine(bool hdr10, VkSurfaceFormatKHR format, float nits) {
  return fmt::format("[video] swapchain: {} ({}, {}{})\n", hdr10 ? "HDR10" : "SDR", FormatName(format.format),
                     ColorSpaceName(format.colorSpace), hdr10 ? fmt::format(", up to {:.0f} nits", nits) : "");
}

std::string ModeText(bool hdr10, float nits) {
  return hdr10 ? fmt::format("HDR10 (PQ), up to {:.0f} nits", nits) : std::string("Standard range");
}

VkHdrMetadataEXT HdrMetadataFor(int strength, float paperWhite) {
  VkHdrMetadataEXT m{};
  m.sType = VK_STRUCTURE_TYPE_HDR_METADATA_EXT;
  m.displayPrimaryRed = {0.708f, 0.292f};
  m.displayPrimaryGreen = {0.170f, 0.797f};
  m.displayPrimaryBlue = {0.131f, 0.046f};
  m.whitePoint = {0.3127f, 0.3290f};
  // The peak is a multiple of paper white: strength 3 at 200 nits gives 600, which is also the
  // brightest content level, while the frame average is set to the 200 of paper white. The
  // primaries, white point and minimum don't depend on the arguments.
  m.maxLuminance = static_cast<float>(strength) * paperWhite;
  m.maxContentLightLevel = m.maxLuminance;
  m.minLuminance = 0.005f;
  m.maxFrameAverageLightLevel = paperWhite;
  return m;
}

std::string SwapchainDescriptionText(VkPresentModeKHR mode, bool vsync, uint32_t imageCount,
                                     std::span<const VkPresentModeKHR> offered, uint32_t minImageCount,
                                     uint32_t maxImageCount) {
  std::string modes;
  for (VkPresentModeKHR m : offered) {
    if (!modes.empty()) modes += ", ";
    const char* name = PresentModeName(m);
    modes += name != nullptr ? std::string(name) : std::to_string(static_cast<int>(m));
  }
  // A maximum of 0 is worded as open-ended, "3 or more"; otherwise the range reads like "2 to 8".
  const std::string counts = maxImageCount == 0 ? fmt::format("{} or more", minImageCount)
                                                : fmt::format("{} to {}", minImageCount, maxImageCount);
  const char* name = PresentModeName(mode);
  return fmt::format("{} (V-Sync {}), {} images (the surface offers {}, and {} images)",
                     name != nullptr ? std::string(name) : std::to_string(static_cast<int>(mode)), vsync ? "on" : "off",
                     imageCount, modes, counts);
}

SizeLineResult SwapchainSizeLine(SizeLog& log, VkExtent2D extent, const char* reason) {
  SizeLineResult result;
  // A null reason and an empty one both count as none, which keeps a same-size rebuild silent.
  const bool hasReason = reason != nullptr && *reason != '\0';
  if (log.logged && extent.width == log.last.width && extent.height == log.last.height) {
    // Repeats of a zero-width swapchain aren't logged. The counter isn't reset when the size
    // changes, so the limit of ten covers the whole life of the log; the tenth line says that it
    // is the last.
    if (hasReason && log.last.width != 0 && log.sameSizeLines < 10) {
      ++log.sameSizeLines;
      result.line = fmt::format("[video] swapchain {}x{} again ({}){}\n", extent.width, extent.height, reason,
                                log.sameSizeLines == 10 ? "; no more same-size rebuilds logged" : "");
    }
  } else {
    // The first swapchain has no former size to print, so it gives no line and only asks for the
    // display's description.
    if (log.logged) {
      result.line = fmt::format("[video] swapchain {}x{} (was {}x{}{}{})\n", extent.width, extent.height,
                                log.last.width, log.last.height, hasReason ? "; " : "", hasReason ? reason : "");
    }
    result.describeDisplay = true;
  }
  // Stored after the lines are built, since they print the former size.
  log.last = extent;
  log.logged = true;
  return result;
}

}  // namespace video
