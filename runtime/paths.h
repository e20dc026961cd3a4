// The data and cache folders, portable mode, and the text form in which record files keep
// folder paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

// All three empty when portable mode is off.
struct PortablePaths {
  std::filesystem::path root;   // the program's folder, normalised
  std::filesystem::path data;   // root / "data"
  std::filesystem::path cache;  // root / "cache"
};

// The folder name of the per-user folders.
inline constexpr const char* kFolderName = "Vantrel Kelvane";
inline constexpr const char* kPortableMarker = "portable.txt";

// Decides portable mode for the program's folder (empty when unknown) and keeps the result
// for the process; start-up calls it once, before anything asks for a folder.
const PortablePaths& Portable(const std::filesystem::path& program_folder);
const PortablePaths& PortableRecord();

bool HasPortableMarker(const std::filesystem::path& folder);
PortablePaths MakePortablePaths(const std::filesystem::path& folder, bool marker_present);
std::filesystem::path NormalizeFolder(const std::filesystem::path& path);

// 0 when the portable data folder can be written (or portable mode is off), else an errno value.
int TestWritable(const PortablePaths& portable);
// "[paths] portable mode (...)" with its line feed, or empty when portable mode is off.
std::string LogPortableMode(const PortablePaths& portable);

std::string StoredPathText(const std::filesystem::path& path, const PortablePaths& portable);
std::optional<std::filesystem::path> ParseStoredPath(std::string_view text,
                                                     const PortablePaths& portable);
bool IsInside(const std::filesystem::path& relative);

// XDG_DATA_HOME, else the user's local data folder, else ".". An XDG folder variable that
// holds a relative path counts as unset, as the XDG rules say.
std::filesystem::path DataHome();
// DataHome() / "Vantrel Kelvane".
std::filesystem::path UserDataFolder();
// XDG_CACHE_HOME / "Vantrel Kelvane", else DataHome() / "Vantrel Kelvane" / "Cache".
std::filesystem::path CacheFolder();
// A "[paths] ... is not an absolute path; ignored" line, with its line feed, for each of
// XDG_DATA_HOME and XDG_CACHE_HOME that holds a relative path; empty when neither does.
std::string IgnoredFolderVariables();
// The folders in force: portable ones in portable mode, else the per-user ones.
std::filesystem::path DataFolder();
std::filesystem::path CachesFolder();
// DataFolder() / "logs": session logs and reports; the data folder's lock is held on it.
std::filesystem::path LogsFolder();

}  // namespace paths
