#pragma once
// A haptic system for wheel tests: every joystick is haptic (or none is), the device has the
// features and the failures a test scripts, and each call is recorded by name.
#include <SDL.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "user/wheel_haptics.h"

namespace wheel_test {

struct FakeHapticScript {
  bool haptic = true;
  const char* open_error = nullptr;  // set: opening fails with this error
  uint32_t features = 0;
  int max_playing = 4;
  std::deque<bool> rumble_inits;  // the answers of successive InitRumble calls; then false
};

class FakeHaptics final : public wheel::HapticSystem {
 public:
  FakeHapticScript script;
  std::vector<std::string> calls;

  bool IsHaptic(SDL_Joystick*) override { return script.haptic; }
  std::unique_ptr<wheel::HapticDevice> OpenFromJoystick(SDL_Joystick*) override {
    calls.push_back("open");
    if (script.open_error != nullptr) {
      SDL_SetError("%s", script.open_error);
      return nullptr;
    }
    return std::make_unique<Device>(*this);
  }

 private:
  class Device final : public wheel::HapticDevice {
   public:
    explicit Device(FakeHaptics& owner) : owner_(owner) {}
    ~Device() override { owner_.calls.push_back("close"); }
    uint32_t Features() override { return owner_.script.features; }
    int MaxEffectsPlaying() override { return owner_.script.max_playing; }
    bool InitRumble() override {
      owner_.calls.push_back("rumble init");
      if (owner_.script.rumble_inits.empty()) return Fail("rumble is busy");
      const bool ok = owner_.script.rumble_inits.front();
      owner_.script.rumble_inits.pop_front();
      return ok || Fail("rumble is busy");
    }
    bool PlayRumble(float, uint32_t) override { return Record("rumble play"); }
    bool StopRumble() override { return Record("rumble stop"); }
    int NewEffect(const SDL_HapticEffect&) override {
      owner_.calls.push_back("effect new");
      return next_effect_++;
    }
    bool UpdateEffect(int, const SDL_HapticEffect&) override { return Record("effect update"); }
    bool RunEffect(int, uint32_t) override { return Record("effect run"); }
    bool StopEffect(int) override { return Record("effect stop"); }
    void DestroyEffect(int) override { owner_.calls.push_back("effect destroy"); }
    bool SetAutocentre(int percent) override {
      return Record("autocentre " + std::to_string(percent));
    }

   private:
    bool Record(std::string call) {
      owner_.calls.push_back(std::move(call));
      return true;
    }
    static bool Fail(const char* error) {
      SDL_SetError("%s", error);
      return false;
    }
    FakeHaptics& owner_;
    int next_effect_ = 0;
  };
};

}  // namespace wheel_test
