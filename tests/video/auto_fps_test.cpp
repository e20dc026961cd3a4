// The automatic frame rate: the decision window driven with sequences of samples, times and
// thermal states, and one session through the module with its lines, toast and setting.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "video/auto_frame_rate.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using thermal::State;
using video::FrameRateDecision;
using video::FrameRateSwitch;
using video::FrameRateWindow;
using video::FrameSample;

void ExpectHas(const std::string& out, const std::string& text) {
  EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << out;
}

// Half a second of 30 frames: 60 fps, heavy enough to count at 30.
FrameSample Steady(float cpMs = 5, float gpuMs = 5, float draws = 2000) { return {0.5, 30, cpMs, gpuMs, draws}; }
// 30 frames at 50 fps.
FrameSample Slow(float cpMs, float gpuMs) { return {0.6, 30, cpMs, gpuMs, 2000}; }

// Feeds one sample a second of session time from `from`; the last decision.
FrameRateDecision Feed(FrameRateWindow& window, double from, int count, const FrameSample& sample,
                       State state = State::nominal) {
  FrameRateDecision last;
  for (int i = 0; i < count; ++i) last = window.Update(from + i, state, sample);
  return last;
}

TEST(AutoFrameRateWindow, ACoolFastDeviceStaysAt60) {
  FrameRateWindow window;
  const FrameRateDecision d = Feed(window, 0, 100, Steady());
  EXPECT_EQ(window.rate, 60);
  EXPECT_EQ(d.kind, FrameRateSwitch::none);
  EXPECT_DOUBLE_EQ(d.fps, 60);
  EXPECT_DOUBLE_EQ(d.windowSeconds, 10);  // the oldest samples leave once 10 s remain without them
  EXPECT_EQ(window.samples.size(), 20u);
}

TEST(AutoFrameRateWindow, HotDropsAtOnceButNotWithin30sOfASwitch) {
  FrameRateWindow fresh;
  FrameRateDecision d = fresh.Update(5, State::serious, Steady());
  EXPECT_EQ(d.kind, FrameRateSwitch::warm) << "whatever the costs, the first hot sample drops";
  EXPECT_EQ(fresh.rate, 30);
  EXPECT_TRUE(fresh.samples.empty());

  FrameRateWindow recent;
  recent.lastSwitch = 100;
  EXPECT_EQ(recent.Update(129.9, State::critical, Steady()).kind, FrameRateSwitch::none);
  EXPECT_EQ(recent.Update(130, State::critical, Steady()).kind, FrameRateSwitch::warm);
}

TEST(AutoFrameRateWindow, SlowFramesDropOnlyFrom15ms) {
  const struct {
    float cpMs, gpuMs;
    FrameRateSwitch kind;
  } cases[] = {
      {14.9f, 3, FrameRateSwitch::none},
      {15.0f, 3, FrameRateSwitch::cantHold60},
      {3, 14.9f, FrameRateSwitch::none},
      {3, 15.0f, FrameRateSwitch::cantHold60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("CP {} ms, GPU {} ms", c.cpMs, c.gpuMs));
    FrameRateWindow window;
    // 16 samples of 0.6 s are 9.6 s: not yet a full window.
    EXPECT_EQ(Feed(window, 0, 16, Slow(c.cpMs, c.gpuMs)).kind, FrameRateSwitch::none);
    const FrameRateDecision d = window.Update(16, State::nominal, Slow(c.cpMs, c.gpuMs));
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_NEAR(d.medianFps, 50, 1e-9);
  }
}

TEST(AutoFrameRateWindow, TheMedianWeighsFramesNotTheMean) {
  // Short fast stretches lift the mean above 54 fps; most frames are still slow ones.
  FrameRateWindow window;
  const FrameSample fast{0.1, 30, 1, 1, 2000}, slow{1.0, 50, 20, 20, 2000};
  FrameRateDecision d;
  for (int i = 0; i < 40 && d.kind == FrameRateSwitch::none; ++i) d = window.Update(i, State::nominal, i % 2 ? fast : slow);
  EXPECT_EQ(d.kind, FrameRateSwitch::cantHold60);
  EXPECT_GT(d.fps, 54);
  EXPECT_DOUBLE_EQ(d.medianFps, 50);
  EXPECT_DOUBLE_EQ(d.slowCpMs, 20);
}

