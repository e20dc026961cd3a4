// The force-feedback device of a wheel, behind a small interface: SDL's haptic calls in the
// program, a recording fake in the tests. Failures set SDL's error text, which the wheel's log
// lines quote, in both.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

namespace wheel {

class HapticDevice {
 public:
  virtual ~HapticDevice() = default;  // closes the device
  virtual uint32_t Features() = 0;    // SDL_HAPTIC_* bits
  virtual int MaxEffectsPlaying() = 0;
  virtual bool InitRumble() = 0;
  virtual bool PlayRumble(float strength, uint32_t length_ms) = 0;
  virtual bool StopRumble() = 0;
  // The new effect's id, or -1.
  virtual int NewEffect(const SDL_HapticEffect& effect) = 0;
  virtual bool UpdateEffect(int effect, const SDL_HapticEffect& data) = 0;
  virtual bool RunEffect(int effect, uint32_t iterations) = 0;
  virtual bool StopEffect(int effect) = 0;
  virtual void DestroyEffect(int effect) = 0;
  virtual bool SetAutocentre(int percent) = 0;
};

class HapticSystem {
 public:
  virtual ~HapticSystem() = default;
  virtual bool IsHaptic(SDL_Joystick* joystick) = 0;
  // Null when it can't be opened.
  virtual std::unique_ptr<HapticDevice> OpenFromJoystick(SDL_Joystick* joystick) = 0;
};

// SDL's haptics (its haptic subsystem must be started).
HapticSystem& SdlHaptics();

// The system the wheel opens its force feedback with: SDL's unless another was given.
HapticSystem& CurrentHaptics();
// Null gives SDL's back. The system must outlive its use.
void UseHaptics(HapticSystem* system);

}  // namespace wheel
