/*
 * Turns text into setting values and records the overrides that this run takes from environment
 * variables. ApplyEnvironment reads a variable, takes one half of a "WxH" value where the setting
 * asks for it, and sends the text through ParseText and then ApplyTomlValue. Only a value that
 * passes both reaches env_value and raises env_set. Loading settings.toml uses the same ParseText
 * for TOML strings, so a word means the same in both places.
 */
#include "settings/environment.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string_view>

#include <fmt/format.h>

#include "settings/load.h"
#include "settings/store_internal.h"
#include "user/key_names.h"

namespace settings {
namespace {

bool IsWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Number reading must not follow the process's locale (a decimal comma would break files).
locale_t CLocale() {
  // Created once, on the first call, and kept until the process ends, so no caller frees it.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The part of a "WxH" value that a setting takes (1 or 2), or nothing for a missing part 2.
bool WindowPart(std::string_view value, int part, std::string_view* out) {
  // "1920x1080" gives "1920" for part 1 and "1080" for part 2. Without an x, part 1 is the whole
  // text, because substr with npos runs to the end.
  const std::size_t first = value.find_first_of("xX");
  if (part == 1) {
    *out = value.substr(0, first);
    return true;
  }
  if (first == std::string_view::npos) return false;
  const std::string_view rest = value.substr(first + 1);
  *out = rest.substr(0, rest.find_first_of("xX"));
  return true;
}

}  // namespace

Normalized ParseNumber(const char* text, std::size_t length) {
  // The copy gives strtod_l a terminated string: the "1920" cut out of "1920x1080" is followed by
  // more text, not by a zero byte.
  const std::string trimmed(Trim(std::string_view(text, length)));
  if (trimmed.empty()) return {0, false};
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(trimmed.c_str(), &end, CLocale());
  // Each test refuses something strtod_l lets through: the end pointer catches trailing text as in
  // "12abc", ERANGE a number too large or too small for a double, and isfinite the words "inf" and
  // "nan". errno is cleared beforehand because a successful call leaves an old value in place.
  const bool ok = end == trimmed.c_str() + trimmed.size() && errno != ERANGE && std::isfinite(value);
  return {ok ? value : 0, ok};
}

Normalized ParseText(const Descriptor& d, const char* text, std::size_t length) {
  const std::string_view whole(text, length);
  switch (d.kind) {
    case Kind::Bool: {
      const std::string_view word = Trim(whole);
      for (const char* yes : {"on", "yes", "true"}) {
        if (EqualsIgnoringCase(word, yes)) return {1, true};
      }
      for (const char* no : {"off", "no", "false"}) {
        if (EqualsIgnoringCase(word, no)) return {0, true};
      }
      // Text that is none of the words may still be a number: "0" is off and any other number,
      // such as "2", is on.
      const Normalized number = ParseNumber(text, length);
      if (!number.ok) return {0, false};
      return {number.value != 0 ? 1.0 : 0.0, true};
    }
    case Kind::Int:
    case Kind::Float:
      return ParseNumber(text, length);
    case Kind::Choice: {
      const std::string_view word = Trim(whole);
      for (uint64_t i = 0; i < d.choice_count; ++i) {
        if (EqualsIgnoringCase(word, d.choices[i].key)) return {double(d.choices[i].value), true};
      }
      // Only a choice setting with min below max takes numbers as well as its words; RangeText
      // tests the same condition before it offers a range.
      if (!(d.min < d.max) || d.choice_count == 0) return {0, false};
      const Normalized number = ParseNumber(text, length);
      if (!number.ok) return {0, false};
      double n = RoundHalfAway(number.value);
      // The number is clamped, then the largest choice not above it wins. With choices 1, 2, 4 and
      // 8 and a range of 1 to 8, "5" gives 4 and "100" gives 8.
      n = n > d.max ? d.max : std::max(d.min, n);
      const Choice* best = nullptr;
      for (uint64_t i = 0; i < d.choice_count; ++i) {
        const double v = d.choices[i].value;
        if (v >= d.min && v <= n && (best == nullptr || v > best->value)) best = &d.choices[i];
      }
      if (best == nullptr) return {0, false};
      return {double(best->value), true};
    }
    case Kind::Key: {
      const uint16_t scancode = input::ScancodeByKeyName(text, length);
      if (scancode == 0xFFFF) return {0, false};
      return {double(scancode), true};
    }
  }
  return {0, false};
}

std::string RangeText(const Descriptor& d) {
  switch (d.kind) {
    case Kind::Bool:
      return "true or false";
    case Kind::Int:
      return fmt::format("a whole number from {} to {}", d.min, d.max);
    case Kind::Float:
      return fmt::format("a number from {} to {}", d.min, d.max);
    case Kind::Choice: {
      std::string text = "one of ";
      for (uint64_t i = 0; i < d.choice_count; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("\"{}\"", d.choices[i].key);
      }
      if (d.min < d.max) text += fmt::format(", or a number from {} to {}", d.min, d.max);
      return text;
    }
    case Kind::Key:
      return "a key name such as \"w\", \"left_shift\" or \"keypad_1\", or \"none\" "
             "(user/key_names lists them)";
  }
  return "";
}

void ApplyEnvironment(Id id, bool log) {
  const Descriptor& d = Get(id);
  LockedStore& store = Locked();
  // Lowered first, so every early return below leaves the setting without an override, even if an
  // earlier call had set one.
  store.env_set[id].store(false, std::memory_order_relaxed);
  if (id >= ids::kFirstKey && id <= ids::kLastKey) return;
  if (d.env_var == nullptr) return;
  const char* raw = std::getenv(d.env_var);
  if (raw == nullptr) return;
  if (d.not_offered) {
    if (log) {
      fmt::print(stderr, "[settings] {} ignored: {}.{} isn't offered in this build\n", d.env_var,
                 d.section, d.key);
    }
    return;
  }
  const std::string_view value(raw);
  std::string_view text = value;
  // A lone "1280" therefore overrides the setting that takes part 1 and leaves the one that takes
  // part 2 alone, without a message.
  if (d.env_part != 0 && !WindowPart(value, d.env_part, &text)) return;
  const std::string name = fmt::format("{}={} ({}.{})", d.env_var, value, d.section, d.key);
  const Normalized parsed = ParseText(d, text.data(), text.size());
  const Normalized checked = ApplyTomlValue(d, parsed.value, parsed.ok, name, log);
  if (!checked.ok) return;
  store.env_value[id] = checked.value;
  store.env_set[id].store(true, std::memory_order_relaxed);
  if (log) {
    fmt::print(stderr, "[settings] {} overrides {}.{} for this run\n", d.env_var, d.section, d.key);
  }
}

const char* OverrideVariable(Id id) {
  FillIfEmpty("an override was checked");
  // env_var can't be null when the flag is up: ApplyEnvironment returns before raising it for a
  // setting without a variable.
  return Locked().env_set[id].load(std::memory_order_relaxed) ? Get(id).env_var : nullptr;
}

}  // namespace settings
