#pragma once

#include <filesystem>
#include <memory>

#include "runtime/install/result.h"
#include "runtime/install/source.h"

// Turns the path the player gave into a game source: an extracted disc folder (or a folder
// holding one such folder directly inside it), a default.xex inside one, or a disc image with
// its game partition at one of the fixed positions. Everything else is refused with a message
// that says what the path is and what to use instead.
namespace install {

// Byte offsets of the game partition tried, in this order.
inline constexpr std::uint64_t kPartitionBases[] = {0, 0xFB20, 0x20600, 0x2080000, 0xFD90000};

// Replaces whatever *slot held. On return *slot holds a source with a `none` result, or, when
// keep_incomplete is set, an image cut short (marked incomplete) with its truncated_image
// result; otherwise null.
void OpenSource(Result* result, const std::filesystem::path& path,
                std::unique_ptr<DiscSource>* slot, bool keep_incomplete);

// The folder half of OpenSource: chooses the disc's root and lists its files.
void OpenFolderSource(Result* result, const std::filesystem::path& folder,
                      std::unique_ptr<DiscSource>* slot);

// Whether the folder itself holds a regular file named default.xex in any letter case.
bool HasDefaultXex(const std::filesystem::path& folder);

// Whether the path's last component begins with '.'.
bool IsDotName(const std::filesystem::path& path);

}  // namespace install
