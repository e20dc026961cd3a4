/*
 * Parses the kernel's mount table and decodes device label names. ReadMountTable loads the table
 * whole and passes it to ParseMountTable, which splits a line at blanks first and decodes the
 * fields afterwards; the other way round, a decoded space would split a mount point in two. Both
 * decoders copy an incomplete or malformed escape through unchanged instead of failing.
 */
#include "platform/mount_table.h"

#include <fstream>
#include <iterator>

namespace platform {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The kernel writes a space, tab, line feed or backslash in a field as \ and three octal digits.
std::string DecodeField(std::string_view field) {
  std::string decoded;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      // Each octal digit supplies three bits: \040 gives 4 << 3 = 32, a space, and \134 gives 64 +
      // 24 + 4 = 92, a backslash.
      decoded += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                   (field[i + 3] - '0'));
      // Together with the loop's own step this passes the whole escape, so a backslash just
      // decoded can't start another one.
      i += 3;
    } else {
      decoded += field[i];
    }
  }
  return decoded;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    std::string_view fields[4];
    int count = 0;
    while (count < 4) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = line.find_first_of(" \t");
      fields[count++] = line.substr(0, stop);
      line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
    }
    // A line with fewer than four fields is dropped; fields after the fourth are ignored.
    if (count < 4) continue;
    entries.push_back({DecodeField(fields[0]), DecodeField(fields[1]), DecodeField(fields[2]),
                       DecodeField(fields[3])});
  }
  return entries;
}

std::vector<MountEntry> ReadMountTable() {
  for (const char* path : {"/proc/self/mounts", "/proc/mounts"}) {
    std::ifstream file(path);
    // Files in /proc report a size of 0, so the text is read up to its end rather than by size.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!text.empty()) return ParseMountTable(text);
  }
  return {};
}

std::string DecodeDeviceLabel(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && HexValue(name[i + 2]) >= 0 &&
        HexValue(name[i + 3]) >= 0) {
      // \x20 gives 2 * 16 + 0 = 32, a space.
      decoded += static_cast<char>(HexValue(name[i + 2]) * 16 + HexValue(name[i + 3]));
      i += 3;
    } else {
      decoded += name[i];
    }
  }
  return decoded;
}

}  // namespace platform
