// The virtual-memory, physical-memory and pool imports called as the game calls them: the
// statuses in their order of checks, the words and records they write back, the two
// failure lines, and sizes, bases and alignments that would wrap round in 32 bits.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/page_heap.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

// Calls the memory imports through CallImport, which takes the guest arguments as a list and gives
// back r3, and compares that with guest memory and captured stderr. Base and size travel both ways
// through two fixed guest words that the fixture's Allocate and Free rewrite on entry, so a result
// has to be read before the next of these calls. The heaps are shared by the whole suite, and a
// test releases what it allocated so that later address and page-count checks still hold. Most
// tests walk a table of cases and then follow one block through a longer sequence of calls.
DFMNW_DECLARE_IMPORT(NtAllocateVirtualMemory)
DFMNW_DECLARE_IMPORT(NtFreeVirtualMemory)
DFMNW_DECLARE_IMPORT(NtQueryVirtualMemory)
DFMNW_DECLARE_IMPORT(NtProtectVirtualMemory)
DFMNW_DECLARE_IMPORT(MmAllocatePhysicalMemoryEx)
DFMNW_DECLARE_IMPORT(MmAllocatePhysicalMemory)
DFMNW_DECLARE_IMPORT(MmFreePhysicalMemory)
DFMNW_DECLARE_IMPORT(MmGetPhysicalAddress)
DFMNW_DECLARE_IMPORT(MmQueryAddressProtect)
DFMNW_DECLARE_IMPORT(MmQueryAllocationSize)
DFMNW_DECLARE_IMPORT(MmSetAddressProtect)
DFMNW_DECLARE_IMPORT(ExAllocatePoolWithTag)
DFMNW_DECLARE_IMPORT(ExAllocatePool)
DFMNW_DECLARE_IMPORT(ExFreePool)
DFMNW_DECLARE_IMPORT(MmQueryStatistics)

namespace {

using kernel::HostAddress;

// Guest words between the arena and the image: ordinary memory no heap manages.
constexpr uint32_t kBaseWord = 0x7FE00000;
constexpr uint32_t kSizeWord = 0x7FE00004;
constexpr uint32_t kOldWord = 0x7FE00008;
// Holds the 28-byte region record in one test and the 104-byte statistics record in another. It
// starts 0x100 past the base word, so filling a record leaves the base, size and old-protect words
// alone.
constexpr uint32_t kRecord = 0x7FE00100;

constexpr uint32_t kCommit = 0x1000, kReserve = 0x2000, kDecommit = 0x4000, kRelease = 0x8000;
constexpr uint32_t kReset = 0x80000, kTopDown = 0x100000, kLarge = 0x20000000;
constexpr uint32_t kReadOnly = 0x02, kReadWrite = 0x04;
constexpr uint32_t kInvalidParameter = 0xC000000D, kNoMemory = 0xC0000017;
// NtFreeVirtualMemory tells these two apart: a base of 0 gives kNotAllocated, while a base that
// lies in a virtual heap but starts no allocation gives kUnsuccessful.
constexpr uint32_t kUnsuccessful = 0xC0000001, kNotAllocated = 0xC00000A0;

constexpr auto Call = test_support::CallImport;
// Reads in guest byte order, which is big-endian: the bytes 00 02 00 00 come back as 0x00020000.
constexpr auto Word = test_support::GuestWord;
constexpr auto SetWord = test_support::SetGuestWord;

class MemoryImports : public testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one, so an allocation left
  // behind by one test would still be there in the next.
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
  // What the imports printed since the last call.
  std::string Stderr() { return stderr_.Take(); }
  test_support::StderrCapture stderr_;
  // NtAllocateVirtualMemory on the two words; 0 base pointer or size pointer when asked.
  uint32_t Allocate(uint32_t base, uint32_t size, uint32_t type, uint32_t protect = kReadWrite,
                    bool base_pointer = true, bool size_pointer = true) {
    // Both words are filled even when a pointer is to be passed as 0, so a refusal in those cases
    // comes from the missing pointer and not from a stale value.
    SetWord(kBaseWord, base);
    SetWord(kSizeWord, size);
    return Call(imports::NtAllocateVirtualMemory, {base_pointer ? kBaseWord : 0,
                                                   size_pointer ? kSizeWord : 0, type, protect});
  }
  // Overwrites the same two words that Allocate reports through. After a success they hold the
  // page-rounded range that was freed, which the tests read back with Word.
  uint32_t Free(uint32_t base, uint32_t size, uint32_t type, bool size_pointer = true) {
    SetWord(kBaseWord, base);
    SetWord(kSizeWord, size);
    return Call(imports::NtFreeVirtualMemory, {kBaseWord, size_pointer ? kSizeWord : 0, type});
  }
};

