/*
 * Exercises the guest address space through host pointers made from 32-bit guest addresses: shared
 * views, page protection, recommitting, the arena and the wording of failure reports. The tests
 * work on one live mapping, so bytes written by one stay there for the next, and those that write
 * use addresses the others don't depend on. Faults, aborts and a forced reservation failure happen
 * in death-test children, which leaves the parent's mapping and limits as they were. The report
 * tests change copies of the global state, so they need no real failure.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/cpu/function_table.h"
#include "runtime/kernel/guest_memory.h"

namespace {

using kernel::g_guest_memory;
using kernel::HostAddress;

// The volatile access forces the load even where the death tests discard the result; a plain load
// could be optimized away and then nothing would fault.
uint8_t ReadGuestByte(uint32_t address) {
  return *reinterpret_cast<volatile uint8_t*>(HostAddress(address));
}

void WriteGuestByte(uint32_t address, uint8_t value) {
  *reinterpret_cast<volatile uint8_t*>(HostAddress(address)) = value;
}

TEST(GuestMemory, IsSetUpBeforeMain) {
  ASSERT_NE(g_guest_memory.base, nullptr);
  EXPECT_EQ(g_guest_memory.failure_kind, kernel::kMemoryOk);
  EXPECT_EQ(g_guest_memory.error_number, 0);
  EXPECT_EQ(g_guest_memory.physical_offset, 0u);
}

// The views start at 0xA0000000, 0xC0000000 and 0xE0000000, 512 MB each. The last byte,
// 0xFFFFFFFF, is offset 0x1FFFFFFF in the third view, which is 0xBFFFFFFF in the first and
// 0xDFFFFFFF in the second.
TEST(GuestMemory, ThePhysicalViewsShareTheirBytes) {
  WriteGuestByte(0xA0001000, 0x5A);
  EXPECT_EQ(ReadGuestByte(0xC0001000), 0x5A);
  EXPECT_EQ(ReadGuestByte(0xE0001000), 0x5A);
  WriteGuestByte(0xFFFFFFFF, 0x77);  // the last byte of the third view
  EXPECT_EQ(ReadGuestByte(0xBFFFFFFF), 0x77);
  EXPECT_EQ(ReadGuestByte(0xDFFFFFFF), 0x77);
}

TEST(GuestMemory, OrdinaryMemoryIsReadWriteFromTheSecondPage) {
  // Expects zero because no test writes here; a test that starts using this address would break
  // the check.
  EXPECT_EQ(ReadGuestByte(0x1000), 0);
  WriteGuestByte(0x9FFFFFFF, 1);
  EXPECT_EQ(ReadGuestByte(0x9FFFFFFF), 1);
}

// The two addresses are the first and last byte of the lowest 4 KB page, so the whole page must be
// inaccessible. GoogleTest runs suites named *DeathTest before the others.
TEST(GuestMemoryDeathTest, GuestNullFaults) {
  EXPECT_DEATH(ReadGuestByte(0), "");
  EXPECT_DEATH(ReadGuestByte(0xFFF), "");
}

TEST(GuestMemory, RecommittedPagesReadZero) {
  // Ordinary memory, as the page heaps give it back.
  const uint32_t page = 0x40000000;
  // Fills three pages although only the first two are recommitted; the third shows that the call
  // stops at its length.
  for (uint32_t i = 0; i < 0x3000; ++i) WriteGuestByte(page + i, 0xCC);
  // Leaves the two pages read-only, so the write further down succeeds only if recommitting also
  // restores write access.
  ASSERT_EQ(kernel::ProtectGuestMemory(HostAddress(page), 0x2000, 1), 0);
  ASSERT_TRUE(kernel::RecommitGuestMemory(HostAddress(page), 0x2000));
  EXPECT_EQ(ReadGuestByte(page), 0);
  EXPECT_EQ(ReadGuestByte(page + 0x1FFF), 0);
  WriteGuestByte(page, 3);  // read-write again
  EXPECT_EQ(ReadGuestByte(page), 3);
  EXPECT_EQ(ReadGuestByte(page + 0x2000), 0xCC);  // the next page keeps its bytes

  // Physical memory reads zero in all three views.
  WriteGuestByte(0xA0004000, 9);
  // Recommits through the second view and checks the first and third, so the shared bytes
  // themselves must be cleared, not just one view's mapping.
  ASSERT_TRUE(kernel::RecommitGuestMemory(HostAddress(0xC0004000), 0x1000));
  EXPECT_EQ(ReadGuestByte(0xA0004000), 0);
  EXPECT_EQ(ReadGuestByte(0xE0004000), 0);
}

// Access values as seen here: 0 allows nothing, 1 reading only, 2 reading and writing.
TEST(GuestMemoryDeathTest, ProtectionHoldsInOneViewOnly) {
  const uint32_t page = 0xA0010000;
  ASSERT_EQ(kernel::ProtectGuestMemory(HostAddress(page), 0x1000, 1), 0);
  EXPECT_EQ(ReadGuestByte(page), 0);
  // The write is tried in a child process, so the parent carries on with the page still read-only.
  EXPECT_DEATH(WriteGuestByte(page, 1), "");
  WriteGuestByte(0xC0010000, 4);  // the other views stay writable
  EXPECT_EQ(ReadGuestByte(page), 4);
  ASSERT_EQ(kernel::ProtectGuestMemory(HostAddress(page), 0x1000, 0), 0);
  EXPECT_DEATH(ReadGuestByte(page), "");
  // Access has to come back before the write below, which would otherwise kill the whole test
  // program.
  ASSERT_EQ(kernel::ProtectGuestMemory(HostAddress(page), 0x1000, 2), 0);
  WriteGuestByte(page, 5);
  EXPECT_EQ(ReadGuestByte(0xE0010000), 5);
}

TEST(GuestMemory, AFailedProtectionSetsPermissionDenied) {
  testing::internal::CaptureStderr();
  // Cleared first so that an EACCES left by an earlier call can't satisfy the check.
  errno = 0;
  // The address isn't page-aligned, so mprotect refuses it with EINVAL (22). The log keeps that
  // number while the caller sees EACCES.
  EXPECT_EQ(kernel::ProtectGuestMemory(HostAddress(0x40000001), 0x1000, 2), -1);
  EXPECT_EQ(errno, EACCES);
  std::string log = testing::internal::GetCapturedStderr();
  // The text between the two searched parts holds a host address that differs from run to run, so
  // the line isn't compared whole.
  EXPECT_NE(log.find("[memory] mprotect("), std::string::npos) << log;
  EXPECT_NE(log.find(", 0x1000, 2) failed: error 22"), std::string::npos) << log;
}

TEST(GuestMemory, TheIndirectCallTableIsFilledFromTheStaticTable) {
  // An entry with guest address 0 ends the table; without it the loop would run past the end.
  for (const cpu::FunctionMapping* e = cpu::StaticFunctionTable(); e->guest != 0; ++e) {
    EXPECT_EQ(cpu::LookupFunction(g_guest_memory.base, static_cast<uint32_t>(e->guest)), e->host);
  }
}

TEST(GuestArena, HandsOutAlignedZeroedBlocksInOrder) {
  // The only arena user of this program: the cursor starts at the arena's beginning.
  WriteGuestByte(0x7F000010, 0xEE);
  EXPECT_EQ(kernel::ArenaAllocate(100, 16), 0x7F000000u);
  // This byte was set to 0xEE and lies inside the first block, so the allocation itself must have
  // cleared it.
  EXPECT_EQ(ReadGuestByte(0x7F000010), 0);
  // The first block ends at 0x7F000064 (100 is 0x64), which rounds up to 0x7F000070 for 16-byte
  // alignment. The second ends at 0x7F0000D4, and 0x1000 alignment moves the third to 0x7F001000.
  EXPECT_EQ(kernel::ArenaAllocate(100, 16), 0x7F000070u);
  EXPECT_EQ(kernel::ArenaAllocate(1, 0x1000), 0x7F001000u);
}

TEST(GuestArenaDeathTest, ExhaustionAborts) {
  // One byte more than 12 MB, which must not fit even in an unused arena. The message gives the
  // size in decimal: 0xC00001 is 12582913.
  EXPECT_DEATH(kernel::ArenaAllocate(0xC00001, 1),
               "\\[arena\\] out of guest memory \\(12582913 bytes requested\\)");
}

// The process's address-space size in bytes, from /proc.
uint64_t CurrentAddressSpace() {
  // The first field of statm is the total size in pages. If it can't be read, the result is 0.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(GuestMemoryDeathTest, AFailedReservationReportsTheRealReason) {
  // The current size already includes the guest's 4 GB, so 256 MB of headroom makes a second
  // reservation fail with ENOMEM (12). Exit code 3 means the limit couldn't be set, 4 that the
  // reservation succeeded after all. The first expected line comes from the reservation call, the
  // others from the prints in the body.
  EXPECT_EXIT(
      {
        // Leave room for small allocations but not for another 4 GB.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = CurrentAddressSpace() + (256ull << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
        kernel::GuestMemory memory = g_guest_memory;
        memory.base = kernel::ReserveGuestAddressSpace(memory.failure_kind, memory.error_number);
        kernel::MemoryStatus status = kernel::MakeMemoryStatus(memory);
        std::fprintf(stderr, "%s\n", kernel::MemoryReport(status).c_str());
        kernel::MemoryErrorTexts texts = kernel::MemoryErrorText(status);
        std::fprintf(stderr, "%s\n%s\n", texts.title.c_str(), texts.details.c_str());
        std::exit(memory.base == nullptr ? 0 : 4);
      },
      testing::ExitedWithCode(0),
      "\\[memory\\] reserving 4 GB of address space failed: mmap: error 12 \\(Cannot allocate "
      "memory\\)\n"
      "\\[memory\\] reserving 4 GB failed: Cannot allocate memory \\(errno 12\\)\n"
      "Vantrel can't start\n"
      "Details: reserving 4 GB failed: Cannot allocate memory \\(errno 12\\)\\.");
}

TEST(MemoryReport, WordsEachKind) {
  kernel::GuestMemory memory = g_guest_memory;
  kernel::MemoryStatus ok = kernel::MakeMemoryStatus(memory);
  EXPECT_EQ(ok.failure_kind, 0);
  EXPECT_TRUE(ok.error_text.empty());
  char expected[64];
  std::snprintf(expected, sizeof expected, "[memory] guest 4 GB at %#lx",
                reinterpret_cast<unsigned long>(memory.base));
  EXPECT_EQ(kernel::MemoryReport(ok), expected);
  EXPECT_TRUE(kernel::MemoryErrorText(ok).empty());
  EXPECT_EQ(kernel::MemoryLimitNotice(ok), "");

  // No base and no recorded kind still counts as a failed reservation.
  memory.base = nullptr;
  memory.failure_kind = 0;
  memory.error_number = ENOMEM;
  kernel::MemoryStatus reserve = kernel::MakeMemoryStatus(memory);
  EXPECT_EQ(reserve.failure_kind, 1);
  EXPECT_EQ(kernel::MemoryReportText(reserve),
            "reserving 4 GB failed: Cannot allocate memory (errno 12)");
  kernel::MemoryErrorTexts texts = kernel::MemoryErrorText(reserve);
  EXPECT_EQ(texts.title, "Vantrel can't start");
  ASSERT_EQ(texts.lines.size(), 2u);
  EXPECT_EQ(texts.lines[0],
            "The system refused the 4 GB of address space the game needs to lay out the Xbox "
            "360's memory.");
  EXPECT_EQ(texts.lines[1],
            "Close other programs and try again. On Linux, check that no address-space limit "
            "applies (ulimit -v must say unlimited).");

  // The base is still null from the case above, so this also shows that a recorded kind wins over
  // the null-base rule.
  memory.failure_kind = 2;
  memory.error_number = EINVAL;
  kernel::MemoryStatus mapping = kernel::MakeMemoryStatus(memory);
  EXPECT_EQ(kernel::MemoryReportText(mapping),
            "mapping the 512 MB of physical memory failed: Invalid argument (22)");
  EXPECT_EQ(kernel::MemoryErrorText(mapping).lines[0],
            "The system refused to map the Xbox 360's 512 MB of memory into the game's address "
            "space.");
  // The text is stored when the status is made; with it gone, the report falls back to "unknown
  // error" but keeps the number.
  mapping.error_text.clear();
  EXPECT_EQ(kernel::MemoryReportText(mapping),
            "mapping the 512 MB of physical memory failed: unknown error (22)");
}

TEST(MemoryReport, MobileRulesAddTheirParts) {
  setenv("DFMNW_TEST_MEMORY_IOS", "1", 1);
  kernel::MemoryStatus status = kernel::MakeMemoryStatus(g_guest_memory);
  // Needed only while the status is made, which stores the result in mobile_rules. Unsetting it
  // before the assertion keeps it from reaching later tests if that fails.
  unsetenv("DFMNW_TEST_MEMORY_IOS");
  ASSERT_TRUE(status.mobile_rules);
  std::string text = kernel::MemoryReportText(status);
  EXPECT_NE(text.find("guest 4 GB at 0x"), std::string::npos);
  // Starting at the first semicolon skips the base address, which varies.
  EXPECT_EQ(text.substr(text.find(';')), "; entitlements: not read; memory limit unknown");
  EXPECT_EQ(kernel::MemoryLimitNotice(status), "");

  // The fields are set by hand from here on. The error number stays 0 from the working mapping,
  // hence "errno 0" in the text.
  status.failure_kind = 1;
  status.error_text = "Cannot allocate memory";
  status.entitlements_read = true;
  // For both entitlement fields, 2 is worded as yes and 1 as no.
  status.extended_virtual_addressing = 2;
  status.increased_memory_limit = 1;
  status.address_space_limit = 64ull << 30;
  status.memory_limit_mb = 4096;
  EXPECT_EQ(kernel::MemoryReportText(status),
            "reserving 4 GB failed: Cannot allocate memory (errno 0); entitlements in the "
            "signature: Extended Virtual Addressing yes, Increased Memory Limit no; address space "
            "up to 0x1000000000 (64 GB); memory limit 4096 MB");
  kernel::MemoryErrorTexts texts = kernel::MemoryErrorText(status);
  EXPECT_EQ(texts.title, "This copy of Vantrel can't start");
  ASSERT_EQ(texts.lines.size(), 2u);
  // With both entitlements at no, the message grows from two lines to three and its first line
  // says so.
  status.extended_virtual_addressing = 1;
  status.increased_memory_limit = 1;
  texts = kernel::MemoryErrorText(status);
  ASSERT_EQ(texts.lines.size(), 3u);
  EXPECT_NE(texts.lines[0].find("this copy was signed with neither."), std::string::npos);
}

}  // namespace
