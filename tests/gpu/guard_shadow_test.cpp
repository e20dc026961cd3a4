// The shadow copy (a 512 MB anonymous mapping stands in for the renderer's copy, driven as its
// range watching does: snapshot, wait for the returned submission, snapshot again) and sub-page
// tracking under the 16 KB test geometry.

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/gpu/guard_support.h"

namespace {

using namespace guardtest;

class GuardShadow : public GuardCase {
 protected:
  void SetUp() override {
    GuardCase::SetUp();
    static std::uint8_t* const shadow = [] {
      void* memory = mmap(nullptr, kernel::kPhysicalSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (memory == MAP_FAILED) std::abort();
      guard::SetShadowMemory(static_cast<std::uint8_t*>(memory));
      return static_cast<std::uint8_t*>(memory);
    }();
    shadow_ = shadow;
  }
  std::uint32_t ShadowWord(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, shadow_ + offset, sizeof value);
    return value;
  }
  std::uint8_t* shadow_ = nullptr;
};

using GuardSubpages = GuardCase;

// Completes the submission if a stall ever asks for it, so a wrong wait shows as a stall
// instead of a hang.
class Rescuer {
 public:
  explicit Rescuer(std::uint64_t submission)
      : thread_([this, submission] {
          guard::MarkThreadGpuSide();
          while (!stop_.load()) {
            if (guard::StallRequested.exchange(0) != 0) guard::SetCompletedSubmission(submission);
            std::this_thread::yield();
          }
        }) {}
  ~Rescuer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(GuardShadow, AGpuReadChangesNoProtectionAndACpuWriteDoesNotWaitForIt) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  guard::WatchRange(Guest(at + 4096), 4096);
  const guard::Stats before = guard::Statistics();
  guard::NoteGpuRead(Guest(at), 2 * 4096, base + 1, "texture", true);
  EXPECT_EQ(guard::Statistics().protectCalls, before.protectCalls);
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_EQ(State(at + 4096), guard::kWriteProtected);
  {
    Rescuer rescuer(base + 1);
    Write(at);
    Write(at + 4096);  // faults for the watch, not for the GPU's read
  }
  EXPECT_EQ(guard::Statistics().stalls, before.stalls);
  EXPECT_EQ(guard::Statistics().faults, before.faults + 1);
  EXPECT_EQ(State(at + 4096), guard::kOpen);
  guard::SetCompletedSubmission(base + 1);
}

TEST_F(GuardShadow, ASnapshotWaitsForTheGpusReadThenCopiesOnlyWhatWasWritten) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  Write(at, 0x1111);
  guard::NoteGpuRead(Guest(at), 4096, base + 1, "vertices", false);
  EXPECT_EQ(guard::SnapshotRange(Guest(at), 4096, 0), base + 1);
  EXPECT_FALSE(Watched(at));
  guard::SetCompletedSubmission(base + 1);

  const std::uint64_t copied = guard::Statistics().shadowBytesIn;
  EXPECT_EQ(guard::SnapshotRange(Guest(at), 4096, 0), 0u);
  const std::uint64_t since = guard::WriteSequence();
  EXPECT_EQ(guard::Statistics().shadowBytesIn, copied + 4096);
  EXPECT_EQ(ShadowWord(at), 0x1111u);
  EXPECT_TRUE(Watched(at));
  EXPECT_EQ(State(at), guard::kWriteProtected);

  EXPECT_FALSE(guard::WrittenSinceCoarse(Guest(at), 4096, since));
  EXPECT_EQ(guard::SnapshotRange(Guest(at), 4096, since), 0u);
  EXPECT_EQ(guard::Statistics().shadowBytesIn, copied + 4096);  // nothing written since

  Write(at, 0x2222);
  EXPECT_TRUE(guard::WrittenSinceCoarse(Guest(at), 4096, since));
  EXPECT_EQ(guard::SnapshotRange(Guest(at), 4096, since), 0u);
  EXPECT_EQ(guard::Statistics().shadowBytesIn, copied + 2 * 4096);
  EXPECT_EQ(ShadowWord(at), 0x2222u);
}

