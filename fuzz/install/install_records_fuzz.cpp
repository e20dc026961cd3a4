// The two small records the installer reads back from the disk under libFuzzer: the install
// marker's version line and a stored folder path (the game-location record). The first byte
// picks the reader and, for paths, whether a portable root is set. A stored path must come
// back absolute and normal, and a relative one only inside the portable root.
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/install/path_rules.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 3 == 0) {
    if (const std::optional<std::string> version = install::MarkerVersion(text)) {
      assert(version->find('\n') == std::string::npos);
      assert(text.find(*version) != std::string_view::npos);
    }
    return 0;
  }
  paths::PortablePaths portable;
  if (data[0] % 3 == 2) portable = paths::MakePortablePaths("/opt/vantrel", true);
  if (const std::optional<std::filesystem::path> folder = paths::ParseStoredPath(text, portable)) {
    assert(folder->is_absolute());
    assert(*folder == install::NormalFolderPath(*folder));
    const std::filesystem::path stored(std::string(text.substr(0, text.find_last_not_of("\r\n") + 1)));
    if (!stored.is_absolute()) assert(install::IsInsideOrSame(*folder, portable.root));
  }
  return 0;
}
