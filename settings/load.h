// Loading settings.toml into the store, and the checks of single values it shares with the
// environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace settings {

// Checks one value for one setting. `parsed` false: the text or TOML value didn't read as one.
// With `log`, refusals, clamping and rounding are reported under `name`.
Normalized ApplyTomlValue(const Descriptor& descriptor, double value, bool parsed,
                          std::string_view name, bool log);

}  // namespace settings
