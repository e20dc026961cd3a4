#pragma once
// The host folders of the content items the game has opened under root names of its choosing.
// The guest device paths ask here for every device name that is not one of their fixed
// devices; the content imports (runtime/kernel/xam_content.h) register and remove the roots.
//
// ContentMutex guards the roots, the content maps and the scanned flag of the content
// imports: FindContentRoot runs on every thread that opens a file. Nothing else is taken
// while it is held except the log.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kernel {

struct ContentRoot {
  std::filesystem::path folder;
  bool read_only = false;  // content inside the installed game
};

// FNV-1a, 64 bits, over the bytes as given: the key of a content item's name and of a root.
uint64_t ContentNameHash(std::string_view bytes);

std::mutex& ContentMutex();

// The open roots by the hash of their names (letter case kept), under ContentMutex.
std::unordered_map<uint64_t, ContentRoot>& OpenContentRoots();

// The content opened under `name` (the device part of a guest path without its colon,
// compared byte for byte, letter case kept); none when no content is open under it.
std::optional<ContentRoot> FindContentRoot(std::string_view name);

}  // namespace kernel
