// Scenarios "save_make", "save_reopen" and "save_loop": a game's save point, its next start
// finding the save again, and a save point repeated until the process is killed.
//   save_make   the user and profile answers, a profile setting written, the saved game
//               "slot0" created under the root "save" through a block with an event and a
//               completion routine, two files written on the root (one in a folder), a
//               thumbnail, then found by enumeration and closed;
//   save_reopen in the same data folder: finds slot0, opens it, reads its files, thumbnail
//               and the setting back, deletes it; on a fresh data folder its first check
//               fails;
//   save_loop   opens or creates "loop0", then sets its 2,000-byte thumbnail and writes the
//               1,000-byte setting with the iteration's low byte, 1 ms apart, until killed.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kData = sample::kKernelScratch;
constexpr uint32_t kRecord = kData;                // 308-byte content record
constexpr uint32_t kRoot = kData + 0x140;          // "save"
constexpr uint32_t kAnswer = kData + 0x150;        // the disposition answer
constexpr uint32_t kEvent = kData + 0x158;
constexpr uint32_t kRoutineBlock = kData + 0x15C;  // r5 as the completion routine saw it
constexpr uint32_t kBlock = kData + 0x160;         // 28-byte overlapped block
constexpr uint32_t kWord = kData + 0x180;          // small answers
constexpr uint32_t kHandle = kData + 0x1A0;
constexpr uint32_t kCount = kData + 0x1A8;
constexpr uint32_t kInterval = kData + 0x1B0;
constexpr uint32_t kIds = kData + 0x1C0;           // profile setting ids
constexpr uint32_t kSizeWord = kData + 0x1D0;
constexpr uint32_t kSettingRecord = kData + 0x200;  // 40-byte profile setting record
constexpr uint32_t kEnumerated = kData + 0x300;     // one content record a call
constexpr uint32_t kResults = kData + 0x1000;       // profile read results
constexpr uint32_t kSetting = kData + 0x2000;       // the setting's 1,000 bytes
constexpr uint32_t kThumbnail = kData + 0x3000;     // 2,000 bytes
constexpr uint32_t kReadBack = kData + 0x4000;

constexpr uint32_t kSaveSetting = 0x63E80001;  // type 6, up to 1,000 bytes
constexpr uint32_t kSettingBytes = 1000;
constexpr uint32_t kThumbnailBytes = 2000;
constexpr uint32_t kRoutine = 0x82180100;
constexpr uint32_t kPathString = kData + 0x1E0;  // ANSI_STRING
constexpr uint32_t kAttributes = kData + 0x1E8;  // OBJECT_ATTRIBUTES, 12 bytes
constexpr uint32_t kIoStatus = kData + 0x1F4;
constexpr uint32_t kOffset = kData + 0x1B8;      // a byte offset of 0
constexpr uint32_t kFile = kData + 0x1A4;        // a file's handle
constexpr uint32_t kPathText = kData + 0x5000;
constexpr uint32_t kFileBytes = kData + 0x6000;  // 4,096
constexpr uint32_t kFileReadBack = kData + 0x7000;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kSynchronousFile = 0x20 | 0x40;  // synchronous, not a folder


void Fill(uint8_t* base, uint32_t address, uint32_t count, uint8_t value) {
  for (uint32_t i = 0; i < count; ++i) PPC_STORE_U8(address + i, value);
}

bool Same(uint8_t* base, uint32_t a, uint32_t b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (PPC_LOAD_U8(a + i) != PPC_LOAD_U8(b + i)) return false;
  }
  return true;
}

// A saved game's record: device 1, type 1, a display name and the file name.
void PutRecord(uint8_t* base, const char* name) {
  Fill(base, kRecord, 308, 0);
  PPC_STORE_U32(kRecord, 1);
  PPC_STORE_U32(kRecord + 4, 1);
  const char* display = "Career";
  for (uint32_t i = 0; display[i] != 0; ++i) PPC_STORE_U16(kRecord + 8 + 2 * i, display[i]);
  for (uint32_t i = 0; name[i] != 0; ++i) PPC_STORE_U8(kRecord + 264 + i, name[i]);
  PPC_STORE_U32(kRoot, 0x73617665);  // "save"
  PPC_STORE_U8(kRoot + 4, 0);
}

