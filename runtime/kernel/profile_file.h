#pragma once
// The form of profile_settings.bin: records to the end of the file, each a setting id and a
// byte count (both little-endian 32-bit) and then the bytes, in ascending id order; no header,
// no checksum.

#include <cstdint>
#include <istream>
#include <map>
#include <string>

namespace kernel {

inline constexpr uint32_t kMaxProfileSettingBytes = 65536;

// The records up to the first damaged one (a short record or a count above 65,536); a later
// record replaces an earlier one of the same id. Never holds more than one record's bytes
// beyond what it keeps.
std::map<uint32_t, std::string> ParseProfileSettings(std::istream& in);

// The file's bytes for these settings.
std::string ProfileSettingsBytes(const std::map<uint32_t, std::string>& settings);

}  // namespace kernel
