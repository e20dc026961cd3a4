#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of /proc/self/mounts, with its octal escapes (\040 for a space) decoded.
struct MountEntry {
  std::string source;
  std::string mount_point;
  std::string type;
  std::string options;
};

std::vector<MountEntry> ParseMountTable(std::string_view text);

// A /dev/disk/by-label name with its \xHH escapes decoded.
std::string DecodeDeviceLabel(std::string_view name);

}  // namespace platform
