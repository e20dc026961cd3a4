#pragma once
// SDL's joystick and game-controller subsystems for one test program, with no video driver;
// the input module's virtual pads are detached and emptied after every test.
#include <SDL.h>

#include <gtest/gtest.h>

#include "user/virtual_pad.h"

namespace input_test {

class SdlJoysticks : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void TearDown() override {
    for (input::VirtualPad& pad : input::VirtualPads()) {
      input::DetachVirtualPad(pad);
      pad.steps.clear();
      pad.next = 0;
    }
    SDL_JoystickUpdate();
  }
  static input::VirtualPad& Pad(int number) { return input::VirtualPads()[number - 1]; }
};

}  // namespace input_test
