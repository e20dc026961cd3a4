/*
 * Lists the mounted block devices, one entry for each device, sorted by mount point. The mount
 * table is first cut down to the mounts still visible, then filtered by source and type, and the
 * remaining ones are completed from statvfs, the by-label links and sysfs. A mount that fails a
 * check is left out without failing the list, and a missing label or removable flag has a
 * fallback.
 */
#include "platform/folder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/mount_table.h"

namespace platform {
namespace {

std::string ReadWholeFile(const std::filesystem::path& path) {
  // A file that can't be opened gives an empty string, which DeviceRemovable takes as "no flag
  // here".
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsUnder(const std::string& path, std::string_view folder) {
  // The added slash keeps whole folder names apart: "/boot/efi" is under "/boot", "/bootstrap"
  // isn't.
  return path == folder || StartsWith(path, std::string(folder) + "/");
}

// Mounts that hold the system's own start-up files or packaged images, never player files.
bool IsSystemInternal(const MountEntry& entry) {
  return entry.type == "squashfs" || IsUnder(entry.mount_point, "/boot") ||
         IsUnder(entry.mount_point, "/efi") || IsUnder(entry.mount_point, "/snap");
}

std::string DeviceLabel(dev_t device) {
  std::error_code error;
  // With the error code given, a missing folder makes an empty loop instead of an exception.
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
    struct stat target {};
    // stat follows the link to the device node, so devices are matched by number, whatever name
    // the mount table uses.
    if (stat(link.path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) &&
        target.st_rdev == device) {
      return DecodeDeviceLabel(link.path().filename().string());
    }
  }
  return {};
}

// The kernel's removable flag of the device, or of the disk that holds the partition.
bool DeviceRemovable(dev_t device) {
  const std::filesystem::path block = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                                      std::to_string(minor(device));
  std::error_code error;
  // The entry, such as 8:1, is a link. It must be resolved first, because only in the real path is
  // a partition's parent folder its disk.
  const std::filesystem::path resolved = std::filesystem::canonical(block, error);
  if (error) return false;
  for (const std::filesystem::path& folder : {resolved, resolved.parent_path()}) {
    const std::string flag = ReadWholeFile(folder / "removable");
    if (!flag.empty()) return flag[0] == '1';
  }
  return false;
}

}  // namespace

std::vector<DriveInfo> ListDrives() {
  std::vector<MountEntry> entries = ReadMountTable();

  // A later mount on the same point hides the earlier one.
  std::vector<MountEntry> visible;
  // Walked from the end, so the latest mount on a point is met first and kept. The reversal
  // afterwards restores the table's order, which decides which mount of a device wins below.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const bool hidden = std::any_of(visible.begin(), visible.end(), [&](const MountEntry& seen) {
      return seen.mount_point == entry->mount_point;
    });
    if (!hidden) visible.push_back(*entry);
  }
  std::reverse(visible.begin(), visible.end());

  std::vector<DriveInfo> drives;
  std::vector<dev_t> devices;
  for (const MountEntry& entry : visible) {
    // Leaves out mounts without a device path, such as proc and tmpfs.
    if (!StartsWith(entry.source, "/dev/") || IsSystemInternal(entry)) continue;
    struct stat source {};
    struct stat point {};
    struct statvfs volume {};
    if (stat(entry.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode)) continue;
    if (stat(entry.mount_point.c_str(), &point) != 0 || !S_ISDIR(point.st_mode)) continue;
    if (statvfs(entry.mount_point.c_str(), &volume) != 0) continue;
    // One entry per device: bind mounts and subvolumes show the same volume again.
    if (std::find(devices.begin(), devices.end(), source.st_rdev) != devices.end()) continue;
    // Noted only after every check has passed, so a mount that was skipped doesn't block a later
    // one of the same device.
    devices.push_back(source.st_rdev);

    DriveInfo drive;
    drive.root = entry.mount_point;
    drive.label = DeviceLabel(source.st_rdev);
    if (drive.label.empty()) drive.label = entry.mount_point;
    // External disks often report themselves as not removable, so the usual mount folders for such
    // media count as well.
    drive.removable = DeviceRemovable(source.st_rdev) || IsUnder(entry.mount_point, "/media") ||
                      IsUnder(entry.mount_point, "/run/media");
    drive.read_only = (volume.f_flag & ST_RDONLY) != 0;
    drive.system_drive = entry.mount_point == "/";
    drives.push_back(std::move(drive));
  }
  std::sort(drives.begin(), drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.root < b.root; });
  return drives;
}

bool FileAttributes(const std::filesystem::path&) { return false; }

}  // namespace platform