TEST_F(GuardShadow, AfterReprotectAReadWaitsForTheGpuWriteThenSeesTheShadowsBytes) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  Write(at, 0x1234);
  guard::NoteGpuWrite(Guest(at), 4096, base + 1, "resolve");
  const std::uint32_t resolved = 0xCAFE;
  std::memcpy(shadow_ + at, &resolved, sizeof resolved);
  guard::ReprotectRange(Guest(at), 4096);
  EXPECT_EQ(State(at), guard::kNoAccess);
  EXPECT_TRUE(guard::HasShadowChanges(Guest(at), kBlockSize));
  EXPECT_FALSE(guard::HasShadowChanges(Guest(at + 4096), 4096));

  guard::StallRequested.store(0);
  std::uint32_t seen = 0;
  std::uint64_t completed_when_read = 0;
  std::thread reader([&] {
    seen = Read(at);
    completed_when_read = guard::g.completed.load();
  });
  { Completer completer(base + 1); }
  reader.join();
  EXPECT_EQ(seen, resolved);
  EXPECT_EQ(completed_when_read, base + 1);
  EXPECT_EQ(guard::g.shadow_sequence[HostPage(at)], guard::WriteSequence());
  EXPECT_FALSE(guard::HasShadowChanges(Guest(at), 4096));
  EXPECT_EQ(State(at), guard::kWriteProtected);  // copied back pages are watched
  EXPECT_GE(guard::Statistics().shadowBytesBack, 4096u);
}

// The renderer's resolves as the guard sees them, frame after frame over one destination: each
// frame watches the range (a snapshot since the last one) and notes the resolve's write. A
// deferred resolve writes neither guest memory nor the copy, so an unchanged range is copied
// once, not every frame; a CPU write between resolves is still copied and still drops the
// deferred write; a resolve that wrote the copy still holds its pages until a CPU read.
TEST_F(GuardShadow, ADeferredResolveEveryFrameCopiesItsUnchangedDestinationOnce) {
  constexpr std::uint32_t kPages = 8;
  constexpr std::uint32_t kSize = kPages * 4096;
  const std::uint32_t at = FreshBlocks();
  for (std::uint32_t page = 0; page < kPages; ++page) Write(at + page * 4096, 0x5000 + page);
  std::uint64_t since = 0;
  std::uint64_t stamp = 0;
  // One frame: the range watched, then the deferred resolve's write noted; the bytes copied.
  auto frame = [&] {
    const std::uint64_t before = guard::Statistics().shadowBytesIn;
    const std::uint64_t sequence = guard::WriteSequence();
    EXPECT_EQ(guard::SnapshotRange(Guest(at), kSize, since), 0u);
    since = sequence;
    stamp = guard::NoteWrite(Guest(at), kSize, guard::kWriterResolve, at);
    return guard::Statistics().shadowBytesIn - before;
  };
  EXPECT_EQ(frame(), kSize);
  for (int again = 0; again < 3; ++again) EXPECT_EQ(frame(), 0u) << "frame " << again + 2;
  EXPECT_FALSE(guard::WrittenSince(Guest(at), kSize, stamp));
  for (std::uint32_t page = 0; page < kPages; ++page) {
    EXPECT_EQ(ShadowWord(at + page * 4096), 0x5000 + page);
    EXPECT_EQ(State(at + page * 4096), guard::kWriteProtected);
  }

  // The CPU writes one page between two resolves: that page is copied, and the deferred
  // write it overwrote counts as written over.
  Write(at + 3 * 4096, 0x7777);
  EXPECT_TRUE(guard::WrittenSince(Guest(at), kSize, stamp));
  EXPECT_EQ(frame(), 4096u);
  EXPECT_EQ(ShadowWord(at + 3 * 4096), 0x7777u);
  EXPECT_EQ(frame(), 0u);

  // A resolve that wrote the copy: its pages are held, a CPU read waits for nothing pending
  // and sees the resolve's bytes, and the next frame copies nothing over them.
  const std::uint32_t resolved = 0xCAFE;
  std::memcpy(shadow_ + at, &resolved, sizeof resolved);
  guard::ReprotectRange(Guest(at), kSize);
  EXPECT_EQ(State(at), guard::kNoAccess);
  EXPECT_EQ(frame(), 0u);
  EXPECT_EQ(Read(at), resolved);
  EXPECT_EQ(ShadowWord(at), resolved);
  EXPECT_EQ(frame(), 0u);
}

