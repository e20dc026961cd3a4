// The guard without its set-up, faults on several threads at once, and a host that refuses a
// protection change (in a forked child: the refusal ends protection for the process).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gpu/guard_support.h"
#include "tests/support/child_process.h"

namespace {

using namespace guardtest;
using GuardGpuUse = GuardCase;

// A plain TEST, so no fixture calls EnsureGuard first. Because EnsureGuard sets the guard up once
// for the whole process, this case must run before the first GuardCase test; otherwise the page
// count below is no longer 0 and the ASSERT stops it.
TEST(GuardUnset, EveryOperationBeforeInitDoesNothingAndAnswersNo) {
  ASSERT_EQ(guard::g.host_pages, 0u);
  std::uint32_t page = 0;
  guard::WatchRange(Guest(0), 4096);
  EXPECT_EQ(guard::NoteWrite(Guest(0), 4096, 5, 0), 0u);
  EXPECT_EQ(guard::LastWrite(Guest(0), 4096), 0u);
  EXPECT_FALSE(guard::WrittenSince(Guest(0), 4096, 0));
  EXPECT_FALSE(guard::WrittenSinceCoarse(Guest(0), 4096, 0));
  EXPECT_EQ(guard::PagesWrittenSince(Guest(0), 4096, 0, &page, 1), 0u);
  // Without set-up "not busy" is the idle answer, so this query is expected to say yes while the
  // others say no or 0.
  EXPECT_TRUE(guard::RangeNotBusy(Guest(0), 4096));
  EXPECT_FALSE(guard::PendingGpuUse(Guest(0), 4096));
  guard::NoteGpuWrite(Guest(0), 4096, 1, "resolve");
  EXPECT_EQ(guard::SnapshotRange(Guest(0), 4096, 0), 0u);
  EXPECT_FALSE(guard::HandleFault(reinterpret_cast<std::uintptr_t>(Host(0)), true));
  guard::BeforeHostWrite(Host(0), 4096);
  std::uint32_t value = 3;
  // The store itself must still reach guest memory without a guard; only the bookkeeping is
  // absent, which is why the sequence is still expected to be 1 afterwards.
  guard::WriteGuestMemory(Host(0), &value, sizeof value);
  EXPECT_EQ(Read(0), 3u);
  EXPECT_EQ(guard::WriteSequence(), 1u);
  EXPECT_EQ(guard::PageInfo(Guest(0)).kind, 0u);
}

TEST_F(GuardGpuUse, FaultsOnSeveralThreadsAtOnceEachStampAndOpenTheirPages) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kPages = 64;
  std::uint32_t at[kThreads];
  for (std::uint32_t& block : at) {
    // One block is 0x40000 bytes, exactly 64 pages of 4096, so the threads share no page and the
    // totals below can be exact.
    block = FreshBlocks();
    guard::WatchRange(Guest(block), kPages * 4096);
  }
  const std::uint64_t before = guard::WriteSequence();
  const std::uint64_t faults = guard::Statistics().faults;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A start barrier: no thread stores until the last one has arrived, so that the faults
      // overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (std::uint32_t page = 0; page < kPages; ++page) Write(at[t] + page * 4096, page + 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  guard::Sync();
  // 4 threads times 64 pages gives 256 faults and 256 stamps. This holds only if a fault opens a
  // single 4 KB page; with larger host pages the first store would open its neighbours too.
  EXPECT_EQ(guard::Statistics().faults, faults + kThreads * kPages);
  EXPECT_EQ(guard::WriteSequence(), before + kThreads * kPages);
  for (int t = 0; t < kThreads; ++t) {
    // Room for one page more than expected, so that a page reported in excess can show in the
    // count.
    std::vector<std::uint32_t> pages(kPages + 1);
    EXPECT_EQ(guard::PagesWrittenSince(Guest(at[t]), kBlockSize, before, pages.data(), pages.size()), kPages);
    for (std::uint32_t page = 0; page < kPages; ++page) {
      EXPECT_EQ(State(at[t] + page * 4096), guard::kOpen);
      EXPECT_EQ(Read(at[t] + page * 4096), page + 1);
    }
  }
}

// The refusal, in a child: watching every other page runs the process's mappings up to
// vm.max_map_count. The child writes what went wrong into the pipe, standard error as well.
long MaxMapCount() {
  // If the file can't be read, count stays 0 and the test runs rather than being skipped.
  std::ifstream file("/proc/sys/vm/max_map_count");
  long count = 0;
  file >> count;
  return count;
}

// Collects failures as text because gtest results recorded in a forked child don't reach the
// parent; a non-empty string becomes exit code 1.
struct Child {
  std::string failures;
  void Check(bool holds, const char* what) {
    if (!holds) failures += std::string(what) + "\n";
  }
};

// Watches every other page from the region's start until the host refuses.
std::uint32_t WatchUntilRefused() {
  std::uint32_t watched = 0;
  // The step of two leaves an open page between watched ones, so neighbouring mappings differ in
  // protection and the kernel can't merge them. The loop also ends at the end of the region, so
  // callers must check ProtectionGivenUp themselves.
  for (std::uint32_t page = 0; page < (kernel::kPhysicalSize >> 12) && !guard::ProtectionGivenUp(); page += 2) {
    guard::WatchRange(Guest(page << 12), 4096);
    ++watched;
  }
  return watched;
}

