// WAIT_REG_MEM on a thread of its own, as "dfmnw-cp" runs it: waits that end at once, the
// first failure's record and submission, the hold of the hang test, a release by a store
// from another thread, and the stuck line around a suspension through the real gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gpu/cp_clock.h"
#include "gpu/diagnostics.h"
#include "gpu/executor.h"
#include "gpu/reader.h"
#include "runtime/cpu/suspend_gate.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/stderr_tap.h"

namespace {

using namespace cp_test;
using namespace std::chrono_literals;

constexpr uint32_t kRingBytes = 0x1000;
constexpr uint32_t kFence = 0x17D00000;
constexpr uint32_t kAfter = 0x17D00010;  // the MEM_WRITE after the wait

// Waits (at most 20 s, so a broken wait fails instead of hanging) until `done` holds.
template <typename Done>
bool Eventually(Done done) {
  for (int k = 0; k < 20000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void StoreGuest(uint32_t physical, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::PhysicalHost(physical)))
      .store(__builtin_bswap32(value), std::memory_order_release);
}
uint32_t LoadGuest(uint32_t physical) {
  return __builtin_bswap32(std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::PhysicalHost(physical)))
                               .load(std::memory_order_acquire));
}

class CpWait : public CpTest {
 protected:
  void SetUp() override {
    CpTest::SetUp();
    StoreGuest(kFence, 0);
    StoreGuest(kAfter, 0);
  }
  void TearDown() override {
    gpu::HoldWaits.store(0);
    if (cp_.joinable()) cp_.join();
  }
  // A wait on the fence (memory, endian mode 2) for `function` against `reference`, then a
  // MEM_WRITE of 1 to kAfter, run on a thread marked as the command processor's.
  void StartWait(uint32_t info, uint32_t pollWord, uint32_t reference, uint32_t mask = 0xFFFFFFFF) {
    writer.Command(0x3C, {info, pollWord, reference, mask, 0});
    writer.Command(0x3D, {kAfter | 2, 1});
    Place(kRing, kRingBytes, 0, words);
    cp_ = std::thread([this] {
      gpu::MarkCommandProcessorThread();
      gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * words.size());
      reader.ExecutePackets(context);
      finished_.store(true);
    });
  }
  void Finish() {
    ASSERT_TRUE(Eventually([&] { return finished_.load(); }));
    cp_.join();
    EXPECT_EQ(LoadGuest(kAfter), 1u) << "the packet after the wait ran";
  }

  std::vector<uint32_t> words;
  pm4::Writer writer{words, pm4::ByteOrder::kGuest};
  std::thread cp_;
  std::atomic<bool> finished_{false};
};

TEST_F(CpWait, WaitsThatEndAtOnce) {
  struct Case {
    const char* what;
    uint32_t info, pollWord, reference;
  };
  const Case cases[] = {
      {"function 7: always", 0x17, kFence | 2, 0xFFFF},
      {"0xA31 equal to 0", 0x03, 0x00000A31, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpu::ResetForTesting(true);
    gpu::WriteRegister(0xA31, 0x5);
    words.clear();
    finished_.store(false);
    StartWait(c.info, c.pollWord, c.reference);
    Finish();
    EXPECT_EQ(renderer.Count("SubmitNow"), 0u) << "never failed";
    EXPECT_EQ(gpu::WaitStartNs(), 0);
  }
  EXPECT_EQ(File(0xA31), 0u) << "the file's copy is cleared";
  EXPECT_EQ(Mirror(0xA31), 0x80000005u) << "the mirror keeps bit 31";
}

TEST_F(CpWait, ReleasedByAStoreFromAnotherThread) {
  const uint64_t kindBefore = gpu::Clocks().kindTotals[0].load();
  StartWait(0x13, kFence | 2, 0x42);  // memory == 0x42
  ASSERT_TRUE(Eventually([] { return gpu::WaitStartNs() != 0; }));
  EXPECT_TRUE(renderer.WaitForCount("SubmitNow", 1));
  EXPECT_EQ(gpu::DescribeHangState().rfind("In a WAIT_REG_MEM for ", 0), 0u) << gpu::DescribeHangState();
  EXPECT_NE(gpu::DescribeHangState().find(": memory 17D00002: value 00000000 & mask FFFFFFFF == ref 00000042\n"),
            std::string::npos)
      << gpu::DescribeHangState();
  EXPECT_EQ(LoadGuest(kAfter), 0u);
  StoreGuest(kFence, 0x42);
  Finish();
  EXPECT_EQ(renderer.Count("SubmitNow"), 1u) << "one submission, at the first failure";
  EXPECT_EQ(gpu::WaitStartNs(), 0);
  EXPECT_GT(gpu::Clocks().kindTotals[0].load(), kindBefore) << "the wait was charged to kind 0";
  EXPECT_EQ(gpu::DescribeHangState().rfind("Not in a WAIT_REG_MEM.\n", 0), 0u);
}

TEST_F(CpWait, HeldByTheHangTestThoughSatisfied) {
  StoreGuest(kFence, 0x42);
  gpu::HoldWaits.store(1);
  StartWait(0x13, kFence | 2, 0x42);
  ASSERT_TRUE(Eventually([] { return gpu::WaitStartNs() != 0; }));
  EXPECT_NE(gpu::DescribeHangState().find("== ref 00000042 (DFMNW_TEST_HANG)\n"), std::string::npos)
      << gpu::DescribeHangState();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(finished_.load()) << "held although the value matches";
  gpu::HoldWaits.store(0);
  Finish();
  EXPECT_EQ(gpu::WaitStartNs(), 0);
}

TEST_F(CpWait, StuckLineOncePerWaitAndAgainAfterASuspension) {
  test_support::StderrTap tap;
  const char* stuck = "[gpu] WAIT_REG_MEM stuck >1s: memory 17D00002, func 3, value 00000000 & mask FFFFFFFF vs ref 00000042\n";
  StartWait(0x13, kFence | 2, 0x42);
  // The stuck line and the recent packets are separate writes: wait for both to arrive.
  const std::string stuck_with_packets =
      std::string(stuck) + "[gpu] last packets (oldest first):\n  type3 op 3C count 5: "
                           "00000013 17D00002 00000042 FFFFFFFF\n";
  ASSERT_TRUE(Eventually([&] { return tap.Count(stuck_with_packets) == 1; })) << tap.Text();
  EXPECT_EQ(tap.Count(stuck), 1u) << tap.Text();
  const int64_t startBefore = gpu::WaitStartNs();
  const uint64_t suspendedBefore = gpu::Clocks().kindTotals[6].load();
  ASSERT_TRUE(cpu::SuspendClocks());
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(cpu::ResumeClocks());
  ASSERT_TRUE(Eventually([&] { return gpu::WaitStartNs() != startBefore; })) << "the suspension restarts the clock";
  EXPECT_GT(gpu::Clocks().kindTotals[6].load(), suspendedBefore) << "the time suspended is charged to kind 6";
  ASSERT_TRUE(Eventually([&] { return tap.Count(stuck) == 2; })) << "the line may come again\n" << tap.Text();
  StoreGuest(kFence, 0x42);
  Finish();
  EXPECT_EQ(tap.Count(stuck), 2u);
}

}  // namespace
