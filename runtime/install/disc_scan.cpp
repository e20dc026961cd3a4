/*
 * Collects likely folders, looks for disc images in them and one level below, and lists
 * destinations on the available drives. FindDiscImages passes one DiscScan through ScanFolder and
 * ExamineImage; its two sets of resolved paths stop a folder or image reached by several routes
 * from being examined again, while the candidates gather in the same record. Both the scan folders
 * and the suggestions use IsSystemDrive to leave out the drive that the home folder already
 * covers. Cancellation is polled between folders and between entries, not while an image is being
 * opened.
 */
#include "runtime/install/disc_scan.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "runtime/install/open_source.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/recognise.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"

namespace install {
namespace fs = std::filesystem;
namespace {

// On failure the path itself serves as the key, so an unresolvable entry is still examined, though
// two spellings of it may then count as two.
fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

bool IsImageName(const fs::path& path) {
  return EqualsIgnoringCase(path.extension().string(), ".iso");
}

// Opens and recognises one listed image; a candidate unless it isn't a game source at all.
void ExamineImage(DiscScan& scan, const fs::directory_entry& entry) {
  const fs::path& path = entry.path();
  // A cloud placeholder would be downloaded by reading it.
  if (platform::FileAttributes(path)) return;
  std::error_code error;
  const std::uintmax_t size = entry.file_size(error);
  // Checked before the image is recorded or opened, so small files cost no more than a size query.
  if (error || size < scan.minimum_size) return;
  // The same image reached through two scan folders is listed once.
  if (!scan.examined.insert(Resolved(path)).second) return;

  std::unique_ptr<DiscSource> source;
  Result opened;
  OpenSource(&opened, path, &source, true);
  // Opening can fail and still give a source. Such an image stays listed with its problem; one
  // without a source or a default.xex is dropped silently.
  if (!source || FindSortedName(*source, "default.xex") == nullptr) return;
  DefaultXexInfo info;
  Result recognised = Recognise(*source, scan.manifest, &info);

  DiscImageCandidate candidate;
  candidate.path = path;
  candidate.size = size;
  candidate.title_id = info.title_id;
  candidate.result = opened.ok() ? std::move(recognised) : std::move(opened);
  // An image cut short is not ready even when its default.xex is the right one.
  candidate.ready = candidate.result.ok();
  scan.candidates.push_back(std::move(candidate));
}

// The drive whose root is the longest leading part of the path, or null.
const platform::DriveInfo* DriveHolding(const std::vector<platform::DriveInfo>& drives,
                                        const fs::path& path) {
  const platform::DriveInfo* found = nullptr;
  for (const platform::DriveInfo& drive : drives) {
    const fs::path root = NormalFolderPath(drive.root);
    if (!IsInsideOrSame(path, root)) continue;
    // With roots "/" and "/media/disk", a path below "/media/disk" is inside both, and the longer
    // root wins. Without this the answer would depend on the order of the drives.
    if (found == nullptr || root.native().size() > NormalFolderPath(found->root).native().size()) {
      found = &drive;
    }
  }
  return found;
}

}  // namespace

void AddScanFolder(std::vector<fs::path>* folders, const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (!fs::is_directory(fs::status(folder, error))) return;
  // Compares spellings only. Two routes to one folder both stay in the list, and ScanFolder's
  // resolved set deals with them.
  if (std::find(folders->begin(), folders->end(), folder) != folders->end()) return;
  folders->push_back(folder);
}

bool IsSystemDrive(const platform::DriveInfo& drive, const std::vector<platform::DriveInfo>& drives,
                   const fs::path& home) {
  if (drive.system_drive) return true;
  if (home.empty()) return false;
  // The users' folders count with the system's, as they share one drive elsewhere.
  const platform::DriveInfo* holding = DriveHolding(drives, ComparablePath(home));
  // Compares roots rather than pointers, because the drive passed in may be a copy and not an
  // element of the list.
  return holding != nullptr && NormalFolderPath(holding->root) == NormalFolderPath(drive.root);
}

std::vector<fs::path> DefaultScanFoldersWith(const std::vector<platform::DriveInfo>& drives) {
  std::vector<fs::path> folders;
  const fs::path profile = platform::KnownFolder(platform::kKnownFolderHome);
  AddScanFolder(&folders, profile);
  for (int known : {platform::kKnownFolderDownloads, platform::kKnownFolderDesktop,
                    platform::kKnownFolderDocuments}) {
    AddScanFolder(&folders, platform::KnownFolder(known));
  }
  // With an empty profile the join would give the relative path "Games", looked up in the current
  // folder.
  if (!profile.empty()) AddScanFolder(&folders, profile / "Games");
  for (const platform::DriveInfo& drive : drives) {
    if (!IsSystemDrive(drive, drives, profile)) AddScanFolder(&folders, drive.root);
  }
  return folders;
}

std::vector<fs::path> DefaultScanFolders() { return DefaultScanFoldersWith(platform::ListDrives()); }

void ScanFolder(DiscScan& scan, const fs::path& folder, std::vector<fs::path>* sub_folders) {
  // A folder met again has its files examined once; only its sub-folders may still be wanted.
  const bool first_time = scan.listed.insert(Resolved(folder)).second;
  // The profile's scan may visit Downloads as a sub-folder, without descending. When Downloads
  // then comes up as a scan folder, its files are skipped but its sub-folders must still be
  // collected.
  if (!first_time && sub_folders == nullptr) return;
  std::error_code error;
  // A folder without read permission gives an empty listing instead of an error.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  // The error is tested first, so a listing that fails midway ends the loop and keeps the
  // candidates found so far.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (IsCancelled(scan.cancel)) return;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code type_error;
    // Links are followed, so a link to a folder counts as a sub-folder. An entry whose type can't
    // be read counts as neither folder nor file.
    if (entry.is_directory(type_error)) {
      if (sub_folders != nullptr) sub_folders->push_back(entry.path());
      continue;
    }
    if (first_time && entry.is_regular_file(type_error) && IsImageName(entry.path())) {
      ExamineImage(scan, entry);
    }
  }
}