TEST(AutoFrameRateWindow, LightSamplesAt30AreIgnored) {
  FrameRateWindow window;
  window.Update(0, State::serious, Steady());
  ASSERT_EQ(window.rate, 30);
  const FrameSample light[] = {Steady(5, 5, 1499), Steady(0.9f, 5, 5000), {0, 30, 5, 5, 2000}, {0.5, 0, 5, 5, 2000}};
  for (const FrameSample& s : light) window.Update(1, State::nominal, s);
  EXPECT_TRUE(window.samples.empty());
  window.Update(2, State::nominal, Steady());
  EXPECT_EQ(window.samples.size(), 1u);
  // A menu alone, however long and cool, never brings 60 back.
  Feed(window, 3, 2000, Steady(5, 5, 200));
  EXPECT_EQ(window.rate, 30);
}

TEST(AutoFrameRateWindow, TriesAndBacksOff) {
  FrameRateWindow window;
  window.Update(0, State::serious, Steady());
  // Cool for 60 s and 10 s of heavy cheap frames: room for 60.
  FrameRateDecision d = Feed(window, 41, 20, Steady());
  EXPECT_EQ(d.kind, FrameRateSwitch::roomFor60);
  EXPECT_DOUBLE_EQ(d.cool, 60);
  EXPECT_DOUBLE_EQ(d.since, 60);
  EXPECT_EQ(window.lastTry, 60);

  // Dropping again within 600 s of the try backs off one step: 120 s cool before the next.
  d = window.Update(100, State::serious, Steady());
  EXPECT_EQ(d.kind, FrameRateSwitch::warm);
  EXPECT_EQ(window.backOffStep, 1);
  EXPECT_EQ(Feed(window, 101, 100, Steady()).kind, FrameRateSwitch::none) << "at most 100 s cool";
  EXPECT_EQ(window.Update(220, State::nominal, Steady()).kind, FrameRateSwitch::roomFor60);

  // A GPU cost above 13 ms waits 720 s at 30 (step 2), however cool, and then tries.
  window.Update(250, State::serious, Steady(5, 14));
  EXPECT_EQ(window.backOffStep, 2);
  EXPECT_EQ(Feed(window, 251, 719, Steady(5, 14)).kind, FrameRateSwitch::none);
  const FrameRateDecision tried = window.Update(970, State::nominal, Steady(5, 14));
  EXPECT_EQ(tried.kind, FrameRateSwitch::aTry);

  // The step stops at 3, and ten minutes at 60 without a drop clear it.
  for (double t = 1000; t < 1000 + 5 * 60; t += 60) {
    window.Update(t, State::serious, Steady());
    window.rate = 60;
    window.lastTry = t;
  }
  EXPECT_EQ(window.backOffStep, 3);
  window.Update(5000, State::nominal, Steady());
  EXPECT_EQ(window.backOffStep, 0);
}

TEST(AutoFrameRateWindow, ResetStartsFresh) {
  FrameRateWindow window;
  window.Update(0, State::serious, Steady());
  window.Reset();
  EXPECT_EQ(window.rate, 60);
  EXPECT_TRUE(window.samples.empty());
  EXPECT_EQ(window.Update(1, State::serious, Steady()).kind, FrameRateSwitch::warm) << "no switch is remembered";
}

double g_now = 0;
State g_thermal = State::nominal;

size_t ToastsWith(const std::string& text) {
  const auto toasts = ui::PendingToasts();
  return std::count_if(toasts.begin(), toasts.end(), [&](const ui::Toast& t) { return t.text == text && t.seconds == 4; });
}

