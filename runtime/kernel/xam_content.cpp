// Content items, saves, thumbnails, the storage device and enumeration.

#include "runtime/kernel/xam_content.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/content_names.h"
#include "runtime/kernel/content_roots.h"
#include "runtime/kernel/game_files_root.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/win32_errors.h"
#include "runtime/kernel/xam_listeners.h"
#include "runtime/kernel/xam_profile.h"
#include "runtime/kernel/xam_system.h"
#include "runtime/paths.h"
#include "settings/save.h"

namespace fs = std::filesystem;

namespace kernel {
namespace {

// SaveFolder reads this on each call, but ScanSaves lists a folder once. Set it before the first
// scan, or the items already found keep the other release's folder.
std::atomic<bool> g_spanish_release{false};

// Also what XamEnumerator::Enumerate returns at the end of its list; XamEnumerate compares against
// it, so the two values must stay equal.
constexpr uint32_t kEnumerationFailed = 0xFFFFFFFF;
// The HRESULT form of Win32 error 18 (0x12), kErrorNoMoreFiles.
constexpr uint32_t kNoMoreItemsError = 0x80070012;
constexpr uint32_t kDeviceId = 1;
constexpr std::u16string_view kDeviceName = u"Hard Drive";

// The guest's record, or none when it doesn't lie in guest memory.
std::optional<ContentRecord> ReadRecord(uint32_t address) {
  // The record is copied out, so later steps work on one unchanging version even if the guest
  // writes to its memory meanwhile.
  if (address == 0 || !IsGuestRange(address, kContentRecordSize)) return std::nullopt;
  ContentRecord record;
  std::memcpy(record.data(), HostAddress(address), kContentRecordSize);
  return record;
}

// A writable guest word: 0 is "not given"; false for one past the end.
bool Optional(uint32_t address, uint32_t length) {
  return address == 0 || IsGuestRange(address, length);
}

// With a block, the outcome goes into the block and the guest is told it is pending; without one,
// the outcome is the return value. Callers return parameter errors directly, without passing
// through here, so those leave the block untouched.
uint32_t Complete(uint8_t* overlapped, uint32_t result, uint32_t extended = 0,
                  uint32_t length = 0) {
  if (overlapped == nullptr) return result;
  CompleteOverlapped(overlapped, result, extended, length);
  return kErrorIoPending;
}

// Create, delete and enumeration check this before they index the maps with type - 1.
bool KnownType(uint32_t type) { return type >= 1 && type <= kContentTypes; }

ContentMap& MapOf(const ContentRecord& record) { return ContentMaps()[ContentType(record) - 1]; }

// The key is the hash alone, so names with equal hashes count as one item. The pointer is good
// only until the item is erased, so it is used under ContentMutex.
_XHOSTCONTENT_DATA* FindItem(const ContentRecord& record) {
  ContentMap& map = MapOf(record);
  auto found = map.find(ContentNameHash(ContentName(record)));
  return found == map.end() ? nullptr : &found->second;
}

// Whether another saved game already has this folder ("a/b" and "a:b" share one).
bool FolderTaken(const std::string& folder) {
  // Only saved games are searched: the items of type 2 share one folder by design of
  // ContentFolder, and so do those of type 3.
  return std::any_of(ContentMaps()[0].begin(), ContentMaps()[0].end(),
                     [&](const auto& entry) { return entry.second.folder == folder; });
}

void RegisterRoot(const std::string& root, const std::string& folder, bool read_only) {
  // A root name that is already open keeps its first folder and read-only flag, since try_emplace
  // leaves an existing entry alone.
  OpenContentRoots().try_emplace(ContentNameHash(root), ContentRoot{fs::path(folder), read_only});
}

// Writes a file the runtime keeps for an item; false with the saving line when it can't.
bool SaveFile(const fs::path& path, std::string_view bytes) {
  const std::string reason = settings::WriteAtomically(path, bytes);
  if (reason.empty()) return true;
  std::fprintf(stderr, "[xam] saving %s failed: %s\n", path.string().c_str(), reason.c_str());
  return false;
}

// Creates the saved game's folder and its record; false (nothing left of ours) on failure.
bool MakeSaveItem(const fs::path& folder, const ContentRecord& record) {
  std::error_code error;
  // create_directories returns false without an error when the folder already existed. Keeping
  // that answer lets the failure path below spare a folder that was there before.
  const bool made = fs::create_directories(folder, error);
  // symlink_status doesn't follow links, so a link to a folder is refused here as well as a plain
  // file.
  if (error || !fs::is_directory(fs::symlink_status(folder))) {
    std::fprintf(stderr, "[xam] saving %s failed: %s\n", folder.string().c_str(),
                 error ? error.message().c_str() : "a file stands there");
    return false;
  }
  // += extends the last name, giving "save/A.xcontent" beside the folder "save/A"; with / the
  // record would land inside it.
  fs::path record_file = folder;
  record_file += ".xcontent";
  if (SaveFile(record_file,
               std::string_view(reinterpret_cast<const char*>(record.data()), record.size()))) {
    return true;
  }
  if (made) fs::remove(folder, error);  // only the empty folder just made
  return false;
}

// The low four bits of flags choose the case. A known item is opened for 2 to 5 and refused for 1;
// an unknown one is created for 1, 2 and 4. So 3 on an unknown item answers kErrorPathNotFound,
// while 2 either opens or creates. The disposition word is written only on success: 2 for opened,
// 1 for created.
uint32_t CreateContent(const std::string& root, const ContentRecord& record, uint32_t flags,
                       uint32_t disposition_out) {
  if (!KnownType(ContentType(record)) || ContentName(record).empty()) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(ContentMutex());
  // Must come before FindItem, or a save from an earlier run would look unknown and its record
  // would be written again.
  ScanSaves();
  const uint32_t disposition = flags & 15;
  const bool read_only = ContentType(record) != 1;
  if (_XHOSTCONTENT_DATA* item = FindItem(record)) {
    if (disposition == 1) return kErrorAlreadyExists;
    if (disposition < 2 || disposition > 5) return kErrorPathNotFound;
    if (disposition_out != 0) StoreBig32(HostAddress(disposition_out), 2);
    RegisterRoot(root, item->folder, read_only);
    return kErrorSuccess;
  }
  if (disposition != 1 && disposition != 2 && disposition != 4) return kErrorPathNotFound;
  const fs::path folder = *ContentFolder(record);
  if (ContentType(record) == 1) {
    // Different names can lead to the same folder. Without this check two items would share files,
    // and deleting one would take the other's data.
    if (FolderTaken(folder.string())) return kErrorAlreadyExists;
    // The disk comes first: if it fails, neither the map nor the open roots have changed.
    if (!MakeSaveItem(folder, record)) return kErrorFunctionFailed;
  }
  AddContent(record, folder.string());
  RegisterRoot(root, folder.string(), read_only);
  if (disposition_out != 0) StoreBig32(HostAddress(disposition_out), 1);
  return kErrorSuccess;
}

// Removes a saved game's folder, record and thumbnail, and nothing beside them.
void RemoveSaveItem(const fs::path& folder) {
  std::error_code error;
  const fs::path name = folder.filename();
  // Only a direct child of the save folder with a real name is removed recursively. An empty name,
  // "." or ".." would make remove_all reach the save folder itself or its parent.
  if (folder.parent_path() == SaveFolder() && !name.empty() && name != "." && name != "..") {
    fs::remove_all(folder, error);  // a link is removed, never followed
  }
  for (const char* suffix : {".xcontent", ".thumbnail.png"}) {
    fs::path file = folder;
    file += suffix;
    // The type is taken without following links, so a link or folder bearing this name is left in
    // place.
    if (fs::is_regular_file(fs::symlink_status(file, error))) fs::remove(file, error);
  }
}

uint32_t DeleteContent(const ContentRecord& record) {
  if (!KnownType(ContentType(record)) || ContentName(record).empty()) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(ContentMutex());
  // As in CreateContent, a save from an earlier run has to be loaded before it can be found.
  ScanSaves();
  _XHOSTCONTENT_DATA* item = FindItem(record);
  if (item == nullptr) return kErrorFileNotFound;
  // Items of types 2 and 3 are only dropped from the map; their folders belong to the installed
  // game and stay on disk.
  if (ContentType(record) == 1) RemoveSaveItem(fs::path(item->folder));
  const std::string name(ContentName(record));
  // Destroys the entry that item points to, so item mustn't be used from here on.
  MapOf(record).erase(ContentNameHash(name));
  std::fprintf(stderr, "[xam] deleted content \"%.*s\"\n", static_cast<int>(name.size()),
               name.data());
  return kErrorSuccess;
}

// The item's thumbnail file: the known item's folder, else the record's own.
std::optional<fs::path> ThumbnailPath(const ContentRecord& record) {
  std::lock_guard<std::mutex> lock(ContentMutex());
  std::optional<fs::path> folder;
  if (const _XHOSTCONTENT_DATA* item = FindItem(record)) {
    folder = fs::path(item->folder);
  } else {
    folder = ContentFolder(record);
  }
  if (!folder) return std::nullopt;
  fs::path file = *folder;
  file += ".thumbnail.png";
  return file;
}

uint32_t GetThumbnail(const ContentRecord& record, uint32_t buffer, uint32_t size_word) {
  std::optional<fs::path> path = ThumbnailPath(record);
  std::error_code error;
  std::ifstream file;
  // Opening at the end makes tellg below give the file's size; the read then has to seek back to
  // 0.
  if (path && fs::is_regular_file(*path, error)) file.open(*path, std::ios::binary | std::ios::ate);
  if (!file.is_open() || !file) return kErrorFileNotFound;
  const uint64_t size = static_cast<uint64_t>(file.tellg());
  // The guest's word is both input and output, so its room must be loaded before the size
  // overwrites it.
  const uint32_t room = size_word != 0 ? LoadBig32(HostAddress(size_word)) : 0;
  // Written before the buffer is looked at, so the guest can learn the size first. With a
  // 5000-byte file and room for 4096, the word becomes 5000 and the answer is
  // kErrorInsufficientBuffer.
  if (size_word != 0) StoreBig32(HostAddress(size_word), static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFF)));
  if (buffer == 0) return kErrorSuccess;
  // Without a size word the room is 0, so a buffer is then accepted only for an empty file.
  // Passing this test also shows that size fits in 32 bits, which the cast below relies on.
  if (room < size) return kErrorInsufficientBuffer;
  if (!IsGuestRange(buffer, static_cast<uint32_t>(size))) return kErrorInvalidParameter;
  file.seekg(0);
  file.read(reinterpret_cast<char*>(HostAddress(buffer)), static_cast<std::streamsize>(size));
  return kErrorSuccess;
}

}  // namespace

