// The one way the installer compares folders: a comparable form of a path, "same folder",
// "inside", the folder name it makes inside a chosen folder, and tests on a file system's
// type name. Only '/' separates; letter case counts.
#pragma once

#include <filesystem>
#include <string_view>

namespace install {

// Lexically normal, without trailing separators ("/" stays "/").
std::filesystem::path NormalFolderPath(const std::filesystem::path& path);
// Absolute, links of the existing part resolved, then normal; a step that fails keeps the
// form before it.
std::filesystem::path ComparablePath(const std::filesystem::path& path);
std::filesystem::path ComparablePathOrEmpty(const std::filesystem::path& path);
// Both non-empty and equal in comparable form.
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);
// Lexical only: callers pass comparable forms.
bool IsInsideOrSame(const std::filesystem::path& path, const std::filesystem::path& folder);
// "Vantrel Kelvane Game", or "Vantrel Kelvane/game" with two_levels.
std::filesystem::path GameFolderName(bool two_levels);

bool IsWindowsFileSystem(std::string_view type);
bool IsFatFileSystem(std::string_view type);
bool IsMemoryFileSystem(std::string_view type);

}  // namespace install
