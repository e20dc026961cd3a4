// The signed-in user, its profile settings and the six user imports.

#include "runtime/kernel/xam_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/profile_file.h"
#include "runtime/kernel/win32_errors.h"
#include "runtime/paths.h"
#include "settings/save.h"

namespace kernel {
namespace {

// Stays true even when there was no file to read, so the file is tried once and not on every call.
bool g_loaded = false;   // under ProfileMutex
// Survives a failed save, so the next write that reaches the save step tries again even if it
// brings no new value.
bool g_unsaved = false;  // a change the file doesn't hold yet, under ProfileMutex

// Without an overlapped block the caller gets the result itself. With one, the result goes into
// the block and the caller gets kErrorIoPending. Code that returns an error directly, without this
// function, leaves the block untouched.
uint32_t Complete(uint8_t* overlapped, uint32_t result) {
  if (overlapped == nullptr) return result;
  CompleteOverlapped(overlapped, result, 0, 0);
  return kErrorIoPending;
}

// Saves the whole map; the reason when it couldn't be saved. ProfileMutex held.
std::string SaveProfileSettings() {
  const std::filesystem::path path = ProfileSettingsPath();
  // An empty reason means the save succeeded; WriteProfileSettings decides by that whether the
  // change still counts as unsaved.
  std::string reason = settings::WriteAtomically(path, ProfileSettingsBytes(StoredProfileSettings()));
  if (!reason.empty()) {
    std::fprintf(stderr, "[profile] saving %s failed: %s\n", path.string().c_str(), reason.c_str());
  }
  return reason;
}

}  // namespace

uint64_t SignedInXuid() { return kSignedInXuid; }

const std::map<uint32_t, uint32_t>& DefaultProfileSettings() {
  // None of these ids has type 4 or 6, so the table never answers for a sized setting. For
  // example, 0x10040002 has type 1 and 0x5004000B has type 5.
  static const auto* defaults = new std::map<uint32_t, uint32_t>{
      {0x10040002, 0},          {0x10040003, 3},          {0x10040004, 0},
      {0x10040005, 0},          {0x10040006, 250},        {0x5004000B, 0},
      {0x1004000C, 0},          {0x1004000D, 0},          {0x1004000E, 100},
      {0x10040012, 1},          {0x10040013, 0},          {0x10040038, 0},
      {0x10040015, 0},          {0x10040018, 0},          {0x1004001D, 0xFFFF0000},
      {0x1004001E, 0xFF00FF00}, {0x10040022, 1},          {0x10040023, 0},
      {0x10040024, 0},          {0x10040026, 0},          {0x10040027, 0},
      {0x10040028, 0},          {0x10040029, 0},          {0x10040039, 0},
  };
  return *defaults;
}

std::mutex& ProfileMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::map<uint32_t, std::string>& StoredProfileSettings() {
  static auto* stored = new std::map<uint32_t, std::string>();
  return *stored;
}

std::filesystem::path ProfileSettingsPath() { return paths::DataFolder() / "profile_settings.bin"; }

void LoadProfileSettings() {
  // Every reader and writer calls this under the lock before touching the map; after the first
  // call it returns at once and keeps changes made in memory.
  if (g_loaded) return;
  g_loaded = true;
  std::ifstream file(ProfileSettingsPath(), std::ios::binary);
  // When the file can't be opened the map is left as it was, which at first use means empty.
  if (file) StoredProfileSettings() = ParseProfileSettings(file);
}

void ResetProfileSettingsForTesting() {
  std::lock_guard<std::mutex> lock(ProfileMutex());
  // Both flags go with the map: keeping g_unsaved would let the next write save again over the
  // file without a change of its own.
  g_loaded = false;
  g_unsaved = false;
  StoredProfileSettings().clear();
}

uint32_t ReadProfileSettings(uint32_t user_index, uint32_t user_count, uint32_t user_ids,
                             uint32_t id_count, uint32_t ids, uint32_t size_word,
                             uint32_t block, uint8_t* overlapped) {
  // id_count is limited to kMaxProfileSettingIds before it is multiplied, so 4 * id_count can't
  // wrap.
  if (id_count == 0 || id_count > kMaxProfileSettingIds || size_word == 0 ||
      !IsGuestRange(size_word, 4) || ids == 0 || !IsGuestRange(ids, 4 * id_count)) {
    return kErrorInvalidParameter;
  }
  const uint32_t size = LoadBig32(HostAddress(size_word));
  // A null block is accepted only together with a size of 0, which is how the game asks for the
  // size it needs.
  if (size != 0 && block == 0) return kErrorInvalidParameter;
  std::vector<uint32_t> wanted(id_count);
  uint64_t sized_bytes = 0;
  for (uint32_t i = 0; i < id_count; ++i) {
    wanted[i] = LoadBig32(HostAddress(ids + 4 * i));
    // Only types 4 and 6 need room behind the records; other values fit in the record itself. An
    // id of 0x63E83FFF has type 6 and adds 0x3E8 = 1000 bytes.
    if (IsSizedSetting(wanted[i])) sized_bytes += SettingSize(wanted[i]);
  }
  // A user count of 0 still means one user, the one named by user_index.
  const uint64_t users = user_count == 0 ? 1 : user_count;
  const uint64_t records = users * id_count;
  // Header, records, then data. One user asking for two ids, one of them sized at 1000 bytes,
  // needs 8 + 2 * 40 + 1000 = 1088. The sum is made in 64 bits so the check below can see an
  // overflow.
  const uint64_t need = 8 + uint64_t{kProfileRecordSize} * records + users * sized_bytes;
  if (need > 0xFFFFFFFFull) return kErrorInvalidParameter;  // never told wrapped

  std::lock_guard<std::mutex> lock(ProfileMutex());
  LoadProfileSettings();
  if (block == 0 || size < need) {
    // The needed size is stored only for a given size of 0. A size that is too small but not 0
    // gets the same error and its word is left unchanged.
    if (size == 0) StoreBig32(HostAddress(size_word), static_cast<uint32_t>(need));
    return kErrorInsufficientBuffer;
  }
  // Comes after the size answer, so a size query works for any user index. The index counts only
  // when no id list is given.
  if (user_ids == 0 && user_index != 0) return Complete(overlapped, kErrorNoSuchUser);
  // Checks the bytes that will be written, not the size the game claimed, so a larger claim is no
  // error.
  if (!IsGuestRange(block, static_cast<uint32_t>(need))) return kErrorInvalidParameter;

  StoreBig32(HostAddress(block), static_cast<uint32_t>(records));
  // The header holds the record count and the guest address of the first record, directly behind
  // it.
  StoreBig32(HostAddress(block + 4), block + 8);
  uint32_t record = block + 8;
  // Sized data starts after the last record: with two records that is block + 8 + 80 = block + 88.
  uint32_t data = block + 8 + kProfileRecordSize * static_cast<uint32_t>(records);
  for (uint64_t u = 0; u < users; ++u) {
    for (uint32_t id : wanted) {
      uint8_t* out = HostAddress(record);
      // Clearing first gives the meaning of unset: a setting with no value keeps 0 in its first
      // word, with only user, id and type filled in.
      std::memset(out, 0, kProfileRecordSize);
      StoreBig32(out + 16, id);
      // The user field at offset 8 takes a 32-bit index or a 64-bit id, depending on which way the
      // game named the users.
      if (user_ids == 0) {
        StoreBig32(out + 8, user_index);
      } else {
        StoreBig64(out + 8, SignedInXuid());
      }
      out[24] = static_cast<uint8_t>(SettingType(id));
      auto fixed = DefaultProfileSettings().find(id);
      auto stored = StoredProfileSettings().find(id);
      if (fixed != DefaultProfileSettings().end()) {
        StoreBig32(out, 1);
        StoreBig32(out + 32, fixed->second);
      } else if (IsSizedSetting(id) && stored != StoredProfileSettings().end()) {
        // Limits the copy to the room reserved for this id, since a value read from the file may
        // be longer than the id allows.
        const uint32_t length =
            std::min<uint32_t>(SettingSize(id), static_cast<uint32_t>(stored->second.size()));
        std::memcpy(HostAddress(data), stored->second.data(), length);
        // The first word tells where the value came from. An id whose bits 8 to 13 are all set,
        // such as 0x63E83FFF, gives 2 and other ids give 1.
        StoreBig32(out, (id & 0x3F00) == 0x3F00 ? 2 : 1);
        StoreBig32(out + 32, length);
        StoreBig32(out + 36, data);
      } else if (!IsSizedSetting(id)) {
        std::fprintf(stderr, "[profile] read of unknown setting %08X (reported unset)\n", id);
      }
      // Moves on by the full reserved size even when the stored value is shorter or missing, which
      // keeps the layout equal to the need computed above.
      if (IsSizedSetting(id)) data += SettingSize(id);
      record += kProfileRecordSize;
    }
  }
  return Complete(overlapped, kErrorSuccess);
}

uint32_t WriteProfileSettings(uint32_t user_index, uint32_t count, uint32_t records,
                              uint8_t* overlapped) {
  if (count == 0 || records == 0) return kErrorInvalidParameter;
  if (user_index != 0) return Complete(overlapped, kErrorNoSuchUser);
  // Computed in 64 bits, so a huge count is refused instead of wrapping to a small span.
  const uint64_t span = uint64_t{kProfileRecordSize} * count;
  if (span > 0xFFFFFFFFull || !IsGuestRange(records, static_cast<uint32_t>(span))) {
    return kErrorInvalidParameter;
  }
  // Every record's bytes are checked before anything is stored.
  struct Change {
    // One checked record in host order. data is still a guest address, and length is already cut
    // to what the id allows.
    uint32_t id;
    uint32_t type;
    uint32_t data;
    uint32_t length;
  };
  std::vector<Change> changes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = HostAddress(records + kProfileRecordSize * i);
    const uint32_t id = LoadBig32(record + 16);
    const uint32_t type = record[24];
    // A record claiming 1500 bytes for an id sized at 1000 is cut to 1000, not refused.
    const uint32_t length = std::min(SettingSize(id), LoadBig32(record + 32));
    const uint32_t data = LoadBig32(record + 36);
    // Data is checked only where it will be read. A length of 0 needs no address, and other types
    // are skipped later.
    if ((type == 4 || type == 6) && length > 0 && (data == 0 || !IsGuestRange(data, length))) {
      return kErrorInvalidParameter;
    }
    changes.push_back({id, type, data, length});
  }

