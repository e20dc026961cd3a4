// World-step snapping, the vblank count's rounding, the counters, the given time, the CSV and
// the game wait's time, with the vblank count, refresh period and refreshes per frame given.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "patches/game_time.h"
#include "patches/hooks.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "sample/title/patch_points.h"
#include "tests/patches/game_time_sources.h"
#include "tests/support/program_child.h"
#include "tests/support/stderr_capture.h"

namespace {

using patches_test::FakeVideo;
using patches_test::Step;

constexpr uint32_t kOneRefresh = 1'092'267;
constexpr uint32_t kTwoRefreshes = 2'184'533;
constexpr double k60Hz = 1e9 / 60.0;
constexpr double k75Hz = 1e9 / 75.0;

struct WorldStep {
  uint64_t vblanks;  // passed since the step before
  double measured_ms;
  double period_ns = k60Hz;
  int refreshes_per_frame = 1;
};

struct SnapCase {
  const char* name;
  std::vector<WorldStep> steps;  // the last one is checked
  uint64_t step;                 // as handed on
  double error;
  double average_ms;
};

class GameTime : public ::testing::Test {
 protected:
  void SetUp() override { patches_test::UseFakeVideo(); }
  void TearDown() override {
    patches::ApplyGameTimeSwitches(nullptr, nullptr);
    patches::SetGameTimeSourcesForTesting(nullptr);
  }
  // Runs one world step; gives the step as handed on.
  static uint64_t Run(const WorldStep& s, uint64_t high_bits = 0) {
    FakeVideo::vblanks += s.vblanks;
    FakeVideo::period_ns = s.period_ns;
    FakeVideo::refreshes_per_frame = s.refreshes_per_frame;
    uint64_t step = high_bits | Step(s.measured_ms);
    patches::SnapWorldStep(&step);
    return step;
  }
};

// The average after steps of n vblanks each from the start value: m + (P × a × min(n, 6) − m) / 4.
double AverageAfter(std::initializer_list<double> frames_ms) {
  double m = patches::kRefreshMs;
  for (double f : frames_ms) m += (f - m) * 0.25;
  return m;
}

TEST_F(GameTime, SnapsWorldStepsToWholeRefreshes) {
  const double p = 1000.0 / 60.0;
  const SnapCase cases[] = {
      {"one vblank at 18.3 ms is one refresh, the error term stays 0", {{1, 18.3}}, kOneRefresh, 0,
       AverageAfter({p})},
      {"three vblanks give one refresh and the error term -2", {{3, 50.0}}, kOneRefresh, -2,
       AverageAfter({3 * p})},
      {"a game more than three refreshes behind catches up by two", {{3, 50.0}, {3, 50.0}},
       kTwoRefreshes, -3, AverageAfter({3 * p, 3 * p})},
      {"three refreshes ahead, the step stays as measured", {{0, 16.7}, {0, 16.7}, {0, 16.7}, {0, 16.7}},
       Step(16.7), 3, AverageAfter({0, 0, 0, 0})},
      {"seven vblanks with a short average leave the step and clear the error", {{3, 50.0}, {7, 117.0}},
       Step(117.0), 0, AverageAfter({3 * p, 6 * p})},
      {"a 75 Hz display snaps nothing and resets the terms", {{3, 50.0}, {1, 13.3, k75Hz}}, Step(13.3), 0,
       patches::kRefreshMs},
      {"more than 30 vblanks snap nothing", {{31, 516.0}}, Step(516.0), 0, patches::kRefreshMs},
      {"no refresh period snaps nothing", {{1, 16.0, 0.0}}, Step(16.0), 0, patches::kRefreshMs},
      {"two refreshes per frame double the step", {{2, 33.4, k60Hz, 2}}, kTwoRefreshes, -1,
       AverageAfter({2 * p * 2})},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.name);
    patches_test::UseFakeVideo();
    uint64_t step = 0;
    for (const WorldStep& s : c.steps) step = Run(s, 0xFFFFFFFF00000000ull);
    // A snapped step fills the register's 64 bits with the unsigned 32-bit value.
    if (c.step != Step(c.steps.back().measured_ms)) {
      EXPECT_EQ(step, c.step);
    } else {
      EXPECT_EQ(step, 0xFFFFFFFF00000000ull | c.step);
    }
    EXPECT_DOUBLE_EQ(patches::SnapTermsForTesting().error, c.error);
    EXPECT_NEAR(patches::SnapTermsForTesting().average_ms, c.average_ms, 1e-9);
  }
}

