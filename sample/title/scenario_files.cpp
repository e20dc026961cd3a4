// Scenario "files": with the game files root at a copy of the sample game folder, reads the
// game's files (positions, byte offsets, an asynchronous handle, a folder-relative open, an
// empty file), is refused every change to them, writes and shortens a file on hdd, lists
// folders, asks for attributes and the volume, and meets hostile paths.

#include <cstring>

#include "sample/title/scenario_call.h"

namespace {

using sample::CallImport;
using sample::Import;

// Guest memory for the whole scenario, at fixed offsets, with each record reused from call to
// call: a result must be read or copied before the next call that writes there. kText has 0x100
// bytes before kPatternText begins, so a longer path would run into the pattern.
constexpr uint32_t kData = sample::kScratch + 0x4000;
constexpr uint32_t kHandle = kData;           // handles out
constexpr uint32_t kEvent = kData + 0x04;
// The status word is at +0 and the information word at +4; the checks read both.
constexpr uint32_t kIo = kData + 0x08;        // IO_STATUS_BLOCK
constexpr uint32_t kOffset = kData + 0x10;    // LARGE_INTEGER
constexpr uint32_t kTimeout = kData + 0x18;   // a zero time-out
constexpr uint32_t kAttributes = kData + 0x20;
constexpr uint32_t kName = kData + 0x30;      // ANSI_STRING
constexpr uint32_t kPattern = kData + 0x38;   // ANSI_STRING
constexpr uint32_t kText = kData + 0x100;     // path text
constexpr uint32_t kPatternText = kData + 0x200;
constexpr uint32_t kInfo = kData + 0x300;     // information records
constexpr uint32_t kBuffer = kData + 0x400;   // transfers and listings, 0x400 bytes

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kDirectory = 0x1;
constexpr uint32_t kSynchronous = 0x20;
constexpr uint32_t kNonDirectory = 0x40;

// NTSTATUS values, compared whole: kPending is not an error, and the two that begin with 8 are
// warnings.
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kPending = 0x103;
constexpr uint32_t kBufferOverflow = 0x80000005;
constexpr uint32_t kNoMoreFiles = 0x80000006;
constexpr uint32_t kEndOfFile = 0xC0000011;
constexpr uint32_t kAccessDenied = 0xC0000022;
constexpr uint32_t kNameNotFound = 0xC0000034;
constexpr uint32_t kNameCollision = 0xC0000035;

// Calls an import with a ninth argument, placed at r1 + 84 in a frame of the caller's.
uint32_t CallWithNinth(PPCContext& ctx, uint8_t* base, Import import, uint32_t return_address,
                       std::initializer_list<uint32_t> arguments, uint32_t ninth) {
  // CallImport fills r3 to r10, room for eight arguments, so the ninth goes on the guest stack.
  // Lowering r1 first puts the store at r1 + 84 in a fresh frame, not in the one in use, and r1
  // must be raised by the same 0x80 afterwards.
  ctx.r1.u64 = ctx.r1.u32 - 0x80;
  PPC_STORE_U32(ctx.r1.u32 + 84, ninth);
  const uint32_t status = CallImport(ctx, base, import, return_address, arguments);
  ctx.r1.u64 = ctx.r1.u32 + 0x80;
  return status;
}

// Takes the length apart from the text so that a NUL byte can be part of a name. No terminator is
// written, and the tail of a longer earlier text stays behind the new one, so the record's length
// alone marks the end.
void StoreAnsi(uint8_t* base, uint32_t record, uint32_t text, const char* value, size_t length) {
  for (size_t i = 0; i < length; ++i) PPC_STORE_U8(text + i, static_cast<uint8_t>(value[i]));
  PPC_STORE_U16(record, static_cast<uint16_t>(length));
  PPC_STORE_U16(record + 2, static_cast<uint16_t>(length));
  PPC_STORE_U32(record + 4, text);
}

// Object attributes naming `path` (of `length` bytes, a NUL byte allowed) under `root`.
void StoreAttributes(uint8_t* base, const char* path, size_t length, uint32_t root = 0) {
  // The record is root handle, name pointer, flags. A root of 0 means the path carries its own
  // device name; the flags stay 0, even for the opens that expect case to be ignored.
  StoreAnsi(base, kName, kText, path, length);
  PPC_STORE_U32(kAttributes, root);
  PPC_STORE_U32(kAttributes + 4, kName);
  PPC_STORE_U32(kAttributes + 8, 0);
}

// NtCreateFile of a path; the handle lands at kHandle, the status is returned.
uint32_t Create(PPCContext& ctx, uint8_t* base, const char* path, uint32_t access,
                uint32_t disposition, uint32_t options, uint32_t root = 0) {
  StoreAttributes(base, path, std::strlen(path), root);
  // Cleared so that the handle of an earlier open can't be taken for this one's.
  PPC_STORE_U32(kHandle, 0);
  // Share access is 1 (read). Dispositions used here: 0 supersede, 1 open, 2 create, 3 open or
  // create, 4 overwrite, 5 overwrite or create. The options are the ninth argument.
  return CallWithNinth(ctx, base, sample::kNtCreateFile, 0x82170010,
                       {kHandle, access, kAttributes, kIo, 0, 0, 1, disposition}, options);
}

uint32_t Handle(uint8_t* base) { return PPC_LOAD_U32(kHandle); }
// The meaning depends on the call: bytes moved for a read or write; for a create 1 opened, 2
// created, 4 name already exists.
uint32_t Information(uint8_t* base) { return PPC_LOAD_U32(kIo + 4); }

// NtReadFile into kBuffer; offset_value < 0 passes no byte offset.
uint32_t Read(PPCContext& ctx, uint8_t* base, uint32_t handle, uint32_t length,
              int64_t offset_value = -1, uint32_t event = 0) {
  // A null offset pointer makes the read go on from the handle's position, while an offset_value
  // of 0 is passed on as a real offset, the file's start.
  uint32_t offset = 0;
  if (offset_value >= 0) {
    PPC_STORE_U64(kOffset, static_cast<uint64_t>(offset_value));
    offset = kOffset;
  }
  return CallImport(ctx, base, sample::kNtReadFile, 0x82170020,
                    {handle, event, 0, 0, kIo, kBuffer, length, offset});
}

bool BufferHolds(uint8_t* base, uint32_t at, const char* text) {
  // Compares as many bytes as the text has and ignores what follows, so a caller that cares about
  // the length checks it separately.
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (PPC_LOAD_U8(at + i) != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

uint32_t Close(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  return CallImport(ctx, base, sample::kNtClose, 0x82170030, {handle});
}

// One listing call into kBuffer; pattern null for none.
uint32_t List(PPCContext& ctx, uint8_t* base, uint32_t folder, uint32_t length,
              const char* pattern, uint32_t restart = 0) {
  // The pattern has its own record and text, apart from the path's. Without one a null pointer is
  // passed, which leaves a listing already begun with its first pattern.
  uint32_t record = 0;
  if (pattern != nullptr) {
    StoreAnsi(base, kPattern, kPatternText, pattern, std::strlen(pattern));
    record = kPattern;
  }
  // The ninth argument restarts the listing; the callers leave it 0, so successive calls on one
  // handle walk through the folder.
  return CallWithNinth(ctx, base, sample::kNtQueryDirectoryFile, 0x82170040,
                       {folder, 0, 0, 0, kIo, kBuffer, length, record}, restart);
}

bool ListedName(uint8_t* base, const char* name) {
  // An entry holds its name's length at +60 and the name, one byte a character, at +64. Comparing
  // the length first turns the prefix match into an exact one.
  return PPC_LOAD_U32(kBuffer + 60) == std::strlen(name) && BufferHolds(base, kBuffer + 64, name);
}

uint32_t SetInformation(PPCContext& ctx, uint8_t* base, uint32_t handle, uint32_t info_class,
                        uint64_t value) {
  // Both classes set here, 14 (position) and 20 (end of file), take one 64-bit value, hence the
  // fixed length of 8.
  PPC_STORE_U64(kInfo, value);
  return CallImport(ctx, base, sample::kNtSetInformationFile, 0x82170050,
                    {handle, kIo, kInfo, 8, info_class});
}

uint32_t QueryInformation(PPCContext& ctx, uint8_t* base, uint32_t handle, uint32_t info_class,
                          uint32_t length) {
  return CallImport(ctx, base, sample::kNtQueryInformationFile, 0x82170060,
                    {handle, kIo, kInfo, length, info_class});
}

uint32_t FullAttributes(PPCContext& ctx, uint8_t* base, const char* path) {
  StoreAttributes(base, path, std::strlen(path));
  // Fills kInfo with the same record as class 34: the file's size at +40, its attributes at +48.
  return CallImport(ctx, base, sample::kNtQueryFullAttributesFile, 0x82170070, {kAttributes, kInfo});
}

}  // namespace

PPC_FUNC_IMPL(sub_82170000) {
  // Declared before the first check because a failed check jumps to `done`, and C++ forbids a jump
  // past an initialised variable.
  uint32_t file = 0, folder = 0;

  // Reads: the file's first bytes through a case the host doesn't have, the end, a byte
  // offset and then the position after it, the position set and queried.
  SAMPLE_CHECK(1, Create(ctx, base, "GAME:\\dfm\\zdir.bin", kGenericRead, 1,
                         kSynchronous | kNonDirectory) == kSuccess &&
                      Information(base) == 1);
  // Copied out at once, since the next Create clears kHandle.
  file = Handle(base);
  SAMPLE_CHECK(2, Read(ctx, base, file, 16) == kSuccess && Information(base) == 16 &&
                      BufferHolds(base, kBuffer, "ZDIR sample inde"));
  SAMPLE_CHECK(3, Read(ctx, base, file, 16, 60) == kEndOfFile && Information(base) == 0);
  // Bytes 5 to 10 are "sample", which leaves the position at 11; the next read passes no offset
  // and must start there, with the blank before "ind".
  SAMPLE_CHECK(4, Read(ctx, base, file, 6, 5) == kSuccess && BufferHolds(base, kBuffer, "sample"));
  SAMPLE_CHECK(5, Read(ctx, base, file, 4) == kSuccess && BufferHolds(base, kBuffer, " ind"));
  // Class 14 is the position. It stands at 15 after the last read, so the name read next, at 18,
  // shows that the set took effect.
  SAMPLE_CHECK(6, SetInformation(ctx, base, file, 14, 18) == kSuccess &&
                      QueryInformation(ctx, base, file, 14, 8) == kSuccess &&
                      PPC_LOAD_U64(kInfo) == 18);
  SAMPLE_CHECK(7, Read(ctx, base, file, 11) == kSuccess && BufferHolds(base, kBuffer, "ZZDATA0.BIN"));
  SAMPLE_CHECK(8, Close(ctx, base, file) == 0);

  // An asynchronous handle: pending, the work done and its event set.
  SAMPLE_CHECK(9, CallImport(ctx, base, sample::kNtCreateEvent, 0x82170080, {kEvent, 0, 0, 0}) == 0);
  // Without kSynchronous in the options the handle is asynchronous.
  SAMPLE_CHECK(10, Create(ctx, base, "game:\\DFM\\ZDIR.BIN", kGenericRead, 1, 0) == kSuccess);
  file = Handle(base);
  // The status block and the buffer are checked before any wait: the transfer must be complete
  // when the call returns, although it answers kPending.
  SAMPLE_CHECK(11, Read(ctx, base, file, 4, 0, PPC_LOAD_U32(kEvent)) == kPending &&
                       PPC_LOAD_U32(kIo) == kSuccess && Information(base) == 4 &&
                       BufferHolds(base, kBuffer, "ZDIR"));
  // A zero time-out polls. The event was created unset, so the wait succeeds only if the read has
  // already set it.
  PPC_STORE_U64(kTimeout, 0);
  SAMPLE_CHECK(12, CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x82170090,
                              {PPC_LOAD_U32(kEvent), 1, 0, kTimeout}) == kSuccess);
  SAMPLE_CHECK(13, Close(ctx, base, file) == 0 && Close(ctx, base, PPC_LOAD_U32(kEvent)) == 0);

  // A file relative to a folder handle; the empty file's end.
  SAMPLE_CHECK(14, Create(ctx, base, "game:\\DFM", kGenericRead, 1, kDirectory) == kSuccess);
  folder = Handle(base);
  SAMPLE_CHECK(15, Create(ctx, base, "zdir.bin", kGenericRead, 1, kSynchronous, folder) == kSuccess);
  file = Handle(base);
  SAMPLE_CHECK(16, Read(ctx, base, file, 4) == kSuccess && BufferHolds(base, kBuffer, "ZDIR"));
  SAMPLE_CHECK(17, Close(ctx, base, file) == 0);
  SAMPLE_CHECK(18, Create(ctx, base, "ZZDATA10.BIN", kGenericRead, 1, kSynchronous, folder) == kSuccess);
  file = Handle(base);
  // At the end even a one-byte read answers kEndOfFile, not success with 0 bytes.
  SAMPLE_CHECK(19, Read(ctx, base, file, 1) == kEndOfFile);
  SAMPLE_CHECK(20, Close(ctx, base, file) == 0 && Close(ctx, base, folder) == 0);

  // Refusals: the game files are never changed.
  SAMPLE_CHECK(21, Create(ctx, base, "game:\\DFM\\ZZDATA1.BIN", kGenericWrite, 1, 0) == kAccessDenied);
  // Supersede, overwrite, and overwrite or create would each replace the contents, so they are
  // refused even when just read access is asked for.
  for (uint32_t disposition : {0u, 4u, 5u}) {
    SAMPLE_CHECK(22, Create(ctx, base, "game:\\DFM\\ZZDATA1.BIN", kGenericRead, disposition, 0) ==
                         kAccessDenied);
    SAMPLE_CHECK(23, Create(ctx, base, "game:\\DFM\\ZZDATA1.BIN", kGenericWrite, disposition, 0) ==
                         kAccessDenied);
  }
  // The existing name is reported before the write is refused; the next check creates a new name
  // and gets kAccessDenied instead.
  SAMPLE_CHECK(24, Create(ctx, base, "game:\\DFM\\ZZDATA1.BIN", kGenericWrite, 2, 0) == kNameCollision &&
                       Information(base) == 4);
  SAMPLE_CHECK(25, Create(ctx, base, "game:\\DFM\\NEW.BIN", kGenericWrite, 2, 0) == kAccessDenied);
  SAMPLE_CHECK(26, Create(ctx, base, "game:\\DFM\\ZZDATA1.BIN", kGenericRead, 1, kSynchronous) == kSuccess);
  file = Handle(base);
  SAMPLE_CHECK(27, SetInformation(ctx, base, file, 20, 0) == kAccessDenied);
  // Class 5 holds the allocated size at +0 and the length at +8. The length is still 4096 after
  // the refused attempt to set it to 0.
  SAMPLE_CHECK(28, QueryInformation(ctx, base, file, 5, 24) == kSuccess &&
                       PPC_LOAD_U64(kInfo + 8) == 4096);
  SAMPLE_CHECK(29, Close(ctx, base, file) == 0);

  // Writes on hdd: a folder, a file written and read back, its length queried and shortened.
  SAMPLE_CHECK(30, Create(ctx, base, "hdd:\\files", kGenericRead, 3, kDirectory) == kSuccess);
  SAMPLE_CHECK(31, Close(ctx, base, Handle(base)) == 0);
  // Information 2 means created, not overwritten, so hdd must not hold Written.bin when the
  // scenario starts.
  SAMPLE_CHECK(32, Create(ctx, base, "hdd:\\files\\Written.bin", kGenericRead | kGenericWrite, 5,
                          kSynchronous) == kSuccess &&
                       Information(base) == 2);
  file = Handle(base);
  for (uint32_t i = 0; i < 32; ++i) PPC_STORE_U8(kBuffer + i, static_cast<uint8_t>('a' + i % 26));
  SAMPLE_CHECK(33, CallImport(ctx, base, sample::kNtWriteFile, 0x821700A0,
                              {file, 0, 0, 0, kIo, kBuffer, 32, 0}) == kSuccess &&
                       Information(base) == 32);
  SAMPLE_CHECK(34, CallImport(ctx, base, sample::kNtFlushBuffersFile, 0x821700B0, {file, kIo}) == 0);
  // Wipes the bytes just written, or the comparison after the read could match them without
  // anything having been read.
  std::memset(base + kBuffer, 0, 32);
  // The write left the position at 32, hence the explicit offset 0. Asking for 64 bytes of a
  // 32-byte file succeeds with the 32 there are.
  SAMPLE_CHECK(35, Read(ctx, base, file, 64, 0) == kSuccess && Information(base) == 32 &&
                       BufferHolds(base, kBuffer, "abcdefghijklmnopqrstuvwxyzabcdef"));
  // 32 bytes of data occupy one allocation unit of 4096.
  SAMPLE_CHECK(36, QueryInformation(ctx, base, file, 5, 24) == kSuccess &&
                       PPC_LOAD_U64(kInfo + 8) == 32 && PPC_LOAD_U64(kInfo) == 4096);
  SAMPLE_CHECK(37, SetInformation(ctx, base, file, 20, 10) == kSuccess &&
                       QueryInformation(ctx, base, file, 34, 56) == kSuccess &&
                       PPC_LOAD_U64(kInfo + 40) == 10 && PPC_LOAD_U32(kInfo + 48) == 0x80);
  SAMPLE_CHECK(38, Close(ctx, base, file) == 0);

  // Listings: the pattern's four files in code-unit order, an overflow retried, the end.
  SAMPLE_CHECK(39, Create(ctx, base, "game:\\DFM", kGenericRead, 1, kDirectory) == kSuccess);
  folder = Handle(base);
  // The pattern matches without regard to case, and Information is the whole buffer length passed
  // in, not the entry's size.
  SAMPLE_CHECK(40, List(ctx, base, folder, 0x400, "zzdata*.bin") == kSuccess &&
                       ListedName(base, "ZZDATA0.BIN") && Information(base) == 0x400);
  // The entry needs 64 + 11 = 75 bytes and gets 72. The overflow must not use the entry up: the
  // next call returns ZZDATA1.BIN.
  SAMPLE_CHECK(41, List(ctx, base, folder, 72, nullptr) == kBufferOverflow && Information(base) == 0);
  SAMPLE_CHECK(42, List(ctx, base, folder, 0x400, nullptr) == kSuccess && ListedName(base, "ZZDATA1.BIN"));
  // Code-unit order: '.' (0x2E) sorts before '0' (0x30), so ZZDATA1.BIN precedes ZZDATA10.BIN, and
  // both precede ZZDATA2.BIN.
  SAMPLE_CHECK(43, List(ctx, base, folder, 0x400, nullptr) == kSuccess && ListedName(base, "ZZDATA10.BIN"));
  SAMPLE_CHECK(44, List(ctx, base, folder, 0x400, nullptr) == kSuccess && ListedName(base, "ZZDATA2.BIN") &&
                       PPC_LOAD_U64(kBuffer + 40) == 123457 && PPC_LOAD_U32(kBuffer + 56) == 0x81);
  // The first call's pattern still holds, or other files such as zdir.bin would follow.
  SAMPLE_CHECK(45, List(ctx, base, folder, 0x400, nullptr) == kNoMoreFiles);
  SAMPLE_CHECK(46, Close(ctx, base, folder) == 0);
  // The volume of the game's disc.
  SAMPLE_CHECK(47, Create(ctx, base, "d:\\DFM", kGenericRead, 1, kDirectory) == kSuccess);
  folder = Handle(base);
  // Class 5 of a volume puts the file system's name at +12, so 16 bytes just fit "FATX".
  SAMPLE_CHECK(47, CallImport(ctx, base, sample::kNtQueryVolumeInformationFile, 0x821700C0,
                              {folder, kIo, kInfo, 16, 5}) == kSuccess &&
                       BufferHolds(base, kInfo + 12, "FATX") && Information(base) == 16);
  SAMPLE_CHECK(47, Close(ctx, base, folder) == 0);
  SAMPLE_CHECK(48, Create(ctx, base, "hdd:\\files", kGenericRead, 1, kDirectory) == kSuccess);
  folder = Handle(base);
  // Written.bin comes first, with no "." or ".." entry before it.
  SAMPLE_CHECK(49, List(ctx, base, folder, 0x400, nullptr) == kSuccess && ListedName(base, "Written.bin"));
  SAMPLE_CHECK(50, List(ctx, base, folder, 0x400, nullptr) == kNoMoreFiles);
  SAMPLE_CHECK(51, Close(ctx, base, folder) == 0);
  // 0x11 is a folder (0x10) that is read-only (0x01).
  SAMPLE_CHECK(52, FullAttributes(ctx, base, "d:\\DFM") == kSuccess && PPC_LOAD_U32(kInfo + 48) == 0x11 &&
                       PPC_LOAD_U64(kInfo + 40) == 0);

  // Hostile paths: ".." stops at the device's folder, a NUL byte and an unknown device name
  // nothing, and nothing is made on the game files.
  SAMPLE_CHECK(53, Create(ctx, base, "hdd:\\..\\..\\escape-probe", kGenericWrite, 2, 0) == kSuccess);
  SAMPLE_CHECK(54, Close(ctx, base, Handle(base)) == 0 &&
                       FullAttributes(ctx, base, "hdd:\\escape-probe") == kSuccess);
  // Eight bytes count the NUL after ".."; Create measures with strlen and would pass seven, so the
  // record is built and the import called directly.
  StoreAttributes(base, "hdd:\\..\0", 8);
  SAMPLE_CHECK(55, CallWithNinth(ctx, base, sample::kNtCreateFile, 0x821700D0,
                                 {kHandle, kGenericRead, kAttributes, kIo, 0, 0, 1, 1}, kDirectory) ==
                       kNameNotFound);
  SAMPLE_CHECK(56, Create(ctx, base, "foo:\\bar", kGenericRead, 1, 0) == kNameNotFound);
  SAMPLE_CHECK(57, Create(ctx, base, "game:\\escape-probe", kGenericWrite, 2, 0) == kAccessDenied);

  ctx.r3.u64 = 0;
done:;
}