  // The inner block ends the lock before Complete runs, so the overlapped block is completed
  // without ProfileMutex held.
  uint32_t result = kErrorSuccess;
  {
    std::lock_guard<std::mutex> lock(ProfileMutex());
    LoadProfileSettings();
    for (const Change& change : changes) {
      // A type that isn't stored is logged and passed over; it doesn't fail the call, and the
      // other records still take effect.
      if (change.type != 4 && change.type != 6) {
        std::fprintf(stderr, "[profile] write of setting %08X type %u ignored\n", change.id,
                     change.type);
        continue;
      }
      // With a length of 0 the address may be 0 too, so it is not turned into a host pointer.
      const char* bytes =
          change.length > 0 ? reinterpret_cast<const char*>(HostAddress(change.data)) : "";
      const std::string_view given(bytes, change.length);
      auto stored = StoredProfileSettings().find(change.id);
      // Writing the bytes already stored changes nothing and causes no disk write. A setting not
      // stored before is added even when its value is empty.
      if (stored == StoredProfileSettings().end() || stored->second != given) {
        StoredProfileSettings()[change.id] = std::string(given);
        g_unsaved = true;
      }
    }
    // One save covers the whole batch, as the file always holds the full map.
    if (g_unsaved) {
      if (SaveProfileSettings().empty()) {
        g_unsaved = false;
      } else {
        // The new values stay in memory after a failed save, so later reads return them although
        // the file lacks them.
        result = kErrorFunctionFailed;
      }
    }
  }
  return Complete(overlapped, result);
}