void RefusalWithoutPendingGpuWork(Child& child) {
  static std::uint8_t* const shadow = static_cast<std::uint8_t*>(
      mmap(nullptr, kernel::kPhysicalSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  guard::SetShadowMemory(shadow);
  // Close to the end of the region, while watching starts at offset 0, so the refusal should come
  // while this page is still held.
  const std::uint32_t held = 0x1FF00000;
  const std::uint32_t resolved = 0xBEEF;
  std::memcpy(shadow + held, &resolved, sizeof resolved);
  guard::ReprotectRange(Guest(held), 4096);
  child.Check(State(held) == guard::kNoAccess, "the held page was not protected");
  const std::uint64_t sequence = guard::WriteSequence();
  WatchUntilRefused();
  child.Check(guard::ProtectionGivenUp(), "the host never refused");
  child.Check(guard::g.opened.load(), "the region did not open");
  const std::uint64_t faults = guard::Statistics().faults;
  Write(2 * 4096, 5);  // a page that was watched
  child.Check(guard::Statistics().faults == faults, "a write after the opening faulted");
  // Nothing here writes to 0x100000. Once stores no longer fault they can't be noticed, so the
  // answer has to be yes, even for a sequence taken just now.
  child.Check(guard::WrittenSince(Guest(0x100000), 4096, sequence), "WrittenSince answered no");
  child.Check(guard::WrittenSince(Guest(0x100000), 4096, guard::WriteSequence()), "WrittenSince answered no for now");
  child.Check(Read(held) == resolved, "the held page's shadow bytes are not back");
  const std::uint64_t calls = guard::Statistics().protectCalls;
  guard::WatchRange(Guest(0x300000), 4096);
  child.Check(guard::Statistics().protectCalls == calls, "protection changed after the opening");
}

void RefusalWithAGpuWriteInFlight(Child& child) {
  const std::uint32_t busy = 0x1FFF0000;
  guard::NoteGpuWrite(Guest(busy), 4096, 7, "resolve");
  guard::SetCompletedSubmission(6);
  // Clears any earlier request, which would otherwise let the Completer finish submission 7 before
  // the read has waited.
  guard::StallRequested.store(0);
  // Every thread starts before the refusal: with the mappings at their limit no thread stack
  // can be mapped until the region opens.
  std::atomic<bool> refused{false};
  std::uint64_t completed_when_read = 0;
  std::thread reader([&] {
    while (!refused.load()) std::this_thread::yield();
    (void)Read(busy);
    completed_when_read = guard::g.completed.load();
  });
  Completer completer(7);  // once the read's wait asks for it
  std::thread gpu([] {
    guard::MarkThreadGpuSide();  // the refusal comes here: it may not wait
    WatchUntilRefused();
  });
  gpu.join();
  // The reader is still held back by refused, so nothing here has asked for submission 7 yet and
  // it is still in flight. Releasing the reader before these checks could let the region open too
  // soon.
  child.Check(guard::ProtectionGivenUp(), "the host never refused");
  child.Check(!guard::g.opened.load(), "the region opened before the GPU's write was complete");
  refused.store(true);
  reader.join();
  child.Check(completed_when_read == 7, "the read did not wait for the GPU's write");
  child.Check(guard::g.opened.load(), "the region did not open after the GPU's write");
}

TEST(GuardRefused, AHostThatRefusesEndsProtectionOnceTheGpuIsDoneAndNothingHangs) {
  if (MaxMapCount() > 1000000) GTEST_SKIP() << "vm.max_map_count is too high to reach";
  struct Case {
    const char* what;
    void (*body)(Child&);
  };
  const Case cases[] = {
      {"nothing in flight, a page held in the shadow", RefusalWithoutPendingGpuWork},
      {"a GPU write in flight, the refusal on a GPU-side thread", RefusalWithAGpuWriteInFlight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], 2);
      // If the parent has already set the guard up, the child inherits that state and the finished
      // once_flag, and this call does nothing.
      EnsureGuard();
      Child child;
      c.body(child);
      if (!child.failures.empty()) {
        const std::string text = "FAILED: " + child.failures;
        (void)!write(2, text.data(), text.size());
      }
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be flushed a second time.
      _exit(child.failures.empty() ? 0 : 1);
    }
    const test_support::ChildOutput output = test_support::CollectChild(pid, pipe_ends[0], pipe_ends[1]);
    EXPECT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0) << output.text;
    const std::string line =
        "[guard] a protection change was refused (error 13): the guard stops protecting guest memory for this run\n";
    std::size_t count = 0;
    // Searches for the message's start only, so a second refusal with another error number would
    // be counted too; the full line is checked separately.
    for (std::size_t at = output.text.find("[guard] a protection change"); at != std::string::npos;
         at = output.text.find("[guard] a protection change", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << output.text;
    EXPECT_NE(output.text.find(line), std::string::npos) << output.text;
  }
}

}  // namespace
