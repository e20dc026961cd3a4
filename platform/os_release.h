#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The KEY=value lines of an os-release text, in order: blank lines and comments skipped, single
// quotes taken literally, double-quoted and bare values with backslash escapes, blanks trimmed.
std::vector<std::pair<std::string, std::string>> ParseOsRelease(std::string_view text);

// The value of key in an os-release text (the last line for it wins); empty when none.
std::string OsReleaseValue(std::string_view text, std::string_view key);

}  // namespace platform
