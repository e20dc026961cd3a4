// The per-frame update of player 1: scripts, the device, the keyboard, the console's ranges,
// idle time, the menu, publishing and rumble.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "settings/save.h"
#include "settings/store.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/input_switches.h"
#include "user/key_bindings.h"
#include "user/live_files.h"
#include "user/player_slots.h"
#include "user/script_taps.h"
#include "user/script_time.h"
#include "user/virtual_pad.h"
#include "user/wheel.h"
#include "user/wheel_forces.h"

namespace input {
namespace {

using detail::Memory;
using detail::Pads;

// One word per thread: what LeaveGamePresses stores, only the same thread reads back.
thread_local uint64_t t_game_presses = 0;
// Nanoseconds, the largest total of one pass. Atomic, so that reading it needs no lock.
std::atomic<int64_t> g_longest_hold_ns{0};

// SDL's gamepad buttons with their XInput bits; BACK goes through the filter instead.
struct ButtonRow {
  SDL_GameControllerButton sdl;
  uint16_t bit;
};
constexpr ButtonRow kButtonRows[] = {
    {SDL_CONTROLLER_BUTTON_A, kButtonA},
    {SDL_CONTROLLER_BUTTON_B, kButtonB},
    {SDL_CONTROLLER_BUTTON_X, kButtonX},
    {SDL_CONTROLLER_BUTTON_Y, kButtonY},
    {SDL_CONTROLLER_BUTTON_START, kButtonStart},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kButtonLeftStick},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kButtonRightStick},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kButtonLB},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kButtonRB},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kButtonUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kButtonDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kButtonLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kButtonRight},
};

// Player 1's device this pass.
struct DeviceRead {
  RawPad pad;
  float raw_x = 0, raw_y = 0;  // the left stick before the deadzone, for the logs
  bool wheel_drives = false;
  // Stays 0 unless the wheel drives; NoteIdle compares it with a reference to see movement.
  float steering = 0;
  bool back_held = false;  // the device's own BACK, before the filter
  // Stays 0 when the wheel drives or no gamepad is open.
  uint16_t gamepad_buttons = 0;
};

// A driving wheel wins and the gamepad isn't read at all. With neither, the zeroed read goes on,
// so the keyboard alone still drives the pad.
DeviceRead ReadDevice(double stick_deadzone) {
  DeviceRead read;
  wheel::WheelReading wheel;
  if (wheel::Update(wheel)) {
    read.wheel_drives = true;
    read.steering = wheel.steering;
    read.back_held = wheel.back != 0;
    // The wheel's own BACK bit is cleared so that only the filter's answer can set it.
    read.pad.buttons = static_cast<uint16_t>(wheel.buttons & ~kButtonBack);
    // Each call steps the filter, so a pass must make just one; the wheel's branch returns before
    // the gamepad's call.
    if (FilterBackButton(wheel.back != 0, wheel.start != 0)) read.pad.buttons |= kButtonBack;
    read.pad.lx = wheel.left_stick_x;
    // Only this axis comes in the console's range and is scaled down; the wheel's values get no
    // stick deadzone.
    read.pad.ry = static_cast<float>(wheel.right_stick_y) / 32767.0f;
    read.pad.left_trigger = wheel.brake;
    read.pad.right_trigger = wheel.throttle;
    read.raw_x = wheel.steering;
    return read;
  }
  SDL_GameController* gamepad = Pads().player1;
  if (gamepad == nullptr) return read;
  read.pad = detail::ReadGamepad(gamepad);
  read.back_held = SDL_GameControllerGetButton(gamepad, SDL_CONTROLLER_BUTTON_BACK) != 0;
  if (FilterBackButton(read.back_held,
                       SDL_GameControllerGetButton(gamepad, SDL_CONTROLLER_BUTTON_START) != 0)) {
    read.pad.buttons |= kButtonBack;
  }
  // Copied after the BACK filter and before the keyboard is merged, so that the press word can
  // tell the two devices apart.
  read.gamepad_buttons = read.pad.buttons;
  // Must come before the deadzone, which overwrites the stick in place.
  read.raw_x = read.pad.lx;
  read.raw_y = read.pad.ly;
  ApplyRadialDeadzone(read.pad.lx, read.pad.ly, stick_deadzone);
  ApplyRadialDeadzone(read.pad.rx, read.pad.ry, stick_deadzone);
  return read;
}

