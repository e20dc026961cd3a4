#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/install/result.h"
#include "runtime/install/source.h"

// The console's disc file system: from the root directory's table of a game partition, the
// sorted list of the disc's files. Every table and entry is checked, so a damaged, hostile or
// cut-off image is refused with a message; the walk's memory and time are bounded whatever
// the image holds.
namespace install {

inline constexpr std::uint64_t kDiscSectorSize = 2048;
inline constexpr std::uint64_t kVolumeDescriptorOffset = 0x10000;
inline constexpr std::uint64_t kMaxDiscBytes = 9126805504ull;   // 8.5 GiB
inline constexpr std::uint32_t kMinDirectoryTable = 14;
inline constexpr std::uint32_t kMaxDirectoryTable = 0x100000;
inline constexpr std::uint64_t kMaxDirectoryTablesTotal = 0x4000000;
inline constexpr std::uint64_t kMaxDiscEntries = 200000;
inline constexpr std::int32_t kMaxDiscDepth = 32;
// Listed paths together: a deep tree of long names could otherwise make each of the 200,000
// entries' paths kilobytes long.
inline constexpr std::uint64_t kMaxDiscNameBytes = 0x4000000;

struct DiscListing {
  const ImageFile* image = nullptr;
  std::uint64_t base = 0;  // the partition's byte offset in the image file
  std::vector<SourceFile> files;
  std::uint64_t entry_count = 0;
  std::string beyond;  // the first directory found past the image's end; empty when none
};

void ParseDiscDirectory(DiscListing& listing, Result* result, std::uint32_t root_sector,
                        std::uint32_t root_size);

// "the root directory", or the word directory and the prefix in double quotation marks.
std::string DescribeDiscDirectory(const std::string& prefix);

// corrupt_image: "its directory is unreadable (<text>)".
void UnreadableDirectory(Result* result, const std::string& text);

}  // namespace install
