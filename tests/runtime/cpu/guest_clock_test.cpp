#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"

namespace {

using cpu::HostMonotonicNs;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(GuestClock, TicksAreTheTruncated128BitProduct) {
  const uint64_t samples[] = {0,          1,          7999,          8000,
                              8001,       20'050'125, 1'000'000'000, 123'456'789'012'345ull,
                              1ull << 62, ~0ull / 2,  ~0ull};
  for (uint64_t ns : samples) {
    auto exact = static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 49'875'000 /
                                       1'000'000'000);
    EXPECT_EQ(cpu::NsToTicks(ns), exact) << ns;
  }
}

std::atomic<int> g_callbacks{0};

// One test holds the whole suspension story: the gate's state is process-wide.
TEST(SuspendGate, ClocksFreezeAcrossASuspensionAndMoveOnlyByTheFreezeOffsets) {
  ASSERT_FALSE(cpu::IsSuspended());
  const uint64_t suspensions = cpu::SuspendCount();
  cpu::SetResumeCallback([] { g_callbacks.fetch_add(1); });
  const int callbacks_before = g_callbacks.load();

  const int64_t host_a = HostMonotonicNs();
  const int64_t ns_0 = cpu::ReadGuestNs();
  const uint64_t ticks_0 = ReadGuestTimeBase();
  const int64_t system_0 = cpu::ReadGuestSystemTime();
  ASSERT_TRUE(cpu::SuspendClocks());
  const int64_t host_c = HostMonotonicNs();
  EXPECT_FALSE(cpu::SuspendClocks());  // already suspended
  EXPECT_TRUE(cpu::IsSuspended());
  EXPECT_EQ(cpu::SuspendCount(), suspensions + 1);

  const int64_t frozen_ns = cpu::ReadGuestNs();
  const uint64_t frozen_ticks = ReadGuestTimeBase();
  const int64_t frozen_system = cpu::ReadGuestSystemTime();
  SleepMs(200);
  EXPECT_EQ(cpu::ReadGuestNs(), frozen_ns);
  EXPECT_EQ(ReadGuestTimeBase(), frozen_ticks);
  EXPECT_EQ(cpu::ReadGuestSystemTime(), frozen_system);

  const int64_t offset_before = cpu::GuestClockOffsetNs();
  const int64_t host_d = HostMonotonicNs();
  ASSERT_TRUE(cpu::ResumeClocks());
  const int64_t host_e = HostMonotonicNs();
  EXPECT_FALSE(cpu::ResumeClocks());  // not suspended
  const int64_t ns_1 = cpu::ReadGuestNs();
  const uint64_t ticks_1 = ReadGuestTimeBase();
  const int64_t system_1 = cpu::ReadGuestSystemTime();
  const int64_t host_f = HostMonotonicNs();
  EXPECT_FALSE(cpu::IsSuspended());
  EXPECT_GE(cpu::LastResumeNs(), host_d);
  EXPECT_LE(cpu::LastResumeNs(), host_e);
  EXPECT_GE(cpu::GuestClockOffsetNs() - offset_before, 200'000'000);

  // The real time around the suspension: before it and after it, with the calls themselves.
  const int64_t around = (host_c - host_a) + (host_f - host_d);
  EXPECT_GE(ns_1 - ns_0, 2'000);
  EXPECT_LE(ns_1 - ns_0, 2'000 + around);
  EXPECT_GE(ticks_1 - ticks_0, 100u);
  EXPECT_LE(ticks_1 - ticks_0, 102 + cpu::NsToTicks(static_cast<uint64_t>(around)));
  // The system time follows the wall clock, which may be slewed: a loose upper bound.
  EXPECT_GE(system_1 - system_0, 19);
  EXPECT_LE(system_1 - system_0, 20 + around / 100 + 10'000'000);

  // The resume-callback thread runs the callback after the resume.
  for (int i = 0; i < 500 && g_callbacks.load() == callbacks_before; ++i) SleepMs(10);
  EXPECT_GT(g_callbacks.load(), callbacks_before);
  cpu::SetResumeCallback(nullptr);
}

// With the host readings injected, the published values are exact: each clock freezes 1 µs
// (1,000 ns, 50 ticks, 10 units of 100 ns) past its value at the suspension and goes on 1 µs
// past its frozen value at the resume, so across any suspension it advances by exactly 2 µs,
// 100 ticks and 20 units, whatever the suspension's length.
TEST(SuspendGate, FreezeOffsetsAreExactAtInjectedReadings) {
  ASSERT_FALSE(cpu::IsSuspended());
  // Readings no later than the real clocks, so that later reads never see time go back.
  const int64_t now_ns = HostMonotonicNs();
  const int64_t now_utc = cpu::HostUtc100ns();
  const int64_t suspend_ns = now_ns - 3'000'000'123, suspend_utc = now_utc - 30'000'007;
  const int64_t resume_ns = now_ns - 1'000'000'000, resume_utc = now_utc - 10'000'000;
  const auto guest_ns_at = [](int64_t host) { return host - cpu::g_gate_ns_offset.load(); };
  const auto ticks_at = [](int64_t host) {
    return cpu::NsToTicks(static_cast<uint64_t>(host)) -
           static_cast<uint64_t>(cpu::g_gate_tick_offset.load());
  };
  const auto system_at = [](int64_t utc) {
    return utc - cpu::g_gate_system_offset.load() + cpu::kSystemTimeEpochOffset;
  };

  const int64_t ns_before = guest_ns_at(suspend_ns);
  const uint64_t ticks_before = ticks_at(suspend_ns);
  const int64_t system_before = system_at(suspend_utc);
  ASSERT_TRUE(cpu::SuspendClocksAt(suspend_ns, suspend_utc));
  EXPECT_EQ(cpu::ReadGuestNs(), ns_before + 1'000);
  EXPECT_EQ(ReadGuestTimeBase(), ticks_before + 50);
  EXPECT_EQ(cpu::ReadGuestSystemTime(), system_before + 10);
  EXPECT_FALSE(cpu::SuspendClocksAt(resume_ns, resume_utc));  // already suspended: no change
  EXPECT_EQ(cpu::ReadGuestNs(), ns_before + 1'000);

  ASSERT_TRUE(cpu::ResumeClocksAt(resume_ns, resume_utc));
  EXPECT_EQ(cpu::LastResumeNs(), resume_ns);
  EXPECT_EQ(guest_ns_at(resume_ns), ns_before + 2'000);
  EXPECT_EQ(ticks_at(resume_ns), ticks_before + 100);
  EXPECT_EQ(system_at(resume_utc), system_before + 20);
  // From there each clock runs with the host's.
  EXPECT_EQ(guest_ns_at(resume_ns + 5'000'000), ns_before + 2'000 + 5'000'000);
  EXPECT_EQ(ticks_at(resume_ns + 8'000'000) - ticks_at(resume_ns),
            cpu::NsToTicks(static_cast<uint64_t>(resume_ns + 8'000'000)) -
                cpu::NsToTicks(static_cast<uint64_t>(resume_ns)));
  EXPECT_FALSE(cpu::ResumeClocksAt(resume_ns, resume_utc));  // not suspended
}

TEST(SuspendGate, WaitersHoldUntilTheResume) {
  ASSERT_TRUE(cpu::SuspendClocks());
  std::atomic<bool> waiter_done{false};
  std::atomic<bool> sleeper_done{false};
  std::atomic<int64_t> sleeper_woke_guest{0};
  const int64_t deadline = cpu::ReadGuestNs() + 20'000'000;  // 20 ms of guest time
  std::thread waiter([&] {
    cpu::WaitWhileSuspended();
    waiter_done = true;
  });
  std::thread sleeper([&] {
    cpu::SleepUntilGuestNs(deadline);
    sleeper_woke_guest = cpu::ReadGuestNs();
    sleeper_done = true;
  });
  SleepMs(100);
  EXPECT_FALSE(waiter_done.load());
  EXPECT_FALSE(sleeper_done.load());  // the guest clock stands still
  ASSERT_TRUE(cpu::ResumeClocks());
  waiter.join();
  sleeper.join();
  EXPECT_TRUE(waiter_done.load());
  EXPECT_GE(sleeper_woke_guest.load(), deadline);
  cpu::WaitWhileSuspended();  // returns at once when running
}

TEST(SuspendGate, ReadersOnSeveralThreadsNeverSeeTheClocksGoBack) {
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::atomic<uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int64_t last_ns = cpu::ReadGuestNs();
      uint64_t last_ticks = ReadGuestTimeBase();
      while (!stop.load(std::memory_order_relaxed)) {
        int64_t ns = cpu::ReadGuestNs();
        uint64_t ticks = ReadGuestTimeBase();
        if (ns < last_ns || ticks < last_ticks) backwards.fetch_add(1);
        last_ns = ns;
        last_ticks = ticks;
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (int cycle = 0; cycle < 30; ++cycle) {
    ASSERT_TRUE(cpu::SuspendClocks());
    SleepMs(2);
    ASSERT_TRUE(cpu::ResumeClocks());
    SleepMs(2);
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(reads.load(), 0u);
}

TEST(Sleeps, SleepForLastsAtLeastTheDuration) {
  int64_t start = HostMonotonicNs();
  cpu::SleepForUs(1500);
  EXPECT_GE(HostMonotonicNs() - start, 1'500'000);
  start = HostMonotonicNs();
  cpu::SleepForNs(0);
  EXPECT_LT(HostMonotonicNs() - start, 1'000'000'000);
}

}  // namespace
