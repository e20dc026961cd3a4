#pragma once
// Content and saves (runtime/kernel/xam_content.cpp): the items the game opens under root
// names of its choosing and then reads and writes as files through those roots. Saved games
// (type 1) live in the data folder's save folder, one folder each with its record beside it
// (name.xcontent, exactly the game's 308 bytes) and its thumbnail (name.thumbnail.png);
// content of types 2 and 3 lies in the installed game files and is read only. The saves of
// earlier runs are found again once a process, at the first create, delete or enumeration.
//
// Everything here is under ContentMutex (runtime/kernel/content_roots.h). Blocks are
// completed and notifications broadcast only once it is released.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/kernel/content_names.h"
#include "runtime/kernel/xdm.h"

namespace kernel {

inline constexpr uint32_t kContentRecordSize = 308;
inline constexpr uint32_t kContentNameOffset = 264;
inline constexpr uint32_t kContentNameSize = 42;
inline constexpr uint32_t kContentTypes = 3;  // 1 saved game, 2 downloadable, 3 another kind

// The console's content record as the game gave it (big-endian fields).
using ContentRecord = std::array<uint8_t, kContentRecordSize>;

uint32_t ContentType(const ContentRecord& record);
// The file name field up to its first NUL, at most 42 bytes.
std::string_view ContentName(const ContentRecord& record);

}  // namespace kernel

// One known content item: its record and its folder (UTF-8).
struct _XHOSTCONTENT_DATA {
  kernel::ContentRecord record;
  std::string folder;
};

namespace kernel {

// Items of one type by the hash of their names.
using ContentMap = std::unordered_map<uint64_t, _XHOSTCONTENT_DATA>;

// The three maps (type 1 to 3 at 0 to 2), the scanned flag, under ContentMutex.
ContentMap* ContentMaps();
bool& SavesScanned();

// Whether the European Spanish release runs: its saves have a folder of their own.
bool IsSpanishRelease();
void SetSpanishRelease(bool spanish);

// data folder / "save", or "save-pal-es" for the Spanish release.
std::filesystem::path SaveFolder();

// The item's folder: type 1 in the save folder, type 2 the game files' "dlc", type 3 the
// game files themselves; none for an empty type-1 name or a type outside 1 to 3.
std::optional<std::filesystem::path> ContentFolder(const ContentRecord& record);

// Reads the saves of earlier runs once a process, each with its "[xam] found save" line.
// ContentMutex held.
void ScanSaves();

// Adds an item unless its name is known, and sets the known item's folder. ContentMutex held.
void AddContent(const ContentRecord& record, const std::string& folder);

// Forgets every item, root and the scan, as at start.
void ResetContentForTesting();

}  // namespace kernel

// The enumerators' kind: each call copies the next records into a buffer.
class XamEnumeratorBase : public KernelObject {
 public:
  // Copies up to a call's records into `buffer` (null: passes over them); the number, or
  // 0xFFFFFFFF when nothing is left.
  virtual uint32_t Enumerate(uint8_t* buffer) = 0;
};

// An enumerator over the records a content map held when it was made.
class XamEnumerator : public XamEnumeratorBase {
 public:
  XamEnumerator(uint32_t per_call, std::vector<kernel::ContentRecord> records)
      : records_per_call(per_call), items(std::move(records)) {}
  uint32_t Enumerate(uint8_t* buffer) override;
  // The records a call at most copies into the buffer from here on.
  uint32_t NextCount() const;

  uint32_t records_per_call;
  uint64_t record_size = kernel::kContentRecordSize;
  std::vector<kernel::ContentRecord> items;
  size_t position = 0;
};
