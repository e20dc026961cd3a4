/*
 * Tests whether a folder can be written to, and locks it against other holders. The probe creates
 * an entry with a fresh name and removes it again, so the answer comes from the file system itself
 * rather than from permission bits. The lock is an open descriptor with an flock on it: what
 * LockFolder returns must be kept open for as long as the lock is needed, and handed to
 * UnlockFolder once.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/file.h"

namespace platform {
namespace {

std::atomic<std::uint64_t> g_probe_counter{0};

constexpr int kProbeAttempts = 4;
constexpr int kRemoveAttempts = 11;
constexpr useconds_t kRemoveRetryMicroseconds = 20'000;

}  // namespace

int ProbeFolderWritable(const std::filesystem::path& folder, bool as_folder) {
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    // The shared counter gives each attempt a new name, so going round again after EEXIST doesn't
    // meet the same entry.
    const std::filesystem::path probe =
        folder / fmt::format(".vantrel-write-test-{}-{}-{}", getpid(), gettid(), g_probe_counter++);
    if (as_folder) {
      if (mkdir(probe.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return errno;
      }
      int error = 0;
      // Eleven tries with ten waits of 20 ms between them take about 200 ms at most. A folder that
      // still can't be deleted is only reported, since creating it already proved the point.
      for (int tries = 0; tries < kRemoveAttempts; ++tries) {
        if (tries > 0) usleep(kRemoveRetryMicroseconds);
        if (rmdir(probe.c_str()) == 0) {
          error = 0;
          break;
        }
        error = errno;
      }
      if (error != 0) {
        std::fprintf(stderr, "[install] could not delete the empty test folder %s: error %lu\n",
                     probe.c_str(), static_cast<unsigned long>(error));
      }
      return 0;
    }
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // The name goes at once, as a file deleted on close would.
    unlink(probe.c_str());
    close(fd);
    return 0;
  }
  return EEXIST;
}

FolderLock LockFolder(const std::filesystem::path& folder, bool* busy) {
  *busy = false;
  FileStat status;
  if (StatPath(folder, &status) != 0 || !status.is_folder) return kNoFolderLock;
  // Owner-only and never followed through a link: another user can neither open it nor
  // redirect it. The file stays in place; removing it would let two holders lock two files.
  const std::filesystem::path path = folder / kFolderLockFileName;
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFolderLock;
  int result;
  do {
    // An flock belongs to one opening of the file, so a second LockFolder in the same process is
    // refused too.
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return fd;
  *busy = errno == EWOULDBLOCK;
  close(fd);
  return kNoFolderLock;
}

void UnlockFolder(FolderLock lock) {
  if (lock == kNoFolderLock) return;
  flock(lock, LOCK_UN);
  close(lock);
}

}  // namespace platform
