/*
 * Gathers the places a destination is measured against and works out whether the recorded install
 * can still be used. SetProgramPath has to run first, because ProgramFolder and through it
 * GetDestinationContext depend on the path it stores; until then the program's folder is empty.
 * RecordedInstall turns the stored location into a state and an errno value, and
 * ExplainRecordedInstall turns those into the player's sentence.
 */
#include "runtime/install/install_location.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/folder.h"
#include "platform/os_release.h"
#include "runtime/install/find_install.h"
#include "runtime/install/game_location.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"

namespace install {
namespace fs = std::filesystem;
namespace {

// Set once on the main thread before any reader exists; only read afterwards.
fs::path& ProgramPath() {
  static fs::path path;
  return path;
}

constexpr std::size_t kOsReleaseLimit = 65536;

// The first file that can be read decides alone: /usr/lib/os-release is looked at only when
// /etc/os-release gives no text, not when its ID is another system's.
bool IsSteamOs() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (std::optional<std::string> text = ReadRegularFileHead(file, kOsReleaseLimit)) {
      return IsSteamOsRelease(*text);
    }
  }
  return false;
}

// For the build's own manifest the answer covers each manifest in AllManifests, so the size holds
// whichever of them is installed. A manifest from elsewhere, such as a test's, counts only its own
// rows. Without rows the result is 0.
std::uint64_t LargestFile(const Manifest& manifest) {
  std::uint64_t largest = 0;
  auto take = [&](const Manifest& each) {
    for (const ManifestFile& row : each.files) largest = std::max(largest, row.size);
  };
  if (IsSupportedManifest(&manifest)) {
    for (const Manifest* each : AllManifests()) take(*each);
  }
  take(manifest);
  return largest;
}

bool IsDenied(int error) { return error == EPERM || error == EACCES; }

}  // namespace

void SetProgramPath(const char* argv0) {
  // Cleared before the checks, so a null or bare name leaves the path unknown and not at an
  // earlier value.
  ProgramPath().clear();
  // A bare name was found on the search path: its folder isn't known from the name alone.
  if (argv0 == nullptr || std::strchr(argv0, '/') == nullptr) return;
  ProgramPath() = ComparablePath(argv0);
}

fs::path ProgramFile() { return ProgramPath(); }

fs::path ProgramFolder() {
  const fs::path& program = ProgramPath();
  if (program.empty()) return {};
  const fs::path folder = program.parent_path();
  // With /opt/game/lib/program and /opt/game/vantrel.sh the result is /opt/game; without the
  // script it stays /opt/game/lib.
  if (folder.filename() == "lib") {
    std::error_code error;
    if (fs::exists(fs::status(folder.parent_path() / "vantrel.sh", error))) {
      return folder.parent_path();
    }
  }
  return folder;
}

bool IsSteamOsRelease(std::string_view os_release) {
  return platform::OsReleaseValue(os_release, "ID") == "steamos";
}

DestinationContext GetDestinationContext(const Manifest& manifest) {
  DestinationContext context;
  context.home = ComparablePathOrEmpty(platform::KnownFolder(platform::kKnownFolderHome));
  context.program_folder = ComparablePathOrEmpty(ProgramFolder());
  context.portable_root = ComparablePathOrEmpty(paths::PortableRecord().root);
  context.install_folders.push_back(ComparablePath(DefaultGameFolder()));
  if (const std::optional<fs::path> recorded = ReadGameLocation()) {
    context.install_folders.push_back(ComparablePath(*recorded));
  }
  context.largest_file = LargestFile(manifest);
  context.macos = false;
  context.windows = false;
  context.steamos = IsSteamOs();
  return context;
}

RecordedInstallInfo RecordedInstall(const Manifest& manifest) {
  RecordedInstallInfo recorded;
  const std::optional<fs::path> folder = ReadGameLocation();
  if (!folder) return recorded;
  recorded.folder = *folder;
  struct stat status {};
  // Queried before the install is checked, so that a folder out of reach isn't called outdated.
  // EACCES and EPERM give unreadable; other errors, ENOENT among them, give gone.
  if (::stat(folder->c_str(), &status) != 0) {
    recorded.error = errno;
    recorded.state = IsDenied(recorded.error) ? RecordedState::unreadable : RecordedState::gone;
    return recorded;
  }
  if (IsCurrentInstall(*folder, true, &manifest)) {
    recorded.state = RecordedState::current;
    return recorded;
  }
  // The failed check doesn't say why it failed, so the folder is opened just to learn the errno
  // value. If it opens, error stays 0, which isn't a denial, and the state becomes outdated.
  if (DIR* listing = ::opendir(folder->c_str())) {
    ::closedir(listing);
  } else {
    recorded.error = errno;
  }
  recorded.state = IsDenied(recorded.error) ? RecordedState::unreadable : RecordedState::outdated;
  return recorded;
}

std::string ErrorText(int error) { return std::strerror(error != 0 ? error : EACCES); }

std::string ExplainRecordedInstall(const RecordedInstallInfo& recorded, std::string_view folder_text,
                                   bool macos) {
  switch (recorded.state) {
    case RecordedState::outdated:
      return fmt::format("The game in {} is incomplete or from an older version. Install it again "
                         "here: it goes back into the same folder.",
                         folder_text);
    case RecordedState::unreadable:
      if (macos) {
        return fmt::format("Vantrel isn't allowed to read {}, where the game is installed. Allow "
                           "it in System Settings > Privacy & Security > Files and Folders and "
                           "start Vantrel again, or install the game again here.",
                           folder_text);
      }
      return fmt::format("Vantrel can't read {}, where the game is installed ({}). Fix its "
                         "permissions and start Vantrel again, or install the game again here.",
                         folder_text, ErrorText(recorded.error));
    case RecordedState::gone:
      return fmt::format("The game is installed in {}, which isn't there now. If it's on a drive "
                         "or SD card, connect it and start Vantrel again, or install the game "
                         "again here.",
                         folder_text);
    // Listed by name, with no default label, so that a compiler's switch warning can point out a
    // state added later without a sentence.
    case RecordedState::none:
    case RecordedState::current:
      break;
  }
  return {};
}

}  // namespace install