// The type is a big-endian word at byte 4 of the record.
uint32_t ContentType(const ContentRecord& record) { return LoadBig32(record.data() + 4); }

std::string_view ContentName(const ContentRecord& record) {
  const char* name = reinterpret_cast<const char*>(record.data() + kContentNameOffset);
  // A name may fill all 42 bytes with no NUL, hence the bounded length. The view points into the
  // record and is valid only as long as the record is.
  return std::string_view(name, strnlen(name, kContentNameSize));
}

ContentMap* ContentMaps() {
  static auto* maps = new ContentMap[kContentTypes];  // lives for the process
  return maps;
}

bool& SavesScanned() {
  static bool scanned = false;
  return scanned;
}

bool IsSpanishRelease() { return g_spanish_release.load(std::memory_order_relaxed); }
void SetSpanishRelease(bool spanish) { g_spanish_release.store(spanish, std::memory_order_relaxed); }

fs::path SaveFolder() {
  return paths::DataFolder() / (IsSpanishRelease() ? "save-pal-es" : "save");
}

std::optional<fs::path> ContentFolder(const ContentRecord& record) {
  switch (ContentType(record)) {
    case 1: {
      // The folder's name comes from SaveItemFolderName rather than straight from the record,
      // which is why FolderTaken compares folders and not names.
      const std::string name = SaveItemFolderName(ContentName(record));
      if (name.empty()) return std::nullopt;
      return SaveFolder() / name;
    }
    case 2:
      return GameFilesRoot() / "dlc";
    case 3:
      return GameFilesRoot();
    default:
      return std::nullopt;
  }
}

