/*
 * Decides whether a folder can take an install and fills the SpacePlan that describes it.
 * CheckDestination runs the steps in order: ResolveDestination turns the given path into the
 * folder and its ".partial" and ".previous" siblings, CheckDestinationContents looks at what
 * already stands at those three places, and CheckFreeSpace compares the space. Each step relies on
 * the paths of the first, and the first failure ends the check. Existing folders are judged by
 * marker files and by whether they hold anything but dot entries.
 */
#include "runtime/install/destination.h"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/folder.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"

namespace install {
namespace fs = std::filesystem;
namespace {

fs::path DropTrailingSeparator(const fs::path& path) {
  // "/games/x/" has an empty filename and becomes "/games/x"; "/" has no relative part and stays
  // as it is. With the separator left on, the sibling names would come out as a bare ".partial"
  // inside the folder.
  return path.has_relative_path() && !path.has_filename() ? path.parent_path() : path;
}

bool IsLink(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself. A path that can't be read counts as no link.
  return fs::is_symlink(fs::symlink_status(path, error));
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  // Follows links, so a link to a folder passes; callers that mind test IsLink first.
  return fs::is_directory(fs::status(path, error));
}

}  // namespace

DestinationPaths MakeDestinationPaths(const fs::path& folder) {
  DestinationPaths paths;
  paths.folder = folder;
  paths.parent = folder.parent_path();
  // The name must not be empty, so folder has to come without a trailing separator and must not be
  // a root. "/games/x" gives "/games/x.partial" and "/games/x.previous".
  const std::string name = folder.filename().string();
  paths.partial = paths.parent / (name + ".partial");
  paths.previous = paths.parent / (name + ".previous");
  return paths;
}

bool IsEmptyFolder(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(fs::status(path, error))) return false;
  fs::directory_iterator it(path, error);
  // A folder that can't be listed counts as not empty, so callers don't take unknown contents for
  // none.
  return !error && it == fs::directory_iterator();
}

bool HoldsOnlyDotEntries(const fs::path& path) {
  std::error_code error;
  fs::directory_iterator it(path, error);
  if (error) return false;
  // An increment that fails sets the iterator to the end, so the loop stops and the final test of
  // error turns a half-read listing into false. An empty folder gives true.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().front() != '.') return false;
  }
  return !error;
}

bool IsInstallOrNothing(const fs::path& path) {
  // A link is turned down even when it leads to an install, and so is a missing path.
  if (IsLink(path) || !IsFolder(path)) return false;
  return ReadInstallMarker(path).has_value() || HoldsOnlyDotEntries(path);
}

bool IsInstallerLeftover(const fs::path& path) {
  if (IsLink(path) || !IsFolder(path)) return false;
  // Stricter than IsInstallOrNothing about unmarked folders: one holding just a dot file doesn't
  // pass here, only a truly empty one does.
  return EntryExists(path / kPartialMarkerName) || ReadInstallMarker(path).has_value() ||
         IsEmptyFolder(path);
}

std::uint64_t FolderFileBytes(const fs::path& path) {
  std::uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(path, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Kept apart from error, so one file whose size can't be read is left out without ending the
    // walk. An error of the walk itself ends it with the sum so far, and a missing folder gives 0.
    std::error_code size_error;
    if (!it->is_regular_file(size_error) || it->is_symlink(size_error)) continue;
    const std::uintmax_t size = it->file_size(size_error);
    if (!size_error) total += size;
  }
  return total;
}

// Climbs from path towards the root: with only "/mnt" present, "/mnt/a/b" gives "/mnt". A file met
// on the way stops the climb and is returned in blocking, which otherwise stays empty.
std::optional<fs::path> NearestExistingFolder(const fs::path& path, fs::path* blocking) {
  blocking->clear();
  fs::path at = path;
  while (!at.empty()) {
    std::error_code error;
    const fs::file_status status = fs::status(at, error);
    if (fs::exists(status)) {
      if (fs::is_directory(status)) return at;
      *blocking = at;
      return std::nullopt;
    }
    const fs::path up = at.parent_path();
    // The root is its own parent, so without this test the loop would never end.
    if (up == at) break;
    at = up;
  }
  return std::nullopt;
}

