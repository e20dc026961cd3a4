// The Wheel page's Calibrate row on a virtual Logitech wheel (steering 0, clutch 1, throttle 2,
// brake 3) that the wheel module opened: what the row shows and which calibration calls its
// keys make, alone and in the open menu on a headless UI. The calibration itself is the wheel
// module's, tested there.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "settings/load.h"
#include "settings/store.h"
#include "tests/support/headless_ui.h"
#include "tests/user/wheel_fixture.h"
#include "ui/imgui_shim.h"
#include "ui/settings_menu.h"
#include "ui/ui_core.h"
#include "ui/wheel_calibrate_row.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Fixture with an opened virtual wheel whose axes have all reported before a test body starts.
// Stderr is captured from the end of SetUp to TearDown, and gtest allows only one stderr capture
// at a time, so tests built on this class can't start their own.
class WheelPage : public wheel_test::WheelTest {
 protected:
  void SetUp() override {
    WheelTest::SetUp();
    wheel_ = Attach(wheel_test::VirtualWheel());
    OpenQuietly();
    // Every axis has reported, at the centre.
    for (int axis = 0; axis < 4; ++axis) {
      // SDL passes on changes only, so setting 0 on an axis already at 0 would report nothing.
      // Going to 1 and back, with a tick after each, makes the axis report and still leaves it at
      // the centre.
      SetAxis(wheel_, axis, 1);
      Tick();
      SetAxis(wheel_, axis, 0);
      Tick();
    }
    CaptureStderr();
  }
  void TearDown() override {
    // The calibration belongs to the wheel module, not to this object, so one left running would
    // reach the next test. It is stopped while the capture still runs, which keeps its output out
    // of the test log.
    if (wheel::IsCalibrating()) wheel::StopCalibration();
    GetCapturedStderr();
    WheelTest::TearDown();
  }
  // One frame of the wheel side: events first, then the module's update. The reading is dropped,
  // because the tests look at the row's texts and the module's state instead.
  static void Tick() {
    Pump();
    wheel::WheelReading reading;
    wheel::Update(reading);
  }
  // Hands one frame's keys straight to the row, with no UI involved. The struct is built anew on
  // each call, so no key carries over to the next.
  static void Keys(bool activated, bool keep, bool skip, bool back) {
    ui::CalibrateKeys keys;
    keys.activated = activated;
    keys.keep = keep;
    keys.skip = skip;
    keys.back = back;
    ui::StepCalibrateRow(keys);
  }
  wheel_test::Attached wheel_;
};

TEST_F(WheelPage, ActivatingStartsAtTheFirstStepAndKeepingWhatNothingSawChangesNothing) {
  EXPECT_EQ(ui::CalibrateValueText(), "Start");
  EXPECT_EQ(ui::CalibrateHelp().first,
            "Teaches the game your wheel: both ends of its turn, each pedal, and a button for every control, one at "
            "a time. A keeps what each step saw; the D-pad skips a step or goes back. Only a wheel that comes out "
            "wrong needs this.");
  EXPECT_FALSE(ui::CalibrateHelp().accent);
  Keys(true, false, false, false);
  ASSERT_TRUE(wheel::IsCalibrating());
  EXPECT_EQ(ui::CalibrateValueText(), "1/17");
  ui::HelpLines help = ui::CalibrateHelp();
  EXPECT_TRUE(help.accent);
  EXPECT_EQ(help.first, "1 of 17, Full left. Turn the wheel fully left, then A to keep it.");
  EXPECT_EQ(help.second, "D-pad right skips, left goes back; B, Esc or D-pad down stops (keeping what's set).");
  // The first pass presses keep and the second activates the row again. Neither may leave step 1,
  // since the wheel hasn't moved since the step began.
  for (bool row : {false, true}) {
    Keys(row, !row, false, false);
    EXPECT_EQ(ui::CalibrateValueText(), "1/17");
  }
  // Turned fully left, the step says what it saw and A keeps it.
  SetAxis(wheel_, 0, -32768);
  Tick();
  EXPECT_EQ(ui::CalibrateHelp().first, "Full left: axis 0, +0 to -32768, 100% of its travel. A keeps it.");
  Keys(false, true, false, false);
  EXPECT_EQ(ui::CalibrateValueText(), "2/17");
}

