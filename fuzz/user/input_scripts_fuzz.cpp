// Reads arbitrary bytes as each input script, as a live input line and as the wheel's button
// overrides: any result will do as long as nothing reads out of bounds, hangs or grows without
// bound, and what is kept holds the readers' promises.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "user/input_switches.h"
#include "user/live_files.h"
#include "user/virtual_pad.h"
#include "user/wheel_buttons.h"
#include "user/wheel_model.h"

// The readers log every item they skip: libFuzzer's -close_fd_mask=2 sends those lines
// nowhere while its own output and the sanitizers' reports keep the real standard error.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char quiet[] = "-close_fd_mask=2";
  args.insert(args.begin() + 1, quiet);  // before the corpus folders
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  input::ParseTestSplit(text);
  const std::vector<input::ScriptTap> taps = input::ParseInputScript(text);
  if (taps.size() > input::kMaxScriptTaps) __builtin_trap();
  for (const input::KeyScriptEntry& entry : input::ParseKeyScript(text)) {
    if (entry.scancode == 0 || entry.scancode == 0xFFFF) __builtin_trap();
  }
  input::VirtualPad pad;
  pad.number = 1 + static_cast<int>(size % 4);
  input::ParseVirtualPadScript(text, pad);
  for (std::size_t i = 1; i < pad.steps.size(); ++i) {
    if (pad.steps[i].time < pad.steps[i - 1].time) __builtin_trap();  // sorted by time
  }
  const input::LiveInputValues values = input::ParseLiveInputLine(text);
  if ((values.buttons & 0x0C00) != 0) __builtin_trap();  // bits no button has

  const wheel::WheelModel& g29 = wheel::FindModel(0x046D, 0xC24F);
  std::vector<wheel::ButtonMapping> map(g29.buttons.begin(), g29.buttons.end());
  const std::optional<std::string> unreadable = wheel::ParseButtonOverrides(text, map);
  if (unreadable && unreadable->empty()) __builtin_trap();  // empty items are skipped
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i].button < 0 || map[i].button > 255) __builtin_trap();
    if (i > 0 && map[i].button < map[i - 1].button) __builtin_trap();  // sorted by button
  }
  return 0;
}
