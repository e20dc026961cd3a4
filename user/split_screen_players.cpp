// The last stage of the per-frame update: split screen's input side on and off, the notices
// about lost controllers, and the split-screen controllers read as XInput users 1-3,
// published and rumbled.
#include <SDL.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "patches/split_screen.h"
#include "platform/clock.h"
#include "ui/startup_screens.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/input_switches.h"
#include "user/player_slots.h"
#include "user/virtual_pad.h"

namespace input {
namespace detail {
namespace {

// Unwanted this long (guest time) before split screen ends, so that a short gap in what
// wants it doesn't close every controller.
constexpr int64_t kOffAfterNs = 2'000'000'000;
// A controller that has just taken a player gives the game an idle pad, then the buttons
// that took it, so the press that joined also reaches the game's menu.
constexpr int64_t kArrivingNs = 50'000'000;
// Counted from the taking too, not from the end of the idle time: the buttons are added from 50 ms
// up to 150 ms.
constexpr int64_t kTakingButtonsNs = 150'000'000;
// A whole day, so in practice a notice stays up until UpdateNotices withdraws it.
constexpr double kNoticeSeconds = 86'400;

// Ranges are half-open: 5 to 10 covers 5.0 but not 10.0. Overlapping ranges do no harm, as one
// match is enough.
bool InTestRange(const std::vector<SplitRange>& ranges, double now) {
  for (const SplitRange& range : ranges) {
    if (now >= range.start && now < range.end) return true;
  }
  return false;
}

// The permission outranks the rest: without it neither a test range nor the other-pads switch
// turns split screen on.
bool IsWanted(double now) {
  if (!patches::IsSplitScreenAllowed()) return false;
  const Switches& switches = CurrentSwitches();
  return InTestRange(switches.test_split, now) || switches.other_pads ||
         patches::IsSplitScreenOn();
}

// Marks the slot table on under the mutex, then opens the controllers outside it.
// UpdateSplitScreen calls this only when the table was off.
void TurnOn() {
  {
    std::lock_guard lock(StateMutex);
    PlayerSlots().on = 1;
    PlayerSlots().changed = 1;
  }
  // Controllers that are already plugged in are found by walking SDL's device list. SDL answers a
  // negative count on failure, and then the loop doesn't run.
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (SDL_IsGameController(index)) OpenSplitScreenController(sdl::JoystickIdAtDeviceIndex(index));
  }
  const Gamepads& pads = Pads();
  std::fprintf(stderr,
               "[input] split screen%s: player 1 is the keyboard and %s; another controller is "
               "player 2 once it's used (%zu other open)\n",
               CurrentSwitches().other_pads ? " (DFMNW_OTHER_PADS=always)"
                                            : " on (the game's Quick Race > Split Screen)",
               pads.player1 != nullptr ? GamepadName(pads.player1) : "no controller",
               pads.split.size());
}

// Ends split screen in three steps: mark the table off, drop the controllers, then empty the slots
// and the players' records. The mutex is released in between, so the drops run without it held
// here.
void TurnOff() {
  {
    std::lock_guard lock(StateMutex);
    PlayerSlots().on = 0;
    PlayerSlots().changed = 1;
  }
  // Marked off first, so that no drop counts as a lost controller; each player's line still
  // says why its controller went.
  Gamepads& pads = Pads();
  // The ids are copied first, so that the loop that drops controllers doesn't walk pads.split
  // itself.
  std::vector<sdl::JoystickId> open;
  for (const SplitScreenController& controller : pads.split) open.push_back(controller.joystick);
  for (sdl::JoystickId id : open) DropPlayerController(id, "closed: split screen is over");
  {
    // Slots and records are emptied in one hold, so a reader that takes the mutex doesn't find a
    // pad or rumble left over from a player whose slot is gone.
    std::lock_guard lock(StateMutex);
    PlayerSlotTable& table = PlayerSlots();
    table.slots.clear();
    table.lost = 0;
    for (PlayerRecord& record : PlayerRecords()) {
      record.connected = 0;
      record.pad = PadState{};
      record.rumble_low = 0;
      record.rumble_high = 0;
    }
  }
  // With this cleared, UpdateNotices withdraws player 1's notice later in the same pass.
  pads.player1_lost = false;
  std::fprintf(stderr, "[input] split screen off: one controller again (XInput users 1-3 not "
                       "connected)\n");
}

// The text depends on the player number alone. It must, because the same string is built again to
// tell WithdrawToast which notice to take down.
std::string NoticeText(int player) {
  if (player == 1) {
    return "Player 1's controller disconnected. Reconnect it, or play on with the keyboard.";
  }
  return "Player " + std::to_string(player) +
         "'s controller disconnected. Reconnect it and press START.";
}

// `lost` is the slot table's bit set of players 2-4 whose controller went away.
void UpdateNotices(bool split_on, uint32_t lost) {
  // Bit 0 stands for player 1, whose loss is kept in Pads() and not in the slot table, so the mask
  // 0xE keeps bits 1-3 of `lost` and bit 0 is worked out here.
  const Gamepads& pads = Pads();
  uint32_t wanted = lost & 0xEu;
  if (pads.player1 == nullptr && pads.player1_lost) wanted |= 1u;
  uint32_t& shown = Memory().split.notices_shown;
  for (int bit = 0; bit < 4; ++bit) {
    const uint32_t mask = 1u << bit;
    // Acts on changes alone. With wanted 0100 and shown 0010, bit 1 withdraws player 2's notice,
    // bit 2 shows player 3's, and shown ends as 0100.
    if ((wanted & mask) == (shown & mask)) continue;
    const std::string text = NoticeText(bit + 1);
    if (wanted & mask) {
      ui::ShowToast(text, kNoticeSeconds);
      std::fprintf(stderr, "[input] notice shown: %s\n", text.c_str());
    } else {
      ui::WithdrawToast(text);
      std::fprintf(stderr, "[input] notice withdrawn (player %d %s): %s\n", bit + 1,
                   split_on ? "is back" : "gone with split screen", text.c_str());
    }
    shown ^= mask;
  }
}

// The virtual pads 2-4 this pass changed that aren't split-screen controllers.
void LogPadsNotPlaying(const SplitPass& pass, bool split_on) {
  const Gamepads& pads = Pads();
  // Starts at index 1, which is pad 2: pad 1 plays as player 1.
  for (int p = 1; p < kVirtualPadCount; ++p) {
    const std::string& text = (*pass.texts)[p];
    if (text.empty()) continue;
    const VirtualPad& pad = VirtualPads()[p];
    bool playing = false;
    for (const SplitScreenController& controller : pads.split) {
      // An unplugged pad has id 0, which must not count as a match.
      playing |= pad.joystick_id != 0 && controller.joystick == pad.joystick_id;
    }
    if (playing) continue;
    std::fprintf(stderr, "[input] virtual pad %d %s (%s)\n", p + 1, text.c_str(),
                 pad.joystick_id == 0 ? "unplugged"
                 : split_on           ? "not open"
                                      : "not open: not split screen");
  }
}

// One split-screen controller's pass: what its player gives the game.
struct ControllerRead {
  PadState state;
  bool trigger = false;  // either trigger's raw value above half way
  // A copy made under the mutex, so that ApplySlot can use it after the mutex is released.
  PlayerSlot slot;
  const char* note = "";  // for the virtual pad's line
};

// The device part, outside the mutex.
void ReadControllerState(const SplitScreenController& controller, const SplitPass& pass,
                         ControllerRead& read) {
  RawPad raw = ReadGamepad(controller.gamepad);
  if (SDL_GameControllerGetButton(controller.gamepad, SDL_CONTROLLER_BUTTON_BACK)) {
    raw.buttons |= kButtonBack;  // no BACK filter: that one guards player 1's settings chord
  }
  // Taken from the raw values, before ToConsole applies the trigger deadzone, so that setting
  // doesn't move the half-way point.
  read.trigger = raw.left_trigger > 0.5f || raw.right_trigger > 0.5f;
  ApplyRadialDeadzone(raw.lx, raw.ly, pass.stick_deadzone);
  ApplyRadialDeadzone(raw.rx, raw.ry, pass.stick_deadzone);
  read.state = ToConsole(raw, pass.trigger_deadzone);
}

// What follows from the controller's slot: its player, activity, the menu and arrival.
void ApplySlot(SplitScreenController& controller, const SplitPass& pass, int64_t now,
               ControllerRead& read) {
  const PlayerSlot& slot = read.slot;
  // Runs on the pass where the player number changes, and keeps the new one in the controller for
  // later passes. XInput user 1 is player 2, hence the + 1 in the line.
  if (slot.player != controller.user) {
    std::fprintf(stderr, "[input] player %d: %s is XInput user %d\n", slot.player + 1,
                 GamepadName(controller.gamepad), slot.player);
    SDL_GameControllerSetPlayerIndex(controller.gamepad, slot.player);
    controller.user = slot.player;
  }
  const PadState& s = read.state;
  // Activity is judged before the menu mask and the arrival change the state, so input that the
  // game doesn't get still counts. The deadzones have been applied by now.
  if (s.buttons != 0 || s.left_trigger != 0 || s.right_trigger != 0 || s.lx != 0 || s.ly != 0 ||
      s.rx != 0 || s.ry != 0) {
    UpdateMemory& memory = Memory();
    memory.any_input = true;
    memory.last_input_ns = HostNs();
  }
  // The mask lives in the controller from one pass to the next; it is lent to ApplyMenuMask and
  // stored back. The presses it counts are dropped here.
  MenuMask menu{controller.mask};
  uint64_t no_presses = 0;
  ApplyMenuMask(menu, pass.was_menu, pass.menu, read.state, no_presses);
  controller.mask = menu.mask;
  if (pass.menu) {
    read.note = " (a menu is open)";
  } else if (controller.user != 0) {
    // Both times are guest time: taken_at_ns comes from the `now` that UpdateSplitScreen gave the
    // slot table. 30 ms after the taking the game gets an idle pad, at 100 ms the live state plus
    // the taking buttons, at 200 ms the live state alone. An open menu skips this but doesn't stop
    // the count.
    const int64_t since = now - static_cast<int64_t>(slot.taken_at_ns);
    if (since < kArrivingNs) {
      read.state = PadState{};
      read.note = " (arriving: idle for now)";
    } else if (since < kTakingButtonsNs) {
      read.state.buttons |= slot.taking_buttons;
    }
  }
}

// Must run after ApplySlot, so that the line shows the state the game gets and the note that
// explains it. Pads without a step in this pass have an empty text and are passed over.
void LogVirtualPadPlayer(const SplitPass& pass, const SplitScreenController& controller,
                         const ControllerRead& read) {
  for (int p = 1; p < kVirtualPadCount; ++p) {
    const std::string& text = (*pass.texts)[p];
    if (text.empty() || VirtualPads()[p].joystick_id != controller.joystick) continue;
    const std::string player = controller.user != 0
                                   ? "XInput user " + std::to_string(controller.user)
                                   : "not a player yet";
    const PadState& s = read.state;
    std::fprintf(stderr,
                 "[input] virtual pad %d %s: %s, the game gets buttons %04X, left stick (%d, %d), "
                 "triggers (%u, %u)%s\n",
                 p + 1, text.c_str(), player.c_str(), s.buttons, s.lx, s.ly, s.left_trigger,
                 s.right_trigger, read.note);
  }
}

// One player's rumble request, copied out of its record under the mutex so that SDL is called
// after the mutex is released.
struct UserRumble {
  uint16_t low = 0;
  uint16_t high = 0;
  bool resend = false;
};

void SendUserRumble(const std::array<UserRumble, 3>& rumble, bool vibration) {
  Gamepads& pads = Pads();
  for (const SplitScreenController& controller : pads.split) {
    // User 0 is a controller that hasn't taken a player yet; the array has entries for users 1-3.
    if (controller.user == 0 || controller.user > 3) continue;
    const UserRumble& request = rumble[controller.user - 1];
    if (!request.resend) continue;
    const uint16_t low = vibration ? request.low : 0;
    const uint16_t high = vibration ? request.high : 0;
    // Two zeros with duration 0 stop the motors. Otherwise SDL ends the rumble after 5000 ms
    // unless another send renews it.
    SDL_GameControllerRumble(controller.gamepad, low, high,
                             (low == 0 && high == 0) ? 0 : 5000);
    if (!pads.virtual_pads_in_use) continue;
    // Built from what the game asked for, not from the zeros sent while vibration is off, so a
    // repeated request isn't logged again.
    const uint64_t key = RumbleLogKey(request.low, request.high, vibration);
    uint64_t& logged = Memory().split.rumble_keys[controller.user - 1];
    if (key == logged) continue;
    logged = key;
    std::fprintf(stderr, "[input] rumble: user %u: game low %u, high %u; Vibration %s\n",
                 controller.user, request.low, request.high,
                 vibration ? "on" : "off (the controller gets 0)");
  }
}

}  // namespace

// One pass: decide whether split screen is on, update the notices, read the controllers, give them
// slots, work out each state, publish the records and send the rumble. The mutex is taken for
// short copies, while reading devices, logging and rumbling happen outside it. The entries of
// `reads` match pads.split by index, so the list must keep its order from the read to the
// publishing.
void UpdateSplitScreen(const SplitPass& pass) {
  Gamepads& pads = Pads();
  bool on = false;
  uint32_t lost = 0;
  {
    std::lock_guard lock(StateMutex);
    on = PlayerSlots().on != 0;
    lost = PlayerSlots().lost;
  }
  const int64_t now = GuestNs();
  if (IsWanted(pass.now)) {
    // Renewed on each pass that wants split screen, so the wait starts at the last such pass:
    // wanted last at 10 s, it ends on the first pass at 12 s or later.
    Memory().split.wanted_ns = now;
    if (!on) TurnOn();
    on = true;
  } else if (on && now - Memory().split.wanted_ns >= kOffAfterNs) {
    TurnOff();
    on = false;
    // The copy was made before TurnOff emptied the table; left as it was, it would keep the
    // notices up for another pass.
    lost = 0;
  }

  // Comes before the early return, so that notices are also withdrawn on the pass that turns split
  // screen off.
  UpdateNotices(on, lost);
  LogPadsNotPlaying(pass, on);
  if (!on && pads.split.empty()) return;

  // Main thread only: kept from pass to pass for its storage.
  static std::vector<ControllerRead> reads;
  // Resets each entry as well as the size, so no state or note from the last pass remains.
  reads.assign(pads.split.size(), ControllerRead{});
  for (size_t i = 0; i < pads.split.size(); ++i) ReadControllerState(pads.split[i], pass, reads[i]);
  {
    std::lock_guard lock(StateMutex);
    const int64_t start = platform::MonotonicNs();
    PlayerSlotTable& table = PlayerSlots();
    // The controllers are handled in list order within one hold, and each slot is copied out
    // before the mutex is released.
    for (size_t i = 0; i < pads.split.size(); ++i) {
      FindOrAddPlayerSlotIn(table, pads.split[i].joystick, reads[i].state.buttons,
                            reads[i].trigger, static_cast<uint64_t>(now));
      reads[i].slot = *FindPlayerSlot(table, pads.split[i].joystick);
    }
    NotePublishHold(platform::MonotonicNs() - start);
  }
  std::array<PadState, 3> states{};
  for (size_t i = 0; i < pads.split.size(); ++i) {
    SplitScreenController& controller = pads.split[i];
    ApplySlot(controller, pass, now, reads[i]);
    LogVirtualPadPlayer(pass, controller, reads[i]);
    // A controller that isn't a player yet publishes nothing.
    if (controller.user >= 1 && controller.user <= 3) states[controller.user - 1] = reads[i].state;
  }

  std::array<UserRumble, 3> rumble{};
  {
    std::lock_guard lock(StateMutex);
    const int64_t start = platform::MonotonicNs();
    uint32_t players = 0;
    // A set of player numbers: slots for players 1 and 3 give 1010, so user 2 is published as not
    // connected. A slot with player 0 sets bit 0, which the loop below doesn't test.
    for (const PlayerSlot& slot : PlayerSlots().slots) players |= 1u << slot.player;
    for (uint32_t user = 1; user <= 3; ++user) {
      PlayerRecord& record = PlayerRecords()[user - 1];
      if (players & (1u << user)) {
        record.connected = 1;
        // Connection follows the slot, not the device: a player whose slot remains while its
        // controller isn't open stays connected with an idle pad.
        record.pad = states[user - 1];
      } else {
        record.connected = 0;
        record.pad = PadState{};
        record.rumble_low = 0;
        record.rumble_high = 0;
      }
      // A change of the vibration setting sends the rumble again too, so that turning it off stops
      // motors that are already running.
      rumble[user - 1] = {record.rumble_low, record.rumble_high,
                          record.resend != 0 || pass.vibration_changed};
      // Cleared in the same hold that copied the request, so a request made after it sets the flag
      // afresh for the next pass.
      record.resend = 0;
    }
    NotePublishHold(platform::MonotonicNs() - start);
  }
  SendUserRumble(rumble, pass.vibration);
}

}  // namespace detail
}  // namespace input
