// The swapchain's choices on fake surfaces, for what the build machines can't offer: HDR10
// candidates, the refusal without metadata, Auto's line, image counts, present modes, and the
// lines and texts that report them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video/swapchain.h"
#include "video/swapchain_choice.h"

namespace {

using namespace video;

constexpr VkColorSpaceKHR kSrgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
constexpr VkColorSpaceKHR kPq = VK_COLOR_SPACE_HDR10_ST2084_EXT;

// Formats that FormatName has no name for come out as "other". A2R10G10B10 is one of them, so
// "other HDR10 ST2084" identifies it only because the rest of that row's offer has names.
std::string Name(VkSurfaceFormatKHR f) { return fmt::format("{} {}", FormatName(f.format), ColorSpaceName(f.colorSpace)); }

// The fields are positional: the colour-space extension is there, HDR is on, HDR metadata is
// available, and the setting, where 0 is Auto. The rows below that write the braces out turn off
// one of them at a time.
HdrConditions HdrOn(bool metadata = true) { return {true, true, metadata, 0}; }

TEST(SwapchainChoice, FormatsOnFakeSurfaces) {
  // The offers are in the surface's order, and the rows show that preference beats that order. For
  // HDR10 it is A2B10G10R10, then A2R10G10B10, then R16G16B16A16_SFLOAT; for standard range
  // B8G8R8A8_UNORM is taken although the SRGB format is listed before it. The surface's first
  // entry is used only when no preferred format is offered.
  const struct {
    const char* shows;
    std::vector<VkSurfaceFormatKHR> offered;
    HdrConditions conditions;
    const char* expected;
    bool hdr10;
  } cases[] = {
      {"this machine's surface", {{VK_FORMAT_B8G8R8A8_SRGB, kSrgb}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}}, HdrOn(),
       "B8G8R8A8_UNORM sRGB", false},
      {"only A2R10G10B10 in HDR10 is chosen for HDR",
       {{VK_FORMAT_B8G8R8A8_UNORM, kSrgb}, {VK_FORMAT_A2R10G10B10_UNORM_PACK32, kPq}}, HdrOn(), "other HDR10 ST2084",
       true},
      {"A2B10G10R10 wins over A2R10G10B10",
       {{VK_FORMAT_A2R10G10B10_UNORM_PACK32, kPq}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq}}, HdrOn(),
       "A2B10G10R10_UNORM_PACK32 HDR10 ST2084", true},
      {"R16G16B16A16_SFLOAT comes after A2R10G10B10",
       {{VK_FORMAT_R16G16B16A16_SFLOAT, kPq}, {VK_FORMAT_A2R10G10B10_UNORM_PACK32, kPq}}, HdrOn(), "other HDR10 ST2084",
       true},
      {"a float surface alone", {{VK_FORMAT_R16G16B16A16_SFLOAT, kPq}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}}, HdrOn(),
       "R16G16B16A16_SFLOAT HDR10 ST2084", true},
      {"HDR off keeps standard range", {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}},
       {true, false, true, 0}, "B8G8R8A8_UNORM sRGB", false},
      {"without the colour-space extension", {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq}, {VK_FORMAT_R8G8B8A8_UNORM, kSrgb}},
       {false, true, true, 0}, "R8G8B8A8_UNORM sRGB", false},
      {"standard range falls back to the first entry",
       {{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}}, HdrOn(),
       "R16G16B16A16_SFLOAT extended linear sRGB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // New latches for each row, because a refusal sticks and would force standard range on the
    // rows after it.
    HdrLatches latches;
    const FormatChoice choice = ChooseSurfaceFormat(c.offered, c.conditions, latches);
    EXPECT_EQ(Name(choice.format), c.expected);
    EXPECT_EQ(choice.hdr10, c.hdr10);
    // Ending in standard range isn't a refusal in itself: the latch stays clear when HDR is off or
    // the surface offers no HDR10.
    EXPECT_EQ(latches.refused, false);
  }
}

TEST(SwapchainChoice, WithoutMetadataOneLineAndThenStandardRangeForTheRun) {
  // HDR10 is offered throughout, so the missing metadata is the only cause of the refusal.
  const std::vector<VkSurfaceFormatKHR> offered = {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq},
                                                   {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}};
  HdrLatches latches;
  FormatChoice choice = ChooseSurfaceFormat(offered, HdrOn(false), latches);
  EXPECT_FALSE(choice.hdr10);
  EXPECT_EQ(choice.refusalLine, "[video] HDR10: VK_EXT_hdr_metadata isn't available; standard range\n");
  EXPECT_TRUE(latches.refused);
  // The same latches go into each call; they are what silences the second line and what holds
  // HDR10 back in the third call, even though metadata is available by then.
  choice = ChooseSurfaceFormat(offered, HdrOn(false), latches);
  EXPECT_EQ(choice.refusalLine, "") << "one line a run";
  choice = ChooseSurfaceFormat(offered, HdrOn(true), latches);
  EXPECT_FALSE(choice.hdr10) << "once refused, HDR10 isn't tried again";
  EXPECT_EQ(Name(choice.format), "B8G8R8A8_UNORM sRGB");
}

