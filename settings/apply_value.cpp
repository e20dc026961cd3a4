/*
 * Passes a parsed number through Normalize and reports on stderr what was refused or changed;
 * values from settings.toml and from the environment both come here.
 */
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "settings/environment.h"
#include "settings/load.h"

namespace settings {

Normalized ApplyTomlValue(const Descriptor& d, double x, bool parsed, std::string_view name,
                          bool log) {
  if (!parsed) {
    if (log) fmt::print(stderr, "[settings] {}: not {}; ignored\n", name, RangeText(d));
    return {0, false};
  }
  const Normalized result = Normalize(d, x);
  // The 0.0001 tolerance keeps floating-point noise, such as 0.30000000000000004 becoming 0.3,
  // from being logged as rounding.
  if (log && result.ok && (d.kind == Kind::Int || d.kind == Kind::Float) &&
      std::fabs(result.value - x) > 0.0001) {
    if (x < d.min || x > d.max) {
      fmt::print(stderr, "[settings] {}: out of range ({} to {}); using {}\n", name, d.min, d.max,
                 result.value);
    } else {
      fmt::print(stderr, "[settings] {}: rounded to {}\n", name, result.value);
    }
  }
  return result;
}

}  // namespace settings
