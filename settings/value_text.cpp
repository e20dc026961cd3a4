/*
 * Turns setting values, held as doubles, into menu text and TOML text, and moves them by menu
 * steps. Each of the three jobs looks at the descriptor's kind and applies that kind's rules. Menu
 * text and steps clamp a number to the descriptor's range first, while the TOML text writes it as
 * given. Where a value can't be used, the effective default or the table default steps in, or the
 * menu text is "?".
 */
#include "settings/value_text.h"

#include <cmath>

#include <fmt/format.h>

#include "settings/store.h"
#include "user/key_names.h"

namespace settings {
namespace {

// Adding 0.0 turns a negative zero into plain zero, which prints without a minus sign. NaN would
// come out as d.min, so both callers test for it first.
double Clamp(const Descriptor& d, double x) { return (x > d.max ? d.max : std::max(d.min, x)) + 0.0; }

bool IsKeyValue(double x) {
  // NaN fails this test too. It must come before the cast, since converting an out-of-range double
  // to uint16_t is undefined.
  if (!(x >= 0 && x < 65535 && x == std::trunc(x))) return false;
  return x == 0 || input::KeyNameForScancode(static_cast<uint16_t>(x)) != nullptr;
}

std::string KeyToml(double x) {
  if (x == 0) return "\"none\"";
  return fmt::format("\"{}\"", input::KeyNameForScancode(static_cast<uint16_t>(x)));
}

const Choice* FindChoice(const Descriptor& d, double x) {
  for (uint64_t i = 0; i < d.choice_count; ++i) {
    if (static_cast<double>(d.choices[i].value) == x) return &d.choices[i];
  }
  return nullptr;
}

}  // namespace

// Multiplies by ten until the step is whole within 1e-9: 0.25 becomes 2.5, then 25, which gives 2
// decimals.
int DecimalsForStep(double step) {
  double scaled = step;
  for (int d = 0; d <= 5; ++d) {
    if (std::fabs(scaled - RoundHalfAway(scaled)) <= 1e-9) return d;
    scaled *= 10;
  }
  return 6;
}

std::string ValueText(Id id, double x) {
  const Descriptor& d = Get(id);
  switch (d.kind) {
    case Kind::Bool:
      return x != 0 ? "On" : "Off";
    case Kind::Choice: {
      const Choice* choice = FindChoice(d, x);
      return choice != nullptr ? choice->label : "?";
    }
    case Kind::Key: {
      if (!(x >= 0 && x < 65535 && x == std::trunc(x))) return "?";
      if (x == 0) return "none";
      const char* name = input::KeyNameForScancode(static_cast<uint16_t>(x));
      return name != nullptr ? name : "?";
    }
    case Kind::Int:
    case Kind::Float:
      break;
    default:
      return "?";
  }
  if (std::isnan(x)) return "?";
  const double g = Clamp(d, x);
  const std::string unit = d.unit != nullptr ? d.unit : "";
  if (d.kind == Kind::Int) {
    const auto n = static_cast<int64_t>(RoundHalfAway(g));
    // The plus sign is for ranges that reach below zero: 5 shows as "+5" in -10..10 but as "5" in
    // 0..10.
    const bool is_signed = d.min < 0 && n > 0;
    if (unit.empty()) return is_signed ? fmt::format("+{}", n) : fmt::format("{}", n);
    if (unit == "%") return fmt::format("{}%", n);
    return is_signed ? fmt::format("+{} {}", n, unit) : fmt::format("{} {}", n, unit);
  }
  // A percentage is held as a fraction: 0.75 with a step of 0.05 shows as "75%". The step is
  // scaled as well, so the decimals suit the number shown.
  if (unit == "%") return fmt::format("{:.{}f}%", g * 100, DecimalsForStep(d.step * 100));
  if (unit.empty()) return fmt::format("{:.{}f}", g, DecimalsForStep(d.step));
  return fmt::format("{:.{}f} {}", g, DecimalsForStep(d.step), unit);
}

std::string ValueToml(const Descriptor& d, double x) {
  switch (d.kind) {
    case Kind::Bool:
      return x == 0 ? "false" : "true";
    case Kind::Int:
      return fmt::format("{}", static_cast<int64_t>(x));
    case Kind::Float: {
      std::string text = fmt::format("{}", x);
      // fmt prints 2.0 as "2", which TOML would read back as an integer.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    case Kind::Choice: {
      const Choice* choice = FindChoice(d, x);
      if (choice == nullptr) choice = FindChoice(d, EffectiveDefault(d.id));
      if (choice == nullptr) choice = FindChoice(d, d.default_value);
      return choice != nullptr ? fmt::format("\"{}\"", choice->key) : "";
    }
    case Kind::Key:
      return IsKeyValue(x) ? KeyToml(x) : KeyToml(d.default_value);
  }
  return "";
}

double StepValue(Id id, double x, int32_t k) {
  const Descriptor& d = Get(id);
  switch (d.kind) {
    case Kind::Int:
    case Kind::Float: {
      const double base = std::isnan(x) ? EffectiveDefault(id) : Clamp(d, x);
      double i = (base - d.min) / d.step;
      const double nearest = RoundHalfAway(i);
      // Snaps an index that rounding error left just off a whole number; otherwise floor or ceil
      // could land one step away.
      if (std::fabs(i - nearest) <= 1e-6) i = nearest;
      // A value between steps moves to the neighbouring one: with min 0 and step 10, 23 goes to 30
      // for k = 1 and to 20 for k = -1.
      if (k > 0) i = std::floor(i) + k;
      if (k < 0) i = std::ceil(i) + k;
      return Normalize(d, std::fma(i, d.step, d.min)).value;
    }
    case Kind::Bool:
      if (k != 0) return x == 0 ? 1 : 0;
      return x != 0 ? 1 : 0;
    case Kind::Choice: {
      if (d.choice_count == 0) return x;
      int64_t p = 0;
      for (uint64_t i = 0; i < d.choice_count; ++i) {
        if (static_cast<double>(d.choices[i].value) == x) p = static_cast<int64_t>(i);
      }
      // A value that matches no choice steps from index 0. The clamp below stops at either end
      // instead of wrapping round.
      p += k;
      p = std::clamp<int64_t>(p, 0, static_cast<int64_t>(d.choice_count) - 1);
      return d.choices[p].value;
    }
    default:
      return x;
  }
}

}  // namespace settings