KeyboardState ReadKeys(double now) {
  // SDL owns this array, so it isn't freed here.
  const uint8_t* keys = SDL_GetKeyboardState(nullptr);
  if (keys == nullptr) return {};
  return ReadKeyboard([keys, now](settings::Id id) { return IsBindingDown(keys, id, now); });
}

void LogKeyScript(const KeyboardState& keys, double now) {
  detail::UpdateMemory& memory = Memory();
  if (!CurrentSwitches().key_script_set) return;
  // Logs changes only. keys_logged lets the first pass through even with no key held, when the
  // state equals the empty logged_keys.
  if (memory.keys_logged && keys == memory.logged_keys) return;
  memory.keys_logged = true;
  memory.logged_keys = keys;
  std::fprintf(stderr, "[input] key script at %.2f s: the keyboard holds buttons %04X%s%s, axes %s%s%s%s\n",
               now, keys.buttons, keys.left_trigger ? ", LT" : "",
               keys.right_trigger ? ", RT" : "", (keys.moved & 1) ? "LX " : "",
               (keys.moved & 2) ? "LY " : "", (keys.moved & 4) ? "RX " : "",
               (keys.moved & 8) ? "RY" : "");
}

double IdleSecondsAt(int64_t now_host) {
  const detail::UpdateMemory& memory = Memory();
  // Reports 0 until the first input, so the time since launch doesn't count as idle.
  return memory.any_input ? static_cast<double>(now_host - memory.last_input_ns) / 1e9 : 0;
}

