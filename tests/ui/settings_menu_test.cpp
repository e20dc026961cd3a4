// The settings menu on a headless UI with the real settings table and a fresh data folder:
// pages and page keys, ordinary rows with their change lines, badges and notes, Reset page,
// Quit Game and the closing keys. Frames are driven through ui::HandleEvent and a virtual game
// controller; texts drawn through draw lists are read back through ImGui's log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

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
#include "video/video_state.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint8_t kDisplay = 0, kGraphics = 1, kInput = 3, kControls = 5, kAdvanced = 7;

class SettingsMenu : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    setenv("DFMNW_GAME_MODE", "0", 1);
    video::detail::State().gameMode.store(false);
    CaptureStderr();
    settings::Load();
    GetCapturedStderr();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    ASSERT_NO_FATAL_FAILURE(test_support::AttachTestPad(pad_, "settings menu pad"));
    ui::Menu() = ui::SettingsMenuState{};
    {
      std::lock_guard lock(kernel::ListenerMutex());
      kernel::ListenerRegistry().insert(&listener_);
    }
  }
  void TearDown() override {
    {
      std::lock_guard lock(kernel::ListenerMutex());
      kernel::ListenerRegistry().erase(&listener_);
    }
    ui::CloseSettings();
    ui::Shutdown();
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    video::detail::State().gameMode.store(false);
    unsetenv("DFMNW_GAME_MODE");
    SettingsFileTest::TearDown();
  }

  // One UI frame, as video output runs one after input's pass; the joystick events it makes
  // are dropped, the rest of the queue (a pushed quit) stays.
  static void Frame() {
    SDL_JoystickUpdate();
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    ui::DrawFrame();
  }
  // The menu opened on a page (as if a page key had moved there) and its first frames drawn.
  void Open(uint8_t page = kDisplay) {
    ui::Menu().page = page;
    ui::Menu().select_tab = true;
    ui::OpenSettings();
    Frame();
    Frame();
    TakeNotifications();
  }
  static void Key(SDL_Scancode scancode, bool down) {
    sdl::Event event;
    event.native.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.native.key.keysym.scancode = scancode;
    event.native.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    ui::HandleEvent(event);
  }
  // Pressed for one frame, let go for the next.
  static void Tap(SDL_Scancode scancode) {
    Key(scancode, true);
    Frame();
    Key(scancode, false);
    Frame();
  }
  void Button(SDL_GameControllerButton button, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(pad_.joystick, button, down ? 1 : 0), 0);
  }
  void TapButton(SDL_GameControllerButton button) {
    Button(button, true);
    Frame();
    Button(button, false);
    Frame();
  }
  static void MouseAt(ImVec2 at) {
    sdl::Event event;
    event.native.type = SDL_MOUSEMOTION;
    event.native.motion.x = static_cast<int>(at.x);
    event.native.motion.y = static_cast<int>(at.y);
    ui::HandleEvent(event);
  }
  static void Click(ImVec2 at) {
    MouseAt(at);
    Frame();
    sdl::Event event;
    event.native.type = SDL_MOUSEBUTTONDOWN;
    event.native.button.button = SDL_BUTTON_LEFT;
    event.native.button.x = static_cast<int>(at.x);
    event.native.button.y = static_cast<int>(at.y);
    ui::HandleEvent(event);
    Frame();
    event.native.type = SDL_MOUSEBUTTONUP;
    ui::HandleEvent(event);
    Frame();
    Frame();
  }
  // One frame with ImGui's log on from its start: the menu window's texts, up to its End or
  // the first popup's.
  static std::string LoggedFrame() {
    static std::string captured;
    captured.clear();
    ImGuiIO& io = ImGui::GetIO();
    const auto set_clipboard = io.SetClipboardTextFn;
    io.SetClipboardTextFn = [](void*, const char* text) { captured += text; };
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_NewFramePost;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook*) { ImGui::LogToClipboard(); };
    const ImGuiID id = ImGui::AddContextHook(GImGui, &hook);
    Frame();
    ImGui::RemoveContextHook(GImGui, id);
    io.SetClipboardTextFn = set_clipboard;
    return captured;
  }
  static ImGuiTabBar* Tabs() {
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return nullptr;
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
    ImRect rect = window->NavRectRel[0];
    rect.Translate(window->DC.CursorStartPos);
    return rect;
  }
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
      if (line.rfind("[settings] menu:", 0) == 0 || line.rfind("[ui] Quit Game", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  test_support::TestPad pad_;
  XamListener listener_{1};
};

// --- Pages ------------------------------------------------------------------------------------

TEST_F(SettingsMenu, PageKeysSkipPagesNotOfferedAndWrap) {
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
  for (const char* word : {"Smooth Motion", "Window Width", "Screen Resolution"}) {
    EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << text;
  }
  EXPECT_EQ(TabNames(), "Display Graphics Audio Input Controls Advanced");
  const ImGuiWindow* window = ImGui::FindWindowByName("Settings");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 860);
  EXPECT_FLOAT_EQ(window->Size.y, 600);
}

}  // namespace
