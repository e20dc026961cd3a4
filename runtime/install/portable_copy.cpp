/*
 * Carries out the steps a portable-mode switch is built from: finding the data folder's game,
 * building a copy in a separate folder, and reporting what was copied. ClearUnfinishedCopy has to
 * come before StartUnfinishedCopy, whose mkdir refuses an existing folder; CopyDataTree then fills
 * that folder, skipping the game folders FindDataFolderGame listed. The marker file written first
 * lets a later run recognise a copy left half done. When CopyDataTree fails it leaves what it has
 * copied in place, for DropUnfinishedCopy to delete.
 */
#include "runtime/install/portable_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/folder.h"
#include "runtime/install/find_install.h"
#include "runtime/install/game_location.h"
#include "runtime/install/path_rules.h"

namespace install {

namespace fs = std::filesystem;

namespace {

// The entry's own status (links not followed); errno value in *error, 0 when there.
bool LookWithoutFollowing(const fs::path& path, struct stat* info, int* error) {
  *error = ::lstat(path.c_str(), info) == 0 ? 0 : errno;
  return *error == 0;
}

// Extends the last component instead of adding a child: /d/game with ".partial" gives its sibling
// /d/game.partial.
fs::path WithSuffix(const fs::path& path, const char* suffix) {
  return fs::path(path.string() + suffix);
}

// A folder that isn't empty goes with everything in it.
void DeleteFolder(const fs::path& folder, std::error_code& error) {
  // An empty folder is settled by rmdir alone. Only "not empty", which may be reported as either
  // of two errno values, goes on to remove_all; any other failure, a missing folder included, is
  // handed back in error.
  error.clear();
  if (::rmdir(folder.c_str()) == 0) return;
  const int first = errno;
  if (first != ENOTEMPTY && first != EEXIST) {
    error.assign(first, std::generic_category());
    return;
  }
  fs::remove_all(folder, error);
}

// What a data copy never carries over at any level: the folder locks of the program's
// copies, which belong to the folder they are in.
bool IsLockFile(const std::string& name) { return name == platform::kFolderLockFileName; }

// Skipped only directly under the data folder; an entry with one of these names deeper down is
// copied.
bool IsLeftOutAtTop(const std::string& name) {
  return name == "game-location" || name == "game-location.tmp" || name == ".write-check";
}

}  // namespace

// The recorded location wins when both places hold a current install. It becomes stale_location
// only when neither does, so game and stale_location are never both set.
DataFolderGame FindDataFolderGame(const fs::path& data_folder, const paths::PortablePaths& portable,
                                  const Manifest& manifest) {
  DataFolderGame found;
  const fs::path default_folder = data_folder / "game";
  const std::optional<fs::path> recorded =
      ReadStoredPathFile(data_folder / "game-location", portable.root);
  if (recorded && IsCurrentInstall(*recorded, true, &manifest)) {
    found.game = *recorded;
  } else if (IsCurrentInstall(default_folder, true, &manifest)) {
    found.game = default_folder;
  } else if (recorded) {
    found.stale_location = *recorded;
  }
  // Both places are listed whether or not they passed the check, so a broken or half-made game
  // isn't copied as data. With data folder /d, /mnt/g recorded and no links, the list is /d/game,
  // /d/game.partial, /d/game.previous and the same three forms of /mnt/g.
  std::vector<fs::path> folders = {default_folder};
  if (recorded) folders.push_back(*recorded);
  for (const fs::path& folder : folders) {
    const fs::path comparable = ComparablePathOrEmpty(folder);
    found.game_folders.push_back(comparable);
    found.game_folders.push_back(WithSuffix(comparable, ".partial"));
    found.game_folders.push_back(WithSuffix(comparable, ".previous"));
  }
  return found;
}

void ClearUnfinishedCopy(Result* result, const fs::path& folder, Messages* messages) {
  *result = Result();
  struct stat info {};
  int error = 0;
  // Nothing there is the normal case: success, with no message.
  if (!LookWithoutFollowing(folder, &info, &error) && IsNotThere(error)) return;
  struct stat marker {};
  int marker_error = 0;
  // Deleting needs a real folder with the marker in it, and the marker must be neither a folder
  // nor a link. A link in the folder's own place fails S_ISDIR because lstat doesn't follow it. A
  // status error other than "not there" also ends in refusal.
  const bool ours = error == 0 && S_ISDIR(info.st_mode) &&
                    LookWithoutFollowing(folder / kUnfinishedCopyMarker, &marker, &marker_error) &&
                    !S_ISDIR(marker.st_mode) && !S_ISLNK(marker.st_mode);
  if (!ours) {
    *result = Result(ResultKind::destination_not_empty,
                     fmt::format("{} is in the way, and it isn't an unfinished copy of Vantrel's. "
                                 "Move it or delete it, then try again.",
                                 folder.string()),
                     folder.string());
    return;
  }
  std::error_code failed;
  DeleteFolder(folder, failed);
  if (failed) {
    *result = Result(ResultKind::write_error,
                     fmt::format("Couldn't delete {}, an unfinished copy from an earlier attempt "
                                 "({}). Delete it, then try again.",
                                 folder.string(), failed.message()),
                     folder.string());
    return;
  }
  messages->push_back(
      fmt::format("Deleted {}, an unfinished copy from an earlier attempt.", folder.string()));
}

void StartUnfinishedCopy(Result* result, const fs::path& folder) {
  *result = Result();
  const fs::path parent = folder.parent_path();
  // Errors are left to the mkdir below: it fails too when the parent is still missing, and its
  // errno goes into the message.
  std::error_code ignored;
  fs::create_directories(parent, ignored);
  auto refuse = [&](const std::string& why) {
    *result = Result(ResultKind::destination_not_writable,
                     fmt::format("Vantrel can't write to {} ({}): nothing was copied.",
                                 parent.string(), why),
                     folder.string());
  };
  // Unlike create_directories, mkdir fails on a folder that already exists, so the copy never
  // starts inside someone else's folder.
  if (::mkdir(folder.c_str(), 0777) != 0) return refuse(std::strerror(errno));
  std::FILE* marker = std::fopen((folder / kUnfinishedCopyMarker).c_str(), "wb");
  if (marker == nullptr) return refuse(std::strerror(errno != 0 ? errno : EIO));
  const std::size_t length = std::strlen(kUnfinishedCopyMarkerText);
  // Buffered text may reach the file only in fclose, so both calls are checked, with errno zeroed
  // before each. A failed write's error is the one reported, and EIO stands in when errno was left
  // at 0.
  errno = 0;
  const bool written = std::fwrite(kUnfinishedCopyMarkerText, 1, length, marker) == length;
  const int write_error = errno;
  errno = 0;
  const bool closed = std::fclose(marker) == 0;
  const int error = !written ? write_error : errno;
  if (!written || !closed) refuse(std::strerror(error != 0 ? error : EIO));
}

// Works depth first and stops at the first failure. Pass from in comparable form: its entries are
// matched by text against game_folders, which hold comparable forms.
void CopyDataTree(Result* result, const fs::path& from, const fs::path& to,
                  const std::vector<fs::path>& game_folders, CopyStats* stats, bool top_level) {
  *result = Result();
  auto read_failure = [&](const std::error_code& error) {
    *result = Result(ResultKind::read_error,
                     fmt::format("Couldn't read {} ({}): nothing was changed.", from.string(),
                                 error.message()),
                     from.string());
  };
  std::error_code error;
  fs::directory_iterator it(from, error);
  if (error) return read_failure(error);
  // A failed increment turns the iterator into the end iterator, so an error in mid-listing just
  // ends the loop and is picked up by the check after it.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    if (IsLockFile(name) || (top_level && IsLeftOutAtTop(name))) continue;
    bool in_game = false;
    const fs::path lexical = NormalFolderPath(entry);
    for (const fs::path& game : game_folders) in_game = in_game || IsInsideOrSame(lexical, game);
    if (in_game) continue;

    struct stat info {};
    int look_error = 0;
    const fs::path target = to / entry.filename();
    LookWithoutFollowing(entry, &info, &look_error);
    if (look_error == 0 && S_ISREG(info.st_mode)) {
      std::error_code copy_error;
      // With copy_options::none an existing target is an error, which keeps the copy from
      // replacing a file.
      if (!fs::copy_file(entry, target, fs::copy_options::none, copy_error)) {
        *result = Result(ResultKind::write_error,
                         fmt::format("Couldn't copy {} to {} ({}): nothing was changed.",
                                     entry.string(), target.string(), copy_error.message()),
                         entry.string());
        return;
      }
      stats->files += 1;
      // A size that can't be read is left out of bytes; the file itself is still counted.
      std::error_code size_error;
      const std::uintmax_t size = fs::file_size(target, size_error);
      if (!size_error) stats->bytes += size;
    } else if (look_error == 0 && S_ISDIR(info.st_mode)) {
      if (::mkdir(target.c_str(), 0777) != 0) {
        *result = Result(ResultKind::write_error,
                         fmt::format("Couldn't make {} ({}): nothing was changed.", target.string(),
                                     std::strerror(errno)),
                         target.string());
        return;
      }
      CopyDataTree(result, entry, target, game_folders, stats, false);
      if (!result->ok()) return;
    } else {
      // Links, special files and entries whose status can't be read are noted and passed over;
      // they don't fail the copy.
      stats->not_copied.push_back(entry.string());
      continue;
    }
    // Comes after the recursion because adding entries to a folder changes its modification time.
    // A time that can't be read or set is ignored.
    std::error_code time_error;
    const fs::file_time_type when = fs::last_write_time(entry, time_error);
    if (!time_error) fs::last_write_time(target, when, time_error);
  }
  if (error) read_failure(error);
}