void LogInput(const DeviceRead& read, const PadState& state, int64_t now_host) {
  detail::UpdateMemory& m = Memory();
  if (!CurrentSwitches().input_log || (Pads().player1 == nullptr && !read.wheel_drives)) return;
  // The range gathers every pass since the last line, so a brief swing between two lines still
  // shows.
  m.x_min = std::min(m.x_min, read.raw_x);
  m.x_max = std::max(m.x_max, read.raw_x);
  m.y_min = std::min(m.y_min, read.raw_y);
  m.y_max = std::max(m.y_max, read.raw_y);
  // The first pass only starts the clock: the first line comes a second later at the earliest.
  if (!m.log_started) {
    m.log_started = true;
    m.last_log_ns = now_host;
  }
  if (now_host - m.last_log_ns < 1'000'000'000) return;
  m.last_log_ns = now_host;
  std::fprintf(stderr,
               "[input] left stick raw (%+.4f, %+.4f) range x[%+.4f, %+.4f] y[%+.4f, %+.4f] -> "
               "game (%d, %d); triggers raw (%.3f, %.3f) -> game (%u, %u); idle %.1f s\n",
               read.raw_x, read.raw_y, m.x_min, m.x_max, m.y_min, m.y_max, state.lx, state.ly,
               read.pad.left_trigger, read.pad.right_trigger, state.left_trigger,
               state.right_trigger, IdleSecondsAt(now_host));
  // Minimum above maximum means an empty range: the next reading, say 0.3, replaces both.
  m.x_min = 1;
  m.x_max = -1;
  m.y_min = 1;
  m.y_max = -1;
}

void NoteIdle(const DeviceRead& read, const KeyboardState& keys, const PadState& state,
              int64_t now_host) {
  detail::UpdateMemory& m = Memory();
  // Taps go onto a copy. The published state must stay without them, because
  // ScriptedPlayer1StateLocked lays them over it at each read.
  PadState tapped = state;
  ApplyScriptTaps(tapped);
  bool steering_moved = false;
  if (read.wheel_drives) {
    // The wheel's first position is only the reference and doesn't count as movement.
    if (!m.steering_reference_set) {
      m.steering_reference_set = true;
      m.steering_reference = read.steering;
    } else if (std::fabs(read.steering - m.steering_reference) > 0.02f) {
      // The reference moves only when a change counts, so slow turning adds up: from 0, readings
      // of 0.01 and 0.02 don't count, but 0.03 does.
      m.steering_reference = read.steering;
      steering_moved = true;
    }
  }
  // True when the left stick's X comes from a still wheel alone: no key holds the axis, no tap
  // changed it and the steering hasn't moved.
  const bool wheel_resting = read.wheel_drives && (keys.moved & 1) == 0 &&
                             tapped.lx == state.lx && !steering_moved;
  // A wheel left off centre keeps lx nonzero in every pass; without the resting test the idle time
  // would never grow. Before any input has been seen, such an lx does count, and starts the
  // timing.
  const bool active = tapped.buttons != 0 || tapped.left_trigger != 0 ||
                      tapped.right_trigger != 0 || tapped.ly != 0 || tapped.rx != 0 ||
                      tapped.ry != 0 || steering_moved ||
                      (tapped.lx != 0 && (!m.any_input || !wheel_resting));
  if (!active) return;
  m.any_input = true;
  m.last_input_ns = now_host;
}

// Player 1's rumble; what split screen's players need of the Vibration setting.
struct VibrationRead {
  bool on = true;
  bool changed = false;
};

VibrationRead SendRumble(const RumbleRequest& request) {
  detail::UpdateMemory& m = Memory();
  detail::Gamepads& pads = Pads();
  const bool vibration = settings::GetValue(settings::ids::kVibration) != 0;
  bool resend = request.resend;
  // A change of the setting forces a send, so that switching Vibration off stops motors already
  // running and switching it on restores the game's last request.
  const bool changed = vibration != m.last_vibration;
  if (changed) {
    m.last_vibration = vibration;
    resend = true;
  }
  if (resend && VirtualPads()[0].joystick != nullptr) {
    const uint64_t key = detail::RumbleLogKey(request.low, request.high, vibration);
    // The key starts as all ones, which no 33-bit key can equal, so the first request is logged
    // whatever its values.
    if (key != m.last_rumble_key) {
      m.last_rumble_key = key;
      std::fprintf(stderr, "[input] rumble: game low %u, high %u; Vibration %s%s\n",
                   request.low, request.high, vibration ? "on" : "off (the controller gets 0)",
                   pads.player1 == nullptr ? "; no controller" : "");
    }
  }
  // The note lasts until the first pass that finds it. It is dropped even if its gamepad is no
  // longer player 1's, and then without a log line.
  if (pads.note.gamepad != nullptr) {
    if (pads.note.gamepad == pads.player1) {
      settings::RumbleNoteClosed();  // the note isn't offered on this platform either way
      std::fprintf(stderr, "[input] rumble note for %s: not shown: not macOS\n",
                   pads.note.name.c_str());
    }
    pads.note = detail::RumbleNote{};
  }
  const uint16_t low = vibration ? request.low : 0;
  const uint16_t high = vibration ? request.high : 0;
  if (pads.player1 != nullptr && resend) {
    // Milliseconds. Zero strengths go out with zero duration, which stops the motors at once.
    const uint32_t duration = (low == 0 && high == 0) ? 0 : 5000;
    // A refusal is logged once, not at each send; only ResetForTesting clears the flag.
    if (SDL_GameControllerRumble(pads.player1, low, high, duration) != 0 && !m.refusal_logged) {
      m.refusal_logged = true;
      std::fprintf(stderr, "[input] rumble refused by %s: %s\n",
                   detail::GamepadName(pads.player1), SDL_GetError());
    }
  }
  // Runs in every pass, with or without a resend, and gets zeros while Vibration is off.
  wheel::PlayKnock(low, high, vibration);
  wheel::UpdateCentring();
  return {vibration, changed};
}

}  // namespace

namespace detail {

// BACK isn't in the table, so the caller has to read it and pass it through the filter.
RawPad ReadGamepad(SDL_GameController* gamepad) {
  RawPad pad;
  for (const ButtonRow& row : kButtonRows) {
    if (SDL_GameControllerGetButton(gamepad, row.sdl)) pad.buttons |= row.bit;
  }
  auto axis = [&](SDL_GameControllerAxis a, float scale) {
    // SDL's axes are 16-bit integers. -32768 comes out slightly beyond -1, which the later
    // conversions limit.
    return static_cast<float>(SDL_GameControllerGetAxis(gamepad, a)) / scale;
  };
  pad.lx = axis(SDL_CONTROLLER_AXIS_LEFTX, 32767.0f);
  // SDL's Y grows downwards; the negative scale turns it so that up is positive.
  pad.ly = axis(SDL_CONTROLLER_AXIS_LEFTY, -32767.0f);
  pad.rx = axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767.0f);
  pad.ry = axis(SDL_CONTROLLER_AXIS_RIGHTY, -32767.0f);
  pad.left_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767.0f);
  pad.right_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767.0f);
  return pad;
}

