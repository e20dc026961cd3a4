#pragma once
// SDL's joysticks for wheel tests, with no video driver: virtual wheels attached by the test
// and driven through their own handles, a fresh settings store, the fake haptic system, and
// the wheel module closed after every test.
#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/sdl_adapter.h"
#include "settings/load.h"
#include "settings/testing.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/user/fake_haptics.h"
#include "user/wheel.h"
#include "user/wheel_haptics.h"
#include "user/wheel_switches.h"

namespace wheel_test {

struct VirtualWheel {
  const char* name = "Test wheel";
  uint16_t vendor = 0x046D;
  uint16_t product = 0xC24F;
  uint16_t axes = 4;
  uint16_t buttons = 12;
  uint16_t hats = 1;
  bool sdl_wheel = true;  // SDL's type says wheel; else game controller
  bool rumble = false;
};

struct Attached {
  sdl::JoystickId id = 0;
  SDL_Joystick* handle = nullptr;  // the test's own, to set the values
};

class WheelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    settings_test::ClearOverrideVariables();
    settings::ResetForTesting();
    testing::internal::CaptureStderr();
    settings::LoadText("settings.toml", "");  // defaults, without the before-load line later
    testing::internal::GetCapturedStderr();
    wheel::UseHaptics(&haptics_);
    haptics_.script.haptic = false;
    wheel::SetLogForTesting(false);
  }
  void TearDown() override {
    wheel::Close();
    wheel::UseHaptics(nullptr);
    for (const Attached& wheel : attached_) {
      SDL_JoystickClose(wheel.handle);
      sdl::DetachVirtualJoystick(wheel.id);
    }
    attached_.clear();
    Drain();
    settings_test::ClearOverrideVariables();
    settings::ResetForTesting();
  }

  // What the wheel's plain rumble sent: low and high motor speeds.
  using Rumble = std::pair<uint16_t, uint16_t>;
  static bool RecordRumble(void* userdata, uint16_t low, uint16_t high) {
    static_cast<std::vector<Rumble>*>(userdata)->emplace_back(low, high);
    return true;
  }

  Attached Attach(const VirtualWheel& wheel) {
    sdl::VirtualGamepad desc;
    desc.name = wheel.name;
    desc.vendor_id = wheel.vendor;
    desc.product_id = wheel.product;
    desc.axes = wheel.axes;
    desc.buttons = wheel.buttons;
    desc.hats = wheel.hats;
    desc.type = wheel.sdl_wheel ? sdl::VirtualJoystickType::kWheel
                                : sdl::VirtualJoystickType::kGamepad;
    if (wheel.rumble) {
      desc.rumble = RecordRumble;
      desc.userdata = &rumbles_;
    }
    Attached attached;
    attached.id = sdl::AttachVirtualGamepad(desc);
    EXPECT_NE(attached.id, 0u) << SDL_GetError();
    attached.handle = sdl::OpenJoystick(attached.id);
    EXPECT_NE(attached.handle, nullptr) << SDL_GetError();
    attached_.push_back(attached);
    return attached;
  }
  void Detach(const Attached& wheel) {
    SDL_JoystickClose(wheel.handle);
    EXPECT_TRUE(sdl::DetachVirtualJoystick(wheel.id)) << SDL_GetError();
    std::erase_if(attached_, [&](const Attached& a) { return a.id == wheel.id; });
  }

  // Hands the wheel every event SDL has now.
  static void Pump() {
    SDL_JoystickUpdate();
    SDL_Event event;
    while (SDL_PollEvent(&event)) wheel::HandleJoystickEvent(event);
  }
  // Drops the events SDL has now without the wheel seeing them, as if they were long gone.
  static void Drain() {
    SDL_JoystickUpdate();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  // Init's lines.
  static std::string InitLines() {
    testing::internal::CaptureStderr();
    wheel::Init();
    return testing::internal::GetCapturedStderr();
  }
  // Opens the wheel without its opening's first reports and runs the first pass, which
  // assigns the axes again; the lines of both.
  static std::string OpenQuietly() {
    testing::internal::CaptureStderr();
    wheel::Init();
    Drain();
    wheel::WheelReading reading;
    wheel::Update(reading);
    return testing::internal::GetCapturedStderr();
  }

  static void SetAxis(const Attached& wheel, int axis, int16_t value) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(wheel.handle, axis, value), 0) << SDL_GetError();
  }
  static void SetButton(const Attached& wheel, int button, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(wheel.handle, button, down ? 1 : 0), 0)
        << SDL_GetError();
  }
  static void SetHat(const Attached& wheel, uint8_t hat) {
    ASSERT_EQ(SDL_JoystickSetVirtualHat(wheel.handle, 0, hat), 0) << SDL_GetError();
  }

  FakeHaptics haptics_;
  std::vector<Rumble> rumbles_;
  test_support::ScopedEnv buttons_env_{"DFMNW_WHEEL_BUTTONS", nullptr};

 private:
  std::vector<Attached> attached_;
};

}  // namespace wheel_test
