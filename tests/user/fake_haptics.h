#pragma once
// A haptic system for wheel tests: every joystick is haptic (or none is), the device has the
// features and the failures a test scripts, and each call is recorded by name (with the
// rumble's strength and length and an effect run's iterations) and each effect sent by value.
#include <SDL.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <set>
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
  // Calls that fail with the error "fake: <call> failed": "rumble play", "effect new",
  // "effect update", "effect run", "autocentre".
  std::set<std::string> failing;
};

class FakeHaptics final : public wheel::HapticSystem {
 public:
  FakeHapticScript script;
  std::vector<std::string> calls;
  std::vector<SDL_HapticEffect> effects;  // every effect made or updated, in order

  bool IsHaptic(SDL_Joystick*) override { return script.haptic; }
  std::unique_ptr<wheel::HapticDevice> OpenFromJoystick(SDL_Joystick*) override {
    calls.push_back("open");
    if (script.open_error != nullptr) {
      SDL_SetError("%s", script.open_error);
      return nullptr;
    }
    return std::make_unique<Device>(*this);
  }

  int Count(const std::string& call) const {
    int count = 0;
    for (const std::string& c : calls) count += c == call ? 1 : 0;
    return count;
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
    bool PlayRumble(float strength, uint32_t length_ms) override {
      char call[64];
      std::snprintf(call, sizeof call, "rumble play %.2f for %u ms", strength, length_ms);
      return Record(call, "rumble play");
    }
    bool StopRumble() override { return Record("rumble stop"); }
    int NewEffect(const SDL_HapticEffect& effect) override {
      owner_.effects.push_back(effect);
      if (!Record("effect new")) return -1;
      return next_effect_++;
    }
    bool UpdateEffect(int, const SDL_HapticEffect& data) override {
      owner_.effects.push_back(data);
      return Record("effect update");
    }
    bool RunEffect(int, uint32_t iterations) override {
      const std::string times =
          iterations == SDL_HAPTIC_INFINITY ? "infinity" : std::to_string(iterations);
      return Record("effect run " + times, "effect run");
    }
    bool StopEffect(int) override { return Record("effect stop"); }
    void DestroyEffect(int) override { owner_.calls.push_back("effect destroy"); }
    bool SetAutocentre(int percent) override {
      return Record("autocentre " + std::to_string(percent), "autocentre");
    }

   private:
    bool Record(const std::string& call) { return Record(call, call); }
    bool Record(const std::string& call, const std::string& name) {
      owner_.calls.push_back(call);
      if (owner_.script.failing.count(name) == 0) return true;
      return Fail(("fake: " + name + " failed").c_str());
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