// A guest thread stores into a deferred resolve's destination while the command processor's
// frames watch it and note the resolve's write: once both stop, the copy holds every store.
TEST_F(GuardShadow, StoresRacingDeferredResolvesAreAllCopied) {
  constexpr std::uint32_t kPages = 16;
  constexpr std::uint32_t kSize = kPages * 4096;
  constexpr std::uint32_t kStores = 4000;
  const std::uint32_t at = FreshBlocks();
  for (std::uint32_t page = 0; page < kPages; ++page) Write(at + page * 4096, 0);
  std::atomic<bool> stop{false};
  std::thread processor([&] {
    guard::MarkThreadGpuSide();
    std::uint64_t since = 0;
    while (!stop.load()) {
      const std::uint64_t sequence = guard::WriteSequence();
      guard::SnapshotRange(Guest(at), kSize, since);
      since = sequence;
      guard::NoteWrite(Guest(at), kSize, guard::kWriterResolve, at);
    }
  });
  // Through the second view: the snapshot copies from the first, and the sanitizer can't see
  // that the page's protection orders the two (a store that meets the copy faults and waits).
  for (std::uint32_t n = 1; n <= kStores; ++n) {
    *reinterpret_cast<volatile std::uint32_t*>(Host(at + (n % kPages) * 4096 + 4 * (n % 7), 1)) = n;
  }
  stop.store(true);
  processor.join();
  EXPECT_EQ(guard::SnapshotRange(Guest(at), kSize, 0), 0u);
  std::uint32_t differ = 0;
  for (std::uint32_t word = 0; word < kSize / 4; ++word) {
    if (ShadowWord(at + word * 4) != Read(at + word * 4)) ++differ;
  }
  EXPECT_EQ(differ, 0u);
}

