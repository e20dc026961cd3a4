#pragma once
// The host folders of the content items the game has opened under root names of its choosing.
// The guest device paths ask here for every device name that is not one of their fixed
// devices. Knows no roots until content items can be opened.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kernel {

struct ContentRoot {
  std::filesystem::path folder;
  bool read_only = false;
};

// The content opened under `name` (the device part of a guest path without its colon,
// compared byte for byte, letter case kept); none when no content is open under it.
std::optional<ContentRoot> FindContentRoot(std::string_view name);

}  // namespace kernel