void NotePublishHold(int64_t held_ns) {
  int64_t& pass = Memory().pass_hold_ns;
  // Adds up one pass: holds of 300 and 200 ns make 500, and it is the 500 that competes for the
  // longest. The sum is a plain integer, so calls must come from one thread.
  pass += held_ns;
  if (pass > g_longest_hold_ns.load(std::memory_order_relaxed)) {
    g_longest_hold_ns.store(pass, std::memory_order_relaxed);
  }
}

}  // namespace detail

PublishedState& Player1() {
  // Built on first use, so it exists even for a caller that runs before main. Its fields are
  // guarded by StateMutex.
  static PublishedState state;
  return state;
}

std::array<PlayerRecord, 3>& PlayerRecords() {
  static std::array<PlayerRecord, 3> records;
  return records;
}

RumbleRequest PublishPlayer1(const PadState& pad, uint64_t presses, bool menu_open) {
  RumbleRequest request;
  int64_t held = 0;
  {
    std::lock_guard lock(StateMutex);
    // Read once the lock is held, so the figure leaves out the time spent waiting for it.
    const int64_t start = platform::MonotonicNs();
    PublishedState& state = Player1();
    state.pad = pad;
    state.presses = presses;
    state.menu_open = menu_open;
    request = {state.rumble_low, state.rumble_high, state.resend};
    // Cleared under the same lock as the read, so a request set by another thread is either in
    // this copy or still there for the next pass.
    state.resend = false;
    held = platform::MonotonicNs() - start;
  }
  // Done after the unlock, as is the rumble itself, to keep the lock short for the threads that
  // read the state.
  detail::NotePublishHold(held);
  return request;
}

int64_t LongestPublishHoldNs() { return g_longest_hold_ns.load(std::memory_order_relaxed); }
int64_t LastPublishHoldNs() { return Memory().pass_hold_ns; }

// The caller holds StateMutex. A script with taps or a live input file makes player 1 ready
// without any controller.
bool IsPlayer1ReadyLocked() {
  const Switches& switches = CurrentSwitches();
  return Player1().ready || !switches.taps.empty() || !switches.input_file.empty();
}

PadState ScriptedPlayer1StateLocked(uint16_t* added) {
  const PublishedState& published = Player1();
  PadState state = published.pad;
  // Written before the early return, so the caller gets 0 there and not a stale value.
  if (added != nullptr) *added = 0;
  const Switches& switches = CurrentSwitches();
  // Most runs have neither: the game's every read takes this way.
  if (published.menu_open || (switches.taps.empty() && switches.input_file.empty())) {
    // With a menu open this is the blank pad that Update published: scripts and the live file
    // don't reach the game then.
    return state;
  }
  uint16_t extra = ApplyScriptTaps(state);
  if (!switches.input_file.empty()) {
    // Has to precede ApplyLiveInput, which changes the state. Only buttons not yet down count:
    // live 0x3000 over 0x1000 adds 0x2000.
    extra |= LiveInput().buttons & ~state.buttons;
    ApplyLiveInput(LiveInput(), state);
  }
  if (added != nullptr) *added = extra;
  // The right stick is put back as published, whatever the taps or the live file did to it.
  state.rx = published.pad.rx;
  state.ry = published.pad.ry;
  return state;
}

// Reading doesn't clear the word: it stays until this thread leaves another.
uint64_t TakeGamePresses() { return t_game_presses; }
void LeaveGamePresses(uint64_t presses) { t_game_presses = presses; }

bool FilterBackButton(bool back, bool start) {
  // Guest time, so the hold and the pulse are measured on the guest's clock.
  return StepBackFilter(Memory().back, back, start, detail::GuestNs());
}

// Takes effect at the next Update. Relaxed order is enough because the flag guards no other data.
void SetMenuOpen(bool open) { Memory().menu_flag.store(open, std::memory_order_relaxed); }

double IdleSeconds() { return IdleSecondsAt(detail::HostNs()); }

