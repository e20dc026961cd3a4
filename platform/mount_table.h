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

// This process's mount table (/proc/self/mounts, else /proc/mounts), in the kernel's order:
// a later entry on the same mount point hides an earlier one. Empty when neither reads.
std::vector<MountEntry> ReadMountTable();

// A /dev/disk/by-label name with its \xHH escapes decoded.
std::string DecodeDeviceLabel(std::string_view name);

}  // namespace platform
