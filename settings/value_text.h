// Setting values as menu text and TOML text, and the menu's steps.
#pragma once

#include <cstdint>
#include <string>

#include "settings/descriptor.h"

namespace settings {

// What the settings menu, the log lines and the system summary show.
std::string ValueText(Id id, double value);
// The value as settings.toml holds it.
std::string ValueToml(const Descriptor& descriptor, double value);
// The value k menu steps away (left: negative).
double StepValue(Id id, double value, int32_t steps);
// Decimals shown for a step: 0 to 6.
int DecimalsForStep(double step);

}  // namespace settings