TEST_F(WheelPage, LeftAtTheFirstStepStaysAndRightAtTheLastEndsTheCalibration) {
  Keys(true, false, false, false);
  Keys(false, false, false, true);
  EXPECT_EQ(ui::CalibrateValueText(), "1/17");
  EXPECT_TRUE(wheel::IsCalibrating());
  // Sixteen skips lead from step 1 to step 17. One more would end the calibration, as the end of
  // this test does.
  for (int step = 1; step < 17; ++step) Keys(false, false, true, false);
  EXPECT_EQ(ui::CalibrateValueText(), "17/17");
  const ui::HelpLines help = ui::CalibrateHelp();
  EXPECT_EQ(help.first, "17 of 17, Shift down. Press the wheel button you want for it.");
  EXPECT_EQ(help.second, "D-pad right skips, left goes back, down stops (keeping what's set). Esc stops too.");
  // A button seen on a button step.
  SetButton(wheel_, 5, true);
  Tick();
  EXPECT_EQ(ui::CalibrateHelp().first,
            "Shift down: button 5. A, or the same button again, keeps it; another button replaces it.");
  SetButton(wheel_, 5, false);
  Tick();
  // Back leads from 17 to 16, the first skip returns to 17, and the second goes past the last step
  // and ends the calibration.
  Keys(false, false, false, true);
  EXPECT_EQ(ui::CalibrateValueText(), "16/17");
  Keys(false, false, true, false);
  Keys(false, false, true, false);
  EXPECT_FALSE(wheel::IsCalibrating());
  EXPECT_EQ(ui::CalibrateValueText(), "Start");
  // Keep wins over skip in one frame.
  Keys(true, false, false, false);
  // A skip taken here would show 2/17. Keep with nothing seen stays where it is, so 1/17 proves
  // that keep was the key acted on.
  Keys(false, true, true, false);
  EXPECT_EQ(ui::CalibrateValueText(), "1/17");
}

TEST_F(WheelPage, TheReadingsLineNamesEachAxisAndSaysNoneForAMissingOne) {
  SetAxis(wheel_, 0, 32767);
  Tick();
  std::string line = ui::WheelReadingsLine();
  // Finding the text at position 0 makes this a prefix check. The pedals' percentages are left
  // open; only their names, axis numbers and order on the line are fixed.
  EXPECT_EQ(line.rfind("Steering axis 0: +100%   Throttle 2: ", 0), 0u) << line;
  EXPECT_NE(line.find("%   Brake 3: "), std::string::npos) << line;
  EXPECT_NE(line.find("%   Clutch 1: "), std::string::npos) << line;

  // A throttle axis the wheel lacks reads as missing; invert in force is said.
  constexpr int kAxes[] = {0, 9, 3, 1};  // steering, throttle, brake, clutch
  // Counting up from kSteerAxis needs the four axis ids to be consecutive and in the order of
  // kAxes. A new id between them would set the wrong setting here.
  for (int role = 0; role < 4; ++role) {
    ASSERT_EQ(settings::Set(settings::ids::kSteerAxis + role, kAxes[role]), settings::SetResult::Applied);
  }
  ASSERT_EQ(settings::Set(settings::ids::kInvertSteering, 1), settings::SetResult::Applied);
  wheel::AssignAxes(false);
  Tick();
  line = ui::WheelReadingsLine();
  // The wheel still stands at 32767 from the start of the test, so the inverted axis reads -100%.
  // The missing axis 9 drops both its number and its percentage.
  EXPECT_EQ(line.rfind("Steering axis 0 inverted: -100%   Throttle: none   Brake 3: ", 0), 0u) << line;

  // Without a wheel, every axis is none.
  wheel::CloseDevice();
  EXPECT_EQ(ui::WheelReadingsLine(), "Steering: none   Throttle: none   Brake: none   Clutch: none");
}

// --- The row in the menu ---------------------------------------------------------------------

