// Scenario "modules": what the loader left in guest memory, read through the imports.

#include "sample/title/scenarios.h"

namespace {

constexpr uint32_t kHandleOut = sample::kScratch + 0x000;
constexpr uint32_t kUpperName = sample::kScratch + 0x010;  // "DEFAULT.XEX"
constexpr uint32_t kOtherName = sample::kScratch + 0x020;  // "xam.xex"
constexpr uint32_t kEntry = 0x82120000;

void StoreText(uint8_t* base, uint32_t address, const char* text) {
  do {
    PPC_STORE_U8(address++, static_cast<uint8_t>(*text));
  } while (*text++ != '\0');
}

}  // namespace

PPC_FUNC_IMPL(sub_82120000) {
  uint32_t handle = 0;
  uint32_t header = 0;
  uint32_t block_a = 0;
  uint32_t block_b = 0;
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

  // Data imports without an initialiser: distinct zeroed 4 KB blocks of the guest arena.
  block_a = PPC_LOAD_U32(sample::kDataSlotA);
  block_b = PPC_LOAD_U32(sample::kDataSlotB);
  SAMPLE_CHECK(13, block_a >= 0x7F000000 && block_a < 0x7FC00000 && (block_a & 15) == 0);
  SAMPLE_CHECK(14, block_b >= 0x7F000000 && block_b < 0x7FC00000 && (block_b & 15) == 0);
  SAMPLE_CHECK(15, block_a + 4096 <= block_b || block_b + 4096 <= block_a);
  for (uint32_t offset = 0; offset < 4096; offset += 4) {
    zero = zero && PPC_LOAD_U32(block_a + offset) == 0 && PPC_LOAD_U32(block_b + offset) == 0;
  }
  SAMPLE_CHECK(16, zero);

  // Function slots hold their thunks, and each thunk is nop, nop, nop, blr.
  for (uint32_t k = 0; k < sample::kImportCount; ++k) {
    uint32_t thunk = sample::ThunkOf(static_cast<sample::Import>(k));
    SAMPLE_CHECK(17, PPC_LOAD_U32(sample::SlotOf(static_cast<sample::Import>(k))) == thunk);
    SAMPLE_CHECK(18, PPC_LOAD_U32(thunk) == 0x60000000 && PPC_LOAD_U32(thunk + 12) == 0x4E800020);
  }

  ctx.r3.u64 = 0;
done:;
}
