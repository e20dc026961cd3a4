// The frame end on the harness's lavapipe device, with the picture area and the HDR output
// answered by the test and the real settings store: the internal resolution's 30-frame rule,
// the switch that re-makes the scaled targets and converts their pending clears, mipmaps, the
// HDR scene, the skipped-draws lines and the pipeline cache's save thread. Frame ends run on a
// thread playing "dfmnw-cp"; frame numbers only grow.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>

#include "gpu/renderer/background_threads.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/render_scale_choice.h"
#include "settings/store.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;

// Raw ids in the settings store. They have to be the ids the frame end reads, or Set would change
// a setting these tests never see take effect.
constexpr settings::Id kMipmaps = 17;
constexpr settings::Id kInternalResolution = 18;

// Atomic because the test thread writes them while the frame end reads them on the thread playing
// "dfmnw-cp".
std::atomic<uint32_t> g_width{0}, g_height{0};
std::atomic<bool> g_hdr{false};
// Shared by the whole process and never reset between tests, so a test works from its current
// value and doesn't assume a starting number.
uint64_t g_frame = 1;

std::pair<uint32_t, uint32_t> Area() { return {g_width.load(), g_height.load()}; }
bool Hdr() { return g_hdr.load(); }

// Two separate stores, so a frame end running between them could see a mixed size. The tests call
// this only between frame ends.
void SetArea(uint32_t width, uint32_t height) {
  g_width = width;
  g_height = height;
}

// `n` frame ends on "dfmnw-cp"; what they printed.
std::string EndFrames(uint32_t n) {
  test_support::StderrCapture capture;
  OnCommandProcessor([&] {
    for (uint32_t k = 0; k < n; ++k) EndFrame(g_frame++);
  });
  return capture.Take();
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FrameEnd : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // A fatal failure inside RequireDevice returns only from that helper, so without this check
    // the bring-up would go on without a device.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(renderer_harness::BringUp());
    FrameEndInputs().pictureArea = Area;
    FrameEndInputs().hdrOutput = Hdr;
  }
};

TEST(FrameEndRules, AChoiceTakesEffectAfter30FramesInARowOrAtOnceForANewSetting) {
  const RenderScale one{}, half{3, 2, 3, 2}, two{2, 1, 2, 1};
  ScaleDebounce d;
  // Matches the setting passed in the calls below, so the first call counts as a new choice and
  // not as a changed setting, which would switch at once.
  d.setting = 0;
  // 29 frames of a new choice wait, the 30th switches.
  for (int k = 1; k < 30; ++k) ASSERT_FALSE(DebounceScale(d, half, one, 0)) << k;
  EXPECT_TRUE(DebounceScale(d, half, one, 0));
  EXPECT_EQ(d.frames, 0u);
  // A choice that flips back to the scale in force starts the count again; so does another.
  for (int k = 1; k < 20; ++k) DebounceScale(d, half, one, 0);
  EXPECT_FALSE(DebounceScale(d, one, one, 0));
  for (int k = 1; k < 20; ++k) DebounceScale(d, half, one, 0);
  EXPECT_FALSE(DebounceScale(d, two, one, 0));
  // The frame that brings a different choice is already the first of its own run, so the count is
  // 1 and not 0.
  EXPECT_EQ(d.frames, 1u);
  // The setting changed: no waiting.
  EXPECT_TRUE(DebounceScale(d, two, one, 4));
  EXPECT_EQ(d.setting, 4);
}

