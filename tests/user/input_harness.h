#pragma once
// Gamepads and the per-frame update on SDL without video: a harness plays the main loop (the
// pass's events to HandleGamepadEvent, the menu flag, Update) over virtual joysticks, with
// the script time and the guest and host clocks injected.
#include <SDL.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "settings/store.h"
#include "tests/support/scoped_env.h"
#include "tests/user/wheel_fixture.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/input_switches.h"
#include "user/player_slots.h"
#include "user/script_time.h"
#include "user/virtual_pad.h"

namespace input_test {

inline int64_t g_guest_ns = 0;
inline int64_t g_host_ns = 0;
inline const input::InputClock kClock = {[] { return g_guest_ns; }, [] { return g_host_ns; }};

class InputHarness : public wheel_test::WheelTest {
 protected:
  void SetUp() override {
    WheelTest::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    input::ResetForTesting();
    input::UseClockForTesting(&kClock);
    g_guest_ns = 0;
    g_host_ns = 1'000'000'000;
    switches_ = input::CurrentSwitches();
    At(0);
  }
  void TearDown() override {
    input::ResetForTesting();
    input::UseClockForTesting(nullptr);
    input::SetScriptSecondsForTesting(std::nullopt);
    input::ReplaceSwitchesForTesting(switches_);
    for (input::VirtualPad& pad : input::VirtualPads()) {
      input::DetachVirtualPad(pad);
      pad.steps.clear();
      pad.next = 0;
    }
    for (const wheel_test::Attached& pad : pads_) {
      SDL_JoystickClose(pad.handle);
      sdl::DetachVirtualJoystick(pad.id);
    }
    WheelTest::TearDown();
  }

  // Script time and both clocks at `seconds`.
  static void At(double seconds) {
    input::SetScriptSecondsForTesting(seconds);
    g_guest_ns = static_cast<int64_t>(seconds * 1e9);
    g_host_ns = 1'000'000'000 + g_guest_ns;
  }
  static std::string Init() {
    testing::internal::CaptureStderr();
    input::Init();
    return testing::internal::GetCapturedStderr();
  }
  // One main-loop pass; its lines.
  static std::string Pass(bool menu = false) {
    testing::internal::CaptureStderr();
    SDL_Event event;
    while (SDL_PollEvent(&event)) input::HandleGamepadEvent(event);
    input::SetMenuOpen(menu);
    input::Update();
    return testing::internal::GetCapturedStderr();
  }
  // The game's rumble request for player 1, as the controller imports leave it.
  static void Request(uint16_t low, uint16_t high) {
    std::lock_guard lock(input::StateMutex);
    input::Player1().rumble_low = low;
    input::Player1().rumble_high = high;
    input::Player1().resend = true;
  }
  static input::PublishedState Published() {
    std::lock_guard lock(input::StateMutex);
    return input::Player1();
  }
  static sdl::JoystickId CurrentId() {
    SDL_GameController* gamepad = input::CurrentGamepad();
    if (gamepad == nullptr) return 0;
    return sdl::JoystickIdFromInstance(
        SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad)));
  }
  // A plain gamepad with rumble, as a player would plug one in.
  wheel_test::Attached AttachPad(const char* name) {
    sdl::VirtualGamepad desc = input::VirtualPadGamepad(2);
    desc.name = name;
    desc.product_id = 0x77;
    desc.rumble = [](void*, uint16_t, uint16_t) { return true; };
    wheel_test::Attached pad;
    pad.id = sdl::AttachVirtualGamepad(desc);
    EXPECT_NE(pad.id, 0u) << SDL_GetError();
    pad.handle = sdl::OpenJoystick(pad.id);
    pads_.push_back(pad);
    return pad;
  }
  void DetachPad(const wheel_test::Attached& pad) {
    SDL_JoystickClose(pad.handle);
    sdl::DetachVirtualJoystick(pad.id);
    std::erase_if(pads_, [&](const wheel_test::Attached& p) { return p.id == pad.id; });
  }

  test_support::ScopedEnv pad1_{"DFMNW_VIRTUAL_PAD", nullptr};
  test_support::ScopedEnv pad2_{"DFMNW_VIRTUAL_PAD_2", nullptr};
  test_support::ScopedEnv pad3_{"DFMNW_VIRTUAL_PAD_3", nullptr};
  test_support::ScopedEnv pad4_{"DFMNW_VIRTUAL_PAD_4", nullptr};
  std::vector<wheel_test::Attached> pads_;
  input::Switches switches_;
};

}  // namespace input_test
