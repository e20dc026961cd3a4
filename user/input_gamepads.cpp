// Player 1's gamepad and the split-screen controllers: opening, events, dropping, rumble stops.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"
#include "runtime/cpu/guest_clock.h"
#include "settings/store.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/player_slots.h"
#include "user/virtual_pad.h"
#include "user/wheel.h"
#include "user/wheel_forces.h"

namespace input {
namespace detail {
namespace {

// Holds the caller's pointer, not a copy, so a clock given to UseClockForTesting must outlive its
// use.
const InputClock* g_clock = nullptr;

// Takes StateMutex itself; callers here don't hold it.
bool SplitScreenOn() {
  std::lock_guard lock(StateMutex);
  return PlayerSlots().on != 0;
}

void RecordRumbleNote(SDL_GameController* gamepad) {
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(gamepad);
  const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
  RumbleNote& note = Pads().note;
  note.gamepad = gamepad;
  // Byte 14 of an SDL joystick GUID can hold a driver's letter, such as 'h' for HIDAPI; zero
  // becomes '0' so that it can be printed.
  note.driver = guid.data[14] == 0 ? '0' : static_cast<char>(guid.data[14]);
  note.connection = 0;  // SDL2 doesn't say
  note.vendor = SDL_GameControllerGetVendor(gamepad);
  note.name = GamepadName(gamepad);
}

void LogOpenedGamepad(SDL_GameController* gamepad) {
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(gamepad);
  const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
  // Sixteen GUID bytes make 32 hex digits, plus the terminator.
  char digits[33] = {};
  SDL_JoystickGetGUIDString(guid, digits, sizeof digits);
  const char driver = guid.data[14] == 0 ? '0' : static_cast<char>(guid.data[14]);
  const char* path = SDL_GameControllerPath(gamepad);
  std::fprintf(stderr,
               "[input] gamepad: %s (rumble %s, trigger rumble %s; connection unknown, "
               "driver '%c', guid %s, path %s)\n",
               GamepadName(gamepad), SDL_GameControllerHasRumble(gamepad) ? "yes" : "no",
               SDL_GameControllerHasRumbleTriggers(gamepad) ? "yes" : "no", driver, digits,
               path != nullptr ? path : "none");
}

// SDL2 opens by device index, which shifts as devices come and go, so the id is turned into an
// index just before opening. Null when the device is gone or won't open.
SDL_GameController* OpenById(sdl::JoystickId id) {
  const int index = sdl::DeviceIndexOfJoystick(id);
  return index < 0 ? nullptr : SDL_GameControllerOpen(index);
}

void StopAndClose(SDL_GameController* gamepad) {
  SDL_GameControllerRumble(gamepad, 0, 0, 0);
  SDL_GameControllerClose(gamepad);
}

}  // namespace

Gamepads& Pads() {
  static Gamepads pads;
  return pads;
}

UpdateMemory& Memory() {
  static UpdateMemory memory;
  return memory;
}

int64_t GuestNs() { return g_clock != nullptr ? g_clock->guest_ns() : cpu::ReadGuestNs(); }
int64_t HostNs() { return g_clock != nullptr ? g_clock->host_ns() : platform::MonotonicNs(); }

// Always gives a printable name, even for a null gamepad, so callers can pass it straight to "%s".
const char* GamepadName(SDL_GameController* gamepad) {
  const char* name = gamepad != nullptr ? SDL_GameControllerName(gamepad) : nullptr;
  return name != nullptr ? name : "a controller";
}

}  // namespace detail

using detail::Pads;

std::vector<SplitScreenController>& SplitScreenControllers() { return Pads().split; }

void UseClockForTesting(const InputClock* clock) { detail::g_clock = clock; }

void EarlyInit() {}

void Init() {
  detail::Gamepads& pads = Pads();
  // A failure here is logged but doesn't end Init: the wheel is still tried and player 1 still
  // becomes ready.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "[input] SDL gamepad init failed: %s\n", SDL_GetError());
  } else {
    pads.subsystem_started = true;
  }
  std::fprintf(stderr, "[input] stick deadzone %.2f, trigger deadzone %.2f\n",
               settings::GetValue(settings::ids::kStickDeadzone),
               settings::GetValue(settings::ids::kTriggerDeadzone));
  for (VirtualPad& pad : VirtualPads()) {
    const char* script = std::getenv(VirtualPadVariable(pad.number));
    if (script == nullptr || *script == '\0') continue;
    // Lets SDL deliver joystick events while the window is unfocused; it is set only when a
    // virtual pad script is given, and before that pad is attached.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    ParseVirtualPadScript(script, pad);
    if (!AttachVirtualPad(pad)) continue;
    pads.virtual_pads_in_use = true;
    if (pad.number == 1) {
      std::fprintf(stderr, "[input] virtual pad attached, %zu steps\n", pad.steps.size());
    } else {
      std::fprintf(stderr, "[input] virtual pad %d attached, %zu steps\n", pad.number,
                   pad.steps.size());
    }
  }
  // An attached virtual pad keeps the real wheel out, so that scripted input isn't mixed with it.
  if (!pads.virtual_pads_in_use) wheel::Init();
  OpenGamepad();
  // The lock is taken only after OpenGamepad, which takes StateMutex itself through
  // IsPlayerController. Ready is set last, once opening a gamepad has been tried.
  std::lock_guard lock(StateMutex);
  Player1().ready = true;
}