void ScanSaves() {
  if (SavesScanned()) return;
  // Set before listing, so a folder that is missing or fails halfway isn't tried again in this
  // process.
  SavesScanned() = true;
  std::error_code error;
  // A folder that can't be listed, now or halfway, lists nothing more.
  for (auto it = fs::directory_iterator(SaveFolder(), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    if (entry.path().extension() != ".xcontent") continue;
    ContentRecord record{};
    std::ifstream file(entry.path(), std::ios::binary);
    // A file shorter than 308 bytes fails the read and is skipped; bytes past 308 are ignored.
    if (!file.read(reinterpret_cast<char*>(record.data()), kContentRecordSize)) continue;
    if (ContentType(record) != 1 || ContentName(record).empty()) continue;
    const std::optional<fs::path> folder = ContentFolder(record);
    std::error_code ignored;
    // A record whose folder has gone is no save, so it isn't listed.
    if (!folder || !fs::is_directory(*folder, ignored)) continue;
    // A new name whose folder another save already holds is skipped, so the first one listed keeps
    // it. A name already known goes on to AddContent, which only sets its folder.
    if (FindItem(record) == nullptr && FolderTaken(folder->string())) continue;
    AddContent(record, folder->string());
    const std::string_view name = ContentName(record);
    std::fprintf(stderr, "[xam] found save \"%.*s\"\n", static_cast<int>(name.size()), name.data());
  }
}

void AddContent(const ContentRecord& record, const std::string& folder) {
  // try_emplace keeps an existing entry, so the first record for a name stays, while the folder is
  // replaced each time.
  auto [entry, added] = MapOf(record).try_emplace(ContentNameHash(ContentName(record)));
  if (added) entry->second.record = record;
  entry->second.folder = folder;
}

void ResetContentForTesting() {
  // Locks for itself, unlike ScanSaves and AddContent, so it mustn't be called with ContentMutex
  // held.
  std::lock_guard<std::mutex> lock(ContentMutex());
  for (uint32_t i = 0; i < kContentTypes; ++i) ContentMaps()[i].clear();
  OpenContentRoots().clear();
  SavesScanned() = false;
}

uint32_t XamContentCreateEx(uint32_t, GuestAddress root, GuestAddress record_address,
                            uint32_t flags, GuestAddress disposition_out, uint32_t, uint32_t,
                            uint32_t, uint8_t* overlapped) {
  // All guest addresses are checked before any work, because CreateContent writes the disposition
  // word without checking it again.
  std::optional<ContentRecord> record = ReadRecord(record_address.value);
  if (root.value == 0 || !record || !Optional(disposition_out.value, 4)) {
    return kErrorInvalidParameter;
  }
  const uint32_t result =
      CreateContent(GuestBytesToNul(root.value), *record, flags, disposition_out.value);
  // CreateContent released ContentMutex when it returned, so the block is completed outside the
  // lock.
  return Complete(overlapped, result);
}

uint32_t XamContentClose(GuestAddress root, uint8_t* overlapped) {
  if (root.value == 0) return kErrorInvalidParameter;
  const std::string name = GuestBytesToNul(root.value);
  {
    std::lock_guard<std::mutex> lock(ContentMutex());
    // Erasing a root that isn't open does nothing, so closing one twice still succeeds.
    OpenContentRoots().erase(ContentNameHash(name));
  }
  return Complete(overlapped, kErrorSuccess);
}

uint32_t XamContentFlush(uint32_t, uint8_t* overlapped) {
  return Complete(overlapped, kErrorSuccess);  // files are written straight through
}

uint32_t XamContentDelete(uint32_t, GuestAddress record_address, uint8_t* overlapped) {
  std::optional<ContentRecord> record = ReadRecord(record_address.value);
  if (!record) return kErrorInvalidParameter;
  return Complete(overlapped, DeleteContent(*record));
}

// The answer is the same for each item, since the record isn't looked at: created is 1 and the
// creator is the signed-in user's id. Either output may be left out.
uint32_t XamContentGetCreator(uint32_t, uint32_t, GuestAddress created, GuestAddress xuid) {
  if (!Optional(created.value, 4) || !Optional(xuid.value, 8)) return kErrorInvalidParameter;
  if (created.value != 0) StoreBig32(HostAddress(created.value), 1);
  if (xuid.value != 0) StoreBig64(HostAddress(xuid.value), SignedInXuid());
  return kErrorSuccess;
}

uint32_t XamContentGetThumbnail(uint32_t, GuestAddress record_address, GuestAddress buffer,
                                GuestAddress size_word, uint8_t* overlapped) {
  std::optional<ContentRecord> record = ReadRecord(record_address.value);
  // GetThumbnail loads and stores the size word unchecked, so it is checked here; the buffer is
  // checked there, once the file's size is known.
  if (!record || !Optional(size_word.value, 4)) return kErrorInvalidParameter;
  return Complete(overlapped, GetThumbnail(*record, buffer.value, size_word.value));
}

uint32_t XamContentSetThumbnail(uint32_t, GuestAddress record_address, GuestAddress bytes,
                                uint32_t count, uint8_t* overlapped) {
  std::optional<ContentRecord> record = ReadRecord(record_address.value);
  // A count of 0 needs no address and saves an empty thumbnail file.
  if (!record || (count > 0 && (bytes.value == 0 || !IsGuestRange(bytes.value, count)))) {
    return kErrorInvalidParameter;
  }
  // Content in the installed game is read only, its thumbnail too.
  if (ContentType(*record) != 1) return Complete(overlapped, kErrorFunctionFailed);
  // ThumbnailPath locks and unlocks by itself, so the file is written with ContentMutex free.
  std::optional<fs::path> path = ThumbnailPath(*record);
  if (!path) return kErrorInvalidParameter;
  const char* data = count > 0 ? reinterpret_cast<const char*>(HostAddress(bytes.value)) : "";
  const bool saved = SaveFile(*path, std::string_view(data, count));
  return Complete(overlapped, saved ? kErrorSuccess : kErrorFunctionFailed);
}

uint32_t XamContentGetDeviceState() { return kErrorSuccess; }

// Fills 48 bytes: the device number as given at 0, a word of 1 at 4, two 64-bit values at 8 and
// 16, and the UTF-16 name from 24.
uint32_t XamContentGetDeviceData(uint32_t device, GuestAddress record) {
  if (record.value == 0 || !IsGuestRange(record.value, 48)) return kErrorInvalidParameter;
  uint8_t* out = HostAddress(record.value);
  // Also ends the name: its 10 characters fill bytes 24 to 43, and the zeros from 44 on terminate
  // it.
  std::memset(out, 0, 48);
  StoreBig32(out, device);
  StoreBig32(out + 4, 1);
  StoreBig64(out + 8, 0x10000000);
  StoreBig64(out + 16, 0x10000000);
  for (size_t i = 0; i < kDeviceName.size(); ++i) StoreBig16(out + 24 + 2 * i, kDeviceName[i]);
  return kErrorSuccess;
}

uint32_t XamContentGetDeviceName(uint32_t device, GuestAddress buffer, uint32_t size) {
  // Only the low 16 bits are compared, so 0x00010001 names this device too.
  if ((device & 0xFFFF) != kDeviceId) return kErrorDeviceNotConnected;
  // size counts characters, not bytes. The name needs 11 with its NUL, which makes the 22 bytes
  // checked below.
  if (size < kDeviceName.size() + 1) return kErrorInsufficientBuffer;
  const uint32_t bytes = 2 * (kDeviceName.size() + 1);
  if (buffer.value == 0 || !IsGuestRange(buffer.value, bytes)) return kErrorInvalidParameter;
  uint8_t* out = HostAddress(buffer.value);
  // Runs one step past the name; that last turn writes the NUL.
  for (size_t i = 0; i <= kDeviceName.size(); ++i) {
    StoreBig16(out + 2 * i, i < kDeviceName.size() ? kDeviceName[i] : 0);
  }
  return kErrorSuccess;
}

uint32_t XamShowDeviceSelectorUI(uint32_t, uint32_t, uint32_t, uint32_t, GuestAddress device,
                                 uint8_t* overlapped) {
  if (!Optional(device.value, 4)) return kErrorInvalidParameter;
  // No selector is shown: the guest gets notification 9 with 1, the device number, then 9 with 0,
  // all before this call returns.
  BroadcastNotification(9, 1);
  if (device.value != 0) StoreBig32(HostAddress(device.value), kDeviceId);
  BroadcastNotification(9, 0);
  return Complete(overlapped, kErrorSuccess);
}

// Failures are reported the Win32 way: the reason goes into the thread's last error and the return
// value is kEnumerationFailed.
uint32_t XamContentCreateEnumerator(uint32_t user_index, uint32_t, uint32_t type, uint32_t,
                                    uint32_t per_call, GuestAddress size_out,
                                    GuestAddress handle_out) {
  if (user_index != 0) {
    cpu::SetLastGuestError(kErrorNoSuchUser);
    return kEnumerationFailed;
  }
  // Multiplied in 64 bits so that a large per_call can't wrap: 13944699 records still fit in 32
  // bits (4294967292 bytes), one more is refused.
  const uint64_t size = uint64_t{per_call} * kContentRecordSize;
  if (!KnownType(type) || size > 0xFFFFFFFFull || !Optional(size_out.value, 4) ||
      handle_out.value == 0 || !IsGuestRange(handle_out.value, 4)) {
    cpu::SetLastGuestError(kErrorInvalidParameter);
    return kEnumerationFailed;
  }
  std::vector<ContentRecord> records;
  {
    std::lock_guard<std::mutex> lock(ContentMutex());
    ScanSaves();
    // The records are copied under the lock, so creates and deletes after this don't disturb a
    // running enumeration.
    for (const auto& entry : ContentMaps()[type - 1]) records.push_back(entry.second.record);
  }
  XamEnumerator* enumerator = NewObject<XamEnumerator>(per_call, std::move(records));
  if (enumerator == nullptr) {  // the runtime heap is exhausted
    cpu::SetLastGuestError(kErrorFunctionFailed);
    return kEnumerationFailed;
  }
  // The outputs are written only once the enumerator exists. The size is that of a full call: 4
  // records make 1232 bytes.
  if (size_out.value != 0) StoreBig32(HostAddress(size_out.value), static_cast<uint32_t>(size));
  StoreBig32(HostAddress(handle_out.value), ObjectToHandle(enumerator));
  return kErrorSuccess;
}

uint32_t XamEnumerate(uint32_t handle, uint32_t, GuestAddress buffer, uint32_t,
                      GuestAddress count_out, uint8_t* overlapped) {
  if (!Optional(count_out.value, 4)) return kErrorInvalidParameter;
  // The retained reference keeps the enumerator alive if another thread closes the handle; each
  // return below has to release it first.
  KernelObject* object =
      handle == GUEST_INVALID_HANDLE_VALUE ? nullptr : RetainKernelObject(handle);
  // A bad handle and a handle to another kind of object both give null here, so they share one
  // answer.
  auto* enumerator = dynamic_cast<XamEnumerator*>(object);
  if (enumerator == nullptr) {
    if (object != nullptr) ReleaseObject(object);
    return kErrorInvalidHandle;
  }
  // Only what this call will copy has to fit: with 3 records left of a 10-record call, 924 bytes.
  // The product can't overflow, because creation limited per_call times 308 to 32 bits.
  const uint32_t room = enumerator->NextCount() * kContentRecordSize;
  if (buffer.value != 0 && !IsGuestRange(buffer.value, room)) {
    ReleaseObject(object);
    return kErrorInvalidParameter;
  }
  const uint32_t copied = enumerator->Enumerate(buffer.value != 0 ? HostAddress(buffer.value) : nullptr);
  ReleaseObject(object);
  // At the end the count is 0. With a block the result is kErrorFunctionFailed and the detail goes
  // into the extended error; without one the guest gets kErrorNoMoreFiles directly.
  if (copied == kEnumerationFailed) {
    if (count_out.value != 0) StoreBig32(HostAddress(count_out.value), 0);
    if (overlapped != nullptr) return Complete(overlapped, kErrorFunctionFailed, kNoMoreItemsError);
    return kErrorNoMoreFiles;
  }
  if (count_out.value != 0) StoreBig32(HostAddress(count_out.value), copied);
  return Complete(overlapped, kErrorSuccess, 0, copied);
}

}  // namespace kernel

