/*
 * Finds the current user's folders, trying configured places before defaults. KnownFolder picks
 * the source by index; Downloads, Desktop and Documents go through UserDir, which looks up its key
 * in user-dirs.dirs, not in the environment. An empty path means none throughout, and is tested
 * before anything is appended to it, because empty / "Downloads" would become a relative path.
 */
#include "platform/folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/user_dirs.h"

namespace platform {
namespace {

std::filesystem::path HomeFolder() {
  std::filesystem::path home = AbsolutePathFromEnvironment("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size as a fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves found null, so
  // both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // pw_dir points into buffer; the returned path takes its own copy before buffer is destroyed.
    return found->pw_dir;
  }
  return {};
}

// A folder of the XDG user directories file, else home / fallback.
std::filesystem::path UserDir(const char* key, const char* fallback) {
  const std::filesystem::path home = HomeFolder();
  std::filesystem::path config = AbsolutePathFromEnvironment("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::path found = UserDirFromText(text, key, home);
    if (!found.empty()) return found;
  }
  return home.empty() ? home : home / fallback;
}

}  // namespace

std::filesystem::path AbsolutePathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test as well, its first character being the terminator.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path KnownFolder(int index) {
  switch (index) {
    case kKnownFolderLocalData: {
      std::filesystem::path data = AbsolutePathFromEnvironment("XDG_DATA_HOME");
      if (!data.empty()) return data;
      const std::filesystem::path home = HomeFolder();
      return home.empty() ? home : home / ".local" / "share";
    }
    case kKnownFolderHome:
      return HomeFolder();
    case kKnownFolderDownloads:
      return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
    case kKnownFolderDesktop:
      return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case kKnownFolderDocuments:
      return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    default:
      return {};
  }
}

}  // namespace platform
