// GPU use, stalls, faults and host writes, with stand-in GPU-side threads: a command processor
// that completes the awaited submission once a stall asks for it.

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/gpu/guard_support.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace guardtest;
using GuardGpuUse = GuardCase;
using GuardHostWrites = GuardCase;
using GuardLogged = GuardCase;
using GuardRearmAll = GuardCase;

// Taken by a static initialiser too, as the guard notes its start.
const std::int64_t g_static_start = platform::MonotonicNs();

// Two cases run the same sequence with and without a prior watch. They differ only in the
// protection left once the submission has completed: a watched page must still catch CPU writes,
// so it stays read-only, while an unwatched one opens fully.
TEST_F(GuardGpuUse, AReadOfAPageTheGpuWritesWaitsForItsSubmission) {
  struct Case {
    const char* what;
    bool watched;
    std::uint8_t ends;
  };
  const Case cases[] = {
      {"watched: read-only afterwards", true, guard::kWriteProtected},
      {"not watched: open afterwards", false, guard::kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t at = FreshBlocks();
    const std::uint64_t base = FreshSubmissions();
    if (c.watched) guard::WatchRange(Guest(at), 4096);
    guard::NoteGpuWrite(Guest(at), 4096, base + 5, "resolve");
    // One short of the awaited base + 5, so the page still counts as in use and stays closed even
    // to reads.
    guard::SetCompletedSubmission(base + 4);
    ASSERT_EQ(State(at), guard::kNoAccess);
    const std::uint64_t stalls = guard::Statistics().stalls;
    // Cleared before the reader starts, so a request left over from an earlier case can't be taken
    // for this stall's.
    guard::StallRequested.store(0);
    std::atomic<bool> read{false};
    // Not atomic: the reader thread writes it before it ends, and it is looked at only after
    // join(), which orders the two.
    std::uint64_t completed_when_read = 0;
    std::thread reader([&] {
      Read(at);
      // Sampled straight after the read returns. Had the read come back early, this would still be
      // base + 4.
      completed_when_read = guard::g.completed.load();
      read.store(true);
    });
    {
      Completer completer(base + 5);  // waits for the stall's request
    }
    reader.join();
    EXPECT_TRUE(read.load());
    EXPECT_EQ(completed_when_read, base + 5);
    EXPECT_EQ(guard::Statistics().stalls, stalls + 1);
    EXPECT_EQ(State(at), c.ends);
  }
}

TEST_F(GuardGpuUse, AWriteFaultStampsAboveEverythingClearsWatchingAndLeavesThePageOpen) {
  const std::uint32_t at = FreshBlocks();
  guard::WatchRange(Guest(at), 2 * 4096);
  // Moves the stamps on with a page 0x20000 bytes (32 pages) further along, so the fault's stamp
  // has to beat the newest one anywhere, not just this page's own.
  guard::NoteWrite(Guest(at + 0x20000), 4096, 5, 0);  // an earlier stamp elsewhere
  const std::uint64_t before = guard::WriteSequence();
  const std::uint64_t faults = guard::Statistics().faults;
  Write(at + 8);
  EXPECT_GT(Stamp(at), before);
  EXPECT_EQ(Stamp(at), guard::WriteSequence());
  EXPECT_FALSE(Watched(at));
  // The watch covered two pages and the fault hit the first; the second keeps its watch and,
  // below, its old stamp.
  EXPECT_TRUE(Watched(at + 4096));
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_TRUE(guard::WrittenSince(Guest(at), 4096, before));
  EXPECT_FALSE(guard::WrittenSince(Guest(at + 4096), 4096, before));
  // The first fault left the page open, so this second write goes through without a fault and the
  // count stays at faults + 1.
  Write(at + 16);
  EXPECT_EQ(guard::Statistics().faults, faults + 1);
  EXPECT_EQ(Read(at + 8), 1u);
}

TEST_F(GuardGpuUse, AWriteToAPageTheGpuReadsWaitsForTheRead) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  guard::NoteGpuRead(Guest(at), 4096, base + 1, "vertices", false);
  // A GPU read closes the page to writes only. CPU reads can't disturb it, so they need no fault.
  EXPECT_EQ(State(at), guard::kWriteProtected);
  const std::uint32_t value = Read(at);  // reads don't wait for reads
  (void)value;
  guard::StallRequested.store(0);
  std::uint64_t completed_when_written = 0;
  std::thread writer([&] {
    Write(at, 7);
    completed_when_written = guard::g.completed.load();
  });
  { Completer completer(base + 1); }
  writer.join();
  EXPECT_EQ(completed_when_written, base + 1);
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_EQ(Read(at), 7u);
}