// Many threads touch a page held in the shadow at once: stores by faults, through
// WriteGuestMemory and after BeforeHostWrite, some after a read. The page is copied back by
// whichever comes first; no store may be overwritten by that copy, and no read may see the
// bytes from before the GPU's write. Bounded rounds; the seed is printed to repeat a failure.
TEST_F(GuardShadow, StoresAndReadsRacingACopyBackAreNeitherLostNorStale) {
  constexpr int kThreads = 8;
  constexpr std::uint32_t kRounds = 64;
  constexpr std::uint32_t kPagesPerBlock = kBlockSize / 4096;
  const std::uint32_t at = FreshBlocks(kRounds / kPagesPerBlock);
  const std::uint64_t base = FreshSubmissions();
  const std::uint32_t seed = static_cast<std::uint32_t>(std::random_device{}());
  std::printf("copy-back stress seed %u\n", seed);
  std::minstd_rand random(seed);

  auto page_of = [&](std::uint32_t round) { return at + round * 4096; };
  auto old_word = [](std::uint32_t round, std::uint32_t word) { return 0x0D000000u | round << 12 | word; };
  auto gpu_word = [](std::uint32_t round, std::uint32_t word) { return 0x6A000000u | round << 12 | word; };
  auto own_word = [](std::uint32_t round, int thread) { return 0x7C000000u | round << 12 | thread; };

  struct Plan {
    std::uint32_t word = 0;     // the word it stores (each thread its own)
    std::uint32_t watched = 0;  // a word nobody stores, read after the store
    bool read_first = false;
  };
  Plan plans[kThreads];
  std::atomic<std::uint32_t> round_started{0};  // round + 1
  std::atomic<int> finished{0};
  std::atomic<int> arrived{0};
  std::atomic<std::uint32_t> stale{0}, lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t round = 0; round < kRounds; ++round) {
        while (round_started.load(std::memory_order_acquire) != round + 1) std::this_thread::yield();
        const Plan plan = plans[t];
        const std::uint32_t page = page_of(round);
        // Everybody starts together, so the accesses meet the copy-back.
        arrived.fetch_add(1);
        while (arrived.load() < static_cast<int>((round + 1) * kThreads)) {
        }
        if (plan.read_first && Read(page + plan.word * 4) != gpu_word(round, plan.word)) {
          stale.fetch_add(1);
        }
        const std::uint32_t value = own_word(round, t);
        switch (t % 3) {
          case 0:
            Write(page + plan.word * 4, value);
            break;
          case 1:
            guard::WriteGuestMemory(Host(page + plan.word * 4), &value, sizeof value);
            break;
          default:
            guard::BeforeHostWrite(Host(page + plan.word * 4), sizeof value);
            Write(page + plan.word * 4, value);
            break;
        }
        if (Read(page + plan.word * 4) != value) lost.fetch_add(1);
        if (Read(page + plan.watched * 4) != gpu_word(round, plan.watched)) stale.fetch_add(1);
        finished.fetch_add(1, std::memory_order_release);
      }
    });
  }
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    const std::uint32_t page = page_of(round);
    for (std::uint32_t word = 0; word < 1024; ++word) {
      Write(page + word * 4, old_word(round, word));
      const std::uint32_t resolved = gpu_word(round, word);
      std::memcpy(shadow_ + page + word * 4, &resolved, sizeof resolved);
    }
    // Words 0-511 are stored, 512-1023 only read; each thread picks its own of both.
    for (int t = 0; t < kThreads; ++t) {
      plans[t].word = static_cast<std::uint32_t>(t) * 64 + random() % 64;
      plans[t].watched = 512 + static_cast<std::uint32_t>(t) * 64 + random() % 64;
      plans[t].read_first = random() % 2 == 0;
    }
    guard::NoteGpuWrite(Guest(page), 4096, base + round + 1, "resolve");
    guard::ReprotectRange(Guest(page), 4096);
    guard::SetCompletedSubmission(base + round + 1);
    ASSERT_EQ(State(page), guard::kNoAccess);
    round_started.store(round + 1, std::memory_order_release);
    while (finished.load(std::memory_order_acquire) < static_cast<int>((round + 1) * kThreads)) {
      std::this_thread::yield();
    }
    for (int t = 0; t < kThreads; ++t) {
      if (Read(page + plans[t].word * 4) != own_word(round, t)) lost.fetch_add(1);
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost.load(), 0u) << "seed " << seed;
  EXPECT_EQ(stale.load(), 0u) << "seed " << seed;
}

// Sub-pages: 16 KB host pages of four 4 KB sub-pages.
constexpr std::uint32_t kHostPage = 16384;

TEST_F(GuardSubpages, AWriteStampsItsSubpageAndAComparisonStampsOnlyTheChangedOnes) {
  ASSERT_EQ(guard::g.page_size, kHostPage);
  ASSERT_TRUE(guard::Statistics().subpageActive);
  const std::uint32_t at = FreshBlocks();
  guard::WatchRange(Guest(at), kHostPage);
  const std::uint64_t before = guard::WriteSequence();
  const guard::Stats stats = guard::Statistics();
  Write(at + 4096 + 8);
  EXPECT_GT(Stamp(at + 4096), before);
  for (std::uint32_t other : {0u, 2u, 3u}) EXPECT_LE(Stamp(at + other * 4096), before) << other;
  EXPECT_EQ(State(at), guard::kOpen);
  EXPECT_EQ(guard::Statistics().subpageSlotsOpened, stats.subpageSlotsOpened + 1);

  const std::uint64_t after_fault = guard::WriteSequence();
  Write(at + 2 * 4096, 9);  // the page is open: no fault, found by comparison
  guard::RefreshSubpages(Guest(at), kHostPage);
  EXPECT_GT(Stamp(at + 2 * 4096), after_fault);
  EXPECT_LE(Stamp(at), before);
  EXPECT_LE(Stamp(at + 3 * 4096), before);
  const guard::PageWriter writer = guard::PageInfo(Guest(at + 2 * 4096));
  EXPECT_EQ(writer.kind, guard::kWriterCompared);
  EXPECT_EQ(writer.address, at + 2 * 4096);
  EXPECT_TRUE(Watched(at));
  EXPECT_EQ(State(at), guard::kWriteProtected);
  EXPECT_EQ(guard::Statistics().slotsRetiredChanged, stats.slotsRetiredChanged + 1);
}

