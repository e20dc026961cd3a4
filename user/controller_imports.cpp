// The controller imports' bodies and their guest entries.

#include "user/controller_imports.h"

#include <cstdio>
#include <mutex>

#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "user/input.h"
#include "user/pad_state.h"
#include "user/player_slots.h"

namespace input {
namespace {

constexpr uint32_t kUserAny = 255;
// While this bit is set in the press word, GetState leaves the script's and live file's added
// buttons out of it.
constexpr uint64_t kWheelDrivesBit = uint64_t{1} << 40;
// The added buttons take the word's top 16 bits: 0x1000 becomes 0x1000000000000000.
constexpr int kAddedButtonsShift = 48;

bool IsPlayer1(uint32_t user) { return user == 0 || user == kUserAny; }
bool IsSplitScreenUser(uint32_t user) { return user >= 1 && user <= 3; }

// Null refuses as bad arguments, a record running past the guest space as a bad range.
uint32_t CheckRecord(const void* record, uint32_t size) {
  if (record == nullptr) return kResultBadArguments;
  if (!kernel::HostRangeFits(record, size)) return kResultBadRange;
  return kResultSuccess;
}

// Counts a change since the last state returned; the count either way. Under StateMutex.
uint32_t CountPacket(uint32_t& packet, PadState& last, const PadState& now) {
  // Only differences between two reads count: a button pressed and released between them leaves
  // the number as it was.
  if (!(now == last)) {
    ++packet;
    last = now;
  }
  return packet;
}

// Fills all kStateSize bytes without checking `out`; the caller must have passed it through
// CheckRecord.
void WriteState(uint8_t* out, uint32_t packet, const PadState& pad) {
  kernel::StoreBig32(out + 0, packet);
  kernel::StoreBig16(out + 4, pad.buttons);
  out[6] = pad.left_trigger;
  out[7] = pad.right_trigger;
  // The cast keeps the two's complement bits, so -1 is stored as FF FF.
  kernel::StoreBig16(out + 8, static_cast<uint16_t>(pad.lx));
  kernel::StoreBig16(out + 10, static_cast<uint16_t>(pad.ly));
  kernel::StoreBig16(out + 12, static_cast<uint16_t>(pad.rx));
  kernel::StoreBig16(out + 14, static_cast<uint16_t>(pad.ry));
}

// A fixed answer of kCapabilitiesSize bytes, the same for every user that is present.
void WriteCapabilities(uint8_t* out) {
  out[0] = 1;  // gamepad
  out[1] = 1;
  kernel::StoreBig16(out + 2, 0);
  kernel::StoreBig16(out + 4, 0xF3FF);
  out[6] = 0xFF;
  out[7] = 0xFF;
  for (int offset = 8; offset <= 14; offset += 2) kernel::StoreBig16(out + offset, 0xFFC0);
  kernel::StoreBig16(out + 16, 0xFFFF);
  kernel::StoreBig16(out + 18, 0xFFFF);
}

// Whether the user answers at all; under StateMutex.
bool IsUserPresentLocked(uint32_t user) {
  if (IsPlayer1(user)) return IsPlayer1ReadyLocked();
  // Users 1 to 3 sit at indexes 0 to 2.
  if (IsSplitScreenUser(user)) return PlayerRecords()[user - 1].connected != 0;
  return false;
}

}  // namespace

uint32_t GetCapabilities(uint32_t user, uint8_t* capabilities) {
  {
    // Presence is tested before the record, so an absent user with a null record gets
    // kResultNotConnected, not kResultBadArguments.
    std::lock_guard lock(StateMutex);
    if (!IsUserPresentLocked(user)) return kResultNotConnected;
  }
  if (uint32_t refused = CheckRecord(capabilities, kCapabilitiesSize)) return refused;
  WriteCapabilities(capabilities);
  return kResultSuccess;
}

// Copies the pad and packet number under StateMutex and writes the guest record after releasing
// it, so the lock isn't held during the write.
uint32_t GetState(uint32_t user, uint8_t* state) {
  PadState pad;
  uint32_t packet = 0;
  {
    std::lock_guard lock(StateMutex);
    if (IsPlayer1(user)) {
      if (!IsPlayer1ReadyLocked()) return kResultNotConnected;
      // Must come before the press word is left and the packet counted: a refused read then
      // changes neither, and the next good read still reports the change.
      if (uint32_t refused = CheckRecord(state, kStateSize)) return refused;
      PublishedState& published = Player1();
      uint16_t added = 0;
      pad = ScriptedPlayer1StateLocked(&added);
      uint64_t presses = published.presses;
      if ((presses & kWheelDrivesBit) == 0) presses |= uint64_t{added} << kAddedButtonsShift;
      // The word is left even when nothing was added or the wheel bit kept the additions out.
      LeaveGamePresses(presses);
      packet = CountPacket(published.packet, published.last_returned, pad);
    } else if (IsSplitScreenUser(user)) {
      PlayerRecord& record = PlayerRecords()[user - 1];
      // Logs once for each change of connection, and before the refusals below, so that a
      // disconnection is logged too.
      if (record.connected != record.logged_connection) {
        std::fprintf(stderr, "[input] the game sees XInput user %u %s\n", user,
                     record.connected != 0 ? "connected" : "not connected");
        record.logged_connection = record.connected;
      }
      if (record.connected == 0) return kResultNotConnected;
      if (uint32_t refused = CheckRecord(state, kStateSize)) return refused;
      pad = record.pad;
      packet = CountPacket(record.packet, record.last_returned, pad);
    } else {
      return kResultNotConnected;
    }
  }
  WriteState(state, packet, pad);
  return kResultSuccess;
}

// Only records the request and raises `resend`; no device is touched here, because guest threads
// run this and device work belongs to the main thread. The flag is raised even when the strengths
// are unchanged.
uint32_t SetState(uint32_t user, const uint8_t* vibration) {
  std::lock_guard lock(StateMutex);
  if (!IsUserPresentLocked(user)) return kResultNotConnected;
  if (uint32_t refused = CheckRecord(vibration, kVibrationSize)) return refused;
  const uint16_t low = kernel::LoadBig16(vibration);
  const uint16_t high = kernel::LoadBig16(vibration + 2);
  if (IsPlayer1(user)) {
    PublishedState& published = Player1();
    published.rumble_low = low;
    published.rumble_high = high;
    published.resend = true;
  } else {
    // The presence check has already limited `user` to 1 to 3 on this branch, which keeps the
    // index in range.
    PlayerRecord& record = PlayerRecords()[user - 1];
    record.rumble_low = low;
    record.rumble_high = high;
    record.resend = 1;
  }
  return kResultSuccess;
}

namespace {

// The guest entries' typed forms: the flags are ignored but for the keystroke.
uint32_t CapabilitiesImport(uint32_t user, uint32_t, uint8_t* capabilities) {
  return GetCapabilities(user, capabilities);
}
uint32_t StateImport(uint32_t user, uint32_t, uint8_t* state) { return GetState(user, state); }
uint32_t SetStateImport(uint32_t user, uint32_t, uint8_t* vibration) {
  return SetState(user, vibration);
}
uint32_t KeystrokeImport(uint8_t* user, uint32_t flags, uint8_t* keystroke) {
  // Null passes both checks and is left to GenerateKeystroke; other pointers must have room for a
  // 4-byte user index and an 8-byte keystroke. StateMutex isn't held across the call.
  if (user != nullptr && !kernel::HostRangeFits(user, 4)) return kResultBadRange;
  if (keystroke != nullptr && !kernel::HostRangeFits(keystroke, 8)) return kResultBadRange;
  return GenerateKeystroke(user, flags, keystroke);
}

}  // namespace
}  // namespace input

DFMNW_IMPORT(XamInputGetCapabilities, input::CapabilitiesImport)
DFMNW_IMPORT(XamInputGetState, input::StateImport)
DFMNW_IMPORT(XamInputSetState, input::SetStateImport)
DFMNW_IMPORT(XamInputGetKeystrokeEx, input::KeystrokeImport)