TEST_F(GameTime, RoundsTheFrameCountToWholeVblanks) {
  struct Case {
    const char* name;
    double seconds;
    double period_ns;
    uint64_t count;  // the game's own
    uint64_t rounded;
  };
  const Case cases[] = {
      {"0.0330 s is two vblanks", 0.0330, k60Hz, 1, 2},
      {"0.0370 s is left alone", 0.0370, k60Hz, 2, 2},
      {"seven vblanks are left alone", 7 / 60.0, k60Hz, 6, 6},
      {"a 75 Hz display is left alone", 0.0330, k75Hz, 1, 1},
      {"0.0160 s is one vblank", 0.0160, k60Hz, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVideo::period_ns = c.period_ns;
    uint64_t count = c.count;
    double seconds = c.seconds;
    patches::SnapVblankCount(&count, &seconds);
    EXPECT_EQ(count, c.rounded);
  }
}

TEST_F(GameTime, AsMeasuredWithTheSwitchOffAndStillCounted) {
  test_support::StderrCapture capture;
  patches::ApplyGameTimeSwitches("0", nullptr);
  EXPECT_EQ(capture.Take(), "[game] game time as measured (DFMNW_GAME_TIME=0)\n");
  EXPECT_EQ(Run({1, 18.3}), Step(18.3));
  EXPECT_EQ(Run({3, 50.0}), Step(50.0));
  uint64_t count = 1;
  double seconds = 0.0330;
  patches::SnapVblankCount(&count, &seconds);
  EXPECT_EQ(count, 1u);
  patches::GameTimeCounts counts;
  patches::GameTimeCounters(&counts);
  EXPECT_EQ(counts.world_frames, 2u);
  EXPECT_EQ(counts.late_frames, 0u);
  for (const char* on : {"1", "", "yes"}) {
    patches::ApplyGameTimeSwitches(on, nullptr);
    EXPECT_EQ(Run({1, 18.3}), kOneRefresh) << on;
  }
  EXPECT_EQ(capture.Take(), "");
}

TEST_F(GameTime, CountersInTheirOrderAndTheGivenTime) {
  {
    test_support::StderrCapture quiet;
    patches::ApplyGameTimeSwitches("0", nullptr);
  }
  Run({1, 20.0});
  Run({1, -3.0});  // a negative step adds nothing to the time given
  patches::ClearVblankCount();
  patches::ClearVblankCount();
  patches::ClearVblankCount();
  for (uint64_t frames : {2u, 3u, 1u}) {
    uint64_t count = frames;
    double seconds = 0.5;
    patches::SnapVblankCount(&count, &seconds);
  }
  patches::GameTimeCounts counts;
  patches::GameTimeCounters(&counts);
  EXPECT_EQ(counts.world_frames, 2u);
  EXPECT_EQ(counts.frames_without_step, 3u);
  EXPECT_EQ(counts.frames_with_several_steps, 2u);
  EXPECT_EQ(counts.late_frames, 0u);
  EXPECT_EQ(patches::GivenGameTime().raw, Step(20.0));
  EXPECT_DOUBLE_EQ(patches::GivenGameTime().ms, Step(20.0) / 65536.0);

  patches::ApplyGameTimeSwitches(nullptr, nullptr);
  Run({1, 18.3});
  Run({3, 50.0});
  Run({0, -5.0});
  patches::GameTimeCounters(&counts);
  EXPECT_EQ(counts.world_frames, 3u);
  EXPECT_EQ(counts.late_frames, 3u);  // the negative step too: one refresh, the game is not ahead
  EXPECT_EQ(patches::GivenGameTime().raw, 3 * kOneRefresh);
}

TEST_F(GameTime, TheCsvHoldsARowPerStepButTheLast) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("patches-steps-" + std::to_string(getpid()) + ".csv");
  patches::ApplyGameTimeSwitches(nullptr, path.c_str());
  EXPECT_EQ(test_support::ReadWholeFile(path), patches::kStepLogHeader);

  FakeVideo::last_vblank_ns = 1'000'000;
  FakeVideo::now_ns = 3'500'000;
  Run({1, 18.3});  // snapped; the game's count of one vblank
  uint64_t count = 1;
  double seconds = 0.0183;
  patches::SnapVblankCount(&count, &seconds);
  PPCContext ctx{};
  ctx.f1.f64 = 0.0166;
  patches::NoteWorldStep(ctx, kernel::g_guest_memory.base);  // the sample body rounds it to one vblank
  // Rows are written at the next step, and flushed at once.
  EXPECT_EQ(test_support::ReadWholeFile(path), patches::kStepLogHeader);
  FakeVideo::now_ns = 1'250'000;
  Run({10, 170.0});  // left as measured; the frame time below the game's threshold
  ctx.f1.f64 = 0.0001;
  patches::NoteWorldStep(ctx, kernel::g_guest_memory.base);
  Run({1, 16.0});
  EXPECT_EQ(test_support::ReadWholeFile(path),
            std::string(patches::kStepLogHeader) +
                "18.300,1,1,1,2500,1,16.600\n"
                "170.000,10,0,0,250,0,0.100\n");
  patches::ApplyGameTimeSwitches(nullptr, nullptr);
  std::filesystem::remove(path);

  // A file that can't be opened means no CSV, and no failure.
  patches::ApplyGameTimeSwitches(nullptr, "/nonexistent-folder/steps.csv");
  EXPECT_EQ(Run({1, 18.3}), kOneRefresh);
}