// No Completer runs here, so nothing in the test finishes base + 1 or base + 2. The write gets
// through because the thread is marked GPU-side: a thread the GPU's progress depends on must not
// wait for that progress.
TEST_F(GuardGpuUse, AFaultOnAGpuSideThreadNeverWaitsAndClearsThePagesSubmissions) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  guard::NoteGpuRead(Guest(at), 4096, base + 1, "texture", true);
  guard::NoteGpuWrite(Guest(at), 4096, base + 2, "resolve");
  const std::uint64_t stalls = guard::Statistics().stalls;
  std::thread gpu([&] {
    guard::MarkThreadGpuSide();
    Write(at, 3);
  });
  gpu.join();
  EXPECT_EQ(guard::Statistics().stalls, stalls);
  // These arrays have one entry per 4 KB page, indexed by physical offset >> 12; 0 means no
  // submission is noted for the page.
  EXPECT_EQ(guard::g.gpu_read[at >> 12].load(), 0u);
  EXPECT_EQ(guard::g.gpu_write[at >> 12].load(), 0u);
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_FALSE(guard::PendingGpuUse(Guest(at), 4096));
}

TEST_F(GuardGpuUse, PendingUseAndBusyRangesFollowTheCompletedSubmission) {
  const std::uint32_t at = FreshBlocks(2);
  const std::uint64_t base = FreshSubmissions();
  // The write sits in the second block and the read in the first, so a query over one block sees
  // the read alone and a query over both also finds the write.
  guard::NoteGpuWrite(Guest(at + kBlockSize + 4096), 4096, base + 3, "front buffer");
  guard::NoteGpuRead(Guest(at), 4096, base + 3, "indices", false);
  EXPECT_FALSE(guard::PendingGpuUse(Guest(at), kBlockSize));  // a read is no pending write
  EXPECT_TRUE(guard::PendingGpuUse(Guest(at), 2 * kBlockSize));
  EXPECT_FALSE(guard::RangeNotBusy(Guest(at), 2 * kBlockSize));
  // Both uses carry base + 3, so this one step completes the read and the write together.
  guard::SetCompletedSubmission(base + 3);
  EXPECT_FALSE(guard::PendingGpuUse(Guest(at), 2 * kBlockSize));
  // The page keeps its protection until it is touched or re-armed.
  EXPECT_FALSE(guard::RangeNotBusy(Guest(at), 2 * kBlockSize));
}

// The first write goes to an open, unwatched page and must leave the page count and the sequence
// alone. The second touches a watched page and must stamp, without going through a fault.
TEST_F(GuardHostWrites, GuardedWriteStampsOnlyWhatWasProtectedAndLeavesItOpenAndUnwatched) {
  const std::uint32_t at = FreshBlocks();
  const std::uint32_t value = 0x11223344;
  const std::uint64_t stamped = guard::StampedPageCount();
  const std::uint64_t sequence = guard::WriteSequence();
  guard::WriteGuestMemory(Host(at), &value, sizeof value);
  EXPECT_EQ(Read(at), value);
  EXPECT_EQ(guard::StampedPageCount(), stamped);
  EXPECT_EQ(guard::WriteSequence(), sequence);

  guard::WatchRange(Guest(at + 4096), 4096);
  const std::uint64_t faults = guard::Statistics().faults;
  // The 4 bytes start at page offset 0xFFE: two land at the end of the first page and two at the
  // start of the watched one. The page count therefore rises by 2 below, though only the second
  // page was watched.
  guard::WriteGuestMemory(Host(at + 4096 - 2), &value, sizeof value);  // across two pages
  EXPECT_EQ(guard::Statistics().faults, faults);
  EXPECT_EQ(guard::StampedPageCount(), stamped + 2);
  EXPECT_GT(Stamp(at + 4096), sequence);
  EXPECT_FALSE(Watched(at + 4096));
  EXPECT_EQ(State(at + 4096), guard::kOpen);
}

