// The console's controller imports of xam.xex (XamInputGetCapabilities, XamInputGetState,
// XamInputSetState, XamInputGetKeystrokeEx): the bodies the guest entries run, over the state
// Update publishes under StateMutex. Guest records are big-endian and written field by field.
//
// User 0 and 255 are player 1; 1-3 the split-screen players; any other index is refused.
// To add a controller import: write its body here over StateMutex and add its DFMNW_IMPORT
// line in controller_imports.cpp.
#pragma once

#include <cstdint>

#include "user/player_slots.h"

namespace input {

// The system library's answers.
inline constexpr uint32_t kResultSuccess = kKeystrokeWritten;
inline constexpr uint32_t kResultBadRange = 87;  // a record past the guest space
inline constexpr uint32_t kResultBadArguments = kKeystrokeBadArguments;  // a null record
inline constexpr uint32_t kResultNotConnected = kKeystrokeNotConnected;

inline constexpr uint32_t kStateSize = 16;
inline constexpr uint32_t kCapabilitiesSize = 20;
inline constexpr uint32_t kVibrationSize = 4;

// `record` is the host pointer of the guest record (null for a guest null).
uint32_t GetCapabilities(uint32_t user, uint8_t* capabilities);
uint32_t GetState(uint32_t user, uint8_t* state);
uint32_t SetState(uint32_t user, const uint8_t* vibration);

}  // namespace input
