// Scenario "modules": what the loader left in guest memory, read through the imports and
// the data imports' slots.

#include "sample/title/scenarios.h"

namespace {

constexpr uint32_t kHandleOut = sample::kScratch + 0x000;
constexpr uint32_t kUpperName = sample::kScratch + 0x010;  // "DEFAULT.XEX"
constexpr uint32_t kOtherName = sample::kScratch + 0x020;  // "xam.xex"
constexpr uint32_t kTimeout = sample::kScratch + 0x030;    // a relative time-out
constexpr uint32_t kEntry = 0x82120000;
constexpr char kCommandLine[] = "\"default.xex\"";  // with its NUL

// The guest address of a data import's block, from its slot.
uint32_t DataBlock(uint8_t* base, sample::DataImport import) {
  return PPC_LOAD_U32(sample::DataSlotOf(import));
}

void StoreText(uint8_t* base, uint32_t address, const char* text) {
  do {
    PPC_STORE_U8(address++, static_cast<uint8_t>(*text));
  } while (*text++ != '\0');
}

}  // namespace

PPC_FUNC_IMPL(sub_82120000) {
  uint32_t handle = 0;
  uint32_t header = 0;
  uint32_t version = 0;
  uint32_t section = 0;
  uint32_t command_line = 0;
  uint32_t bundle = 0;
  uint64_t interrupt_time = 0;
  uint64_t system_time = 0;
  uint32_t ticks = 0;
  bool zero = true;

  // XexGetModuleHandle(null, &handle)
  ctx.r3.u64 = 0;
  ctx.r4.u64 = kHandleOut;
  SAMPLE_CALL_IMPORT(kXexGetModuleHandle, 0x82120010);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  handle = PPC_LOAD_U32(kHandleOut);
  SAMPLE_CHECK(2, handle != 0 && (handle & 15) == 0);
  // The record: three empty list heads, the image's base, size and entry, the header copy.
  SAMPLE_CHECK(3, PPC_LOAD_U32(handle + 0x00) == handle && PPC_LOAD_U32(handle + 0x04) == handle);
  SAMPLE_CHECK(4, PPC_LOAD_U32(handle + 0x08) == handle + 8 && PPC_LOAD_U32(handle + 0x14) == handle + 0x10);
  SAMPLE_CHECK(5, PPC_LOAD_U32(handle + 0x1C) == 0x82000000);
  SAMPLE_CHECK(6, PPC_LOAD_U32(handle + 0x20) == sample::kImageSize &&
                      PPC_LOAD_U32(handle + 0x38) == sample::kImageSize);
  SAMPLE_CHECK(7, PPC_LOAD_U32(handle + 0x3C) == kEntry);
  header = PPC_LOAD_U32(handle + 0x58);
  SAMPLE_CHECK(8, PPC_LOAD_U32(header) == 0x58455832);  // "XEX2"

  // RtlImageXexHeaderField(header, entry point key) is the entry itself; an absent key 0.
  ctx.r3.u64 = header;
  ctx.r4.u64 = 0x00010100;
  SAMPLE_CALL_IMPORT(kRtlImageXexHeaderField, 0x82120020);
  SAMPLE_CHECK(9, ctx.r3.u32 == kEntry);
  ctx.r3.u64 = header;
  ctx.r4.u64 = 0x7F7F7F00;
  SAMPLE_CALL_IMPORT(kRtlImageXexHeaderField, 0x82120030);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);

  // The executable by name, in capitals; another module isn't there.
  StoreText(base, kUpperName, "DEFAULT.XEX");
  PPC_STORE_U32(kHandleOut, 0);
  ctx.r3.u64 = kUpperName;
  ctx.r4.u64 = kHandleOut;
  SAMPLE_CALL_IMPORT(kXexGetModuleHandle, 0x82120040);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0 && PPC_LOAD_U32(kHandleOut) == handle);
  StoreText(base, kOtherName, "xam.xex");
  ctx.r3.u64 = kOtherName;
  ctx.r4.u64 = kHandleOut;
  SAMPLE_CALL_IMPORT(kXexGetModuleHandle, 0x82120050);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0xC0000225 && PPC_LOAD_U32(kHandleOut) == 0);

  // Every data import has a 4 KB block of its own in the guest arena.
  for (uint32_t k = 0; k < sample::kDataImportCount; ++k) {
    uint32_t block = PPC_LOAD_U32(sample::DataSlotOf(static_cast<sample::DataImport>(k)));
    SAMPLE_CHECK(13, block >= 0x7F000000 && block < 0x7FC00000 && (block & 15) == 0);
    for (uint32_t other = 0; other < k; ++other) {
      uint32_t earlier = PPC_LOAD_U32(sample::DataSlotOf(static_cast<sample::DataImport>(other)));
      SAMPLE_CHECK(14, block + 4096 <= earlier || earlier + 4096 <= block);
    }
  }
  // The devices, monitor data and object types are zeroed blocks.
  for (sample::DataImport import :
       {sample::kVdGlobalDevice, sample::kVdGlobalXamDevice, sample::kKeCertMonitorData,
        sample::kKeDebugMonitorData, sample::kExEventObjectType, sample::kExTimerObjectType,
        sample::kExThreadObjectType, sample::kExSemaphoreObjectType}) {
    uint32_t block = PPC_LOAD_U32(sample::DataSlotOf(import));
    for (uint32_t offset = 0; offset < 4096; offset += 4) {
      zero = zero && PPC_LOAD_U32(block + offset) == 0;
    }
  }
  SAMPLE_CHECK(15, zero);
  SAMPLE_CHECK(16, PPC_LOAD_U32(DataBlock(base, sample::kVdGpuClockInMHz)) == 500);
  // Function slots hold their thunks, and each thunk is nop, nop, nop, blr.
  for (uint32_t k = 0; k < sample::kImportCount; ++k) {
    uint32_t thunk = sample::ThunkOf(static_cast<sample::Import>(k));
    SAMPLE_CHECK(17, PPC_LOAD_U32(sample::SlotOf(static_cast<sample::Import>(k))) == thunk);
    SAMPLE_CHECK(18, PPC_LOAD_U32(thunk) == 0x60000000 && PPC_LOAD_U32(thunk + 12) == 0x4E800020);
  }

  // The kernel's version: 2.0xFFFF.0xFFFF.0x8000.
  version = DataBlock(base, sample::kXboxKrnlVersion);
  SAMPLE_CHECK(19, PPC_LOAD_U32(version) == 0x0002FFFF && PPC_LOAD_U32(version + 4) == 0xFFFF8000);
  // A critical section made ready with a spin count of 10000 (40 in units of 256), unowned.
  section = DataBlock(base, sample::kVdHSIOCalibrationLock);
  SAMPLE_CHECK(20, PPC_LOAD_U8(section + 1) == 40 && PPC_LOAD_U32(section + 16) == 0xFFFFFFFF &&
                       PPC_LOAD_U32(section + 20) == 0);
  // The command line: the executable's name in double quotes.
  command_line = DataBlock(base, sample::kExLoadedCommandLine);
  for (uint32_t i = 0; i < sizeof(kCommandLine); ++i) {
    SAMPLE_CHECK(21, PPC_LOAD_U8(command_line + i) == static_cast<uint8_t>(kCommandLine[i]));
  }
  // The executable's module handle is the record XexGetModuleHandle gave.
  SAMPLE_CHECK(22, PPC_LOAD_U32(DataBlock(base, sample::kXexExecutableModuleHandle)) == handle);

  // The time-stamp bundle: a system time since 1601, and times that move on while the title
  // waits (10 ms at a time on its own thread, which never signals, for up to two seconds).
  bundle = DataBlock(base, sample::kKeTimeStampBundle);
  interrupt_time = PPC_LOAD_U64(bundle + 0x00);
  system_time = PPC_LOAD_U64(bundle + 0x08);
  ticks = PPC_LOAD_U32(bundle + 0x10);
  SAMPLE_CHECK(23, system_time > 0x0100000000000000ull);
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-100000));
  for (uint32_t wait = 0; wait < 200 && PPC_LOAD_U32(bundle + 0x10) == ticks; ++wait) {
    ctx.r3.u64 = 0xFFFFFFFE;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = kTimeout;
    SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x82120060);
    SAMPLE_CHECK(24, ctx.r3.u32 == 0x102);
  }
  SAMPLE_CHECK(25, PPC_LOAD_U32(bundle + 0x10) > ticks);
  SAMPLE_CHECK(26, PPC_LOAD_U64(bundle + 0x00) > interrupt_time &&
                       PPC_LOAD_U64(bundle + 0x08) >= system_time);

  ctx.r3.u64 = 0;
done:;
}
