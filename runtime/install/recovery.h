// Finishing a reinstall and repairing one that was cut short. A reinstall moves the old
// install to the destination's ".previous" sibling just before the new copy takes its place;
// settling then moves the player's own files from there into the new install and deletes the
// rest, or keeps it when something could not be moved. When the process stopped between the
// two renames, the old install is renamed back. Outcomes are only logged ("[install]" lines);
// nothing here fails its caller.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "runtime/install/destination.h"
#include "runtime/install/manifest.h"

namespace install {

// Only when something is at ".previous", and never while another holds the parent's lock.
void RecoverInterruptedReinstall(const std::filesystem::path& destination,
                                 const Manifest* manifest);
void RestoreAfterInterruptedReinstall(const DestinationPaths& paths, const Manifest* manifest);
void SettlePreviousInstall(const DestinationPaths& paths, const Manifest* manifest);
// Moves every entry of from that isn't the game's (an exact manifest name) to the same place
// under to; prefix is from's path inside the old install with a trailing '/'. False when
// something had to stay: it could not be moved, or it clashes with the new install's entry.
bool MoveLeftovers(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::string& prefix, const Manifest* manifest);
// Whether rel names a folder that holds manifest files, ASCII letter case ignored.
bool ManifestFolderPrefix(std::span<const ManifestFile> rows, std::string_view rel);

// Deletes a folder of the installer's (a ".partial" or a settled ".previous") so that a
// deletion cut short is finished by the next install or start: everything else first, its
// markers last, then the folder. Links are removed, never followed; a link in the folder's
// place is removed itself.
bool RemoveInstallerFolder(const std::filesystem::path& folder, std::error_code& error);

}  // namespace install
