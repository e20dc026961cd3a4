/*
 * Keeps one process-wide path and picks the root anew on each call.
 */
#include "runtime/kernel/game_files_root.h"

#include <cstdlib>
#include <utility>

namespace kernel {
namespace {

std::filesystem::path& Root() {
  static auto* root = new std::filesystem::path;  // file imports may run during exit
  return *root;
}

}  // namespace

std::filesystem::path GameFilesRoot() {
  if (!Root().empty()) return Root();
  if (const char* variable = std::getenv("DFMNW_GAME_DIR")) return variable;
  return "game/files";
}

// No lock guards the path; an empty folder brings back the environment variable or the default.
void SetGameFilesRoot(std::filesystem::path folder) { Root() = std::move(folder); }

}  // namespace kernel
