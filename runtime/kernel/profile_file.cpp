/*
 * Turns profile settings into a flat run of id, count and bytes and back, building and reading the
 * numbers byte by byte so that the host's byte order plays no part.
 */
#include "runtime/kernel/profile_file.h"

namespace kernel {
namespace {

// The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the bytes already
// gathered.
uint32_t LoadLittle32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

void AppendLittle32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::map<uint32_t, std::string> ParseProfileSettings(std::istream& in) {
  std::map<uint32_t, std::string> settings;
  char head[8];
  std::string bytes;
  // A clean end and a cut-off head both end the loop here, keeping the records read so far.
  while (in.read(head, sizeof head)) {
    const uint32_t count = LoadLittle32(head + 4);
    // Tested before the resize, so a damaged count can't ask for up to 4 GB.
    if (count > kMaxProfileSettingBytes) break;
    bytes.resize(count);  // at most 64 KiB whatever the file claims
    if (!in.read(bytes.data(), count)) break;
    settings[LoadLittle32(head)] = bytes;
  }
  return settings;
}

std::string ProfileSettingsBytes(const std::map<uint32_t, std::string>& settings) {
  std::string out;
  for (const auto& [id, bytes] : settings) {
    AppendLittle32(out, id);
    AppendLittle32(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
  }
  return out;
}

}  // namespace kernel