std::vector<DiscImageCandidate> FindDiscImages(const std::vector<fs::path>& folders,
                                               std::uint64_t minimum_size, CancelFlag cancel,
                                               const Manifest& manifest) {
  DiscScan scan;
  scan.minimum_size = minimum_size;
  scan.cancel = cancel;
  scan.manifest = &manifest;
  for (const fs::path& folder : folders) {
    // The candidates are a member of a local, which a return statement would copy without the
    // explicit move.
    if (IsCancelled(cancel)) return std::move(scan.candidates);
    std::vector<fs::path> sub_folders;
    ScanFolder(scan, folder, &sub_folders);
    // Directory listings come in no fixed order; sorting makes the order of visits repeatable.
    std::stable_sort(sub_folders.begin(), sub_folders.end());
    for (const fs::path& sub_folder : sub_folders) {
      AtPoint("sub-folder");
      if (IsCancelled(cancel)) return std::move(scan.candidates);
      // Passing null for the sub-folders is what stops the descent at one level.
      ScanFolder(scan, sub_folder, nullptr);
    }
  }
  // Order matters only for a completed scan; the cancelled returns above skip this sort.
  std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                   [](const DiscImageCandidate& a, const DiscImageCandidate& b) {
                     if (a.result.ok() != b.result.ok()) return a.result.ok();
                     return a.path < b.path;
                   });
  return std::move(scan.candidates);
}

std::vector<DestinationSuggestion> SuggestDestinationsWith(
    const std::vector<platform::DriveInfo>& drives) {
  // With a portable root set, that one folder is the whole answer and no drive is offered.
  if (!paths::PortableRecord().root.empty()) {
    return {{"Vantrel's folder", DefaultGameFolder(), false}};
  }
  std::vector<DestinationSuggestion> suggestions = {{"Internal storage", DefaultGameFolder(), false}};
  const fs::path home = platform::KnownFolder(platform::kKnownFolderHome);
  for (const platform::DriveInfo& drive : drives) {
    // A read-only drive can't take an install, and the system drive is already covered by the
    // internal storage entry.
    if (drive.read_only || IsSystemDrive(drive, drives, home)) continue;
    suggestions.push_back({drive.label, drive.root / paths::kFolderName / "game", drive.removable});
  }
  return suggestions;
}

std::vector<DestinationSuggestion> SuggestDestinations() {
  return SuggestDestinationsWith(platform::ListDrives());
}

}  // namespace install
