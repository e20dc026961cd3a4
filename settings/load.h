// Loading settings.toml into the store, the [app] records it keeps, and the checks of single
// values shared with the environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace settings {

// The data folder's settings.toml, computed again on every call.
std::filesystem::path FilePath();

// Reads FilePath(); true when nothing needs telling the player (read and parsed, or missing).
bool Load();
bool ReadFile(const std::filesystem::path& path);

enum class FileCheck : int { Read = 0, Missing = 1, Refused = 2 };
// Reads at most 1 MiB of a regular file.
FileCheck CheckSettingsFile(const std::filesystem::path& path, std::string* content,
                            std::string* reason);

// Reads a settings text as Load does once the file is read (parse, walk, fill); `path` names
// the file in log lines and gets the ".bad" copy of a text that doesn't parse.
bool LoadText(const std::filesystem::path& path, std::string_view content);

// Checks one value for one setting. `parsed` false: the text or TOML value didn't read as one.
// With `log`, refusals, clamping and rounding are reported under `name`.
Normalized ApplyTomlValue(const Descriptor& descriptor, double value, bool parsed,
                          std::string_view name, bool log);

}  // namespace settings
