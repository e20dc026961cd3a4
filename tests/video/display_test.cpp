// The display's refresh rate and what follows from it: the refresh multiple, the "[vblank]"
// line, the notice for a rate that is no whole multiple of 60 Hz with its decision, and the
// DFMNW_WINDOW_AT parser.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/load.h"
#include "settings/save.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/startup_screens.h"
#include "ui/testing.h"
#include "video/display.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using video::RefreshMultipleOption;
using video::RefreshNoticeFacts;

// Each accepted band is 60 Hz times the multiple, give or take 1.5 Hz times the multiple: for 3
// that is 180 ± 4.5, so 175.5 and 184.5 count and 175.49 and 184.51 don't. The result 0 means no
// multiple fits, whether the rate is unknown (0), between bands (144) or beyond the fourth one
// (360).
TEST(RefreshMultiple, BoundsAreInclusive) {
  const struct {
    double rate;
    int multiple;
  } cases[] = {
      {0, 0},     {50, 0},     {58.49, 0}, {58.5, 1},   {59.94, 1},  {61.5, 1},
      {61.51, 0}, {116.99, 0}, {117, 2},   {123, 2},    {123.01, 0}, {144, 0},
      {175.49, 0}, {175.5, 3}, {184.5, 3}, {184.51, 0}, {233.99, 0}, {234, 4},
      {246, 4},   {246.01, 0}, {360, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(video::FindRefreshMultiple(c.rate), c.multiple) << c.rate;
}

// Only the single characters 0 to 4 mean something. "03" and "3 " would pass a lenient number
// parser, so they pin down that the whole text must match; whatever isn't recognised falls back to
// the same automatic mode as an unset variable. The forced count stays 0 outside kForced.
TEST(RefreshMultiple, TheOptionIsOneExactWord) {
  const struct {
    const char* text;
    int32_t mode;
    int32_t forced;
  } cases[] = {
      {nullptr, RefreshMultipleOption::kAutomatic, 0}, {"", RefreshMultipleOption::kAutomatic, 0},
      {"0", RefreshMultipleOption::kOff, 0},          {"1", RefreshMultipleOption::kOn, 0},
      {"2", RefreshMultipleOption::kForced, 2},       {"3", RefreshMultipleOption::kForced, 3},
      {"4", RefreshMultipleOption::kForced, 4},       {"5", RefreshMultipleOption::kAutomatic, 0},
      {"03", RefreshMultipleOption::kAutomatic, 0},   {"3 ", RefreshMultipleOption::kAutomatic, 0},
      {"on", RefreshMultipleOption::kAutomatic, 0},
  };
  for (const auto& c : cases) {
    const RefreshMultipleOption option = video::ParseRefreshMultiple(c.text);
    EXPECT_EQ(option.mode, c.mode) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(option.forced, c.forced) << (c.text ? c.text : "(unset)");
  }
}

TEST(RefreshMultiple, TheVblankLineForEachKindOfDisplay) {
  const RefreshMultipleOption automatic;
  const RefreshMultipleOption off = video::ParseRefreshMultiple("0");
  const RefreshMultipleOption forced3 = video::ParseRefreshMultiple("3");
  const struct {
    const char* shows;
    RefreshMultipleOption option;
    double rate;
    int multiple;
    std::string text;
  } cases[] = {
      {"50 Hz is slower than the game", automatic, 50, 1,
       "a 50.00 Hz display is slower than 60 Hz: the guest vblank free-runs at 60 Hz, and some "
       "frames are never shown (0.83 refreshes a frame)"},
      {"59.94 Hz counts as 60", automatic, 59.94, 1, ""},
      {"144 Hz shows frames for 2 or 3 refreshes", automatic, 144, 1,
       "a 144.00 Hz display is no whole multiple of 60 Hz: the guest vblank free-runs at 60 Hz, "
       "and each frame stays on screen for 2 or 3 refreshes (2.40 a frame); at 60 or 120 Hz, or "
       "with variable refresh, frames show evenly"},
      {"240 Hz locks to every 4th refresh", automatic, 240, 4,
       "a 240.00 Hz display: the guest vblank locks to every 4th refresh once presents measure "
       "it, and new frames are held for their refresh (DFMNW_REFRESH_MULTIPLE=0: as v0.1.6)"},
      {"360 Hz is beyond the lock", automatic, 360, 1,
       "a 360.00 Hz display is faster than the lock's 240 Hz: the guest vblank free-runs at 60 "
       "Hz, and frames stay on screen for about 6.00 refreshes each"},
      {"a forced 3 on a 120 Hz display carries the option's mark", forced3, 120, 3,
       "a 120.00 Hz display (DFMNW_REFRESH_MULTIPLE): the guest vblank locks to every 3rd "
       "refresh once presents measure it, and new frames are held for their refresh "
       "(DFMNW_REFRESH_MULTIPLE=0: as v0.1.6)"},
      {"with the lock off nothing is said", off, 144, 1, ""},
      {"an unknown rate says nothing", automatic, 0, 1, ""},
  };
  // The texts are compared whole, so a change of wording in the log line has to be made here too.
  // An empty text means that there is nothing to report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(video::RefreshMultipleText(c.option, c.rate, c.multiple), c.text);
  }
}

TEST(RefreshNotice, TheTextFitsWhereTheGameRuns) {
  RefreshNoticeFacts facts;
  facts.rate = 143.6;  // rounded to the nearest whole Hz
  const std::string opening =
      "This screen is running at 144 Hz, which doesn't divide 60 fps evenly, so motion can "
      "stutter. ";
  facts.place = RefreshNoticeFacts::kDesktop;
  EXPECT_EQ(video::RefreshNoticeText(facts),
            opening + "For smooth play, set it to 60 or 120 Hz in your display settings, or turn "
                      "on variable refresh (FreeSync, G-SYNC, Adaptive-Sync) if the screen has it.");
  facts.place = RefreshNoticeFacts::kGameMode;
  EXPECT_EQ(video::RefreshNoticeText(facts),
            opening + "For smooth play, set Refresh Rate to 60 Hz in Quick Access > Performance. "
                      "Turn on Use per-game profile there and Steam keeps it for this game.");
  // The place is still kGameMode from the step above: an external screen changes the advice within
  // game mode, from the Quick Access setting to Steam's display settings.
  facts.externalScreen = true;
  EXPECT_EQ(video::RefreshNoticeText(facts),
            opening + "For smooth play, set the screen to 60 or 120 Hz in Steam's display "
                      "settings, or turn on variable refresh if it has it.");
}

// Facts under which the notice may be shown at once.
RefreshNoticeFacts ReadyFacts() {
  // The cases below start from these values and spoil one or two of them, so each value has to
  // stay clear of its own wait. If one slipped under its limit, its reason would hide those that
  // are checked after it.
  RefreshNoticeFacts facts;
  facts.rate = 144;
  facts.secondsSinceRateChange = 60;
  facts.place = RefreshNoticeFacts::kDesktop;
  facts.fixedGridMeasured = true;
  facts.secondsOnGrid = 40;
  facts.secondsSinceFirstPicture = 100;
  facts.secondsOfPictureRun = 50;
  // Long past any movie: the waiting case for a movie uses 1.5 s.
  facts.secondsSinceMovieFrame = 1000;
  facts.controlsIdleSeconds = 10;
  return facts;
}

// The present thread's grid for the display's rate, valid since a host time (0: not valid), is
// the fixed grid the notice waits for.
TEST(RefreshNotice, TheFixedGridIsThePresentThreadsGridForTheRate) {
  // Host times are in nanoseconds, so this is 50 s, and a grid valid since 42.5 s has lasted 7.5
  // s.
  const int64_t now = 50'000'000'000;
  struct Case {
    const char* name;
    int64_t validSince;
    bool measured;
    double seconds;
  } cases[] = {
      {"no grid measured", 0, false, 0},
      {"valid for 7.5 s", now - 7'500'000'000, true, 7.5},
      {"valid from now", now, true, 0},
  };
  // The first and last cases both give 0 seconds and differ only in the flag: a grid that became
  // valid this instant is measured, while a start time of 0 means there is none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshNoticeFacts facts;
    video::NoteFixedGrid(facts, c.validSince, now);
    EXPECT_EQ(facts.fixedGridMeasured, c.measured);
    EXPECT_DOUBLE_EQ(facts.secondsOnGrid, c.seconds);
  }
}

// Runs the decision against a settings file and a headless UI, with the log line as the main
// result. The state lives as long as one test and carries over between its Decide calls, so a test
// that wants a fresh decision assigns a new state first.
class NoticeDecision : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    test_support::StartHeadlessUi();
  }
  // The reverse of SetUp: the UI goes first, while the settings fixture beneath it still stands,
  // because closing a notice can write to the settings.
  void TearDown() override {
    ui::Shutdown();
    SettingsFileTest::TearDown();
  }
  // Returns just what this one decision wrote to stderr; an empty string means it stayed silent.
  // The rate is passed beside the facts, so a test for another rate changes both.
  std::string Decide(const RefreshNoticeFacts& facts, int32_t rate = 144) {
    CaptureStderr();
    video::DecideRefreshNotice(state_, rate, facts);
    return GetCapturedStderr();
  }
  video::RefreshNoticeState state_;
};

