// The fence wait: how the poll binds (direct and indirect calls reach the replacement, which
// runs the game's poll), a suspension that holds a poll until the resume, and the
// "[d3dwait]" line once a second with its chain of guest pointers read safely.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "patches/fence_wait.h"
#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"
#include "tests/support/stderr_capture.h"

namespace {

constexpr uint32_t kDevice = sample::kScratch + 0x5000;
constexpr uint32_t kFence = sample::kScratch + 0x6000;
constexpr uint32_t kCounter = sample::kScratch + 0x5800;
constexpr uint32_t kCaller = 0x82123454;

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

class PatchesFence : public ::testing::Test {
 protected:
  void SetUp() override {
    base = kernel::g_guest_memory.base;
    Word(kDevice, kFence);
    Word(kDevice + 8, 0);
    Word(kFence + patches::kFenceCounterPointer, kCounter);
    Word(kFence + patches::kFenceIssued, 5);
    Word(kCounter, 3);
    g_now = 1'000'000'000;
    patches::SetFenceLogForTesting(false, nullptr);
  }
  void TearDown() override { patches::SetFenceLogForTesting(false, nullptr); }
  void Word(uint32_t address, uint32_t value) { ppc::StoreBig<uint32_t>(base, address, value); }
  uint32_t Word(uint32_t address) { return ppc::LoadBig<uint32_t>(base, address); }
  // One poll as the game makes it; gives its answer.
  uint32_t Poll(bool indirect = false, uint32_t device = kDevice) {
    PPCContext ctx{};
    ctx.r3.u64 = device;
    ctx.lr = kCaller;
    if (indirect) {
      CallIndirect(ctx, base, 0x826E0088);
    } else {
      sub_826E0088(ctx, base);
    }
    return ctx.r3.u32;
  }
  uint8_t* base = nullptr;
};

TEST_F(PatchesFence, DirectAndIndirectPollsReachTheReplacementWhichRunsTheBody) {
  EXPECT_EQ(cpu::LookupFunction(base, 0x826E0088), &sub_826E0088);
  EXPECT_NE(&sub_826E0088, &__imp__sub_826E0088);
  // The replacement counts its polls for the line; the body answers and keeps what it saw.
  patches::SetFenceLogForTesting(true, FakeNow);
  test_support::StderrCapture capture;
  EXPECT_EQ(Poll(false), 0u);
  EXPECT_EQ(Word(kDevice + 8), 3u);
  Word(kCounter, 5);
  EXPECT_EQ(Poll(true), 1u);
  EXPECT_EQ(Word(kDevice + 8), 5u);
  g_now += 1'000'000'001;
  Poll(true);
  EXPECT_EQ(capture.Take(),
            "[d3dwait] 3 polls/s (lr 82123454) | counter at 82215800 = 00000005, issued 00000005, "
            "last seen 00000005\n");
}

TEST_F(PatchesFence, TheLineOnceASecondAndOnlyWithTheSwitch) {
  test_support::StderrCapture capture;
  for (int i = 0; i < 50; ++i, g_now += 100'000'000) Poll();
  EXPECT_EQ(capture.Take(), "");  // without the switch nothing

  patches::SetFenceLogForTesting(true, FakeNow);
  Poll();                     // starts the window
  g_now += 1'000'000'000;     // exactly a second: not yet more
  Poll();
  EXPECT_EQ(capture.Take(), "");
  g_now += 1;
  Poll();
  EXPECT_EQ(capture.Take(),
            "[d3dwait] 3 polls/s (lr 82123454) | counter at 82215800 = 00000003, issued 00000005, "
            "last seen 00000003\n");
  // A new window with the count at 0.
  for (int i = 0; i < 4; ++i) Poll();
  g_now += 1'000'000'001;
  Poll();
  EXPECT_NE(capture.Take().find("[d3dwait] 5 polls/s"), std::string::npos);
}

TEST_F(PatchesFence, AChainThatCantBeFollowedReadsAsZeros) {
  struct Case {
    const char* name;
    uint32_t device;
    uint32_t x;
    uint32_t counter_at;
    patches::FenceChain chain;
  };
  const Case cases[] = {
      {"the whole chain", kDevice, kFence, kCounter, {kCounter, 3, 5, 9}},
      {"a zero X", kDevice, 0, kCounter, {0, 0, 0, 9}},
      {"a zero counter address", kDevice, kFence, 0, {0, 0, 5, 9}},
      {"a counter whose word runs past 4 GB", kDevice, kFence, 0xFFFFFFFE, {0xFFFFFFFE, 0, 5, 9}},
      {"an X whose fields run past 4 GB", kDevice, 0xFFFFE000, 0, {0, 0, 0, 9}},
      {"a zero device record", 0, 0, 0, {0, 0, 0, 0}},
      {"a device record whose word runs past 4 GB", 0xFFFFFFFE, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.device == kDevice) {
      Word(kDevice, c.x);
      Word(kDevice + 8, 9);
    }
    Word(kFence + patches::kFenceCounterPointer, c.counter_at);
    const patches::FenceChain chain = patches::ReadFenceChain(base, c.device);
    EXPECT_EQ(chain.counter_at, c.chain.counter_at);
    EXPECT_EQ(chain.counter, c.chain.counter);
    EXPECT_EQ(chain.issued, c.chain.issued);
    EXPECT_EQ(chain.last_seen, c.chain.last_seen);
  }
}

TEST_F(PatchesFence, AZeroXPrintsZerosWithoutAFault) {
  Word(kDevice, 0);
  patches::SetFenceLogForTesting(true, FakeNow);
  test_support::StderrCapture capture;
  Poll();
  g_now += 1'000'000'001;
  EXPECT_EQ(Poll(), 0u);  // no fence yet
  EXPECT_EQ(capture.Take(),
            "[d3dwait] 2 polls/s (lr 82123454) | counter at 00000000 = 00000000, issued 00000000, "
            "last seen 00000000\n");
}

TEST_F(PatchesFence, ASuspensionHoldsThePollUntilTheResume) {
  ASSERT_TRUE(cpu::SuspendClocks());
  std::atomic<bool> polled{false};
  std::thread waiter([&] {
    Word(kCounter, 5);
    EXPECT_EQ(Poll(), 1u);
    polled = true;
  });
  cpu::SleepForNs(20'000'000);
  EXPECT_FALSE(polled.load());
  EXPECT_EQ(Word(kDevice + 8), 0u);  // the game's poll hasn't run
  ASSERT_TRUE(cpu::ResumeClocks());
  waiter.join();
  EXPECT_TRUE(polled.load());
  EXPECT_EQ(Word(kDevice + 8), 5u);
  Word(kCounter, 4);
  EXPECT_EQ(Poll(), 0u);  // the next poll runs normally
  EXPECT_EQ(Word(kDevice + 8), 4u);
}

}  // namespace