// XamContentCreateEx under "save" with a disposition and an optional block (the ninth
// argument, in the caller's frame).
uint32_t Create(PPCContext& ctx, uint8_t* base, uint32_t disposition, uint32_t block) {
  PPC_STORE_U32(kAnswer, 0xEEEEEEEE);
  PPC_STORE_U32(ctx.r1.u32 + 0x54, block);
  SAMPLE_KERNEL_CALL(kXamContentCreateEx, 0, kRoot, kRecord, disposition, kAnswer, 0, 0, 0);
  return ctx.r3.u32;
}

uint32_t SetThumbnail(PPCContext& ctx, uint8_t* base, uint8_t value) {
  Fill(base, kThumbnail, kThumbnailBytes, value);
  SAMPLE_KERNEL_CALL(kXamContentSetThumbnail, 0, kRecord, kThumbnail, kThumbnailBytes, 0);
  return ctx.r3.u32;
}

uint32_t WriteSetting(PPCContext& ctx, uint8_t* base, uint8_t value) {
  Fill(base, kSettingRecord, 40, 0);
  PPC_STORE_U32(kSettingRecord + 16, kSaveSetting);
  PPC_STORE_U8(kSettingRecord + 24, 6);
  PPC_STORE_U32(kSettingRecord + 32, kSettingBytes);
  PPC_STORE_U32(kSettingRecord + 36, kSetting);
  Fill(base, kSetting, kSettingBytes, value);
  SAMPLE_KERNEL_CALL(kXamUserWriteProfileSettings, 0, 0, 1, kSettingRecord, 0);
  return ctx.r3.u32;
}

// Whether an enumeration of the saved games lists a record named "slot0".
bool FindSlot0(PPCContext& ctx, uint8_t* base) {
  SAMPLE_KERNEL_CALL(kXamContentCreateEnumerator, 0, 1, 1, 0, 1, kWord, kHandle);
  if (ctx.r3.u32 != 0 || PPC_LOAD_U32(kWord) != 308) return false;
  bool found = false;
  for (;;) {
    SAMPLE_KERNEL_CALL(kXamEnumerate, PPC_LOAD_U32(kHandle), 0, kEnumerated, 308, kCount, 0);
    if (ctx.r3.u32 != 0) break;
    found = found || (PPC_LOAD_U32(kEnumerated + 264) == 0x736C6F74 &&  // "slot0"
                      PPC_LOAD_U16(kEnumerated + 268) == 0x3000);
  }
  const bool ended = ctx.r3.u32 == 18 && PPC_LOAD_U32(kCount) == 0;
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kHandle));
  return found && ended;
}

// Reads the setting into kResults; the record's byte count, or 0xFFFFFFFF on a failure.
uint32_t ReadSetting(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U32(kIds, kSaveSetting);
  PPC_STORE_U32(kSizeWord, 8 + 40 + kSettingBytes);
  PPC_STORE_U32(ctx.r1.u32 + 0x54, 0);
  SAMPLE_KERNEL_CALL(kXamUserReadProfileSettings, 0x4B560001, 0, 0, 0, 1, kIds, kSizeWord, kResults);
  if (ctx.r3.u32 != 0 || PPC_LOAD_U32(kResults) != 1) return 0xFFFFFFFF;
  return PPC_LOAD_U32(kResults + 8 + 32);
}

// NtCreateFile on a guest path with an access, a disposition and options; the status.
uint32_t OpenPath(PPCContext& ctx, uint8_t* base, const char* path, uint32_t access,
                  uint32_t disposition, uint32_t options) {
  uint32_t length = 0;
  for (; path[length] != 0; ++length) PPC_STORE_U8(kPathText + length, path[length]);
  PPC_STORE_U16(kPathString, length);
  PPC_STORE_U16(kPathString + 2, length);
  PPC_STORE_U32(kPathString + 4, kPathText);
  PPC_STORE_U32(kAttributes, 0);
  PPC_STORE_U32(kAttributes + 4, kPathString);
  PPC_STORE_U32(kAttributes + 8, 0);
  PPC_STORE_U32(ctx.r1.u32 + 0x54, options);
  SAMPLE_KERNEL_CALL(kNtCreateFile, kFile, access, kAttributes, kIoStatus, 0, 0, 0, disposition);
  return ctx.r3.u32;
}