// Taking failure by value lets a caller pass *result and assign the answer back to it in the same
// statement.
Result DropUnfinishedCopy(const fs::path& folder, Result failure) {
  std::error_code ignored;
  DeleteFolder(folder, ignored);
  return failure;
}

// Writes and syncs a ".tmp" sibling first, then renames it, so the marker's own name never shows a
// partly written file.
bool WritePortableMarker(const fs::path& marker) {
  const fs::path temporary = WithSuffix(marker, ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::size_t length = std::strlen(kPortableMarkerText);
  bool ok = ::write(fd, kPortableMarkerText, length) == static_cast<ssize_t>(length);
  // The calls stand to the left of && so that fsync and close run even after a failed write, and
  // an earlier failure still sticks in ok.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), marker.c_str()) != 0) return false;
  // The rename itself reaches the disk with its folder.
  const int folder = ::open(marker.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the marker is in place, so failing to open or sync its folder doesn't change the
  // answer.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

void DescribeDataCopy(const CopyStats& stats, const fs::path& from, const fs::path& to,
                      Messages* messages) {
  if (stats.files != 0) {
    messages->push_back(fmt::format("Copied settings, saves and logs ({} files, {}) from {} to {}.",
                                    stats.files, FormatSize(stats.bytes), from.string(),
                                    to.string()));
  } else {
    messages->push_back(fmt::format("{} holds no settings, saves or logs: nothing of them to copy.",
                                    from.string()));
  }
  // Listed even when no file was copied, so the player learns of skipped links in either case.
  for (const std::string& path : stats.not_copied) {
    messages->push_back(fmt::format("Not copied (a link or a special file): {}", path));
  }
}

bool IsAbsentOrEmptyFolder(const fs::path& path) {
  struct stat info {};
  int error = 0;
  // A link to an empty folder gives false, since lstat sees the link itself. So does any status or
  // listing error other than absence: what can't be examined counts as occupied.
  if (!LookWithoutFollowing(path, &info, &error)) return IsNotThere(error);
  if (!S_ISDIR(info.st_mode)) return false;
  std::error_code list_error;
  fs::directory_iterator it(path, list_error);
  return !list_error && it == fs::directory_iterator();
}

DataFolderHold::~DataFolderHold() {
  for (const int lock : locks_) platform::UnlockFolder(lock);
}

// One object can take several folders in turn. Each lock gained is kept in locks_ until the
// destructor frees it, also when a later Take is refused.
bool DataFolderHold::Take(Result* result, const fs::path& data_folder) {
  const fs::path logs = data_folder / "logs";
  std::error_code error;
  if (!fs::is_directory(logs, error)) return true;
  bool busy = false;
  const platform::FolderLock lock = platform::LockFolder(logs, &busy);
  if (lock != platform::kNoFolderLock) {
    locks_.push_back(lock);
    return true;
  }
  if (!busy) return true;  // a lock that can't be made guards nothing to wait for
  *result = Result(ResultKind::destination_not_writable,
                   fmt::format("{} is in use by a running copy of Vantrel. Close it, then try "
                               "again: nothing was copied.",
                               data_folder.string()),
                   data_folder.string());
  return false;
}

}  // namespace install
