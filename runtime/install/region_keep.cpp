/*
 * Chooses the folder for a disc so that it does not replace an install of another supported
 * release. KeepOtherRegionWith asks the finder what the destination holds and, on a conflict,
 * tries numbered siblings of the name built by RegionFolder; DescribeRegionKeep turns the outcome
 * into a sentence for the user.
 */
#include "runtime/install/region_keep.h"

#include <fmt/format.h>

#include "runtime/install/find_install.h"
#include "runtime/install/path_rules.h"

namespace install {
namespace fs = std::filesystem;
namespace {

constexpr int kLastSibling = 9;

fs::path Sibling(const fs::path& base, std::string_view suffix) {
  return base.parent_path() / fmt::format("{} {}", base.filename().string(), suffix);
}

}  // namespace

RegionKeep KeepOtherRegion(const fs::path& destination, const Manifest& manifest) {
  return KeepOtherRegionWith(destination, manifest, ManifestFinder(MarkerManifest));
}

RegionKeep KeepOtherRegionWith(const fs::path& destination, const Manifest& manifest,
                               const ManifestFinder& finder) {
  // Checked before the early returns, so an empty finder throws even for a manifest that would
  // never need it.
  if (!finder) throw std::bad_function_call();
  RegionKeep keep;
  keep.folder = destination;
  if (!IsSupportedManifest(&manifest)) return keep;
  // Releases are compared by address, so the finder has to return the build's own manifest
  // objects, not copies.
  const Manifest* found = finder(destination);
  // Nothing there, or this release already: a reinstall.
  if (found == nullptr || found == &manifest) return keep;
  keep.other = found;
  keep.other_folder = destination;
  const fs::path base = RegionFolder(destination, manifest);
  keep.folder = base;
  for (int n = 2; n <= kLastSibling; ++n) {
    const Manifest* taken = finder(keep.folder);
    // A sibling already holding this same release is accepted too, which makes it a reinstall
    // there. If "Game EU" holds another release, "Game EU 2" is tried next.
    if (taken == nullptr || taken == &manifest) break;
    keep.folder = Sibling(base, std::to_string(n));
  }
  return keep;
}

fs::path RegionFolder(const fs::path& destination, const Manifest& manifest) {
  std::string region(manifest.region);
  for (char& c : region) {
    // Plain ASCII arithmetic, independent of the locale: 'e' (101) becomes 'E' (69).
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (region.empty()) region = "OTHER";
  // Without trailing separators: "Game/" has the same sibling as "Game".
  return Sibling(NormalFolderPath(destination), region);
}

std::string DescribeRegionKeep(const RegionKeep& keep, const Manifest& manifest,
                               std::string_view other_folder_text, std::string_view folder_text) {
  if (keep.other == nullptr) return {};
  return fmt::format("{} holds the {} install. This {} disc goes in its own folder, {}, so that "
                     "install stays.",
                     other_folder_text, keep.other->region_label, manifest.region_label,
                     folder_text);
}

}  // namespace install
