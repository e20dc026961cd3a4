// The test hooks' variables read and their start lines (see test_hooks.h).

#include "diagnostics/test_hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace diag {

// Walks the text entry by entry, so "40+5,10+3b" gives {40, 5, false} and {10, 3, true}, which the
// sort puts in the order 10, 40. A null or empty text gives an empty list.
std::vector<SuspendTestStep> ParseSuspendTest(const char* text) {
  std::vector<SuspendTestStep> steps;
  for (const char* at = text; at != nullptr && *at != '\0';) {
    char* end = nullptr;
    const double start = std::strtod(at, &end);
    if (end != at && *end == '+') {
      const char* length_text = end + 1;
      char* length_end = nullptr;
      const double length = std::strtod(length_text, &length_end);
      // A "nan" length fails this comparison as well as 0 and negative ones. length_end stands on
      // the first character after the number, which is where the "b" of "3b" is found.
      if (length_end != length_text && length > 0) {
        steps.push_back({start, length, *length_end == 'b'});
      }
    }
    // Searched from the entry's start, not from where the parsing stopped, so a malformed entry
    // costs only itself: "x,10+3" still gives the step at 10.
    const char* comma = std::strchr(at, ',');
    at = comma != nullptr ? comma + 1 : nullptr;
  }
  // A "nan" start sorts last, keeping the order strict.
  std::stable_sort(steps.begin(), steps.end(), [](const SuspendTestStep& a, const SuspendTestStep& b) {
    if (std::isnan(a.at) || std::isnan(b.at)) return !std::isnan(a.at) && std::isnan(b.at);
    return a.at < b.at;
  });
  return steps;
}

std::string DescribeSuspendSteps(const std::vector<SuspendTestStep>& steps) {
  if (steps.empty()) return "never (nothing parsed)";
  std::string text;
  for (const SuspendTestStep& step : steps) {
    text += fmt::format("{}at {:.1f} s for {:.1f} s{}", text.empty() ? "" : ", ", step.at,
                        step.length, step.background ? " (in the background)" : "");
  }
  return text;
}

// "30+5" gives at 30 and length 5; a plain "30" leaves length 0, which TestHangTimer takes as held
// for the rest of the run. The text must not be null.
HangTest ParseHangTest(const char* text) {
  HangTest hang;
  hang.at = std::strtod(text, nullptr);
  if (const char* plus = std::strchr(text, '+')) hang.length = std::strtod(plus + 1, nullptr);
  return hang;
}

std::string CrashTestLine(const char* text, double at) {
  return fmt::format("[test] DFMNW_TEST_CRASH={}: the game's render thread crashes at {:.1f} s", text, at);
}

std::string HangTestLine(const char* text, const HangTest& hang) {
  // Uses the same "more than 0" test as TestHangTimer, so the line names a duration exactly when
  // the waits will be released again.
  const std::string suffix = hang.length > 0 ? fmt::format(" for {:.1f} s", hang.length) : std::string();
  return fmt::format("[test] DFMNW_TEST_HANG={}: the command processor's waits stop passing at {:.1f} s{}",
                     text, hang.at, suffix);
}

// Pass the same headless value as TestSuspendThread gets, since the line announces which of its
// two paths will run.
std::string SuspendTestLine(const char* text, const std::vector<SuspendTestStep>& steps, bool headless) {
  return fmt::format("[test] DFMNW_TEST_SUSPEND={}: the game suspends {}; {}", text, DescribeSuspendSteps(steps),
                     headless ? "headless, so SuspendGame and ResumeGame are called directly, twice each"
                              : "the main loop gets the app events, each twice as from UIKit");
}

}  // namespace diag