// Most cases also spoil the fact behind the next reason in the list, which proves the order and
// not just the wording. For example, 29 s since the first picture with a picture run of 0 s would
// suit both "starting up" and "loading", and the first must win.
TEST_F(NoticeDecision, EachReasonToWaitInItsOrder) {
  const struct {
    const char* reason;
    void (*change)(RefreshNoticeFacts&);
  } cases[] = {
      {"no fixed refresh grid measured yet (variable refresh shows none)",
       [](RefreshNoticeFacts& f) { f.fixedGridMeasured = false; f.secondsSinceRateChange = 0; }},
      {"the rate isn't settled yet", [](RefreshNoticeFacts& f) { f.secondsSinceRateChange = 4.9; }},
      {"the rate isn't settled yet",
       [](RefreshNoticeFacts& f) { f.secondsOnGrid = 4.9; f.secondsSinceFirstPicture = 0; }},
      {"starting up", [](RefreshNoticeFacts& f) { f.secondsSinceFirstPicture = 29; f.secondsOfPictureRun = 0; }},
      {"loading", [](RefreshNoticeFacts& f) { f.secondsOfPictureRun = 4; f.secondsSinceMovieFrame = 0; }},
      {"a movie is playing", [](RefreshNoticeFacts& f) { f.secondsSinceMovieFrame = 1.5; f.anotherPanelOpen = true; }},
      {"another panel is open", [](RefreshNoticeFacts& f) { f.anotherPanelOpen = true; f.controlsIdleSeconds = 0; }},
      {"the controls are in use (playing)", [](RefreshNoticeFacts& f) { f.controlsIdleSeconds = 2.9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Needed for each case: the second and third share a reason, and a repeated reason isn't
    // logged again. Beyond that, a rate gets four waiting lines at most, so the later cases would
    // come back empty.
    state_ = video::RefreshNoticeState{};
    RefreshNoticeFacts facts = ReadyFacts();
    c.change(facts);
    // The seconds in the line come from secondsSinceFirstPicture, so it ends in "29 s in" for the
    // start-up case, "0 s in" where the change sets it to 0, and "100 s in" for the rest.
    EXPECT_EQ(Decide(facts), fmt::format("[video] refresh notice for 144 Hz (a desktop): not yet: "
                                         "{} ({:.0f} s in)\n",
                                         c.reason, facts.secondsSinceFirstPicture));
    EXPECT_EQ(state_.rateHandled, 0);  // tried again later
    EXPECT_FALSE((ui::CurrentNoticeForTesting() != nullptr));
  }
}

TEST_F(NoticeDecision, AtMostFourWaitingLinesForARateAndNoneRepeated) {
  const char* kStarting = "starting up";
  RefreshNoticeFacts starting = ReadyFacts();
  starting.secondsSinceFirstPicture = 10;
  RefreshNoticeFacts playing = ReadyFacts();
  playing.controlsIdleSeconds = 0;
  RefreshNoticeFacts loading = ReadyFacts();
  loading.secondsOfPictureRun = 0;
  RefreshNoticeFacts unsettled = ReadyFacts();
  unsettled.secondsOnGrid = 0;
  std::string log;
  // Of the seven decisions, the second is silent because it repeats the line before it. The fourth
  // is logged although "starting up" has appeared already, since another reason came in between.
  // Loading is then the fourth line, so the last two decisions find the allowance used up.
  for (const RefreshNoticeFacts* facts :
       {&starting, &starting, &playing, &starting, &loading, &unsettled, &playing}) {
    log += Decide(*facts);
  }
  const std::vector<std::string> lines = settings_test::Lines(log);
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_NE(lines[0].find(kStarting), std::string::npos);
  EXPECT_NE(lines[1].find("the controls are in use"), std::string::npos);
  EXPECT_NE(lines[2].find(kStarting), std::string::npos);
  EXPECT_NE(lines[3].find("loading"), std::string::npos);

  // Another rate counts afresh.
  RefreshNoticeFacts other = starting;
  // The four lines for 144 Hz are spent by now, so a line for 75 Hz shows that the allowance
  // belongs to the rate.
  other.rate = 75;
  EXPECT_NE(Decide(other, 75).find("refresh notice for 75 Hz (a desktop): not yet: starting up"),
            std::string::npos);
}

// A refusal for good marks the rate as handled, unlike the reasons to wait, which leave
// rateHandled at 0. Both refusals name the setting behind them in the log.
TEST_F(NoticeDecision, RefusedForGoodNeverAndDismissed) {
  RefreshNoticeFacts never = ReadyFacts();
  never.noticeMode = RefreshNoticeFacts::kNever;
  EXPECT_EQ(Decide(never), "[video] refresh notice for 144 Hz: not shown: DFMNW_REFRESH_NOTICE=0\n");
  EXPECT_EQ(state_.rateHandled, 144);

  state_ = video::RefreshNoticeState{};
  RefreshNoticeFacts dismissed = ReadyFacts();
  dismissed.dismissedBefore = true;
  EXPECT_EQ(Decide(dismissed),
            "[video] refresh notice for 144 Hz: not shown: dismissed before for this rate "
            "(settings.toml [app] refresh_notices)\n");
  EXPECT_EQ(state_.rateHandled, 144);
  EXPECT_FALSE((ui::CurrentNoticeForTesting() != nullptr));

  // "Always" shows it over a dismissal.
  state_ = video::RefreshNoticeState{};
  // The dismissal is still set in these facts, so the notice can only come from the mode.
  dismissed.noticeMode = RefreshNoticeFacts::kAlways;
  EXPECT_NE(Decide(dismissed).find("refresh notice for 144 Hz: shown"), std::string::npos);
  EXPECT_TRUE((ui::CurrentNoticeForTesting() != nullptr));
}

// Follows one notice through its whole life: refused by the UI, shown, closed with a key and
// recorded. The settings are loaded first because closing the notice writes the rate to them.
TEST_F(NoticeDecision, ARefusedNoticeIsTriedAgainThenShownAndClosingRecordsTheRate) {
  ASSERT_TRUE(settings::Load());
  ui::Shutdown();  // the UI refuses notices while it isn't ready
  // A refusal by the UI must leave no trace, neither a log line nor a handled rate; otherwise the
  // notice would be lost for this rate.
  EXPECT_EQ(Decide(ReadyFacts()), "");
  EXPECT_EQ(state_.rateHandled, 0);

  // Also leaves a running UI for TearDown to shut down.
  test_support::StartHeadlessUi();
  const std::string shown = Decide(ReadyFacts());
  EXPECT_NE(shown.find("[video] refresh notice for 144 Hz: shown (a desktop; 100 s in, the "
                       "controls idle 10.0 s, frames on a fixed 144.00 Hz grid for 40 s)\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(state_.rateHandled, 144);
  const std::shared_ptr<const ui::Notice> notice = ui::CurrentNoticeForTesting();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->title, "Screen refresh rate");
  EXPECT_EQ(notice->text, video::RefreshNoticeText(ReadyFacts()));

  // The capture starts before the key press because closing the notice is what records the rate
  // and logs it.
  CaptureStderr();
  test_support::PressKey(SDL_SCANCODE_ESCAPE);
  const std::string closed = GetCapturedStderr();
  EXPECT_NE(closed.find("[video] refresh notice for 144 Hz: recorded in settings.toml (not shown "
                        "again for it)\n"),
            std::string::npos)
      << closed;
  EXPECT_TRUE(settings::RefreshNoticeRecorded(144));
  const std::string file = settings_test::ReadBytes(path_);
  // The key is searched for from the [app] heading onwards, so the same key in an earlier table
  // wouldn't pass.
  const size_t app = file.find("[app]");
  ASSERT_NE(app, std::string::npos) << file;
  EXPECT_NE(file.find("refresh_notices = \"144\"\n", app), std::string::npos) << file;
}

// A bad step is dropped on its own and its neighbours are kept: an empty entry, an unknown word
// such as "fullscreen", or a size that is zero or negative. Steps aren't sorted by time, so 9 may
// come before 1.5. The full-screen and windowed steps carry their marker in the width, with height
// 0.
TEST(WindowAt, StepsInTheOrderWritten) {
  using video::WindowAtStep;
  const struct {
    const char* text;
    std::vector<WindowAtStep> steps;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"2:1280x720,5:full,9:windowed",
       {{2, 1280, 720}, {5, WindowAtStep::kFullscreen, 0}, {9, WindowAtStep::kWindowed, 0}}},
      {"5:fullscreen", {}},
      {"9:windowed,1.5:800x600", {{9, WindowAtStep::kWindowed, 0}, {1.5, 800, 600}}},
      {"1:0x600,2:640x-1,3:full", {{3, WindowAtStep::kFullscreen, 0}}},
      {"1:full,,2:windowed", {{1, WindowAtStep::kFullscreen, 0}}},
      {"nonsense,4:640x480", {{4, 640, 480}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    const std::vector<WindowAtStep> steps = video::ParseWindowAtText(c.text);
    // Stops the test on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].seconds, c.steps[i].seconds);
      EXPECT_EQ(steps[i].width, c.steps[i].width);
      EXPECT_EQ(steps[i].height, c.steps[i].height);
    }
  }
}

}  // namespace
