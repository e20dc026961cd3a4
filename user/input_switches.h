// The input module's switches: the DFMNW_ variables that turn on logs, test modes and
// scripted input, read once by a static initialiser before main and never changed after.
//
// Each reader is a function over the variable's text, so that tables of texts test it; only
// the initialiser looks at the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace input {

// A script-time interval [start, end) in which split screen's input side is wanted.
struct SplitRange {
  double start = 0;
  double end = 0;
};

// One input-script tap, laid over player 1's state for start <= t < start + duration.
struct ScriptTap {
  double start = 0;
  uint16_t buttons = 0;  // XInput bits
  int16_t lx = 0;
  int16_t ly = 0;
  double duration = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  uint8_t skip = 0;  // marked with "w": never applied
};

// One key-script entry: the key is held for start <= t < end.
struct KeyScriptEntry {
  double start = 0;
  double end = 0;
  uint16_t scancode = 0;
};

struct Switches {
  bool other_pads = false;               // DFMNW_OTHER_PADS is exactly "always"
  std::vector<SplitRange> test_split;    // DFMNW_TEST_SPLIT
  bool input_script_set = false;         // DFMNW_INPUT_SCRIPT exists
  std::vector<ScriptTap> taps;           // in reading order
  bool key_script_set = false;           // DFMNW_KEY_SCRIPT exists
  std::vector<KeyScriptEntry> key_script;  // in reading order
  std::string input_file;                // DFMNW_INPUT_FILE, empty when unset
  std::string virtual_pad_live;          // DFMNW_VIRTUAL_PAD_LIVE, empty when unset
  bool input_log = false;                // DFMNW_INPUT_LOG exists, whatever its value
};

// A range of taps is refused beyond this many taps in all: the table is held in memory
// and every state read walks it.
inline constexpr std::size_t kMaxScriptTaps = 100'000;

// Null for an unset variable.
bool ParseOtherPads(const char* value);
// START-END items; items without "-" are skipped.
std::vector<SplitRange> ParseTestSplit(std::string_view text);
// TIME:NAME items. Logs unknown names and unreadable ranges; the count is the caller's line.
std::vector<ScriptTap> ParseInputScript(std::string_view text);
// TIME:KEY items. Logs items without a key; the count is the caller's line.
std::vector<KeyScriptEntry> ParseKeyScript(std::string_view text);

// What the input initialiser read before main: every switch in its order, with its log
// lines, and the time origin of script time taken between the split ranges and the input
// script.
const Switches& CurrentSwitches();
// Replaces them (tests only; not while another thread reads them).
void ReplaceSwitchesForTesting(Switches switches);

}  // namespace input
