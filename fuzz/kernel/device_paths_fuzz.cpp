// Resolves arbitrary bytes as a guest path over a small fixed tree: every result lies, taken
// lexically, inside its device's folder, is read only exactly on the game files, and no path
// holding a NUL byte resolves.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "runtime/kernel/device_paths.h"
#include "runtime/kernel/game_files_root.h"
#include "runtime/paths.h"

namespace {

namespace fs = std::filesystem;

// A function-local static, built on the first call. LLVMFuzzerInitialize assigns it before
// registering RemoveTree, and exit work runs in reverse order, so the path still exists when
// RemoveTree reads it.
fs::path& Tree() {
  static fs::path tree;
  return tree;
}
fs::path& GameRoot() {
  static fs::path root;
  return root;
}

void RemoveTree() {
  // The error_code overload keeps a failed removal from throwing during exit.
  std::error_code ignored;
  fs::remove_all(Tree(), ignored);
}

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Compares text only, following no symlinks. With folder /t/game, /t/game/../hdd normalizes to
// /t/hdd, whose relative form ../hdd is refused; the folder itself gives "." and passes. An empty
// result means no relative path exists.
bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty()) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "vantrel-fuzz-paths-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
  Tree() = pattern;
  std::atexit(RemoveTree);
  GameRoot() = Tree() / "game";
  Touch(GameRoot() / "DFM" / "ZDIR.BIN");
  Touch(GameRoot() / "dfm" / "zzdata1.bin");
  Touch(GameRoot() / "readme.txt");
  // Must come before the DataFolder() calls below.
  setenv("XDG_DATA_HOME", (Tree() / "xdg").c_str(), 1);
  Touch(paths::DataFolder() / "hdd" / "saves" / "slot.bin");
  Touch(paths::DataFolder() / "cache" / "shader.bin");
  kernel::SetGameFilesRoot(GameRoot());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Bit 0 of the first byte picks the mode; the rest is the path, passed with its length because
  // no NUL ends it.
  const bool must_exist = (data[0] & 1) != 0;
  const char* path = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  const auto resolved = kernel::ResolveGuestPath(path, length, must_exist);
  if (!resolved) return 0;
  if (std::memchr(path, 0, length) != nullptr) __builtin_trap();
  const fs::path& host = resolved->host_path;
  const fs::path data_folder = paths::DataFolder();
  const bool in_game = host == GameRoot() || Inside(host, GameRoot());
  const bool in_partition = host == data_folder / "hdd" || Inside(host, data_folder / "hdd") ||
                            host == data_folder / "cache" || Inside(host, data_folder / "cache");
  // Equal flags mean both or neither: a result must belong to exactly one side.
  if (in_game == in_partition) __builtin_trap();
  if (resolved->read_only != in_game) __builtin_trap();
  return 0;
}
