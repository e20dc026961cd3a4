/*
 * Reads the module's environment variables into one global before main and parses the small item
 * lists some of them hold. The parsers share a pattern: SplitItems cuts the text, ReadNumber reads
 * the times, and an item that can't be used is dropped while the rest of the list is still read.
 * Other code sees the result through CurrentSwitches, by reference and without a lock, which works
 * because nothing but the test hook writes it after start-up.
 */
#include "user/input_switches.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "user/button_names.h"
#include "user/key_names.h"
#include "user/script_text.h"
#include "user/script_time.h"

namespace input {
namespace {

// The length of a tap or key press whose item gives no end of its own.
constexpr double kTapSeconds = 0.15;
constexpr double kMarkedTapSeconds = 9.0;
constexpr double kShortestPeriod = 0.2;

// The tap a script name gives, or false for an unknown name.
bool TapForName(std::string_view name, ScriptTap* tap) {
  // Zero bits mean that the name is no button, and the trigger and stick names are tried next. The
  // tap is left untouched when the function returns false.
  if (uint16_t bits = ButtonBitsByName(name)) {
    tap->buttons = bits;
  } else if (name == "LT") {
    tap->left_trigger = 255;
  } else if (name == "RT") {
    tap->right_trigger = 255;
  } else if (name == "LL") {
    tap->lx = -32767;
  } else if (name == "LR") {
    tap->lx = 32767;
  } else if (name == "LU") {
    tap->ly = 32767;
  } else if (name == "LD") {
    tap->ly = -32767;
  } else {
    return false;
  }
  return true;
}

// The format must hold one "%.*s": a view needn't end in a null character, so its length goes
// along.
void LogItem(const char* format, std::string_view item) {
  std::fprintf(stderr, format, static_cast<int>(item.size()), item.data());
}

// START-END/PERIOD: a tap at START and every PERIOD after it while the start is not after
// END, the starts summed in double precision.
void AddRange(std::string_view item, std::string_view time, std::size_t dash, std::size_t slash,
              const ScriptTap& base, std::vector<ScriptTap>* taps) {
  // Each number is read from its own start and ends at the separator: "1-5/2" gives 1, 5 and 2.
  const double start = ReadNumber(time);
  const double end = ReadNumber(time.substr(dash + 1));
  double period = ReadNumber(time.substr(slash + 1));
  // This also keeps a period of zero or less out of the division below. NaN fails the comparison
  // and is left to the next check.
  if (period < kShortestPeriod) period = kShortestPeriod;
  // atof reads "inf" and "nan": such a range would never end.
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(period)) {
    LogItem("[input] script: can't read the times in \"%.*s\"\n", item);
    return;
  }
  if (start > end) return;
  const double steps = std::floor((end - start) / period);
  // Compared as doubles, before the cast below: a count such as 1e300 doesn't fit in size_t.
  if (steps + 1 > static_cast<double>(kMaxScriptTaps - taps->size())) {
    std::fprintf(stderr, "[input] script: \"%.*s\" gives more taps than the %zu a script holds\n",
                 static_cast<int>(item.size()), item.data(), kMaxScriptTaps);
    return;
  }
  // The bound allows for rounding in the sum, and stops a step too small to move the start.
  const std::size_t bound = static_cast<std::size_t>(steps) + 2;
  // For 1-2/0.5, steps is 2 and bound is 4; the taps fall at 1, 1.5 and 2, and the next start,
  // 2.5, ends the loop.
  double at = start;
  for (std::size_t k = 0; k < bound && at <= end; ++k, at += period) {
    ScriptTap tap = base;
    tap.start = at;
    taps->push_back(tap);
  }
}

}  // namespace

bool ParseOtherPads(const char* value) {
  // The null test must come first, since a string_view can't be built from null.
  return value != nullptr && std::string_view(value) == "always";
}

std::vector<SplitRange> ParseTestSplit(std::string_view text) {
  std::vector<SplitRange> ranges;
  for (std::string_view item : SplitItems(text)) {
    const std::size_t dash = item.find('-');
    if (item.empty() || dash == std::string_view::npos) continue;
    ranges.push_back({ReadNumber(item), ReadNumber(item.substr(dash + 1))});
  }
  return ranges;
}

