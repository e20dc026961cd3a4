/*
 * Forwards force-feedback calls to SDL's haptic functions and turns their status codes into
 * success flags. A caller takes the system from CurrentHaptics, opens a device from a joystick and
 * then talks to that device, which holds SDL's handle until it is destroyed. UseHaptics changes
 * what later calls to CurrentHaptics return and leaves devices that are already open as they are.
 */
#include "user/wheel_haptics.h"

namespace wheel {
namespace {

class SdlHapticDevice final : public HapticDevice {
 public:
  explicit SdlHapticDevice(SDL_Haptic* haptic) : haptic_(haptic) {}
  ~SdlHapticDevice() override { SDL_HapticClose(haptic_); }
  // The device owns its handle, and a copy would close the same handle a second time.
  SdlHapticDevice(const SdlHapticDevice&) = delete;
  SdlHapticDevice& operator=(const SdlHapticDevice&) = delete;

  uint32_t Features() override { return SDL_HapticQuery(haptic_); }
  int MaxEffectsPlaying() override { return SDL_HapticNumEffectsPlaying(haptic_); }
  bool InitRumble() override { return SDL_HapticRumbleInit(haptic_) == 0; }
  bool PlayRumble(float strength, uint32_t length_ms) override {
    return SDL_HapticRumblePlay(haptic_, strength, length_ms) == 0;
  }
  bool StopRumble() override { return SDL_HapticRumbleStop(haptic_) == 0; }
  int NewEffect(const SDL_HapticEffect& effect) override {
    // SDL takes the effect by a pointer to non-const but only reads it.
    SDL_HapticEffect copy = effect;
    const int id = SDL_HapticNewEffect(haptic_, &copy);
    // Narrows every negative code to -1, the one value callers store for "no effect".
    return id < 0 ? -1 : id;
  }
  bool UpdateEffect(int effect, const SDL_HapticEffect& data) override {
    SDL_HapticEffect copy = data;
    return SDL_HapticUpdateEffect(haptic_, effect, &copy) == 0;
  }
  bool RunEffect(int effect, uint32_t iterations) override {
    return SDL_HapticRunEffect(haptic_, effect, iterations) == 0;
  }
  bool StopEffect(int effect) override { return SDL_HapticStopEffect(haptic_, effect) == 0; }
  void DestroyEffect(int effect) override { SDL_HapticDestroyEffect(haptic_, effect); }
  bool SetAutocentre(int percent) override {
    return SDL_HapticSetAutocenter(haptic_, percent) == 0;
  }

 private:
  SDL_Haptic* haptic_;
};

class SdlHapticSystem final : public HapticSystem {
 public:
  // SDL answers 1, 0 or a negative error; an error counts as not haptic.
  bool IsHaptic(SDL_Joystick* joystick) override { return SDL_JoystickIsHaptic(joystick) == 1; }
  std::unique_ptr<HapticDevice> OpenFromJoystick(SDL_Joystick* joystick) override {
    SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joystick);
    if (haptic == nullptr) return nullptr;
    return std::make_unique<SdlHapticDevice>(haptic);
  }
};

// Not owned; null stands for SDL's own system.
HapticSystem* g_current = nullptr;

}  // namespace

HapticSystem& SdlHaptics() {
  // Built at the first call and kept until the program ends, so the reference stays valid for
  // callers that store it.
  static SdlHapticSystem system;
  return system;
}

HapticSystem& CurrentHaptics() { return g_current != nullptr ? *g_current : SdlHaptics(); }

void UseHaptics(HapticSystem* system) { g_current = system; }

}  // namespace wheel
