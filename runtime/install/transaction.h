// Installing the game: every file is copied into the destination's ".partial" sibling while
// its SHA-256 is checked; only when all matched is the install marker written and the copy
// renamed into place, an install it replaces moved to ".previous" for the moment of the swap
// and then settled. So the destination only ever holds its old contents or a complete,
// verified install. A lock on the parent folder keeps a second install (from this process or
// another) out of it.
#pragma once

#include <filesystem>

#include "runtime/install/copy.h"
#include "runtime/install/destination.h"

namespace install {

Result InstallGame(DiscSource& source, const std::filesystem::path& destination,
                   const ProgressCallback& callback, CancelFlag cancel, const Manifest* manifest);

// The marker's text for the manifest: two comment lines, four values, and the region line
// when the manifest has a region.
std::string InstallMarkerText(const Manifest& manifest);
// Writes the marker into the folder and flushes it; 0 or the errno value of the first failure.
int WriteInstallMarker(const std::filesystem::path& folder, const Manifest* manifest);
// Moves the finished copy to the destination, an install there to ".previous" and back when
// the second rename fails; settles ".previous" after a swap.
Result SwapIntoPlace(const DestinationPaths& paths, const Manifest* manifest);
// Removes the partial folder and hands the failure on.
Result AbandonPartial(const DestinationPaths& paths, Result failure);

}  // namespace install
