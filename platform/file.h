#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// POSIX-like file operations over UTF-8 paths. Unless said otherwise they return 0 (or their
// result) on success and -1 with errno set on failure. Flags and modes are Linux's own
// (O_RDONLY, O_CREAT, S_IWUSR, ...); pass O_CLOEXEC to keep a descriptor from child programs.

// Ask for sequential reading ahead (posix_fadvise); taken out of the flags before the open.
inline constexpr int kOpenSequential = 0x40000000;

// Status of a file or folder; volume_serial and file_index together name it on the machine.
struct FileStat {
  std::uint64_t size = 0;  // 0 for a folder
  bool is_folder = false;
  bool is_regular = false;
  std::int64_t write_time_seconds = 0;  // last write, since 1970-01-01 UTC
  std::int64_t write_time_nanoseconds = 0;
  std::uint64_t volume_serial = 0;  // the device number
  std::uint64_t file_index = 0;     // the inode number
};

// Opens a file; a folder is refused with EISDIR (EEXIST when O_CREAT and O_EXCL are both given).
int Open(const std::filesystem::path& path, int flags, int mode);

// fopen with a C stream mode ("rb", "wb", ...), at most 15 characters; null on failure.
std::FILE* OpenStream(const std::filesystem::path& path, const char* mode);

// Positioned transfers: the descriptor's file position is neither used nor moved (except that
// Linux appends every write to a descriptor opened with O_APPEND, whatever the offset). At most
// 0x40000000 bytes (1 GiB) move in one call; Read gives 0 at or past the end of the file.
inline constexpr std::size_t kMaxTransfer = 0x40000000;
std::int64_t Read(int fd, void* buffer, std::size_t length, std::int64_t offset);
std::int64_t Write(int fd, const void* buffer, std::size_t length, std::int64_t offset);

// Sets the file's end at size bytes, shortening or extending it.
int SetFileInformation(int fd, std::uint64_t size);

int StatDescriptor(int fd, FileStat* status);
// Symbolic links are followed.
int StatPath(const std::filesystem::path& path, FileStat* status);

// Moves from over to, replacing an existing file. Returns 0 or the errno value itself.
int Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file (not a folder).
int Remove(const std::filesystem::path& path);

// Makes a file, or a folder's entries (after a file was renamed into it), durable on disk.
int FlushFile(const std::filesystem::path& path);

// Writes `bytes` to "<path>.tmp" and moves it over path, so a reader sees the file appear whole
// and a failed write (a full disk, a file size limit) leaves the earlier file as it was. Every
// write and the close are checked; on failure the partial file is removed. Returns 0 or the
// errno value of the failure. `opened`, when given, tells whether the temporary file could be
// opened at all (a missing folder can't be).
int WriteFileWhole(const std::filesystem::path& path, std::string_view bytes, bool* opened = nullptr);

// Bytes free to the calling user on the volume that holds path; none when it can't be told.
std::optional<std::uint64_t> FreeSpace(const std::filesystem::path& path);

}  // namespace platform