// Walks one row at a time and releases each successful allocation before the next, so no row
// depends on the space an earlier one took.
TEST_F(MemoryImports, AllocateVirtualMemoryChecksInOrderAndWritesPagesBack) {
  struct Case {
    const char* shows;
    uint32_t base, size, type;
    bool base_pointer, size_pointer;
    uint32_t status;
    uint32_t base_out, size_out;  // 0: not compared
  };
  // Sizes are read as signed: 0xFFFFF000 is -0x1000 and asks for 0x1000 bytes, and 0xFFFFFFFF is
  // -1, one byte, rounded up to a page of 0x1000. A base is rounded down to the page of its heap,
  // so 0x40001234 becomes 0x40000000 and its 0x10 bytes become 0x10000. The reset row keeps 0x1234
  // and 0x5678 unrounded, which shows that nothing is written back.
  const Case cases[] = {
      {"no base pointer", 0, 0x1000, kCommit, false, true, kInvalidParameter, 0, 0},
      {"no size pointer", 0, 0x1000, kCommit, true, false, kInvalidParameter, 0, 0},
      {"no commit, reserve or reset", 0, 0x1000, kTopDown, true, true, kInvalidParameter, 0, 0},
      {"a size of 0", 0, 0, kCommit, true, true, kInvalidParameter, 0, 0},
      {"reset alone changes nothing", 0x1234, 0x5678, kReset, true, true, 0, 0x1234, 0x5678},
      {"reset with commit", 0, 0x1000, kReset | kCommit, true, true, kInvalidParameter, 0, 0},
      {"a base in the physical region", 0xA0001000, 0x1000, kCommit, true, true,
       kInvalidParameter, 0, 0},
      {"a base no heap holds", 0x7F000000, 0x1000, kCommit, true, true, kInvalidParameter, 0, 0},
      {"one byte of large pages", 0, 1, kCommit | kLarge, true, true, 0, 0, 0x10000},
      {"a negative size word is its magnitude", 0, 0xFFFFF000, kCommit, true, true, 0, 0, 0x1000},
      {"size 0xFFFFFFFF is one byte", 0, 0xFFFFFFFF, kReserve, true, true, 0, 0, 0x1000},
      {"a base inside a page", 0x40001234, 0x10, kCommit, true, true, 0, 0x40000000, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    ASSERT_EQ(Allocate(c.base, c.size, c.type, kReadWrite, c.base_pointer, c.size_pointer),
              c.status);
    if (c.base_out != 0) EXPECT_EQ(Word(kBaseWord), c.base_out);
    if (c.size_out != 0) EXPECT_EQ(Word(kSizeWord), c.size_out);
    // A lone reset succeeds without allocating, so its base word still holds 0x1234 and there is
    // no heap block to look up or release.
    if (c.status == 0 && c.type != kReset) {
      uint32_t address = Word(kBaseWord);
      kernel::PageHeap* heap = kernel::HeapForAddress(address);
      ASSERT_NE(heap, nullptr);
      EXPECT_EQ(address % heap->page_size(), 0u);
      // The condition groups as (large flag or base from 0x40000000 up), then the choice: either
      // one selects the heap of 64 KB pages, and everything else here lands in the heap of 4 KB
      // pages.
      EXPECT_EQ(heap, (c.type & kLarge) || c.base >= 0x40000000 ? &kernel::VirtualHeap64K()
                                                                 : &kernel::VirtualHeap4K());
      // A release is given size 0 and finds the extent from the allocation's base, so the rounded
      // size need not be passed back.
      EXPECT_EQ(Free(address, 0, kRelease), 0u);
    }
  }
  EXPECT_EQ(Stderr(), "") << "only a heap that has no room prints";
}

// A range that doesn't fit its heap fails with the line and 0xC0000017, never as a small
// range wrapped round 4 GB.
TEST_F(MemoryImports, AllocationsThatDontFitFailWithTheirLine) {
  struct Case {
    uint32_t base, size, type;
    const char* line;
  };
  // The printed size is the rounded one. 0x7FFFFFFF rounds up to 0x80000000, but from base
  // 0x3FFF0800 the range starts 0x800 into a page, so 0x800 + 0x7FFFFFFF = 0x800007FF rounds up to
  // 0x80001000. The third row ends at 0x3FFFF000 + 0x2000 = 0x40001000, past the end of the 4 KB
  // heap, where the 64 KB one begins.
  const Case cases[] = {
      {0, 0x80000000, kCommit,
       "[vmem] NtAllocateVirtualMemory failed: base 00000000 size 80000000 type 00001000\n"},
      {0, 0x7FFFFFFF, kCommit | kLarge,
       "[vmem] NtAllocateVirtualMemory failed: base 00000000 size 80000000 type 20001000\n"},
      {0x3FFFF000, 0x2000, kCommit,
       "[vmem] NtAllocateVirtualMemory failed: base 3FFFF000 size 00002000 type 00001000\n"},
      {0x3FFF0800, 0x7FFFFFFF, kCommit | kTopDown,
       "[vmem] NtAllocateVirtualMemory failed: base 3FFF0800 size 80001000 type 00101000\n"},
      {0x7EFF0000, 0x7FFFFFFF, kReserve,
       "[vmem] NtAllocateVirtualMemory failed: base 7EFF0000 size 80000000 type 00002000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Allocate(c.base, c.size, c.type), kNoMemory);
    EXPECT_EQ(Word(kBaseWord), c.base) << "the words stay as they were";
    // The guest's word keeps the raw request while the line shows the rounded size: 7FFFFFFF here
    // against 80000000 there.
    EXPECT_EQ(Word(kSizeWord), c.size);
    // Taking the text on each pass empties the capture, so a row is compared with its own line
    // only.
    EXPECT_EQ(Stderr(), c.line);
  }
}

TEST_F(MemoryImports, FreeDecommitsAndReleases) {
  struct Case {
    const char* shows;
    uint32_t base, size, type;
    uint32_t status;
  };
  // The status depends on how far the base gets: 0 is turned away before any heap is looked up, an
  // address outside the virtual heaps is a bad parameter, and 0x3F000000 lies in the 4 KB heap but
  // has no allocation. The last row therefore relies on no test leaving a block there.
  const Case refused[] = {
      {"a base of 0", 0, 0x1000, kRelease, kNotAllocated},
      {"a physical base", 0xA0000000, 0x1000, kRelease, kInvalidParameter},
      {"a base no heap holds", 0x82000000, 0x1000, kRelease, kInvalidParameter},
      {"nothing allocated there", 0x3F000000, 0, kRelease, kUnsuccessful},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(Free(c.base, c.size, c.type), c.status);
  }
  // A missing base pointer gets the same status as a base word of 0.
  EXPECT_EQ(Call(imports::NtFreeVirtualMemory, {0, kSizeWord, kRelease}), kNotAllocated);

  // Three pages, with marks in the first two, so that a decommit of the first can be told from one
  // that reaches too far.
  ASSERT_EQ(Allocate(0, 0x3000, kCommit), 0u);
  const uint32_t block = Word(kBaseWord);
  HostAddress(block)[0x10] = 0xAB;
  HostAddress(block + 0x1000)[0x10] = 0xCD;
  // A decommit of 0 bytes, or of a size that would wrap round to 0, is refused.
  EXPECT_EQ(Free(block, 0, kDecommit), kUnsuccessful);
  // Unlike an allocation, a decommit does not read this word as -1: that would round to one page
  // and succeed. Taken as unsigned, it rounds up to 0x100000000, which is 0 in 32 bits.
  EXPECT_EQ(Free(block, 0xFFFFFFFF, kDecommit), kUnsuccessful);
  EXPECT_EQ(HostAddress(block)[0x10], 0xAB);
  // One page decommitted (the size rounded up): it reads zero, committed again too.
  ASSERT_EQ(Free(block, 1, kDecommit), 0u);
  EXPECT_EQ(Word(kBaseWord), block);
  EXPECT_EQ(Word(kSizeWord), 0x1000u);
  EXPECT_EQ(HostAddress(block)[0x10], 0);
  EXPECT_EQ(HostAddress(block + 0x1000)[0x10], 0xCD);
  EXPECT_EQ(Call(imports::MmQueryAddressProtect, {block}), 0u) << "reserved, not committed";
  // The base lies in a live allocation, so the page is committed in place and no new block is
  // made; the release further down still reports all 0x3000 bytes.
  ASSERT_EQ(Allocate(block, 0x1000, kCommit), 0u);
  EXPECT_EQ(HostAddress(block)[0x10], 0);
  // Release inside the allocation fails; at its base it gives the whole size back, with or
  // without a size word.
  EXPECT_EQ(Free(block + 0x1000, 0, kRelease), kUnsuccessful);
  ASSERT_EQ(Free(block, 0, kRelease), 0u);
  EXPECT_EQ(Word(kSizeWord), 0x3000u);
  EXPECT_EQ(Call(imports::MmQueryAllocationSize, {block}), 0u);
  ASSERT_EQ(Allocate(0, 0x1000, kReserve), 0u);
  // The argument Word(kBaseWord) is evaluated before Free runs, so the address is read before Free
  // overwrites the word it came from.
  EXPECT_EQ(Free(Word(kBaseWord), 0, kRelease, false), 0u);
}

TEST_F(MemoryImports, QueryWritesTheRegionRecordBigEndian) {
  // The extra 0x20 is an execute bit that the heap does not keep, so both protect words in the
  // record come back as plain kReadWrite.
  ASSERT_EQ(Allocate(0, 0x2000, kCommit, kReadWrite | 0x20), 0u);
  const uint32_t block = Word(kBaseWord);
  ASSERT_EQ(Call(imports::NtQueryVirtualMemory, {block + 0x1234, kRecord}), 0u);
  // The words are region base, allocation base, allocation protect, region size, state, protect
  // and type. The query address block + 0x1234 goes down to block + 0x1000, and the region runs
  // from there to the end of the 0x2000 allocation, which leaves 0x1000.
  const uint32_t expected[7] = {block + 0x1000, block, kReadWrite, 0x1000, kCommit,
                                kReadWrite, 0x00020000};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Word(kRecord + 4 * i), expected[i]) << "word " << i;
  // Compares raw bytes, so the byte order is proved without relying on Word to swap it.
  const uint8_t type_bytes[4] = {0x00, 0x02, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(HostAddress(kRecord + 24), type_bytes, 4), 0);

  // A reserved page shows no protect; a free one the free state.
  ASSERT_EQ(Free(block + 0x1000, 0x1000, kDecommit), 0u);
  ASSERT_EQ(Call(imports::NtQueryVirtualMemory, {block + 0x1000, kRecord}), 0u);
  EXPECT_EQ(Word(kRecord + 16), kReserve);
  EXPECT_EQ(Word(kRecord + 20), 0u);
  ASSERT_EQ(Free(block, 0, kRelease), 0u);
  ASSERT_EQ(Call(imports::NtQueryVirtualMemory, {block, kRecord}), 0u);
  EXPECT_EQ(Word(kRecord + 16), 0x10000u);

  // Of the three views of physical memory, the ones at 0xC0000000 and 0xE0000000 are refused,
  // while the one at 0xA0000000 is accepted further down. The other two addresses lie in no heap
  // that can be queried.
  for (uint32_t address : {0xC0001000u, 0xE0001000u, 0x82000000u, 0x00001000u}) {
    EXPECT_EQ(Call(imports::NtQueryVirtualMemory, {address, kRecord}), kInvalidParameter)
        << std::hex << address;
  }
  EXPECT_EQ(Call(imports::NtQueryVirtualMemory, {block, 0}), kInvalidParameter);
  // A record that would end past the last guest byte.
  EXPECT_EQ(Call(imports::NtQueryVirtualMemory, {block, 0xFFFFFFF0}), kInvalidParameter);
  // The record is 28 (0x1C) bytes: 0xFFFFFFE4 + 0x1C is exactly 0x100000000, while 0xFFFFFFF0 +
  // 0x1C would end 12 bytes beyond it.
  EXPECT_EQ(Call(imports::NtQueryVirtualMemory, {0xA0000000, 0xFFFFFFE4}), 0u)
      << "a record that ends on the last byte fits";
}

TEST_F(MemoryImports, ProtectReturnsTheOldProtectAndKeepsNoExecuteBits) {
  ASSERT_EQ(Allocate(0, 0x3000, kCommit), 0u);
  const uint32_t block = Word(kBaseWord);
  // Refills all three words before a call. The 0xEEEEEEEE mark matches no protect value, so an
  // old-protect word that was not written can be recognised.
  auto protect = [&](uint32_t address, uint32_t size, uint32_t value, bool size_pointer = true) {
    SetWord(kBaseWord, address);
    SetWord(kSizeWord, size);
    SetWord(kOldWord, 0xEEEEEEEE);
    return Call(imports::NtProtectVirtualMemory,
                {kBaseWord, size_pointer ? kSizeWord : 0, value, kOldWord});
  };
  // Inside a page: the base goes down to the page, the length covers the range.
  ASSERT_EQ(protect(block + 0x800, 0x1000, kReadOnly), 0u);
  // The range block + 0x800 to block + 0x1800 touches two pages, so the base drops by 0x800 and
  // the length grows from 0x1000 to 0x2000.
  EXPECT_EQ(Word(kBaseWord), block);
  EXPECT_EQ(Word(kSizeWord), 0x2000u);
  EXPECT_EQ(Word(kOldWord), kReadWrite);
  // PAGE_EXECUTE_READWRITE is kept as 0.
  ASSERT_EQ(protect(block, 0, 0x40), 0u);
  EXPECT_EQ(Word(kSizeWord), 0u) << "length 0 protects one page";
  EXPECT_EQ(Word(kOldWord), kReadOnly);
  EXPECT_EQ(Call(imports::MmQueryAddressProtect, {block}), 0u);
  // The second page still has the protect from the first call, which shows that length 0 reached
  // one page and no further.
  EXPECT_EQ(Call(imports::MmQueryAddressProtect, {block + 0x1000}), kReadOnly);
  // Without an old-protect word.
  SetWord(kBaseWord, block);
  SetWord(kSizeWord, 0x1000);
  EXPECT_EQ(Call(imports::NtProtectVirtualMemory, {kBaseWord, kSizeWord, kReadWrite, 0}), 0u);

  EXPECT_EQ(protect(block, 0x1000, kReadWrite, false), kInvalidParameter);
  EXPECT_EQ(protect(0x82000000, 0x1000, kReadWrite), kInvalidParameter);
  // The block has three pages and the request covers four, so the range fails as a whole on the
  // page after the end.
  EXPECT_EQ(protect(block, 0x4000, kReadWrite), kInvalidParameter) << "runs into a free page";
  EXPECT_EQ(protect(block, 0xFFFFFFFF, kReadWrite), kInvalidParameter) << "no wrap round";
  // The mark is written anew before every call of the lambda, so this speaks for the last refusal,
  // the one with size 0xFFFFFFFF.
  EXPECT_EQ(Word(kOldWord), 0xEEEEEEEEu);
  EXPECT_EQ(Call(imports::NtProtectVirtualMemory, {0, kSizeWord, kReadWrite, 0}),
            kInvalidParameter);

  // MmSetAddressProtect changes the range it is given and reports nothing.
  EXPECT_EQ(Call(imports::MmSetAddressProtect, {block + 0x2000, 0x1000, kReadOnly | 0x80}),
            block + 0x2000);
  // The 0x80 given with kReadOnly is dropped, in the same way as the other execute bits.
  EXPECT_EQ(Call(imports::MmQueryAddressProtect, {block + 0x2000}), kReadOnly);
  // No heap holds 0x82000000, so the call has nothing to change, and the query goes on answering
  // kReadWrite for that address.
  Call(imports::MmSetAddressProtect, {0x82000000, 0x1000, kReadOnly});
  EXPECT_EQ(Call(imports::MmQueryAddressProtect, {0x82000000}), kReadWrite);
  ASSERT_EQ(Free(block, 0, kRelease), 0u);
}

TEST_F(MemoryImports, PhysicalAllocationsAlignAndKeepToTheirRange) {
  struct Case {
    const char* shows;
    // The bounds are physical addresses and the highest is inclusive; the returned guest address
    // is the physical one plus 0xA0000000.
    uint32_t size, protect, lowest, highest, alignment;
    uint32_t expected;   // the address; 1: any address of the alignment; 0: refused
    uint32_t aligned;    // the alignment to check
    const char* line;    // the failure line, or ""
  };
  // Large pages are 0x10000 bytes, so the top slot below 0x10000000 is 0x0FFF0000, seen at
  // 0xAFFF0000; with 16 MB pages it is 0x0F000000, seen at 0xAF000000. Alignment 0 means the page
  // size, and 0x1800 rounds up to 0x2000. Sizes and alignments are rounded beyond 32 bits, hence
  // the nine digits of 100000000. In the last row 0x3000 rounds up to 0x10000, but 0x100000 to
  // 0x10EFFF holds only 0xF000 bytes.
  const Case cases[] = {
      {"no read or write protect", 0x1000, 0x40, 0, 0xFFFFFFFF, 0, 0, 0, ""},
      {"large pages from the top of the range", 0x1000, kReadWrite | kLarge, 0, 0x0FFFFFFF, 0,
       0xAFFF0000, 0x10000, ""},
      {"16 MB pages", 0x1000, kReadOnly | 0x80000000, 0, 0x0FFFFFFF, 0, 0xAF000000, 0x1000000,
       ""},
      {"an alignment rounded up to the page", 0x1000, kReadWrite, 0x1000000, 0x1FFFFFFF, 0x1800,
       1, 0x2000, ""},
      {"a highest bound above the region is cut to it", 0x1000, kReadWrite, 0x10000000,
       0xFFFFFFFF, 0, 1, 0x1000, ""},
      {"a lowest bound above the region leaves no page", 0x1000, kReadWrite, 0x20000000,
       0xFFFFFFFF, 0, 0, 0,
       "[vmem] MmAllocatePhysicalMemoryEx failed: size 00001000 align 00001000 range "
       "20000000-FFFFFFFF\n"},
      {"alignment 0xFFFFFFFF doesn't wrap to one page", 0x1000, kReadWrite, 0, 0xFFFFFFFF,
       0xFFFFFFFF, 0, 0,
       "[vmem] MmAllocatePhysicalMemoryEx failed: size 00001000 align 100000000 range "
       "00000000-FFFFFFFF\n"},
      {"size 0xFFFFFFFF doesn't wrap to nothing", 0xFFFFFFFF, kReadWrite, 0, 0xFFFFFFFF, 0, 0,
       0,
       "[vmem] MmAllocatePhysicalMemoryEx failed: size 100000000 align 00001000 range "
       "00000000-FFFFFFFF\n"},
      {"a range one page short", 0x3000, kReadWrite | kLarge, 0x100000, 0x10EFFF, 0, 0, 0,
       "[vmem] MmAllocatePhysicalMemoryEx failed: size 00010000 align 00010000 range "
       "00100000-0010EFFF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    uint32_t address = Call(imports::MmAllocatePhysicalMemoryEx,
                            {0, c.size, c.protect, c.lowest, c.highest, c.alignment});
    // Checked before the refused rows leave the loop, so a refusal that should be silent is held
    // to printing nothing.
    EXPECT_EQ(Stderr(), c.line);
    if (c.expected == 0) {
      EXPECT_EQ(address, 0u);
      continue;
    }
    if (c.expected != 1) EXPECT_EQ(address, c.expected);
    EXPECT_EQ(address % c.aligned, 0u);
    EXPECT_GE(address, 0xA0000000u + std::min(c.lowest, 0x1FFFFFFFu));
    EXPECT_LE(address, 0xA0000000u + std::min(c.highest, 0x1FFFFFFFu));
    // The mask 0xFFFF removes the page-size flags in the high half, so 0x80000002 is expected to
    // read back as 0x02.
    EXPECT_EQ(Call(imports::MmQueryAddressProtect, {address}),
              c.protect & 0xFFFF & ~kernel::kExecuteProtections);
    Call(imports::MmFreePhysicalMemory, {0, address});
    EXPECT_EQ(Call(imports::MmQueryAllocationSize, {address}), 0u) << "released";
  }

  const uint32_t block = Call(imports::MmAllocatePhysicalMemory, {0, 0x1800, kReadWrite});
  ASSERT_NE(block, 0u);
  EXPECT_EQ(block % 0x1000, 0u);
  EXPECT_EQ(Call(imports::MmQueryAllocationSize, {block}), 0x2000u);
  // Asks for twice the 0x20000000 bytes of the region. The line names MmAllocatePhysicalMemoryEx
  // because the short form shares its path, with one-page alignment and the full range filled in.
  EXPECT_EQ(Call(imports::MmAllocatePhysicalMemory, {0, 0x40000000, kReadWrite}), 0u);
  EXPECT_EQ(Stderr(),
            "[vmem] MmAllocatePhysicalMemoryEx failed: size 40000000 align 00001000 range "
            "00000000-FFFFFFFF\n");
  // The address is the second argument; the first is 0 and stays in r3, which is why 0 comes back.
  EXPECT_EQ(Call(imports::MmFreePhysicalMemory, {0, block}), 0u) << "r3 left as it was";
  Call(imports::MmFreePhysicalMemory, {0, 0});
}

TEST_F(MemoryImports, PhysicalAddressesAndProtectionsOutsideTheHeaps) {
  struct Case {
    uint32_t address, physical, protect;
  };
  // The physical address is the low 29 bits: 0x9FFFFFFF & 0x1FFFFFFF = 0x1FFFFFFF, and 0x7F000000
  // becomes 0x1F000000. Addresses outside the heaps such as 0x82001234 answer kReadWrite, but the
  // lowest 64 KB answers 0, and so do physical pages with nothing committed.
  const Case cases[] = {
      {0xA0001234, 0x00001234, 0},   {0xC0001234, 0x00001234, 0},
      {0xE0001234, 0x00001234, 0},   {0x82001234, 0x02001234, kReadWrite},
      {0x7F000000, 0x1F000000, kReadWrite}, {0x9FFFFFFF, 0x1FFFFFFF, kReadWrite},
      {0x00000000, 0x00000000, 0},   {0x0000FFFF, 0x0000FFFF, 0},
      {0xFFFFFFFF, 0x1FFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    EXPECT_EQ(Call(imports::MmGetPhysicalAddress, {c.address}), c.physical);
    EXPECT_EQ(kernel::GuestToPhysical(c.address), c.physical);
    EXPECT_EQ(Call(imports::MmQueryAddressProtect, {c.address}), c.protect);
  }
  // The third view carries its offset; the other two don't.
  kernel::g_guest_memory.physical_offset = 0x1000;
  EXPECT_EQ(kernel::GuestToPhysical(0xE0001234), 0x2234u);
  EXPECT_EQ(kernel::GuestToPhysical(0xC0001234), 0x1234u);
  // The offset is global state that other tests read through. The checks before it are EXPECT,
  // which do not leave the test on failure, so this reset is reached.
  kernel::g_guest_memory.physical_offset = 0;
}

TEST_F(MemoryImports, PoolBlocksAreWholePagesOfTheSmallHeap) {
  const uint32_t one = Call(imports::ExAllocatePool, {1});
  const uint32_t tagged = Call(imports::ExAllocatePoolWithTag, {0x1001, 0x54455354});
  ASSERT_NE(one, 0u);
  ASSERT_NE(tagged, 0u);
  for (uint32_t block : {one, tagged}) {
    EXPECT_EQ(kernel::HeapForAddress(block), &kernel::VirtualHeap4K());
    EXPECT_EQ(block % 0x1000, 0u);
    EXPECT_EQ(Call(imports::MmQueryAddressProtect, {block}), kReadWrite);
  }
  EXPECT_EQ(Call(imports::MmQueryAllocationSize, {one}), 0x1000u);
  // Asked about an address in the second page, the import still gives the size of the whole block:
  // 0x1001 bytes rounded up to 0x2000.
  EXPECT_EQ(Call(imports::MmQueryAllocationSize, {tagged + 0x1000}), 0x2000u);
  EXPECT_EQ(Call(imports::ExAllocatePool, {0}), 0u);
  // Pool sizes are unsigned, so this is a request for nearly 4 GB, where NtAllocateVirtualMemory
  // would take the same word as one byte.
  EXPECT_EQ(Call(imports::ExAllocatePool, {0xFFFFFFFF}), 0u) << "no wrap round to one page";
  EXPECT_EQ(Call(imports::ExFreePool, {one}), one) << "r3 left as it was";
  Call(imports::ExFreePool, {tagged});
  Call(imports::ExFreePool, {0});
  EXPECT_EQ(Call(imports::MmQueryAllocationSize, {one}), 0u);
  EXPECT_EQ(Call(imports::MmQueryAllocationSize, {tagged}), 0u);
}

TEST_F(MemoryImports, StatisticsRecordCountsFreePhysicalPages) {
  constexpr uint32_t kStats = kRecord;
  // The fill makes a field that was never written stand out. The first word is then set to 104
  // because the import checks the record's size there before writing.
  std::memset(HostAddress(kStats), 0xEE, 104);
  SetWord(kStats, 104);
  ASSERT_EQ(Call(imports::MmQueryStatistics, {kStats}), 0u);
  // Pairs of byte offset and value. Offset 12 is left out because the free page count varies; it
  // is checked by itself below. The 0x20000 pages at offset 4 are 0x20000000 bytes of 4 KB pages,
  // and the last word, 0x1FFFF, is the highest page number.
  const uint32_t fixed[][2] = {{0, 104},          {4, 0x00020000}, {8, 0x00000300},
                               {16, 0x2FFF0000},  {20, 0x00160000}, {24, 0x00001000},
                               {28, 0x00000010},  {32, 0x100},      {52, 0x100},
                               {56, 0},           {96, 0},          {100, 0x0001FFFF}};
  for (const auto& [offset, value] : fixed) EXPECT_EQ(Word(kStats + offset), value) << offset;
  const uint32_t free_pages = Word(kStats + 12);
  EXPECT_EQ(free_pages, 0x20000u - kernel::PhysicalHeap().UsedPageCount());

  const uint32_t block = Call(imports::MmAllocatePhysicalMemory, {0, 0x5000, kReadWrite});
  ASSERT_NE(block, 0u);
  ASSERT_EQ(Call(imports::MmQueryStatistics, {kStats}), 0u);
  // 0x5000 bytes are five pages, so the count must fall by exactly that.
  EXPECT_EQ(Word(kStats + 12), free_pages - 5);
  Call(imports::MmFreePhysicalMemory, {0, block});

  // 104 in the wrong byte order: refused, nothing written.
  std::memset(HostAddress(kStats), 0xEE, 104);
  SetWord(kStats, 0x68000000);
  EXPECT_EQ(Call(imports::MmQueryStatistics, {kStats}), 0xC0000023u);
  EXPECT_EQ(Word(kStats + 4), 0xEEEEEEEEu);
  EXPECT_EQ(Word(kStats + 100), 0xEEEEEEEEu);
  EXPECT_EQ(Call(imports::MmQueryStatistics, {0}), kInvalidParameter);
  // A record that would end past the last guest byte, even one whose first word reads 104.
  SetWord(0xFFFFFFA0, 104);
  EXPECT_EQ(Call(imports::MmQueryStatistics, {0xFFFFFFA0}), kInvalidParameter);
  // 104 is 0x68: 0xFFFFFF98 + 0x68 is exactly 0x100000000, while the record at 0xFFFFFFA0 would
  // end 8 bytes beyond it. Both hold a valid size word, so only the end of the record decides.
  SetWord(0xFFFFFF98, 104);
  EXPECT_EQ(Call(imports::MmQueryStatistics, {0xFFFFFF98}), 0u) << "ends on the last byte";
}

}  // namespace
