#include "runtime/sdl_adapter.h"

#include <SDL.h>

#include <map>
#include <memory>
#include <mutex>

namespace sdl {
namespace {

// SDL2's rumble callback returns an int and gets only the user data, so each virtual
// joystick's user data is a binding of the SDL3-form callback and the caller's user data.
struct RumbleBinding {
  bool (*rumble)(void* userdata, uint16_t low, uint16_t high);
  void* userdata;
};

std::mutex& BindingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<JoystickId, std::unique_ptr<RumbleBinding>>& Bindings() {
  static std::map<JoystickId, std::unique_ptr<RumbleBinding>> bindings;
  return bindings;
}

int SDLCALL RumbleTrampoline(void* userdata, Uint16 low, Uint16 high) {
  const auto* binding = static_cast<const RumbleBinding*>(userdata);
  if (binding->rumble == nullptr) return SDL_Unsupported();
  return binding->rumble(binding->userdata, low, high) ? 0 : -1;
}

}  // namespace

void SetAppMetadata(const char* name, const char* version) {
  // SDL 2.26 has no application metadata call: the application name hint is its nearest
  // equivalent, and it has no place for a version.
  (void)version;
  SDL_SetHint(SDL_HINT_APP_NAME, name);
}

int ShowSimpleMessageBox(uint32_t flags, const char* title, const char* text) {
  const Uint32 sdl_flags = flags == kMessageBoxError ? SDL_MESSAGEBOX_ERROR
                           : flags == kMessageBoxInformation ? SDL_MESSAGEBOX_INFORMATION
                                                             : 0;
  return SDL_ShowSimpleMessageBox(sdl_flags, title, text, nullptr);
}

JoystickId JoystickIdFromInstance(int32_t instance_id) {
  return instance_id < 0 ? 0 : static_cast<JoystickId>(instance_id) + 1;
}

int32_t InstanceFromJoystickId(JoystickId id) {
  return id == 0 || id > 0x80000000u ? -1 : static_cast<int32_t>(id - 1);
}

JoystickId JoystickIdAtDeviceIndex(int device_index) {
  return JoystickIdFromInstance(SDL_JoystickGetDeviceInstanceID(device_index));
}

int DeviceIndexOfJoystick(JoystickId id) {
  const int32_t instance = InstanceFromJoystickId(id);
  if (instance < 0) return -1;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (SDL_JoystickGetDeviceInstanceID(index) == instance) return index;
  }
  return -1;
}

_SDL_Joystick* OpenJoystick(JoystickId id) {
  const int index = DeviceIndexOfJoystick(id);
  if (index < 0) {
    SDL_SetError("joystick %u isn't connected", id);
    return nullptr;
  }
  return SDL_JoystickOpen(index);
}

JoystickId AttachVirtualGamepad(const VirtualGamepad& gamepad) {
  auto binding = std::make_unique<RumbleBinding>(RumbleBinding{gamepad.rumble, gamepad.userdata});
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = gamepad.type == VirtualJoystickType::kWheel ? SDL_JOYSTICK_TYPE_WHEEL
                                                          : SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = gamepad.axes;
  desc.nbuttons = gamepad.buttons;
  desc.nhats = gamepad.hats;
  desc.vendor_id = gamepad.vendor_id;
  desc.product_id = gamepad.product_id;
  desc.name = gamepad.name;
  desc.userdata = binding.get();
  // SDL counts a joystick as able to rumble when it has the callback.
  if (gamepad.rumble != nullptr) desc.Rumble = RumbleTrampoline;
  // SDL2 answers a device index; SDL3 the id.
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return 0;
  const JoystickId id = JoystickIdAtDeviceIndex(index);
  if (id == 0) {
    SDL_JoystickDetachVirtual(index);
    SDL_SetError("the virtual joystick at device index %d has no instance id", index);
    return 0;
  }
  std::lock_guard lock(BindingMutex());
  Bindings()[id] = std::move(binding);
  return id;
}

bool DetachVirtualJoystick(JoystickId id) {
  const int index = DeviceIndexOfJoystick(id);
  if (index < 0) {
    SDL_SetError("joystick %u isn't connected", id);
    return false;
  }
  if (SDL_JoystickDetachVirtual(index) != 0) return false;
  std::lock_guard lock(BindingMutex());
  Bindings().erase(id);
  return true;
}

}  // namespace sdl