void OpenGamepad() {
  detail::Gamepads& pads = Pads();
  if (pads.player1 != nullptr) return;
  // With virtual pads in use only the first one can be player 1; real gamepads aren't considered,
  // even when it fails to open.
  if (pads.virtual_pads_in_use) {
    const VirtualPad& pad = VirtualPads()[0];
    if (pad.joystick_id == 0) return;
    SDL_GameController* gamepad = detail::OpenById(pad.joystick_id);
    if (gamepad == nullptr) return;
    pads.player1 = gamepad;
    pads.player1_id = pad.joystick_id;
    std::fprintf(stderr, "[input] gamepad: %s\n", detail::GamepadName(gamepad));
    detail::RecordRumbleNote(gamepad);
    return;
  }
  sdl::JoystickId picked = 0;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count && picked == 0; ++index) {
    if (!SDL_IsGameController(index)) continue;
    const sdl::JoystickId id = sdl::JoystickIdAtDeviceIndex(index);
    // Skips the wheel and controllers that already hold a split-screen player. One merely open for
    // split screen, with no player yet, can still be picked and is taken over below.
    if (id == 0 || IsPlayerController(id) || wheel::IsWheelJoystick(id)) continue;
    picked = id;
  }
  if (picked == 0) return;
  SDL_GameController* gamepad = nullptr;
  for (auto it = pads.split.begin(); it != pads.split.end(); ++it) {
    if (it->joystick != picked) continue;
    gamepad = it->gamepad;  // taken over, not opened again
    // The handle is copied out first because erase invalidates `it`; the loop must then end
    // without advancing it.
    pads.split.erase(it);
    std::lock_guard lock(StateMutex);
    // Its slot goes too, or the same device could later join as a second player. No PlayerRecord
    // needs clearing, as it held no player when picked.
    RemovePlayerSlot(PlayerSlots(), picked);
    break;
  }
  if (gamepad == nullptr) gamepad = detail::OpenById(picked);
  if (gamepad == nullptr) return;
  pads.player1 = gamepad;
  pads.player1_id = picked;
  detail::LogOpenedGamepad(gamepad);
  detail::RecordRumbleNote(gamepad);
}

void HandleGamepadEvent(const SDL_Event& event) {
  wheel::HandleJoystickEvent(event);
  detail::Gamepads& pads = Pads();
  if (event.type == SDL_CONTROLLERDEVICEADDED) {
    // SDL2 names the added device by its index, the removed one by its instance id.
    const sdl::JoystickId id = sdl::JoystickIdAtDeviceIndex(event.cdevice.which);
    // Player 1 gets first claim on a new device. If OpenGamepad takes it, the id equals player1_id
    // and OpenSplitScreenController returns at once.
    OpenGamepad();
    if (detail::SplitScreenOn()) OpenSplitScreenController(id);
  } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
    const sdl::JoystickId id = sdl::JoystickIdFromInstance(event.cdevice.which);
    // Id 0 means no device and player1_id is 0 while no gamepad is open, so without the first test
    // an unknown id would match an absent gamepad.
    if (id != 0 && id == pads.player1_id) {
      SDL_GameControllerClose(pads.player1);
      // Both fields must be cleared before OpenGamepad, which returns at once while player1 is
      // set.
      pads.player1 = nullptr;
      pads.player1_id = 0;
      std::fprintf(stderr, "[input] gamepad removed\n");
      OpenGamepad();
      // Marked lost only when no other gamepad could take over.
      if (pads.player1 == nullptr && detail::SplitScreenOn()) pads.player1_lost = true;
    } else {
      DropPlayerController(id, "removed");
    }
  }
}

