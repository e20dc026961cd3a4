/*
 * Replaces a file by writing a temporary beside it and renaming that into place. WriteAtomically
 * first finds the real destination through any symbolic links, makes its folder and clears old
 * temporaries. The new text is then written, synced and closed before the rename, so the final
 * name isn't given to a file whose data is still on its way to disk. Errors come back as text for
 * the user, and an empty string means success.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/file.h"
#include "settings/save.h"
#include "settings/write_target.h"

namespace settings {
namespace fs = std::filesystem;
namespace {

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes "<name>.tmp", and "<name>.<digits>.tmp" once it is a minute old: temporaries of
// saves that a crash or a kill cut short. Younger ones may belong to a save still running.
void RemoveStaleTemporaries(const fs::path& folder, const std::string& name) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  DIR* dir = ::opendir(where.c_str());
  if (dir == nullptr) return;
  const std::string plain = name + ".tmp";
  const std::string prefix = name + ".";
  time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    bool remove = entry_name == plain;
    // The size test keeps the subtraction below from wrapping: for the name "a", the entry "a.tmp"
    // matches both the prefix "a." and the suffix ".tmp", yet is one character shorter than the
    // two together.
    if (!remove && entry_name.size() > prefix.size() + 4 && entry_name.starts_with(prefix) &&
        entry_name.ends_with(".tmp")) {
      const std::string_view middle =
          entry_name.substr(prefix.size(), entry_name.size() - prefix.size() - 4);
      struct stat info {};
      // The age is that of the entry itself, not of a file it links to.
      remove = IsDigits(middle) && ::fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               now - info.st_mtim.tv_sec >= 60;
    }
    if (remove && ::unlinkat(dirfd(dir), entry->d_name, 0) == 0) {
      fmt::print(stderr, "[settings] removed {}, left by a save that didn't finish\n", entry_name);
    }
  }
  ::closedir(dir);
}

int WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const int64_t n = platform::Write(fd, text.data() + done, text.size() - done,
                                      static_cast<int64_t>(done));
    // An interrupted write is tried again from the same offset. A write of 0 bytes counts as an
    // I/O error, or the loop would never end.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

fs::path WriteTarget(const fs::path& path) {
  fs::path target = path;
  // The bound ends a loop of links, which would otherwise be followed forever.
  for (int i = 0; i < 8; ++i) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char link[4096];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
    if (n <= 0) break;
    const fs::path link_text(std::string(link, static_cast<std::size_t>(n)));
    // A relative link counts from the folder that holds it: /a/link naming b/c leads to /a/b/c.
    target = link_text.is_absolute() ? link_text : target.parent_path() / link_text;
  }
  struct stat info {};
  // If links remain after the eighth step, the target is still a link and so not a regular file;
  // the original path is returned. A target that doesn't exist fails lstat and is kept, so the
  // write creates it.
  if (target != path && ::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return path;
  }
  return target;
}

std::string WriteAtomically(const fs::path& path, std::string_view text) {
  const fs::path target = WriteTarget(path);
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fmt::format("can't create {}: {}", folder.string(), error.message());
  }
  RemoveStaleTemporaries(folder, target.filename().string());

  fs::path temporary = target;
  temporary += fmt::format(".{}.tmp", ::getpid());
  // O_EXCL refuses a name that is taken, so the text never goes into an existing file. A leftover
  // with this process id is removed and the open tried once more.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = platform::Open(temporary, flags, 0644);
  if (fd < 0 && errno == EEXIST) {
    platform::Remove(temporary);
    fd = platform::Open(temporary, flags, 0644);
  }
  if (fd < 0) return fmt::format("can't write {}: {}", target.string(), std::strerror(errno));

  int error = WriteAll(fd, text);
  // The first error is the one reported; the descriptor is closed in either case.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    platform::Remove(temporary);
    return fmt::format("can't write {}: {}", target.string(), std::strerror(error));
  }
  error = platform::Rename(temporary, target);
  if (error != 0) {
    platform::Remove(temporary);
    return fmt::format("can't replace {}: {}", target.string(), std::strerror(error));
  }
  // The file's fsync doesn't cover the folder entry that the rename changed, so the folder is
  // flushed as well.
  platform::FlushFile(folder.empty() ? fs::path(".") : folder);
  return {};
}

}  // namespace settings