// Writes count bytes of the pattern as the whole file; whether it worked.
bool WriteWholeFile(PPCContext& ctx, uint8_t* base, const char* path, uint32_t count, uint8_t seed) {
  if (OpenPath(ctx, base, path, kGenericWrite, 5, kSynchronousFile) != 0) return false;
  for (uint32_t i = 0; i < count; ++i) PPC_STORE_U8(kFileBytes + i, static_cast<uint8_t>(seed + 13 * i));
  PPC_STORE_U64(kOffset, 0);
  SAMPLE_KERNEL_CALL(kNtWriteFile, PPC_LOAD_U32(kFile), 0, 0, 0, kIoStatus, kFileBytes, count, kOffset);
  const bool written = ctx.r3.u32 == 0 && PPC_LOAD_U32(kIoStatus + 4) == count;
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kFile));
  return written;
}

// Whether the file holds exactly count bytes of the pattern.
bool FileHolds(PPCContext& ctx, uint8_t* base, const char* path, uint32_t count, uint8_t seed) {
  if (OpenPath(ctx, base, path, kGenericRead, 1, kSynchronousFile) != 0) return false;
  PPC_STORE_U64(kOffset, 0);
  SAMPLE_KERNEL_CALL(kNtReadFile, PPC_LOAD_U32(kFile), 0, 0, 0, kIoStatus, kFileReadBack, 4096, kOffset);
  bool same = ctx.r3.u32 == 0 && PPC_LOAD_U32(kIoStatus + 4) == count;
  for (uint32_t i = 0; same && i < count; ++i) same = PPC_LOAD_U8(kFileReadBack + i) == static_cast<uint8_t>(seed + 13 * i);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kFile));
  return same;
}

}  // namespace

PPC_FUNC_IMPL(sub_82180000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the ninth argument
  {  // the checks leave through `done`, out of this block
  // 1. The one user.
  SAMPLE_KERNEL_CALL(kXamUserGetSigninState, 0);
  SAMPLE_CHECK(1, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kXamUserGetXUID, 0, 0, kWord);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U64(kWord) == 0xB13EBABEBABEBABEull);
  PPC_STORE_U64(kWord, 0);
  PPC_STORE_U64(kWord + 8, 0);
  SAMPLE_KERNEL_CALL(kXamUserGetName, 0, kWord, 16);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U32(kWord) == 0x506C6179 &&  // "Player"
                      PPC_LOAD_U32(kWord + 4) == 0x65720000);
  PPC_STORE_U32(kWord, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kXamUserCheckPrivilege, 0, 0xFC, kWord);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U32(kWord) == 0);

  // 2. Two built-in settings: the size first, then the values.
  PPC_STORE_U32(kIds, 0x10040003);
  PPC_STORE_U32(kIds + 4, 0x1004000E);
  PPC_STORE_U32(kSizeWord, 0);
  PPC_STORE_U32(ctx.r1.u32 + 0x54, 0);
  SAMPLE_KERNEL_CALL(kXamUserReadProfileSettings, 0x4B560001, 0, 0, 0, 2, kIds, kSizeWord, kResults);
  SAMPLE_CHECK(2, ctx.r3.u32 == 122 && PPC_LOAD_U32(kSizeWord) == 88);
  SAMPLE_KERNEL_CALL(kXamUserReadProfileSettings, 0x4B560001, 0, 0, 0, 2, kIds, kSizeWord, kResults);
  SAMPLE_CHECK(2, ctx.r3.u32 == 0 && PPC_LOAD_U32(kResults) == 2);
  SAMPLE_CHECK(2, PPC_LOAD_U32(kResults + 8) == 1 && PPC_LOAD_U32(kResults + 8 + 32) == 3);
  SAMPLE_CHECK(2, PPC_LOAD_U32(kResults + 48) == 1 && PPC_LOAD_U32(kResults + 48 + 32) == 100);

  // 3. The game's own setting.
  SAMPLE_CHECK(3, WriteSetting(ctx, base, 0x5A) == 0);

  // 4. The saved game, through a block with an event and a completion routine.
  PutRecord(base, "slot0");
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kEvent, 0, 0, 0);
  SAMPLE_CHECK(4, ctx.r3.u32 == 0);
  Fill(base, kBlock, 28, 0);
  PPC_STORE_U32(kBlock + 12, PPC_LOAD_U32(kEvent));
  PPC_STORE_U32(kBlock + 16, kRoutine);
  PPC_STORE_U32(kRoutineBlock, 0);
  SAMPLE_CHECK(4, Create(ctx, base, 4, kBlock) == 997);
  SAMPLE_CHECK(4, PPC_LOAD_U32(kBlock) == 0 && PPC_LOAD_U32(kAnswer) == 1);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kEvent), 0, 0, 0);
  SAMPLE_CHECK(5, ctx.r3.u32 == 0);  // the event is set
  PPC_STORE_U64(kInterval, 0);
  SAMPLE_KERNEL_CALL(kKeDelayExecutionThread, 1, 1, kInterval);  // alertable: the routine runs
  SAMPLE_CHECK(5, ctx.r3.u32 == 0xC0 && PPC_LOAD_U32(kRoutineBlock) == kBlock);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kEvent));
  SAMPLE_CHECK(6, Create(ctx, base, 1, 0) == 183);

  // 5. The game's own files on the root: one beside a folder holding another.
  SAMPLE_CHECK(10, WriteWholeFile(ctx, base, "save:\\progress.bin", 4096, 1));
  SAMPLE_CHECK(11, OpenPath(ctx, base, "save:\\sub", kGenericRead, 2, 0x1 | 0x20) == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kFile));
  SAMPLE_CHECK(11, WriteWholeFile(ctx, base, "save:\\sub\\more.bin", 100, 7));

  // 6. Its thumbnail; then it is found, flushed and closed.
  SAMPLE_CHECK(7, SetThumbnail(ctx, base, 0x77) == 0);
  SAMPLE_CHECK(8, FindSlot0(ctx, base));
  SAMPLE_KERNEL_CALL(kXamContentFlush, kRoot, 0);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kXamContentClose, kRoot, 0);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);
  ctx.r3.u64 = 0;
  }
