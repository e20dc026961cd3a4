#pragma once
// The UI without a GPU for unit tests: SDL's dummy video driver, one window kept for the whole
// test program, and the UI started on it with no renderer.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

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

// A key pressed and let go as the player would, with a UI frame while it is down.
inline void PressKey(SDL_Scancode scancode) {
  sdl::Event event;
  event.native.type = SDL_KEYDOWN;
  event.native.key.keysym.scancode = scancode;
  ui::HandleEvent(event);
  ui::DrawFrame();
  event.native.type = SDL_KEYUP;
  ui::HandleEvent(event);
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

}  // namespace test_support