void Update() {
  detail::UpdateMemory& m = Memory();
  // Must come before any publishing in this pass, since NotePublishHold only adds.
  m.pass_hold_ns = 0;
  const double now = ScriptSeconds();
  PollLiveCommands(now);
  // The virtual pads move before the devices are read, and SDL is updated in between, so that a
  // step shows in this same pass.
  const VirtualPadPass pass = ApplyVirtualPadSteps(VirtualPads(), now);
  if (pass.update_joysticks) SDL_JoystickUpdate();
  PollLiveInput();
  const double stick_deadzone = settings::GetValue(settings::ids::kStickDeadzone);
  const double trigger_deadzone = settings::GetValue(settings::ids::kTriggerDeadzone);

  const DeviceRead read = ReadDevice(stick_deadzone);
  const KeyboardState keys = ReadKeys(now);
  LogKeyScript(keys, now);
  PadState state = ToConsole(MergeKeyboard(read.pad, keys), trigger_deadzone);
  uint64_t presses = MakePressWord(keys, read.wheel_drives, read.gamepad_buttons);

  // Loaded once, so that the whole pass works with one value even if SetMenuOpen is called
  // meanwhile.
  const bool menu = m.menu_flag.load(std::memory_order_relaxed);
  const int64_t now_host = detail::HostNs();
  LogInput(read, state, now_host);
  if (!pass.texts[0].empty()) {
    const RawPad& raw = read.pad;
    std::fprintf(stderr,
                 "[input] virtual pad %s: left stick raw (%+.4f, %+.4f) -> game (%d, %d), right "
                 "(%d, %d); triggers raw (%.3f, %.3f) -> game (%u, %u); deadzones: stick %.2f, "
                 "trigger %.2f%s\n",
                 pass.texts[0].c_str(), read.raw_x, read.raw_y, state.lx, state.ly, state.rx,
                 state.ry, raw.left_trigger, raw.right_trigger, state.left_trigger,
                 state.right_trigger, stick_deadzone, trigger_deadzone,
                 menu ? " (a menu is open: the game sees an idle pad)" : "");
  }
  // Runs before the menu mask blanks the state, so input made inside a menu also ends idle time.
  NoteIdle(read, keys, state, now_host);

  // BACK held in a menu, or as it closes, must not turn into a pulse for the game on release. The
  // filter has already stepped in this pass, so this acts from the next one.
  if ((menu || m.last_menu) && read.back_held) m.back.state = BackFilter::kSuppressed;
  if (menu != m.last_menu) wheel::SetMenuOpen(menu);
  // Saved before last_menu is overwritten, because split screen needs the old value too.
  const bool was_menu = m.last_menu;
  ApplyMenuMask(m.menu, m.last_menu, menu, state, presses);
  m.last_menu = menu;

  const RumbleRequest request = PublishPlayer1(state, presses, menu);
  const VibrationRead vibration = SendRumble(request);

  detail::SplitPass split;
  split.now = now;
  split.menu = menu;
  split.was_menu = was_menu;
  split.stick_deadzone = stick_deadzone;
  split.trigger_deadzone = trigger_deadzone;
  split.vibration = vibration.on;
  split.vibration_changed = vibration.changed;
  // Points into this call's local pass, so it mustn't be kept after UpdateSplitScreen returns.
  split.texts = &pass.texts;
  detail::UpdateSplitScreen(split);
}

void ResetForTesting() {
  // Comes first, while Pads still holds the gamepads; clearing the struct alone would lose the
  // pointers.
  Shutdown();
  detail::Pads() = detail::Gamepads{};
  detail::UpdateMemory& m = Memory();
  // The struct holds an atomic and can't be assigned whole, so a new field needs its own line
  // here. steering_reference and last_log_ns are left out because their flags make the next use
  // set them.
  m.menu_flag.store(false);
  m.last_menu = false;
  m.back = {};
  m.menu = {};
  m.any_input = false;
  m.last_input_ns = 0;
  m.last_vibration = true;
  m.last_rumble_key = ~uint64_t{0};
  m.refusal_logged = false;
  m.steering_reference_set = false;
  m.x_min = m.y_min = 1;
  m.x_max = m.y_max = -1;
  m.log_started = false;
  m.keys_logged = false;
  m.logged_keys = {};
  m.split = {};
  m.pass_hold_ns = 0;
  g_longest_hold_ns.store(0);
  // Covers what other threads read under StateMutex; the memory above belongs to the update alone.
  std::lock_guard lock(StateMutex);
  Player1() = PublishedState{};
  PlayerRecords() = {};
  PlayerSlots() = PlayerSlotTable{};
  Keystrokes() = KeystrokeState{};
}

}  // namespace input
