// The pacing thread's decisions on made-up queues and clocks (the rule at a target, stalls and
// recovery, suspensions and host stalls on the tick grid), and the thread itself on SDL's
// dummy driver running a callback that submits its block.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_pacing.h"
#include "runtime/apu/audio_state.h"
#include "runtime/cpu/function_table.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/thread_names.h"

namespace {

using apu::DecidePacing;
using apu::PacingDecision;
using apu::PacingState;

TEST(AudioPacingRule, TheQueueDepthSetsTheCallbacksAtTargetFour) {
  struct Case {
    int64_t queued;
    uint32_t callbacks;
  };
  const Case cases[] = {{7, 0}, {6, 1}, {4, 1}, {2, 1}, {1, 2}, {0, 2}, {100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    PacingState state;
    const PacingDecision decision = DecidePacing(state, c.queued, 4);
    EXPECT_EQ(decision.callbacks, c.callbacks);
    EXPECT_EQ(state.expected_depth, c.queued + c.callbacks);
    EXPECT_FALSE(decision.stalled || decision.recovered);
  }
}

// Ticks of a device that takes nothing: the queue only grows by the callbacks. Returns the
// tick (from 1) on which the stall began.
int TicksUntilStall(PacingState& state, uint32_t target, int64_t& queued) {
  for (int tick = 1; tick <= 1000; ++tick) {
    const PacingDecision decision = DecidePacing(state, queued, target);
    if (decision.stalled) {
      EXPECT_EQ(decision.callbacks, 1u);
      return tick;
    }
    queued += decision.callbacks;
  }
  return -1;
}

TEST(AudioPacingRule, AQueueThatStopsShrinkingStallsAfterTheThreshold) {
  struct Case {
    uint32_t target;
    uint32_t threshold;
  };
  for (const Case& c : {Case{4, 94}, Case{23, 94}, Case{24, 96}, Case{30, 120}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(apu::StallThreshold(c.target), c.threshold);
    PacingState state;
    int64_t queued = c.target;
    // The first tick has nothing to compare with; each later one counts without progress.
    EXPECT_EQ(TicksUntilStall(state, c.target, queued), static_cast<int>(c.threshold) + 1);
    EXPECT_EQ(state.stalls, 1u);
    // Still no progress: one callback a tick (its block is dropped), one stall in all.
    for (int i = 0; i < 50; ++i) {
      const PacingDecision decision = DecidePacing(state, queued, c.target);
      EXPECT_TRUE(decision.stalled);
      EXPECT_EQ(decision.callbacks, 1u);
      EXPECT_EQ(state.expected_depth, queued);
    }
    EXPECT_EQ(state.stalls, 1u);
  }
}

TEST(AudioPacingRule, TheFirstShrinkEndsTheStallAsForAnEmptyQueue) {
  for (uint32_t target : {4u, 9u, 30u}) {
    SCOPED_TRACE(target);
    PacingState state;
    int64_t queued = 5;
    ASSERT_GT(TicksUntilStall(state, target, queued), 0);
    const PacingDecision decision = DecidePacing(state, queued - 1, target);
    EXPECT_TRUE(decision.recovered);
    EXPECT_FALSE(decision.stalled);
    EXPECT_EQ(decision.callbacks, 2u);
    EXPECT_EQ(state.expected_depth, 2u);
    EXPECT_FALSE(state.stalled);
    // The queue was cleared: the next ticks pace normally from it.
    const PacingDecision next = DecidePacing(state, 1, target);
    EXPECT_FALSE(next.recovered || next.stalled);
    EXPECT_EQ(next.callbacks, 2u);
    EXPECT_EQ(state.ticks_without_progress, 0u);
  }
}

// Ticks on the grid over a simulated clock that wakes exactly at each deadline, with `event`
// applied before the wake-up of tick `at`. Gives the wake-up times of the ticks that ran
// callbacks.
struct Wake {
  int64_t now;
  bool ran;
};
template <typename Event>
std::vector<Wake> RunGrid(int ticks, int at, Event event) {
  apu::PacingGrid grid{1'000'000'000, 0};
  int64_t offset = 0;
  std::vector<Wake> wakes;
  for (int tick = 0; tick < ticks; ++tick) {
    int64_t now = grid.deadline;
    if (tick == at) event(now, offset);
    wakes.push_back({now, apu::AdvanceGrid(grid, now, offset)});
  }
  return wakes;
}

TEST(AudioPacingGrid, ASuspensionMovesTheDeadlineWithoutABurst) {
  // Three seconds suspended: the clock and the guest clock offset move on together.
  const std::vector<Wake> wakes = RunGrid(400, 100, [](int64_t& now, int64_t& offset) {
    now += 3'000'000'000;
    offset += 3'000'000'000;
  });
  EXPECT_FALSE(wakes[100].ran);  // the tick that saw the change runs nothing
  EXPECT_TRUE(std::all_of(wakes.begin() + 101, wakes.end(), [](const Wake& w) { return w.ran; }));
  // After it the grid goes on 3 s later at one tick a tick: no catch-up.
  EXPECT_EQ(wakes[101].now, wakes[99].now + 2 * apu::kTickNs + 3'000'000'000 - apu::kTickNs);
  for (size_t i = 102; i < wakes.size(); ++i) EXPECT_EQ(wakes[i].now - wakes[i - 1].now, apu::kTickNs);
}

TEST(AudioPacingGrid, AHostStallPast100MsRestartsTheGridAndAShortOneCatchesUp) {
  struct Case {
    int64_t stall_ns;
    int quick_ticks;  // ticks after the stall that wake at once
  };
  // Past 100 ms the grid restarts at the late wake-up: one tick at once, none of the 28
  // missed; under it the missed ticks follow at once, back on the old grid.
  for (const Case& c : {Case{150'000'000, 1}, Case{50'000'000, 9}}) {
    SCOPED_TRACE(c.stall_ns);
    apu::PacingGrid grid{1'000'000'000, 0};
    int64_t now = grid.deadline + c.stall_ns;  // the thread woke this late
    ASSERT_TRUE(apu::AdvanceGrid(grid, now, 0));
    int quick = 0;
    for (int tick = 0; tick < 100; ++tick) {
      if (grid.deadline <= now) {
        ++quick;  // its sleep returns at once
      } else {
        now = grid.deadline;
      }
      ASSERT_TRUE(apu::AdvanceGrid(grid, now, 0));
    }
    EXPECT_EQ(quick, c.quick_ticks);
  }
}

// The real thread: a callback that checks its argument block and submits one block.
constexpr uint32_t kCallback = 0x821A3100;
constexpr uint32_t kArgument = 0x12345678;
std::atomic<uint32_t> g_calls{0};
std::atomic<uint32_t> g_bad_arguments{0};
uint8_t g_block[apu::kBlockBytes];

void Callback(PPCContext& ctx, uint8_t* base) {
  if (kernel::LoadBig32(base + ctx.r3.u32) != kArgument) g_bad_arguments.fetch_add(1);
  apu::SubmitRenderDriverFrame(g_block);
  g_calls.fetch_add(1);
}

bool WaitFor(uint32_t calls) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    if (g_calls.load() >= calls) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool WaitForRuns(uint64_t runs) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    if (apu::GetRenderCallbackCount() >= runs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AudioPacingThread, RunsTheCallbackOnItsOwnThreadUntilUnregistered) {
  kernel::InitRuntimeHeaps();
  *reinterpret_cast<PPCFunc**>(kernel::HostAddress(cpu::FunctionSlotAddress(kCallback))) = Callback;
  const float sound = 0.5f;
  for (uint32_t i = 0; i < apu::kBlockSamples; ++i) {
    const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(sound));
    std::memcpy(&g_block[4 * i], &big, 4);
  }
  const uint32_t record = test_support::GuestScratch(16);
  test_support::SetGuestWord(record, kCallback);
  test_support::SetGuestWord(record + 4, kArgument);
  test_support::StderrCapture capture;
  ASSERT_EQ(apu::RegisterRenderDriverClient(kernel::HostAddress(record), kernel::HostAddress(record + 8)), 0u);
  EXPECT_EQ(test_support::GuestWord(record + 8), apu::kRenderClientHandle);
  ASSERT_TRUE(WaitFor(200));
  const std::vector<std::string> names = test_support::ThreadNames(getpid());
  EXPECT_NE(std::find(names.begin(), names.end(), "dfmnw-audio"), names.end());
  EXPECT_EQ(g_bad_arguments.load(), 0u);
  EXPECT_GE(apu::GetRenderCallbackCount(), 200u);
  EXPECT_GE(apu::detail::Output().frames_from_game.load(), 200u);

  apu::UnregisterRenderDriverClient();
  // Two more runs counted: a callback in flight has ended, and a later run saw no client.
  ASSERT_TRUE(WaitForRuns(apu::GetRenderCallbackCount() + 2));
  const uint32_t baseline = g_calls.load();
  // The thread paces on without a client, and runs no guest code.
  ASSERT_TRUE(WaitForRuns(apu::GetRenderCallbackCount() + 20));
  EXPECT_EQ(g_calls.load(), baseline);

  ASSERT_EQ(apu::RegisterRenderDriverClient(kernel::HostAddress(record), nullptr), 0u);
  EXPECT_TRUE(WaitFor(baseline + 20));
  const std::string lines = capture.Take();
  EXPECT_NE(lines.find("[audio] pacing: a high-resolution timer, "), std::string::npos) << lines;
  EXPECT_NE(lines.find("[audio] output: System audio output device, 5.1 float at 48000 Hz (device "
                       "6 ch, SDL_AUDIO_F32LE at 48000 Hz; device buffer 512 samples, queue target "
                       "21.3 ms)\n"),
            std::string::npos) << lines;
}

}  // namespace