TEST(SwapchainChoice, AutoLineOnceAndAgainWhenTheOutcomeChanges) {
  // A start value that stands for no outcome, so the first call prints whichever way the choice
  // went. Afterwards the variable holds the last outcome, and a line appears only when that
  // changes.
  int last = -2;
  EXPECT_EQ(AutoChoiceLine(HdrOn(), true, last), "[video] HDR: Auto chose HDR10\n");
  EXPECT_EQ(AutoChoiceLine(HdrOn(), true, last), "");
  EXPECT_EQ(AutoChoiceLine(HdrOn(), false, last),
            "[video] HDR: Auto chose standard range (the surface offers no HDR10: is the system's HDR on?)\n");
  EXPECT_EQ(AutoChoiceLine(HdrOn(), false, last), "");
  // The outcome does change here, from standard range back to HDR10, so the silence is due to the
  // setting of 2 and not to a repeat.
  EXPECT_EQ(AutoChoiceLine({true, true, true, 2}, true, last), "") << "only Auto is logged";
  EXPECT_EQ(AutoChoiceLine({true, false, true, 0}, true, last), "") << "nor with HDR off";
}

TEST(SwapchainChoice, ImageCountsAndPresentModes) {
  // The arguments are the surface's minimum and maximum, and a maximum of 0 means no limit, as in
  // Vulkan. At least 2 images are wanted, so a minimum of 1 becomes 2, unless the maximum is 1,
  // which then wins.
  EXPECT_EQ(SwapchainImageCount(1, 0), 2u);
  EXPECT_EQ(SwapchainImageCount(3, 0), 3u);
  EXPECT_EQ(SwapchainImageCount(1, 1), 1u);
  EXPECT_EQ(SwapchainImageCount(2, 8), 2u);

  const std::vector<VkPresentModeKHR> all = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                                             VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR};
  // FIFO is listed first on purpose: with V-Sync off, IMMEDIATE has to be picked by preference,
  // not by position.
  const std::vector<VkPresentModeKHR> immediate = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  const std::vector<VkPresentModeKHR> fifo = {VK_PRESENT_MODE_FIFO_KHR};
  // V-Sync on gives FIFO even if everything is offered. Off, the order is MAILBOX, IMMEDIATE and
  // then FIFO, which Vulkan requires each surface to support, so the last resort can be relied on.
  EXPECT_EQ(ChoosePresentMode(true, all), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(ChoosePresentMode(false, all), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(ChoosePresentMode(false, immediate), VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(ChoosePresentMode(false, fifo), VK_PRESENT_MODE_FIFO_KHR);

  // The caller keeps the key, and -1 matches no logged state. It covers the V-Sync setting as well
  // as the mode: FIFO is logged again when only V-Sync changes.
  int key = -1;
  EXPECT_EQ(PresentModeLine(false, VK_PRESENT_MODE_FIFO_KHR, key),
            "[video] present mode FIFO (V-Sync off; the surface offers nothing else)\n");
  EXPECT_EQ(PresentModeLine(false, VK_PRESENT_MODE_FIFO_KHR, key), "") << "the same key isn't logged again";
  EXPECT_EQ(PresentModeLine(true, VK_PRESENT_MODE_FIFO_KHR, key), "[video] present mode FIFO (V-Sync on)\n");
  EXPECT_EQ(PresentModeLine(false, VK_PRESENT_MODE_IMMEDIATE_KHR, key),
            "[video] present mode IMMEDIATE (V-Sync off)\n");

  EXPECT_EQ(SwapchainDescriptionText(VK_PRESENT_MODE_FIFO_KHR, true, 3, all, 3, 0),
            "FIFO (V-Sync on), 3 images (the surface offers IMMEDIATE, MAILBOX, FIFO, FIFO_RELAXED, and 3 or more "
            "images)");
  // A mode without a name is printed as its Vulkan number, so the text still says what the surface
  // offered. The last argument, the maximum of 8, turns "or more" into a range.
  const std::vector<VkPresentModeKHR> odd = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR};
  EXPECT_EQ(SwapchainDescriptionText(VK_PRESENT_MODE_FIFO_KHR, false, 2, odd, 2, 8),
            "FIFO (V-Sync off), 2 images (the surface offers FIFO, 1000111000, and 2 to 8 images)");
}

TEST(SwapchainChoice, HdrStrengthAndPaperWhite) {
  // The peak in nits is the frame's peak times paper white: 3 * 200 = 600. In standard range the
  // number is ignored.
  EXPECT_EQ(ModeText(true, 3 * 200.0f), "HDR10 (PQ), up to 600 nits");
  EXPECT_EQ(ModeText(false, 600), "Standard range");
  // Both maxima are the product, 600, while the frame average stays at paper white, 200.
  const VkHdrMetadataEXT metadata = HdrMetadataFor(3, 200);
  EXPECT_FLOAT_EQ(metadata.maxLuminance, 600);
  EXPECT_FLOAT_EQ(metadata.maxContentLightLevel, 600);
  EXPECT_FLOAT_EQ(metadata.maxFrameAverageLightLevel, 200);
  EXPECT_FLOAT_EQ(metadata.minLuminance, 0.005f);
  EXPECT_FLOAT_EQ(metadata.displayPrimaryRed.x, 0.708f);
  EXPECT_FLOAT_EQ(metadata.whitePoint.y, 0.3290f);
  EXPECT_EQ(FormatLine(true, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq}, 600),
            "[video] swapchain: HDR10 (A2B10G10R10_UNORM_PACK32, HDR10 ST2084, up to 600 nits)\n");
  EXPECT_EQ(FormatLine(false, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}, 600), "[video] swapchain: SDR (B8G8R8A8_UNORM, sRGB)\n");
}

