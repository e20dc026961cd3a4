// Finding the player's disc images so they need not type a path, and the destinations offered
// to install into. The scan looks only at ".iso" files of at least a minimum size in a few
// likely folders and one level below them, opens each as a game source and recognises it;
// it never copies anything and reports no errors of its own (what can't be listed or opened
// is left out). It runs on the caller's thread and reads only the caller's cancel flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "runtime/install/copy.h"
#include "runtime/install/manifest.h"
#include "runtime/install/result.h"

namespace install {

// Both callers ask for images of at least 1 GiB.
inline constexpr std::uint64_t kMinimumImageSize = 0x40000000;

struct DiscImageCandidate {
  std::filesystem::path path;  // as listed, not resolved
  std::uint64_t size = 0;
  bool ready = false;          // the supported release, nothing wrong found
  std::uint32_t title_id = 0;  // from default.xex's header; 0 when it holds none
  Result result;               // opening's problem, else recognition's
};

struct DestinationSuggestion {
  std::string label;  // "Internal storage", "Vantrel's folder" or a drive's label
  std::filesystem::path folder;
  bool removable = false;
};

// One scan's working state.
struct DiscScan {
  std::uint64_t minimum_size = kMinimumImageSize;
  CancelFlag cancel = nullptr;
  const Manifest* manifest = nullptr;
  std::set<std::filesystem::path> listed;    // folders whose files were looked at, resolved
  std::set<std::filesystem::path> examined;  // images opened, resolved
  std::vector<DiscImageCandidate> candidates;
};

// The profile, Downloads, Desktop, Documents, the profile's "Games", then the roots of the
// drives other than the system drive.
std::vector<std::filesystem::path> DefaultScanFolders();
std::vector<std::filesystem::path> DefaultScanFoldersWith(
    const std::vector<platform::DriveInfo>& drives);
// Appends folder when it is a folder (links followed) not in the list yet.
void AddScanFolder(std::vector<std::filesystem::path>* folders,
                   const std::filesystem::path& folder);

// Ready images first, each group by path; a cancelled scan gives what it found, unsorted.
std::vector<DiscImageCandidate> FindDiscImages(const std::vector<std::filesystem::path>& folders,
                                               std::uint64_t minimum_size, CancelFlag cancel,
                                               const Manifest& manifest);
// One folder: its images, and its sub-folders appended to sub_folders when given.
void ScanFolder(DiscScan& scan, const std::filesystem::path& folder,
                std::vector<std::filesystem::path>* sub_folders);

// Whether a listed drive counts as the system's: the one at "/" or the one holding home.
bool IsSystemDrive(const platform::DriveInfo& drive, const std::vector<platform::DriveInfo>& drives,
                   const std::filesystem::path& home);

std::vector<DestinationSuggestion> SuggestDestinations();
std::vector<DestinationSuggestion> SuggestDestinationsWith(
    const std::vector<platform::DriveInfo>& drives);

}  // namespace install
