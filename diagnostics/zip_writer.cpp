/*
 * Lays out a ZIP archive in one growing byte vector. AddFile picks deflated or stored data,
 * appends a local header, the name and the data, and remembers the entry; Finish goes through the
 * remembered entries again to write the directory that points back at those headers. Offsets are
 * positions in the vector, so bytes may only be appended, never inserted or removed. After Finish
 * no entry is accepted.
 */
#include "diagnostics/zip_writer.h"

#include <algorithm>

#include "diagnostics/crc32.h"
#include "diagnostics/deflate.h"

namespace diag {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = 0x031E;     // Unix, APPNOTE 3.0
constexpr uint16_t kFlagUtf8Name = 0x0800;
// Read as a Unix mode because the high byte of kVersionMadeBy is 3.
constexpr uint32_t kRegularFileMode = 0x81A40000;  // 0100644 in the high 16 bits
// The end record counts entries in 16 bits.
constexpr size_t kMaxEntries = 0xFFFF;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first, whatever the host's order: 0x04034B50 comes out as 50 4B 03 04.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ToDosTime(time_t time, uint16_t& dos_time, uint16_t& dos_date) {
  tm local{};
  localtime_r(&time, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;  // the date's year field has 7 bits
  // Hours from bit 11, minutes from bit 5, then two-second units: 13:45:30 gives 26624 + 1440 + 15
  // = 0x6DAF, and 13:45:31 gives the same.
  dos_time = static_cast<uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
  // Only the year is clamped, month and day stay. 15 March 2024 gives 44 * 512 + 3 * 32 + 15 =
  // 0x586F.
  dos_date = static_cast<uint16_t>((year - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
}

bool ZipWriter::AddFile(std::string_view name, const uint8_t* data, size_t size, time_t time) {
  if (finished_ || size > 0xFFFFFFFEu || entries_.size() >= kMaxEntries || name.size() > 0xFFFF) return false;

  std::vector<uint8_t> deflated = size > 0 ? Deflate(data, size) : std::vector<uint8_t>{};
  // A tie is stored. Empty data skips Deflate and Crc32 and becomes a stored entry with CRC 0.
  const bool use_deflate = !deflated.empty() && deflated.size() < size;
  const uint8_t* stored = use_deflate ? deflated.data() : data;
  const size_t stored_size = use_deflate ? deflated.size() : size;
  // Summed in 64 bits so it can't wrap. The name counts twice because the directory repeats it.
  // Nothing has been appended yet, so a refusal leaves the archive as it was.
  if (static_cast<uint64_t>(archive_.size()) + stored_size + 2 * static_cast<uint64_t>(name.size()) + 1116 >=
      0xFFFFFFFFu) {
    return false;
  }

  ZipEntry entry;
  entry.name = std::string(name);
  entry.crc32 = size > 0 ? Crc32(data, size) : 0;
  entry.compressed_size = static_cast<uint32_t>(stored_size);
  entry.uncompressed_size = static_cast<uint32_t>(size);
  entry.local_header_offset = static_cast<uint32_t>(archive_.size());
  entry.method = use_deflate ? 8 : 0;
  ToDosTime(time, entry.dos_time, entry.dos_date);

  // Grow geometrically: an exact reservation would copy the whole archive for every entry.
  const size_t needed = archive_.size() + 30 + name.size() + stored_size;
  // The 30 is the local header's fixed part. With a capacity of 1000, needing 1010 reserves 2000.
  if (needed > archive_.capacity()) archive_.reserve(std::max(needed, archive_.capacity() * 2));
  Put32(archive_, kLocalHeaderSignature);
  Put16(archive_, kVersionNeeded);
  Put16(archive_, kFlagUtf8Name);
  Put16(archive_, entry.method);
  Put16(archive_, entry.dos_time);
  Put16(archive_, entry.dos_date);
  Put32(archive_, entry.crc32);
  Put32(archive_, entry.compressed_size);
  Put32(archive_, entry.uncompressed_size);
  Put16(archive_, static_cast<uint16_t>(name.size()));
  Put16(archive_, 0);  // extra field length
  archive_.insert(archive_.end(), name.begin(), name.end());
  if (stored_size > 0) archive_.insert(archive_.end(), stored, stored + stored_size);
  // Moved last, since the header fields above are read from it.
  entries_.push_back(std::move(entry));
  return true;
}

const std::vector<uint8_t>& ZipWriter::Finish() {
  // A repeated call returns the same bytes without a second directory.
  if (finished_) return archive_;
  finished_ = true;
  const uint32_t directory_offset = static_cast<uint32_t>(archive_.size());
  for (const ZipEntry& e : entries_) {
    Put32(archive_, kCentralHeaderSignature);
    Put16(archive_, kVersionMadeBy);
    Put16(archive_, kVersionNeeded);
    Put16(archive_, kFlagUtf8Name);
    Put16(archive_, e.method);
    Put16(archive_, e.dos_time);
    Put16(archive_, e.dos_date);
    Put32(archive_, e.crc32);
    Put32(archive_, e.compressed_size);
    Put32(archive_, e.uncompressed_size);
    Put16(archive_, static_cast<uint16_t>(e.name.size()));
    Put16(archive_, 0);  // extra field length
    Put16(archive_, 0);  // file comment length
    Put16(archive_, 0);  // disk number start
    Put16(archive_, 0);  // internal attributes
    Put32(archive_, kRegularFileMode);
    Put32(archive_, e.local_header_offset);
    archive_.insert(archive_.end(), e.name.begin(), e.name.end());
  }
  // Measured before the end record is appended, which isn't part of the directory.
  const uint32_t directory_size = static_cast<uint32_t>(archive_.size() - directory_offset);
  Put32(archive_, kEndRecordSignature);
  Put16(archive_, 0);  // this disk
  Put16(archive_, 0);  // disk of the central directory
  // Entries on this disk, then in total: equal in a one-disk archive. AddFile's limit keeps the
  // count within 16 bits.
  Put16(archive_, static_cast<uint16_t>(entries_.size()));
  Put16(archive_, static_cast<uint16_t>(entries_.size()));
  Put32(archive_, directory_size);
  Put32(archive_, directory_offset);
  Put16(archive_, 0);  // comment length
  return archive_;
}

}  // namespace diag