bool EntryExists(const fs::path& path) {
  std::error_code error;
  // Doesn't follow links, so a link whose target is gone still counts as something in the way.
  return fs::exists(fs::symlink_status(path, error));
}

Result ResolveDestination(const fs::path& destination, DestinationPaths* paths) {
  if (destination.empty()) {
    return Result(ResultKind::destination_not_writable, "Choose a folder to install into.");
  }
  std::error_code error;
  fs::path path = fs::absolute(destination, error);
  if (error) {
    return Result(ResultKind::destination_not_writable,
                  fmt::format("Cannot use {}: {}.", destination.string(), error.message()),
                  destination.string());
  }
  path = DropTrailingSeparator(path);
  // A dead link is caught while the path still names it, so the message can show both the link and
  // its target. A working link goes on and is resolved below.
  if (IsLink(path)) {
    std::error_code follow;
    const fs::file_status followed = fs::status(path, follow);
    if (follow || !fs::exists(followed)) {
      std::error_code read_error;
      const fs::path target = fs::read_symlink(path, read_error);
      return Result(ResultKind::destination_not_writable,
                    fmt::format("{} is a link to {}, which does not exist. Connect the drive it "
                                "points to, or choose another folder.",
                                path.string(), target.string()),
                    path.string());
    }
  }
  // Resolving links puts the siblings beside the real folder: if "/home/game" links to
  // "/mnt/d/game", the partial folder is "/mnt/d/game.partial".
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  // Normalising can bring the separator back: "/games/x/." becomes "/games/x/".
  resolved = DropTrailingSeparator(resolved);
  if (resolved.empty() || resolved == resolved.root_path()) {
    return Result(ResultKind::destination_not_writable,
                  "Choose a folder to install into, not the root of a drive.");
  }
  *paths = MakeDestinationPaths(resolved);
  platform::FileStat folder_status;
  platform::FileStat parent_status;
  // A folder on another volume than its parent is a mount point. Its siblings would lie on a
  // different file system, which a rename can't cross. A folder that doesn't exist yet skips the
  // test.
  if (platform::StatPath(paths->folder, &folder_status) == 0 && folder_status.is_folder &&
      platform::StatPath(paths->parent, &parent_status) == 0 &&
      folder_status.volume_serial != parent_status.volume_serial) {
    return Result(ResultKind::destination_not_writable,
                  fmt::format("{} is a whole drive. Choose a folder on it instead, such as {}.",
                              paths->folder.string(), (paths->folder / "Vantrel Kelvane").string()),
                  paths->folder.string());
  }
  return Result();
}