done:
  ctx.r1.u64 += 0x100;
}

// save_make's completion routine: r5 is the completed block.
PPC_FUNC_IMPL(sub_82180100) {
  PPC_STORE_U32(kRoutineBlock, ctx.r5.u32);
  ctx.r3.u64 = 0;
}

PPC_FUNC_IMPL(sub_82181000) {
  ctx.r1.u64 -= 0x100;
  {
  // 1. The save of the last run, found and opened.
  SAMPLE_CHECK(1, FindSlot0(ctx, base));
  PutRecord(base, "slot0");
  SAMPLE_CHECK(2, Create(ctx, base, 3, 0) == 0 && PPC_LOAD_U32(kAnswer) == 2);

  // 2. Its files, its thumbnail and the setting, as save_make left them.
  SAMPLE_CHECK(7, FileHolds(ctx, base, "save:\\progress.bin", 4096, 1));
  SAMPLE_CHECK(7, FileHolds(ctx, base, "save:\\sub\\more.bin", 100, 7));
  PPC_STORE_U32(kWord, kThumbnailBytes);
  SAMPLE_KERNEL_CALL(kXamContentGetThumbnail, 0, kRecord, kReadBack, kWord, 0);
  SAMPLE_CHECK(3, ctx.r3.u32 == 0 && PPC_LOAD_U32(kWord) == kThumbnailBytes);
  Fill(base, kThumbnail, kThumbnailBytes, 0x77);
  SAMPLE_CHECK(3, Same(base, kReadBack, kThumbnail, kThumbnailBytes));
  SAMPLE_CHECK(4, ReadSetting(ctx, base) == kSettingBytes);
  Fill(base, kSetting, kSettingBytes, 0x5A);
  SAMPLE_CHECK(4, Same(base, PPC_LOAD_U32(kResults + 8 + 36), kSetting, kSettingBytes));

  // 3. Deleted, it can't be opened again.
  SAMPLE_KERNEL_CALL(kXamContentClose, kRoot, 0);
  SAMPLE_KERNEL_CALL(kXamContentDelete, 0, kRecord, 0);
  SAMPLE_CHECK(5, ctx.r3.u32 == 0);
  SAMPLE_CHECK(6, Create(ctx, base, 3, 0) == 3);
  ctx.r3.u64 = 0;
  }
done:
  ctx.r1.u64 += 0x100;
}

PPC_FUNC_IMPL(sub_82182000) {
  ctx.r1.u64 -= 0x100;
  {
  PutRecord(base, "loop0");
  SAMPLE_CHECK(1, Create(ctx, base, 4, 0) == 0);
  PPC_STORE_U64(kInterval, static_cast<uint64_t>(-10'000ll));  // 1 ms, relative
  for (uint32_t i = 0;; ++i) {
    SAMPLE_CHECK(2, SetThumbnail(ctx, base, static_cast<uint8_t>(i)) == 0);
    SAMPLE_CHECK(3, WriteSetting(ctx, base, static_cast<uint8_t>(i)) == 0);
    SAMPLE_KERNEL_CALL(kKeDelayExecutionThread, 1, 0, kInterval);
  }
  }
done:
  ctx.r1.u64 += 0x100;
}
