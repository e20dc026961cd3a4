// Turns arbitrary record names (the 42-byte field up to its NUL) into saved games' folders:
// each is refused (empty) or one name strictly inside the save folder, never the folder
// itself nor anything outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/kernel/content_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t field = size < 42 ? size : 42;
  const char* name = reinterpret_cast<const char*>(data);
  const std::string record_name(name, strnlen(name, field));
  const std::string folder = kernel::SaveItemFolderName(record_name);
  if (folder.empty()) {
    if (!record_name.empty()) std::abort();
    return 0;
  }
  if (folder.size() != record_name.size() || folder.find('/') != std::string::npos ||
      folder.find('\\') != std::string::npos || folder.find(':') != std::string::npos ||
      folder[0] == '.') {
    std::abort();
  }
  const std::filesystem::path saves = "/data/save";
  const std::filesystem::path item = (saves / folder).lexically_normal();
  if (item.parent_path() != saves || item.filename() != folder) std::abort();
  return 0;
}
