// The steps that switching portable mode on and off share: the installed game that belongs to
// a data folder, the unfinished-copy folder with its marker (made, recognised and deleted
// again), the data copy that leaves the game folders out and never replaces anything, the
// "portable.txt" marker, and the sentences that say what was copied.
//
// Nothing here deletes anything the player made: only an unfinished copy that carries the
// marker written by StartUnfinishedCopy is ever removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/install/manifest.h"
#include "runtime/install/result.h"
#include "runtime/paths.h"

namespace install {

inline constexpr const char* kUnfinishedCopyMarker = ".vantrel-portable-partial";
inline constexpr const char* kUnfinishedCopyMarkerText =
    "An unfinished copy of Vantrel's data (vantrel.sh --portable).\n";
inline constexpr const char* kPortableMarkerText =
    "Vantrel portable mode: with this file here, Vantrel keeps its settings, saves, logs and "
    "caches in this folder (data/ and cache/) and installs the game into data/game. Delete this "
    "file to use this computer's own data folder again (README.md, \"Portable mode\").\n";

// The switch's sentences, in the order they were said.
using Messages = std::vector<std::string>;
// Installs the game in the first folder into the second with every file checked.
using GameCopier =
    std::function<Result(const std::filesystem::path& game, const std::filesystem::path& into)>;

struct DataFolderGame {
  std::filesystem::path game;  // a current install; empty when none
  std::optional<std::filesystem::path> stale_location;
  // Comparable forms, each followed by its ".partial" and ".previous" siblings.
  std::vector<std::filesystem::path> game_folders;
};

struct CopyStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> not_copied;  // links and special entries
};

// portable is the record the data folder's "game-location" is read with (empty: not portable).
DataFolderGame FindDataFolderGame(const std::filesystem::path& data_folder,
                                  const paths::PortablePaths& portable, const Manifest& manifest);

void ClearUnfinishedCopy(Result* result, const std::filesystem::path& folder, Messages* messages);
void StartUnfinishedCopy(Result* result, const std::filesystem::path& folder);
// Copies from's entries into to (which exists). The top level leaves out the game's location
// records and the write probe; every level leaves out the folder locks and the game folders.
void CopyDataTree(Result* result, const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::vector<std::filesystem::path>& game_folders, CopyStats* stats,
                  bool top_level);
// Deletes the folder with all it holds (errors ignored) and gives failure back.
Result DropUnfinishedCopy(const std::filesystem::path& folder, Result failure);
bool WritePortableMarker(const std::filesystem::path& marker);
void DescribeDataCopy(const CopyStats& stats, const std::filesystem::path& from,
                      const std::filesystem::path& to, Messages* messages);
bool IsAbsentOrEmptyFolder(const std::filesystem::path& path);

// Holds a data folder's start-up lock (on its "logs" folder) for the length of a switch.
class DataFolderHold {
 public:
  DataFolderHold() = default;
  DataFolderHold(const DataFolderHold&) = delete;
  DataFolderHold& operator=(const DataFolderHold&) = delete;
  ~DataFolderHold();
  // False, with the refusal in *result, when a running copy of the program holds the lock. A
  // folder without "logs" has had no copy running on it and is not locked.
  bool Take(Result* result, const std::filesystem::path& data_folder);

 private:
  std::vector<int> locks_;
};

}  // namespace install
