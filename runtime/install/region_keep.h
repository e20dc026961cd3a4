// Keeping another release's install: installing one supported release into a folder that
// holds an install of another sends the new disc into a sibling named after its region, so
// the other install stays. With one supported manifest in the build this never redirects.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/install/manifest.h"

namespace install {

struct RegionKeep {
  std::filesystem::path folder;          // where the disc goes
  const Manifest* other = nullptr;       // the other supported release at the destination
  std::filesystem::path other_folder;    // the folder holding it; empty when other is null
};

// The release installed in a folder, or null.
using ManifestFinder = std::function<const Manifest*(const std::filesystem::path&)>;

// With the install marker and default.xex size as the finder.
RegionKeep KeepOtherRegion(const std::filesystem::path& destination, const Manifest& manifest);
// Throws std::bad_function_call for an empty finder. Tries the region's sibling, then " 2" to
// " 8" after it; the one ending in " 9" is taken untested.
RegionKeep KeepOtherRegionWith(const std::filesystem::path& destination, const Manifest& manifest,
                               const ManifestFinder& finder);
// The destination's name, a blank and the region id in upper case ("OTHER" when it is empty).
std::filesystem::path RegionFolder(const std::filesystem::path& destination,
                                   const Manifest& manifest);
// Empty when nothing is kept.
std::string DescribeRegionKeep(const RegionKeep& keep, const Manifest& manifest,
                               std::string_view other_folder_text, std::string_view folder_text);

}  // namespace install
