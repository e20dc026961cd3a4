// Finding the installed game at start: four candidate folders in a fixed order (the folder
// DFMNW_GAME_DIR names, a development checkout's "game/files", the recorded game location and
// the default install folder), the first that passes its check wins. Nothing is copied, hashed
// or repaired, except that an interrupted reinstall in the two installed candidates is finished
// first. "[install]" lines explain the candidates a player would expect to work.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime/install/manifest.h"

namespace install {

enum class InstallOrigin : int {
  game_dir_variable = 0,     // the folder named by DFMNW_GAME_DIR
  development_checkout = 1,  // "game/files" below the current folder
  installed = 2,             // the recorded game location or the default install folder
};

struct GameInstall {
  std::filesystem::path folder;  // absolute and lexically normal
  std::filesystem::path xex;     // folder joined with the file's own name (DEFAULT.XEX stays so)
  InstallOrigin origin = InstallOrigin::installed;
  bool verified = false;  // the folder's marker names the manifest's version
  const Manifest* manifest = nullptr;
};

// One candidate: a regular default.xex (by name, else the first case-insensitive match) of
// the manifest's size, and with require_marker a marker naming its version. The manifest used
// goes to *matched when given: another of the build's when the size says so.
std::optional<std::filesystem::path> CheckInstall(const std::filesystem::path& folder,
                                                  bool require_marker, const Manifest* manifest,
                                                  const Manifest** matched = nullptr);
bool IsCurrentInstall(const std::filesystem::path& folder, bool require_marker,
                      const Manifest* manifest);
// The supported manifest when the folder has a marker (of any version) and its default.xex
// has that manifest's size; else null.
const Manifest* MarkerManifest(const std::filesystem::path& folder);
GameInstall MakeGameInstall(const std::filesystem::path& folder, const std::filesystem::path& xex,
                            InstallOrigin origin, const Manifest* manifest);
std::optional<GameInstall> FindGameInstall(const Manifest& manifest);

}  // namespace install
