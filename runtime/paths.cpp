/*
 * Decides where the program keeps its data, caches and logs, and turns folder paths into stored
 * text and back. Portable looks for the marker file, builds the portable paths and puts them in
 * one process-wide record, which DataFolder and CachesFolder read at each call; an empty root
 * there sends them to the per-user folders. Portable must therefore run first, or folders asked
 * for earlier come out per-user. StoredPathText writes paths below the portable root relative to
 * it, and ParseStoredPath joins them to the root again, so such text still holds after the
 * program's folder moves.
 */
#include "runtime/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/folder.h"

namespace paths {
namespace fs = std::filesystem;
namespace {

std::mutex g_record_mutex;
std::unique_ptr<PortablePaths> g_record;

// The lock covers creating the object only; callers use the reference after its release, so
// Portable has to finish before other threads read the record.
PortablePaths& Record() {
  std::lock_guard lock(g_record_mutex);
  if (!g_record) g_record = std::make_unique<PortablePaths>();
  return *g_record;
}

}  // namespace

bool HasPortableMarker(const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  const fs::file_status status = fs::status(folder / kPortableMarker, error);
  // A folder with the marker's name doesn't count, and a status that can't be read means no
  // marker.
  return !error && fs::exists(status) && !fs::is_directory(status);
}

// Drops the empty last component that a trailing slash leaves: /opt/x/../game/ becomes /opt/game/,
// then /opt/game. A bare / has no relative part, so the loop leaves it alone.
fs::path NormalizeFolder(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  while (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

PortablePaths MakePortablePaths(const fs::path& folder, bool marker_present) {
  PortablePaths result;
  if (!marker_present || !folder.is_absolute()) return result;
  result.root = NormalizeFolder(folder);
  result.data = result.root / "data";
  result.cache = result.root / "cache";
  return result;
}

const PortablePaths& Portable(const fs::path& program_folder) {
  PortablePaths decided = MakePortablePaths(program_folder, HasPortableMarker(program_folder));
  PortablePaths& record = Record();
  record = std::move(decided);
  return record;
}

const PortablePaths& PortableRecord() { return Record(); }

int TestWritable(const PortablePaths& portable) {
  if (portable.root.empty()) return 0;
  std::error_code error;
  fs::create_directories(portable.data, error);
  if (error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? error.value()
               : EIO;
  }
  const fs::path probe = portable.data / ".write-check";
  // Cleared so that a failed open which sets no errno gives EACCES instead of some older error.
  errno = 0;
  FILE* file = std::fopen(probe.c_str(), "wb");
  if (file == nullptr) return errno != 0 ? errno : EACCES;
  const bool wrote = std::fputc('1', file) != EOF;
  int kept = wrote ? 0 : errno;
  // Closing flushes the buffered byte, so a full disk may show only here. A failed write's errno
  // is kept beforehand, since fclose can change it.
  const bool closed = std::fclose(file) == 0;
  const bool passed = wrote && closed;
  if (!passed && kept == 0) kept = errno;
  fs::remove(probe, error);
  if (passed) return 0;
  return kept != 0 ? kept : EIO;
}

std::string LogPortableMode(const PortablePaths& portable) {
  if (portable.root.empty()) return {};
  return fmt::format("[paths] portable mode ({} in {}): data in {}, caches in {}\n",
                     kPortableMarker, portable.root.string(), portable.data.string(),
                     portable.cache.string());
}

// Expects a normalised path: a/../../b must already be ../b for its first component to show that
// it leaves the folder. The folder itself (.) isn't inside.
bool IsInside(const fs::path& relative) {
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

// With root /opt/game, /opt/game/data/x is stored as data/x, while /opt/other (relative: ../other)
// and the root itself are stored in full.
std::string StoredPathText(const fs::path& path, const PortablePaths& portable) {
  const fs::path normal = NormalizeFolder(path);
  if (!portable.root.empty()) {
    const fs::path relative = normal.lexically_relative(portable.root);
    if (IsInside(relative)) return relative.generic_string();
  }
  return normal.string();
}

std::optional<fs::path> ParseStoredPath(std::string_view text, const PortablePaths& portable) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const fs::path path{std::string(text)};
  if (path.is_absolute()) return NormalizeFolder(path);
  if (portable.root.empty()) return std::nullopt;
  const fs::path normal = path.lexically_normal();
  // Joining a path that has a root of its own would replace part or all of the portable root, so
  // such text is refused along with text that climbs out.
  if (!IsInside(normal) || normal.has_root_name() || normal.has_root_directory()) {
    return std::nullopt;
  }
  return NormalizeFolder(portable.root / normal);
}

fs::path DataHome() {
  // XDG_DATA_HOME, when absolute, is the known folder's first choice.
  fs::path known = platform::KnownFolder(platform::kKnownFolderLocalData);
  if (!known.empty()) return known;
  return fs::path(".");
}

fs::path UserDataFolder() { return DataHome() / kFolderName; }

fs::path CacheFolder() {
  const fs::path xdg = platform::AbsolutePathFromEnvironment("XDG_CACHE_HOME");
  if (!xdg.empty()) return xdg / kFolderName;
  return DataHome() / kFolderName / "Cache";
}

std::string IgnoredFolderVariables() {
  std::string lines;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;  // unset or switched off
    if (!platform::AbsolutePathFromEnvironment(name).empty()) continue;
    lines += fmt::format("[paths] {}={} is not an absolute path; ignored\n", name, value);
  }
  return lines;
}

fs::path DataFolder() {
  const PortablePaths& portable = PortableRecord();
  return portable.root.empty() ? UserDataFolder() : portable.data;
}

fs::path CachesFolder() {
  const PortablePaths& portable = PortableRecord();
  return portable.root.empty() ? CacheFolder() : portable.cache;
}

fs::path LogsFolder() { return DataFolder() / "logs"; }

}  // namespace paths