// Each box is divided by the old scale and multiplied by the new one. From 3/2 to 2/1, a width of
// 1920 goes back to 1280 guest pixels and then becomes 2560. The box at x -8 with width 4 ends at
// -4, so it is cut to width 0 while its height still doubles to 20.
TEST(FrameEndRules, PendingClearsMoveThroughGuestPixelsToTheNewScale) {
  struct Case {
    HostBox rect;
    RenderScale from, to;
    HostBox want;
  } cases[] = {
      {{0, 0, 1280, 720}, {}, {3, 2, 3, 2}, {0, 0, 1920, 1080}},
      {{10, 20, 100, 50}, {}, {3, 2, 3, 2}, {15, 30, 150, 75}},
      {{15, 30, 150, 75}, {3, 2, 3, 2}, {}, {10, 20, 100, 50}},
      {{0, 0, 1920, 1080}, {3, 2, 3, 2}, {2, 1, 2, 1}, {0, 0, 2560, 1440}},
      {{-8, 0, 4, 10}, {}, {2, 1, 2, 1}, {0, 0, 0, 20}},  // left of the target: nothing of it stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(RescaleClear(c.rect, c.from, c.to), c.want) << c.rect.x << "," << c.rect.y << " " << c.rect.width;
}

TEST_F(FrameEnd, AResizeSwitchesAfter30FramesAndReMakesTheScaledTargetsWithTheirClears) {
  ASSERT_EQ(RenderScales().inForce, kOneToOne);
  EdramTarget* target = nullptr;
  OnCommandProcessor([&] {
    target = GetEdramTarget(0, 0, false, 1280);
    PendingClears().push_back({target, 10, 20, 100, 50, {}});
  });
  ASSERT_NE(target, nullptr);
  SetArea(1280, 720);
  // 40 frames is more than the 30 a switch needs, so silence here shows that 1280x720 chooses the
  // scale already in force.
  EXPECT_EQ(EndFrames(40).find("internal resolution"), std::string::npos);
  SetArea(1920, 1080);
  EXPECT_EQ(EndFrames(29).find("internal resolution"), std::string::npos);
  const std::string log = EndFrames(1);
  EXPECT_NE(log.find("[renderer] internal resolution 1x1 -> 1.5x1.5 (1920x1080, auto for Kelvane on an integrated GPU "
                     "(at most 1.5x1.5), a 1920x1080 picture): 1 targets and 0 scaled textures replaced in "),
            std::string::npos)
      << log;
  EXPECT_EQ(RenderScales().inForce, (RenderScale{3, 2, 3, 2}));
  // Read through the pointer taken before the switch: the target object stays and only its
  // contents are re-made, which keeps the pending clear's pointer valid. 1280 x 3/2 is 1920, and
  // 2048 rows x 3/2 is 3072.
  EXPECT_EQ(target->hostWidth, 1920u);
  EXPECT_EQ(target->hostHeight, 3072u);  // the whole EDRAM surface of that pitch
  ASSERT_EQ(PendingClears().size(), 1u);
  const PendingClear& clear = PendingClears().back();
  EXPECT_EQ(clear.target, target);
  EXPECT_EQ((HostBox{clear.x, clear.y, clear.width, clear.height}), (HostBox{15, 30, 150, 75}));
  // Vulkan images may not be destroyed while submitted work uses them, so the switch has to leave
  // no frame in flight.
  EXPECT_EQ(Slots().inFlightCount, 0u);
}

// Needs 1.5x1.5 in force at the start, which the resize test above leaves behind. If the single
// frame at 1920x1080 didn't reset the count, the first frame of the second run would be the 30th
// and would switch.
TEST_F(FrameEnd, AChoiceThatFlipsBackStartsTheCountAgain) {
  SetArea(1280, 720);
  EXPECT_EQ(EndFrames(29).find("internal resolution"), std::string::npos);
  SetArea(1920, 1080);  // the scale in force again
  EXPECT_EQ(EndFrames(1).find("internal resolution"), std::string::npos);
  SetArea(1280, 720);
  EXPECT_EQ(EndFrames(29).find("internal resolution"), std::string::npos);
  EXPECT_NE(EndFrames(1).find("[renderer] internal resolution 1.5x1.5 -> 1x1 (1280x720, "), std::string::npos);
}

TEST_F(FrameEnd, ASettingChangeSwitchesAtTheNextFrameEndAndNoPictureAreaLeavesTheScaleAlone) {
  SetArea(1280, 720);
  settings::Set(kInternalResolution, 4);
  EXPECT_NE(EndFrames(1).find("[renderer] internal resolution 1x1 -> 2x2 (2560x1440, "), std::string::npos);
  SetArea(0, 0);  // no swapchain yet
  // The change isn't used up while there is no picture area: 40 frame ends pass in silence, and
  // the first one with an area again switches without the 30-frame wait.
  settings::Set(kInternalResolution, 2);
  EXPECT_EQ(EndFrames(40).find("internal resolution"), std::string::npos);
  EXPECT_EQ(RenderScales().inForce, (RenderScale{2, 1, 2, 1}));
  SetArea(1280, 720);
  EXPECT_NE(EndFrames(1).find("[renderer] internal resolution 2x2 -> 1x1 (1280x720, "), std::string::npos);
  // Setting 0 also chooses 1x1 for this area, so the setting changes but the scale doesn't, and
  // nothing is printed.
  settings::Set(kInternalResolution, 0);
  EXPECT_EQ(EndFrames(1).find("internal resolution"), std::string::npos);
}

TEST_F(FrameEnd, MipmapsOffAndOnDropTheTexturesWithNothingInFlight) {
  for (const double value : {0.0, 1.0}) {
    settings::Set(kMipmaps, value);
    const std::string log = EndFrames(1);
    EXPECT_NE(log.find(value == 0 ? "[renderer] mipmaps off: 0 textures dropped in " : "[renderer] mipmaps on: 0 "
                                                                                       "textures dropped in "),
              std::string::npos)
        << log;
    EXPECT_EQ(Slots().inFlightCount, 0u);
    // A second frame end with the same value must stay silent, which shows the new value was
    // remembered.
    EXPECT_EQ(EndFrames(1).find("mipmaps"), std::string::npos) << "said once a change";
  }
}

TEST_F(FrameEnd, HdrOutputTurnsTheScenesFloatCopiesOnAndOff) {
  g_hdr = true;
  // Compared whole over two frame ends, so a repeated line or any other output fails the test.
  EXPECT_EQ(EndFrames(2), "[renderer] HDR: the scene's float copies on (an HDR swapchain)\n");
  g_hdr = false;
  EXPECT_EQ(EndFrames(2), "[renderer] HDR: the scene's float copies off\n");
}

TEST_F(FrameEnd, AFrameOf63DrawsWaitsInFullForTheNext120FramesAndOneOf64DoesNot) {
  // Settles the draws counted before this test, so the next frame end sees just the 63 added
  // below.
  EndFrames(1);
  uint64_t ended = 0;
  OnCommandProcessor([&] {
    DrawCounts().draws += 63;
    ended = g_frame;
    EndFrame(g_frame++);
  });
  EXPECT_EQ(Pipelines().fullWaitFrame, ended + 120);
  OnCommandProcessor([&] {
    // 64 is the first count that no longer opens a window of full waits. The window from the frame
    // before stays where it was.
    DrawCounts().draws += 64;
    EndFrame(g_frame++);
  });
  EXPECT_EQ(Pipelines().fullWaitFrame, ended + 120) << "not moved";
  EXPECT_EQ(Pipelines().waitBudgetUs, RendererOptions().pipelineWaitUs);
}

TEST_F(FrameEnd, SkippedDrawsAreToldAtMost300Times) {
  // These counters run on for the whole process, so the totals are checked as differences and the
  // line cap takes off what was printed earlier.
  const uint64_t total = FrameEnds().skippedTotal;
  const uint32_t before = FrameEnds().skippedLines;
  uint32_t lines = 0;
  for (int k = 0; k < 305; ++k) {
    OnCommandProcessor([] { Pipelines().toldNotReady = 2; });
    lines += Occurrences(EndFrames(1), "draws skipped");
  }
  EXPECT_EQ(lines, 300u - before);
  EXPECT_EQ(FrameEnds().skippedLines, 300u);
  // The total goes on past the line cap: 305 frames with 2 skipped draws each make 610.
  EXPECT_EQ(FrameEnds().skippedTotal - total, 610u);
  EXPECT_EQ(Pipelines().toldNotReady, 0u);
}

std::atomic<uint32_t> g_started{0};
// Stands in for starting the thread and drops the body, so no save runs. It has to lower the flag
// itself, since nothing else would after a start that reports success.
bool Recording(ThreadBody, std::string*) {
  ++g_started;
  PipelineCaches().saveRunning.store(false);  // as the thread does when it has written
  return true;
}
// Leaves saveRunning alone, so the test can check that the caller lowers it after a refused start.
bool Refusing(ThreadBody, std::string* error) {
  ++g_started;
  *error = "Resource temporarily unavailable";
  return false;
}

TEST_F(FrameEnd, TheCacheIsSavedEvery600FramesWhenPipelinesWereMadeAndARefusedThreadIsTriedAgain) {
  SetDetachedStarterForTesting(Recording);
  const auto toNext600 = [] {
    // The next multiple of 600 above g_frame; the extra 1 in the count makes that frame end too.
    // From frame 601 the target is 1200, so 600 frames run and g_frame is left at 1201.
    const uint64_t next = (g_frame / 600 + 1) * 600;
    return EndFrames(static_cast<uint32_t>(next + 1 - g_frame));
  };
  // Raising the count of collected pipelines is what makes a save due; without a new one, the next
  // 600th frame starts nothing.
  OnCommandProcessor([] { ++Pipelines().collected; });
  g_started = 0;
  toNext600();
  EXPECT_EQ(g_started.load(), 1u);
  toNext600();
  EXPECT_EQ(g_started.load(), 1u) << "no pipeline made since";
  SetDetachedStarterForTesting(Refusing);
  OnCommandProcessor([] { ++Pipelines().collected; });
  const std::string log = toNext600();
  EXPECT_NE(log.find("[renderer] dfmnw-cachesave couldn't be started (Resource temporarily unavailable): the pipeline "
                     "cache is saved later\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(PipelineCaches().saveRunning.load());
  SetDetachedStarterForTesting(Recording);
  toNext600();
  // One recorded start, one refused and one retry. Collected wasn't raised again before the retry,
  // so the refused save must have stayed due.
  EXPECT_EQ(g_started.load(), 3u) << "the refused save is tried at the next 600th frame";
  SetDetachedStarterForTesting(nullptr);
}

}  // namespace
}  // namespace gpu::renderer