TEST_F(GuardHostWrites, BeforeHostWriteOutsideTheViewsDoesNothing) {
  struct Case {
    const char* what;
    std::uint8_t* start;
    std::size_t length;
  };
  std::uint8_t* base = kernel::g_guest_memory.base;
  const Case cases[] = {
      {"starts below the first view", base + 0x9FFFF000, 0x2000},
      {"ends past the third view", base + 0xFFFFF000, 0x2000},
      {"not guest memory at all", reinterpret_cast<std::uint8_t*>(&base), 8},
  };
  // The first and last pages of physical memory are watched as tripwires: a range that was clipped
  // to the views, instead of being ignored whole, could clear one of them.
  guard::WatchRange(Guest(0), 4096);
  guard::WatchRange(Guest(0x1FFFF000), 4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const guard::Stats before = guard::Statistics();
    const std::uint64_t sequence = guard::WriteSequence();
    guard::BeforeHostWrite(c.start, c.length);
    EXPECT_EQ(guard::Statistics().hostWriteBytes, before.hostWriteBytes);
    EXPECT_EQ(guard::WriteSequence(), sequence);
    EXPECT_TRUE(Watched(0));
    EXPECT_TRUE(Watched(0x1FFFF000));
  }
}

TEST_F(GuardHostWrites, AHostWriteFromTheFirstViewIntoTheSecondStampsBothEnds) {
  const std::uint64_t sequence = guard::WriteSequence();
  guard::WatchRange(Guest(0x1FFFF000), 4096);
  // 0x1FFFF800 + 0x1000 = 0x20000800, which is 0x800 past the end of physical memory, so the
  // second half belongs to page 0.
  guard::BeforeHostWrite(Host(0x1FFFF800), 0x1000);  // 2 KB at the end, 2 KB at offset 0
  EXPECT_GT(Stamp(0x1FFFF000), sequence);
  EXPECT_GT(Stamp(0), sequence);
  EXPECT_EQ(Stamp(0x1000), guard::g.stamp[1].load());
  // Page 1 must keep its old stamp: the wrapped half ends at offset 0x7FF of page 0.
  EXPECT_LE(guard::g.stamp[1].load(), sequence);
  EXPECT_FALSE(Watched(0x1FFFF000));
  EXPECT_EQ(State(0x1FFFF000), guard::kOpen);
  // The two halves add 0x800 each; counting just one of them would shift this remainder by 0x800.
  EXPECT_EQ(guard::Statistics().hostWriteBytes % 0x1000, 0u);
}

// A GPU write registered while a host write waits for an older one: the host write waits
// for the newer one too before the page opens.
TEST_F(GuardHostWrites, BeforeHostWriteWaitsAgainForAGpuWriteRegisteredWhileItWaited) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  guard::NoteGpuWrite(Guest(at), 4096, base + 1, "resolve");
  guard::StallRequested.store(0);
  const std::uint64_t stalls = guard::Statistics().stalls;
  std::atomic<bool> done{false};
  std::uint64_t completed_when_done = 0;
  std::thread writer([&] {
    guard::BeforeHostWrite(Host(at), 16);
    completed_when_done = guard::g.completed.load();
    done.store(true);
  });
  std::thread gpu([&] {
    guard::MarkThreadGpuSide();
    WaitForStallRequest();
    // Must come before base + 1 is completed. In the other order the host write could wake, find
    // nothing newer and finish before base + 2 was registered.
    guard::NoteGpuWrite(Guest(at), 4096, base + 2, "resolve");
    guard::SetCompletedSubmission(base + 1);
    // Once the first stall has ended, a new request can only come from a second one.
    bool cleared = false;
    // Leaving on done keeps this loop from spinning forever if the host write returns without a
    // second stall; the check against base + 2 then reports it.
    while (!done.load()) {
      if (guard::Statistics().stalls > stalls) {
        if (!cleared) {
          guard::StallRequested.store(0);
          cleared = true;
        } else if (guard::StallRequested.exchange(0) != 0) {
          break;
        }
      }
      std::this_thread::yield();
    }
    guard::SetCompletedSubmission(base + 2);
  });
  gpu.join();
  writer.join();
  EXPECT_EQ(completed_when_done, base + 2);
  EXPECT_EQ(State(at), guard::kOpen);
}

TEST_F(GuardHostWrites, APageListedTwiceForReArmIsReArmedOnce) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  guard::NoteGpuRead(Guest(at), 4096, base + 1, "vertices", false);
  std::thread gpu([&] {
    guard::MarkThreadGpuSide();  // never waits: the page stays read-pending
    guard::BeforeHostWrite(Host(at), 16);
    // Same page as the line above, so it must not take a second entry in the re-arm list.
    guard::BeforeHostWrite(Host(at + 32), 16);
  });
  gpu.join();
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_EQ(guard::g.rearm_count, 1u);
  const std::uint64_t calls = guard::Statistics().protectCalls;
  guard::CheckSubpages();
  EXPECT_EQ(guard::g.rearm_count, 0u);
  // The same count as for the whole region in the last test: it goes with runs of adjacent pages,
  // not with single pages.
  EXPECT_EQ(guard::Statistics().protectCalls, calls + 3);
  // Protected again because the GPU read of base + 1 is still pending.
  EXPECT_EQ(State(at), guard::kWriteProtected);
  guard::SetCompletedSubmission(base + 1);
}

