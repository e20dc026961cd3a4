// Wiring an image whose imports are named in its description, as the sample title's are:
// every data import with an initialiser for its name gets its block filled and no "zeroed"
// line, while an ordinal without a name still shows as "?".

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/kernel/data_imports.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/image_publish.h"
#include "runtime/kernel/import_wiring.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/xex/image.h"
#include "runtime/xex/import_names.h"
#include "tools/xex_writer/description.h"
#include "tools/xex_writer/xex_writer.h"

namespace {

namespace fs = std::filesystem;

// Turns a guest address into a pointer this process can use; Big reads the 32-bit big-endian value
// there.
uint8_t* Host(uint32_t address) { return kernel::HostAddress(address); }
uint32_t Big(uint32_t address) { return kernel::LoadBig32(Host(address)); }

// The data imports that have initialisers, in slot order from 0x82001100.
const char* const kInitialised[] = {
    "VdGlobalDevice",     "VdGlobalXamDevice",     "VdGpuClockInMHz",     "VdHSIOCalibrationLock",
    "XboxKrnlVersion",    "KeTimeStampBundle",     "KeCertMonitorData",   "KeDebugMonitorData",
    "ExEventObjectType",  "ExTimerObjectType",     "ExThreadObjectType",  "ExSemaphoreObjectType",
    "ExLoadedCommandLine", "XexExecutableModuleHandle"};
constexpr size_t kInitialisedCount = std::size(kInitialised);
constexpr uint16_t kUnnamedOrdinal = 930;
// The 14 named slots end at 0x82001134, so these two lie clear of them but still inside .rdata,
// which runs up to 0x82002000.
constexpr uint32_t kUnnamedSlot = 0x82001200;
constexpr uint32_t kDbgPrintSlot = 0x82001204;

// Slots are 4 bytes apart in the order of the name list: index 0 is 0x82001100 and index 13 is
// 0x82001134.
uint32_t SlotOf(size_t k) { return 0x82001100 + 4 * static_cast<uint32_t>(k); }

// The text stops inside the open imports list; the loop and the lines after it add entries, and
// the DbgPrint line closes the bracket. Only ExCreateThread has a thunk, which is what makes it a
// function import here.
std::string DescriptionText() {
  std::string text = R"(size = 0x40000
entry = 0x82010000

[[sections]]
name = ".rdata"
address = 0x82001000
virtual_size = 0x1000

[[sections]]
name = ".text"
address = 0x82010000
virtual_size = 0x10000
code = true

[[libraries]]
name = "xboxkrnl.exe"
imports = [
  { name = "ExCreateThread", slot = 0x82001000, thunk = 0x82010100 },
)";
  for (size_t k = 0; k < kInitialisedCount; ++k)
    text += "  { name = \"" + std::string(kInitialised[k]) + "\", slot = " + std::to_string(SlotOf(k)) +
            " },\n";
  text += "  { ordinal = " + std::to_string(kUnnamedOrdinal) + ", slot = " + std::to_string(kUnnamedSlot) +
          " },\n";
  text += "  { name = \"DbgPrint\", slot = " + std::to_string(kDbgPrintSlot) + " },\n]\n";
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(DataImportWiring, NamedImportsAreInitialisedAndOnlyUnknownOnesZeroed) {
  ASSERT_NE(kernel::g_guest_memory.base, nullptr);
  kernel::InitRuntimeHeaps();
  ASSERT_EQ(xex::FindImportName("xboxkrnl.exe", kUnnamedOrdinal), nullptr)
      << "the fixture's unnamed ordinal has been given a name";

  // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/data-import-wiring-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  std::ofstream(folder / "image.toml") << DescriptionText();
  xex_writer::ImageDesc desc;
  xex_writer::WriteOptions options;
  std::string error;
  // The result is kept and the folder removed before the assertion, which would leave the test at
  // once and the folder behind.
  bool read = xex_writer::ReadDescription((folder / "image.toml").string(), &desc, &options, &error);
  fs::remove_all(folder);
  ASSERT_TRUE(read) << error;

  xex_writer::Written written = xex_writer::WriteXex(desc, options);
  xex::Image image = xex::LoadImage(written.file.data(), written.file.size());
  ASSERT_FALSE(image.Empty());
  // The image has to lie at its guest address because the slots are read back from guest memory
  // below. The base and entry passed on the next line match the description.
  std::memcpy(Host(0x82000000), image.bytes.data(), image.size);
  app::PublishModule(written.file.data(), written.file.size(), 0x82000000, image.size, 0x82010000);

  ::testing::internal::CaptureStderr();
  app::WiredImports wired = app::WireImports(image);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(wired.function_slots, 1u);
  // 14 named ones, the unnamed ordinal and DbgPrint: 16 in all. DbgPrint counts as data because
  // its entry has a slot but no thunk.
  EXPECT_EQ(wired.data_imports, kInitialisedCount + 2);

  // Only the two imports without an initialiser are logged, the unnamed one as "?".
  EXPECT_EQ(Count(log, "has no initialiser (zeroed)"), 2u) << log;
  EXPECT_NE(log.find("[loader] data import xboxkrnl.exe!? (ordinal 930) has no initialiser (zeroed)\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[loader] data import xboxkrnl.exe!DbgPrint (ordinal 3) has no initialiser (zeroed)\n"),
            std::string::npos) << log;
  for (const char* name : kInitialised)
    EXPECT_EQ(log.find(std::string("!") + name + " "), std::string::npos) << name << "\n" << log;

  // Each slot holds a block of its own, filled as its name says.
  std::vector<uint32_t> blocks;
  // The blocks are kept in the order of the name list with the two others last; block_of relies on
  // this when it uses a name's index.
  for (size_t k = 0; k < kInitialisedCount; ++k) blocks.push_back(Big(SlotOf(k)));
  blocks.push_back(Big(kUnnamedSlot));
  blocks.push_back(Big(kDbgPrintSlot));
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_GE(blocks[i], kernel::kArenaBegin);
    EXPECT_LT(blocks[i], kernel::kArenaEnd);
    EXPECT_EQ(blocks[i] % 16, 0u);
    // Each pair must be at least 4096 bytes apart, so filling one block within that size can't
    // reach another. It also keeps the zero comparison at the end inside a single block.
    for (size_t j = 0; j < i; ++j)
      EXPECT_TRUE(blocks[i] + 4096 <= blocks[j] || blocks[j] + 4096 <= blocks[i]) << i << " " << j;
  }
  auto block_of = [&](const char* name) {
    for (size_t k = 0; k < kInitialisedCount; ++k)
      if (std::strcmp(kInitialised[k], name) == 0) return blocks[k];
    // A name that isn't in the list gives address 0, so the names used below must be spelled as
    // they are there.
    return 0u;
  };
  // The slot leads to the block and the block holds the record's address, so two reads are needed
  // to get to it.
  EXPECT_EQ(Big(block_of("XexExecutableModuleHandle")), kernel::ModuleRecordAddress());
  EXPECT_EQ(Big(block_of("VdGpuClockInMHz")), 500u);
  EXPECT_EQ(Big(block_of("XboxKrnlVersion")), 0x0002FFFFu);
  EXPECT_EQ(Big(block_of("XboxKrnlVersion") + 4), 0xFFFF8000u);
  EXPECT_EQ(Host(block_of("VdHSIOCalibrationLock"))[1], 40);
  EXPECT_STREQ(reinterpret_cast<const char*>(Host(block_of("ExLoadedCommandLine"))), "\"default.xex\"");
  const uint32_t bundle = block_of("KeTimeStampBundle");
  // The kernel's own idea of where the bundle is must be the block in the slot, or the guest would
  // read a different one from the one being updated.
  EXPECT_EQ(kernel::TimeStampBundleAddress(), bundle);
  // Read as the updater writes: one atomic access.
  uint64_t system_time = __builtin_bswap64(
      __atomic_load_n(reinterpret_cast<uint64_t*>(Host(bundle + 8)), __ATOMIC_RELAXED));
  // A block that was only zeroed fails this, so a time must already have been stored.
  EXPECT_GT(system_time, 0x0100000000000000ull);
  const std::vector<uint8_t> zero(4096);
  // The first three have an initialiser and are still all zero; the last two have none. Zero
  // content alone therefore doesn't tell the two kinds apart, which is why the log is checked as
  // well.
  for (uint32_t block : {block_of("VdGlobalDevice"), block_of("KeDebugMonitorData"),
                         block_of("ExSemaphoreObjectType"), Big(kUnnamedSlot), Big(kDbgPrintSlot)})
    EXPECT_EQ(std::memcmp(Host(block), zero.data(), zero.size()), 0);
}

}  // namespace
