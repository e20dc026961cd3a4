// The places a destination is judged against (the home folder, the program's own folder, the
// portable folder, where the game is or would be installed, the largest game file), the
// program's path from the command line that the program's folder follows from, and the state
// of the recorded install with the sentence the player is shown when it can't be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/install/manifest.h"

namespace install {

// Called once by main, before anything else of the installer: argv0 as the system gave it,
// or null. Only a text holding '/' is a path ('\' is a name character here); its comparable
// form is kept, so a program started through a link has its real file's folder.
void SetProgramPath(const char* argv0);
// The program file as recorded; empty when not known.
std::filesystem::path ProgramFile();
// The program file's folder, or the launcher script's when that folder is "lib" beside a
// "vantrel.sh"; empty when the program's path isn't known.
std::filesystem::path ProgramFolder();

struct DestinationContext {
  std::filesystem::path home;            // the platform's home folder; empty when none
  std::filesystem::path program_folder;  // empty when not known
  std::filesystem::path portable_root;   // empty outside portable mode
  std::vector<std::filesystem::path> install_folders;  // the default, then the recorded one
  std::uint64_t largest_file = 0;
  bool macos = false;
  bool steamos = false;
  bool windows = false;
};

// Every path in comparable form, afresh from the environment, the records and the disk.
DestinationContext GetDestinationContext(const Manifest& manifest);

// Whether the os-release text names SteamOS (ID=steamos).
bool IsSteamOsRelease(std::string_view os_release);

enum class RecordedState : std::int32_t {
  none = 0,        // no game location is recorded
  current = 1,     // the recorded folder holds a current install
  gone = 2,        // the recorded folder isn't there
  unreadable = 3,  // denied
  outdated = 4,    // there, but incomplete or from an older version
};

struct RecordedInstallInfo {
  std::filesystem::path folder;  // empty when none is recorded
  RecordedState state = RecordedState::none;
  int error = 0;  // errno value
};

RecordedInstallInfo RecordedInstall(const Manifest& manifest);
// The sentence for the player; empty for none and current.
std::string ExplainRecordedInstall(const RecordedInstallInfo& recorded,
                                   std::string_view folder_text, bool macos);

// strerror's text, with EACCES's in place of 0.
std::string ErrorText(int error);

}  // namespace install