void OpenSplitScreenController(sdl::JoystickId id) {
  detail::Gamepads& pads = Pads();
  if (id == 0 || wheel::IsWheelJoystick(id) || id == pads.player1_id) return;
  for (const SplitScreenController& controller : pads.split) {
    if (controller.joystick == id) return;
  }
  if (pads.virtual_pads_in_use) {
    bool virtual_pad = false;
    // Starts at 1 because the pad at index 0 is player 1's.
    for (int p = 1; p < kVirtualPadCount; ++p) virtual_pad |= VirtualPads()[p].joystick_id == id;
    if (!virtual_pad) return;
  }
  SDL_GameController* gamepad = detail::OpenById(id);
  if (gamepad == nullptr) {
    std::fprintf(stderr, "[input] split screen: controller %u didn't open: %s\n", id,
                 SDL_GetError());
    return;
  }
  // Opening only lists the controller; no player slot or PlayerRecord is touched here.
  pads.split.push_back(SplitScreenController{id, gamepad, 0, 0});
  std::fprintf(stderr, "[input] split screen: %s open (rumble %s), a player once it's used\n",
               detail::GamepadName(gamepad), SDL_GameControllerHasRumble(gamepad) ? "yes" : "no");
}

void DropPlayerController(sdl::JoystickId id, const char* reason) {
  std::vector<SplitScreenController>& split = Pads().split;
  auto it = split.begin();
  while (it != split.end() && it->joystick != id) ++it;
  if (it == split.end()) return;
  // Copied into a string because SDL's name may not outlive the closed gamepad, and the log line
  // below still needs it.
  const std::string name = detail::GamepadName(it->gamepad);
  detail::StopAndClose(it->gamepad);
  split.erase(it);
  uint8_t player = 0;
  {
    std::lock_guard lock(StateMutex);
    PlayerSlotTable& table = PlayerSlots();
    player = RemovePlayerSlot(table, id);
    // 0 means the controller held no player, so the game has nothing to see disconnected and
    // nothing is logged.
    if (player == 0) return;
    // One bit for each XInput user: user 2 sets 1 << 2, which is 4.
    if (table.on != 0) table.lost |= 1u << player;
    PlayerRecord& record = PlayerRecords()[player - 1];
    // The pad is reset along with the flag, so no held button remains in the record. The packet
    // number is kept.
    record.connected = 0;
    record.pad = PadState{};
  }
  std::fprintf(stderr,
               "[input] player %d's controller (%s, XInput user %d) %s: the game sees it "
               "disconnected\n",
               player + 1, name.c_str(), player, reason);
}

// Clears the pointers after closing, so a later StopRumble or second Shutdown doesn't reach a
// closed gamepad.
void Shutdown() {
  wheel::Close();
  detail::Gamepads& pads = Pads();
  if (pads.player1 != nullptr) detail::StopAndClose(pads.player1);
  pads.player1 = nullptr;
  pads.player1_id = 0;
  for (const SplitScreenController& controller : pads.split) {
    detail::StopAndClose(controller.gamepad);
  }
  pads.split.clear();
}

// Silences the devices only. The strengths the game asked for stay in the published records, which
// is what lets ResendRumble restore them.
void StopRumble() {
  detail::Gamepads& pads = Pads();
  if (pads.player1 != nullptr) SDL_GameControllerRumble(pads.player1, 0, 0, 0);
  for (const SplitScreenController& controller : pads.split) {
    SDL_GameControllerRumble(controller.gamepad, 0, 0, 0);
  }
  wheel::StopForces();
}

// Sends nothing itself; it raises the flags of player 1 and all three split-screen records,
// connected or not.
void ResendRumble() {
  std::lock_guard lock(StateMutex);
  Player1().resend = true;
  for (PlayerRecord& record : PlayerRecords()) record.resend = 1;
}

// False for a controller that is open but hasn't become a player, which is why OpenGamepad can
// still pick it.
bool IsPlayerController(sdl::JoystickId id) {
  std::lock_guard lock(StateMutex);
  const PlayerSlot* slot = FindPlayerSlot(PlayerSlots(), id);
  return slot != nullptr && slot->player != 0;
}

// Pads() keeps ownership: the pointer is closed on removal or Shutdown, so callers shouldn't hold
// on to it across events.
SDL_GameController* CurrentGamepad() { return Pads().player1; }

}  // namespace input
