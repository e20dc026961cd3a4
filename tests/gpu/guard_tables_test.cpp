// The write guard's tables, protection and write stamps. Suites are named for the switch set
// their CTest entry runs them under (see tests/gpu/guard.cmake).

#include <array>
#include <cstring>
#include <vector>

#include "tests/gpu/guard_support.h"

namespace {

using namespace guardtest;
using GuardTables = GuardCase;
using GuardNoRuns = GuardCase;
using GuardNoWatchRanges = GuardCase;
using GuardLogged = GuardCase;

// Both values come from globals saved earlier, so the answer doesn't depend on which tests ran
// before. A stamp is the sequence after its step: from 1 the first write gets 2. A stamp is thus
// never 0, the value the calls return when there is no stamp to give.
TEST_F(GuardTables, TheSequenceStartsAtOneAndTheFirstStampIsTwo) {
  EXPECT_EQ(g_sequence_at_start, 1u);
  EXPECT_EQ(g_first_stamp, 2u);
}

TEST_F(GuardTables, WatchingTwiceChangesNothingAndANoAccessPageStaysNoAccess) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t calls = guard::Statistics().protectCalls;
  guard::WatchRange(Guest(at), 4 * 4096);
  EXPECT_EQ(guard::Statistics().protectCalls, calls + 3);  // one run in each view
  EXPECT_EQ(State(at), guard::kWriteProtected);
  // The four pages are already write protected, so the second watch finds nothing to change and
  // the count stays where the first left it.
  guard::WatchRange(Guest(at), 4 * 4096);
  EXPECT_EQ(guard::Statistics().protectCalls, calls + 3);

  // 0x10000 is sixteen pages on, clear of the four pages watched above.
  const std::uint32_t busy = at + 0x10000;
  guard::NoteGpuWrite(Guest(busy), 4096, FreshSubmissions() + 1, "resolve");
  ASSERT_EQ(State(busy), guard::kNoAccess);
  // Watching must not loosen a no-access page to write protected, or the CPU could read it while
  // the GPU's write is pending. The page is only marked as watched.
  guard::WatchRange(Guest(busy), 4096);
  EXPECT_EQ(State(busy), guard::kNoAccess);
  EXPECT_TRUE(Watched(busy));
  EXPECT_FALSE(guard::RangeNotBusy(Guest(busy), 4096));
  EXPECT_TRUE(guard::RangeNotBusy(Guest(at), 4096));
}

TEST_F(GuardTables, NeighbouringPagesAreProtectedByOneCallPerView) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t calls = guard::Statistics().protectCalls;
  guard::WatchRange(Guest(at), 16 * 4096);
  // Sixteen pages in one run cost 3 calls, one for each view, not 48.
  EXPECT_EQ(guard::Statistics().protectCalls - calls, 3u);
}

TEST_F(GuardNoRuns, NeighbouringPagesAreProtectedOneByOne) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t calls = guard::Statistics().protectCalls;
  guard::WatchRange(Guest(at), 16 * 4096);
  // With runs off the cost is pages times views: 16 * 3 = 48 calls.
  EXPECT_EQ(guard::Statistics().protectCalls - calls, 16u * 3);
  Write(at + 5 * 4096);  // each page still faults and opens alone
  EXPECT_EQ(State(at + 5 * 4096), guard::kOpen);
  EXPECT_EQ(State(at + 6 * 4096), guard::kWriteProtected);
}

TEST_F(GuardTables, PagesWrittenSinceCountsEveryPageButFillsOnlyItsCapacity) {
  const std::uint32_t at = FreshBlocks();
  // Taken before the writes, so that all five stamps lie above it.
  const std::uint64_t since = guard::WriteSequence();
  for (std::uint32_t page : {1u, 3u, 4u, 9u, 20u}) guard::NoteWrite(Guest(at + page * 4096), 4096, 5, page);
  // The third slot lies past the capacity of 2 passed below. It must keep its 0xDEAD, which shows
  // that the call stops at its capacity.
  std::array<std::uint32_t, 3> pages = {0xDEAD, 0xDEAD, 0xDEAD};
  // The count is 5 though two pages fit, so a caller can tell that its list was cut short. The
  // pages filled in are the lowest ones, in rising order, as offsets without view bits.
  EXPECT_EQ(guard::PagesWrittenSince(Guest(at), 64 * 4096, since, pages.data(), 2), 5u);
  EXPECT_EQ(pages[0], at + 1 * 4096);
  EXPECT_EQ(pages[1], at + 3 * 4096);
  EXPECT_EQ(pages[2], 0xDEADu);
}