TEST(SwapchainChoice, SizeLinesAndTheSameSizeLimit) {
  // The log remembers the last size and how many same-size lines were written, so the calls below
  // build on one another.
  SizeLog log;
  SizeLineResult first = SwapchainSizeLine(log, {1280, 720}, nullptr);
  EXPECT_EQ(first.line, "") << "the first swapchain has no size line";
  EXPECT_TRUE(first.describeDisplay);
  SizeLineResult resized = SwapchainSizeLine(log, {1000, 600}, "the size changed");
  EXPECT_EQ(resized.line, "[video] swapchain 1000x600 (was 1280x720; the size changed)\n");
  EXPECT_TRUE(resized.describeDisplay);
  // Same size and no reason: nothing is printed, and this call doesn't use up one of the ten
  // same-size lines counted below.
  EXPECT_EQ(SwapchainSizeLine(log, {1000, 600}, nullptr).line, "") << "no reason, no line";
  std::vector<std::string> lines;
  // Eleven rebuilds at one size: the tenth line, index 9, also announces the end of the logging,
  // and the eleventh is empty. None asks for the display to be described, as the size didn't move.
  for (int i = 0; i < 11; ++i) {
    const SizeLineResult again = SwapchainSizeLine(log, {1000, 600}, "VK_SUBOPTIMAL_KHR at the same size");
    EXPECT_FALSE(again.describeDisplay);
    lines.push_back(again.line);
  }
  EXPECT_EQ(lines[0], "[video] swapchain 1000x600 again (VK_SUBOPTIMAL_KHR at the same size)\n");
  EXPECT_EQ(lines[9],
            "[video] swapchain 1000x600 again (VK_SUBOPTIMAL_KHR at the same size); no more same-size rebuilds "
            "logged\n");
  EXPECT_EQ(lines[10], "");
  // The limit applies to same-size rebuilds only. A new size is still logged, and without a reason
  // the brackets hold just the old size.
  EXPECT_EQ(SwapchainSizeLine(log, {1280, 720}, nullptr).line, "[video] swapchain 1280x720 (was 1000x600)\n");
}

}  // namespace

namespace {

// Unnamed namespaces in one source file are the same namespace, so kPq, kSrgb, Name and HdrOn from
// above can be used here.
TEST(SwapchainChoice, AFailedHdrObjectTurnsTheRunToStandardRange) {
  // The record starts as a running HDR10 swapchain, so that each field checked below has to be
  // changed by the call.
  video::SwapchainRecord record;
  record.hdrComposite = record.hdr10 = true;
  record.format = {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq};
  record.framePeak = 3;
  // HDR10 stays on offer, and the SRGB format comes before UNORM: the new format must come from
  // the standard-range preference, not from the first entry.
  const std::vector<VkSurfaceFormatKHR> offered = {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, kPq},
                                                   {VK_FORMAT_B8G8R8A8_SRGB, kSrgb},
                                                   {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}};
  testing::internal::CaptureStderr();
  video::TurnToStandardRange(record, offered);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[video] HDR: its offscreen targets or composite pipeline couldn't be made; standard range\n");
  EXPECT_FALSE(record.hdrComposite);
  EXPECT_FALSE(record.hdr10);
  EXPECT_FALSE(video::IsHdrOutput());
  EXPECT_TRUE(record.latches.refused);
  EXPECT_TRUE(record.latches.failed);
  EXPECT_EQ(Name(record.format), "B8G8R8A8_UNORM sRGB");
  EXPECT_EQ(record.framePeak, 1);
  // A copy, since choosing may change the latches. With fresh latches this offer and these
  // conditions would give HDR10; the ones set by the failure prevent it.
  video::HdrLatches latches = record.latches;
  EXPECT_FALSE(video::ChooseSurfaceFormat(offered, HdrOn(), latches).hdr10) << "and it stays so";
}

}  // namespace