uint32_t XamUserGetSigninState(uint32_t) { return 1; }

uint32_t XamUserGetXUID(uint32_t user_index, uint32_t, GuestAddress xuid) {
  if (user_index != 0) return kErrorNoSuchUser;
  if (xuid.value == 0 || !IsGuestRange(xuid.value, 8)) return kErrorInvalidParameter;
  StoreBig64(HostAddress(xuid.value), SignedInXuid());
  return kErrorSuccess;
}

uint32_t XamUserGetName(uint32_t user_index, GuestAddress buffer, uint32_t size) {
  if (user_index != 0) return kErrorNoSuchUser;
  if (buffer.value == 0 || size == 0) return kErrorInvalidParameter;
  constexpr std::string_view kName = "Player";
  // Leaves room for the terminator: size 4 writes "Pla" and a zero, size 1 writes only the zero,
  // and size 100 writes all 6 letters and the zero.
  const uint32_t written = std::min<uint32_t>(size - 1, kName.size());
  // Checks the bytes really written, so a size larger than the buffer's valid range does no harm
  // for this short name.
  if (!IsGuestRange(buffer.value, written + 1)) return kErrorInvalidParameter;
  uint8_t* out = HostAddress(buffer.value);
  std::memcpy(out, kName.data(), written);
  out[written] = 0;
  return kErrorSuccess;
}

uint32_t XamUserCheckPrivilege(uint32_t user_index, uint32_t, GuestAddress answer) {
  if (user_index != 0 && user_index != 255) return kErrorNoSuchUser;
  if (answer.value == 0 || !IsGuestRange(answer.value, 4)) return kErrorInvalidParameter;
  // The answer word is 0 for every privilege asked about, while the call itself succeeds.
  StoreBig32(HostAddress(answer.value), 0);
  return kErrorSuccess;
}

uint32_t XamUserReadProfileSettings(uint32_t, uint32_t user_index, uint32_t user_count,
                                    GuestAddress user_ids, uint32_t id_count, GuestAddress ids,
                                    GuestAddress size_word, GuestAddress block,
                                    uint8_t* overlapped) {
  // Unwraps the guest addresses and drops the first argument; all checks are made in the function
  // called.
  return ReadProfileSettings(user_index, user_count, user_ids.value, id_count, ids.value,
                             size_word.value, block.value, overlapped);
}

uint32_t XamUserWriteProfileSettings(uint32_t, uint32_t user_index, uint32_t count,
                                     GuestAddress records, uint8_t* overlapped) {
  return WriteProfileSettings(user_index, count, records.value, overlapped);
}

}  // namespace kernel

// The game reaches the functions by these names.
DFMNW_IMPORT(XamUserGetSigninState, kernel::XamUserGetSigninState)
DFMNW_IMPORT(XamUserGetXUID, kernel::XamUserGetXUID)
DFMNW_IMPORT(XamUserGetName, kernel::XamUserGetName)
DFMNW_IMPORT(XamUserCheckPrivilege, kernel::XamUserCheckPrivilege)
DFMNW_IMPORT(XamUserReadProfileSettings, kernel::XamUserReadProfileSettings)
DFMNW_IMPORT(XamUserWriteProfileSettings, kernel::XamUserWriteProfileSettings)
