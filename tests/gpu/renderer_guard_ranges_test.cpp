// The write-guard ranges of a submission on the harness's lavapipe device with the real guard
// behind a counting seam: what reaches the guard, the cut at the end of physical memory, one
// registration per submission (in the filter form this process's DFMNW_WATCH_RANGES chose),
// WatchRange's waits for open and older submissions, and CPU writes reaching the GPU copy.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_memory.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/guest_memory.h"
#include "tests/gpu/renderer_harness.h"

namespace gpu::renderer {
namespace {

struct Call {
  std::string what;  // "read", "write", "snapshot"
  uint32_t address;
  uint32_t size;
  uint64_t submission;  // the snapshot's "since"
  const char* reason;
  bool bounded;
};

std::mutex g_mutex;
std::vector<Call> g_calls;
GuardEntryPoints g_real;

void Record(Call call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(call);
}
std::vector<Call> TakeCalls() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_calls, {});
}
size_t Count(const std::vector<Call>& calls, const char* what) {
  size_t n = 0;
  for (const Call& c : calls) n += c.what == what;
  return n;
}

class GuardRanges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
    GuardEntryPoints& calls = GuardCalls();
    g_real = calls;
    calls.noteGpuRead = [](uint32_t a, uint32_t n, uint64_t s, const char* reason, bool bounded) {
      Record({"read", a, n, s, reason, bounded});
      g_real.noteGpuRead(a, n, s, reason, bounded);
    };
    calls.noteGpuWrite = [](uint32_t a, uint32_t n, uint64_t s, const char* reason) {
      Record({"write", a, n, s, reason, false});
      g_real.noteGpuWrite(a, n, s, reason);
    };
    calls.snapshotRange = [](uint32_t a, uint32_t n, uint64_t since) {
      const uint64_t busy = g_real.snapshotRange(a, n, since);
      Record({"snapshot", a, n, since, busy != 0 ? "busy" : "done", false});
      return busy;
    };
  }

  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    bool ready = false;
    renderer_harness::OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    ASSERT_TRUE(ready);
    ASSERT_TRUE(SharedMemory().copy);
    TakeCalls();
  }
  void TearDown() override {
    renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }

  // A fresh 256 KB block of physical memory for each case (the guard is process-wide).
  static uint32_t FreshBlock() {
    static uint32_t next = 16;
    return 0xA0000000u + (next++ << 18);
  }
  static uint32_t* Guest(uint32_t address) {
    return reinterpret_cast<uint32_t*>(kernel::g_guest_memory.base + address);
  }
  static uint32_t Copy(uint32_t address) {
    uint32_t word;
    std::memcpy(&word, SharedMemory().mapping + (address & 0x1FFFFFFF), 4);
    return word;
  }
  static uint32_t Sites(SubmitSite site) { return Slots().siteCounts[static_cast<uint32_t>(site)].load(); }
};

TEST_F(GuardRanges, WhatReachesTheGuard) {
  const uint32_t a = FreshBlock();
  std::vector<Call> calls;
  uint64_t open = 0;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    open = Slots().nextSubmission;
    GuardRange(a, 0, false, "vertices", 0);
    WatchRange(a, 0);
    EXPECT_TRUE(TakeCalls().empty());  // a length of 0 does nothing

    GuardRange(a, 0x1000, false, "vertices", 0);
    GuardRange(a, 0x1000, false, "vertices", 0);  // the same key, the same submission
    GuardRange(a, 0x1000, true, "resolve", 0);    // a write is a key of its own
    GuardRange(a, 0x1000, false, "texture", 1);   // and so is a texture read
    GuardRange(0xBFFFF000u, 0x10000, false, "front buffer", 0);
    calls = TakeCalls();
    Submit(SubmitSite::Submit);
    BeginCommandBuffer();
    GuardRange(a, 0x1000, false, "vertices", 0);  // registered again for the next one
  });
  ASSERT_EQ(calls.size(), 4u);
  const uint32_t d = a & 0x1FFFFFFF;
  EXPECT_EQ(calls[0].what, "read");
  EXPECT_EQ(calls[0].address, d);
  EXPECT_EQ(calls[0].submission, open);
  EXPECT_STREQ(calls[0].reason, "vertices");
  EXPECT_FALSE(calls[0].bounded);
  EXPECT_EQ(calls[1].what, "write");
  EXPECT_STREQ(calls[1].reason, "resolve");
  EXPECT_EQ(calls[2].what, "read");
  EXPECT_TRUE(calls[2].bounded);  // read kind 1: textures
  // Cut at the end of physical memory.
  EXPECT_EQ(calls[3].address, 0x1FFFF000u);
  EXPECT_EQ(calls[3].size, 0x1000u);
  const std::vector<Call> next = TakeCalls();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].submission, open + 1);
}

TEST_F(GuardRanges, WatchRangeCutsAtTheEndOfPhysicalMemory) {
  renderer_harness::OnCommandProcessor([] { WatchRange(0xFFFFF000u, 0x10000); });
  const std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "snapshot");
  EXPECT_EQ(calls[0].address, 0x1FFFF000u);
  EXPECT_EQ(calls[0].size, 0x1000u);
}