constexpr uint8_t kInputPage = 3, kWheelPage = 4, kControlsPage = 5;
// How many times Down is pressed to get from the page's first row to the Calibrate row. A row
// added above Calibrate changes this number, and the last assertion in SetUp notices it.
constexpr int kOrdinaryWheelRows = 7;

class WheelPageMenu : public WheelPage {
 protected:
  void SetUp() override {
    WheelPage::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so its failure has to
    // be asked for here.
    if (HasFatalFailure()) return;
    // Closing the menu saves the settings: into a data folder of the test's own.
    char pattern[] = "/tmp/vantrel-wheel-page-XXXXXX";
    // mkdtemp writes the final name into the array, which therefore can't be a string constant. If
    // it fails, data_ stays empty and TearDown removes nothing.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    data_ = pattern;
    // Has to come before Load, so that loading and the later save both use the test's folder.
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    settings::Load();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    // The menu state is shared by the whole process, so it starts from defaults here. The page and
    // the tab request are set before the menu opens.
    ui::Menu() = ui::SettingsMenuState{};
    ui::Menu().page = kWheelPage;
    ui::Menu().select_tab = true;
    ui::OpenSettings();
    Frame();
    Frame();
    for (int i = 0; i < kOrdinaryWheelRows; ++i) Tap(SDL_SCANCODE_DOWN);
    ASSERT_TRUE(ui::Menu().calibrate_help);
  }
  void TearDown() override {
    // Closing saves the settings, so it must come before XDG_DATA_HOME is unset and the folder
    // deleted. The base TearDown runs last and stops a calibration that is still going.
    ui::CloseSettings();
    ui::Shutdown();
    unsetenv("XDG_DATA_HOME");
    std::error_code error;
    if (!data_.empty()) std::filesystem::remove_all(data_, error);
    WheelPage::TearDown();
  }
  std::filesystem::path data_;
  // The wheel is updated before drawing, so the menu shows this frame's wheel state and not the
  // last one's.
  static void Frame() {
    Tick();
    ui::DrawFrame();
  }
  // Press and release each get a frame of their own, so one tap is two frames and the UI sees the
  // key go down before it comes up.
  static void Tap(SDL_Scancode scancode) {
    sdl::Event event;
    event.native.type = SDL_KEYDOWN;
    event.native.key.keysym.scancode = scancode;
    event.native.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    ui::HandleEvent(event);
    Frame();
    event.native.type = SDL_KEYUP;
    ui::HandleEvent(event);
    Frame();
  }
};

TEST_F(WheelPageMenu, EnterStartsAndKeepsNothingUnseenEscapeStopsThenClosesTheMenu) {
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wheel::IsCalibrating());
  EXPECT_EQ(ui::CalibrateValueText(), "1/17");
  // Enter is the calibration's now, not navigation's, and the step saw nothing.
  Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(ui::CalibrateValueText(), "1/17");
  Tap(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(ui::CalibrateValueText(), "2/17");
  EXPECT_TRUE(ui::Menu().calibrate_help);  // the arrows didn't move the cursor
  // The first Escape is used up by the calibration and leaves the menu open; only the second one
  // reaches the menu.
  Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(wheel::IsCalibrating());
  EXPECT_TRUE(ui::IsSettingsOpen());
  Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(ui::IsSettingsOpen());
}

TEST_F(WheelPageMenu, LeavingThePageStopsTheCalibration) {
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wheel::IsCalibrating());
  Tap(SDL_SCANCODE_E);
  EXPECT_EQ(ui::Menu().page, kControlsPage);
  EXPECT_FALSE(wheel::IsCalibrating());
}

TEST_F(WheelPageMenu, UnpluggingTheWheelMovesTheMenuToInputAndEndsTheCalibration) {
  Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wheel::IsCalibrating());
  Detach(wheel_);
  // One frame is enough: its tick handles the removal and its drawing then moves the menu off the
  // Wheel page.
  Frame();
  EXPECT_FALSE(wheel::IsOpen());
  EXPECT_EQ(ui::Menu().page, kInputPage);
  EXPECT_FALSE(wheel::IsCalibrating());
}

}  // namespace
