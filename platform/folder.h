#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Makes and removes the entry ".vantrel-write-test-{pid}-{tid}-{n}" in the folder: a folder
// when as_folder, else a file. Returns 0 when it could be made, else the errno value.
int ProbeFolderWritable(const std::filesystem::path& folder, bool as_folder);

// A lock that keeps other processes off a folder: an flock on the owner-only file
// kFolderLockFileName in it, opened close-on-exec so that programs started by the holder
// don't keep it. The system frees it when the holder ends, by whatever road.
using FolderLock = int;
inline constexpr FolderLock kNoFolderLock = -1;
inline constexpr const char* kFolderLockFileName = ".vantrel-lock";

// Takes the folder's lock without waiting. On failure returns kNoFolderLock with busy set only
// when another process holds the lock; a folder that is missing, not a folder, read-only or
// otherwise unusable for the lock gives busy false.
FolderLock LockFolder(const std::filesystem::path& folder, bool* busy);

// Releases a lock from LockFolder; nothing for kNoFolderLock.
void UnlockFolder(FolderLock lock);

// An environment variable's folder when its value is an absolute path; empty when it is
// unset, empty or relative (the XDG rules ignore a relative folder).
std::filesystem::path AbsolutePathFromEnvironment(const char* name);

// Known folders of the current user, not checked to exist; empty when there is none.
inline constexpr int kKnownFolderLocalData = 0;  // XDG_DATA_HOME, else ~/.local/share
inline constexpr int kKnownFolderHome = 1;       // $HOME, else the password database's
inline constexpr int kKnownFolderDownloads = 2;  // XDG_DOWNLOAD_DIR, else ~/Downloads
inline constexpr int kKnownFolderDesktop = 3;    // XDG_DESKTOP_DIR, else ~/Desktop
inline constexpr int kKnownFolderDocuments = 4;  // XDG_DOCUMENTS_DIR, else ~/Documents
std::filesystem::path KnownFolder(int index);

// A mounted volume that can hold the player's files.
struct DriveInfo {
  std::filesystem::path root;  // the mount point
  std::string label;           // the file system's label, or the mount point when it has none
  bool removable = false;
  bool read_only = false;
  bool system_drive = false;   // mounted at /
};

// Volumes on block devices from the mount table, one per device, in mount-point order.
std::vector<DriveInfo> ListDrives();

// Whether the file's data is not held locally (a cloud placeholder). Linux file systems have
// no such mark, so this is always false.
bool FileAttributes(const std::filesystem::path& path);

}  // namespace platform
