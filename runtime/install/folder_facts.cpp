/*
 * Gathers what the file system says about a chosen folder and the game folder inside it into one
 * FolderFacts record. ProbeFolder normalises the path, classifies it, then adds writability, file
 * system and link facts, returning early once the kind makes the remaining questions pointless.
 * Facts not reached keep their defaults, so a reader must look at the kind first. The game
 * folder's name depends on whether the folder is the top of a drive, so that is settled before
 * anything inside is examined.
 */
#include "runtime/install/folder_facts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/file.h"
#include "platform/folder.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/verify.h"

namespace install {
namespace fs = std::filesystem;
namespace {

bool IsDenied(int error) { return error == EPERM || error == EACCES; }

bool Writable(const fs::path& folder) { return platform::ProbeFolderWritable(folder, true) == 0; }

bool InOneDrive(const fs::path& path) {
  for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    const char* value = std::getenv(name);
    // Unset and empty variables are passed over, so they can't match a path.
    if (value != nullptr && value[0] != '\0' && IsInsideOrSame(path, ComparablePath(value))) {
      return true;
    }
  }
  return false;
}

// Differing volume serials mean that something is mounted at path. If either status can't be read
// the answer is false.
bool OnAnotherVolume(const fs::path& path, const fs::path& parent) {
  platform::FileStat folder_status;
  platform::FileStat parent_status;
  return platform::StatPath(path, &folder_status) == 0 &&
         platform::StatPath(parent, &parent_status) == 0 &&
         folder_status.volume_serial != parent_status.volume_serial;
}

// The first symbolic link from path down to game, and where the game folder lies through it.
void FindLinkOnWay(const fs::path& path, const fs::path& game, FolderFacts* facts) {
  fs::path prefix = path;
  // For path /d and game /d/x/y this tests /d/x, then /d/x/y; /d itself is not tested. It stops at
  // the first link.
  for (const fs::path& element : game.lexically_relative(path)) {
    prefix /= element;
    struct stat entry {};
    // lstat looks at the link itself, where stat would report what it points to. Elements that
    // don't exist are passed over.
    if (::lstat(prefix.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) continue;
    facts->link_on_way = true;
    facts->link_target = ComparablePath(game);
    struct stat followed {};
    // The link is there but can't be followed, so the resolved target is replaced by one worked
    // out from the link's stored text.
    if (::stat(prefix.c_str(), &followed) != 0) {
      facts->link_broken = true;
      facts->link_target.clear();
      std::error_code error;
      const fs::path stored = fs::read_symlink(prefix, error);
      if (!error && !stored.empty()) {
        // A relative link counts from the folder that holds it. If /d/x points to ../e and the
        // game is /d/x/y, the joined path is /d/../e/y before normalising.
        const fs::path base = stored.is_absolute() ? stored : prefix.parent_path() / stored;
        facts->link_target = NormalFolderPath(base / game.lexically_relative(prefix));
      }
    }
    return;
  }
}

}  // namespace

FolderKind ClassifyFolder(const fs::path& path, int* error, bool* only_hidden) {
  *error = 0;
  if (only_hidden != nullptr) *only_hidden = false;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    *error = errno;
    // Errors other than a denial, such as a file in the middle of the path, count as missing; the
    // error number is kept for the caller.
    return IsDenied(*error) ? FolderKind::unreadable : FolderKind::missing;
  }
  if (!S_ISDIR(status.st_mode)) return FolderKind::not_a_folder;

  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) {
    *error = errno;
    return FolderKind::unreadable;
  }
  // One visible entry settles it: a folder of many files is classified after a few reads.
  bool saw_hidden = false;
  bool saw_visible = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!name.empty() && name.front() == '.') {
      saw_hidden = true;
      continue;
    }
    saw_visible = true;
    break;
  }
  ::closedir(listing);

  // Must come before the visible-entry test, since an install has visible files too and would be
  // reported as holding other files.
  if (ReadInstallMarker(path).has_value()) return FolderKind::holds_install;
  if (saw_visible) return FolderKind::holds_other_files;
  // Set only when the kind is empty, so a folder with no entries at all can be told from one with
  // hidden ones.
  if (only_hidden != nullptr) *only_hidden = saw_hidden;
  return FolderKind::empty;
}

bool IsRootPath(const fs::path& path) {
  if (!path.has_root_directory()) return false;
  return NormalFolderPath(path) == path.root_path();
}

fs::path NearestExistingPath(const fs::path& path) {
  fs::path at = path;
  while (!at.empty()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) return at;
    const fs::path up = at.parent_path();
    // The root is its own parent, so without this test the loop would not end there. A relative
    // path instead climbs to the empty path.
    if (up == at) return at;
    at = up;
  }
  return at;
}

std::string FileSystemTypeIn(std::span<const platform::MountEntry> table, const fs::path& resolved) {
  const platform::MountEntry* found = nullptr;
  std::size_t found_length = 0;
  for (const platform::MountEntry& entry : table) {
    const fs::path point = NormalFolderPath(entry.mount_point);
    if (!point.is_absolute() || !IsInsideOrSame(resolved, point)) continue;
    // A later mount on the same point hides the earlier one.
    const std::size_t length = point.native().size();
    // The longest mount point holding the path wins: for /mnt/x/game, "/mnt/x" (6 characters)
    // beats "/" (1). Using >= rather than > lets the later of two equal ones win.
    if (found == nullptr || length >= found_length) {
      found = &entry;
      found_length = length;
    }
  }
  return found != nullptr ? found->type : std::string();
}

std::string FileSystemType(const fs::path& path) {
  return FileSystemTypeIn(platform::ReadMountTable(), ComparablePath(path));
}

FolderFacts ProbeFolder(const fs::path& folder) {
  FolderFacts facts;
  facts.path = ComparablePath(folder);
  facts.kind = ClassifyFolder(facts.path, &facts.error, &facts.only_hidden_entries);
  facts.in_onedrive = InOneDrive(facts.path);
  const fs::path parent = facts.path.parent_path();
  if (facts.kind == FolderKind::not_a_folder) return facts;
  if (facts.kind == FolderKind::missing) {
    // A folder not yet created will lie on the file system of its closest existing ancestor. Its
    // parent may be missing too, so the write test climbs in the same way.
    facts.file_system = FileSystemType(NearestExistingPath(facts.path));
    facts.parent_writable = Writable(NearestExistingPath(parent));
    return facts;
  }

  // The root needs its own test: its parent is itself, so the volumes never differ.
  facts.top_of_drive = IsRootPath(facts.path) || OnAnotherVolume(facts.path, parent);
  facts.parent_writable = Writable(parent);
  facts.file_system = FileSystemType(facts.path);
  if (facts.kind == FolderKind::unreadable) return facts;
  facts.writable = Writable(facts.path);
  if (facts.only_hidden_entries) facts.replaceable = true;

  const fs::path game = facts.path / GameFolderName(facts.top_of_drive);
  FindLinkOnWay(facts.path, game, &facts);
  facts.game_kind = ClassifyFolder(game, &facts.game_error, nullptr);
  // Other kinds are not tested for writing, so game_writable then says nothing about permissions.
  if (facts.game_kind == FolderKind::empty || facts.game_kind == FolderKind::holds_install) {
    facts.game_writable = Writable(game);
  }
  return facts;
}

}  // namespace install
