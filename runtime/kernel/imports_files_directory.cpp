// Folder listings: one entry a call, in code-unit order, filtered by a wildcard pattern.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "runtime/kernel/files_support.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {

using files::HeldFile;
using files::SetIoStatus;

namespace {

constexpr uint32_t kDirectoryRecordSize = 64;  // before the name
constexpr uint32_t kSmallestDirectoryBuffer = 72;

// A name's UTF-16 code units, so the listing sorts as the console's file-system library does
// (a character above U+FFFF, two surrogates from 0xD800, before one in U+E000-U+FFFF). A byte
// that starts no valid UTF-8 sequence stands for itself.
std::u16string CodeUnits(std::string_view name) {
  std::u16string units;
  units.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const size_t count = lead < 0x80            ? 1
                         : (lead >> 5) == 0x6   ? 2
                         : (lead >> 4) == 0xE   ? 3
                         : (lead >> 3) == 0x1E  ? 4
                                                : 0;
    char32_t point = count == 1 ? lead : lead & (0x7F >> count);
    bool valid = count != 0 && i + count <= name.size();
    for (size_t k = 1; valid && k < count; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid || point > 0x10FFFF) {
      units.push_back(lead);
      ++i;
      continue;
    }
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
    i += count;
  }
  return units;
}

// The file name of a host path, without a copy.
std::string_view FileName(const std::filesystem::path& path) {
  std::string_view text = path.native();
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Lists the folder once, keeps the names the pattern matches, sorts them by code unit.
void RebuildListing(FileObject& folder) {
  std::vector<std::pair<std::u16string, std::filesystem::path>> kept;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.host_path, error), end; !error && it != end;
       it.increment(error)) {
    const std::string_view name = FileName(it->path());
    if (WildcardMatch(folder.pattern, name)) kept.emplace_back(CodeUnits(name), it->path());
  }
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  folder.listing.clear();
  folder.listing.reserve(kept.size());
  for (auto& entry : kept) folder.listing.push_back(std::move(entry.second));
  folder.listing_index = 0;
}

void StoreEntry(uint8_t* buffer, uint64_t index, std::string_view name,
                const files::PathFacts& facts) {
  StoreBig32(buffer, 0);
  StoreBig32(buffer + 4, static_cast<uint32_t>(index));
  for (int time = 0; time < 4; ++time) StoreBig64(buffer + 8 + 8 * time, facts.console_time);
  StoreBig64(buffer + 40, facts.size);
  StoreBig64(buffer + 48, facts.allocation_size);
  StoreBig32(buffer + 56, facts.attributes);
  StoreBig32(buffer + 60, static_cast<uint32_t>(name.size()));
  std::memcpy(buffer + kDirectoryRecordSize, name.data(), name.size());
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_pattern = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char byte = pattern[p];
      if (byte == '?' || platform::FoldAsciiCase(byte) == platform::FoldAsciiCase(name[n])) {
        ++p;
        ++n;
        continue;
      }
      if (byte == '*') {
        star_pattern = p++;
        star_name = n;
        continue;
      }
    }
    if (star_pattern == std::string_view::npos) return false;
    n = ++star_name;
    p = star_pattern + 1;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

uint32_t NtQueryDirectoryFile(uint32_t handle, uint32_t event, uint32_t routine, uint32_t,
                              uint8_t* io_status, uint8_t* buffer, uint32_t length,
                              const uint8_t* pattern, uint32_t restart_scan) {
  if (length < kSmallestDirectoryBuffer) return kStatusInfoLengthMismatch;
  if (!files::OptionalFits(io_status, files::kIoStatusSize)) return kStatusInvalidParameter;
  if (!files::BufferFits(buffer, length) || !files::OptionalFits(pattern, 8) ||
      (pattern != nullptr && LoadBig32(pattern + 4) != 0 &&
       !IsGuestRange(LoadBig32(pattern + 4), LoadBig16(pattern)))) {
    return SetIoStatus(io_status, kStatusInvalidParameter, 0);
  }
  HeldFile folder(handle);
  if (folder.object == nullptr || !folder->is_directory) {
    return SetIoStatus(io_status, kStatusNoSuchFile, 0);
  }
  files::CheckCompletionRoutine("NtQueryDirectoryFile", routine);

  const std::string given = ReadAnsiString(pattern);
  std::unique_lock hold(folder->lock);  // released before the event is set
  // The pattern counts on the handle's first query and with RestartScan; any other call goes
  // on where the listing stands, so a caller that passes its pattern every time walks it.
  if (!folder->listed || restart_scan != 0) {
    if (!given.empty()) folder->pattern = given;
    if (folder->pattern.empty()) folder->pattern.assign(1, '*');
    RebuildListing(*folder.object);
    folder->listed = true;
  }
  if (folder->listing_index >= folder->listing.size()) {
    const uint32_t status =
        folder->listing.empty() && !given.empty() ? kStatusNoSuchFile : kStatusNoMoreFiles;
    return SetIoStatus(io_status, status, 0);
  }
  const std::filesystem::path& entry = folder->listing[folder->listing_index];
  const std::string_view name = FileName(entry);
  if (kDirectoryRecordSize + name.size() > length) {
    return SetIoStatus(io_status, kStatusBufferOverflow, 0);
  }
  const uint64_t index = ++folder->listing_index;
  StoreEntry(buffer, index, name, files::ReadPathFacts(entry, folder->read_only));
  hold.unlock();

  SetIoStatus(io_status, kStatusSuccess, length);
  files::SetEventOf(event);
  return kStatusSuccess;
}

}  // namespace kernel

DFMNW_IMPORT(NtQueryDirectoryFile, kernel::NtQueryDirectoryFile)
