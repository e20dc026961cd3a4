/*
 * Brings paths to one form, compares them, and sorts file system type names into groups. SamePath
 * resolves both its arguments through ComparablePath, which looks at the disk, while
 * IsInsideOrSame works on the text alone. The type tests share one lookup that ignores ASCII
 * letter case.
 */
#include "runtime/install/path_rules.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <system_error>

#include "runtime/paths.h"

namespace install {
namespace fs = std::filesystem;
namespace {

bool IsOneOf(std::string_view type, std::initializer_list<std::string_view> names) {
  // Only the type is lowered, so the names passed in must already be lower case: "NTFS3" matches
  // "ntfs3".
  std::string lower(type);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace

fs::path NormalFolderPath(const fs::path& path) { return paths::NormalizeFolder(path); }

fs::path ComparablePath(const fs::path& path) {
  std::error_code error;
  fs::path form = fs::absolute(path, error);
  if (error) form = path;
  fs::path canonical = fs::weakly_canonical(form, error);
  if (!error) form = canonical;
  return NormalFolderPath(form);
}

fs::path ComparablePathOrEmpty(const fs::path& path) {
  return path.empty() ? fs::path() : ComparablePath(path);
}

bool SamePath(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  return ComparablePath(a) == ComparablePath(b);
}

bool IsInsideOrSame(const fs::path& path, const fs::path& folder) {
  const fs::path inner = NormalFolderPath(path);
  const fs::path outer = NormalFolderPath(folder);
  if (inner.empty() || outer.empty()) return false;
  // Compares whole components: against /a, /a/b gives "b" and is inside, while /ab gives "../ab"
  // and isn't. An absolute path against a relative one gives an empty result, so it counts as
  // outside.
  const fs::path relative = inner.lexically_relative(outer);
  if (relative.empty()) return false;
  if (relative == ".") return true;
  return *relative.begin() != "..";
}

fs::path GameFolderName(bool two_levels) {
  return two_levels ? fs::path("Vantrel Kelvane") / "game" : fs::path("Vantrel Kelvane Game");
}

bool IsFatFileSystem(std::string_view type) {
  return IsOneOf(type, {"fat", "vfat", "msdos", "fat16", "fat32"});
}

bool IsWindowsFileSystem(std::string_view type) {
  return IsFatFileSystem(type) || IsOneOf(type, {"ntfs", "ntfs3", "exfat", "fuseblk"});
}

bool IsMemoryFileSystem(std::string_view type) { return IsOneOf(type, {"tmpfs", "ramfs"}); }

}  // namespace install
