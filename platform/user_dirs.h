#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The folder that a user-dirs.dirs text (the XDG user directories file) gives for key, such
// as "XDG_DOWNLOAD_DIR"; "$HOME" in front stands for home. Empty when the key is missing or
// its value is neither under "$HOME" nor absolute. The last line for a key wins.
std::filesystem::path UserDirFromText(std::string_view text, std::string_view key,
                                      const std::filesystem::path& home);

}  // namespace platform
