// The installer's services that start-up uses: the program's own path, the installer's
// command-line options and the game install to run.
//
// In this build they are stand-ins: the installer's commands and its search for an installed
// game are not wired in yet, so no option is taken and no install is found.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime/install/manifest.h"

namespace install {

// Records the program's absolute path when the text holds a '/'; otherwise (or for null)
// the program's path is unknown.
void SetProgramPath(const char* argv0);

// The folder of the recorded program path; the parent instead when that folder is "lib" and
// its parent holds the launcher script "vantrel.sh". Empty when the program's path is unknown.
std::filesystem::path CommandName();

// The installer's options ("--install", "--verify", "--find-images", "--where",
// "--portable"): their exit code when one was taken, else nothing. Stand-in: takes none.
std::optional<int> HandleCommandLine(int argc, char** argv);

// How an install was found.
inline constexpr int kFoundByGameDir = 0;      // the folder named by DFMNW_GAME_DIR
inline constexpr int kFoundInCheckout = 1;     // a development checkout's "game/files"
inline constexpr int kFoundInstalled = 2;      // an installed game

struct GameInstall {
  std::filesystem::path folder;  // the game files
  std::filesystem::path xex;     // folder / "default.xex"
  int kind = kFoundInstalled;
  bool marker_vouches = false;   // the installer's marker vouches for the files
  const Manifest* manifest = nullptr;  // may be null
};

// The install to run for the manifest's release. Stand-in: finds none.
std::optional<GameInstall> FindGameInstall(const Manifest& manifest);

}  // namespace install
