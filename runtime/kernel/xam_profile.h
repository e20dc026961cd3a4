#pragma once
// The one signed-in user and its profile settings (runtime/kernel/xam_profile.cpp): a local
// user at slot 0 with a fixed id and name and no online rights, a built-in table of default
// settings, and the sized settings the game writes, kept across runs in profile_settings.bin
// in the data folder (records of a little-endian id, a little-endian count and the bytes, in
// ascending id order, written atomically).
//
// ProfileMutex guards the loading and every read and write of the stored settings; the file
// is written while it is held.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kernel {

// The signed-in user's id as the guest reads it (big-endian).
inline constexpr uint64_t kSignedInXuid = 0xB13EBABEBABEBABEull;
inline constexpr uint32_t kProfileRecordSize = 40;
inline constexpr uint32_t kMaxProfileSettingIds = 32;

uint64_t SignedInXuid();

// A setting id: type in bits 28-31, the largest size in bytes in bits 16-27.
inline uint32_t SettingType(uint32_t id) { return id >> 28; }
inline uint32_t SettingSize(uint32_t id) { return (id >> 16) & 0xFFF; }
inline bool IsSizedSetting(uint32_t id) { return SettingType(id) == 4 || SettingType(id) == 6; }

// The 24 built-in answers by id.
const std::map<uint32_t, uint32_t>& DefaultProfileSettings();

std::mutex& ProfileMutex();
// The sized settings read from the file and written by the game, under ProfileMutex.
std::map<uint32_t, std::string>& StoredProfileSettings();

// data folder / "profile_settings.bin".
std::filesystem::path ProfileSettingsPath();

// Reads the file into StoredProfileSettings once per process; ProfileMutex held.
void LoadProfileSettings();

// The bodies of XamUserReadProfileSettings and XamUserWriteProfileSettings, with guest
// addresses; each answers a Win32 number (997 after completing a given block).
uint32_t ReadProfileSettings(uint32_t user_index, uint32_t user_count, uint32_t user_ids,
                             uint32_t id_count, uint32_t ids, uint32_t size_word,
                             uint32_t block, uint8_t* overlapped);
uint32_t WriteProfileSettings(uint32_t user_index, uint32_t count, uint32_t records,
                              uint8_t* overlapped);

// Forgets what was loaded, so the next use reads the file again.
void ResetProfileSettingsForTesting();

}  // namespace kernel