TEST_F(GuardTables, EveryViewAndAnAddressBelowTheRegionNameTheSameOffset) {
  struct Case {
    const char* what;
    std::uint32_t address_of_offset;  // added to the case's offset
  };
  const Case cases[] = {
      {"first view", 0xA0000000},
      {"second view", 0xC0000000},
      {"third view", 0xE0000000},
      {"below the region: the low 29 bits", 0x40000000},
      {"no view bits at all", 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh blocks for each case, or a page watched under the address before would pass for this
    // one.
    const std::uint32_t at = FreshBlocks();
    // The low 29 bits name the page: 0xC0000000 + at, masked with 0x1FFFFFFF, is at again.
    guard::WatchRange(c.address_of_offset + at, 4096);
    EXPECT_TRUE(Watched(at));
    EXPECT_EQ(State(at), guard::kWriteProtected);
    EXPECT_FALSE(Watched(at + 4096));
    // A write of a single byte stamps its whole page, so asking about all 4096 bytes finds it.
    const std::uint64_t stamp = guard::NoteWrite(c.address_of_offset + at, 1, 5, 0);
    EXPECT_EQ(guard::LastWrite(Guest(at), 4096), stamp);
  }
}

TEST_F(GuardTables, ARangeNeverWrapsPastTheRegionsEnd) {
  const std::uint64_t since = guard::WriteSequence();
  // The start is the region's last page. In 32 bits 0x1FFFF000 + 0xFFFFFFFF wraps to 0x1FFFEFFF,
  // below the start, so the size has to be cut at the region's end before it is added.
  guard::NoteWrite(Guest(0x1FFFF000), 0xFFFFFFFF, 5, 0);
  std::vector<std::uint32_t> pages(8);
  // Scans the whole region: a wrapped range would show up here as further pages, for which the
  // list has room.
  EXPECT_EQ(guard::PagesWrittenSince(Guest(0), kernel::kPhysicalSize, since, pages.data(), pages.size()), 1u);
  EXPECT_EQ(pages[0], 0x1FFFF000u);
  guard::WatchRange(Guest(0x1FFFF000), 0xFFFFFFFF);
  EXPECT_TRUE(Watched(0x1FFFF000));
  EXPECT_FALSE(Watched(0));
}

TEST_F(GuardTables, WriteStampsAnswerByPageAndCoarselyByBlock) {
  // Two blocks, so that the second is known to hold no write when the coarse query asks about it
  // below.
  const std::uint32_t at = FreshBlocks(2);
  const std::uint64_t before = guard::WriteSequence();
  const std::uint64_t stamp = guard::NoteWrite(Guest(at + 8 * 4096), 4096, 5, 0);
  EXPECT_GT(stamp, before);
  EXPECT_EQ(guard::LastWrite(Guest(at), kBlockSize), stamp);
  EXPECT_TRUE(guard::WrittenSince(Guest(at), kBlockSize, before));
  // The comparison is strict: a write whose stamp equals the given sequence doesn't count as
  // later. A caller can keep a returned stamp and ask again from there.
  EXPECT_FALSE(guard::WrittenSince(Guest(at), kBlockSize, stamp));
  // Another page of the same block: only the coarse answer sees the write.
  EXPECT_FALSE(guard::WrittenSince(Guest(at), 4096, before));
  EXPECT_TRUE(guard::WrittenSinceCoarse(Guest(at), 4096, before));
  EXPECT_FALSE(guard::WrittenSinceCoarse(Guest(at + kBlockSize), 4096, before));
}

TEST_F(GuardTables, ASizeOfZeroDoesNothingAndAnswersNo) {
  const std::uint32_t at = FreshBlocks();
  // The page has a real write, so the zeros and noes below come from the empty size and not from
  // an untouched page. A start of 0 would otherwise match that write.
  guard::NoteWrite(Guest(at), 4096, 5, 0);
  const std::uint64_t sequence = guard::WriteSequence();
  std::uint32_t page = 0;
  guard::WatchRange(Guest(at), 0);
  EXPECT_FALSE(Watched(at));
  EXPECT_EQ(guard::NoteWrite(Guest(at), 0, 5, 0), 0u);
  EXPECT_EQ(guard::LastWrite(Guest(at), 0), 0u);
  EXPECT_FALSE(guard::WrittenSince(Guest(at), 0, 0));
  EXPECT_FALSE(guard::WrittenSinceCoarse(Guest(at), 0, 0));
  EXPECT_EQ(guard::PagesWrittenSince(Guest(at), 0, 0, &page, 1), 0u);
  // An empty range holds no busy page, so this is the one query that answers yes.
  EXPECT_TRUE(guard::RangeNotBusy(Guest(at), 0));
  EXPECT_FALSE(guard::PendingGpuUse(Guest(at), 0));
  // The empty NoteWrite must not use up a sequence number either.
  EXPECT_EQ(guard::WriteSequence(), sequence);
}

TEST_F(GuardTables, WriterRecordsAreAllZeroWithoutTheUploadLog) {
  const std::uint32_t at = FreshBlocks();
  guard::NoteWrite(Guest(at), 4096, guard::kWriterResolve, 0x1234);
  const guard::PageWriter writer = guard::PageInfo(Guest(at));
  // The fields joined by OR are zero exactly when all four are.
  EXPECT_EQ(writer.kind | writer.tag | writer.address | writer.extra, 0u);
}

TEST_F(GuardNoWatchRanges, NoteWriteGivesEveryHostPageItsOwnSequenceAndAnswersZero) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t before = guard::WriteSequence();
  // Three pages take three numbers, before + 1 to before + 3. No single stamp covers the range,
  // and the call answers 0.
  EXPECT_EQ(guard::NoteWrite(Guest(at), 3 * 4096, 5, 0), 0u);
  EXPECT_EQ(Stamp(at), before + 1);
  EXPECT_EQ(Stamp(at + 4096), before + 2);
  EXPECT_EQ(Stamp(at + 2 * 4096), before + 3);
  // The queries scan every page.
  EXPECT_TRUE(guard::WrittenSince(Guest(at + 2 * 4096), 4096, before + 2));
  // The first two pages have before + 1 and before + 2, neither above before + 2.
  EXPECT_FALSE(guard::WrittenSince(Guest(at), 2 * 4096, before + 2));
  guard::WatchRange(Guest(at), 4096);
  // The fault path works as in the other switch sets: the write opens the page and gives it a
  // newer stamp than NoteWrite's.
  Write(at);
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_GT(Stamp(at), before + 3);
}

