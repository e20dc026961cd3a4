#pragma once

// ZIP archive (PKWARE APPNOTE) built in memory entry by entry: local headers with the data,
// then the central directory and the end record. Entries are deflated, or stored when that
// doesn't make them smaller. No ZIP64, data descriptors, extra fields, comments or encryption.
// One writer makes one archive and is used by one thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

struct ZipEntry {
  std::string name;  // UTF-8, "/" between folders and file
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
};

class ZipWriter {
 public:
  // Adds an entry with the modification time `time` (seconds since 1970, shown in local time).
  // False when refused (data over 0xFFFFFFFE bytes, the archive would reach 4 GiB, the
  // writer is finished or the entry count is full); nothing is added then.
  bool AddFile(std::string_view name, const uint8_t* data, size_t size, time_t time);
  bool AddFile(std::string_view name, std::string_view text, time_t time) {
    return AddFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size(), time);
  }

  // Writes the central directory and the end record once; returns the archive's bytes.
  const std::vector<uint8_t>& Finish();

  const std::vector<ZipEntry>& entries() const { return entries_; }
  bool finished() const { return finished_; }

 private:
  std::vector<ZipEntry> entries_;
  std::vector<uint8_t> archive_;
  bool finished_ = false;
};

// DOS time and date of a moment in local time; years before 1980 count as 1980,
// years after 2107 (the field's last) as 2107.
void ToDosTime(time_t time, uint16_t& dos_time, uint16_t& dos_date);

}  // namespace diag
