/*
 * Decides which folder holds a usable game by trying candidates in order and returning the first
 * that passes. FindGameInstall sends each through Candidate, which runs CheckInstall and turns a
 * match into a GameInstall. The check compares the executable's size and, for installed folders,
 * the marker's version; it doesn't read the executable's contents. Recovery of an interrupted
 * reinstall has to run before the check of the same folder, and a candidate that fails leads on to
 * the next.
 */
#include "runtime/install/find_install.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "runtime/install/destination.h"
#include "runtime/install/game_location.h"
#include "runtime/install/recovery.h"
#include "runtime/install/result.h"
#include "runtime/install/verify.h"

namespace install {
namespace fs = std::filesystem;
namespace {

// Follows links, and any error counts as not a regular file.
bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

// The exact name is tried first, so it wins where a case-sensitive file system holds both
// "default.xex" and "DEFAULT.XEX". Otherwise the first match in listing order is taken, passing
// over a folder of that name.
std::optional<fs::path> FindXex(const fs::path& folder) {
  if (IsRegularFile(folder / "default.xex")) return folder / "default.xex";
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (EqualsIgnoringCase(it->path().filename().string(), "default.xex") &&
        IsRegularFile(it->path())) {
      return it->path();
    }
  }
  return std::nullopt;
}

// The manifests a search names in its lines: every one of the build's for the supported one.
std::vector<const Manifest*> NamedManifests(const Manifest& manifest) {
  if (!IsSupportedManifest(&manifest)) return {&manifest};
  return {AllManifests().begin(), AllManifests().end()};
}

// Sizes 100 and 200 give "100 or 200": the separator is left out while the text is still empty.
std::string ExpectedSizes(const Manifest& manifest) {
  std::string text;
  for (const Manifest* each : NamedManifests(manifest)) {
    text += fmt::format("{}{}", text.empty() ? "" : " or ", each->DefaultXex().size);
  }
  return text;
}

std::string ExpectedVersions(const Manifest& manifest) {
  std::string text;
  for (const Manifest* each : NamedManifests(manifest)) {
    // A manifest without a region is shown as "test", so the brackets are never empty.
    text += fmt::format("{}{} ({})", text.empty() ? "" : " or ", each->version,
                        each->region.empty() ? std::string_view("test") : each->region);
  }
  return text;
}

std::optional<GameInstall> Candidate(const fs::path& folder, bool require_marker,
                                     const Manifest& manifest, InstallOrigin origin) {
  const Manifest* matched = nullptr;
  if (std::optional<fs::path> xex = CheckInstall(folder, require_marker, &manifest, &matched)) {
    return MakeGameInstall(folder, *xex, origin, matched);
  }
  return std::nullopt;
}

std::string WhyNotRecorded(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // Called after the candidate has failed its check, so a folder that exists must have failed on
  // its contents.
  if (fs::exists(status)) return "isn't a current install (files missing, or an older version)";
  if (IsNotThere(error.value())) return "isn't there now (a drive not connected?)";
  return fmt::format("can't be read ({})", std::strerror(error.value()));
}

}  // namespace

std::optional<fs::path> CheckInstall(const fs::path& folder, bool require_marker,
                                     const Manifest* manifest, const Manifest** matched) {
  const std::optional<fs::path> xex = FindXex(folder);
  if (!xex) return std::nullopt;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(*xex, error);
  if (error) return std::nullopt;
  if (IsSupportedManifest(manifest)) {
    // Only the supported manifest may be swapped for another of the build's by size. Any other
    // manifest is held to its own size, and when no size matches, the next test refuses the
    // folder.
    if (const Manifest* by_size = ManifestByXexSize(size)) manifest = by_size;
  }
  if (size != manifest->DefaultXex().size) return std::nullopt;
  // A missing marker is an empty optional, which never equals a version, so it is refused along
  // with a wrong one.
  if (require_marker && ReadInstallMarker(folder) != manifest->version) return std::nullopt;
  // Written on success alone, so callers set their pointer to null beforehand.
  if (matched != nullptr) *matched = manifest;
  return xex;
}

bool IsCurrentInstall(const fs::path& folder, bool require_marker, const Manifest* manifest) {
  return CheckInstall(folder, require_marker, manifest).has_value();
}

const Manifest* MarkerManifest(const fs::path& folder) {
  if (!ReadInstallMarker(folder)) return nullptr;
  const Manifest* matched = nullptr;
  // The marker requirement is off here because its version may be an older one; the size alone
  // picks the manifest.
  if (!CheckInstall(folder, false, &SupportedManifest(), &matched)) return nullptr;
  return IsSupportedManifest(matched) ? matched : nullptr;
}

GameInstall MakeGameInstall(const fs::path& folder, const fs::path& xex, InstallOrigin origin,
                            const Manifest* manifest) {
  GameInstall found;
  std::error_code error;
  // Makes a relative candidate such as "game/files" independent of later changes of the current
  // folder. If that fails, the folder is kept as given.
  const fs::path absolute = fs::absolute(folder, error);
  found.folder = (error ? folder : absolute).lexically_normal();
  found.xex = found.folder / xex.filename();
  found.origin = origin;
  // Worked out again even when the check didn't ask for a marker, so a folder named by the
  // variable can be accepted with verified false.
  found.verified = manifest != nullptr && ReadInstallMarker(folder) == manifest->version;
  found.manifest = manifest;
  return found;
}

std::optional<GameInstall> FindGameInstall(const Manifest& manifest) {
  const char* variable = std::getenv("DFMNW_GAME_DIR");
  // An empty variable counts as unset and brings no message.
  if (variable != nullptr && variable[0] != '\0') {
    if (auto found = Candidate(variable, false, manifest, InstallOrigin::game_dir_variable)) {
      return found;
    }
    std::fprintf(stderr, "[install] DFMNW_GAME_DIR=%s has no default.xex of %s bytes; ignoring it\n",
                 variable, ExpectedSizes(manifest).c_str());
  }
  // Resolved against the current folder, and silent when it fails, unlike the variable and the
  // recorded folder.
  if (auto found = Candidate("game/files", false, manifest, InstallOrigin::development_checkout)) {
    return found;
  }
  if (const std::optional<fs::path> recorded = ReadGameLocation()) {
    // Finishing the reinstall first lets the check judge the folder as recovery leaves it, not
    // halfway through.
    RecoverInterruptedReinstall(*recorded, &manifest);
    if (auto found = Candidate(*recorded, true, manifest, InstallOrigin::installed)) return found;
    std::fprintf(stderr, "[install] the game was installed in %s, which %s\n", recorded->c_str(),
                 WhyNotRecorded(*recorded).c_str());
  }
  const fs::path folder = DefaultGameFolder();
  RecoverInterruptedReinstall(folder, &manifest);
  if (auto found = Candidate(folder, true, manifest, InstallOrigin::installed)) return found;
  // The check found default.xex whatever its letter case; so does the line that says why it
  // failed.
  if (EntryExists(folder / "default.xex") || FindXex(folder)) {
    // Read again for the message, which tells a missing marker from one naming another version.
    const std::optional<std::string> marker = ReadInstallMarker(folder);
    std::fprintf(stderr, "[install] %s is not a current install (marker %s, manifest %s): reinstall\n",
                 folder.c_str(), marker ? marker->c_str() : "missing",
                 ExpectedVersions(manifest).c_str());
  }
  return std::nullopt;
}

}  // namespace install