std::vector<ScriptTap> ParseInputScript(std::string_view text) {
  std::vector<ScriptTap> taps;
  for (std::string_view item : SplitItems(text)) {
    const std::size_t colon = item.find(':');
    if (item.empty() || colon == std::string_view::npos) continue;
    ScriptTap base;
    if (!TapForName(item.substr(colon + 1), &base)) {
      LogItem("[input] script: unknown button in \"%.*s\"\n", item);
      continue;
    }
    // A copy, because the "w" is erased from it; the log lines still show the item as written.
    std::string time(item.substr(0, colon));
    base.duration = kTapSeconds;
    if (!time.empty() && time[0] == 'w') {
      // Removes every "w", so that the number can be read from the front of the text.
      std::erase(time, 'w');
      base.skip = 1;
      base.duration = kMarkedTapSeconds;
    }
    const std::size_t tilde = time.find('~');
    const std::size_t dash = time.find('-');
    const std::size_t slash = time.find('/');
    // "~" is tested first and wins over a range. It gives an end, not a length: "2~2.5:LT" starts
    // at 2 and lasts 0.5 s, and this replaces a marked tap's 9 s as well.
    if (tilde != std::string::npos) {
      base.start = ReadNumber(time);
      base.duration = ReadNumber(std::string_view(time).substr(tilde + 1)) - base.start;
      taps.push_back(base);
    } else if (dash != std::string::npos && slash != std::string::npos && dash < slash) {
      AddRange(item, time, dash, slash, base, &taps);
    } else {
      // A "-" without a "/" after it ends up here too: "1-5:LT" is a single tap at 1.
      base.start = ReadNumber(time);
      taps.push_back(base);
    }
  }
  return taps;
}

std::vector<KeyScriptEntry> ParseKeyScript(std::string_view text) {
  std::vector<KeyScriptEntry> entries;
  for (std::string_view item : SplitItems(text)) {
    const std::size_t colon = item.find(':');
    const std::string_view key =
        colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
    const uint16_t scancode = ScancodeByKeyName(key.data(), key.size());
    // Both 0 and 0xFFFF count as no key. An empty item is logged here, whereas the other two
    // parsers pass over it silently.
    if (item.empty() || colon == std::string_view::npos || scancode == 0 ||
        scancode == 0xFFFF) {
      LogItem("[input] key script: no key in \"%.*s\"\n", item);
      continue;
    }
    const std::string_view time = item.substr(0, colon);
    KeyScriptEntry entry;
    entry.start = ReadNumber(time);
    const std::size_t tilde = time.find('~');
    // The end is kept as a time, unlike a tap's duration: "3" alone holds the key from 3 to 3.15.
    entry.end = tilde != std::string_view::npos ? ReadNumber(time.substr(tilde + 1))
                                                : entry.start + kTapSeconds;
    entry.scancode = scancode;
    entries.push_back(entry);
  }
  return entries;
}

namespace {

Switches ReadSwitches() {
  Switches switches;
  switches.other_pads = ParseOtherPads(std::getenv("DFMNW_OTHER_PADS"));
  if (switches.other_pads) {
    std::fprintf(stderr,
                 "[input] DFMNW_OTHER_PADS=always: other controllers are XInput users 1-3 "
                 "outside split screen too\n");
  }
  const char* split = std::getenv("DFMNW_TEST_SPLIT");
  switches.test_split = ParseTestSplit(split != nullptr ? split : "");
  if (!switches.test_split.empty()) {
    std::fprintf(stderr, "[input] DFMNW_TEST_SPLIT: %zu ranges of input-side split screen\n",
                 switches.test_split.size());
  }
  TakeTimeOrigin();
  if (const char* script = std::getenv("DFMNW_INPUT_SCRIPT")) {
    // Set because the variable exists, even when its text yields no taps.
    switches.input_script_set = true;
    switches.taps = ParseInputScript(script);
    std::fprintf(stderr, "[input] script: %zu taps\n", switches.taps.size());
  }
  if (const char* keys = std::getenv("DFMNW_KEY_SCRIPT")) {
    switches.key_script_set = true;
    switches.key_script = ParseKeyScript(keys);
    std::fprintf(stderr, "[input] key script: %zu keys\n", switches.key_script.size());
  }
  if (const char* path = std::getenv("DFMNW_INPUT_FILE")) switches.input_file = path;
  if (const char* path = std::getenv("DFMNW_VIRTUAL_PAD_LIVE")) switches.virtual_pad_live = path;
  switches.input_log = std::getenv("DFMNW_INPUT_LOG") != nullptr;
  return switches;
}

Switches g_switches;
// The input initialiser: once, before main.
[[maybe_unused]] const bool g_switches_read = (g_switches = ReadSwitches(), true);

}  // namespace

const Switches& CurrentSwitches() { return g_switches; }

void ReplaceSwitchesForTesting(Switches switches) { g_switches = std::move(switches); }

}  // namespace input