uint32_t XamEnumerator::NextCount() const {
  // Enumerate moves position by at most this count, so position doesn't pass the end and the
  // subtraction doesn't wrap.
  return static_cast<uint32_t>(std::min<size_t>(records_per_call, items.size() - position));
}

uint32_t XamEnumerator::Enumerate(uint8_t* buffer) {
  // With 5 records and 2 per call, the answers are 2, 2, 1 and then 0xFFFFFFFF. This test precedes
  // the one for zero per call, so an empty list reports its end even then.
  if (position >= items.size()) return 0xFFFFFFFF;
  if (records_per_call == 0) return 0;
  const uint32_t count = NextCount();
  for (uint32_t i = 0; i < count; ++i, ++position) {
    if (buffer != nullptr) {
      std::memcpy(buffer + kernel::kContentRecordSize * i, items[position].data(),
                  kernel::kContentRecordSize);
    }
  }
  return count;
}

DFMNW_IMPORT(XamContentCreateEx, kernel::XamContentCreateEx)
DFMNW_IMPORT(XamContentClose, kernel::XamContentClose)
DFMNW_IMPORT(XamContentFlush, kernel::XamContentFlush)
DFMNW_IMPORT(XamContentDelete, kernel::XamContentDelete)
DFMNW_IMPORT(XamContentGetCreator, kernel::XamContentGetCreator)
DFMNW_IMPORT(XamContentGetThumbnail, kernel::XamContentGetThumbnail)
DFMNW_IMPORT(XamContentSetThumbnail, kernel::XamContentSetThumbnail)
DFMNW_IMPORT(XamContentGetDeviceState, kernel::XamContentGetDeviceState)
DFMNW_IMPORT(XamContentGetDeviceData, kernel::XamContentGetDeviceData)
DFMNW_IMPORT(XamContentGetDeviceName, kernel::XamContentGetDeviceName)
DFMNW_IMPORT(XamShowDeviceSelectorUI, kernel::XamShowDeviceSelectorUI)
DFMNW_IMPORT(XamContentCreateEnumerator, kernel::XamContentCreateEnumerator)
DFMNW_IMPORT(XamEnumerate, kernel::XamEnumerate)
