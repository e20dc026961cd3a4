// Whether a destination folder can take the game, before anything is written: a usable folder
// (not a broken link, a drive's root or a whole drive mounted there), missing, empty (dot
// entries aside) or an earlier install, its ".partial" and ".previous" siblings not in the
// way, the nearest existing folder writable, and room for the game plus a margin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "runtime/install/manifest.h"
#include "runtime/install/result.h"

namespace install {

// Kept free on top of the game's bytes.
inline constexpr std::uint64_t kSpaceMargin = 64ull << 20;
// Present in a ".partial" folder while its copy is unfinished.
inline constexpr const char* kPartialMarkerName = ".dfmnw-install-partial";

struct DestinationPaths {
  std::filesystem::path folder;    // absolute, normal, no trailing separator
  std::filesystem::path parent;
  std::filesystem::path partial;   // parent / (name + ".partial")
  std::filesystem::path previous;  // parent / (name + ".previous")
};

struct SpacePlan {
  std::filesystem::path folder;
  std::uint64_t needed_bytes = 0;  // the manifest's bytes plus the margin
  std::int64_t free_bytes = -1;    // with an installer's leftover counted as free; -1 unknown
  bool replaces_install = false;
};

DestinationPaths MakeDestinationPaths(const std::filesystem::path& folder);

bool IsEmptyFolder(const std::filesystem::path& path);
bool HoldsOnlyDotEntries(const std::filesystem::path& path);
// Not a link, a folder, and marked as an install or holding only dot entries.
bool IsInstallOrNothing(const std::filesystem::path& path);
// Not a link, a folder, and holding the partial marker or the install marker, or empty.
bool IsInstallerLeftover(const std::filesystem::path& path);
// Regular files below the folder, links neither followed nor counted; stops at an error.
std::uint64_t FolderFileBytes(const std::filesystem::path& path);
// The path or its nearest existing ancestor when that is a folder; else none, with *blocking
// set to what exists in the way (empty when nothing does).
std::optional<std::filesystem::path> NearestExistingFolder(const std::filesystem::path& path,
                                                           std::filesystem::path* blocking);
// Links not followed.
bool EntryExists(const std::filesystem::path& path);

Result CheckDestination(const std::filesystem::path& destination, SpacePlan* plan,
                        const Manifest* manifest);
Result ResolveDestination(const std::filesystem::path& destination, DestinationPaths* paths);
Result CheckDestinationContents(const DestinationPaths& paths, const Manifest* manifest,
                                bool after_recovery, SpacePlan* plan);
Result CheckFreeSpace(const DestinationPaths& paths, SpacePlan* plan, std::uint64_t reclaimable);
// The leftover ".partial" folder's file bytes when it is the installer's own, else 0.
std::uint64_t ReclaimableBytes(const DestinationPaths& paths);

}  // namespace install
