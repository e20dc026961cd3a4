/*
 * Finds, reads and replaces the small text record that says where the game lies. Reading and
 * writing both go by the portable root, so a path stored relative to it can be resolved again.
 * Having no record stands for the default folder, which is why recording that folder deletes the
 * file.
 */
#include "runtime/install/game_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/file.h"
#include "runtime/install/copy.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"

namespace install {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kRecordReadLimit = 4095;

}  // namespace

fs::path GameLocationFile() { return paths::DataFolder() / "game-location"; }

std::optional<fs::path> ReadStoredPathFile(const fs::path& file, const fs::path& portable_root) {
  const std::optional<std::string> text = ReadRegularFileHead(file, kRecordReadLimit);
  if (!text) return std::nullopt;
  paths::PortablePaths portable;
  portable.root = portable_root;
  return paths::ParseStoredPath(*text, portable);
}

std::optional<fs::path> ReadGameLocation() {
  return ReadStoredPathFile(GameLocationFile(), paths::PortableRecord().root);
}

bool RecordGameLocation(const fs::path& folder) {
  const fs::path comparable = ComparablePathOrEmpty(folder);
  if (SamePath(comparable, DefaultGameFolder())) {
    std::error_code error;
    // Removing a file that isn't there sets no error, so choosing the default folder twice
    // succeeds both times.
    fs::remove(GameLocationFile(), error);
    return !error;
  }
  return WriteRecordFile(GameLocationFile(),
                         paths::StoredPathText(comparable, paths::PortableRecord()));
}

bool WriteRecordFile(const fs::path& file, const std::string& text) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);  // a failure shows in the open below
  const fs::path temporary = file.string() + ".tmp";
  const int fd = platform::Open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string line = text + "\n";
  bool written = WriteAll(fd, line.data(), line.size(), 0) == 0;
  // The call stands before "&& written" so that fsync and close run even after a failed write; the
  // other order would leak the descriptor.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || platform::Rename(temporary, file) != 0) return false;
  // Flushes the folder too, since the rename changes its entry and not the file's data. The result
  // isn't checked.
  platform::FlushFile(file.parent_path());
  return true;
}

}  // namespace install