TEST_F(GameTime, StoreFrameStepActsOnlyFromItsCallSite) {
  uint8_t* base = kernel::g_guest_memory.base;
  struct Case {
    const char* name;
    WorldStep step;
    uint64_t caller;
    uint32_t ticks;
    float seconds;
  };
  const Case cases[] = {
      {"one refresh from the call site", {1, 18.3}, patches::kFrameStepCaller, 60, 1.0f / 60.0f},
      {"two refreshes from the call site", {2, 33.0, k60Hz, 2}, patches::kFrameStepCaller, 120, 2.0f / 60.0f},
      {"a snapped step from elsewhere", {1, 18.3}, 0x821AC130, 0xFFFFFFFF, 0},
      {"a step left as measured", {31, 516.0}, patches::kFrameStepCaller, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    patches_test::UseFakeVideo();
    Run(c.step);
    ppc::StoreBig<uint32_t>(base, patches::kFrameStepTicks, 0xFFFFFFFF);
    ppc::StoreBig<uint32_t>(base, patches::kFrameStepSeconds, 0xFFFFFFFF);
    const uint32_t runs = ppc::LoadBig<uint32_t>(base, sample::kFrameStepRuns);
    PPCContext ctx{};
    ctx.lr = c.caller;
    sub_824680C8(ctx, base);
    EXPECT_EQ(ppc::LoadBig<uint32_t>(base, sample::kFrameStepRuns), runs + 1);  // the body ran
    EXPECT_EQ(ppc::LoadBig<uint32_t>(base, patches::kFrameStepTicks), c.ticks);
    uint32_t bits = ppc::LoadBig<uint32_t>(base, patches::kFrameStepSeconds);
    if (c.ticks == 0xFFFFFFFF) {
      EXPECT_EQ(bits, 0xFFFFFFFFu);
    } else {
      float seconds;
      std::memcpy(&seconds, &bits, sizeof seconds);
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

TEST_F(GameTime, TheGameWaitAddsGuestTimeButNotASuspension) {
  kernel::InitRuntimeHeaps();  // the wait's kernel object
  uint8_t* base = kernel::g_guest_memory.base;
  // The body waits through the import's slot, as the loader wires it.
  ppc::StoreBig<uint32_t>(base, sample::SlotOf(sample::kKeWaitForSingleObject),
                          sample::ThunkOf(sample::kKeWaitForSingleObject));
  for (uint32_t offset = 0; offset < 16; offset += 4)
    ppc::StoreBig<uint32_t>(base, sample::kGameWaitEvent + offset, 0);
  ppc::StoreBig<uint64_t>(base, sample::kGameWaitTimeout, static_cast<uint64_t>(-20'000));  // 2 ms
  auto wait = [base] {
    PPCContext ctx{};
    ctx.r4.u64 = 7;
    sub_826DBBB0(ctx, base);
    return ctx.r3.u32;
  };
  const uint64_t at_start = patches::GameWaitNs();
  int64_t before = cpu::ReadGuestNs();
  EXPECT_EQ(wait(), 0x102u);  // the body's wait timed out
  int64_t after = cpu::ReadGuestNs();
  const uint64_t waited = patches::GameWaitNs() - at_start;
  EXPECT_GE(waited, 2'000'000u);
  EXPECT_LE(waited, static_cast<uint64_t>(after - before));

  // The game is suspended while the wait begins: the wait holds, and the guest clock stands,
  // so only the guest time after the resume counts.
  before = cpu::ReadGuestNs();
  const int64_t host_before = cpu::HostMonotonicNs();
  ASSERT_TRUE(cpu::SuspendClocks());
  uint32_t status = 0;
  std::thread waiter([&] { status = wait(); });
  cpu::SleepForNs(20'000'000);
  ASSERT_TRUE(cpu::ResumeClocks());
  kernel::WakeTimedWaits();  // as the resume does
  waiter.join();
  after = cpu::ReadGuestNs();
  const int64_t host_after = cpu::HostMonotonicNs();
  EXPECT_EQ(status, 0x102u);
  EXPECT_GE((host_after - host_before) - (after - before), 20'000'000);  // the clock stood
  const uint64_t suspended_wait = patches::GameWaitNs() - at_start - waited;
  EXPECT_GE(suspended_wait, 2'000'000u);
  EXPECT_LE(suspended_wait, static_cast<uint64_t>(after - before));
}

}  // namespace