// Counts overlapping matches too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One stall of the calling thread on a page the GPU reads.
void StallOnce(std::uint32_t at) {
  const std::uint64_t base = FreshSubmissions();
  guard::NoteGpuRead(Guest(at), 4096, base + 1, "texture", false);
  guard::StallRequested.store(0);
  // Has to be running before Stall(), which blocks this thread until the submission completes.
  Completer completer(base + 1);
  guard::Stall(at >> 12, true, false);
}

TEST_F(GuardLogged, StallLinesWaitForTheLogStartAndStopAfterFourHundred) {
  const std::uint32_t at = FreshBlocks();
  // DFMNW_LOG_GUARD=10: 10 seconds after the start. The test moves that time instead of waiting.
  EXPECT_NEAR(static_cast<double>(guard::g.switches.log_start_ns - g_static_start), 10e9, 1e9);
  // One hour ahead (3,600 s in nanoseconds), so the first stall falls before the log start and
  // prints nothing.
  guard::g.switches.log_start_ns = platform::MonotonicNs() + 3'600'000'000'000;
  test_support::StderrCapture errors;
  StallOnce(at);
  EXPECT_EQ(errors.Take(), "");

  guard::g.switches.log_start_ns = platform::MonotonicNs();
  // StallOnce() calls Stall() directly, without a fault, so the fault details that the line prints
  // are filled in by hand.
  guard::CurrentThreadState().last_fault_write = true;
  guard::CurrentThreadState().last_fault_offset = at + 0x44;
  StallOnce(at);
  const std::string line = errors.Take();
  EXPECT_EQ(line.rfind("[guard] stall ", 0), 0u) << line;
  char tail[160];
  // Matches from " us" on, because the duration before it varies from run to run.
  std::snprintf(tail, sizeof tail, " us (write %08X): texture %08X+1000 (submission %llu) in ?\n",
                at + 0x44, Guest(at), static_cast<unsigned long long>(guard::g.completed.load()));
  EXPECT_NE(line.find(tail), std::string::npos) << line;
  EXPECT_EQ(CountOf(line, "\n"), 1);

  // With 399 lines already counted, the first of the three stalls prints the 400th and the other
  // two stay silent.
  guard::g.counters.stall_lines.store(399);
  for (int i = 0; i < 3; ++i) StallOnce(at);
  EXPECT_EQ(CountOf(errors.Take(), "[guard] stall "), 1);
}

TEST_F(GuardLogged, AGuardedWriteRecordsAGpuStoreAtItsStart) {
  const std::uint32_t at = FreshBlocks();
  guard::WatchRange(Guest(at), 4096);
  const std::uint32_t value = 5;
  guard::WriteGuestMemory(Host(at + 0x30), &value, sizeof value);
  const guard::PageWriter writer = guard::PageInfo(Guest(at));
  EXPECT_EQ(writer.kind, guard::kWriterGpuStore);
  // The record holds the exact start of the write, offset 0x30 in the page, not the page's base.
  EXPECT_EQ(writer.address, at + 0x30);
  EXPECT_STREQ(guard::WriterKindLabel(writer.kind), "gpu-store");
}

TEST_F(GuardRearmAll, EveryHostPageOfTheRegionIsReArmedInOnePass) {
  const std::uint64_t base = FreshSubmissions();
  guard::NoteGpuRead(Guest(0), kernel::kPhysicalSize, base + 1, "texture", false);
  std::thread gpu([&] {
    guard::MarkThreadGpuSide();
    // The GPU-side mark lets this open the whole region without waiting for base + 1. The read
    // stays pending on each page, which is why the pass below protects them again.
    guard::BeforeHostWrite(Host(0), kernel::kPhysicalSize);
  });
  gpu.join();
  ASSERT_EQ(guard::g.rearm_count, guard::g.host_pages);
  const std::uint64_t calls = guard::Statistics().protectCalls;
  guard::CheckSubpages();
  EXPECT_EQ(guard::Statistics().protectCalls, calls + 3);  // one run
  for (std::uint32_t hp = 0; hp < guard::g.host_pages; ++hp) {
    // ASSERT stops at the first bad page, so a broken pass doesn't print a failure for each page
    // of the region.
    ASSERT_EQ(guard::g.state[hp].load(), guard::kWriteProtected) << hp;
    ASSERT_EQ(guard::g.listed[hp], 0) << hp;
  }
}

}  // namespace
