/*
 * Brings the destination and its ".previous" sibling back to one install after a reinstall.
 * RecoverInterruptedReinstall takes the lock on the parent folder and lets
 * RestoreAfterInterruptedReinstall choose between renaming the old install back, settling it and
 * leaving both alone. Settling runs MoveLeftovers first, and RemoveInstallerFolder only when that
 * reports that nothing had to stay, since the deletion takes whatever is left in the old folder.
 * Failures end up in the log, not with the caller of the recovery.
 */
#include "runtime/install/recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"

namespace install {
namespace fs = std::filesystem;
namespace {

// The manifest, and for the supported one every manifest of the build.
std::vector<const Manifest*> ManifestsToMatch(const Manifest* manifest) {
  // The old install may be of another release than the new one. Matching against all build
  // manifests keeps that release's game files from being taken for the player's.
  std::vector<const Manifest*> list{manifest};
  if (IsSupportedManifest(manifest)) {
    for (const Manifest* other : AllManifests()) {
      if (other != manifest) list.push_back(other);
    }
  }
  return list;
}

bool IsPrefixFolder(std::string_view path, std::string_view rel, bool ignore_case) {
  // The size test also guards the index. For "data/a.bin", "data" is a folder because '/' follows
  // it, but "dat" is not, and neither is the whole path.
  if (path.size() <= rel.size() || path[rel.size()] != '/') return false;
  const std::string_view head = path.substr(0, rel.size());
  return ignore_case ? EqualsIgnoringCase(head, rel) : head == rel;
}

// What a name in the old install is to the new one.
enum class Match { none, file, folder, clash };

// The new install's spelling of rel's last component when it clashes.
Match MatchEntry(const std::vector<const Manifest*>& manifests, const std::string& rel,
                 std::size_t prefix_size, std::string* spelling) {
  Match found = Match::none;
  for (const Manifest* manifest : manifests) {
    for (const ManifestFile& row : manifest->files) {
      if (row.path == rel) return Match::file;
      if (IsPrefixFolder(row.path, rel, false)) return Match::folder;
      // A clash is only remembered, because a later row or manifest may still match exactly, which
      // wins. For rel "data/Maps" with prefix_size 5 and a row "data/maps/x.bin", spelling becomes
      // "maps".
      if (found == Match::none &&
          (EqualsIgnoringCase(row.path, rel) || IsPrefixFolder(row.path, rel, true))) {
        found = Match::clash;
        *spelling = std::string(row.path.substr(prefix_size, rel.size() - prefix_size));
      }
    }
  }
  return found;
}

// Uses symlink_status so that a link to a folder is not a real folder; callers then never descend
// through it into files outside the install.
bool IsRealFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

void Flush(const fs::path& folder) { platform::FlushFile(folder); }

}  // namespace

bool ManifestFolderPrefix(std::span<const ManifestFile> rows, std::string_view rel) {
  for (const ManifestFile& row : rows) {
    if (IsPrefixFolder(row.path, rel, true)) return true;
  }
  return false;
}

bool RemoveInstallerFolder(const fs::path& folder, std::error_code& error) {
  error.clear();
  // Covers a link or plain file in the folder's place. When nothing is there at all, fs::remove
  // reports no error, so this counts as success.
  if (!IsRealFolder(folder)) {
    fs::remove(folder, error);
    return !error;
  }
  // Collected before deleting, because changing a folder during its iteration leaves it open which
  // entries the iterator still shows.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != kInstallMarkerName && name != kPartialMarkerName) entries.push_back(it->path());
  }
  if (error) return false;
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, error);  // removes links themselves
    if (error) return false;
    AtPoint("deleting");
  }
  // While a marker remains, a half-emptied folder can still be told from one of the user's. A
  // marker that is absent is no error, so a repeated run gets through here.
  for (const char* marker : {kPartialMarkerName, kInstallMarkerName}) {
    fs::remove(folder / marker, error);
    if (error) return false;
  }
  fs::remove(folder, error);
  return !error;
}

