/*
 * Assigns player numbers 1 to 3 to split-screen controllers and turns player 1's pad state into
 * keystrokes. A joystick gets a slot when first seen, but a number only once it has been used and
 * the table is on, which may be in a later call. Keystrokes come from comparing the present state
 * with remembered held flags, one event per call. Both states are shared under StateMutex, which
 * FindOrAddPlayerSlot and GenerateKeystroke take themselves and the other functions leave to their
 * caller.
 */
#include "user/player_slots.h"

#include <mutex>

#include "runtime/cpu/guest_clock.h"
#include "user/input.h"

namespace input {

PlayerSlotTable& PlayerSlots() {
  static PlayerSlotTable table;
  return table;
}

// The pointer leads into the vector, so adding or removing a slot can invalidate it.
PlayerSlot* FindPlayerSlot(PlayerSlotTable& table, sdl::JoystickId id) {
  for (PlayerSlot& slot : table.slots) {
    if (slot.joystick == id) return &slot;
  }
  return nullptr;
}

uint8_t RemovePlayerSlot(PlayerSlotTable& table, sdl::JoystickId id) {
  for (auto it = table.slots.begin(); it != table.slots.end(); ++it) {
    if (it->joystick != id) continue;
    const uint8_t player = it->player;
    table.slots.erase(it);
    return player;
  }
  return 0;
}

uint8_t FindOrAddPlayerSlotIn(PlayerSlotTable& table, sdl::JoystickId id, uint16_t buttons,
                              bool trigger_pressed, uint64_t now) {
  PlayerSlot* slot = FindPlayerSlot(table, id);
  if (slot == nullptr) {
    table.slots.push_back(PlayerSlot{id, 0, 0, 0, 0});
    slot = &table.slots.back();
  }
  if (buttons != 0 || trigger_pressed) slot->used = 1;
  if (table.on == 0 || slot->used == 0 || slot->player != 0) return slot->player;
  uint32_t held = 0;
  // Slots without a player set bit 0, which the search from 1 never tests. With players 1 and 3
  // held, the new slot takes 2.
  for (const PlayerSlot& other : table.slots) held |= 1u << other.player;
  for (uint8_t player = 1; player <= 3; ++player) {
    if (held & (1u << player)) continue;
    slot->player = player;
    slot->taken_at_ns = now;
    slot->taking_buttons = buttons;
    table.lost &= ~(1u << player);
    return player;
  }
  // All three numbers are taken. The slot stays marked as used, so a later call can give it a
  // freed number without another press.
  return 0;
}

uint8_t FindOrAddPlayerSlot(sdl::JoystickId id, uint16_t buttons, bool trigger_pressed,
                            uint64_t now) {
  std::lock_guard lock(StateMutex);
  return FindOrAddPlayerSlotIn(PlayerSlots(), id, buttons, trigger_pressed, now);
}

// The position is the key's index in IsKeystrokeKeyHeld, held and repeat_at_ns too, so reordering
// must be done in all of them together.
const std::array<KeystrokeKey, 24> kKeystrokeMap = {{
    {0x5800, false}, {0x5801, false}, {0x5802, false}, {0x5803, false},
    {0x5804, false}, {0x5805, false}, {0x5806, false}, {0x5807, false},
    {0x5810, true},  {0x5811, true},  {0x5812, true},  {0x5813, true},
    {0x5814, false}, {0x5815, false}, {0x5816, false}, {0x5817, false},
    {0x5820, true},  {0x5821, true},  {0x5822, true},  {0x5823, true},
    {0x5830, true},  {0x5831, true},  {0x5832, true},  {0x5833, true},
}};

bool IsKeystrokeKeyHeld(int index, const PadState& s) {
  // The zeros at 6 and 7 keep the later buttons at their map index; the switch answers for those
  // two, the triggers.
  constexpr uint16_t kButtons[16] = {kButtonA,    kButtonB,     kButtonX,     kButtonY,
                                     kButtonRB,   kButtonLB,    0,            0,
                                     kButtonUp,   kButtonDown,  kButtonLeft,  kButtonRight,
                                     kButtonStart, kButtonBack, kButtonLeftStick,
                                     kButtonRightStick};
  constexpr int kStick = 0x4000;
  switch (index) {
    case 6: return s.left_trigger > 30;
    case 7: return s.right_trigger > 30;
    case 16: return s.ly > kStick;
    case 17: return s.ly < -kStick;
    case 18: return s.lx > kStick;
    case 19: return s.lx < -kStick;
    case 20: return s.ry > kStick;
    case 21: return s.ry < -kStick;
    case 22: return s.rx > kStick;
    case 23: return s.rx < -kStick;
    default: return index >= 0 && index < 16 && (s.buttons & kButtons[index]) != 0;
  }
}

KeystrokeState& Keystrokes() {
  static KeystrokeState keys;
  return keys;
}

bool NextKeystroke(KeystrokeState& keys, const PadState& state, int64_t now, Keystroke& out) {
  constexpr int64_t kFirstRepeatNs = 400'000'000;
  constexpr int64_t kRepeatNs = 100'000'000;
  for (int k = 0; k < 24; ++k) {
    const bool held = IsKeystrokeKeyHeld(k, state);
    if (held == keys.held[k]) continue;
    // Only the reported key is updated. If keys 0 and 8 go down together, this call reports 0 and
    // the next still finds 8 changed.
    keys.held[k] = held;
    keys.repeat_at_ns[k] = now + kFirstRepeatNs;
    out = Keystroke{kKeystrokeMap[k].code, 0, held ? kKeyDown : kKeyUp, 0, 0};
    return true;
  }
  for (int k = 0; k < 24; ++k) {
    if (!kKeystrokeMap[k].repeats || !keys.held[k] || now < keys.repeat_at_ns[k]) continue;
    // Counted from now, not from the time it was due, so a late call gives one repeat and no
    // burst: due at 400 ms but asked at 1000, the next comes at 1100.
    keys.repeat_at_ns[k] = now + kRepeatNs;
    out = Keystroke{kKeystrokeMap[k].code, 0, kKeyDown | kKeyRepeat, 0, 0};
    return true;
  }
  return false;
}

namespace {
void PutBig16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
}  // namespace

uint32_t GenerateKeystroke(uint8_t* user, uint32_t flags, uint8_t* out) {
  const uint32_t index = user == nullptr ? 255u
                                         : (uint32_t{user[0]} << 24 | uint32_t{user[1]} << 16 |
                                            uint32_t{user[2]} << 8 | user[3]);
  // Checked before NextKeystroke, which marks a change as reported; without a record to write,
  // that event would be lost.
  if (out == nullptr) return kKeystrokeBadArguments;
  const uint32_t device = flags & 0xFF;
  // The device byte must be 0 or odd. The user index counts only when flag 0x40000000 is clear;
  // then 0, 255 and a null pointer pass, while 1 is refused.
  if ((device != 0 && (device & 1) == 0) ||
      ((flags & 0x40000000u) == 0 && index != 0 && index != 255)) {
    return kKeystrokeNotConnected;
  }
  Keystroke key;
  {
    std::lock_guard lock(StateMutex);
    if (!IsPlayer1ReadyLocked()) return kKeystrokeNotConnected;
    PadState state = ScriptedPlayer1StateLocked();
    if (!NextKeystroke(Keystrokes(), state, cpu::ReadGuestNs(), key)) {
      return kKeystrokeNoneWaiting;
    }
    PutBig16(out, key.virtual_key);
    PutBig16(out + 2, key.unicode);
    PutBig16(out + 4, key.flags);
    out[6] = key.user_index;
    out[7] = key.hid_code;
  }
  // The index is overwritten only along with a keystroke; the other answers leave the guest's
  // value as it was.
  if (user != nullptr) user[0] = user[1] = user[2] = user[3] = 0;
  return kKeystrokeWritten;
}

}  // namespace input
