// The mixer's overrun handler: the budget from the game's values, the once-a-minute line with
// its counts, and which handler runs at 0x826CDBD0 with and without DFMNW_QORVEX_CPU_BUDGET.

#include "runtime/apu/mixer_overrun.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "runtime/cpu/function_table.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

namespace {

// Drives the mixer's overrun handler with made-up mixer values in guest memory and a fake session
// clock, then checks the budget, the stderr lines and the counts it gives. The fixture sets a
// known mixer before each test, and an overrun goes through the function table as a guest call
// would. A counter in guest memory tells which handler ran, since it rises only when the game's
// own does. The switch read at start-up is tested in child processes, because the fixture sets
// that choice itself.
constexpr uint32_t kRecord = sample::kScratch + 0x2000;  // the mixer's record in the tests
constexpr double kTicksPerMs = 49'875.0;

// Kept outside the fixture because FakeSession is passed as a plain function and can't reach a
// fixture's members.
double g_now = 0.0;
double FakeSession() { return g_now; }

class MixerOverrun : public ::testing::Test {
 protected:
  void SetUp() override {
    base = kernel::g_guest_memory.base;
    g_now = 0.0;
    // This also clears the counts, so each test here counts its overruns from zero.
    apu::SetMixerOverrunForTesting(FakeSession, false);
    // d = 0.5; budget = 132168.75 / (1 × 1) × 1 / 0.5 / 49,875 = 5.3 ms a block.
    SetMixer(0.5f, 1.0f, 132168.75f, 1.0f, 1.0f);
    Store(sample::kMixerDrops, 0);
  }
  void TearDown() override { apu::SetMixerOverrunForTesting(nullptr, false); }

  void Store(uint32_t address, uint32_t word) { ppc::StoreBig<uint32_t>(base, address, word); }
  void StoreFloat(uint32_t address, float value) { Store(address, std::bit_cast<uint32_t>(value)); }
  // The floats go to kRecord whatever `record` is, so a record of 0 takes away the pointer alone
  // and leaves good values behind it.
  void SetMixer(float d, float d4, float d8, float dc, float scale, uint32_t record = kRecord) {
    StoreFloat(apu::kMixerClockScale, d);
    Store(apu::kMixerRecordPointer, record);
    StoreFloat(kRecord + 0xD4, d4);
    StoreFloat(kRecord + 0xD8, d8);
    StoreFloat(kRecord + 0xDC, dc);
    StoreFloat(apu::kMixerBudgetScale, scale);
  }
  // One overrun of `ms` (at d = 0.5) at session time `seconds`, through the function table.
  void Overrun(double seconds, double ms) {
    g_now = seconds;
    // The handler divides by the clock scale and by the ticks in a millisecond: 2.0 ms is stored
    // as 49,875, and 49,875 / 0.5 / 49,875 gives 2.0 again. A test that sets another clock scale
    // must fill f1 itself.
    ctx.f1.f64 = ms * 0.5 * kTicksPerMs;
    CallIndirect(ctx, base, 0x826CDBD0);
  }
  // Goes up by one for each run of the game's handler, so 0 means that the sounds were kept.
  uint32_t Drops() { return ppc::LoadBig<uint32_t>(base, sample::kMixerDrops); }

