// Release versions: three numbers, an optional pre-release part and optional build metadata,
// read and ordered as Semantic Versioning 2.0.0 does, with an optional leading "v" or "V" and at
// most 15 digits a number. The check compares release tags with this build's version by them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the identifiers after "-"; empty for a release
  std::string build_metadata;           // after "+", without it; never ranks

  bool operator==(const Version&) const = default;
};

// True and fills `version` when the whole text is a version; otherwise `version` is untouched.
// Nothing is trimmed.
bool ParseVersion(std::string_view text, Version* version);
// -1 when a comes before b, 0 when they rank the same, 1 when a comes after b.
int CompareVersions(const Version& a, const Version& b);
// "1.2.3-rc.1": no "v" and no build metadata.
std::string FormatVersion(const Version& version);

}  // namespace update