// Works through one folder level and calls itself for folders the game also has. An entry that
// fails is logged and the rest are still tried, so one obstacle keeps back as little as possible.
bool MoveLeftovers(const fs::path& from, const fs::path& to, const std::string& prefix,
                   const Manifest* manifest) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(from, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "[install] cannot list %s: %s\n", from.c_str(), error.message().c_str());
    return false;
  }
  const std::vector<const Manifest*> manifests = ManifestsToMatch(manifest);
  bool all_moved = true;
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    // The markers belong to the installer only at the top of the install; deeper down, a file of
    // the same name is treated like any other.
    if (prefix.empty() && (name == kPartialMarkerName || name == kInstallMarkerName)) continue;
    const std::string rel = prefix + name;
    std::string spelling;
    const Match match = MatchEntry(manifests, rel, prefix.size(), &spelling);
    if (match == Match::file) continue;  // the new install has its own copy
    if (match == Match::folder) {
      if (IsRealFolder(entry)) {
        // The recursive call stands left of && so that it runs even after an earlier entry failed.
        // For "data" the next level gets the prefix "data/".
        all_moved = MoveLeftovers(entry, to / name, rel + "/", manifest) && all_moved;
      }
      continue;
    }
    // Only the letter case differs from the game's own entry: moving it in would put two
    // spellings side by side, and the game's own look-up tries the exact one first.
    const fs::path target = to / (match == Match::clash ? spelling : name);
    // A rename can silently replace an existing file, so the target is tested first. A clash is
    // never moved; its target only serves to name the game's entry in the log.
    if (match == Match::none && !EntryExists(target)) {
      if (int failed = platform::Rename(entry, target)) {
        std::fprintf(stderr, "[install] cannot move %s into the new install: %s\n",
                     entry.c_str(), std::strerror(failed));
        all_moved = false;
        continue;
      }
      Flush(to);
      Flush(from);
      AtPoint("settling");
      continue;
    }
    std::fprintf(stderr, "[install] cannot move %s: the new install already has %s\n",
                 entry.c_str(), target.c_str());
    all_moved = false;
  }
  return all_moved;
}

void SettlePreviousInstall(const DestinationPaths& paths, const Manifest* manifest) {
  AtPoint("settling");
  // Deletion depends on this result: if even one entry had to stay, the whole previous folder is
  // kept.
  if (MoveLeftovers(paths.previous, paths.folder, {}, manifest)) {
    std::error_code error;
    if (!RemoveInstallerFolder(paths.previous, error)) {
      std::fprintf(stderr, "[install] could not delete the previous install at %s: %s\n",
                   paths.previous.c_str(), error.message().c_str());
    }
    Flush(paths.parent);
    return;
  }
  std::fprintf(stderr,
               "[install] kept the previous install at %s: it still holds files that could not "
               "be moved into %s\n",
               paths.previous.c_str(), paths.folder.c_str());
}

void RestoreAfterInterruptedReinstall(const DestinationPaths& paths, const Manifest* manifest) {
  if (!IsInstallOrNothing(paths.previous)) return;
  std::error_code error;
  // A destination with content and a marker means the new copy got into place, so only settling is
  // left. Content without a marker is of unknown origin, and both folders stay as they are. A
  // missing or empty destination means the stop came between the two renames, so the old install
  // goes back.
  if (fs::exists(fs::status(paths.folder, error)) && !IsEmptyFolder(paths.folder)) {
    if (ReadInstallMarker(paths.folder)) SettlePreviousInstall(paths, manifest);
    return;
  }
  const int failed = platform::Rename(paths.previous, paths.folder);
  if (failed == 0) Flush(paths.parent);
  std::fprintf(stderr, "[install] restored %s from an interrupted reinstall%s%s\n",
               paths.folder.c_str(), failed != 0 ? ": " : "",
               failed != 0 ? std::strerror(failed) : "");
}

void RecoverInterruptedReinstall(const fs::path& destination, const Manifest* manifest) {
  DestinationPaths paths;
  // Testing for ".previous" here lets an ordinary start return without touching the lock.
  if (!ResolveDestination(destination, &paths).ok() || !EntryExists(paths.previous)) return;
  bool busy = false;
  const platform::FolderLock lock = platform::LockFolder(paths.parent, &busy);
  if (busy) return;  // an install is running there
  RestoreAfterInterruptedReinstall(paths, manifest);
  platform::UnlockFolder(lock);
}

}  // namespace install
