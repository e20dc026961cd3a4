// Reads arbitrary bytes as the value of DFMNW_UI_KEYS.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/scripted_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An environment value ends at its first NUL.
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::vector<ui::ScriptedKeyStep> steps = ui::ParseScriptedKeys(value.c_str());
  for (size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].time < steps[i - 1].time) __builtin_trap();  // sorted by time
  }
  for (const ui::ScriptedKeyStep& step : steps) {
    if (step.code == 0 || step.action > ui::kRelease) __builtin_trap();
  }
  return 0;
}
