#pragma once
// The UI without a GPU for unit tests: SDL's dummy video driver, one window kept for the whole
// test program, and the UI started on it with no renderer.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <string>

#include "ui/testing.h"
#include "ui/ui_core.h"

namespace test_support {

inline SDL_Window* HeadlessWindow(int width = 1280, int height = 720) {
  static SDL_Window* window = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return static_cast<SDL_Window*>(nullptr);
    return SDL_CreateWindow("ui test", 0, 0, 1280, 720, 0);
  }();
  if (window != nullptr) SDL_SetWindowSize(window, width, height);
  return window;
}

// Starts the UI headless; fails the test when it can't.
inline void StartHeadlessUi(int width = 1280, int height = 720) {
  SDL_Window* window = HeadlessWindow(width, height);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  ASSERT_TRUE(ui::StartForTesting(window));
}

// One UI frame with ImGui's log on from its start: the texts of the first window drawn. The log
// ends at the End of the first window that isn't a child (a popup drawn inside that window
// ends it at its own End), which hands the text to the clipboard function.
inline std::string LoggedFrame() {
  static std::string captured;
  captured.clear();
  ImGuiIO& io = ImGui::GetIO();
  const auto set_clipboard = io.SetClipboardTextFn;
  io.SetClipboardTextFn = [](void*, const char* text) { captured += text; };
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePost;
  hook.Callback = [](ImGuiContext*, ImGuiContextHook*) { ImGui::LogToClipboard(); };
  const ImGuiID id = ImGui::AddContextHook(GImGui, &hook);
  ui::DrawFrame();
  ImGui::RemoveContextHook(GImGui, id);
  io.SetClipboardTextFn = set_clipboard;
  return captured;
}

// A key event for the UI, as SDL gives it.
inline void KeyDown(SDL_Scancode scancode, bool down = true) {
  sdl::Event event;
  event.native.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.native.key.keysym.scancode = scancode;
  ui::HandleEvent(event);
}
inline void KeyUp(SDL_Scancode scancode) { KeyDown(scancode, false); }

// A key pressed and let go as the player would, with a UI frame while it is down.
inline void PressKey(SDL_Scancode scancode) {
  KeyDown(scancode);
  ui::DrawFrame();
  KeyUp(scancode);
  ui::DrawFrame();
}

// A virtual gamepad for the UI, opened as input opens one; closed and detached at the end.
struct TestPad {
  sdl::JoystickId id = 0;
  SDL_Joystick* joystick = nullptr;
  TestPad() = default;
  TestPad(const TestPad&) = delete;
  TestPad& operator=(const TestPad&) = delete;
  ~TestPad() {
    if (joystick != nullptr) SDL_JoystickClose(joystick);
    if (id != 0) sdl::DetachVirtualJoystick(id);
  }
};

// Attaches and opens it; fails the test when it can't.
inline void AttachTestPad(TestPad& pad, const char* name) {
  // The dummy driver's window never has the focus SDL wants for joystick changes.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  sdl::VirtualGamepad virtual_pad;
  virtual_pad.name = name;
  virtual_pad.axes = 6;
  virtual_pad.buttons = 15;
  pad.id = sdl::AttachVirtualGamepad(virtual_pad);
  ASSERT_NE(pad.id, 0u) << SDL_GetError();
  pad.joystick = sdl::OpenJoystick(pad.id);
  ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
}

// A virtual steering wheel as the wheel module recognises one (a Logitech G29's ids).
inline sdl::VirtualGamepad TestWheelDescription() {
  sdl::VirtualGamepad desc;
  desc.name = "Test wheel";
  desc.vendor_id = 0x046D;
  desc.product_id = 0xC24F;
  desc.axes = 4;
  desc.buttons = 12;
  desc.hats = 1;
  desc.type = sdl::VirtualJoystickType::kWheel;
  return desc;
}

}  // namespace test_support
