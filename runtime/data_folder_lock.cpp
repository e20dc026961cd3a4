#include "runtime/data_folder_lock.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/folder.h"

namespace app {

int LockDataFolder(const std::filesystem::path& data_folder) {
  const std::filesystem::path logs = data_folder / "logs";
  std::error_code ignored;
  // A folder that can't be made makes the lock fail below, which the run survives.
  std::filesystem::create_directories(logs, ignored);
  bool busy = false;
  const platform::FolderLock lock = platform::LockFolder(logs, &busy);
  if (lock != platform::kNoFolderLock) return kLockHeld;  // kept open until the process ends
  return busy ? kLockBusy : kLockFailed;
}

AlreadyRunningNoticeTexts AlreadyRunningNotice(std::string_view display_name) {
  AlreadyRunningNoticeTexts notice;
  notice.title = fmt::format("{} is already running", display_name);
  notice.lines.push_back(fmt::format(
      "Another copy of {} is open. Two copies would share the GPU, so both would play slowly, "
      "and they would have the same saves open.",
      display_name));
  notice.lines.push_back(
      "Switch to the copy that's open, or close it, then start the game again. On a Steam Deck, "
      "press the Steam button: the game that's running is at the top.");
  return notice;
}

}  // namespace app
