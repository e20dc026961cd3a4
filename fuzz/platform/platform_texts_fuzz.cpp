// Feeds arbitrary text to the mount-table, user-dirs and os-release parsers: any result will
// do, as long as nothing reads out of bounds or hangs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/mount_table.h"
#include "platform/os_release.h"
#include "platform/user_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const platform::MountEntry& entry : platform::ParseMountTable(text)) {
    (void)platform::DecodeDeviceLabel(entry.source);
  }
  (void)platform::DecodeDeviceLabel(text);
  (void)platform::UserDirFromText(text, "XDG_DESKTOP_DIR", "/home/player");
  (void)platform::UserDirFromText(text, "XDG_DOWNLOAD_DIR", "/home/player");
  (void)platform::OsReleaseValue(text, "ID");
  return 0;
}
