// The settings menu on a headless UI with the real settings table and a fresh data folder:
// pages and page keys, ordinary rows with their change lines, badges and notes, Reset page,
// Quit Game and the closing keys. Frames are driven through ui::HandleEvent and a virtual game
// controller; texts drawn through draw lists are read back through ImGui's log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/kernel/xam_listeners.h"
#include "settings/descriptor.h"
#include "settings/environment.h"
#include "settings/load.h"
#include "settings/store.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/imgui_shim.h"
#include "ui/settings_menu.h"
#include "ui/settings_rows.h"
#include "ui/toasts.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"
#include "video/video_state.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Indices as ui::Menu().page holds them. The numbers left out are pages too: the tests below find
// Audio at 2, the Wheel page at 4 and the Game page at 6. Moving a page in the menu means changing
// these and the bare 2 and 4 in the tests.
constexpr uint8_t kDisplay = 0, kGraphics = 1, kInput = 3, kControls = 5, kAdvanced = 7;

// The menu, the settings store, ImGui and the SDL queue outlive a single test, so SetUp puts each
// into a known state and TearDown undoes it in an order that matters. A test sets key, button or
// mouse state first and then draws a frame; nothing reaches the menu until that frame runs.
class SettingsMenu : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    // The variable and the flag are both set, so a Game Mode session on the machine running the
    // tests can't lock the Fullscreen row. The last argument of 1 replaces a value inherited from
    // the shell.
    setenv("DFMNW_GAME_MODE", "0", 1);
    video::detail::State().gameMode.store(false);
    // What loading prints is captured and dropped. GoogleTest allows one stderr capture at a time,
    // so each CaptureStderr needs its GetCapturedStderr before the next one starts.
    CaptureStderr();
    settings::Load();
    GetCapturedStderr();
    // A fatal failure inside a helper ends only the helper. This macro ends SetUp as well, so the
    // lines below don't run without a UI.
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    // A fixed step of 1/60 s per frame, so that timing inside the UI, such as key repeat, doesn't
    // depend on how fast the machine draws.
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    ASSERT_NO_FATAL_FAILURE(test_support::AttachTestPad(pad_, "settings menu pad"));
    // The menu remembers its page and other state between openings; a fresh state keeps one test's
    // page from being the next one's starting point.
    ui::Menu() = ui::SettingsMenuState{};
    {
      // The registry holds a pointer to this fixture's member, so TearDown has to take it out
      // before the fixture is destroyed. The mutex guards both the registry and the listener's
      // queue.
      std::lock_guard lock(kernel::ListenerMutex());
      kernel::ListenerRegistry().insert(&listener_);
    }
  }
  void TearDown() override {
    {
      // Taken out first, so what CloseSettings sends below no longer goes to a listener that is
      // about to be destroyed.
      std::lock_guard lock(kernel::ListenerMutex());
      kernel::ListenerRegistry().erase(&listener_);
    }
    ui::CloseSettings();
    ui::Shutdown();
    // An SDL event filter is process-wide. The refused quit test installs one that drops SDL_QUIT;
    // clearing it here works even when that test stops early. The flush then keeps leftover events
    // from the next test.
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    video::detail::State().gameMode.store(false);
    unsetenv("DFMNW_GAME_MODE");
    SettingsFileTest::TearDown();
  }

  // One UI frame, as video output runs one after input's pass; the joystick events it makes
  // are dropped, the rest of the queue (a pushed quit) stays.
  static void Frame() {
    // SDL applies a virtual joystick's new button state only at the next joystick update, so
    // without this call a Button change would not be seen by the frame below.
    SDL_JoystickUpdate();
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    ui::DrawFrame();
  }
  // The menu opened on a page (as if a page key had moved there) and its first frames drawn.
  void Open(uint8_t page = kDisplay) {
    // The page alone isn't enough: ImGui's tab bar keeps its own selection, and select_tab asks
    // the menu to bring the bar to this page.
    ui::Menu().page = page;
    ui::Menu().select_tab = true;
    ui::OpenSettings();
    // Focus requested while the first frame is drawn is in place by the second, so a test can
    // check help_row or press a key straight after Open.
    Frame();
    Frame();
    // Drops what has been sent up to here, so a later TakeNotifications returns just what the test
    // itself caused.
    TakeNotifications();
  }
  static void Key(SDL_Scancode scancode, bool down) { test_support::KeyDown(scancode, down); }
  // Pressed for one frame, let go for the next.
  static void Tap(SDL_Scancode scancode) {
    // The release gets a frame of its own. Without it a second Tap of the same key would look like
    // one long press instead of two.
    Key(scancode, true);
    Frame();
    Key(scancode, false);
    Frame();
  }
  void Button(SDL_GameControllerButton button, bool down) {
    // This only records the state in the virtual pad; the next Frame makes it count. Being a fatal
    // assertion in a helper, a failure here leaves this function but not the test.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(pad_.joystick, button, down ? 1 : 0), 0);
  }
  void TapButton(SDL_GameControllerButton button) {
    Button(button, true);
    Frame();
    Button(button, false);
    Frame();
  }
  // Mouse events go straight to ui::HandleEvent and never enter SDL's queue. Positions are cut to
  // whole pixels, so aim at the middle of an item and not at its edge.
  static void MouseAt(ImVec2 at) {
    sdl::Event event;
    event.native.type = SDL_MOUSEMOTION;
    event.native.motion.x = static_cast<int>(at.x);
    event.native.motion.y = static_cast<int>(at.y);
    ui::HandleEvent(event);
  }
  static void MouseButton(ImVec2 at, bool down) {
    sdl::Event event;
    event.native.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.native.button.button = SDL_BUTTON_LEFT;
    event.native.button.x = static_cast<int>(at.x);
    event.native.button.y = static_cast<int>(at.y);
    ui::HandleEvent(event);
  }
  // ImGui decides what is hovered from the frame's mouse position, so the pointer rests on the
  // item for a frame before the press. Press and release have separate frames, and the last frame
  // lets a focus change or a popup caused by the click settle.
  static void Click(ImVec2 at) {
    MouseAt(at);
    Frame();
    MouseButton(at, true);
    Frame();
    MouseButton(at, false);
    Frame();
    Frame();
  }
  // The menu window's texts, up to its End or the first popup's; joystick events dropped.
  static std::string LoggedFrame() {
    // The same joystick pass as in Frame, because the helper draws a frame itself. A button set
    // just before this call therefore counts in the logged frame.
    SDL_JoystickUpdate();
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    return test_support::LoggedFrame();
  }
  static ImGuiTabBar* Tabs() {
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return nullptr;
    // ImGui keeps tab bars in a pool keyed by ID. GetID hashes "pages" with the window's own ID as
    // seed, so the lookup holds while the menu begins its tab bar directly in the window and not
    // under a further PushID.
    ImGuiTabBar* bar = GImGui->TabBars.GetByKey(window->GetID("pages"));
    EXPECT_NE(bar, nullptr);
    return bar;
  }
  static std::string TabNames() {
    std::string names;
    ImGuiTabBar* bar = Tabs();
    if (bar == nullptr) return names;
    for (ImGuiTabItem& tab : bar->Tabs) names += (names.empty() ? "" : " ") + std::string(bar->GetTabName(&tab));
    return names;
  }
  // The screen centre of a page's tab.
  static ImVec2 TabCentre(const char* name) {
    ImGuiTabBar* bar = Tabs();
    if (bar == nullptr) return {};
    for (ImGuiTabItem& tab : bar->Tabs) {
      if (std::string(bar->GetTabName(&tab)) == name) {
        // A tab's Offset counts from the left edge of the bar. With the bar at x = 100, an offset
        // of 80 and a width of 60, the centre is 100 + 80 + 30 = 210.
        return ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f, bar->BarRect.GetCenter().y);
      }
    }
    ADD_FAILURE() << "no tab " << name;
    return {};
  }
  // The screen rectangle of the focused row.
  static ImRect FocusedRow() {
    ImGuiWindow* window = GImGui->NavWindow;
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return {};
    // Index 0 is the window's main navigation layer, where rows and buttons live. The rectangle is
    // that of the item navigation last stood on, so a frame must have been drawn since the focus
    // moved.
    ImRect rect = window->NavRectRel[0];
    rect.Translate(window->DC.CursorStartPos);  // 1.86 keeps it relative to the content start
    return rect;
  }
  // Activates an item of a window on the next frame, as A on it would.
  static void Activate(const char* window, const char* label) {
    // Rebuilds ImGui's ID by hand: the window's ID is the hash of its name, and the item's is the
    // hash of its label with that as seed. This fits items placed directly in the window; one
    // inside a PushID, a table or a child window has another ID and the request would match
    // nothing.
    ImGui::ActivateItem(ImHashStr(label, 0, ImHashStr(window)));
  }
  static ImGuiID ItemId(const char* window, const char* label) { return ImHashStr(label, 0, ImHashStr(window)); }
  // Gives an item of a window the keyboard focus, as navigation would.
  static void FocusItem(const char* window, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    ASSERT_NE(w, nullptr);
    ImGui::SetFocusID(ItemId(window, label), w);
  }
  // The centre of Reset page, left of Close (a disabled button takes no focus to be found by).
  static ImVec2 ResetPageButton() {
    // Close has the focus when this returns. The result follows from the layout: with Close
    // starting at x = 800, a spacing of 8 and a button 100 wide, the centre is 800 - 8 - 50 = 742.
    // Another button or a different spacing between the two would send the click elsewhere.
    FocusItem("Settings", "Close");
    Frame();
    const ImRect close = FocusedRow();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize("Reset page").x + 2 * style.FramePadding.x;
    return ImVec2(close.Min.x - style.ItemSpacing.x - width * 0.5f, close.GetCenter().y);
  }
  static bool AnyPopupOpen() { return GImGui->OpenPopupStack.Size > 0; }
  // The focused row moved down by n rows.
  static void Down(int n) {
    for (int i = 0; i < n; ++i) Tap(SDL_SCANCODE_DOWN);
  }
  // Returns each notification as "id/parameter", for example "9/0", in the order sent, and empties
  // the queue so that the next call sees newer ones only.
  std::vector<std::string> TakeNotifications() {
    std::vector<std::string> sent;
    std::lock_guard lock(kernel::ListenerMutex());
    for (const kernel::QueuedNotification& n : listener_.queue) {
      sent.push_back(std::to_string(n.id) + "/" + std::to_string(n.parameter));
    }
    listener_.queue.clear();
    return sent;
  }
  static std::vector<std::string> MenuLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : settings_test::Lines(text)) {
      // rfind with position 0 tests for a prefix. Other output, such as the line about the saved
      // file, is left out, so tests can compare whole lists without depending on it.
      if (line.rfind("[settings] menu:", 0) == 0 || line.rfind("[ui] Quit Game", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  test_support::TestPad pad_;
  XamListener listener_{1};
};

// --- Pages ------------------------------------------------------------------------------------

TEST_F(SettingsMenu, PageKeysSkipPagesNotOfferedAndWrap) {
  // A case presses its buttons and its key in one frame; SDL_SCANCODE_UNKNOWN stands for no key.
  // No wheel is attached and the Game page isn't offered, so LB from 5 passes 4 and lands on 3,
  // and RB from 5 passes 6 and lands on 7. LB and RB in the same frame cancel out and the page
  // stays.
  const struct {
    const char* name;
    uint8_t from;
    std::vector<SDL_GameControllerButton> buttons;
    SDL_Scancode key;
    uint8_t to;
  } cases[] = {
      {"LB from Controls skips the Wheel page", kControls, {SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, SDL_SCANCODE_UNKNOWN, kInput},
      {"RB from Input skips the Wheel page", kInput, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, SDL_SCANCODE_UNKNOWN, kControls},
      {"RB from Controls skips the Game page", kControls, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, SDL_SCANCODE_UNKNOWN, kAdvanced},
      {"RB from Advanced wraps to Display", kAdvanced, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, SDL_SCANCODE_UNKNOWN, kDisplay},
      {"Q from Display wraps to Advanced", kDisplay, {}, SDL_SCANCODE_Q, kAdvanced},
      {"E from Display", kDisplay, {}, SDL_SCANCODE_E, kGraphics},
      {"LB and RB together", kGraphics,
       {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, SDL_SCANCODE_UNKNOWN, kGraphics},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.from);
    for (SDL_GameControllerButton b : c.buttons) Button(b, true);
    if (c.key != SDL_SCANCODE_UNKNOWN) Key(c.key, true);
    Frame();
    // Released and drawn before the next case, which may use the same button and needs it to count
    // as a new press.
    for (SDL_GameControllerButton b : c.buttons) Button(b, false);
    if (c.key != SDL_SCANCODE_UNKNOWN) Key(c.key, false);
    Frame();
    EXPECT_EQ(ui::Menu().page, c.to);
    ui::CloseSettings();
  }
}

TEST_F(SettingsMenu, TheMenuReopensOnItsLastPageAndATabClickFocusesItsFirstRow) {
  Open(kDisplay);
  Tap(SDL_SCANCODE_E);
  ASSERT_EQ(ui::Menu().page, kGraphics);
  ui::CloseSettings();
  ui::OpenSettings();
  Frame();
  Frame();
  EXPECT_EQ(ui::Menu().page, kGraphics);
  // The first row of Graphics (Anti-Aliasing) has the focus, so its notes are the help row.
  EXPECT_EQ(ui::Menu().help_row, settings::ids::kAntiAliasing);

  // The help row must follow the click without a further key: the tab click puts the focus on the
  // new page's first row, not on the tab.
  Click(TabCentre("Audio"));
  EXPECT_EQ(ui::Menu().page, 2);
  EXPECT_EQ(ui::Menu().help_row, 22);  // Master Volume
  EXPECT_EQ(GImGui->NavId != 0, true);
}

TEST_F(SettingsMenu, TheWindowTheTitleAndTheGamePageNeverShown) {
  Open(kDisplay);
  const std::string text = LoggedFrame();
  for (const char* word : {"Settings", "F1 / Back + Start", "Display", "Graphics", "Audio", "Input", "Controls",
                           "Advanced", "Fullscreen", "V-Sync", "Reset page", "Close", "Quit Game",
                           "D-pad: choose, change   LB RB: page   B: close"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
  // Settings or pages the menu doesn't offer must leave no text behind. The log covers the page on
  // show, so this says something about Display alone; the tab names below cover the pages.
  for (const char* word : {"Smooth Motion", "Window Width", "Screen Resolution"}) {
    EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << text;
  }
  EXPECT_EQ(TabNames(), "Display Graphics Audio Input Controls Advanced");
  const ImGuiWindow* window = ImGui::FindWindowByName("Settings");
  ASSERT_NE(window, nullptr);
  // The end-to-end test crops its pictures by this same 860 × 600 at a scale of 0.75, so a new
  // size here needs a new crop box and new golden pictures there.
  EXPECT_FLOAT_EQ(window->Size.x, 860);
  EXPECT_FLOAT_EQ(window->Size.y, 600);
}

TEST_F(SettingsMenu, TheControlsPageHoldsXFromNavigation) {
  Open(kControls);
  Frame();
  // The Controls page claims X so that ImGui's navigation doesn't act on it as well. A stays
  // unclaimed, or rows could no longer be activated with the pad.
  EXPECT_STREQ(ui::shim::KeyOwner(ui::shim::Key::GamepadFaceLeft), "controls-x");
  EXPECT_EQ(ui::shim::KeyOwner(ui::shim::Key::GamepadFaceDown), nullptr);
  Tap(SDL_SCANCODE_E);
  ASSERT_EQ(ui::Menu().page, kAdvanced);
  Frame();
  // The claim has to end with the page; one left behind would keep X from navigation on the other
  // pages.
  EXPECT_EQ(ui::shim::KeyOwner(ui::shim::Key::GamepadFaceLeft), nullptr);
}

// --- Rows -------------------------------------------------------------------------------------

TEST_F(SettingsMenu, ActivationStepsASwitchOrAChoiceAndWrapsOnlyTheChoice) {
  // Set directly in the store, which makes no menu line. Starting at the last choice tells the two
  // ways of stepping apart: Right has nowhere to go, while Return goes round to the first.
  settings::Set(settings::ids::kFrameRate, 30);  // the last choice
  Open(kDisplay);
  CaptureStderr();
  Down(1);  // V-Sync
  EXPECT_EQ(ui::Menu().help_row, settings::ids::kVsync);
  TapButton(SDL_CONTROLLER_BUTTON_A);
  Down(1);  // Frame Rate at 30 fps
  Tap(SDL_SCANCODE_RIGHT);  // stays at the last choice
  Tap(SDL_SCANCODE_RETURN);  // wraps to the first
  Tap(SDL_SCANCODE_RIGHT);
  Tap(SDL_SCANCODE_LEFT);
  // Five presses on the two rows after moving there, but four lines: A turns V-Sync off, Right at
  // 30 fps changes nothing and logs nothing, Return wraps to Auto, Right goes to 60 fps and Left
  // back to Auto.
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: video.vsync On -> Off (applied now)",
                                      "[settings] menu: video.frame_rate 30 fps -> Auto (applied now)",
                                      "[settings] menu: video.frame_rate Auto -> 60 fps (applied now)",
                                      "[settings] menu: video.frame_rate 60 fps -> Auto (applied now)"}));
  EXPECT_EQ(settings::StoredValue(settings::ids::kVsync), 0);
  EXPECT_EQ(settings::GetValue(settings::ids::kVsync), 0);
}

TEST_F(SettingsMenu, AMouseClickOnARowOnlyMovesTheFocus) {
  Open(kDisplay);
  Down(1);
  const ImRect vsync = FocusedRow();
  // The focus goes back to Fullscreen, so that the click has to move it for the help row to become
  // V-Sync.
  Tap(SDL_SCANCODE_UP);
  ASSERT_EQ(ui::Menu().help_row, settings::ids::kFullscreen);
  CaptureStderr();
  // Left of the arrows, on the row's label.
  Click(ImVec2(vsync.Min.x + 40, vsync.GetCenter().y));
  EXPECT_EQ(ui::Menu().help_row, settings::ids::kVsync);
  EXPECT_EQ(MenuLines(GetCapturedStderr()), std::vector<std::string>{});
  EXPECT_EQ(settings::StoredValue(settings::ids::kVsync), 1);
}

TEST_F(SettingsMenu, ASettingItsVariableOverridesShowsEnvAndKeepsTheVariablesValue) {
  setenv("DFMNW_VSYNC", "1", 1);
  // SetUp has already loaded the settings without the variable, so the store is reset and loaded
  // again to pick it up.
  settings::ResetForTesting();
  CaptureStderr();
  settings::Load();
  GetCapturedStderr();
  Open(kDisplay);
  Down(1);
  const std::string text = LoggedFrame();
  EXPECT_NE(text.find("ENV"), std::string::npos) << text;
  EXPECT_NE(text.find("DFMNW_VSYNC sets this for this run: On. The choice here is saved for later runs."),
            std::string::npos)
      << text;
  CaptureStderr();
  TapButton(SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            std::vector<std::string>{
                "[settings] menu: video.vsync On -> Off (saved; the environment keeps this run's value)"});
  // The two getters part here: StoredValue is the choice kept for later runs, now Off, and
  // GetValue is the value in force, which stays On because of the variable.
  EXPECT_EQ(settings::StoredValue(settings::ids::kVsync), 0);
  EXPECT_EQ(settings::GetValue(settings::ids::kVsync), 1);
}

TEST_F(SettingsMenu, ARestartSettingIsKeptForTheNextLaunchWithItsBadgeAndNote) {
  // The window's width: the one kind of restart setting the table has, though it has no row.
  const settings::Descriptor& width = settings::Get(settings::ids::kWindowWidth);
  ASSERT_NE(width.restart, 0);
  CaptureStderr();
  const double old = settings::StoredValue(width.id);
  // The old value is read beforehand because Set runs while the arguments are evaluated.
  // LogSettingChange isn't given the new value; it finds 1600 in the store, so it has to be called
  // after the change.
  ui::LogSettingChange(width, old, settings::Set(width.id, 1600));
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            std::vector<std::string>{"[settings] menu: video.window_width 1280 px -> 1600 px (at the next launch)"});
  const std::vector<ui::Badge> badges = ui::RowBadges(width, false);
  ASSERT_EQ(badges.size(), 1u);
  EXPECT_STREQ(badges[0].word, "RESTART");
  EXPECT_EQ(badges[0].color, ui::BadgeColor::Accent);
  const ui::RowNote note = ui::OrdinaryRowNote(width);
  EXPECT_EQ(note.text, "Takes effect the next time the game starts.");
  EXPECT_TRUE(note.accent);
  // Back to the value in force: no badge, the restart flag's own note.
  settings::Set(width.id, old);
  EXPECT_TRUE(ui::RowBadges(width, false).empty());
  EXPECT_EQ(ui::OrdinaryRowNote(width).text, "Changes take effect the next time the game starts.");
  EXPECT_FALSE(ui::OrdinaryRowNote(width).accent);
}

TEST_F(SettingsMenu, LogLinesOutcomeWordsAndNothingForAnUnchangedValue) {
  const settings::Descriptor& vsync = settings::Get(settings::ids::kVsync);
  // V-Sync stays stored as On through the whole table, and 0 is passed as the old value, hence
  // "Off -> On" each time; just the result handed in varies. The last case is a number that names
  // no result: it must give empty brackets rather than fail.
  const struct {
    settings::SetResult result;
    const char* line;
  } cases[] = {
      {settings::SetResult::Applied, "[settings] menu: video.vsync Off -> On (applied now)\n"},
      {settings::SetResult::NextLaunch, "[settings] menu: video.vsync Off -> On (at the next launch)\n"},
      {settings::SetResult::Overridden,
       "[settings] menu: video.vsync Off -> On (saved; the environment keeps this run's value)\n"},
      {settings::SetResult::Unchanged, ""},
      {settings::SetResult::Invalid, "[settings] menu: video.vsync Off -> On (invalid)\n"},
      {static_cast<settings::SetResult>(9), "[settings] menu: video.vsync Off -> On ()\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    CaptureStderr();
    ui::LogSettingChange(vsync, 0, c.result);
    EXPECT_EQ(GetCapturedStderr(), c.line);
  }
}

TEST_F(SettingsMenu, FullscreenInGameModeReadsOnCantChangeAndSaysWhy) {
  // Set before Open, so the row is locked from its first frame. TearDown clears the flag again.
  video::detail::State().gameMode.store(true);
  Open(kDisplay);
  ASSERT_EQ(ui::Menu().help_row, settings::ids::kFullscreen);
  const std::string text = LoggedFrame();
  EXPECT_NE(text.find("Fullscreen"), std::string::npos) << text;
  EXPECT_NE(text.find("Always on in Game Mode: Steam sets the resolution (Properties > Game Resolution)."),
            std::string::npos)
      << text;
  EXPECT_TRUE(ui::IsLockedRow(settings::Get(settings::ids::kFullscreen)));
  CaptureStderr();
  TapButton(SDL_CONTROLLER_BUTTON_A);
  Tap(SDL_SCANCODE_LEFT);
  Tap(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(MenuLines(GetCapturedStderr()), std::vector<std::string>{});
  // The lock leaves the stored choice alone: it is still Off, and neither A nor the arrows wrote
  // to it.
  EXPECT_EQ(settings::StoredValue(settings::ids::kFullscreen), 0);
}

TEST_F(SettingsMenu, FrameRateAtAutoShowsTheAutomaticRatesNoteAndAFixedRateABlankLine) {
  Open(kDisplay);
  Down(2);
  ASSERT_EQ(ui::Menu().help_row, settings::ids::kFrameRate);
  EXPECT_EQ(ui::OrdinaryRowNote(settings::Get(settings::ids::kFrameRate)).text, " ");
  settings::Set(settings::ids::kFrameRate, 0);
  const std::string note = ui::OrdinaryRowNote(settings::Get(settings::ids::kFrameRate)).text;
  // The rest of the note depends on the rate in use, so only its start is fixed here. The drawn
  // frame is then searched for the same whole text.
  EXPECT_EQ(note.rfind("Now ", 0), 0u) << note;
  const std::string text = LoggedFrame();
  EXPECT_NE(text.find(note), std::string::npos) << text;
}

TEST_F(SettingsMenu, InternalResolutionIsLabelledWithTheSizeItRendersAt) {
  const settings::Descriptor& d = settings::Get(18);
  // The value is the number of a choice, not the factor: 3 reads as 1.5x and 6 as 3x. The sizes
  // expected are the factor times 1280 × 720, so 3x gives 3840x2160 even though the picture passed
  // is 2560 × 1440. A width and height of 0 fall back to the choice's own label.
  const struct {
    double value;
    uint32_t width, height;
    const char* text;
  } cases[] = {
      {3, 0, 0, "1.5x (1080p)"},          // no picture yet: the choice's own label
      {3, 1920, 1080, "1.5x (1920x1080)"},
      {2, 1920, 1080, "1x (1280x720)"},
      {6, 2560, 1440, "3x (3840x2160)"},
      {5, 1920, 1080, "?"},              // no such choice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::RowValueTextFor(d, c.value, c.width, c.height), c.text);
  }
  // Other settings read as their value text whatever the picture.
  EXPECT_EQ(ui::RowValueTextFor(settings::Get(settings::ids::kVsync), 1, 1920, 1080), "On");
}

TEST_F(SettingsMenu, AnActionRowSetsItsHelpFlagWhenFocusedAndReportsANavigationOrAClick) {
  bool help[2] = {false, false};
  int activated[2] = {0, 0};
  // Opening a page normally asks for this. The test draws its own screen in place of the menu, so
  // it makes the request itself, and the first row drawn takes the focus.
  ui::Menu().first_row_focus_due = true;
  // The screen captures help and activated by reference, so it must be removed before this test
  // returns; a later frame would otherwise write to variables that are gone.
  ui::SetScreen([&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(600, 300));
    ImGui::SetNextWindowFocus();
    ImGui::Begin("actions");
    if (ImGui::BeginTable("options", 2)) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, 200);
      // Cleared in each frame because a row only sets its flag while focused. Without this,
      // help[0] would still be true after the focus moved to the second row.
      help[0] = help[1] = false;
      if (ui::DrawActionRow("first", "Save Something", "Save", 120, &help[0])) ++activated[0];
      if (ui::DrawActionRow("second", "Check Something", "Check", 120, &help[1])) ++activated[1];
      ImGui::EndTable();
    }
    ImGui::End();
  });
  Frame();
  Frame();
  EXPECT_TRUE(help[0]);
  EXPECT_FALSE(help[1]);
  const std::string text = LoggedFrame();
  for (const char* word : {"Save Something", "Save", "Check Something", "Check"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
  TapButton(SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(activated[0], 1);
  // Kept while the first row has the focus, since FocusedRow can only find the focused one and the
  // click below comes after the move down.
  const ImRect first = FocusedRow();
  Down(1);
  EXPECT_FALSE(help[0]);
  EXPECT_TRUE(help[1]);
  Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(activated[1], 1);
  // A click on the first row activates it too, and takes the focus there.
  Click(first.GetCenter());
  EXPECT_EQ(activated[0], 2);
  EXPECT_TRUE(help[0]);
  EXPECT_EQ(activated[1], 1);
  ui::SetScreen(nullptr);
}

// --- The Wheel page ---------------------------------------------------------------------------

// A virtual steering wheel that the wheel module opens.
class SettingsMenuWheel : public SettingsMenu {
 protected:
  void SetUp() override {
    SettingsMenu::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is checked here
    // before a device is attached.
    if (HasFatalFailure()) return;
    // The device has to exist before wheel::Init, which is expected to have it open when it
    // returns.
    wheel_id_ = sdl::AttachVirtualGamepad(test_support::TestWheelDescription());
    ASSERT_NE(wheel_id_, 0u) << SDL_GetError();
    CaptureStderr();
    wheel::Init();
    GetCapturedStderr();
    ASSERT_TRUE(wheel::IsOpen());
  }
  void TearDown() override {
    // The order is the reverse of SetUp: calibration ends while the wheel is still open, the
    // module closes it, and then the device goes. An ID of 0 means that SetUp never attached one.
    CaptureStderr();
    if (wheel::IsCalibrating()) wheel::StopCalibration();
    wheel::Close();
    GetCapturedStderr();
    if (wheel_id_ != 0) sdl::DetachVirtualJoystick(wheel_id_);
    SettingsMenu::TearDown();
  }
  sdl::JoystickId wheel_id_ = 0;
};

TEST_F(SettingsMenuWheel, TheWheelPageNamesTheWheelResetsItsCalibrationAndGoesWithIt) {
  Open(kInput);
  Tap(SDL_SCANCODE_E);
  // With a wheel attached, E from Input stops at 4; without one the same step goes on to Controls.
  ASSERT_EQ(ui::Menu().page, 4);
  EXPECT_EQ(ui::Menu().help_row, settings::ids::kWheelEnabled);
  EXPECT_EQ(ui::OrdinaryRowNote(settings::Get(settings::ids::kWheelEnabled)).text, "Test wheel is connected.");
  // Whether force feedback can be driven depends on the machine running the test, so this note is
  // checked only where it can't.
  if (!wheel::IsActive()) {
    EXPECT_EQ(ui::OrdinaryRowNote(settings::Get(settings::ids::kForceFeedback)).text,
              "Test wheel: this system can't drive its motors, so this does nothing. Steering, the pedals and the "
              "buttons all work.");
  }

  // Reset page also stops the calibration and puts the wheel's own axes back.
  settings::Set(settings::ids::kSteeringRange, 540);
  CaptureStderr();
  wheel::StartCalibration();
  Frame();
  Frame();
  // While calibrating, these keys belong to the wheel's own prompts, so navigation must not act on
  // them. That is also why the confirmation below is activated by ID and not with Return.
  for (ui::shim::Key key : {ui::shim::Key::GamepadDpadUp, ui::shim::Key::RightArrow, ui::shim::Key::GamepadFaceDown,
                            ui::shim::Key::Enter, ui::shim::Key::KeypadEnter, ui::shim::Key::Space}) {
    EXPECT_STREQ(ui::shim::KeyOwner(key), "wheel-calibrate") << static_cast<int>(key);
  }
  Activate("Settings", "Reset page");
  Frame();
  Frame();
  ASSERT_TRUE(AnyPopupOpen());
  // The calibration holds the arrows and Enter: the mouse's Reset.
  Activate("reset", "Reset");
  Frame();
  const std::vector<std::string> lines = MenuLines(GetCapturedStderr());
  // Only the first and last lines are fixed, since the calibration may log lines of its own in
  // between.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "[settings] menu: wheel.steering_range 540 -> 360 (applied now)");
  EXPECT_EQ(lines.back(), "[settings] menu: calibrate: back to the device's own axes");
  EXPECT_FALSE(wheel::IsCalibrating());

  // B stops a calibration, and the menu stays open with the cursor on its row.
  Down(1);
  const settings::Id row = ui::Menu().help_row;
  // Without this, two readings of "no row" would pass the comparison after B.
  ASSERT_NE(row, ui::kNoRow);
  CaptureStderr();
  wheel::StartCalibration();
  Frame();
  TapButton(SDL_CONTROLLER_BUTTON_B);
  GetCapturedStderr();
  EXPECT_FALSE(wheel::IsCalibrating());
  EXPECT_TRUE(ui::IsSettingsOpen());
  EXPECT_EQ(ui::Menu().help_row, row);

  // Unplugged while its page shows: Input, and a calibration stops.
  wheel::StartCalibration();
  CaptureStderr();
  // Closing the device stands in for pulling the plug; the virtual joystick itself stays attached
  // until TearDown.
  wheel::CloseDevice();
  Frame();
  GetCapturedStderr();
  EXPECT_EQ(ui::Menu().page, kInput);
  EXPECT_FALSE(wheel::IsCalibrating());
  Frame();  // the tab bar lets go of a tab a frame after it was last drawn
  EXPECT_EQ(TabNames(), "Display Graphics Audio Input Controls Advanced");
}

// --- Reset page -------------------------------------------------------------------------------

TEST_F(SettingsMenu, ResetPageOnlyWithAChangeOpensOnCancelAndLogsEachReset) {
  Open(kDisplay);
  const ImVec2 reset = ResetPageButton();
  Click(reset);
  EXPECT_FALSE(AnyPopupOpen()) << "every Display setting is at its default";

  // Two changes on this page and one on another: the confirmation must reset the first two, in the
  // order of their rows, and leave Sharpening at 0.5.
  settings::Set(settings::ids::kVsync, 0);
  settings::Set(settings::ids::kBrightness, 2);
  settings::Set(settings::ids::kSharpening, 0.5);  // another page's
  Click(reset);
  ASSERT_TRUE(ImGui::IsPopupOpen(ItemId("Settings", "reset"), 0));
  // The confirmation starts on Cancel, so Return by itself changes nothing; Left is needed first
  // to reach Reset.
  EXPECT_EQ(GImGui->NavId, ItemId("reset", "Cancel"));
  CaptureStderr();
  Tap(SDL_SCANCODE_LEFT);
  Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            (std::vector<std::string>{"[settings] menu: video.vsync Off -> On (applied now)",
                                      "[settings] menu: video.brightness +2 -> 0 (applied now)"}));
  EXPECT_FALSE(AnyPopupOpen());
  EXPECT_EQ(settings::StoredValue(settings::ids::kSharpening), 0.5);
  EXPECT_TRUE(ui::IsSettingsOpen());
}

// --- Quit Game --------------------------------------------------------------------------------

class SettingsMenuQuit : public SettingsMenu {
 protected:
  // Quit Game pressed; true when the prompt is up.
  void Ask() {
    Activate("Settings", "Quit Game");
    Frame();
  }
  static bool QuitQueued() {
    SDL_PumpEvents();
    SDL_Event event;
    // SDL_GETEVENT takes the event out of the queue, so a second call returns false unless another
    // quit has been queued since.
    return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1;
  }
};

TEST_F(SettingsMenuQuit, CancelBAndEscapeCancelTheConfirmationThatOpensOnCancel) {
  // Each case ends the prompt in its own way and names the reason expected in the log. Closing the
  // menu counts as a cancel as well, and is the one case after which the menu isn't open.
  const struct {
    const char* name;
    std::function<void()> cancel;
    const char* line;
  } cases[] = {
      {"the menu closed", [] { ui::CloseSettings(); }, "[ui] Quit Game: cancelled (the menu closed)"},
      {"Enter on Cancel", [] { Tap(SDL_SCANCODE_RETURN); }, "[ui] Quit Game: cancelled (Cancel)"},
      {"A on Cancel", [this] { TapButton(SDL_CONTROLLER_BUTTON_A); }, "[ui] Quit Game: cancelled (Cancel)"},
      {"B", [this] { TapButton(SDL_CONTROLLER_BUTTON_B); }, "[ui] Quit Game: cancelled (B or Escape)"},
      {"Escape", [] { Tap(SDL_SCANCODE_ESCAPE); }, "[ui] Quit Game: cancelled (B or Escape)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(kDisplay);
    EXPECT_FALSE(AnyPopupOpen()) << "the last case's prompt is gone with the reopening";
    CaptureStderr();
    // A on Quit Game opens the prompt; that press confirms nothing, however long A is held.
    FocusItem("Settings", "Quit Game");
    Button(SDL_CONTROLLER_BUTTON_A, true);
    for (int i = 0; i < 4; ++i) Frame();
    Button(SDL_CONTROLLER_BUTTON_A, false);
    Frame();
    EXPECT_EQ(ui::Menu().quit, ui::QuitState::Asking);
    EXPECT_EQ(GImGui->NavId, ItemId("quit", "Cancel"));
    c.cancel();
    EXPECT_EQ(MenuLines(GetCapturedStderr()), (std::vector<std::string>{"[ui] Quit Game: asking", c.line}));
    EXPECT_EQ(ui::Menu().quit, ui::QuitState::Idle);
    EXPECT_FALSE(QuitQueued());
    EXPECT_EQ(ui::IsSettingsOpen(), std::string(c.name) != "the menu closed");
    ui::CloseSettings();
  }
}

TEST_F(SettingsMenuQuit, QuitCountsFromThePromptsSecondFrameAndQueuesTheQuitEvent) {
  Open(kDisplay);
  FocusItem("Settings", "Quit Game");
  Frame();
  const ImVec2 quit_game = FocusedRow().GetCenter();
  CaptureStderr();
  // A click on Quit Game, and Quit pressed in the frame the click opens the prompt.
  MouseAt(quit_game);
  Frame();
  MouseButton(quit_game, true);
  Frame();
  MouseButton(quit_game, false);
  // This request falls in the very frame that opens the prompt, where Quit must be ignored. The
  // same request one frame later, below, is accepted.
  Activate("quit", "Quit");
  Frame();
  EXPECT_EQ(ui::Menu().quit, ui::QuitState::Asking);
  EXPECT_EQ(MenuLines(GetCapturedStderr()), std::vector<std::string>{"[ui] Quit Game: asking"});
  CaptureStderr();
  Activate("quit", "Quit");
  Frame();
  EXPECT_EQ(MenuLines(GetCapturedStderr()),
            std::vector<std::string>{"[ui] Quit Game: quitting (as closing the window does)"});
  EXPECT_EQ(ui::Menu().quit, ui::QuitState::Quitting);
  EXPECT_TRUE(QuitQueued());
  EXPECT_FALSE(AnyPopupOpen());
}

TEST_F(SettingsMenuQuit, ARefusedQuitEventIsToldAndToastedAndThePlayerMayTryAgain) {
  ui::ResetToastsForTesting(nullptr);
  // A filter that returns 0 makes SDL drop the event, and SDL_PushEvent then reports that it
  // wasn't queued. Other event types still pass.
  SDL_SetEventFilter([](void*, SDL_Event* event) { return event->type == SDL_QUIT ? 0 : 1; }, nullptr);
  Open(kDisplay);
  CaptureStderr();
  Ask();
  Frame();
  Activate("quit", "Quit");
  Frame();
  const std::vector<std::string> lines = MenuLines(GetCapturedStderr());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[ui] Quit Game: quitting (as closing the window does)");
  // Only the start is compared, because the text after the colon comes from the failure itself and
  // may vary.
  EXPECT_EQ(lines[2].rfind("[ui] Quit Game: couldn't queue the quit: ", 0), 0u) << lines[2];
  // Back to Idle and not left at Quitting; otherwise the player could not bring up the prompt
  // again, which the second Ask checks.
  EXPECT_EQ(ui::Menu().quit, ui::QuitState::Idle);
  const std::vector<ui::Toast> toasts = ui::PendingToasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, "Couldn't quit. Close the game's window instead.");
  EXPECT_EQ(toasts[0].seconds, 8);
  EXPECT_FALSE(QuitQueued());
  // Asking again works.
  CaptureStderr();
  Ask();
  EXPECT_EQ(MenuLines(GetCapturedStderr()), std::vector<std::string>{"[ui] Quit Game: asking"});
  ui::ResetToastsForTesting(nullptr);
}

// --- Closing keys -----------------------------------------------------------------------------

TEST_F(SettingsMenu, BWithNothingWaitingClosesTheMenuAndWritesAChangedFile) {
  Open(kDisplay);
  Down(1);
  Tap(SDL_SCANCODE_RETURN);  // V-Sync off
  CaptureStderr();
  TapButton(SDL_CONTROLLER_BUTTON_B);
  const std::string log = GetCapturedStderr();
  EXPECT_FALSE(ui::IsSettingsOpen());
  // Open has emptied the queue, so this one entry was sent by the closing.
  EXPECT_EQ(TakeNotifications(), std::vector<std::string>{std::to_string(9) + "/0"});
  // Read straight after the closing frames, so the file must be written by then and not at some
  // later save.
  const std::string file = settings_test::ReadBytes(path_);
  EXPECT_NE(file.find("vsync = false"), std::string::npos) << file << log;
}

TEST_F(SettingsMenu, BOrEscapeWhileTheResetConfirmationIsUpOnlyClosesIt) {
  // A changed setting enables Reset page. Neither round confirms the reset, so the change is still
  // there for the second one.
  settings::Set(settings::ids::kVsync, 0);
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "B");
    Open(kDisplay);
    Activate("Settings", "Reset page");
    Frame();
    Frame();
    ASSERT_TRUE(AnyPopupOpen());
    CaptureStderr();
    if (escape) Tap(SDL_SCANCODE_ESCAPE);
    else TapButton(SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(MenuLines(GetCapturedStderr()), std::vector<std::string>{});
    EXPECT_FALSE(AnyPopupOpen());
    EXPECT_TRUE(ui::IsSettingsOpen());
    EXPECT_EQ(settings::StoredValue(settings::ids::kVsync), 0);
    // Then it closes the menu.
    Tap(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(ui::IsSettingsOpen());
  }
}

}  // namespace