TEST(AutoFrameRate, ASession) {
  video::UseFrameRateSourcesForTesting({[] { return g_now; }, [] { return g_thermal; }});
  using settings::ids::kFrameRate;

  // Fixed rates: the target is the setting, no note, no suffix, and samples change nothing.
  for (int fixed : {60, 30}) {
    settings::Set(kFrameRate, fixed);
    g_thermal = State::critical;
    CaptureStderr();
    video::NoteFrameCosts(Steady());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(video::FrameRateTarget(), fixed);
    EXPECT_EQ(video::AutoFrameRateNote(), "");
    EXPECT_EQ(video::AutoFrameRateSuffix(), "");
  }

  g_thermal = State::nominal;
  settings::Set(kFrameRate, 0);
  EXPECT_EQ(video::FrameRateTarget(), 60);
  EXPECT_EQ(video::AutoFrameRateNote(), "Now 60 fps.");
  EXPECT_EQ(video::AutoFrameRateSuffix(), " | auto 60 fps");

  // Hot: the first drop of the session, with its toast.
  g_now = 100;
  g_thermal = State::serious;
  CaptureStderr();
  video::NoteFrameCosts(Steady());
  std::string out = GetCapturedStderr();
  ExpectHas(out, ("[frame rate] auto at 60: 60.0 fps (median 60.0) over 0.5 s, CP 5.0 ms, GPU 5.0 ms a "
                             "frame (under 54 fps: 0.0, 0.0); thermal serious; 0 s at 60; back-off 0; this sample "
                             "2000 draws a frame\n"));
  ExpectHas(out, ("[frame rate] auto 60 -> 30 at 100.0 s: thermal serious (60.0 fps over 0.5 s, CP 5.0 "
                             "ms, GPU 5.0 ms a frame); toast \"30 fps: the device is warm\"\n"));
  EXPECT_EQ(ToastsWith("30 fps: the device is warm"), 1u);
  EXPECT_EQ(video::FrameRateTarget(), 30);
  EXPECT_EQ(video::AutoFrameRateNote(), "Now 30 fps: the device is warm.");
  EXPECT_EQ(video::AutoFrameRateSuffix(), " | auto 30 fps");

  // Cool again: back to 60 after 60 s, never toasted.
  g_thermal = State::nominal;
  CaptureStderr();
  for (int i = 0; i < 20; ++i) {
    g_now = 141 + i;
    video::NoteFrameCosts(Steady());
  }
  out = GetCapturedStderr();
  ExpectHas(out, (", cool for 59 s; back-off 0;"));
  ExpectHas(out, ("[frame rate] auto 30 -> 60 at 160.0 s: room for 60 (CP 5.0 ms, GPU 5.0 ms a frame at "
                             "30; 60 s at 30, cool for 60 s) (thermal nominal); no toast (one a session)\n"));
  EXPECT_EQ(video::FrameRateTarget(), 60);

  // Too slow for 60 within 600 s of the try: backing off, and no second toast.
  CaptureStderr();
  for (int i = 0; i < 17; ++i) {
    g_now = 200 + i;
    video::NoteFrameCosts(Slow(16, 4));
  }
  out = GetCapturedStderr();
  ExpectHas(out, ("[frame rate] auto 60 -> 30 at 216.0 s: can't hold 60: 50.0 fps (median 50.0) over "
                             "10.2 s, the slow frames CP 16.0 ms, GPU 4.0 ms a frame (thermal nominal); backing off: "
                             "120 s cool and 360 s at 30 before a try; no toast (one a session)\n"));
  EXPECT_EQ(ToastsWith("30 fps: steadier than a 60 this device can't hold"), 0u);
  EXPECT_EQ(video::AutoFrameRateNote(), "Now 30 fps: the device can't hold 60 here.");

  // From 30 to Auto while hot: 30 at once, with the warm note, and the next sample starts
  // from a fresh window that drops at once.
  g_thermal = State::critical;
  settings::Set(kFrameRate, 30);
  settings::Set(kFrameRate, 0);
  EXPECT_EQ(video::FrameRateTarget(), 30);
  EXPECT_EQ(video::AutoFrameRateNote(), "Now 30 fps: the device is warm.");
  g_now = 230;
  CaptureStderr();
  video::NoteFrameCosts(Steady());
  out = GetCapturedStderr();
  ExpectHas(out, ("[frame rate] auto 60 -> 30 at 230.0 s: thermal critical"));
  EXPECT_EQ(out.find("backing off"), std::string::npos) << "the fresh window forgot the back-off";
  EXPECT_EQ(ToastsWith("30 fps: the device is warm"), 1u);
}

}  // namespace
