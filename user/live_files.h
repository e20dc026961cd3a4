// The two live files of scripted runs, read again while the game runs:
// - the live command file (DFMNW_VIRTUAL_PAD_LIVE): lines "N:ITEMS" appended to it add
//   virtual-pad steps to pad N, the first item acting now;
// - the live input file (DFMNW_INPUT_FILE): one line of values ("LX=-1 BTN=A,START") laid over
//   player 1's state, re-read whenever the file changes.
// Each costs one stat a pass while its file is unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "user/pad_state.h"
#include "user/virtual_pad.h"

namespace input {

struct LiveCommandFile {
  std::string path;
  int64_t seen_size = -1;         // the size at the last reading
  std::size_t lines_handled = 0;  // complete lines already turned into steps
};

// When the file's size differs from the one seen last, turns its complete lines beyond those
// handled before into steps of the pads they name, at script time `now`.
void ReadLiveCommands(LiveCommandFile& file, std::array<VirtualPad, kVirtualPadCount>& pads,
                      double now);

struct LiveInputValues {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t lx = 0;
  int16_t ly = 0;
  bool lx_set = false;
  bool ly_set = false;

  bool operator==(const LiveInputValues&) const = default;
};

// The values of one line: tokens KEY=VALUE separated by blanks, tabs, CR and LF; keys LX, LY
// (-1 to 1), LT, RT (0 to 1) and BTN (button names separated by ","); others are ignored.
LiveInputValues ParseLiveInputLine(std::string_view line);

struct LiveInputFile {
  std::string path;
  std::optional<uint64_t> seen_stamp;  // size XOR last-write time (ns) at the last look
};

// When the file's size XOR last-write time changed, reads its first line (at most 511
// characters) and replaces `stored` with its values under StateMutex. True when it did; a
// file that can't be examined, opened or is empty leaves `stored` as it was.
bool ReadLiveInputFile(LiveInputFile& file, LiveInputValues& stored);

// Lays the values over a state read of player 1: buttons OR'd in, each trigger the larger,
// LX and LY replaced when set.
void ApplyLiveInput(const LiveInputValues& values, PadState& state);

// The input module's live files (the paths of its switches), for input::Update.
void PollLiveCommands(double now);
void PollLiveInput();
// The live input file's values; read and written under StateMutex.
LiveInputValues& LiveInput();

}  // namespace input