TEST_F(GuardSubpages, TheSlotAfterTheLastEvictsTheOldestAsUnverified) {
  const std::uint32_t at = FreshBlocks(9);  // 129 host pages
  for (std::uint32_t i = 0; i < 128; ++i) {
    guard::WatchRange(Guest(at + i * kHostPage), kHostPage);
    Write(at + i * kHostPage);
  }
  ASSERT_EQ(guard::g.active_slots.load(), 128u);
  const std::uint64_t before = guard::WriteSequence();
  const std::uint64_t evicted = guard::Statistics().slotsEvicted;
  guard::WatchRange(Guest(at + 128 * kHostPage), kHostPage);
  Write(at + 128 * kHostPage);
  EXPECT_EQ(guard::Statistics().slotsEvicted, evicted + 1);
  EXPECT_EQ(guard::g.slot_of[HostPage(at)], 0);
  for (std::uint32_t sub : {1u, 2u, 3u}) {
    EXPECT_GT(Stamp(at + sub * 4096), before) << sub;
    EXPECT_EQ(guard::PageInfo(Guest(at + sub * 4096)).kind, guard::kWriterUnverified);
    EXPECT_EQ(guard::PageInfo(Guest(at + sub * 4096)).address, at);
  }
  EXPECT_NE(guard::g.slot_of[HostPage(at + kHostPage)], 0);
  guard::RefreshSubpages(Guest(at), 129 * kHostPage);
  EXPECT_EQ(guard::g.active_slots.load(), 0u);
}

TEST_F(GuardSubpages, ASlotNotComparedFor33PassesIsDroppedAsUnverified) {
  const std::uint32_t at = FreshBlocks();
  guard::WatchRange(Guest(at), kHostPage);
  Write(at + 3 * 4096);
  const std::uint64_t before = guard::WriteSequence();
  for (int pass = 0; pass < 32; ++pass) guard::CheckSubpages();
  ASSERT_NE(guard::g.slot_of[HostPage(at)], 0);
  guard::CheckSubpages();
  EXPECT_EQ(guard::g.slot_of[HostPage(at)], 0);
  for (std::uint32_t sub : {0u, 1u, 2u}) {
    EXPECT_GT(Stamp(at + sub * 4096), before) << sub;
    EXPECT_EQ(guard::PageInfo(Guest(at + sub * 4096)).kind, guard::kWriterUnverified);
  }
  EXPECT_LE(Stamp(at + 3 * 4096), before);
}

TEST_F(GuardSubpages, ABoundedWaitForATextureReadGivesUpAndTheWriteGoesOn) {
  const std::uint32_t at = FreshBlocks();
  const std::uint64_t base = FreshSubmissions();
  guard::WatchRange(Guest(at), kHostPage);
  guard::NoteGpuRead(Guest(at + 4096), 4096, base + 1, "texture", true);
  const guard::Stats stats = guard::Statistics();
  const std::uint64_t before = guard::WriteSequence();
  Write(at, 0x77);  // never completed: the wait gives up after its limit
  EXPECT_EQ(Read(at), 0x77u);
  EXPECT_EQ(guard::Statistics().boundedWaits, stats.boundedWaits + 1);
  EXPECT_EQ(guard::Statistics().boundedWaitsGivenUp, stats.boundedWaitsGivenUp + 1);
  EXPECT_EQ(guard::Statistics().subpagesPendingRead, stats.subpagesPendingRead + 1);
  EXPECT_GT(Stamp(at), before);
  EXPECT_GT(Stamp(at + 4096), before);  // the texture's sub-page counts as written
  EXPECT_LE(Stamp(at + 2 * 4096), before);
  guard::SetCompletedSubmission(base + 1);
  guard::CheckSubpages();
  guard::RefreshSubpages(Guest(at), kHostPage);
}

}  // namespace
