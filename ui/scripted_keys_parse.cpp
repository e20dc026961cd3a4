// The DFMNW_UI_KEYS grammar (see scripted_keys.h): on its own, for the fuzz target.
#include <SDL_keyboard.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/scripted_keys.h"

namespace ui {
namespace {

// Leaves the text untouched when the prefix isn't there.
bool StripPrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

// "1.5:Hold Return,2:Shot" gives a key-down of Return at 1.5 s and a screenshot request at 2 s.
std::vector<ScriptedKeyStep> ParseScriptedKeys(const char* value) {
  std::vector<ScriptedKeyStep> steps;
  if (value == nullptr) return steps;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    ScriptedKeyStep step;
    // atof stops at the colon, and text that is no number reads as 0, so ":Return" is due at once.
    step.time = std::atof(item.c_str());
    // "nan" reads as a number that is never due and can't be ordered: take it as no number.
    if (std::isnan(step.time)) step.time = 0;
    const std::string_view after = std::string_view(item).substr(colon + 1);
    std::string_view name = after;
    // Prefixes are case-sensitive and tried one after another, so the last that matches sets the
    // action. One before "Shot" or the other special steps is accepted, but the runner ignores it.
    if (StripPrefix(name, "Hold ")) step.action = kHold;
    if (StripPrefix(name, "Repeat ")) step.action = kRepeat;
    if (StripPrefix(name, "Release ")) step.action = kRelease;
    if (name == "FocusLost") {
      step.code = kStepFocusLost;
    } else if (name == "FocusGained") {
      step.code = kStepFocusGained;
    } else if (name == "Shot") {
      step.code = kStepShot;
    } else if (name == "MouseMove") {
      step.code = kStepMouseMove;
    } else {
      // SDL needs a terminated string, which a string_view doesn't promise.
      step.code = SDL_GetKeyFromName(std::string(name).c_str());
      if (step.code == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[ui] DFMNW_UI_KEYS: unknown key %.*s\n", static_cast<int>(after.size()), after.data());
        continue;
      }
    }
    steps.push_back(step);
  }
  // Stable, so steps with the same time keep their written order: "1:Hold A,1:Release A" must not
  // release first.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const ScriptedKeyStep& a, const ScriptedKeyStep& b) { return a.time < b.time; });
  return steps;
}

}  // namespace ui
