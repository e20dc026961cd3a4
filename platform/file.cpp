/*
 * Wraps the Linux file calls in functions that report through errno. Open, Read and Write start
 * again when a signal interrupts the call, and the transfers take their offset as an argument, so
 * calls here share no state beyond the descriptor. WriteFileWhole builds on Rename: it fills a
 * temporary file beside the target, closes it, and only then moves it over. Durability is a
 * separate step: FlushFile on the file, then on its folder.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

void FillStat(const struct stat& info, FileStat* status) {
  status->is_folder = S_ISDIR(info.st_mode);
  status->is_regular = S_ISREG(info.st_mode);
  status->size = status->is_folder ? 0 : static_cast<std::uint64_t>(info.st_size);
  status->write_time_seconds = info.st_mtim.tv_sec;
  status->write_time_nanoseconds = info.st_mtim.tv_nsec;
  status->volume_serial = info.st_dev;
  status->file_index = info.st_ino;
}

}  // namespace

int Open(const std::filesystem::path& path, int flags, int mode) {
  const bool sequential = (flags & kOpenSequential) != 0;
  flags &= ~kOpenSequential;
  int fd;
  do {
    fd = open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Linux opens a folder for reading; this layer hands out descriptors of files only.
  struct stat info {};
  // The check is made on the open descriptor, so the path can't change to name something else
  // between check and use.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    // Set after close, which may change errno itself.
    errno = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) ? EEXIST : EISDIR;
    return -1;
  }
  if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

std::FILE* OpenStream(const std::filesystem::path& path, const char* mode) {
  if (mode == nullptr || std::strlen(mode) > 15) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(path.c_str(), mode);
}

std::int64_t Read(int fd, void* buffer, std::size_t length, std::int64_t offset) {
  // A longer request is cut, not refused, so callers must loop on the returned count: 0x50000000
  // bytes leave at least 0x10000000 for a second call at offset plus count.
  if (length > kMaxTransfer) length = kMaxTransfer;
  ssize_t got;
  do {
    got = pread(fd, buffer, length, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t Write(int fd, const void* buffer, std::size_t length, std::int64_t offset) {
  if (length > kMaxTransfer) length = kMaxTransfer;
  ssize_t put;
  do {
    put = pwrite(fd, buffer, length, offset);
  } while (put < 0 && errno == EINTR);
  return put;
}

int SetFileInformation(int fd, std::uint64_t size) {
  // off_t is signed, so a larger size would turn negative in the cast below.
  if (size > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int StatDescriptor(int fd, FileStat* status) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return -1;
  FillStat(info, status);
  return 0;
}

int StatPath(const std::filesystem::path& path, FileStat* status) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  FillStat(info, status);
  return 0;
}

int Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Remove(const std::filesystem::path& path) { return unlink(path.c_str()) == 0 ? 0 : -1; }

int FlushFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = fsync(fd);
  // close may overwrite the errno that fsync left for the caller.
  const int saved = errno;
  close(fd);
  errno = saved;
  return result == 0 ? 0 : -1;
}

int WriteFileWhole(const std::filesystem::path& path, std::string_view bytes, bool* opened) {
  std::filesystem::path temporary = path;
  // Staying in the target's folder keeps the rename on one file system, where it can replace the
  // target in one step.
  temporary += ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (opened != nullptr) *opened = file != nullptr;
  if (file == nullptr) return errno;
  int error = 0;
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno ? errno : EIO;
  errno = 0;
  // fclose writes out what stdio still buffers, so a full disk may show only here. It runs even
  // after a failed write, and the first error is kept; EIO stands in when errno stayed 0.
  if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
  if (error == 0) error = Rename(temporary, path);
  if (error != 0) unlink(temporary.c_str());
  return error;
}

std::optional<std::uint64_t> FreeSpace(const std::filesystem::path& path) {
  struct statvfs volume {};
  if (statvfs(path.c_str(), &volume) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 are 4096000 bytes.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace platform
