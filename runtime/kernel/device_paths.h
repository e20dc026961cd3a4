#pragma once
// Guest device paths: the game names its files by a console device and a path below it; this
// turns such a path into a host path under the device's host folder, finding existing entries
// whatever the letter case the game spells them in. No path leaves its device's folder.
// To add a fixed device: a row in the prefix table or a name in NamedDevice (device_paths.cpp).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kernel {

enum class DeviceKind : int { kGameFiles = 0, kCache = 1, kHdd = 2 };

struct ResolvedPath {
  std::filesystem::path host_path;
  bool read_only = false;  // the game files
};

// Resolves `length` bytes at `path` (not necessarily terminated). With `must_exist` the last
// component must name an existing entry; without it a missing last component is joined as the
// guest spells it. None when the path doesn't resolve: an unknown or missing device prints a
// "[vfs]" line; a missing folder on the way, a folder that can't be listed and a path holding
// a NUL byte print nothing.
std::optional<ResolvedPath> ResolveGuestPath(const char* path, std::size_t length, bool must_exist);

// The data folder joined with `name`, created with its parents on every call (errors ignored).
std::filesystem::path DataSubfolder(std::string_view name);

}  // namespace kernel
