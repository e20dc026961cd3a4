// This run's environment overrides, and the text parsers shared with settings.toml.
#pragma once

#include <cstddef>
#include <string>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace settings {

// Reads the setting's variable into its override; the caller holds the store mutex.
void ApplyEnvironment(Id id, bool log);
// The variable whose override is in force for the setting, or nullptr.
const char* OverrideVariable(Id id);

// A text as a value for the setting: only values the setting accepts come back ok.
Normalized ParseText(const Descriptor& descriptor, const char* text, std::size_t length);
// A number in the C locale, trimmed; finite and whole-text only.
Normalized ParseNumber(const char* text, std::size_t length);
// What the setting accepts, in words.
std::string RangeText(const Descriptor& descriptor);

}  // namespace settings
