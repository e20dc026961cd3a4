// The presenter's decisions on an injected clock: the UI-only frames around game pictures,
// the runs of pictures, the pacing targets and the HDR frame peak.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/present_rules.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

// A main loop on its own clock: a pass every millisecond, a game picture at the given times;
// a pass that presents (a picture or a UI-only redraw) notes its present. Returns the times of
// the UI-only redraws.
std::vector<std::int64_t> RunPasses(std::int64_t start, std::int64_t end, const std::vector<std::int64_t>& pictures) {
  video::PictureTimes times;
  std::vector<std::int64_t> redraws;
  std::size_t next = 0;
  for (std::int64_t now = start; now < end; now += kMs) {
    if (next < pictures.size() && pictures[next] <= now) {
      ++next;
      video::NotePictureTime(times, now);
      times.lastPresent = now;
      continue;
    }
    if (video::ChooseIdle(times, now, true) == video::IdleAction::kRedraw) {
      redraws.push_back(now);
      times.lastPresent = now;
    }
  }
  return redraws;
}

TEST(PresentRules, UiOnlyFramesNeverCrowdGamePictures) {
  // Pictures every 16 ms: no UI-only frame at all.
  std::vector<std::int64_t> steady;
  for (std::int64_t t = 1000 * kMs; t < 2000 * kMs; t += 16 * kMs) steady.push_back(t);
  EXPECT_TRUE(RunPasses(1000 * kMs, 2000 * kMs, steady).empty());

  // One picture, then none for 60 ms: redraws start 50 ms after it, at least 15 ms apart.
  const std::vector<std::int64_t> redraws = RunPasses(1000 * kMs, 1061 * kMs, {1000 * kMs});
  ASSERT_EQ(redraws.size(), 1u);
  EXPECT_EQ(redraws[0], 1050 * kMs);
  const std::vector<std::int64_t> longer = RunPasses(1000 * kMs, 1200 * kMs, {1000 * kMs});
  ASSERT_GE(longer.size(), 2u);
  for (std::size_t i = 1; i < longer.size(); ++i) EXPECT_EQ(longer[i] - longer[i - 1], 15 * kMs);

  // Without a UI that needs frames, nothing new sleeps the longer time.
  EXPECT_EQ(video::ChooseIdle({}, 5 * kMs, false), video::IdleAction::kSleep2);
  // Before any picture or present the UI draws alone at once, even early on the clock.
  EXPECT_EQ(video::ChooseIdle({}, 5 * kMs, true), video::IdleAction::kRedraw);
}

TEST(PresentRules, APauseOfMoreThanAQuarterSecondStartsANewRun) {
  video::PictureTimes times;
  video::NotePictureTime(times, 10 * kMs);
  EXPECT_EQ(times.first, 10 * kMs);
  EXPECT_EQ(times.runStart, 10 * kMs);
  video::NotePictureTime(times, 10 * kMs + 250'000'000);  // exactly 250 ms: the run goes on
  EXPECT_EQ(times.runStart, 10 * kMs);
  video::NotePictureTime(times, 10 * kMs + 250'000'000 + 300 * kMs);
  EXPECT_EQ(times.runStart, 10 * kMs + 550 * kMs);
  EXPECT_EQ(times.lastPicture, times.runStart);
  EXPECT_EQ(times.first, 10 * kMs);
}

TEST(PresentRules, PacingTargets) {
  struct Case {
    const char* name;
    video::PaceInputs in;
    std::int64_t lastGameBefore;
    std::int64_t target;
    std::int64_t lastGameAfter;
  };
  const double period = 16'666'667;
  auto inputs = [&](std::int64_t vblank, double time, std::int64_t ready, bool between, std::int64_t desired,
                    int rate, double hfr, int hold) {
    video::PaceInputs in;
    in.vblank = vblank;
    in.time = time;
    in.ready = ready;
    in.between = between;
    in.desired = desired;
    in.frameRate = rate;
    in.hfrGridHz = hfr;
    in.holdMultiple = hold;
    in.vblankPeriod = period;
    return in;
  };
  const Case cases[] = {
      {"a picture shown again presents when ready", inputs(0, 0, 0, false, 777, 60, 0, 1), 5, 0, 5},
      {"an unlocked grid presents when ready", inputs(100, 0, 0, false, 0, 60, 0, 1), 5, 0, 5},
      {"a game frame's target is kept for the in-between ones", inputs(100, 0, 0, false, 900, 60, 0, 2), 5, 900,
       900},
      {"a ready time with DFMNW_HFR_GRID_HZ aims one grid period before it",
       inputs(100, 0, 2'000'000'000, false, 900, 60, 120, 2), 5, 2'000'000'000 - 8'333'333 + 250'000, 5},
      {"at 30 fps the ready time changes nothing", inputs(100, 0, 2'000'000'000, false, 900, 30, 120, 2), 5, 900, 5},
      {"a ready time without the grid rate keeps the grid's target",
       inputs(100, 0, 2'000'000'000, false, 900, 60, 0, 2), 5, 900, 5},
      {"an in-between picture is aligned to the last game target",
       inputs(100, 0.5, 0, true, 1'000'000'000, 60, 0, 2), 1'000'000'000 - 2'000'000,
       1'000'000'000 - 2'000'000 + 8'333'334, 1'000'000'000 - 2'000'000},
      {"an alignment two periods off is not taken", inputs(100, 0.5, 0, true, 1'000'000'000, 60, 0, 2),
       1'000'000'000 - 50'000'000, 1'000'000'000, 1'000'000'000 - 50'000'000},
      {"without a hold multiple an in-between picture keeps its target",
       inputs(100, 0.5, 0, true, 1'000'000'000, 60, 0, 1), 1'000'000'000 - 2'000'000, 1'000'000'000,
       1'000'000'000 - 2'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t last = c.lastGameBefore;
    EXPECT_EQ(video::PaceTarget(c.in, last), c.target);
    EXPECT_EQ(last, c.lastGameAfter);
  }
}

TEST(PresentRules, TheSleepIsBoundedBy100Milliseconds) {
  EXPECT_FALSE(video::SleepsUntil(0, 10 * kMs));
  EXPECT_FALSE(video::SleepsUntil(10 * kMs, 10 * kMs));  // now: at once
  EXPECT_FALSE(video::SleepsUntil(9 * kMs, 10 * kMs));   // past
  EXPECT_TRUE(video::SleepsUntil(10 * kMs + 99'999'999, 10 * kMs));
  EXPECT_FALSE(video::SleepsUntil(10 * kMs + 100'000'000, 10 * kMs));
  EXPECT_EQ(video::HfrGridHz(nullptr), 0);
  EXPECT_EQ(video::HfrGridHz("119.88 Hz"), 119.88);
}

TEST(PresentRules, HdrFramePeak) {
  EXPECT_EQ(video::FramePeak(4, 0.5f), 2.0f);
  EXPECT_EQ(video::FramePeak(3, 0), 3.0f);
  EXPECT_EQ(video::FramePeak(4, 1), 1.0f);
  EXPECT_EQ(video::FramePeak(0.5f, 0), 1.0f);
}

}  // namespace
