// One copy of the program per data folder: the lock on the data folder's "logs" folder and
// the notice a second copy shows before it closes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr int kLockHeld = 0;       // this process holds the lock
inline constexpr int kLockBusy = 1;       // another process holds it
inline constexpr int kLockFailed = 2;     // it couldn't be taken for another reason

// Takes the lock on data_folder / "logs" (made first, with its parents) and keeps it until
// the process ends. Returns kLockHeld, kLockBusy or kLockFailed.
int LockDataFolder(const std::filesystem::path& data_folder);

struct AlreadyRunningNoticeTexts {
  std::string title;
  std::vector<std::string> lines;
};

// The notice of a copy that finds another one running, worded with the display name.
AlreadyRunningNoticeTexts AlreadyRunningNotice(std::string_view display_name);

}  // namespace app