  uint8_t* base = nullptr;
  PPCContext ctx{};
};

TEST_F(MixerOverrun, BudgetFollowsTheGameValues) {
  struct Case {
    const char* name;
    float d, d4, d8, dc, scale;
    uint32_t record;
    double budget_ms;
  };
  // The second row gives each factor its own weight: 99750 / (2 × 0.5) × 3 / 0.25 / 49,875 = 24
  // ms. A swapped or forgotten factor would pass the first row, where three of them are 1. The
  // rows with a zero or negative divisor, or no record, must give 0.
  const Case cases[] = {
      {"the game's values", 0.5f, 1.0f, 132168.75f, 1.0f, 1.0f, kRecord, 5.3},
      {"every factor counts", 0.25f, 2.0f, 99750.0f, 3.0f, 0.5f, kRecord, 24.0},
      {"no mixer record", 0.5f, 1.0f, 132168.75f, 1.0f, 1.0f, 0, 0.0},
      {"a zero rate", 0.5f, 0.0f, 132168.75f, 1.0f, 1.0f, kRecord, 0.0},
      {"a zero scale", 0.5f, 1.0f, 132168.75f, 1.0f, 0.0f, kRecord, 0.0},
      {"a zero clock scale", 0.0f, 1.0f, 132168.75f, 1.0f, 1.0f, kRecord, 0.0},
      {"a negative clock scale", -0.5f, 1.0f, 132168.75f, 1.0f, 1.0f, kRecord, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMixer(c.d, c.d4, c.d8, c.dc, c.scale, c.record);
    EXPECT_NEAR(apu::MixerBudgetMs(base), c.budget_ms, 1e-9);
  }
}

TEST_F(MixerOverrun, AnOverrunWithoutAClockScaleIsNone) {
  SetMixer(0.0f, 1.0f, 132168.75f, 1.0f, 1.0f);
  ctx.f1.f64 = 1e6;
  CallIndirect(ctx, base, 0x826CDBD0);
  // The overrun is still counted, but its length would be a division by zero, so the worst stays
  // at 0.
  EXPECT_EQ(apu::GetMixerOverrunCounts().in_run, 1u);
  EXPECT_EQ(apu::GetMixerOverrunCounts().worst_ms, 0.0);
}

TEST_F(MixerOverrun, LinesComeAtMostOnceAMinuteAndCountEveryOverrun) {
  test_support::StderrCapture capture;
  Overrun(30.0, 2.0);
  Overrun(45.0, 7.5);
  // The first minute runs from session time 0, so the overruns at 30 s and 45 s are only gathered.
  EXPECT_EQ(capture.Take(), "");
  Overrun(60.5, 3.0);
  EXPECT_EQ(capture.Take(),
            "[audio] the game's sound mixer took too long by its own clock (7.5 ms over its 5.3 ms "
            "a block at worst, 3 times since the last line), so Qorvex's code would have dropped "
            "sounds (the engine's, say) until the next gear change; kept them (3 times so far)\n");
  // A line resets its own count and worst, while the run's total goes on: the next line says 1.0
  // ms and not 7.5, but 5 times so far.
  EXPECT_EQ(apu::GetMixerOverrunCounts().since_line, 0u);
  EXPECT_EQ(apu::GetMixerOverrunCounts().worst_ms, 0.0);

  Overrun(100.0, 1.0);  // under a minute since the line
  EXPECT_EQ(capture.Take(), "");
  Overrun(121.0, 0.5);
  EXPECT_EQ(capture.Take(),
            "[audio] the game's sound mixer took too long by its own clock (1.0 ms over its 5.3 ms "
            "a block at worst, 2 times since the last line), so Qorvex's code would have dropped "
            "sounds (the engine's, say) until the next gear change; kept them (5 times so far)\n");
  Overrun(190.0, 4.0);  // the only one since the last line: no suffix
  EXPECT_EQ(capture.Take(),
            "[audio] the game's sound mixer took too long by its own clock (4.0 ms over its 5.3 ms "
            "a block), so Qorvex's code would have dropped sounds (the engine's, say) until the next "
            "gear change; kept them (6 times so far)\n");
  EXPECT_EQ(apu::GetMixerOverrunCounts().in_run, 6u);
  EXPECT_EQ(Drops(), 0u);  // the game's handler never ran
}

TEST_F(MixerOverrun, TheFirstOverrunOfTheRunStandsAlone) {
  test_support::StderrCapture capture;
  Overrun(61.0, 2.0);
  EXPECT_EQ(capture.Take(),
            "[audio] the game's sound mixer took too long by its own clock (2.0 ms over its 5.3 ms "
            "a block), so Qorvex's code would have dropped sounds (the engine's, say) until the next "
            "gear change; kept them (1 time so far)\n");
}

TEST_F(MixerOverrun, TheReplacementHoldsTheGameAddress) {
  EXPECT_EQ(cpu::LookupFunction(base, 0x826CDBD0), sub_826CDBD0);
  // Were both names one function, the lookup above would pass without any replacement in place.
  EXPECT_NE(sub_826CDBD0, __imp__sub_826CDBD0);
  // Called directly, as the generated code calls it, the sounds are kept too.
  sub_826CDBD0(ctx, base);
  EXPECT_EQ(Drops(), 0u);
  EXPECT_EQ(apu::GetMixerOverrunCounts().in_run, 1u);
  // With the switch, both call paths run the game's handler and count nothing of their own.
  apu::SetMixerOverrunForTesting(FakeSession, true);
  sub_826CDBD0(ctx, base);
  CallIndirect(ctx, base, 0x826CDBD0);
  EXPECT_EQ(Drops(), 2u);
  // Zero although one overrun was counted above: setting the switch cleared it, and the game's
  // handler adds nothing.
  EXPECT_EQ(apu::GetMixerOverrunCounts().in_run, 0u);
}

// Run in a child with the switch set at start-up: prints whether the game's handler ran.
TEST(MixerOverrunSwitchChild, DISABLED_RunsOneOverrun) {
  uint8_t* base = kernel::g_guest_memory.base;
  // There is no fixture here to zero the counter, nor to override the switch taken from the
  // environment.
  ppc::StoreBig<uint32_t>(base, sample::kMixerDrops, 0);
  PPCContext ctx{};
  ctx.f1.f64 = 1000.0;
  CallIndirect(ctx, base, 0x826CDBD0);
  std::fprintf(stderr, "drops %u\n", ppc::LoadBig<uint32_t>(base, sample::kMixerDrops));
}

TEST(MixerOverrunSwitch, OnlyExactlyOneRunsTheGameHandler) {
  const std::string line =
      "[audio] DFMNW_QORVEX_CPU_BUDGET=1: Qorvex's mixer drops sounds when a mix takes too "
      "long, as on the console\n";
  struct Case {
    const char* value;
    bool game_handler;
  };
  // "11" would catch a comparison of the first character only, and "yes" and "0" a test for any
  // value at all.
  const Case cases[] = {{"1", true}, {"yes", false}, {"0", false}, {"11", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const test_support::ChildOutput out = test_support::RunSelf(
        "MixerOverrunSwitchChild.DISABLED_RunsOneOverrun", {{"DFMNW_QORVEX_CPU_BUDGET", c.value}});
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text.find(line) != std::string::npos, c.game_handler) << out.text;
    // The drops line is looked for in both cases, so a child that ran no test can't pass as one
    // that kept its sounds.
    EXPECT_NE(out.text.find(c.game_handler ? "drops 1\n" : "drops 0\n"), std::string::npos) << out.text;
  }
}

}  // namespace
