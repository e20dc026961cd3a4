/*
 * Turns a partition's directory tables into one sorted file list without recursion.
 * ParseDiscDirectory keeps two stacks: directories still to be read, and, inside the current
 * table, the offsets of entries still to be visited in its binary tree. Sizes, offsets, names and
 * running totals are checked before they are relied on, and a failure sets the Result and stops
 * the walk, leaving a partly filled listing behind. A directory beyond the image's end is instead
 * noted in the listing and skipped. The listing must arrive with its image and base set and its
 * files and count empty, since both are added to.
 */
#include "runtime/install/disc_fs.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace install {
namespace {

// The size comes straight from a directory entry and is unchecked until the directory is popped.
struct PendingDirectory {
  std::uint64_t offset;  // in the image file
  std::uint32_t size;
  std::string prefix;  // ends in '/', empty for the root
  std::int32_t depth;
};

// Built byte by byte, so neither alignment nor the host's byte order matters: 0x34 0x12 gives
// 0x1234.
std::uint16_t Little16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t Little32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Names become parts of paths, so a separator or a dot name could lead out of the directory that
// holds it. Bytes from 0x80 up are accepted, so a name need not be valid UTF-8.
bool ValidName(const std::uint8_t* name, std::size_t length) {
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t c = name[i];
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string DescribeDiscDirectory(const std::string& prefix) {
  if (prefix.empty()) return "the root directory";
  return fmt::format("directory \"{}\"", prefix);
}

// Being void, it lets a void caller report and stop in one return statement.
void UnreadableDirectory(Result* result, const std::string& text) {
  *result = Result(ResultKind::corrupt_image, fmt::format("its directory is unreadable ({})", text));
}

void ParseDiscDirectory(DiscListing& listing, Result* result, std::uint32_t root_sector,
                        std::uint32_t root_size) {
  *result = Result();
  const std::uint64_t base = listing.base;
  std::vector<PendingDirectory> pending;
  // The sector is widened before multiplying: sector 0x200000 times 2048 is already 4 GiB, which
  // 32 bits can't hold.
  pending.push_back({base + std::uint64_t{root_sector} * kDiscSectorSize, root_size, "", 0});
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t tables_total = 0;
  std::uint64_t name_bytes = 0;
  std::vector<std::uint8_t> table;
  std::vector<bool> seen;
  std::vector<std::uint32_t> offsets;

  while (!pending.empty()) {
    // The last directory pushed is read first, so "first" in listing.beyond means first in this
    // walk, not in name order.
    PendingDirectory dir = std::move(pending.back());
    pending.pop_back();
    const std::string where = DescribeDiscDirectory(dir.prefix);
    // This also refuses a root of size 0, while a sub-directory of size 0 is skipped before it is
    // pushed.
    if (dir.size < kMinDirectoryTable || dir.size > kMaxDirectoryTable) {
      return UnreadableDirectory(result, fmt::format("{} has size {}", where, dir.size));
    }
    // The key is the table's offset alone, so two entries sharing one table are refused even when
    // they form no cycle.
    if (!visited.insert(dir.offset).second) {
      return UnreadableDirectory(result, fmt::format("{} loops back to another directory", where));
    }
    // Must come before the comparison with the image's size: a position no disc can have means a
    // damaged table, whereas one merely past this file's end means the image was cut short.
    if (dir.offset + dir.size > kMaxDiscBytes) {
      return UnreadableDirectory(
          result, fmt::format("{} is at byte {}, past the end of any disc", where, dir.offset));
    }
    if (dir.offset + dir.size > listing.image->size) {
      if (listing.beyond.empty()) listing.beyond = where;
      continue;
    }
    // Counted before the read, so the bytes read for tables stay within the cap.
    tables_total += dir.size;
    if (tables_total > kMaxDirectoryTablesTotal) {
      return UnreadableDirectory(
          result, fmt::format("its directory tables add up to more than {}",
                              FormatSize(kMaxDirectoryTablesTotal)));
    }
    table.assign(dir.size, 0);
    std::string error;
    if (!ReadAt(listing.image->fd, 0, listing.image->size, dir.offset, table.data(), dir.size,
                &error)) {
      *result = Result(ResultKind::read_error, "cannot read its directory: " + error);
      return;
    }

    // One flag for each 4-byte step. A table of 14 bytes gets 14 / 4 + 1 = 4 flags.
    seen.assign(dir.size / 4 + 1, false);
    offsets.assign(1, 0);
    while (!offsets.empty()) {
      std::uint32_t e = offsets.back();
      offsets.pop_back();
      // An entry has 14 fixed bytes before its name: two links, sector, size, attributes and name
      // length. Checking them here keeps the reads below inside the table.
      if (std::uint64_t{e} + 14 > dir.size) {
        return UnreadableDirectory(result, fmt::format("an entry at {} is outside {}", e, where));
      }
      // Links that form a cycle end here, so the inner loop visits an offset at most once.
      if (seen[e / 4]) {
        return UnreadableDirectory(result,
                                   fmt::format("the entry at {} in {} is reached twice", e, where));
      }
      seen[e / 4] = true;
      const std::uint8_t* entry = table.data() + e;
      std::uint16_t left = Little16(entry);
      std::uint16_t right = Little16(entry + 2);
      if (left == 0xFFFF && right == 0xFFFF) {
        if (e == 0) continue;  // an empty directory
        return UnreadableDirectory(result, fmt::format("the entry at {} in {} is filler", e, where));
      }
      std::uint32_t sector = Little32(entry + 4);
      std::uint32_t size = Little32(entry + 8);
      bool is_directory = (entry[12] & 0x10) != 0;
      std::size_t name_length = entry[13];
      // The length byte can be as high as 255, so the name needs its own bounds check before
      // ValidName reads it.
      if (std::uint64_t{e} + 14 + name_length > dir.size) {
        return UnreadableDirectory(result, fmt::format("a name runs past the end of {}", where));
      }
      const std::uint8_t* name = entry + 14;
      if (!ValidName(name, name_length)) {
        return UnreadableDirectory(result, fmt::format("an invalid name in {}", where));
      }
      if (++listing.entry_count > kMaxDiscEntries) {
        return UnreadableDirectory(result, "too many entries");
      }
      // Links count in 4-byte units, so 5 means byte 20, and 0 means no child. The sum is checked
      // when the offset is popped.
      if (left != 0) offsets.push_back(std::uint32_t{left} * 4);
      if (right != 0) offsets.push_back(std::uint32_t{right} * 4);

      std::string full = dir.prefix;
      full.append(reinterpret_cast<const char*>(name), name_length);
      std::uint64_t position = base + std::uint64_t{sector} * kDiscSectorSize;
      // Paths of files and of pending directories alike count towards the cap.
      name_bytes += full.size();
      if (name_bytes > kMaxDiscNameBytes) {
        return UnreadableDirectory(result, fmt::format("its file names add up to more than {}",
                                                       FormatSize(kMaxDiscNameBytes)));
      }
      if (is_directory) {
        if (size == 0) continue;
        // The root has depth 0, so directories at depth 32 are still read and those at 33 are
        // refused.
        if (dir.depth + 1 > kMaxDiscDepth) {
          return UnreadableDirectory(result, "directories nested too deeply");
        }
        full.push_back('/');
        pending.push_back({position, size, std::move(full), dir.depth + 1});
        continue;
      }
      // Compared with the disc limit, not the image's size: a file lying past the end of a cut-off
      // image is still listed.
      if (position + size > kMaxDiscBytes) {
        return UnreadableDirectory(
            result, fmt::format("\"{}\" is at byte {}, past the end of any disc", full, position));
      }
      listing.files.push_back({std::move(full), size, position});
    }
  }

  std::sort(listing.files.begin(), listing.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return NameLess(a.name, b.name); });
  // Sorting has put equal names side by side, so comparing neighbours finds each duplicate. The
  // comparison is exact, so names differing in letter case both pass.
  for (std::size_t i = 1; i < listing.files.size(); ++i) {
    if (listing.files[i].name == listing.files[i - 1].name) {
      return UnreadableDirectory(result,
                                 fmt::format("\"{}\" is listed twice", listing.files[i].name));
    }
  }
  // A file and a directory of one path can't both be copied. The names below "A/" follow "A"
  // in byte order, but not always at once ("A-x" sorts between), so each file looks ahead.
  std::string below;
  for (auto it = listing.files.begin(); it != listing.files.end(); ++it) {
    below.assign(it->name).push_back('/');
    // With "A", "A-x" and "A/b" listed, the search from "A" for "A/" passes over "A-x", because
    // '-' sorts before '/', and lands on "A/b", whose first two bytes match.
    auto next = std::lower_bound(it + 1, listing.files.end(), below,
                                 [](const SourceFile& file, const std::string& name) {
                                   return NameLess(file.name, name);
                                 });
    if (next != listing.files.end() && next->name.compare(0, below.size(), below) == 0) {
      return UnreadableDirectory(
          result, fmt::format("\"{}\" is listed as a file and as a directory", it->name));
    }
  }
}

}  // namespace install
