// Reads arbitrary bytes as each input script and as a live input line: any result will do as
// long as nothing reads out of bounds, hangs or grows without bound, and what is kept holds
// the readers' promises.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include <sanitizer/common_interface_defs.h>

#include "user/input_switches.h"
#include "user/live_files.h"
#include "user/virtual_pad.h"

namespace {

// The readers log what they skip; those lines go nowhere, while the sanitizers still report
// to the real standard error.
int g_stderr_copy = -1;
int g_null = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_stderr_copy = dup(2);
  g_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(g_stderr_copy)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::fflush(stderr);
  dup2(g_null, 2);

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

  std::fflush(stderr);
  dup2(g_stderr_copy, 2);
  return 0;
}