Result CheckDestinationContents(const DestinationPaths& paths, const Manifest* manifest,
                                bool after_recovery, SpacePlan* plan) {
  // Filled in before any check can fail, so the caller has the folder and the size needed even
  // with an error result.
  plan->folder = paths.folder;
  plan->needed_bytes = manifest->total_bytes + kSpaceMargin;
  plan->replaces_install = false;
  // After recovery a ".previous" folder no longer counts as an install, so one with contents can
  // block the install below.
  const bool previous_ok = !after_recovery && IsInstallOrNothing(paths.previous);
  const std::string folder_text = paths.folder.string();

  std::error_code error;
  const fs::file_status status = fs::status(paths.folder, error);
  const bool exists = fs::exists(status);
  if (!exists) {
    // The folder itself is gone but an earlier install may stand beside it, which still makes this
    // a replacement.
    plan->replaces_install = previous_ok;
  } else if (!fs::is_directory(status)) {
    return Result(ResultKind::destination_not_empty,
                  fmt::format("{} is a file. Choose a folder to install into.", folder_text),
                  folder_text);
  } else if (ReadInstallMarker(paths.folder)) {
    plan->replaces_install = true;
  } else if (!HoldsOnlyDotEntries(paths.folder)) {
    return Result(ResultKind::destination_not_empty,
                  fmt::format("{} already holds other files. Choose an empty folder or a new one.",
                              folder_text),
                  folder_text);
  }
  if (exists) plan->replaces_install = plan->replaces_install || previous_ok;

  // ".previous" matters only when the folder has contents to move there. An empty one, or one
  // accepted as an install above, is not in the way.
  if (exists && !IsEmptyFolder(paths.folder) && !previous_ok && EntryExists(paths.previous) &&
      !IsEmptyFolder(paths.previous)) {
    return Result(ResultKind::destination_not_empty,
                  fmt::format("{} is in the way (the installer moves the current install there "
                              "while the new one takes its place). Move or delete it.",
                              paths.previous.string()),
                  paths.previous.string());
  }
  // Only a folder recognised as the installer's own may stand here; anything else is left for the
  // player to move.
  if (EntryExists(paths.partial) && !IsInstallerLeftover(paths.partial)) {
    return Result(ResultKind::destination_not_empty,
                  fmt::format("{} is in the way (the installer copies into it first). Move or "
                              "delete it.",
                              paths.partial.string()),
                  paths.partial.string());
  }

  fs::path blocking;
  // Starts from the parent, since the folder and both siblings are entries of it. If the parent is
  // missing too, the nearest folder above it is probed.
  if (std::optional<fs::path> nearest = NearestExistingFolder(paths.parent, &blocking)) {
    if (int failed = platform::ProbeFolderWritable(*nearest, true)) {
      return Result(ResultKind::destination_not_writable,
                    fmt::format("Cannot write to {}: {}. Choose another folder.",
                                nearest->string(), std::strerror(failed)),
                    nearest->string());
    }
    return Result();
  }
  if (!blocking.empty()) {
    return Result(ResultKind::destination_not_writable,
                  fmt::format("Cannot install to {}: {} is a file, not a folder.", folder_text,
                              blocking.string()),
                  folder_text);
  }
  return Result(ResultKind::destination_not_writable,
                fmt::format("Cannot install to {}.", folder_text), folder_text);
}

Result CheckFreeSpace(const DestinationPaths& paths, SpacePlan* plan, std::uint64_t reclaimable) {
  // -1 means the free space is unknown. The check then passes, since a failed query is no proof
  // that the disk is full.
  plan->free_bytes = -1;
  fs::path blocking;
  const std::optional<fs::path> nearest = NearestExistingFolder(paths.parent, &blocking);
  if (!nearest) return Result();
  const std::optional<std::uint64_t> free = Hooks().free_space != nullptr
                                                ? Hooks().free_space(*nearest)
                                                : platform::FreeSpace(*nearest);
  if (!free) return Result();
  // Space held by an old partial copy counts as free: with 10 GiB needed, 7 free and 4
  // reclaimable, 11 is enough.
  const std::uint64_t total = *free + reclaimable;
  // The plan's field is signed, so a larger total is capped and can't turn negative and look
  // unknown.
  plan->free_bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(total, INT64_MAX));
  if (total < plan->needed_bytes) {
    return Result(ResultKind::not_enough_space,
                  fmt::format("Not enough disk space: the game needs {}, and {} has {} free. Free "
                              "up {} or choose another drive.",
                              FormatSize(plan->needed_bytes), nearest->string(), FormatSize(total),
                              FormatSize(plan->needed_bytes - total)),
                  nearest->string());
  }
  return Result();
}

std::uint64_t ReclaimableBytes(const DestinationPaths& paths) {
  // A folder that isn't the installer's counts as 0, so its bytes are never promised as free
  // space.
  return IsInstallerLeftover(paths.partial) ? FolderFileBytes(paths.partial) : 0;
}

Result CheckDestination(const fs::path& destination, SpacePlan* plan, const Manifest* manifest) {
  SpacePlan local;
  SpacePlan& out = plan != nullptr ? *plan : local;
  out = SpacePlan{};
  // Set before the path is resolved, so the size needed is known even when the path is refused.
  out.needed_bytes = manifest->total_bytes + kSpaceMargin;
  DestinationPaths paths;
  if (Result resolved = ResolveDestination(destination, &paths); !resolved.ok()) return resolved;
  if (Result contents = CheckDestinationContents(paths, manifest, false, &out); !contents.ok()) {
    return contents;
  }
  // Comes last because measuring a leftover walks its whole tree, which is wasted on a folder
  // already refused.
  return CheckFreeSpace(paths, &out, ReclaimableBytes(paths));
}

}  // namespace install
