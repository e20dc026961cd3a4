// Publishing the image's records, the data imports and the wiring of import slots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/data_imports.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/image_publish.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/import_wiring.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/xex/image.h"
#include "tools/xex_writer/xex_writer.h"

// Builds a small XEX in memory, passes it to the publishing and wiring code, then reads the
// results back out of guest memory. The import functions are called directly, with arguments in a
// hand-filled PPCContext and the result taken from r3, as guest code would see them. Other tests
// skip the XEX and check data import blocks and the time stamp bundle by themselves. Guest memory,
// its heaps and the clocks are shared by the tests and are not reset in between, so a test
// allocates its own blocks and restarts any clock it stops.
DFMNW_DECLARE_IMPORT(XexGetModuleHandle)
DFMNW_DECLARE_IMPORT(RtlImageXexHeaderField)

namespace {

uint8_t* Host(uint32_t address) { return kernel::HostAddress(address); }
// Guest words are big-endian, so expected values can be written as plain numbers whatever the
// host's byte order.
uint32_t Big(uint32_t address) { return kernel::LoadBig32(Host(address)); }

class ImagePublishing : public ::testing::Test {
 protected:
  // Runs once for the suite, not per test: what one test allocates or publishes is still there for
  // the next.
  static void SetUpTestSuite() {
    ASSERT_NE(kernel::g_guest_memory.base, nullptr);
    kernel::InitRuntimeHeaps();
  }
};

// The tests' expected numbers come from here, so a change to an address, size or import must be
// carried over to them. An import is {ordinal, slot address, thunk address}; a thunk address of 0
// makes it a data import.
xex_writer::ImageDesc Description() {
  xex_writer::ImageDesc desc;
  desc.size = 0x40000;
  desc.entry = 0x82010040;
  desc.stack_size = 0x200000;
  desc.sections.push_back({".rdata", 0x82001000, 0x1000, false, {}});
  desc.sections.push_back({".text", 0x82010000, 0x10000, true, {}});
  xex_writer::LibraryDesc kernel_library;
  kernel_library.name = "xboxkrnl.exe";
  kernel_library.imports = {{13, 0x82001000, 0x82010100},   // ExCreateThread: a function
                            {3, 0x82001004, 0},             // DbgPrint's ordinal as data
                            {999, 0x82001008, 0},           // no name at all
                            {1000, 0x8200100C, 0x82010110},
                            // Ordinal 0x60 of library 0: its slot's word in host byte order
                            // reads as a nop in guest memory, yet it is a data import.
                            {0x60, 0x82001010, 0}};
  xex_writer::LibraryDesc other;
  other.name = "other.dll";
  other.imports = {{13, 0x82001100, 0}};  // same ordinal, another library: a data import
  desc.libraries = {kernel_library, other};
  return desc;
}

TEST_F(ImagePublishing, ModuleRecordAndHeaderCopyAreWhatTheImportsHandOut) {
  xex_writer::Written written = xex_writer::WriteXex(Description(), {});
  const std::vector<uint8_t>& file = written.file;
  app::PublishModule(file.data(), file.size(), 0x82000000, 0x40000, 0x82010040);
  uint32_t record = kernel::ModuleRecordAddress();
  uint32_t header = kernel::HeaderCopyAddress();
  ASSERT_NE(record, 0u);
  EXPECT_EQ(record % 16, 0u);
  // Three empty circular lists: both words of a head point back at the head. For the head at 8,
  // the words at record + 8 and record + 0xC both hold record + 8.
  for (uint32_t head : {0u, 8u, 0x10u}) {
    EXPECT_EQ(Big(record + head), record + head);
    EXPECT_EQ(Big(record + head + 4), record + head);
  }
  EXPECT_EQ(Big(record + 0x18), 0u);
  EXPECT_EQ(Big(record + 0x1C), 0x82000000u);
  EXPECT_EQ(Big(record + 0x20), 0x40000u);
  EXPECT_EQ(Big(record + 0x38), 0x40000u);
  EXPECT_EQ(Big(record + 0x3C), 0x82010040u);
  EXPECT_EQ(Big(record + 0x58), header);
  EXPECT_EQ(std::memcmp(Host(header), file.data(), written.layout.header_size), 0);

  // XexGetModuleHandle: null and "default.xex" in any case give the record.
  PPCContext ctx{};
  uint8_t* base = kernel::g_guest_memory.base;
  uint32_t name = kernel::ArenaAllocate(32, 16);
  uint32_t out = kernel::ArenaAllocate(4, 16);
  for (const char* text : {"", "DEFAULT.XEX", "Default.Xex"}) {
    std::strcpy(reinterpret_cast<char*>(Host(name)), text);
    // Cleared before each call, so that a handle left by the previous name can't pass for this
    // one's.
    kernel::StoreBig32(Host(out), 0);
    // The entry without characters is passed as address 0, the null name; the others are passed as
    // the address of their guest copy.
    ctx.r3.u64 = *text == '\0' ? 0 : name;
    ctx.r4.u64 = out;
    imports::XexGetModuleHandle(ctx, base);
    EXPECT_EQ(ctx.r3.u32, 0u) << text;
    EXPECT_EQ(Big(out), record) << text;
  }
  std::strcpy(reinterpret_cast<char*>(Host(name)), "xam.xex");
  ctx.r3.u64 = name;
  ctx.r4.u64 = out;
  imports::XexGetModuleHandle(ctx, base);
  EXPECT_EQ(ctx.r3.u32, 0xC0000225u);
  // The loop left the record's address in this word and nothing cleared it since, so a 0 here
  // shows that the failing call writes the output too.
  EXPECT_EQ(Big(out), 0u);

  // RtlImageXexHeaderField: values for keys ending in 00 or 01, addresses otherwise.
  struct Case {
    uint32_t key;
    uint32_t expected;
  };
  // The expected address lies in the guest's header copy: the table's offset in the file added to
  // where the copy begins.
  uint32_t import_table = header + static_cast<uint32_t>(written.layout.import_table);
  // 0x00010100 and 0x00020200 end in 00 and give the entry point and stack size themselves;
  // 0x000103FF gives an address. The header has no key 0x00ABCD00, which gives 0.
  for (Case c : {Case{0x00010100, 0x82010040}, Case{0x00020200, 0x200000},
                 Case{0x000103FF, import_table}, Case{0x00ABCD00, 0}}) {
    ctx.r3.u64 = header;
    ctx.r4.u64 = c.key;
    imports::RtlImageXexHeaderField(ctx, base);
    EXPECT_EQ(ctx.r3.u32, c.expected) << std::hex << c.key;
  }
}

TEST_F(ImagePublishing, DataImportsAreFilledByName) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Bytes are listed in guest order: 00 00 01 F4 is the big-endian word 500. The command line
  // includes its quotes and the closing zero.
  const Case cases[] = {
      {"XboxKrnlVersion", {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}},
      {"VdGpuClockInMHz", {0x00, 0x00, 0x01, 0xF4}},
      {"ExLoadedCommandLine", {'"', 'd', 'e', 'f', 'a', 'u', 'l', 't', '.', 'x', 'e', 'x', '"', 0}},
      {"VdHSIOCalibrationLock",
       {0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ExThreadObjectType", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint32_t block = kernel::ArenaAllocate(kernel::kDataImportBlockSize, 16);
    // Zeroed first, so bytes that an initialiser leaves alone compare as zero. 64 bytes cover the
    // longest case, which has 28.
    std::memset(Host(block), 0, 64);
    EXPECT_TRUE(kernel::InitDataImport(c.name, block)) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(Host(block), Host(block) + c.bytes.size()), c.bytes) << c.name;
  }
  uint32_t block = kernel::ArenaAllocate(kernel::kDataImportBlockSize, 16);
  EXPECT_FALSE(kernel::InitDataImport("?", block));
  // A known name with one letter added is refused: the whole name must match, not just its
  // beginning.
  EXPECT_FALSE(kernel::InitDataImport("KeTimeStampBundleX", block));
  EXPECT_TRUE(kernel::InitDataImport("XexExecutableModuleHandle", block));
  EXPECT_EQ(Big(block), kernel::ModuleRecordAddress());
}

TEST_F(ImagePublishing, TimeStampBundleAdvancesAndFreezesWhileSuspended) {
  uint32_t block = kernel::ArenaAllocate(kernel::kDataImportBlockSize, 16);
  ASSERT_TRUE(kernel::InitDataImport("KeTimeStampBundle", block));
  ASSERT_EQ(kernel::TimeStampBundleAddress(), block);
  // Read as the updater writes: one atomic access per field.
  auto ticks = [&] {
    return __builtin_bswap32(__atomic_load_n(reinterpret_cast<uint32_t*>(Host(block + 0x10)),
                                             __ATOMIC_RELAXED));
  };
  auto system_time = [&] {
    return __builtin_bswap64(__atomic_load_n(reinterpret_cast<uint64_t*>(Host(block + 8)),
                                             __ATOMIC_RELAXED));
  };
  // Polls for up to 2000 x 5 ms, about 10 seconds, and returns as soon as the condition holds, so
  // a slow machine delays the test instead of failing it.
  auto wait_for = [&](auto condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  };
  uint32_t start = ticks();
  ASSERT_TRUE(wait_for([&] { return ticks() >= start + 20; }));
  EXPECT_GT(system_time(), 0x0100000000000000ull);  // 100-ns units since 1601: some time after 1829

  cpu::SuspendClocks();
  // Gives an update already under way time to land before the frozen value is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t frozen = ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Running clocks would add about 60 ticks in this time; one late tick is tolerated. A failed
  // EXPECT goes on, so ResumeClocks is still reached.
  EXPECT_LE(ticks(), frozen + 1);
  cpu::ResumeClocks();
  EXPECT_TRUE(wait_for([&] { return ticks() >= frozen + 10; }));
}

TEST_F(ImagePublishing, BundleFieldsFollowTheGuestClock) {
  uint8_t bundle[0x14] = {};
  // The two clock readings are 123,456,789 ns apart. In 100-ns units that is 1,234,567, a 64-bit
  // field whose high word is 0; in milliseconds it is 123. Both are rounded down. The last
  // argument is stored unchanged at offset 8.
  kernel::WriteTimeStampBundle(bundle, 1'000'000, 1'000'000 + 123'456'789, 0x0123456789ABCDEF);
  EXPECT_EQ(kernel::LoadBig32(bundle + 0), 0u);
  EXPECT_EQ(kernel::LoadBig32(bundle + 4), 1234567u);
  EXPECT_EQ(kernel::LoadBig32(bundle + 8), 0x01234567u);
  EXPECT_EQ(kernel::LoadBig32(bundle + 12), 0x89ABCDEFu);
  EXPECT_EQ(kernel::LoadBig32(bundle + 16), 123u);
}

TEST_F(ImagePublishing, WiringGivesSlotsTheirThunksAndDataImportsTheirBlocks) {
  xex_writer::Written written = xex_writer::WriteXex(Description(), {});
  xex::Image image = xex::LoadImage(written.file.data(), written.file.size());
  ASSERT_FALSE(image.Empty());
  // Wiring rewrites the slots in guest memory, so the loaded image must be in place first.
  std::memcpy(Host(0x82000000), image.bytes.data(), image.size);
  // Ordinal 0x60 is stored as the bytes 60 00 00 00, which read big-endian as 0x60000000, the
  // PowerPC nop that also begins a thunk. Without this match the test would no longer show that
  // such a slot is still wired as data.
  ASSERT_EQ(Big(0x82001010), 0x60000000u) << "the fixture no longer looks like a thunk";
  ::testing::internal::CaptureStderr();
  app::WiredImports wired = app::WireImports(image);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Ordinals 13 and 1000 of the kernel library have thunks. The data imports are its ordinals 3,
  // 999 and 0x60, and ordinal 13 of other.dll.
  EXPECT_EQ(wired.function_slots, 2u);
  EXPECT_EQ(wired.data_imports, 4u);
  EXPECT_NE(log.find("[loader] wired 2 function import slots, 4 data imports\n"), std::string::npos);
  EXPECT_NE(log.find("[loader] data import xboxkrnl.exe!DbgPrint (ordinal 3) has no initialiser (zeroed)\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[loader] data import xboxkrnl.exe!? (ordinal 999) has no initialiser (zeroed)\n"),
            std::string::npos) << log;
  // Ordinal 13 is ExCreateThread in the kernel library, but that name must not be used for another
  // library's import.
  EXPECT_NE(log.find("[loader] data import other.dll!? (ordinal 13)"), std::string::npos) << log;

  EXPECT_EQ(Big(0x82001000), 0x82010100u);
  EXPECT_EQ(Big(0x8200100C), 0x82010110u);
  EXPECT_EQ(Big(0x82010100), 0x60000000u);  // the thunk itself is left as the loader made it
  // Each data slot now holds the address of a block in the arena, aligned to 16 bytes and zero
  // throughout its 4096 bytes, since none of these imports has an initialiser.
  for (uint32_t slot : {0x82001004u, 0x82001008u, 0x82001010u, 0x82001100u}) {
    uint32_t block = Big(slot);
    EXPECT_GE(block, kernel::kArenaBegin);
    EXPECT_LT(block, kernel::kArenaEnd);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_EQ(std::memcmp(Host(block), std::vector<uint8_t>(4096).data(), 4096), 0);
  }
}

// Besides the result, the call has to return at all: a crash on this handle would end the whole
// test process.
TEST_F(ImagePublishing, ClosingTheInvalidHandleIsHarmless) {
  EXPECT_EQ(kernel::CloseGuestHandle(0xFFFFFFFF), 0xFFFFFFFFu);
}

}  // namespace