TEST_F(GuardLogged, WriterRecordsKeepKindTagAddressAndTheFaultsInstruction) {
  const std::uint32_t at = FreshBlocks();
  // A record takes the tag that is current at the write, so the tag is set first. The second half
  // changes it to 8 to show that the fault picks up the new one.
  guard::SetTag(7);
  guard::NoteWrite(Guest(at), 4096, guard::kWriterResolve, 0x1234);
  guard::PageWriter writer = guard::PageInfo(Guest(at));
  EXPECT_EQ(writer.kind, guard::kWriterResolve);
  EXPECT_EQ(writer.tag, 7u);
  // For a noted write the address is the call's last argument as passed, not the page's.
  EXPECT_EQ(writer.address, 0x1234u);
  EXPECT_EQ(writer.extra, 0u);

  guard::SetTag(8);
  guard::WatchRange(Guest(at + 4096), 4096);
  Write(at + 4096 + 0x10);
  writer = guard::PageInfo(Guest(at + 4096));
  EXPECT_EQ(writer.kind, guard::kWriterCpuFault);
  EXPECT_EQ(writer.tag, 8u);
  // For a fault it is the exact byte touched, 0x10 into the page, and not the page's start.
  EXPECT_EQ(writer.address, at + 4096 + 0x10);
  // The faulting instruction lies in this program, not far from its load address.
  EXPECT_NE(writer.extra, 0u);
  // The extra field is the instruction's distance from the module's base, so adding the base gives
  // back the full address the thread state kept.
  EXPECT_EQ(guard::g.module_base + writer.extra, guard::CurrentThreadState().last_fault_instruction);
}

}  // namespace

namespace {

using namespace guardtest;

TEST_F(GuardTables, WithoutAShadowSnapshotsAndReprotectionsDoNothing) {
  const std::uint32_t at = FreshBlocks();
  Write(at);
  // A copy by value, so that the counters read after the calls can be compared with it.
  const guard::Stats before = guard::Statistics();
  EXPECT_EQ(guard::SnapshotRange(Guest(at), 4096, 0), 0u);
  guard::ReprotectRange(Guest(at), 4096);
  EXPECT_FALSE(guard::HasShadowChanges(Guest(at), 4096));
  // The page stays open and unwatched: had the reprotection acted, the state or the count of
  // protection calls would differ.
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_FALSE(Watched(at));
  EXPECT_EQ(guard::Statistics().shadowBytesIn, before.shadowBytesIn);
  EXPECT_EQ(guard::Statistics().protectCalls, before.protectCalls);
}

}  // namespace