TEST_F(GuardRanges, CpuWritesReachTheCopyAtTheNextWatch) {
  const uint32_t a = FreshBlock();
  *Guest(a + 8) = 0x11223344u;
  renderer_harness::OnCommandProcessor([&] { WatchRange(a, 0x2000); });
  EXPECT_EQ(Copy(a + 8), 0x11223344u);
  // The page is watched now: this write faults and is stamped, the next watch copies it.
  *Guest(a + 8) = 0x55667788u;
  *Guest(a + 0x1000) = 0x99AABBCCu;
  EXPECT_EQ(Copy(a + 8), 0x11223344u);
  TakeCalls();
  renderer_harness::OnCommandProcessor([&] { WatchRange(a, 0x2000); });
  EXPECT_EQ(Copy(a + 8), 0x55667788u);
  EXPECT_EQ(Copy(a + 0x1000), 0x99AABBCCu);
  const std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].submission, 0u);  // since the sequence of the first watch
  // Current and unwritten: a map hit, nothing reaches the guard.
  renderer_harness::OnCommandProcessor([&] { WatchRange(a, 0x2000); });
  EXPECT_TRUE(TakeCalls().empty());
}

// A range brought up to date empties the watched-range map first when it holds more than
// 65,536 entries, and only then.
TEST_F(GuardRanges, TheWatchedRangeMapIsEmptiedPast65536Entries) {
  struct Case {
    const char* what;
    size_t entries;
    size_t after;
  };
  const Case cases[] = {
      {"65,536 entries are kept", 65536, 65537},
      {"65,537 entries are emptied first", 65537, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t a = FreshBlock();
    size_t after = 0;
    bool stored = false;
    renderer_harness::OnCommandProcessor([&] {
      std::unordered_map<uint64_t, uint64_t>& watched = *ranges::state.watched;
      watched.clear();
      // Keys of length 0, which no watch ever stores.
      for (size_t k = 0; k < c.entries; ++k) watched.emplace(uint64_t{k + 1} << 32, 1);
      WatchRange(a, 0x1000);
      after = watched.size();
      stored = watched.count(uint64_t{a & 0x1FFFFFFFu} << 32 | 0x1000) == 1;
      watched.clear();
    });
    EXPECT_EQ(after, c.after);
    EXPECT_TRUE(stored);
  }
}

TEST_F(GuardRanges, ARangeOfTheOpenSubmissionIsSubmittedAndWaitedFor) {
  const uint32_t a = FreshBlock();
  const uint32_t copies = Sites(SubmitSite::Copies);
  const uint64_t waits = WatchStats().waits;
  uint64_t open = 0;
  uint32_t inFlight = 99;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    open = Slots().nextSubmission;
    GuardRange(a, 0x1000, false, "vertices", 0);
    WatchRange(a, 0x1000);
    std::lock_guard lock(Slots().slotMutex);
    inFlight = Slots().inFlightCount;
  });
  EXPECT_EQ(Sites(SubmitSite::Copies), copies + 1);
  EXPECT_EQ(WatchStats().waits, waits + 1);
  EXPECT_EQ(Slots().nextSubmission, open + 1);
  EXPECT_EQ(inFlight, 0u);  // it returned only once that submission retired
  const std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(Count(calls, "snapshot"), 2u);
  EXPECT_STREQ(calls[1].reason, "busy");
  EXPECT_STREQ(calls.back().reason, "done");
}

// Registered while no buffer records: the number it was registered for is still the open one,
// so the watch begins and submits a buffer for it rather than waiting for ever.
TEST_F(GuardRanges, ARangeRegisteredBeforeAnyRecordingIsSubmittedToo) {
  const uint32_t a = FreshBlock();
  const uint32_t copies = Sites(SubmitSite::Copies);
  renderer_harness::OnCommandProcessor([&] {
    ASSERT_FALSE(Slots().recording);
    GuardRange(a, 0x1000, false, "texture", 1);
    WatchRange(a, 0x1000);
  });
  EXPECT_EQ(Sites(SubmitSite::Copies), copies + 1);
  EXPECT_STREQ(TakeCalls().back().reason, "done");
}

TEST_F(GuardRanges, ARangeOfAnOlderSubmissionIsWaitedForWithoutSubmitting) {
  const uint32_t a = FreshBlock();
  renderer_harness::HostEvent hold;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    GuardRange(a, 0x1000, false, "indices", 0);
    hold.RecordWait(Slots().open);
    Submit(SubmitSite::Submit);
  });
  TakeCalls();
  const uint32_t copies = Sites(SubmitSite::Copies);
  const uint64_t submissions = Slots().submissions;
  std::atomic<bool> done{false};
  std::thread cp([&] {
    renderer_harness::OnCommandProcessor([&] { WatchRange(a, 0x1000); });
    done = true;
  });
  // Until the guard has answered "busy" once, the watch can't be waiting yet.
  for (;;) {
    const std::vector<Call> calls = TakeCalls();
    if (Count(calls, "snapshot") > 0) break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(done.load());
  hold.Set();
  cp.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(Sites(SubmitSite::Copies), copies);
  EXPECT_EQ(Slots().submissions, submissions);
  EXPECT_EQ(Copy(a), *Guest(a));
}

TEST_F(GuardRanges, NothingWithoutACopyOrEagerWrites) {
  const uint32_t a = FreshBlock();
  SharedMemoryBuffer& shared = SharedMemory();
  shared.copy = false;  // as when guest memory is imported
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    WatchRange(a, 0x1000);
    GuardRange(a, 0x1000, false, "vertices", 0);  // eager writes keep this one
    Slots().eagerWrites = false;
    GuardRange(a, 0x2000, true, "resolve", 0);
    Slots().eagerWrites = true;
  });
  shared.copy = true;
  const std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "read");
}

}  // namespace
}  // namespace gpu::renderer
